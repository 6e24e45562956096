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
class TcpClientThread;
class TcpThread;
class VadazPKUnetS;

// The object through which every operator client reaches the server. It owns the framed TCP worker in
// a thread of its own, the connection journals, the access tables, the registries of open connections
// and the per-second and hourly timers; it admits a connection after identifying its workstation and
// checking the answer to a challenge, and dispatches every message of an admitted connection.
//
// Consoles this server polls for a peer server each have a peer link: an outgoing framed connection to
// the peer's console bridge, in a thread that all peer links share. On it the peer challenges this
// server, then speaks the operator-client protocol with the rights of workstation 255, limited to the
// one console the link carries; the bridge's own requests are accepted on that link only.
//
// Lives in the thread of the server core object; the workers reach its slots queued. One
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
    // A peer link that closed connects again after this.
    static constexpr int defaultPeerReconnectMs = 1000;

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
    // A peer link for a console of the console map, to the peer server's bridge port; the console is
    // refused to every operator client from then on. Before start().
    void addPeerLink(quint8 console, const QHostAddress &address, quint16 port);
    void setPeerLinkIntervals(int keepAliveMs, int watchdogMs, int reconnectMs);

    // Starts the timers, the TCP thread and the peer links' thread; the listener opens after the start
    // delay, the peer links connect at once.
    void start();

    // Shared operations of the command handlers (callers hold the mutex where registries are touched).
    void sendToClient(qintptr id, const QByteArray &message, bool compress);
    void dropClient(qintptr id);
    QHostAddress clientAddress(qintptr id) const;
    void logConnection(const QString &text);
    // Whether the connection may see and command the console; a peer link exactly its own console.
    bool checkAccessPKU(qintptr id, quint8 console) const;
    // The connection is the live connection of a peer link, and that link carries the console.
    bool isPeerLinkOf(qintptr id, quint8 console) const;

    const AccessTables &tables() const { return base; }
    // A console's exchanges counted in the last second and in the last complete minute.
    quint32 exchangesLastSecond(quint8 console) const { return exchangesSecond.value(console); }
    quint32 exchangesLastMinute(quint8 console) const { return exchangesMinute.value(console); }
    TcpThread *tcpWorker() const;

public slots:
    void newConnection(qintptr id);
    // A peer link connected (the sender is its TcpClientThread).
    void newConnection2(qintptr id);
    void delConnection(qintptr id);
    void readyRead(qintptr id, const QByteArray &message);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void loadBase();
    void tick();
    void hourly();
    void dropFlood(const QList<qintptr> &waiting);
    // The connection is open: a live peer link, or a socket the TCP worker still holds.
    bool isOpenConnection(qintptr id) const;
    TcpClientThread *peerWorker(qintptr id) const;

    // Login commands; each runs with the mutex held.
    void identify(qintptr id, ClientMessage &in);
    void loginAnswer(qintptr id, quint8 workstation, ClientMessage &in);
    void protocolVersion(qintptr id);
    void serverTime(qintptr id);
    void operatorLogin(qintptr id, quint8 workstation, ClientMessage &in);
    std::optional<quint8> identifiedWorkstation(const QString &armid, const QHostAddress &address) const;

    // Console bridge requests on a peer link; each runs with the mutex held.
    void peerChallenge(qintptr id, ClientMessage &in);
    void peerSync(qintptr id, ClientMessage &in);
    void peerControl(qintptr id, quint8 command, ClientMessage &in);
    // A bridge request that arrived on a connection that is not a peer link: journalled and dropped.
    void refuseBridgeRequest(qintptr id, quint8 command);

    mutable QMutex mutex;

    // Workers and threads.
    QPointer<TcpThread> tcp;
    QPointer<QThread> threadTcp;
    QPointer<QThread> threadPeers;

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

    // Peer links: each worker with the console it carries, and each live peer connection with its
    // worker and console.
    QMap<TcpClientThread *, quint8> peerClients;
    QHash<qintptr, TcpClientThread *> peerIds;
    QMap<qintptr, quint8> peerConsoles;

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
    int peerReconnectMs = defaultPeerReconnectMs;
};
