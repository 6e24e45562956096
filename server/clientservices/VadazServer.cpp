/*
 * Joins operator clients, web clients and outgoing peer links to one set of consoles and
 * connection registries. The transports work in threads of their own and report by signals; a
 * connection is entered under its id, and delConnection() takes it out again. Replies look the id
 * up among the peer links first and otherwise go to the TCP worker. The constructor wires the
 * workers, the setters adjust them, start() sets the threads and the two timers going, and the
 * destructor waits for the threads before the members they use are destroyed.
 */
#include "VadazServer.h"

#include "AdmissionPolicy.h"
#include "AppPaths.h"
#include "ConnectionTexts.h"
#include "KeyHolderFile.h"
#include "LocalServerName.h"
#include "Logging.h"
#include "ProgramLogs.h"
#include "TcpClientThread.h"
#include "TcpThread.h"
#include "VadazPKUnetS.h"
#include "WebThread.h"

#include <QDateTime>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>

VadazServer::VadazServer(QObject *parent)
    : QObject(parent), tcpLines(connectionLog, ProgramLogs::connections),
      webLines(webLog, ProgramLogs::webSocket)
{
    // Connection ids cross threads as arguments of queued signals, and Qt copies such arguments by
    // their registered type.
    qRegisterMetaType<qintptr>("qintptr");
    connectionLog.open(ProgramLogs::connections);
    connect(&peerFailures, &RepeatedLines::signalLine, this, &VadazServer::logPeerLink);
    webLog.open(ProgramLogs::webSocket);
    lastTick = QDateTime::currentMSecsSinceEpoch();
    loadBase();

    threadPeers = new QThread;
    threadPeers->setObjectName(QStringLiteral("PeerLinks"));
    threadTcp = new QThread;
    threadTcp->setObjectName(QStringLiteral("TcpThread"));
    // Created without a parent, since Qt does not move an object that has one to another thread.
    tcp = new TcpThread;
    tcp->setListenerName(QStringLiteral("клиентов операторов"), QStringLiteral("Options/serverPort"));
    tcp->moveToThread(threadTcp);
    connect(threadTcp, &QThread::started, tcp, &TcpThread::process);
    connect(threadTcp, &QThread::finished, tcp, &QObject::deleteLater);
    connect(threadTcp, &QThread::finished, threadTcp, &QObject::deleteLater);
    connect(tcp, &TcpThread::newConnection, this, &VadazServer::newConnection);
    connect(tcp, &TcpThread::delConnection, this, &VadazServer::delConnection);
    connect(tcp, &TcpThread::readyRead, this, &VadazServer::clientMessage);
    connect(tcp, &TcpThread::signalListenFailure, this, &VadazServer::slotListenFailure);
    // Until a client has logged in its frames are no larger than a login message; and a client that
    // sends requests faster than they are answered waits for its own answers, not the other clients.
    tcp->setLoginFrameLimit(TcpFrame::maxLoginFrameSize);
    tcp->setInboundLimit(inboundMessages);
    // A stranger's identification or answer that the login refuses ranks as refused as soon as it is read.
    tcp->setJudge([this](qintptr id, const QHostAddress &peer, const QByteArray &message) {
        return refusesStranger(id, peer, message);
    });

    connectionLog.write(ConnectionTexts::start());
    createWebWorker();
    webLog.write(ConnectionTexts::start());

    // The local channel listens from here on; the configurators' channel 1 is this object's own.
    localServer.openJournal();
    // The name comes from the data directory and has to be set before the local server is started
    // under it.
    localServer.setServerName(localServerName(AppPaths::dataDir()));
    localServer.reStartServer();
    localServer.slotReg(&serverLink, 1);
    connect(&serverLink, &ServerLink::newConnection, this, &VadazServer::newLocalConnection);
    connect(&serverLink, &ServerLink::delConnection, this, &VadazServer::delLocalConnection);
}

VadazServer::~VadazServer()
{
    forgetRefusals();
    // A nonzero tickTimer means that start() has run.
    if (tickTimer != 0) {
        if (tcp)
            emit tcp->signalStopServer();
        killTimer(tickTimer);
        tickTimer = 0;
    }
    if (hourTimer != 0) {
        killTimer(hourTimer);
        hourTimer = 0;
    }
    // These waits come before the members are destroyed, because the TCP thread calls back into
    // this object through the judge set in the constructor.
    endWorkerThread(threadTcp, tcp);
    endWorkerThread(threadWeb, web);
    if (threadPeers) {
        if (threadPeers->isRunning()) {
            // Each link worker deletes its link as the thread finishes; nothing in a link blocks.
            threadPeers->quit();
            threadPeers->wait();
        } else {
            // The thread was not started, so no finished() will delete the workers; they are
            // deleted directly.
            for (TcpClientThread *worker : peerClients.keys())
                delete worker;
        }
        delete threadPeers.data();
    }
    // Summed up after the links have ended and before the closing line, so the last failures still
    // belong to this run's log.
    sumUpPeerFailures();
    connectionLog.write(ConnectionTexts::stop());
    webLog.write(ConnectionTexts::stop());
}

