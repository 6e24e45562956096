#include "VadazServerPKU.h"

#include "AdmissionPolicy.h"
#include "ClientMessage.h"
#include "ConnectionTexts.h"
#include "PkuBridge.h"
#include "ProgramLogs.h"
#include "TcpThread.h"
#include "VadazClientL.h"
#include "VadazPKUnet.h"

#include <QMutexLocker>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>

VadazServerPKU::VadazServerPKU(QObject *parent) : QObject(parent), lines(journal, ProgramLogs::bridge)
{
    qRegisterMetaType<qintptr>("qintptr");
    // The journal's texts are aligned by runs of blanks ("[04] Попытка     IP: ..."), which it keeps.
    journal.setKeepSpacing(true);
    journal.open(ProgramLogs::bridge);
    connect(&refusals, &RepeatedLines::signalLine, this, &VadazServerPKU::writeLog);

    workerThread = new QThread;
    workerThread->setObjectName(QStringLiteral("BridgeTcpThread"));
    tcpThread = new TcpThread;
    tcpThread->setListenAddress(QHostAddress(QHostAddress::AnyIPv4), defaultPort);
    tcpThread->setListenerName(QStringLiteral("моста пультов"), QStringLiteral("Options/serverPortPKU"));
    // A connector's frames are no larger than its challenge answer until it is bound to a console. Its
    // next frame is read once the last one was handled, so what follows the answer is read under the
    // bound the answer earned.
    tcpThread->setLoginFrameLimit(TcpFrame::maxLoginFrameSize);
    tcpThread->setInboundLimit(1);
    // Every connector waits for its challenge, which this server sends once its turn comes.
    tcpThread->setSpeaksFirst(true);
    tcpThread->moveToThread(workerThread);
    connect(workerThread, &QThread::started, tcpThread, &TcpThread::process);
    connect(workerThread, &QThread::finished, tcpThread, &QObject::deleteLater);
    connect(workerThread, &QThread::finished, workerThread, &QObject::deleteLater);
    connect(tcpThread, &TcpThread::newConnection, this, &VadazServerPKU::newConnection);
    connect(tcpThread, &TcpThread::delConnection, this, &VadazServerPKU::delConnection);
    connect(tcpThread, &TcpThread::readyRead, this, &VadazServerPKU::readyRead);
    connect(tcpThread, &TcpThread::signalListenFailure, this, &VadazServerPKU::signalListenFailure);
}

VadazServerPKU::~VadazServerPKU()
{
    if (workerThread) {
        if (workerThread->isRunning()) {
            if (tcpThread)
                emit tcpThread->signalStopServer();
            // The worker deletes its server as the thread finishes; nothing in it blocks, so the wait
            // is short. A thread is never terminated.
            workerThread->quit();
            workerThread->wait();
        } else {
            delete tcpThread.data();
        }
        delete workerThread.data();
    }
    for (VadazClientL *client : std::as_const(clientsByPku)) {
        VadazPKUnet *console = client->networkConsole();
        VadazClientA *attached = client;
        console->bridgeClient.compare_exchange_strong(attached, nullptr);
        delete client;
    }
    clientsByPku.clear();
    // The refusals counted since their last summary are said before the stop line.
    refusals.sumUp();
    writeLog(ConnectionTexts::stop());
}

void VadazServerPKU::setListenAddress(const QHostAddress &address, quint16 port)
{
    if (tcpThread)
        tcpThread->setListenAddress(address, port);
}

void VadazServerPKU::setTransportIntervals(int keepAliveMs, int watchdogMs)
{
    if (tcpThread)
        tcpThread->setTimerIntervals(keepAliveMs, watchdogMs);
}

void VadazServerPKU::setStartDelay(int ms)
{
    startDelayMs = ms;
}

void VadazServerPKU::setFloodLimit(int limit)
{
    floodLimit = limit;
}

void VadazServerPKU::setSummaryInterval(int ms)
{
    refusals.setSummaryInterval(ms);
}

void VadazServerPKU::setConsoles(const QMap<quint8, VadazPKUnetS *> *consoles)
{
    QMutexLocker lock(&mutex);
    allConsoles = consoles;
}

void VadazServerPKU::setNetworkConsoles(const QMap<quint8, VadazPKUnet *> *consoles)
{
    QMutexLocker lock(&mutex);
    networkConsoles = consoles;
    if (!consoles)
        return;
    for (auto it = consoles->cbegin(); it != consoles->cend(); ++it) {
        if (clientsByPku.contains(it.key()))
            continue;
        auto *client = new VadazClientL(it.value());
        clientsByPku.insert(it.key(), client);
        it.value()->bridgeClient.store(client, std::memory_order_release);
        connect(client, &VadazClientL::signalSendData, this, &VadazServerPKU::slotSendData);
    }
}

