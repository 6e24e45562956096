#pragma once

#include "Logging.h"
#include "RepeatedLines.h"
#include "StrangerLines.h"

#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>

class QThread;
class TcpThread;
class VadazClientL;
class VadazPKUnet;
class VadazPKUnetS;

// The console bridge's listener: the server that shows consoles which another server polls. It
// accepts the pollers (connectors) on the bridge port, challenges each connection and checks the
// answer, a SHA-1 over the challenge and the console's password digest and description, against
// every network console; it binds an authenticated connection to the bridge client of the matching
// console, passes every later message of that connection to that client and sends the client's
// requests back on it. It keeps its own journal "virtualPKU.log".
//
// A connection gets one answer per challenge: an answer that names no network console (or comes from
// another address than the console's) closes it, and line [08] says why. The received key is never
// written to a log: with the challenge beside it, it would let a reader of the journal try passwords.
// A connector that keeps being refused for the same reason fills no journal: its first refusal is
// written, its repeats (and their [04] lines) are counted and summed up once an hour (RepeatedLines). And
// the lines of connectors not bound yet (their attempts and refusals) are strangers' lines, within what
// strangers may write (StrangerLines). A first message other than the answer is ignored, and the
// connection has shown nothing worth its place among the strangers.
//
// Lives in the thread of the server core object; its framed TCP server lives in a worker thread and
// reaches the slots queued. mutex is held for the whole of newConnection, delConnection and readyRead.
// Lock order: mutex, then a bridge client's mutex.
class VadazServerPKU : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 defaultPort = 54323;
    static constexpr int defaultStartDelayMs = 100;
    // Connections open at once at which all of them are closed (a flood).
    static constexpr int defaultFloodLimit = 32768;

    explicit VadazServerPKU(QObject *parent = nullptr);
    ~VadazServerPKU() override;

    // Start-up settings, before start().
    void setListenAddress(const QHostAddress &address, quint16 port);
    void setTransportIntervals(int keepAliveMs, int watchdogMs);
    void setStartDelay(int ms);
    void setFloodLimit(int limit);
    // How often the repeats of a refusal are summed up (default an hour).
    void setSummaryInterval(int ms);
    // The network consoles of the server by number (the map outlives this object). Creates one
    // bridge client for each and attaches it to its console.
    void setNetworkConsoles(const QMap<quint8, VadazPKUnet *> *consoles);
    // Every console of the server by number (the map outlives this object): a refusal says whether the
    // connector's console number is a console of another type here.
    void setConsoles(const QMap<quint8, VadazPKUnetS *> *consoles);

    // Starts the TCP thread (the listener opens after the start delay) and writes the start line.
    void start();

    // The bound listening port, 0 while not listening (tests).
    quint16 serverPort() const;
    VadazClientL *client(quint8 console) const { return clientsByPku.value(console); }

    // Appends a time-stamped line to the bridge journal.
    void writeLog(const QString &text);

signals:
    // The bridge's listener cannot open its port, or has opened it after that (TcpServer's).
    void signalListenFailure(const QString &setting, const QString &failure);

public slots:
    // peer: the connector's address, taken when the connection was accepted.
    void newConnection(qintptr id, const QHostAddress &peer);
    void delConnection(qintptr id);
    void readyRead(qintptr id, const QByteArray &data);
    // Sends one request of the calling bridge client on its bound connection; dropped when the client
    // has none.
    void slotSendData(const QByteArray &data);

private:
    QHostAddress peerAddress(qintptr id) const { return peers.value(id); }
    QString peerText(qintptr id) const;
    void answer(qintptr id, const QByteArray &data);
    QString refusalReason(bool valid, qint32 challenge, const QByteArray &key, quint8 remote) const;
    void refuse(qintptr id, qint32 challenge, const QString &reason);
    bool addressMatches(const VadazPKUnet &console, qintptr id) const;
    void bind(qintptr id, VadazPKUnet &console, quint8 remote);
    void unbind(VadazClientL &client);
    void warnWideWorkstations() const;

    mutable QMutex mutex;
    LogFile journal;
    const QMap<quint8, VadazPKUnet *> *networkConsoles = nullptr;
    const QMap<quint8, VadazPKUnetS *> *allConsoles = nullptr;
    QMap<quint8, VadazClientL *> clientsByPku; // owned
    QMap<qintptr, qint32> challenges;
    QList<qintptr> connections;
    // The peer of each connection, kept from its acceptance: the socket is gone by the time its
    // disconnect is reported.
    QMap<qintptr, QHostAddress> peers;
    QMap<qintptr, VadazClientL *> boundClients;
    // The lines of connections not bound yet; an address whose connectors are being refused has their
    // [04] lines held until their [08] or [09].
    StrangerLines lines;
    RepeatedLines refusals;

    QPointer<TcpThread> tcpThread;
    QPointer<QThread> workerThread;
    int startDelayMs = defaultStartDelayMs;
    int floodLimit = defaultFloodLimit;
    bool started = false;
};