void VadazServer::sumUpPeerFailures()
{
    peerFailures.sumUp();
}

void VadazServer::endWorkerThread(QThread *thread, QObject *worker)
{
    if (!thread)
        return;
    if (thread->isRunning()) {
        // The worker deletes its server (closing every connection) as the thread finishes. Nothing
        // in it blocks, so the wait is short; a thread is never terminated.
        thread->quit();
        thread->wait();
    } else {
        // Without a run there is no finished() signal, and the deleteLater() connected to it would
        // not happen.
        delete worker;
    }
    // By now the thread has ended or never ran; destroying a running QThread would abort the
    // program. A deleteLater() already posted to it is discarded with the object.
    delete thread;
}

void VadazServer::loadBase()
{
    base.loadWorkstations(AppPaths::dataPath(QStringLiteral("Base/armAccess.bin")));
    base.loadOperators(AppPaths::dataPath(QStringLiteral("Base/operators.bin")));
    base.loadKeys(KeyHolderFile::filePath());
}

void VadazServer::setListenAddress(const QHostAddress &address, quint16 port)
{
    // Has to be called before start(): the worker reads the address when its thread starts and
    // does not pass a later one on.
    if (tcp)
        tcp->setListenAddress(address, port);
}

void VadazServer::setTimerIntervals(int tick, int hour, int clockJump)
{
    // The tick and hour intervals are read when start() creates the timers, so a later change
    // leaves running timers as they are. The clock jump bound is compared on each tick and counts
    // at once.
    tickMs = tick;
    hourMs = hour;
    clockJumpMs = clockJump;
}

void VadazServer::setConsoles(const QMap<quint8, VadazPKUnetS *> *map)
{
    // The map is referred to, not copied, so it must outlive its use here. The loop below watches
    // only the consoles the map holds at this moment.
    consoles = map;
    if (consoles)
        for (VadazPKUnetS *console : *consoles)
            watchRefusals(console);
}

void VadazServer::setTransportIntervals(int keepAliveMs, int watchdogMs)
{
    // Like the address, these reach the server only when set before start().
    if (tcp)
        tcp->setTimerIntervals(keepAliveMs, watchdogMs);
}

void VadazServer::setStartDelay(int ms)
{
    startDelayMs = ms;
}

void VadazServer::setFloodLimit(int limit)
{
    floodLimit = limit;
}

void VadazServer::setExcludedConsoles(const QSet<quint8> &consoles)
{
    excludedPKU = consoles;
    // The new set replaces the old one, so the consoles of peer links are put back. With a link to
    // console 5, setting {2, 3} gives {2, 3, 5}, whichever of this and addPeerLink() is called
    // first.
    for (const quint8 console : std::as_const(peerClients))
        excludedPKU.insert(console);
}

void VadazServer::addPeerLink(quint8 console, const QHostAddress &address, quint16 port)
{
    // A link added to a running thread would miss started(), and its process() would not be
    // called; such a call is ignored.
    if (!threadPeers || threadPeers->isRunning())
        return;
    auto *worker = new TcpClientThread;
    worker->setPeer(address, port);
    worker->moveToThread(threadPeers);
    connect(threadPeers, &QThread::started, worker, &TcpClientThread::process);
    connect(threadPeers, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &TcpClientThread::readyRead, this, &VadazServer::peerMessage);
    connect(worker, &TcpClientThread::connected, this, &VadazServer::newConnection2);
    connect(worker, &TcpClientThread::disconnected, this, &VadazServer::delConnection);
    connect(worker, &TcpClientThread::connectFailed, this, &VadazServer::peerConnectFailed);
    peerClients.insert(worker, console);
    excludedPKU.insert(console);
}

void VadazServer::setPeerLinkIntervals(int keepAliveMs, int watchdogMs, int reconnectMs)
{
    // Kept here too, because delConnection() hands it to a link that is to connect again. The loop
    // reaches only links already added, so this is called after addPeerLink().
    peerReconnectMs = reconnectMs;
    for (TcpClientThread *worker : peerClients.keys())
        worker->setTimerIntervals(keepAliveMs, watchdogMs, reconnectMs);
}

void VadazServer::setPeerSummaryInterval(int ms)
{
    peerFailures.setSummaryInterval(ms);
}

