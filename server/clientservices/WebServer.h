#pragma once

#include <QDeadlineTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>
#include <QTimer>

#include <functional>

#include "AdmissionPolicy.h"
#include "SendBudget.h"
#include "TcpFrame.h"

class QTcpSocket;
class TcpListener;
class QWebSocket;
class QWebSocketServer;

// The WebSocket listener of the web API. It numbers every accepted connection, hands each text
// message to the client services' core as one whole text (a message a client splits into several
// frames arrives joined) and sends texts on request. There is no framing of its own, no compression,
// no keep-alive and no watchdog.
//
// The listener and the TCP (or TLS) socket under each connection are this server's own; the WebSocket
// layer gets each socket once its first bytes are there (and, with TLS, once it is encrypted). So:
// - with TLS on, the listener presents "server-crt.pem" and "server-key.pem" of the certificate folder,
//   speaks TLS 1.3 only and asks web clients for no certificate. When either file cannot be read the
//   problem is logged and the listener stays closed: it never runs in secure mode with nothing to
//   present, and never falls back to plain WebSocket. A TLS client on a plain listener is closed at once;
// - a client that stops reading costs no more than the send limit: every text counts against its
//   connection, in bytes as they go on the wire, from the moment it is made, until the system has taken
//   it (with TLS: until it is encrypted and handed on, SendBudget); a connection past the limit is
//   dropped. What the system itself holds for a connection is bounded by the socket's own buffers, small
//   until the connection is admitted;
// - until its workstation is named (the owner admits it) a connection is a stranger (AdmissionPolicy):
//   the system holds little for it, whatever ends it is a reset, and it has from its acceptance the
//   handshake deadline (10 s, never more than the identification time) for its TLS and WebSocket
//   handshakes and the identification time (setIdentifyTimeout) to be admitted; one that misses either is
//   reset with a line naming its address and the stage it did not finish, as is one whose TLS handshake
//   fails or whose upgrade the WebSocket layer refuses; and one is reset to make room when the strangers
//   of every port are at their bound;
// - a connection the server drops is reset; an admitted one it closes has closeGraceMs to take what
//   waits for it, and is reset then if the system still holds any of it: no connection is left to the
//   system half closed with bytes its client does not read;
// - a TLS client that sends more than maxKeyUpdatesPerMinute key updates within any minute is dropped
//   with a line: they are counted in the connection's TLS session as TLS reads them;
// - with an inbound limit the server stops reading a connection while that many of its messages wait
//   for the owner (messageHandled): a client that floods requests is served at the owner's pace and the
//   rest waits on its side, not in the server;
// - until the owner admits a connection (its workstation is identified), its messages may be no longer
//   than a login message (maxLoginMessageSize), what waits for it no more than strangerSendLimit; after
//   that, maxMessageSize and the send limit;
// - the reason of a close is read from the server's own close frame, found only where a frame begins.
//
// Lives in the web thread (WebThread); every slot runs there. peerAddress(), isOpen(), queueTextTo(),
// admit(), messageHandled() and the small read-outs may be called from any thread.
class WebServer : public QObject
{
    Q_OBJECT
public:
    static constexpr int listenRetryMs = 1000;
    // The time a closed connection has to take what was sent before its close (the system's queue for it
    // included); a connection whose client has not taken it all by then is reset.
    static constexpr int closeGraceMs = 3000;
    // How often the closing connections are looked at (for those whose clients took everything, and
    // those whose grace is over).
    static constexpr int closingCheckMs = 100;
    // The largest request a web client may send; a longer message closes its connection.
    static constexpr qint64 maxMessageSize = 1 << 20;
    // The largest request before the connection is admitted: the operator clients' bound before their
    // login.
    static constexpr qint64 maxLoginMessageSize = TcpFrame::maxLoginFrameSize;
    // What a socket reads ahead of the WebSocket layer, before and after admission: a connection that is
    // not being read costs no more. (A frame is taken whole, so it must fit.)
    static constexpr qint64 loginReadBufferBytes = 64 * 1024;
    static constexpr qint64 readBufferBytes = maxMessageSize + 64 * 1024;
    // (What the system holds of a connection's input: AdmissionPolicy::systemReadBytes. With TLS the
    // socket under TLS holds as much again; the TLS layer reads all they hold at once, and the answers TLS
    // makes by itself (a key update for each one a client asks for) are counted after each read: a client
    // can take them past its send limit by no more than one read brings, three times that at most.)
    // What the TLS layer is given of a connection's input at a time: it decrypts all of it (and takes
    // every key update in it, until one too many) before the web thread serves anyone else, so each turn
    // is kept short.
    static constexpr qint64 tlsSliceBytes = 4 * 1024;
    // Unsent bytes a connection may hold in the server: a client that stops reading is dropped once its
    // backlog would pass this.
    static constexpr qint64 defaultSendLimit = 3 * 1024 * 1024;
    // The same bound for a connection not yet admitted (nor while its handshakes run): it is owed the
    // upgrade answer, a close and the reply to its identification, not megabytes of pongs.
    static constexpr qint64 strangerSendLimit = 32 * 1024;
    // Key updates a TLS client may send within any minute, whether it asks for the server's in return or
    // not: a real client sends one now and then (a long connection, much data); one that sends more is
    // dropped. They are counted as TLS reads them, whatever else the client sends between them.
    static constexpr int maxKeyUpdatesPerMinute = 10;
    // Unsent bytes from which a message is handed to the system at once.
    static constexpr qint64 flushBytes = 64 * 1024;

