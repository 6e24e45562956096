// The console bridge on a peer link: the answer to the peer's challenge, the peer's synchronisation
// request and the commands it forwards from its operators.

#include "VadazServer.h"

#include "ConnectionTexts.h"
#include "ConsoleRequests.h"
#include "PkuBridge.h"
#include "TcpClientThread.h"
#include "VadazPKUnetS.h"

#include <QMutexLocker>

namespace {

// The workstation number a peer link is logged in with.
constexpr quint8 peerWorkstation = 255;

// Why a peer link's attempt ended before the peer took it (RepeatedLines reasons).
const QString refusedReason = QStringLiteral("refused");
const QString closedReason = QStringLiteral("closed");

QString subjectOf(quint8 console)
{
    return QString::number(console);
}

} // namespace

void VadazServer::refuseBridgeRequest(qintptr id, quint8 command)
{
    const QString address = clientAddress(id).toString();
    qCritical("[VadazServer] Console bridge request 0x%02X refused: not the peer link of its console, IP: %s",
              unsigned(command), qUtf8Printable(address));
    logConnection(ConnectionTexts::refused().arg(address));
    // An operator client has no business with these requests; a peer link that names another console
    // keeps its link.
    if (!peerConsoles.contains(id))
        dropClient(id);
}

void VadazServer::peerChallenge(qintptr id, ClientMessage &in)
{
    const quint8 number = peerConsoles.value(id);
    const VadazPKUnetS *console = consoles ? consoles->value(number) : nullptr;
    qint32 challenge = 0;
    in >> challenge;
    if (!in.isValid() || !console)
        return;
    // Not yet a link: it is one once the peer has taken the answer (peerAccepted). Until then nothing
    // is pushed to it and nothing says it is up.
    tcpPending.removeAll(id);
    peerStates[id].answered = true;
    ClientMessage reply(PkuBridge::ChallengeAnswer);
    reply << PkuBridge::key(challenge, *console) << qint16(number);
    sendToClient(id, reply.bytes(), true);
}

void VadazServer::peerLinkUp(qintptr id, TcpClientThread *worker)
{
    // While the link keeps failing, its attempts leave no [04] and [09] lines until the peer takes it.
    PeerLinkState state;
    state.quiet = peerFailures.isFailing(subjectOf(peerClients.value(worker)));
    peerStates.insert(id, state);
}

void VadazServer::peerMessage(qintptr id, const QByteArray &message)
{
    {
        QMutexLocker lock(&mutex);
        // The peer's first request after the answer: it took the answer (it binds the link and then
        // asks, as its bridge client does). A second challenge would be no such request.
        const auto peer = peerStates.constFind(id);
        if (peer != peerStates.cend() && peer->answered && !peer->accepted &&
            ClientMessage(message).command() != PkuBridge::Challenge && isOpenConnection(id))
            peerAccepted(id);
    }
    readyRead(id, message);
}

void VadazServer::peerAccepted(qintptr id)
{
    PeerLinkState &state = peerStates[id];
    state.accepted = true;
    tcpLogged[id] = peerWorkstation;
    const QString address = clientAddress(id).toString();
    if (state.quiet) {
        logConnection(ConnectionTexts::attempt().arg(address));
        state.quiet = false;
    }
    logConnection(ConnectionTexts::connected().arg(address, QStringLiteral("VirtualPKU")));
    const quint8 console = peerConsoles.value(id);
    peerFailures.success(subjectOf(console));
    logPeerLink(ConnectionTexts::connected().arg(address, peerConsoleName(console)));
}

void VadazServer::peerLinkClosed(qintptr id, TcpClientThread *worker)
{
    const PeerLinkState state = peerStates.take(id);
    const quint8 console = peerClients.value(worker);
    const QString address = worker->peerAddress().toString();
    const QString name = peerConsoleName(console);
    if (state.accepted) {
        // The bridge was up: its loss is said once; the attempts that follow are failures.
        logPeerLink(ConnectionTexts::disconnect().arg(address, name));
        return;
    }
    if (state.answered) {
        // The peer closed the link after the answer: it refused it. Only the peer knows why.
        peerFailure(
            console, refusedReason,
            QStringLiteral("Сервер IP: %1 отклонил подключение пульта %2 «%3»: пароль, описание пульта "
                           "или разрешённый адрес на двух серверах не совпадают, причина записана в "
                           "virtualPKU.log того сервера")
                .arg(address)
                .arg(int(console))
                .arg(name));
        return;
    }
    peerFailure(console, closedReason,
                QStringLiteral("Сервер IP: %1, порт %2 закрыл подключение пульта %3 «%4», не прислав вызова: "
                               "проверьте, что это порт моста того сервера (Options/serverPortPKU)")
                    .arg(address)
                    .arg(worker->peerPort())
                    .arg(int(console))
                    .arg(name));
}

