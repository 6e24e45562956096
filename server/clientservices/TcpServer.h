#pragma once

#include "AdmissionPolicy.h"
#include "SendBudget.h"
#include "TcpFrame.h"
#include "TcpListener.h"

#include <QAbstractSocket>
#include <QHash>
#include <QHostAddress>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

// The listening side of the framed TCP protocol. Lives in the thread of its TcpThread: it accepts
// connections, names each one by an identifier that is never reused (ConnectionId), cuts the incoming
// bytes of each connection into frames, hands every payload on, writes frames on request, keeps idle
// connections alive and drops silent ones.
//
// Every table is guarded by one mutex; peerAddress(), isValidSocket(), the queueData calls, admit(),
// messageHandled() and the small read-outs may be called from other threads. The three signals are
// emitted while the mutex is held: receivers in other threads get them queued, and a receiver connected
// directly must not call back into the server.
//
// Memory per connection is bounded in both directions. Outgoing: a message counts against its
// connection's send limit from the moment it is made (SendBudget); a connection past the limit is
// dropped, and a closed or closing one gets nothing encoded. Incoming: the socket buffers at most
// readBufferBytes, a frame is bounded by the login limit until the owner admits the connection, and
// with an inbound limit the server stops reading a connection while that many of its messages wait for
// the owner (messageHandled), so a client that floods requests is served at the owner's pace.
//
// Until the owner admits it, a connection is a stranger (AdmissionPolicy): the system holds little for
// it, one not admitted within the identification deadline is reset with a line, whatever it sends, and
// one is reset to make room when the strangers of every port are at their bound.
// Every drop (the deadline, the watchdog, a bad or too large frame, a client that does not read, the
// owner's deleteSocket) is a reset: nothing the client did not take is left to the system.
class TcpServer : public QObject
{
    Q_OBJECT
public:
    static constexpr int defaultKeepAliveMs = 14000;
    static constexpr int defaultWatchdogMs = 30000;
    static constexpr int listenRetryMs = 1000;
    // Unsent bytes a connection may hold in the server: a client that stops reading is dropped once its
    // backlog would pass this. Far above what a reading client leaves unsent (the system's socket buffer
    // takes the first megabytes), and small enough that fifty clients that never read keep the server
    // well under 256 MiB.
    static constexpr qint64 defaultSendLimit = 3 * 1024 * 1024;
    // What a socket reads ahead of the parser: a connection that is not being read costs no more.
    static constexpr qint64 readBufferBytes = 64 * 1024;

    TcpServer(const QHostAddress &address, quint16 port, int keepAliveMs = defaultKeepAliveMs,
              int watchdogMs = defaultWatchdogMs, QObject *parent = nullptr);
    ~TcpServer() override;

    // The peer address taken when the connection was accepted; null for an identifier that is not
    // open or whose socket is gone. Any thread.
    QHostAddress peerAddress(qintptr id) const;
    // The identifier names an open connection whose socket still exists. Any thread.
    bool isValidSocket(qintptr id) const;
    // The socket descriptor the connection holds now, -1 when none. Any thread.
    qintptr socketDescriptor(qintptr id) const;
    // The port the listener is bound to, 0 when not listening. Any thread.
    quint16 serverPort() const;
    // The number of open connections. Any thread.
    int connectionCount() const;
    // What the listener serves and the setting that names its port ("клиентов операторов",
    // "Options/serverPort"), for the line that says it cannot listen. Any thread.
    void setListenerName(const QString &name, const QString &portSetting);
    // The unsent-data bound of every connection. Any thread.
    void setSendLimit(qint64 bytes);
    // The largest frame of a connection that is not admitted yet (0: maxFrameSize, as after admission),
    // for connections accepted from now on. Any thread.
    void setLoginFrameLimit(quint32 bytes);
    // Messages of one connection handed on and not yet reported handled (messageHandled) at which the
    // server stops reading it; 0 (the default) reads on regardless. Any thread.
    void setInboundLimit(int messages);
    // The time a connection has from its acceptance to be admitted (AdmissionPolicy::identifyDeadlineMs),
    // for connections accepted from now on. Any thread.
    void setIdentifyDeadline(int ms);
    // The connection has logged in: its frames are bounded by maxFrameSize from now on, and it is a
    // stranger no more. False, and it stays a stranger, when the known clients take every descriptor the
    // server spares them (AdmissionPolicy::know). Any thread.
    bool admit(qintptr id);
    // The owner is done with one message of the connection. Any thread.
    void messageHandled(qintptr id);
    // The owner has asked for the connection's end (deleteSocket, which follows in the server's thread):
    // from now on nothing more of it is read or handed on, and nothing more is sent to it (a stranger has
    // shown nothing worth its place). Any thread.
    void markClosing(qintptr id);
    // The owner accepted the stranger's identification (AdmissionPolicy::Stage::Identified), or refused or
    // ignores what it sent (AdmissionPolicy::refused). Any thread.
    void identified(qintptr id);
    void refused(qintptr id);
    // Whether the owner refuses a stranger's message (an identification or an answer it does not accept):
    // asked as each is read, and of the first as it waits in the system before any is read (from any
    // port's thread, under the strangers' lock: it takes no lock but its own), so that the stranger ranks
    // as refused before the owner's turn comes. Set before the server starts.
    using Judge = std::function<bool(qintptr id, const QHostAddress &peer, const QByteArray &message)>;
    void setJudge(const Judge &judge);
    // The owner speaks first to every connection (the bridge's challenge): until it has, a stranger's
    // silence is not its own (AdmissionPolicy::owesWords). Set before the server starts.
    void setSpeaksFirst(bool first);
    // The connection's unsent bytes (SendBudget); 0 for a connection that is not open. Any thread.
    qint64 unsentBytes(qintptr id) const;

