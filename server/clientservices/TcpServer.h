#pragma once

#include "TcpFrame.h"

#include <QAbstractSocket>
#include <QHash>
#include <QHostAddress>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

class QTcpSocket;

// The listening side of the framed TCP protocol. Lives in the thread of its TcpThread: it accepts
// connections, names each one by an identifier that is never reused (ConnectionId), cuts the incoming
// bytes of each connection into frames, hands every payload on, writes frames on request, keeps idle
// connections alive and drops silent ones.
//
// Every table is guarded by one mutex; only peerAddress(), isValidSocket() and the small read-outs may
// be called from other threads. The three signals are emitted while the mutex is held: receivers in
// other threads get them queued, and a receiver connected directly must not call back into the server.
class TcpServer : public QObject
{
    Q_OBJECT
public:
    static constexpr int defaultKeepAliveMs = 14000;
    static constexpr int defaultWatchdogMs = 30000;
    static constexpr int listenRetryMs = 1000;
    // Unsent bytes a connection may hold in the server: a client that stops reading is dropped before
    // its backlog passes this (the largest frame a client may send is as large).
    static constexpr qint64 defaultSendLimit = 64 * 1024 * 1024;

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
    // The unsent-data bound of every connection. Any thread.
    void setSendLimit(qint64 bytes);

signals:
    void newConnection(qintptr id);
    void delConnection(qintptr id);
    void readyRead(qintptr id, const QByteArray &payload);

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
    };

    qintptr idOfSender() const;
    void deleteSocketLocked(qintptr id);
    void stopServerLocked();
    // Queues the frame for the connection's next write, which a pass of writePending (queued once for
    // all connections) makes; drops a connection whose unsent data would pass the send limit.
    void queueFrameLocked(qintptr id, const QByteArray &frame);
    void writePending();
    void dropSlowLocked(qintptr id);
    void keepAliveTick();
    void watchdogTick();

    mutable QMutex mutex;
    QTcpServer listener;
    QHostAddress listenAddress;
    quint16 listenPort;
    int keepAliveMs;
    int watchdogMs;
    qint64 sendLimit = defaultSendLimit;
    bool writeQueued = false; // a write pass is queued
    QMap<qintptr, Connection> connections;
    QHash<const QTcpSocket *, qintptr> socketIds;
    int keepAliveTimer = 0;
    int watchdogTimer = 0;
    QString lastListenError;
};
