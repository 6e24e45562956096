// The console bridge on a peer link: the answer to the peer's challenge, the peer's synchronisation
// request and the commands it forwards from its operators.

#include "VadazServer.h"

#include "ConnectionTexts.h"
#include "ConsoleRequests.h"
#include "PkuBridge.h"
#include "VadazPKUnetS.h"

namespace {

// The workstation number a peer link is logged in with.
constexpr quint8 peerWorkstation = 255;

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
    tcpLogged[id] = peerWorkstation;
    tcpPending.removeAll(id);
    logConnection(
        ConnectionTexts::connected().arg(clientAddress(id).toString(), QStringLiteral("VirtualPKU")));
    ClientMessage reply(PkuBridge::ChallengeAnswer);
    reply << PkuBridge::key(challenge, *console) << qint16(number);
    sendToClient(id, reply.bytes(), true);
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