    WebServer(bool tls, const QString &certificateFolder, QObject *parent = nullptr);
    ~WebServer() override;

    // Before startServer(); port 0 leaves the web server off.
    void setListenAddress(const QHostAddress &address, quint16 port);

    // The peer of a live connection; a null address for an id that is not (or no longer) held.
    QHostAddress peerAddress(qintptr id) const;
    // The port listened on, 0 while not listening.
    quint16 serverPort() const;
    // False when TLS is asked for but the certificate or the key could not be read.
    bool isUsable() const { return usable; }
    // The unsent-data bound of every connection. Any thread.
    void setSendLimit(qint64 bytes);
    // The time a connection has, from its acceptance, to be admitted (AdmissionPolicy::identifyDeadlineMs);
    // for the connections made after the call. Any thread.
    void setIdentifyTimeout(int ms);
    // Messages of one connection handed on and not yet reported handled (messageHandled) at which the
    // server stops reading it; 0 (the default) reads on regardless. Any thread.
    void setInboundLimit(int messages);
    // The connection's workstation is identified: its messages may be maxMessageSize long from now on.
    // False, and it stays a stranger, when the known clients take every descriptor the server spares
    // them (AdmissionPolicy::know). Any thread.
    bool admit(qintptr id);
    // The owner is done with one message of the connection. Any thread.
    void messageHandled(qintptr id);
    // The owner has asked for the connection's end (deleteSocket, which follows in the web thread): from
    // now on nothing more of it is handed on, and nothing more is sent to it (a stranger has shown nothing
    // worth its place). Any thread.
    void markClosing(qintptr id);
    // The owner refused what the stranger sent (its identification): it has shown nothing worth its place
    // (AdmissionPolicy::refused). Any thread.
    void refused(qintptr id);
    // Whether the owner refuses a stranger's message from peer (an identification it does not accept):
    // asked as each is received, in the web thread, so that the stranger ranks as refused before the
    // owner's turn comes. Set before the server starts.
    using Judge = std::function<bool(const QHostAddress &peer, const QString &text)>;
    void setJudge(const Judge &judge);
    // The connection is open and not being dropped. Any thread.
    bool isOpen(qintptr id) const;
    // The connection's unsent bytes (SendBudget); 0 for one that is not open. Any thread.
    qint64 unsentBytes(qintptr id) const;
    // Queues the text for the connections from any thread: nothing is made for a connection that is
    // closed, closing or at its bound, and one the text takes past its bound is dropped. The text is
    // sent in the web thread. Returns how many took it.
    int queueTextTo(const QList<qintptr> &ids, const QString &text);

signals:
    // peer: the address taken when the connection was accepted (it may be closed already).
    void newConnection(qintptr id, const QHostAddress &peer);
    void delConnection(qintptr id);
    void frameReceivedText(qintptr id, const QString &text);
    void frameReceivedBinary(qintptr id, const QByteArray &data);
    // As TcpServer's: the listener could not listen (failure: its log line without the tag) or listens
    // again after that (failure empty).
    void signalListenFailure(const QString &setting, const QString &failure);

public slots:
    void sslErrors(const QList<QSslError> &errors);
    void slotNewConnection();
    void socketDisconnected();
    void socketTextMessageReceived(const QString &message);
    void socketBinaryMessageReceived(const QByteArray &message);
    void startServer();
    void stopServer();
    void deleteSocket(qintptr id);
    void sendDataBinary(qintptr id, const QByteArray &data);
    void sendDataText(qintptr id, const QString &text);
    // One text to several connections.
    void sendDataTextTo(const QList<qintptr> &ids, const QString &text);

private:
    struct Connection
    {
        QPointer<QWebSocket> socket;
        QPointer<QTcpSocket> transport; // the TCP (or TLS) socket under it
        QHostAddress peer;
        SendBudget budget;
        bool admitted = false;
        int inFlight = 0;                 // messages handed on, not yet handled by the owner
        AdmissionPolicy::Place place = 0; // among the strangers, then the known clients
    };