    // Frames the message and queues it for the connections, from any thread: nothing is encoded when
    // none of them takes it (closed, closing or at its bound), and a connection the message takes past
    // its bound is dropped instead. The write follows in the server's thread. Returns how many took it.
    bool queueData(qintptr id, const QByteArray &data, bool compress);
    int queueDataTo(const QList<qintptr> &ids, const QByteArray &data, bool compress);

signals:
    // peer: the address taken when the connection was accepted (it may be closed already).
    void newConnection(qintptr id, const QHostAddress &peer);
    void delConnection(qintptr id);
    void readyRead(qintptr id, const QByteArray &payload);
    // The listener could not listen (failure: its log line without the tag) or listens again after
    // that (failure empty); setting names its port's setting. Sent when the state changes.
    void signalListenFailure(const QString &setting, const QString &failure);

public slots:
    void startServer();
    void stopServer();
    void deleteSocket(qintptr id);
    void sendData(qintptr id, const QByteArray &data, bool compress);
    // One message to several connections: framed (and compressed) once, written to each.
    void sendDataTo(const QList<qintptr> &ids, const QByteArray &data, bool compress);

private slots:
    void slotNewConnection();
    void socketReadyRead();
    void socketDisconnected();
    void socketError(QAbstractSocket::SocketError error);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    struct Connection
    {
        QPointer<QTcpSocket> socket;
        QHostAddress peer;
        TcpFrame frame;         // the parse state of the incoming stream
        bool sentKnown = false; // an entry in the sent flags: written to, or a keep-alive tick passed
        bool sent = false;
        bool received = false;
        QByteArray pending; // frames queued since the last write pass
        SendBudget budget;
        bool admitted = false;
        int inFlight = 0;                 // messages handed on, not yet handled by the owner
        bool paused = false;              // reading stopped at the inbound limit
        AdmissionPolicy::Place place = 0; // among the strangers, until admitted
    };

    qintptr idOfSender() const;
    // How a connection ends: reset (a drop), or closed as the socket closes (the server's stop, a client
    // that closed, a socket that failed).
    enum class End
    {
        Reset,
        Close
    };
    void deleteSocketLocked(qintptr id, End end = End::Reset);
    // The line of a connection's drop: a stranger's within what strangers may write
    // (AdmissionPolicy::strangerDropped).
    void droppedLocked(const Connection &connection, const QString &reason) const;
    void stopServerLocked();
    // The connections of ids that still take messages.
    QList<qintptr> receiversLocked(const QList<qintptr> &ids) const;
    // Counts the frame against each connection's budget; those it would take past the bound are
    // dropped. Returns the connections that took it.
    QList<qintptr> reserveLocked(const QList<qintptr> &ids, qint64 frameSize);
    // Reserves and queues the frame in one step (the server's own thread).
    void queueFrameLocked(qintptr id, const QByteArray &frame);
    // Queues reserved frames for the connections' next write, which a pass of writePending (queued
    // once for all connections) makes.
    void writeFrames(const QList<qintptr> &ids, const QByteArray &frame);
    void appendFrameLocked(Connection &connection, const QByteArray &frame);
    void writePending();
    void updateBufferedLocked(Connection &connection);
    void socketBytesWritten(qintptr id);
    void dropSlow(qintptr id);
    // Applies the admission to the socket (its thread).
    void applyAdmission(qintptr id);
    // The connection's time to be admitted is up: unless it was, it is reset with a line.
    void identifyTimeUp(qintptr id);
    // The strangers are at their bound and this one goes to make room: unless it was admitted meanwhile,
    // it is reset (counted in the strangers' summary line, not said alone).
    void makeRoom(qintptr id);
    void parseLocked(qintptr id);
    void resumeReading(qintptr id);
    void keepAliveTick();
    void watchdogTick();

    mutable QMutex mutex;
    TcpListener listener;
    QHostAddress listenAddress;
    quint16 listenPort;
    int keepAliveMs;
    int watchdogMs;
    qint64 sendLimit = defaultSendLimit;
    quint32 loginFrameLimit = 0;
    int inboundLimit = 0;
    int identifyDeadlineMs;
    Judge judge;
    bool speaksFirst = false;
    bool writeQueued = false; // a write pass is queued
    QMap<qintptr, Connection> connections;
    QHash<const QTcpSocket *, qintptr> socketIds;
    int keepAliveTimer = 0;
    int watchdogTimer = 0;
    QString lastListenError;
    QString listenerName;
    QString listenerPortSetting;
};
