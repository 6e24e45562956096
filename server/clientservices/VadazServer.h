#pragma once

#include "AccessTables.h"
#include "CanalLocalServer.h"
#include "ClientMessage.h"
#include "Logging.h"
#include "RepeatedLines.h"
#include "ServerLink.h"
#include "StrangerLines.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <memory>

struct CommandRequester;
class QThread;
class TcpClientThread;
class TcpThread;
class VadazPKUnetS;
class WebRequest;
class WebThread;
enum class WebFunction : int;

// The object through which every operator client reaches the server. It owns the framed TCP worker in
// a thread of its own, the connection journals, the access tables, the registries of open connections
// and the per-second and hourly timers; it admits a connection after identifying its workstation and
// checking the answer to a challenge, and dispatches every message of an admitted connection. It also
// owns the local channel, on whose channel 1 the configurators watch the logged-in clients.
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
    // Messages of one operator or web client waiting to be handled at which its connection is no longer
    // read: one, so the clients' requests take turns and a client that floods waits for its own answers.
    static constexpr int inboundMessages = 1;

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
    // The consoles, with the handler of the controls they refuse (see commandRefused).
    void setConsoles(const QMap<quint8, VadazPKUnetS *> *consoles);
    // Consoles handed to a peer server: refused to every operator client.
    void setExcludedConsoles(const QSet<quint8> &consoles);
    // The web API: its listener (port 0 leaves it off) and TLS with the certificate and key of the
    // folder.
    void setWebListenAddress(const QHostAddress &address, quint16 port);
    void setWebTls(bool on, const QString &certificateFolder);
    // The time a web connection has, from its acceptance, to name its workstation before it is reset.
    void setWebIdentifyTimeout(int ms);
    // A peer link for a console of the console map, to the peer server's bridge port; the console is
    // refused to every operator client from then on. Before start().
    void addPeerLink(quint8 console, const QHostAddress &address, quint16 port);
    void setPeerLinkIntervals(int keepAliveMs, int watchdogMs, int reconnectMs);
    // How often the repeats of a peer link's failure are summed up (default an hour).
    void setPeerSummaryInterval(int ms);
    // Sums up the repeats of the peer links' failures counted so far (an ordered stop, while the bridge's
    // journal still takes the lines). The destructor does it too, for whatever is counted by then.
    void sumUpPeerFailures();

    // Starts the timers, the TCP thread and the peer links' thread; the listener opens after the start
    // delay, the peer links connect at once.
    void start();

    // Shared operations of the command handlers (callers hold the mutex where registries are touched).
    void sendToClient(qintptr id, const QByteArray &message, bool compress);
    void dropClient(qintptr id);
    QHostAddress clientAddress(qintptr id) const;
    void logConnection(const QString &text);
    // A line about connection id in Connections.log, of a known client (always written), or of a connection
    // whose client is not known yet (within what strangers may write, StrangerLines), saying that (named:
    // the workstation a refusal names).
    void logConnectionOf(qintptr id, const QString &text);
    void logStrangerOf(qintptr id, const QString &text, StrangerLines::Said said,
                       const QString &named = QString());
    // Either, as the connection stands: a logged-in client's, or a stranger's from peer.
    void logLineOf(qintptr id, const QString &text, const QHostAddress &peer, StrangerLines::Said said,
                   const QString &named = QString());
    // Whether the connection may see and command the console; a peer link exactly its own console.
    bool checkAccessPKU(qintptr id, quint8 console) const;
    // The connection is the live connection of a peer link, and that link carries the console.
    bool isPeerLinkOf(qintptr id, quint8 console) const;

    // Asks the peer server on a peer link for the console's configuration ([0x0D, console, 0]). Its
    // answer (0x0E) is taken on that link only, once; a 0x0E that answers no such request is refused.
    void requestPeerConfiguration(qintptr id, quint8 console);

    const AccessTables &tables() const { return base; }
    // The local channel; the start-up registers the access-key service's link on it.
    CanalLocalServer &localChannel() { return localServer; }
    // A console's exchanges counted in the last second and in the last complete minute.
    quint32 exchangesLastSecond(quint8 console) const { return exchangesSecond.value(console); }
    quint32 exchangesLastMinute(quint8 console) const { return exchangesMinute.value(console); }
    TcpThread *tcpWorker() const;
    WebThread *webWorker() const;

    // Whether a web connection of the workstation may query the console.
    bool checkAccessPKUWeb(quint8 workstation, quint8 console) const;

    // Connects the console's change signals to the push slots (VadazServerPush.cpp), first dropping
    // every earlier connection between the console and this object.
    void connectConsole(VadazPKUnetS *console);
    // One message to several operator clients, framed (and compressed) once.
    void sendToClients(const QList<qintptr> &ids, const QByteArray &message, bool compress);

