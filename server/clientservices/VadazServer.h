#pragma once

#include "AccessTables.h"
#include "ClientMessage.h"
#include "Logging.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

class QThread;
class TcpThread;
class VadazPKUnetS;
class WebRequest;
class WebThread;

// The object through which every operator client reaches the server. It owns the framed TCP worker in
// a thread of its own, the connection journals, the access tables, the registries of open connections
// and the per-second and hourly timers; it admits a connection after identifying its workstation and
// checking the answer to a challenge, and dispatches every message of an admitted connection.
//
// Lives in the thread of the server core object; the worker reaches its slots queued. One
// non-recursive mutex is held for the whole handling of every message and by the connect and
// disconnect slots.
class VadazServer : public QObject
{
    Q_OBJECT
public:
    static constexpr int defaultTickMs = 1000;
    static constexpr int defaultHourMs = 3600000;
    static constexpr int defaultStartDelayMs = 1000;
    // Waiting connections at which every one of them is dropped (a flood of unidentified clients).
    static constexpr int defaultFloodLimit = 32768;
    // A tick further than this from the previous one means the clock was set (or the process stalled).
    static constexpr int defaultClockJumpMs = 3000;

    // Opens the journals, loads the access tables from the data folder and creates the TCP worker and
    // its thread; starts nothing.
    explicit VadazServer(QObject *parent = nullptr);
    ~VadazServer() override;

    // Start-up settings, before start().
    void setListenAddress(const QHostAddress &address, quint16 port);
    void setTimerIntervals(int tickMs, int hourMs, int clockJumpMs = defaultClockJumpMs);
    void setTransportIntervals(int keepAliveMs, int watchdogMs);
    void setStartDelay(int ms);
    void setFloodLimit(int limit);
    // Every console of the server by number; the map outlives this object.
    void setConsoles(const QMap<quint8, VadazPKUnetS *> *consoles);
    // Consoles handed to a peer server: refused to every operator client.
    void setExcludedConsoles(const QSet<quint8> &consoles);
    // The web API: its listener (port 0 leaves it off) and TLS with the certificate and key of the
    // folder.
    void setWebListenAddress(const QHostAddress &address, quint16 port);
    void setWebTls(bool on, const QString &certificateFolder);

    // Starts the timers and the TCP thread; the listener opens after the start delay.
    void start();

    // Shared operations of the command handlers (callers hold the mutex where registries are touched).
    void sendToClient(qintptr id, const QByteArray &message, bool compress);
    void dropClient(qintptr id);
    QHostAddress clientAddress(qintptr id) const;
    void logConnection(const QString &text);
    // Whether the connection may see and command the console.
    bool checkAccessPKU(qintptr id, quint8 console) const;

    const AccessTables &tables() const { return base; }
    // A console's exchanges counted in the last second and in the last complete minute.
    quint32 exchangesLastSecond(quint8 console) const { return exchangesSecond.value(console); }
    quint32 exchangesLastMinute(quint8 console) const { return exchangesMinute.value(console); }
    TcpThread *tcpWorker() const;
    WebThread *webWorker() const;

    // Whether a web connection of the workstation may query the console.
    bool checkAccessPKUWeb(quint8 workstation, quint8 console) const;

public slots:
    void newConnection(qintptr id);
    void delConnection(qintptr id);
    void readyRead(qintptr id, const QByteArray &message);
    void newWebConnection(qintptr id);
    void delWebConnection(qintptr id);
    // One request of a web client (VadazServerWeb.cpp).
    void frameReceived(qintptr id, const QString &text);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void loadBase();
    void tick();
    void hourly();
    void dropFlood(const QList<qintptr> &waiting);
    // Quits the worker's thread and waits for it (the worker goes with it); a worker whose thread never
    // ran is deleted here.
    static void endWorkerThread(QThread *thread, QObject *worker);

    // Login commands; each runs with the mutex held.
    void identify(qintptr id, ClientMessage &in);
    void loginAnswer(qintptr id, quint8 workstation, ClientMessage &in);
    void protocolVersion(qintptr id);
    void serverTime(qintptr id);
    void operatorLogin(qintptr id, quint8 workstation, ClientMessage &in);
    std::optional<quint8> identifiedWorkstation(const QString &armid, const QHostAddress &address) const;

    // Plans and photographs (VadazServerPlans.cpp); each runs with the mutex held.
    void planList(qintptr id, quint8 workstation);
    void fileRequest(qintptr id, quint8 workstation, ClientMessage &in);

    // The web worker and the web requests (VadazServerWeb.cpp); the requests run with the mutex held
    // and return the reply text, empty for none.
    void createWebWorker();
    void startWebWorker();
    QHostAddress webPeerAddress(qintptr id) const;
    void sendToWeb(qintptr id, const QString &text);
    void dropWeb(qintptr id);
    QString webIdentify(qintptr id, const WebRequest &request, const QHostAddress &address);
    QString webOperatorLogin(qintptr id, const WebRequest &request, const QHostAddress &address);
    QString webListPKU(quint8 workstation) const;
    QString webConsoleQuery(quint8 workstation, const WebRequest &request) const;

    mutable QMutex mutex;

    // Workers and threads.
    QPointer<TcpThread> tcp;
    QPointer<QThread> threadTcp;
    QPointer<WebThread> web;
    QPointer<QThread> threadWeb;

    // Journals.
    LogFile connectionLog;
    LogFile webLog;

    AccessTables base;
    const QMap<quint8, VadazPKUnetS *> *consoles = nullptr;
    QSet<quint8> excludedPKU;

    // Operator-client registries, keyed by connection identifier.
    QList<qintptr> tcpPending;
    QMap<qintptr, quint8> tcpArm;
    QMap<qintptr, quint8> tcpLogged;
    QMap<qintptr, qint32> tcpChallenge;
    QMap<qintptr, quint8> tcpOperator;
    QMap<qintptr, QString> tcpAddress;
    QMap<qintptr, QString> tcpArmId;
    QMap<qintptr, QString> tcpInfoAddress;
    QMap<qintptr, QString> tcpInfoArmId;

    // Web registries, keyed by connection identifier; failures and bans by peer address.
    QList<qintptr> webPending;
    QMap<qintptr, quint8> webArm;
    QMap<qintptr, quint8> webOperator;
    QMap<qintptr, QString> webAddress;
    QMap<qintptr, QString> webArmId;
    QMap<qintptr, QString> webInfoAddress;
    QMap<qintptr, QString> webInfoArmId;
    QHash<QHostAddress, int> webFailures; // emptied every tick
    QSet<QHostAddress> webBanned;         // emptied every hour

    // Digest of each plan's picture, taken the first time it is read and kept for the server's life.
    QMap<QString, QByteArray> planImageDigests;

    // Exchange statistics and timers.
    QMap<quint8, quint32> exchangesSecond;
    QMap<quint8, quint32> exchangesAccum;
    QMap<quint8, quint32> exchangesMinute;
    quint8 secondsCount = 0;
    qint64 lastTick = 0;
    int tickTimer = 0;
    int hourTimer = 0;

    int tickMs = defaultTickMs;
    int hourMs = defaultHourMs;
    int clockJumpMs = defaultClockJumpMs;
    int startDelayMs = defaultStartDelayMs;
    int floodLimit = defaultFloodLimit;
};
