#pragma once

#include "WebServer.h"

#include <QByteArray>
#include <QHostAddress>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>

// The worker that owns one WebServer inside a QThread of its own. The owner sets the listen address,
// port, TLS flag and certificate folder, moves the worker into its thread, connects the thread's
// started() to process() and finished() to deleteLater() of worker and thread, and starts the thread.
// Other threads reach the server through the request signals (queued) or the forwarding slots; the
// server's signals come back as the worker's own.
class WebThread : public QObject
{
    Q_OBJECT
public:
    explicit WebThread(QObject *parent = nullptr);
    ~WebThread() override;

    // Set before the thread starts; process() copies them into the server. Port 0 leaves it off.
    void setListenAddress(const QHostAddress &address, quint16 port);
    void setTls(bool on, const QString &certificateFolder);
    // The unsent data a connection may hold before it is dropped (WebServer::defaultSendLimit).
    void setSendLimit(qint64 bytes);
    // Messages of one connection waiting for the owner at which it is no longer read (0: read on).
    void setInboundLimit(int messages);
    // The time a connection has to be admitted (AdmissionPolicy::identifyDeadlineMs), from its acceptance.
    void setIdentifyTimeout(int ms);
    // What the owner refuses of a stranger's messages (WebServer::setJudge).
    void setJudge(const WebServer::Judge &judge);

    // Calls on the server from any thread (nothing while no server exists); see WebServer.
    bool queueText(qintptr id, const QString &text);
    int queueTextTo(const QList<qintptr> &ids, const QString &text);
    bool isOpen(qintptr id) const;
    qint64 unsentBytes(qintptr id) const;
    // False when the known clients take every descriptor the server spares them (true with no server).
    bool admit(qintptr id);
    // The owner refused what the stranger sent (WebServer::refused).
    void refused(qintptr id);
    void messageHandled(qintptr id);

    // Read-outs for other threads; null or 0 while no server exists.
    QHostAddress peerAddress(qintptr id) const;
    quint16 serverPort() const;
    bool hasServer() const;

signals:
    void newConnection(qintptr id, const QHostAddress &peer);
    void delConnection(qintptr id);
    void frameReceivedText(qintptr id, const QString &text);
    void frameReceivedBinary(qintptr id, const QByteArray &data);
    void signalListenFailure(const QString &setting, const QString &failure);
    // Requests carried out by the server in the web thread. The last two send a text or binary
    // message to the connection.
    void signalStartServer();
    void signalStopServer();
    void signalDeleteSocket(qintptr id);
    void signalTextFrameReceived(qintptr id, const QString &text);
    void signalBinaryFrameReceived(qintptr id, const QByteArray &data);
    // Request: one text to several connections.
    void signalSendTextTo(const QList<qintptr> &ids, const QString &text);

public slots:
    void process();
    void stop();
    void startServer();
    void stopServer();
    void deleteSocket(qintptr id);
    void sendData(qintptr id, const QString &text);
    void sendData(qintptr id, const QByteArray &data);

private:
    mutable QMutex mutex;
    QHostAddress listenAddress;
    quint16 listenPort = 0;
    bool tls = false;
    QString certificateFolder;
    qint64 sendLimit = WebServer::defaultSendLimit;
    int inboundLimit = 0;
    int identifyTimeoutMs = AdmissionPolicy::identifyDeadlineMs;
    WebServer::Judge judge;
    QPointer<WebServer> server;
};
