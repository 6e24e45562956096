#pragma once

#include "CanalClient.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QTcpSocket>

class QTimerEvent;

// The key programmer's channel to Vintor over TCP: the local channel's frames, registration and
// reconnects (CanalClient) over one TCP connection, with a keep-alive both ways. The status texts go
// to the log only.
//
// Keep-alive: a tick every period / 2 (a very coarse timer) while connected. Every second tick checks
// that a whole frame arrived since the last check, else the peer counts as silent and the connection
// is closed and opened again a second later; a tick after which nothing was sent sends the keep-alive
// (the single byte 0 on channel 0). The period is 15000 ms until the peer announces a longer one than
// 4000 ms with its channels; it is kept across reconnects.
class CanalTcpSocket : public CanalClient
{
    Q_OBJECT
public:
    static constexpr int defaultKeepAlivePeriodMs = 15000;
    // Announced periods up to this are ignored.
    static constexpr int shortestKeepAlivePeriodMs = 4000;

    explicit CanalTcpSocket(QObject *parent = nullptr);
    ~CanalTcpSocket() override;

    // Set before reconnect(); a changed address takes effect with the next reconnect().
    void setPeer(const QHostAddress &address, quint16 peerPort);
    QHostAddress peerAddress() const { return hostAddress; }
    quint16 peerPort() const { return port; }

    int keepAlivePeriod() const { return keepAlivePeriodMs; }
    // The running tick's interval; 0 while none runs.
    int keepAliveTick() const { return keepAliveTimerId != 0 ? tickMs : 0; }

public slots:
    // Any socket error: as reconnectTime().
    void error(QAbstractSocket::SocketError socketError);

protected:
    QIODevice &stream() override { return socket; }
    bool socketConnected() const override { return socket.state() == QAbstractSocket::ConnectedState; }
    QString attemptText() const override;
    void openSocket() override;
    void closeSocket() override;
    void attachLink(SocketLink *link) override;
    void connectionOpened() override;
    void connectionClosed() override;
    void frameArrived() override { frameReceived = true; }
    void frameWritten() override { frameSent = true; }
    void announcementArrived(const ChannelControl &control) override;
    void timerEvent(QTimerEvent *event) override;

private:
    void startKeepAlive();
    void stopKeepAlive();

    QHostAddress hostAddress;
    quint16 port = 0;
    QTcpSocket socket;
    int keepAliveTimerId = 0;
    int keepAlivePeriodMs = defaultKeepAlivePeriodMs;
    int tickMs = 0;
    bool checkPhase = false;
    bool frameReceived = false;
    bool frameSent = false;
};
