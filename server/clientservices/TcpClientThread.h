#pragma once

#include "TcpClient.h"

#include <QHostAddress>
#include <QMutex>
#include <QObject>
#include <QPointer>

// The worker that owns one peer link (TcpClient) inside the client services' peer-link thread, which
// all peer links share. The owner creates it without a parent, sets the peer's address and port,
// moves it into the thread, connects the thread's started() to process() and finished() to
// deleteLater(). Other threads reach the link through the request signals, all queued, so no caller
// ever waits for the link thread; the link's results come back as this worker's connected, readyRead
// and disconnected.
class TcpClientThread : public QObject
{
    Q_OBJECT
public:
    explicit TcpClientThread(QObject *parent = nullptr);
    ~TcpClientThread() override;

    // Set before the thread starts; process() copies them into the link.
    void setPeer(const QHostAddress &address, quint16 port);
    void setTimerIntervals(int keepAliveMs, int watchdogMs, int reconnectMs);
    QHostAddress peerAddress() const;
    quint16 peerPort() const;
    // The link's live connection, 0 while none is up. Any thread.
    qintptr connectionId() const;

signals:
    void readyRead(qintptr id, const QByteArray &payload);
    void connected(qintptr id);
    void disconnected(qintptr id);
    void connectFailed(const QString &reason);
    // Requests, each run by the link in its thread; those naming a connection do nothing once another
    // connection is live.
    void signalSendData(qintptr id, const QByteArray &data, bool compress);
    void signalDisConnect(qintptr id);
    void signalReConnect();
    void signalReConnectTime(qintptr id, int ms);

public slots:
    // Creates the link, wires it and makes the first connection attempt (once).
    void process();
    // Deletes the link.
    void stop();
    void sendData(qintptr id, const QByteArray &data, bool compress);
    void disConnect(qintptr id);
    void reConnect();
    void reConnectTime(qintptr id, int ms);

private:
    mutable QMutex mutex;
    QHostAddress address;
    quint16 port = 0;
    int keepAliveMs = TcpClient::defaultKeepAliveMs;
    int watchdogMs = TcpClient::defaultWatchdogMs;
    int reconnectMs = TcpClient::defaultReconnectMs;
    QPointer<TcpClient> client;
};