TcpThread *VadazServer::tcpWorker() const
{
    return tcp.data();
}

void VadazServer::start()
{
    if (tickTimer != 0)
        return;
    secondsCount = 0;
    lastTick = QDateTime::currentMSecsSinceEpoch();
    tickTimer = startTimer(tickMs, Qt::CoarseTimer);
    hourTimer = startTimer(hourMs, Qt::CoarseTimer);
    if (threadTcp && tcp) {
        threadTcp->start();
        // The timer fires in the worker's thread, where process() has run by then, so the start
        // request finds the server connected. With the worker as context, nothing is called if the
        // worker is deleted first.
        QTimer::singleShot(startDelayMs, tcp.data(), &TcpThread::startServer);
    }
    startWebWorker();
    if (threadPeers && !peerClients.isEmpty())
        threadPeers->start();
}

void VadazServer::dropFlood(const QList<qintptr> &waiting)
{
    // The entries leave the registries only as their disconnects arrive.
    for (const qintptr id : waiting)
        dropClient(id);
    // One line stands for the whole batch.
    logConnection(ConnectionTexts::flood());
}

void VadazServer::newConnection(qintptr id, const QHostAddress &peer)
{
    QMutexLocker lock(&mutex);
    // The newcomer is added after the drop and so is not part of it: with a limit of 3 and three
    // ids waiting, a fourth connection has those three dropped and waits itself.
    if (tcpPending.size() >= floodLimit)
        dropFlood(tcpPending);
    tcpPending.append(id);
    // A peer link is this server's own connection, not a stranger's.
    if (!peerIds.contains(id))
        tcpLines.stranger(id, peer, ConnectionTexts::attempt().arg(peer.toString()),
                          StrangerLines::Said::Attempt);
    else if (!peerStates.value(id).quiet)
        logConnection(ConnectionTexts::attempt().arg(peer.toString()));
}

void VadazServer::newConnection2(qintptr id)
{
    // sender() names the link only while this runs as a slot; called directly it gives null, which
    // is not among the links, and the function returns.
    auto *worker = qobject_cast<TcpClientThread *>(sender());
    const auto link = peerClients.constFind(worker);
    if (link == peerClients.cend())
        return;
    // Entered before newConnection() is called, which tells a link from a stranger by peerIds.
    peerIds.insert(id, worker);
    peerConsoles.insert(id, link.value());
    peerLinkUp(id, worker);
    newConnection(id, worker->peerAddress());
}

void VadazServer::delConnection(qintptr id)
{
    QMutexLocker lock(&mutex);
    peerConfigRequests.remove(id);
    // remove() returns the number of entries removed, so sendInfo() runs only if the connection
    // was listed, and after both of its entries are gone.
    if (tcpInfoAddress.remove(id) > 0) {
        tcpInfoArmId.remove(id);
        sendInfo();
    }
    // The leaving of a connection that identified (a known client's, or a stranger's).
    const auto address = tcpAddress.constFind(id);
    // Logged before the removals below: logLineOf() asks tcpLogged whether this was a known
    // client, and the line needs the stored address and arm id. The address comes from the
    // registry because the socket may be gone already.
    if (address != tcpAddress.cend())
        logLineOf(id, ConnectionTexts::disconnect().arg(address.value(), tcpArmId.value(id)),
                  QHostAddress(address.value()), StrangerLines::Said::Leaving);
    tcpLines.ended(id);
    {
        // Taken while the main mutex is held, so code holding answersMutex must not wait for the
        // main one, or the two could block each other.
        QMutexLocker answers(&answersMutex);
        answersDue.remove(id);
    }
    tcpPending.removeAll(id);
    tcpArm.remove(id);
    tcpLogged.remove(id);
    tcpChallenge.remove(id);
    tcpOperator.remove(id);
    tcpAddress.remove(id);
    tcpArmId.remove(id);
    // A peer link connects again after a second.
    if (TcpClientThread *worker = peerIds.value(id)) {
        // Done while the id still leads to its worker. The link's next connection is entered
        // afresh by newConnection2().
        peerLinkClosed(id, worker);
        peerIds.remove(id);
        peerConsoles.remove(id);
        emit worker->signalReConnectTime(id, peerReconnectMs);
    }
}

TcpClientThread *VadazServer::peerWorker(qintptr id) const
{
    return peerIds.value(id);
}

bool VadazServer::isOpenConnection(qintptr id) const
{
    // A link's worker outlives its connections, so the id must match the one it holds now; an id
    // from before a reconnect counts as closed.
    if (TcpClientThread *worker = peerWorker(id))
        return worker->connectionId() == id;
    return tcp && tcp->isValidSocket(id);
}