signals:
    // A line about a peer link for the console bridge's journal ("virtualPKU.log"); the start-up
    // hands it to the bridge. The same line goes to "Info.log".
    void signalBridgeLog(const QString &text);

public slots:
    // An operator client connected; peer: its address as taken when it was accepted.
    void newConnection(qintptr id, const QHostAddress &peer);
    // A peer link connected (the sender is its TcpClientThread).
    void newConnection2(qintptr id);
    void delConnection(qintptr id);
    void readyRead(qintptr id, const QByteArray &message);
    // A message that arrived on a peer link: the peer's first one after the challenge answer is its
    // acceptance of the link.
    void peerMessage(qintptr id, const QByteArray &message);
    // A web client connected; peer: its address as taken when it was accepted.
    void newWebConnection(qintptr id, const QHostAddress &peer);
    void delWebConnection(qintptr id);
    // One request of a web client (VadazServerWeb.cpp).
    void frameReceived(qintptr id, const QString &text);

    // The push of the consoles' changes (VadazServerPush.cpp).
    void slotUpdateEvents(ushort pku);
    void slotUpdateTableName(ushort pku, ushort index);
    void slotPollFinished(ushort pku);
    void slotUpdateDeviceList(ushort pku);
    void slotUpdateDeviceState(ushort pku, uchar address);
    void slotUpdateEx(ushort pku, ushort exit);
    void slotUpdateRl(ushort pku, ushort relay);
    void slotUpdateRd(ushort pku, ushort reader);
    void slotUpdateSh(ushort pku, ushort zone);
    void slotUpdateADC(ushort pku, ushort object);
    void slotUpdateADC(ushort pku, ushort object, uchar value);
    void slotUpdateADCV(ushort pku, ushort object, const QVariant &value, uchar kind);
    void slotUpdatePart(ushort pku, ushort partition);
    void slotUpdateGPart(ushort pku, ushort group);
    void slotKey(ushort pku, ushort reader, const QByteArray &key, const QString &holder);
    void slotZone(ushort pku, ushort reader, ushort zone, const QString &person);
    void slotUpdateInfo(ushort pku, uchar item);

    // Connection monitor on channel 1 of the local channel: the lists of logged-in operator clients
    // and web clients, to every configurator or to one, and the last refused login of each kind.
    void sendInfo();
    void sendInfo(qintptr id);
    void sendInfoWeb();
    void sendInfoWeb(qintptr id);
    void sendInfoLastError(const QString &text);
    void sendInfoLastErrorWeb(const QString &text);
    // A local connection starts speaking channel 1, or closes.
    void newLocalConnection(qintptr id);
    void delLocalConnection(qintptr id);
    // A listener of this server (operator clients, web clients, the console bridge) cannot open its port
    // (failure: what its log line says) or has opened it after all (failure empty): every configurator
    // is told which listeners do not listen now, and so is each one that connects later.
    void slotListenFailure(const QString &setting, const QString &failure);

protected:
    void timerEvent(QTimerEvent *event) override;

private slots:
    // A message of an operator client from the TCP worker: handled, then reported handled to the worker.
    void clientMessage(qintptr id, const QByteArray &message);
    // The same for a request of a web client from the web worker.
    void webMessage(qintptr id, const QString &text);