void VadazServerPKU::start()
{
    if (started || !workerThread || !tcpThread)
        return;
    started = true;
    warnWideWorkstations();
    workerThread->start();
    QTimer::singleShot(startDelayMs, tcpThread.data(), &TcpThread::startServer);
    writeLog(ConnectionTexts::start());
}

void VadazServerPKU::warnWideWorkstations() const
{
    // The origin words that go to the connector carry the workstation in bits 8-14 (bit 15 marks them
    // as this server's), so the connector names workstations above 127 as another one.
    if (!networkConsoles || networkConsoles->isEmpty())
        return;
    QList<quint8> wide;
    const VadazPKUnet *first = networkConsoles->first();
    const QMap<quint8, QString> names = first->localWorkstationNames();
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        if (it.key() > 127)
            wide.append(it.key());
    }
    if (wide.isEmpty())
        return;
    QStringList numbers;
    for (const quint8 number : std::as_const(wide))
        numbers << QString::number(number);
    qCritical("[VadazServerPKU] Workstations above 127 (%s) are configured together with the console bridge: "
              "the server polling a network console names their commands as those of workstation "
              "number - 128",
              qUtf8Printable(numbers.join(QStringLiteral(", "))));
}

quint16 VadazServerPKU::serverPort() const
{
    return tcpThread ? tcpThread->serverPort() : 0;
}

void VadazServerPKU::writeLog(const QString &text)
{
    journal.write(text, true);
}

QString VadazServerPKU::peerText(qintptr id) const
{
    const QHostAddress address = peerAddress(id);
    return address.isNull() ? QString() : address.toString();
}

void VadazServerPKU::newConnection(qintptr id, const QHostAddress &peer)
{
    QMutexLocker lock(&mutex);
    if (connections.size() >= floodLimit) {
        // The ids leave the list one by one as their disconnects arrive.
        for (const qintptr open : std::as_const(connections))
            emit tcpThread->signalDeleteSocket(open);
        writeLog(ConnectionTexts::flood());
    }
    connections.append(id);
    // The connection may be gone already (a connector that closed at once): its address is the one
    // taken when it was accepted.
    peers.insert(id, peer);
    // An address whose connectors are being refused gets its [04] line with its next [08] or [09].
    const QString attempt = ConnectionTexts::attempt().arg(peerText(id));
    if (refusals.isFailing(peerText(id)))
        lines.hold(id, peer, attempt, StrangerLines::Said::Attempt);
    else
        lines.stranger(id, peer, attempt, StrangerLines::Said::Attempt);

    const auto challenge = qint32(QRandomGenerator::system()->generate());
    challenges.insert(id, challenge);
    ClientMessage message(PkuBridge::Challenge);
    message << challenge;
    emit tcpThread->signalSendData(id, message.bytes(), true);
}

void VadazServerPKU::readyRead(qintptr id, const QByteArray &data)
{
    {
        QMutexLocker lock(&mutex);
        if (VadazClientL *client = boundClients.value(id))
            client->readyRead(data);
        else
            answer(id, data);
    }
    if (tcpThread)
        tcpThread->messageHandled(id);
}

void VadazServerPKU::answer(qintptr id, const QByteArray &data)
{
    ClientMessage in(data);
    if (in.command() != PkuBridge::ChallengeAnswer) {
        // (Ignored: the connection stays, but it is no connector getting on.)
        if (tcpThread)
            tcpThread->refused(id);
        return;
    }
    // One answer per challenge: a connection whose answer failed has no challenge left, and whatever
    // it still sends before it is closed is ignored.
    const auto challenge = challenges.constFind(id);
    if (challenge == challenges.cend()) {
        if (tcpThread)
            tcpThread->refused(id);
        return;
    }
    const qint32 sent = challenge.value();
    challenges.erase(challenge);

    QByteArray key;
    qint16 remote = 0;
    in >> key >> remote;
    if (in.isValid() && networkConsoles) {
        for (VadazPKUnet *console : *networkConsoles) {
            if (PkuBridge::key(sent, *console) == key && addressMatches(*console, id)) {
                bind(id, *console, quint8(remote));
                return;
            }
        }
    }
    refuse(id, sent, refusalReason(in.isValid(), sent, key, quint8(remote)));
    emit tcpThread->signalDeleteSocket(id);
}