bool VadazServer::isPeerLinkOf(qintptr id, quint8 console) const
{
    // Looked up by find, because value() would give 0 for an unknown id and make it look like a
    // link to console 0.
    const auto link = peerConsoles.constFind(id);
    return link != peerConsoles.cend() && link.value() == console;
}

// Clients are served through queueData() and not the send signal, so the message counts against
// the connection's send limit at once and not only when the server's thread gets to it.
void VadazServer::sendToClient(qintptr id, const QByteArray &message, bool compress)
{
    // While replyCapture is set, messages are collected in order with their compress flag and
    // nothing is sent, whichever connection they name.
    if (replyCapture) {
        replyCapture->append({message, compress});
        return;
    }
    // A peer link sends only on the connection named: a reply never reaches a later connection.
    if (TcpClientThread *worker = peerWorker(id))
        emit worker->signalSendData(id, message, compress);
    else if (tcp)
        tcp->queueData(id, message, compress);
}

void VadazServer::clientMessage(qintptr id, const QByteArray &message)
{
    readyRead(id, message);
    // Reported after each message, however readyRead() dealt with it. Without this the count of
    // waiting messages would climb to the inbound limit and the server would stop reading the
    // client.
    if (tcp)
        tcp->messageHandled(id);
}

void VadazServer::dropClient(qintptr id)
{
    if (TcpClientThread *worker = peerWorker(id))
        emit worker->signalDisConnect(id);
    if (tcp)
        emit tcp->signalDeleteSocket(id);
}

QHostAddress VadazServer::clientAddress(qintptr id) const
{
    // A link that has moved on to another connection yields a null address, not the address of the
    // newer connection.
    if (TcpClientThread *worker = peerWorker(id))
        return worker->connectionId() == id ? worker->peerAddress() : QHostAddress();
    return tcp ? tcp->peerAddress(id) : QHostAddress();
}

void VadazServer::logConnection(const QString &line)
{
    connectionLog.write(line);
}

void VadazServer::logConnectionOf(qintptr id, const QString &line)
{
    tcpLines.client(id, line);
}

void VadazServer::logStrangerOf(qintptr id, const QString &line, StrangerLines::Said said,
                                const QString &named)
{
    tcpLines.stranger(id, clientAddress(id), line, said, named);
}

void VadazServer::logLineOf(qintptr id, const QString &line, const QHostAddress &peer,
                            StrangerLines::Said said, const QString &named)
{
    // The caller passes the peer in, since a line about a connection that has ended can no longer
    // get it from the socket.
    if (tcpLogged.contains(id))
        tcpLines.client(id, line);
    else
        tcpLines.stranger(id, peer, line, said, named);
}

void VadazServer::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == tickTimer && tickTimer != 0)
        tick();
    else if (event->timerId() == hourTimer && hourTimer != 0)
        hourly();
}

void VadazServer::tick()
{
    // Log lines kept while the log's disk was full reach it as soon as it has room, not only with the
    // next line logged.
    for (LogTarget *log : {&infoLog, &criticalLog})
        log->writeKept();
    if (consoles) {
        for (auto it = consoles->cbegin(); it != consoles->cend(); ++it) {
            it.value()->ageRequests();
            const quint32 count = it.value()->takeExchangeCount();
            exchangesSecond[it.key()] = count;
            exchangesAccum[it.key()] += count;
        }
    }
    // The minute is counted in ticks. With 5 exchanges of a console on every tick, exchangesSecond
    // shows 5, and on the 60th tick exchangesMinute becomes 300 and stays so for the next 60.
    if (++secondsCount >= 60) {
        exchangesMinute = exchangesAccum;
        exchangesAccum.clear();
        secondsCount = 0;
    }
    // The wall clock moved further than a tick can explain: the system clock was set, or the process
    // stalled. Every console's clock is checked against the server's.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The absolute value catches a clock set back as well as forward. With a bound of 5000 and
    // ticks of 1000 ms, a clock set back an hour gives about -3599000 and triggers the check once,
    // since lastTick then follows the new time.
    if (consoles && qAbs(now - lastTick) > clockJumpMs) {
        for (VadazPKUnetS *console : *consoles)
            console->checkClock();
    }
    lastTick = now;
    // Failures are gathered for one tick interval only, whereas webBanned keeps its entries until
    // hourly().
    webFailures.clear();
}

void VadazServer::hourly()
{
    // Cleared before the test for consoles, so bans end even when no consoles are set. A ban lasts
    // at most until the next hourly pass, however late in the interval it was made.
    webBanned.clear();
    if (!consoles)
        return;
    for (VadazPKUnetS *console : *consoles)
        console->hourlyClockCheck();
}