private:
    void loadBase();
    void tick();
    void hourly();
    void dropFlood(const QList<qintptr> &waiting);
    // Quits the worker's thread and waits for it (the worker goes with it); a worker whose thread never
    // ran is deleted here.
    static void endWorkerThread(QThread *thread, QObject *worker);
    // The connection is open: a live peer link, or a socket the TCP worker still holds.
    bool isOpenConnection(qintptr id) const;
    TcpClientThread *peerWorker(qintptr id) const;

    // A monitor message of a refused login (code 3 or 4) to every configurator.
    void sendLoginError(qint8 code, const QString &text);

    // Login commands; each runs with the mutex held.
    void identify(qintptr id, ClientMessage &in);
    void loginAnswer(qintptr id, quint8 workstation, ClientMessage &in);
    void protocolVersion(qintptr id);
    void serverTime(qintptr id);
    void operatorLogin(qintptr id, quint8 workstation, ClientMessage &in);
    std::optional<quint8> identifiedWorkstation(const QString &armid, const QHostAddress &address) const;
    // Whether a stranger's message is one the login refuses (an identification of a workstation not known,
    // an answer that is not the one due), judged as the ports read it, before its turn here comes: so that
    // a flood of them goes before the clients beside it when room is made. Any thread: the workstation
    // tables do not change once loaded, and the answers due have a lock of their own.
    bool refusesStranger(qintptr id, const QHostAddress &peer, const QByteArray &message) const;
    // The same of a web stranger's request (a workstation not known, a wrong password).
    bool refusesWebStranger(const QHostAddress &peer, const QString &text) const;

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
    // What the login makes of a web identification ("armId") from the address: accepted (its workstation
    // stored in workstation, when given), or refused, and why. Any thread (the tables do not change).
    enum class WebLogin
    {
        Accepted,
        UnknownWorkstation,
        WrongPassword
    };
    WebLogin webLoginOf(const WebRequest &request, const QHostAddress &address,
                        std::optional<quint8> *workstation = nullptr) const;
    QString webOperatorLogin(qintptr id, const WebRequest &request, const QHostAddress &address);
    QString webListPKU(quint8 workstation) const;
    QString webConsoleQuery(quint8 workstation, const WebRequest &request) const;
    // Console bridge requests on a peer link; each runs with the mutex held.
    void peerChallenge(qintptr id, ClientMessage &in);
    // The journal of the peer links (VadazServerBridge.cpp): a link that came up, that the peer
    // accepted, that closed, or whose attempt failed.
    void peerLinkUp(qintptr id, TcpClientThread *worker);
    void peerAccepted(qintptr id);
    void peerLinkClosed(qintptr id, TcpClientThread *worker);
    void peerConnectFailed(const QString &reason);
    void peerFailure(quint8 console, const QString &reason, const QString &line);
    void logPeerLink(const QString &text);
    QString peerConsoleName(quint8 console) const;
    void peerSync(qintptr id, ClientMessage &in);
    void peerControl(qintptr id, quint8 command, ClientMessage &in);
    // A bridge request that arrived on a connection that is not a peer link: journalled and dropped.
    void refuseBridgeRequest(qintptr id, quint8 command);

    // Requests about one console (state, controls, configuration, alarms, journals); false when the
    // command is none of them. Each runs with the mutex held and answers nothing to a connection that
    // may not see the console.
    bool consoleRequest(qintptr id, quint8 workstation, quint8 command, ClientMessage &in);
    // The console when the connection may see it and the server has it; null otherwise.
    VadazPKUnetS *grantedConsole(qintptr id, quint8 console) const;
    // Reads the console number that begins a request: the console when granted, as grantedConsole.
    VadazPKUnetS *requestedConsole(qintptr id, ClientMessage &in, quint8 &number) const;
    // To every logged-in connection that may see the console, in ascending identifier order.
    void sendToConsoleViewers(quint8 console, const QByteArray &message, bool compress);
    // To every logged-in connection of the workstation.
    void sendToWorkstation(quint8 workstation, const QByteArray &message, bool compress);
    // Whether the connection is still worth writing to (a long transfer stops when it is gone).
    bool connectionAlive(qintptr id) const;
    // "operator, [АРМ]: workstation", as the alarm journal's operator table stores it.
    QString operatorText(quint8 op, quint8 workstation) const;
    // The operator logged in on the connection and that operator's access level (0 and 0 for none).
    quint8 connectionOperator(qintptr id) const;
    quint8 connectionLevel(qintptr id) const;
    // Whether the connection's operator may give a relay or reader the code: an access level, a code up
    // to lastCode, and at a level of 2 or more the object's control right.
    bool mayControl(qintptr id, quint8 console, AccessTables::RightsKind kind, quint16 object, quint8 code,
                    quint8 lastCode) const;

    // Console list and configuration transfer.
    void consoleList(qintptr id);
    void consoleStamps(qintptr id, quint8 workstation, ClientMessage &in);
    void descriptionPart(qintptr id, ClientMessage &in);
    void deviceTable(qintptr id, ClientMessage &in);
    void peerConfiguration(qintptr id, ClientMessage &in);

    // State queries.
    void deviceState(qintptr id, ClientMessage &in);
    void deviceStates(qintptr id, ClientMessage &in);
    void objectState(qintptr id, quint8 command, ClientMessage &in);
    void objectStates(qintptr id, quint8 command, ClientMessage &in);
    void pollFinished(qintptr id, ClientMessage &in);
    void infoItem(qintptr id, ClientMessage &in);
    void occupancy(qintptr id, ClientMessage &in);

    // Operator controls.
    void measurementRequest(qintptr id, quint8 workstation, ClientMessage &in);
    void exchangeCounts(qintptr id, ClientMessage &in);
    void zoneControl(qintptr id, quint8 workstation, ClientMessage &in);
    void relayControl(qintptr id, quint8 workstation, ClientMessage &in);
    void readerControl(qintptr id, quint8 workstation, ClientMessage &in);
    void deviceBeep(qintptr id, ClientMessage &in);
    void deviceText(qintptr id, ClientMessage &in);

    // Alarm treatment and notes.
    void alarmTreatment(qintptr id, quint8 workstation, ClientMessage &in, bool measures);
    void restateTreatment(qintptr id, quint8 console, VadazPKUnetS &pku, qint32 record, bool measures);
    void markTreated(qintptr id, quint8 workstation, ClientMessage &in);
    void writeNote(qintptr id, quint8 workstation, ClientMessage &in);
    void readNotes(qintptr id, ClientMessage &in);
    QByteArray notesMessage(quint8 console, const VadazPKUnetS &pku) const;

    // Journal transfer.
    void journalCounts(qintptr id, ClientMessage &in);
    void journalBlocks(qintptr id, quint8 workstation, ClientMessage &in);
    void eventBlocks(qintptr id, quint8 workstation, quint8 console, VadazPKUnetS &pku, ClientMessage &in);
    void alarmBlocks(qintptr id, quint8 workstation, quint8 console, VadazPKUnetS &pku, ClientMessage &in);
    void historyBlocks(qintptr id, quint8 console, VadazPKUnetS &pku, ClientMessage &in);
    void treatmentBlocks(qintptr id, quint8 console, VadazPKUnetS &pku, bool measures);
    void treatedBlocks(qintptr id, quint8 workstation, quint8 console, VadazPKUnetS &pku);
    void historySize(qintptr id, ClientMessage &in);

    // The push of changes (VadazServerPush.cpp). A change of a state table is pushed as the reply to
    // the query about the changed object: the query runs once, with its reply captured, and the reply
    // goes to every connection that may see the console.
    struct CapturedReply
    {
        QByteArray message;
        bool compress = false;
    };
    // The logged-in connections that may see the console (none when the server does not have it).
    QList<qintptr> clientsOfConsole(quint8 console) const;
    void pushQuery(quint8 console, const QByteArray &request);
    // Identified web connections that may see the console and are not barred.
    QList<qintptr> webClientsOfConsole(quint8 console) const;
    bool isBannedWeb(qintptr id) const;
    void sendToWebClients(const QList<qintptr> &ids, const QString &text);
    // Every configured object the web function asks about: device addresses, or the zones, relays,
    // exits or readers of every configured device.
    QList<int> configuredObjects(WebFunction function, quint8 pku) const;
    void pushObjectsWeb(WebFunction function, quint8 pku, const QList<int> &numbers);
    void pushObjectStateWeb(WebFunction function, ushort pku, ushort object);
    void pushDeviceStateWeb(ushort pku, uchar address);
    void pushPartStateWeb(ushort pku, ushort partition, bool group);
    void pushLiveEventsWeb(ushort pku);
    QByteArray keyPhotoDigest(const QByteArray &key);
    // Sends a requested value to the connections of every workstation that asked for the key and may
    // see the console, and forgets the requests.
    // The requests of a measurement kind (adcRequests, countRequests, ...); null for another kind.
    QMap<quint8, QSet<quint32>> *measurementRequests(quint8 kind);
    void deliverRequested(QMap<quint8, QSet<quint32>> &requests, quint8 console, quint32 key,
                          const QByteArray &message);
    QString zoneValueText(ushort pku, ushort object, uchar value) const;

    // Web object queries, controls and the event window (VadazServerWebObjects.cpp); each runs with the
    // mutex held and returns the reply text, empty for none.
    QString webObjectRequest(qintptr id, quint8 workstation, const WebRequest &request);
    void requestZoneValuesWeb(quint8 workstation, quint8 pku, const QList<int> &zones);
    bool checkOperatorWeb(qintptr id) const;
    void webControl(qintptr id, quint8 workstation, const WebRequest &request);
    void controlZonesWeb(quint8 workstation, qintptr id, quint8 pku, const QSet<quint16> &zones, quint8 code);
    // True when the command was queued.
    bool controlRelayWeb(quint8 workstation, qintptr id, quint8 pku, quint16 relay, quint8 code,
                         quint8 program, quint16 time1, quint16 time2);
    void controlReaderWeb(quint8 workstation, qintptr id, quint8 pku, quint16 reader, quint8 code);
    QString webEvents(qintptr id, quint8 workstation, const WebRequest &request);
    // The reply with records [first, first + count) of the console's event journal that the
    // workstation's event relay group lets through; first -1: the newest count records.
    QString eventWindow(quint8 pku, quint8 workstation, int first, int count);

    mutable QMutex mutex;
    // The consoles' refusals reach this object through it while it lives (VadazServerControl.cpp).
    struct RefusalRelay;
    std::shared_ptr<RefusalRelay> refusalRelay;
    // A control the console refused: told to the operator client or web client that gave it, if it is
    // still connected (server thread).
    void commandRefused(const CommandRequester &requester, quint16 console, const QString &text);
    void watchRefusals(VadazPKUnetS *console);
    void forgetRefusals();
    // Set while a pushed query runs: sendToClient collects the replies here instead of sending them.
    QList<CapturedReply> *replyCapture = nullptr;

    // Workers and threads.
    QPointer<TcpThread> tcp;
    QPointer<QThread> threadTcp;
    QPointer<WebThread> web;
    QPointer<QThread> threadWeb;
    QPointer<QThread> threadPeers;

    // Journals, and what they take of the lines of connections not known yet.
    LogFile connectionLog;
    LogFile webLog;
    StrangerLines tcpLines;
    StrangerLines webLines;

    AccessTables base;
    const QMap<quint8, VadazPKUnetS *> *consoles = nullptr;
    QSet<quint8> excludedPKU;

    // Measured values asked for, per workstation: (console << 16) | object, until the value is pushed.
    QMap<quint8, QSet<quint32>> adcRequests;      // kind 0
    QMap<quint8, QSet<quint32>> countRequests;    // kind 7
    QMap<quint8, QSet<quint32>> intervalRequests; // kind 8
    QMap<quint8, QSet<quint32>> dustRequests;     // kind 10

    // Peer links that were asked for a console's configuration, and which console.
    QMap<qintptr, quint8> peerConfigRequests;

    // Operator-client registries, keyed by connection identifier.
    QList<qintptr> tcpPending;
    QMap<qintptr, quint8> tcpArm;
    QMap<qintptr, quint8> tcpLogged;
    QMap<qintptr, qint32> tcpChallenge;
    // The answer due of each connection sent its challenge, until it answers or goes, for the ports to
    // judge (refusesStranger): under a lock of its own, taken by nothing else.
    mutable QMutex answersMutex;
    QHash<qintptr, QByteArray> answersDue;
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
    // Logged-in web clients as the connection monitor shows them (filled by the web identification).
    QMap<qintptr, QString> webInfoAddress;
    QMap<qintptr, QString> webInfoArmId;
    QHash<QHostAddress, int> webFailures; // emptied every tick
    QSet<QHostAddress> webBanned;         // emptied every hour

    // Peer links: each worker with the console it carries, and each live peer connection with its
    // worker and console.
    QMap<TcpClientThread *, quint8> peerClients;
    QHash<qintptr, TcpClientThread *> peerIds;
    QMap<qintptr, quint8> peerConsoles;
    // What each live peer connection got to: answered the challenge, accepted by the peer (only then
    // is it logged in, with its [09] line); quiet while its link keeps failing (its [04] line waits for
    // the peer's acceptance too).
    struct PeerLinkState
    {
        bool quiet = false;
        bool answered = false;
        bool accepted = false;
    };
    QHash<qintptr, PeerLinkState> peerStates;
    // The failures of the peer links by console: written once per reason, repeats summed up.
    RepeatedLines peerFailures;

    // Digest of each plan's picture, taken the first time it is read and kept for the server's life.
    QMap<QString, QByteArray> planImageDigests;

    // Zone measurements web clients asked for, per workstation: (console << 16) | zone, until pushed.
    QMap<quint8, QSet<quint32>> webAdcRequests;
    // (console << 16) | relay of the relays without a state that the web relay inversion switched on.
    QSet<quint32> webRelayOn;
    // Web connections that follow the newest events, with the size of their window.
    QMap<qintptr, quint16> webLiveEvents;
    // Digest of each key holder's photograph, taken the first time the key is reported.
    QMap<QByteArray, QByteArray> keyPhotoDigests;

    // The local channel and its channel-1 link (destroyed before the channel), and the local
    // connections that speak channel 1.
    CanalLocalServer localServer;
    ServerLink serverLink;
    QSet<qintptr> localLinks;
    // Port setting -> log line of each listener that does not listen now.
    QMap<QString, QString> listenFailures;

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
