#pragma once

#include "AdmissionPolicy.h"
#include "TcpServer.h"

#include <QHostAddress>
#include <QMutex>
#include <QObject>
#include <QPointer>

// The worker that owns one TcpServer inside a QThread of its own. The owner creates it, sets the
// listen address and port, moves it into its thread, connects the thread's started() to process()
// and finished() to deleteLater() of worker and thread, and starts the thread. Other threads reach the
// server through the request signals (queued) or the forwarding slots, and through the few read-outs
// that take the worker's and the server's mutex; the server's results come back as the worker's
// newConnection, delConnection and readyRead.
class TcpThread : public QObject
{
    Q_OBJECT
public:
    explicit TcpThread(QObject *parent = nullptr);
    ~TcpThread() override;

    // Set before the thread starts; process() copies them into the server.
    void setListenAddress(const QHostAddress &address, quint16 port);
    void setTimerIntervals(int keepAliveMs, int watchdogMs);
    // What the listener serves and the setting of its port (TcpServer::setListenerName).
    void setListenerName(const QString &name, const QString &portSetting);
    // The unsent data a connection may hold before it is dropped (TcpServer::defaultSendLimit).
    void setSendLimit(qint64 bytes);
    // The frame bound of connections not yet admitted, and the messages of a connection waiting for the
    // owner at which the server stops reading it (TcpServer); for connections accepted from then on.
    void setLoginFrameLimit(quint32 bytes);
    void setInboundLimit(int messages);
    // The time a connection has to be admitted (TcpServer::setIdentifyDeadline).
    void setIdentifyDeadline(int ms);
    // What the owner refuses of a stranger's messages (TcpServer::setJudge), and whether it speaks first
    // (TcpServer::setSpeaksFirst).
    void setJudge(const TcpServer::Judge &judge);
    void setSpeaksFirst(bool first);

    // Calls on the server from any thread (nothing while no server exists); see TcpServer.
    bool queueData(qintptr id, const QByteArray &data, bool compress);
    int queueDataTo(const QList<qintptr> &ids, const QByteArray &data, bool compress);
    // False when the known clients take every descriptor the server spares them (true with no server).
    bool admit(qintptr id);
    // The owner accepted the stranger's identification, or refused or ignores what it sent (TcpServer).
    void identified(qintptr id);
    void refused(qintptr id);
    void messageHandled(qintptr id);
    qint64 unsentBytes(qintptr id) const;

    // Read-outs for other threads; each is null, 0 or false while no server exists.
    QHostAddress peerAddress(qintptr id) const;
    qintptr socketDescriptor(qintptr id) const;
    quint16 serverPort() const;
    bool hasServer() const;

signals:
    void newConnection(qintptr id, const QHostAddress &peer);
    void delConnection(qintptr id);
    void readyRead(qintptr id, const QByteArray &payload);
    void signalListenFailure(const QString &setting, const QString &failure);
    void signalStartServer();
    void signalStopServer();
    void signalDeleteSocket(qintptr id);
    void signalSendData(qintptr id, const QByteArray &data, bool compress);
    void signalSendDataTo(const QList<qintptr> &ids, const QByteArray &data, bool compress);

public slots:
    void process();
    void stop();
    bool isValidSocket(qintptr id) const;
    void startServer();
    void stopServer();
    void deleteSocket(qintptr id);
    void sendData(qintptr id, const QByteArray &data, bool compress);
    void sendData(qintptr id, const QByteArray &data);

private:
    mutable QMutex mutex;
    QHostAddress listenAddress;
    quint16 listenPort = 0;
    QString listenerName;
    QString listenerPortSetting;
    int keepAliveMs = TcpServer::defaultKeepAliveMs;
    int watchdogMs = TcpServer::defaultWatchdogMs;
    qint64 sendLimit = TcpServer::defaultSendLimit;
    quint32 loginFrameLimit = 0;
    int inboundLimit = 0;
    int identifyDeadlineMs = AdmissionPolicy::identifyDeadlineMs;
    TcpServer::Judge judge;
    bool speaksFirst = false;
    QPointer<TcpServer> server;
};