    bool loadTls(const QString &certificateFolder, QSslConfiguration &config);
    // A TCP connection was accepted: its TLS handshake starts, or its first bytes are awaited.
    void slotTcpConnection();
    // The first bytes of a connection on a plain listener: a TLS handshake is closed at once.
    void plainBytes(QTcpSocket *transport);
    // Hands the socket to the WebSocket layer for its handshake.
    void handOver(QTcpSocket *transport);
    // The WebSocket layer refused the request and closes the socket: said, with the answer it gave.
    void upgradeRefused(QTcpSocket *transport);
    // The strangers are at their bound and this one goes to make room: unless it was admitted meanwhile,
    // it is reset (counted in the strangers' summary line, not said alone).
    void makeRoom(QTcpSocket *transport);
    // The client's address as its connection was accepted.
    QHostAddress peerOf(QTcpSocket *transport) const;
    // The line of a stranger's drop (AdmissionPolicy::strangerDropped); not under the mutex.
    void strangerDropped(const QString &reason, const QHostAddress &peer) const;
    qintptr senderId() const;
    // The WebSocket closes (a close from the client, a message too large, a protocol error): the
    // connection is deleted, and a message too large says so.
    void socketAboutToClose();
    void updateBuffered(qintptr id);
    void resumeReading(qintptr id);
    void applyAdmission(qintptr id);
    QPointer<QWebSocket> socketOf(qintptr id) const;
    // The connections of ids that take the text, its size counted against each; those it takes past
    // the bound are dropped.
    QList<qintptr> reserveLocked(const QList<qintptr> &ids, qint64 bytes);
    // Sends a text reserved for the connections (the web thread).
    void writeText(const QList<qintptr> &ids, const QString &text, qint64 bytes);
    void dropSlow(qintptr id);
    // The connection's time for its handshakes (handshakeMs from its acceptance) is up: it is reset with
    // a line naming the handshake it did not finish.
    void handshakeTimeUp(QTcpSocket *transport, int handshakeMs);
    // The connection's time to be admitted is up: unless it was, it is reset with a line.
    void identifyTimeUp(qintptr id);
    // Something was written into the socket beside the texts counted beforehand (the WebSocket layer's
    // answers to pings and close frames, TLS's answers to key updates): the connection's budget takes
    // it, and a client it takes past the bound is dropped at once, logged in or not.
    void checkBacklog(QTcpSocket *transport);
    // A TLS connection's client has asked for more key updates this minute than maxKeyUpdatesPerMinute.
    bool tooManyKeyUpdates(QTcpSocket *transport);
    // Ends a connection at once: the connection id if the WebSocket layer has it, else its socket.
    void cutOff(qintptr id, const QPointer<QTcpSocket> &transport);
    // The connection is closing: the server keeps a descriptor of its own for it (while the socket's may
    // go as soon as the system has taken what it held), for closeGraceMs at most.
    void keepForGrace(QTcpSocket *transport);
    // Closes the socket of a connection the server is done with (keepForGrace called before): what waits
    // for its client goes out as it takes it, then the end; a client that has not taken it all by the end
    // of the grace is reset, rather than left to the system half closed with the unread bytes.
    void closeTransport(QTcpSocket *transport);
    // Ends the grace of the closing connections whose clients took everything, and of those whose time
    // is up.
    void checkClosing();
    // The grace of a closing connection ends (its kept descriptor): at its time, a reset if the system
    // (or the socket) still holds anything for the client.
    void endGrace(int kept, bool timeUp);

    bool tls = false;
    bool usable = true;
    QSslConfiguration tlsConfig;
    TcpListener *listener = nullptr;
    QWebSocketServer *server = nullptr;
    // Sockets handed to the WebSocket layer whose handshake is not through yet.
    QList<QPointer<QTcpSocket>> upgrading;
    mutable QMutex mutex; // guards the connections and the port: other threads read them
    QMap<qintptr, Connection> connections;
    QHash<const QWebSocket *, qintptr> socketIds;
    quint16 listeningPort = 0;
    qint64 sendLimit = defaultSendLimit;
    int identifyTimeoutMs = AdmissionPolicy::identifyDeadlineMs;
    int inboundLimit = 0;
    Judge judge;
    // Closed connections within their grace, by the descriptor kept for each (it holds the connection in
    // the system after the socket is gone): the socket while it lasts, and the end of the grace; and the
    // timer that looks at them.
    struct Closing
    {
        QPointer<QTcpSocket> socket;
        QDeadlineTimer grace;
    };
    QHash<int, Closing> closing;
    QTimer closingCheck;
    QString lastListenError;
    QHostAddress listenAddress;
    quint16 listenPort = 0;
};
