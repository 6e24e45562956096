#pragma once

#include "TcpFrame.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QObject>
#include <QTcpSocket>

// The operator client's transport to one server: a TCP socket cut into TcpFrame frames, each
// non-empty payload handed on as one message. An idle link sends a keep-alive, a silent one is
// connected again, and a link the server refuses or drops is tried again after the reconnect delay,
// for as long as the owner keeps the object.
//
// Nothing here waits: a frame is handed to the socket, which sends it as the server takes it. When
// more than the pending bound waits to be written, the server no longer reads: the link is reset. A
// frame that cannot be read (bad marker, a length above the frame bounds, a payload that does not
// inflate) makes the stream useless: it is aborted at once and connected again, with a log line.
//
// Lives in the client's main thread, like its owner.
class TcpClient : public QObject
{
    Q_OBJECT
public:
    static constexpr int defaultKeepAliveMs = 14000;
    static constexpr int defaultWatchdogMs = 30000;
    static constexpr int defaultReconnectMs = 1000;
    // Requests are small; a backlog this large means the server has stopped reading.
    static constexpr qint64 defaultMaxPendingBytes = 8 * 1024 * 1024;

    explicit TcpClient(QObject *parent = nullptr);
    ~TcpClient() override;

    // The server; set before the first reConnect(), which starts the link.
    void setPeer(const QHostAddress &address, quint16 port);
    QHostAddress peerAddress() const { return address; }
    quint16 peerPort() const { return port; }

    // Keep-alive and watchdog periods and the pause before a failed link is tried again.
    void setIntervals(int keepAliveMs, int watchdogMs, int reconnectMs);
    void setMaxPendingBytes(qint64 bytes) { maxPending = bytes; }

    bool isConnected() const { return socket.state() == QAbstractSocket::ConnectedState; }

    // Frames and writes one message (qCompress'ed when compress); dropped unless connected.
    void send(const QByteArray &payload, bool compress);

    // Whole frames, header included, since construction (keep-alives too); they wrap at 2^32.
    quint32 bytesReceived() const { return receivedBytes; }
    quint32 bytesSent() const { return sentBytes; }

signals:
    // One whole payload, decompressed; never empty.
    void readyRead(const QByteArray &data);
    void connected();
    void disconnected();

public slots:
    // A socket error: the link is dropped and tried again after the reconnect delay.
    void error(QAbstractSocket::SocketError socketError);
    void slotReadyRead();
    // Drops whatever is open and connects to the peer now.
    void reConnect();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void slotConnected();
    void scheduleReconnect();
    void writeFrame(const QByteArray &bytes);
    // Logs why the stream is dropped, then connects again at once.
    void resetStream(const char *why);

    QHostAddress address;
    quint16 port = 0;
    QTcpSocket socket;
    TcpFrame frame;
    bool sent = false;
    bool received = false;
    bool reconnectPending = false;
    int keepAliveTimer = 0;
    int watchdogTimer = 0;
    int reconnectMs = defaultReconnectMs;
    qint64 maxPending = defaultMaxPendingBytes;
    quint32 receivedBytes = 0;
    quint32 sentBytes = 0;
};