QString VadazServerPKU::refusalReason(bool valid, qint32 challenge, const QByteArray &key,
                                      quint8 remote) const
{
    if (!valid)
        return QStringLiteral("ответ повреждён");
    if (!networkConsoles || networkConsoles->isEmpty())
        return QStringLiteral("на этом сервере нет пультов типа 7 (VirtPKU server)");
    for (const VadazPKUnet *console : *networkConsoles) {
        if (PkuBridge::key(challenge, *console) == key) {
            return QStringLiteral(
                       "ответ верен для пульта %1 «%2», но он принимает подключение только с адреса %3")
                .arg(console->pku)
                .arg(console->namePKU, console->addressEth.trimmed());
        }
    }
    // The answer fits no console. The connector's number of the console is usually its number here
    // too: say what this server has under that number.
    if (const VadazPKUnet *console = networkConsoles->value(remote)) {
        return QStringLiteral(
                   "неверный ответ для пульта %1 «%2»: пароль или описание пульта на двух серверах не "
                   "совпадают")
            .arg(int(remote))
            .arg(console->namePKU);
    }
    if (allConsoles && allConsoles->contains(remote)) {
        return QStringLiteral(
                   "пульт %1 на этом сервере не типа 7 (VirtPKU server), и ответ не подошёл ни к одному "
                   "пульту типа 7: пароль или описание не совпадают")
            .arg(int(remote));
    }
    return QStringLiteral(
               "пульта %1 на этом сервере нет, и ответ не подошёл ни к одному пульту типа 7: пароль "
               "или описание не совпадают")
        .arg(int(remote));
}

void VadazServerPKU::refuse(qintptr id, qint32 challenge, const QString &reason)
{
    // The line names the key only as hidden; the challenge alone gives nothing away.
    const QString address = peerText(id);
    const QString head = ConnectionTexts::unknownWorkstation().arg(address, QStringLiteral("скрыт"));
    if (!refusals.failure(address, reason, QStringLiteral("%1, %2").arg(head, reason))) {
        // A repeat: counted with the refusal's, attempt and all.
        lines.forget(id);
        return;
    }
    // (A connector names no workstation: its answer fits no console.)
    lines.stranger(id, peerAddress(id),
                   QStringLiteral("%1, %2, %3").arg(head, QString::number(challenge), reason),
                   StrangerLines::Said::UnknownWorkstation);
}

bool VadazServerPKU::addressMatches(const VadazPKUnet &console, qintptr id) const
{
    const QString expected = console.addressEth.trimmed();
    if (expected.isEmpty())
        return true;
    const QHostAddress peer = peerAddress(id);
    const QHostAddress address(expected);
    if (address.isNull())
        return expected == peer.toString();
    return address.isEqual(peer, QHostAddress::TolerantConversion);
}

void VadazServerPKU::bind(qintptr id, VadazPKUnet &console, quint8 remote)
{
    VadazClientL *client = clientsByPku.value(quint8(console.pku));
    if (!client)
        return;
    // A connector is a known client: none while the known clients take what the server spares them (the
    // one it would replace too, whose place goes with its connection).
    if (!tcpThread->admit(id)) {
        lines.client(id, ConnectionTexts::noRoom()
                             .arg(peerText(id), console.namePKU)
                             .arg(AdmissionPolicy::bounds().known));
        emit tcpThread->signalDeleteSocket(id);
        return;
    }
    // A second connector for the same console replaces the first.
    if (const qintptr old = boundClients.key(client, 0)) {
        writeLog(ConnectionTexts::disconnect().arg(peerText(old), console.namePKU));
        challenges.remove(old);
        boundClients.remove(old);
        connections.removeAll(old);
        unbind(*client);
        emit tcpThread->signalDeleteSocket(old);
    }
    boundClients.insert(id, client);
    // Its attempt before the summary of its address's refusals.
    lines.known(id);
    refusals.success(peerText(id));
    lines.client(id, ConnectionTexts::connected().arg(peerText(id), console.namePKU));
    client->setRemoteConsole(remote);
    client->connected();
    // While the bridge is up, the network console's info text shows the connector's address.
    console.setInfo(peerText(id));
}

void VadazServerPKU::unbind(VadazClientL &client)
{
    client.disconnected();
    client.networkConsole()->setInfo(QString());
}

void VadazServerPKU::delConnection(qintptr id)
{
    QMutexLocker lock(&mutex);
    if (VadazClientL *client = boundClients.value(id)) {
        writeLog(ConnectionTexts::disconnect().arg(peerText(id), client->networkConsole()->namePKU));
        unbind(*client);
    }
    challenges.remove(id);
    boundClients.remove(id);
    connections.removeAll(id);
    lines.ended(id);
    peers.remove(id);
}

void VadazServerPKU::slotSendData(const QByteArray &data)
{
    auto *client = qobject_cast<VadazClientL *>(sender());
    if (!client || !tcpThread)
        return;
    // Connection ids start at 1: 0 means the client has no connection.
    if (const qintptr id = boundClients.key(client, 0))
        emit tcpThread->signalSendData(id, data, true);
}