void VadazServer::peerConnectFailed(const QString &reason)
{
    auto *worker = qobject_cast<TcpClientThread *>(sender());
    QMutexLocker lock(&mutex);
    const auto link = peerClients.constFind(worker);
    if (link == peerClients.cend())
        return;
    const quint8 console = link.value();
    peerFailure(console, reason,
                QStringLiteral("Нет связи с сервером IP: %1, порт %2 для пульта %3 «%4»: %5")
                    .arg(worker->peerAddress().toString())
                    .arg(worker->peerPort())
                    .arg(int(console))
                    .arg(peerConsoleName(console), reason));
}

void VadazServer::peerFailure(quint8 console, const QString &reason, const QString &line)
{
    if (peerFailures.failure(subjectOf(console), reason, line))
        logPeerLink(line);
}

void VadazServer::logPeerLink(const QString &text)
{
    emit signalBridgeLog(text);
    qInfo("%s", qUtf8Printable(QStringLiteral("Мост: %1").arg(text)));
}

QString VadazServer::peerConsoleName(quint8 console) const
{
    const VadazPKUnetS *record = consoles ? consoles->value(console) : nullptr;
    return record ? record->namePKU : QString();
}

void VadazServer::peerSync(qintptr id, ClientMessage &in)
{
    qint8 number = 0;
    qint64 stamp = 0;
    QMap<quint8, QString> workstations;
    QMap<quint8, QString> operators;
    in >> number >> stamp >> workstations >> operators;
    if (!in.isValid())
        return;
    const quint8 pku = quint8(number);
    if (!isPeerLinkOf(id, pku)) {
        refuseBridgeRequest(id, PkuBridge::Sync);
        return;
    }
    VadazPKUnetS *console = consoles ? consoles->value(pku) : nullptr;
    if (!console)
        return;
    // The names of the peer's operators and workstations, for the origins of the commands it forwards.
    console->setPeerNames(workstations, operators);
    if (stamp == console->fileStamp) {
        sendToClient(id, ClientMessage(PkuBridge::Synchronised).bytes(), true);
        return;
    }
    // The peer keeps the console's configuration: ask for it; its answer is taken on this link only.
    requestPeerConfiguration(id, pku);
}

void VadazServer::peerControl(qintptr id, quint8 command, ClientMessage &in)
{
    qint8 number = 0;
    in >> number;
    if (!in.isValid())
        return;
    const quint8 pku = quint8(number);
    if (!checkAccessPKU(id, pku)) {
        refuseBridgeRequest(id, command);
        return;
    }
    VadazPKUnetS *console = consoles ? consoles->value(pku) : nullptr;
    if (!console)
        return;

    // The peer has checked its operator's rights; here only the link's console and the codes count.
    switch (command) {
    case PkuBridge::ControlZones: {
        quint8 action = 0;
        QSet<quint16> zones;
        in >> action >> zones;
        if (in.isValid() && action <= ConsoleRequest::lastZoneCode)
            console->controlShs(zones, action);
        return;
    }
    case PkuBridge::ControlRelay: {
        quint8 action = 0;
        quint16 relay = 0;
        quint8 program = 0;
        quint16 time1 = 0;
        quint16 time2 = 0;
        in >> action >> relay >> program >> time1 >> time2;
        if (in.isValid() && action <= ConsoleRequest::lastRelayCode)
            console->controlRelay(relay, action, program, time1, time2);
        return;
    }
    case PkuBridge::ControlReader: {
        quint8 action = 0;
        quint16 reader = 0;
        in >> action >> reader;
        if (in.isValid() && action <= ConsoleRequest::lastReaderCode)
            console->controlReader(reader, action);
        return;
    }
    case PkuBridge::DeviceBeep: {
        quint8 device = 0;
        quint8 action = 0;
        in >> device >> action;
        if (in.isValid() && action <= ConsoleRequest::lastBeepCode)
            console->sendDeviceBeep(device, action);
        return;
    }
    case PkuBridge::DeviceText: {
        quint8 device = 0;
        QString text;
        in >> device >> text;
        if (in.isValid())
            console->sendDeviceText(device, text);
        return;
    }
    case PkuBridge::ZoneOrigins: {
        QSet<quint16> zones;
        quint16 origin = 0;
        in >> zones >> origin;
        if (in.isValid())
            console->setShOrigins(zones, CommandOrigin::fromPeer(origin));
        return;
    }
    case PkuBridge::RelayOrigin:
    case PkuBridge::ReaderOrigin: {
        quint16 object = 0;
        quint16 origin = 0;
        in >> object >> origin;
        if (!in.isValid())
            return;
        if (command == PkuBridge::RelayOrigin)
            console->setRlOrigin(object, CommandOrigin::fromPeer(origin));
        else
            console->setRdOrigin(object, CommandOrigin::fromPeer(origin));
        return;
    }
    default:
        return;
    }
}
