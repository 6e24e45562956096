// The entry of every operator-client message, the admission of connections and the login commands.

#include "VadazServer.h"

#include "AdmissionPolicy.h"
#include "ConnectionTexts.h"
#include "PkuBridge.h"
#include "TcpThread.h"

#include <QDateTime>
#include <QMutexLocker>
#include <QRandomGenerator>

namespace {

// Whether the login answer read from the message is the one expected.
bool answerFits(ClientMessage &in, const QByteArray &expected)
{
    // Reading uses up the answer, so a message can be tested only once. A message cut short is
    // refused whatever bytes were read from it.
    QByteArray answer;
    in >> answer;
    return in.isValid() && answer == expected;
}

} // namespace

void VadazServer::readyRead(qintptr id, const QByteArray &message)
{
    // The message of a connection that is already being closed is not processed.
    if (!isOpenConnection(id))
        return;
    // Held until the handler called below returns, so handlers run with the connection maps
    // already locked.
    QMutexLocker lock(&mutex);
    ClientMessage in(message);
    const quint8 command = in.command();

    quint8 workstation = 0;
    // Handled before the admission maps are consulted, because a connection that is identifying
    // itself is in neither of them yet.
    if (command == ClientMessage::Identify) {
        // One identification per connection: each would be answered with a challenge, which a stranger
        // that reads nothing could have the server queue for it without end.
        if (tcpAddress.contains(id)) {
            const QHostAddress peer = clientAddress(id);
            logLineOf(id, ConnectionTexts::refused().arg(peer.toString()), peer,
                      StrangerLines::Said::Refused);
            dropClient(id);
            return;
        }
        identify(id, in);
        return;
    }
    // The console bridge's challenge is answered on a peer link only; on any other connection it is
    // ignored without a word.
    if (command == PkuBridge::Challenge) {
        if (peerConsoles.contains(id))
            peerChallenge(id, in);
        return;
    }
    // This fixes the order of a login: an answer needs the entry identify made in tcpArm,
    // everything after it the one loginAnswer made in tcpLogged. A command sent too early drops
    // the connection.
    const QMap<qintptr, quint8> &admitted = command == ClientMessage::LoginAnswer ? tcpArm : tcpLogged;
    const auto it = admitted.constFind(id);
    if (it == admitted.cend()) {
        // A connection not logged in is a stranger: its line within what strangers may write.
        logStrangerOf(id, ConnectionTexts::refused().arg(clientAddress(id).toString()),
                      StrangerLines::Said::Refused);
        dropClient(id);
        return;
    }
    workstation = it.value();
    // Checked ahead of the switch, so a peer-only command cannot reach its handler from an
    // ordinary client.
    if (PkuBridge::isPeerOnly(command) && !peerConsoles.contains(id)) {
        refuseBridgeRequest(id, command);
        return;
    }

    switch (command) {
    case ClientMessage::LoginAnswer:
        loginAnswer(id, workstation, in);
        break;
    case ClientMessage::Version:
        protocolVersion(id);
        break;
    case ClientMessage::ServerTime:
        serverTime(id);
        break;
    case ClientMessage::OperatorLogin:
        operatorLogin(id, workstation, in);
        break;
    case ClientMessage::PlanList:
        planList(id, workstation);
        break;
    case ClientMessage::FileRequest:
        fileRequest(id, workstation, in);
        break;
    case PkuBridge::ControlZones:
    case PkuBridge::ControlRelay:
    case PkuBridge::ControlReader:
    case PkuBridge::DeviceBeep:
    case PkuBridge::DeviceText:
    case PkuBridge::ZoneOrigins:
    case PkuBridge::RelayOrigin:
    case PkuBridge::ReaderOrigin:
        peerControl(id, command, in);
        break;
    case PkuBridge::Sync:
        peerSync(id, in);
        break;
    default:
        // The console requests; any other command is admitted and ignored, the connection stays.
        consoleRequest(id, workstation, command, in);
        break;
    }
}

std::optional<quint8> VadazServer::identifiedWorkstation(const QString &armid,
                                                         const QHostAddress &address) const
{
    const std::optional<quint8> byArmid = base.workstationOfArmid(armid);
    const std::optional<quint8> byAddress = base.workstationOfAddress(address);
    // The workstation found by armid comes before the one found by address, and its mode decides
    // which proof counts. With neither found, 0 is looked up, but each branch then still ends in
    // no workstation.
    const quint8 candidate = byArmid ? *byArmid : byAddress.value_or(0);
    switch (base.identMode(candidate)) {
    case AccessTables::ByArmid:
        return byArmid;
    case AccessTables::ByArmidAndAddress:
        // The address is checked against this workstation itself, not compared with byAddress,
        // which names a single workstation and could be another one with the same address.
        if (byArmid && base.workstationHasAddress(*byArmid, address))
            return byArmid;
        return std::nullopt;
    case AccessTables::ByAddress:
        return byAddress;
    default:
        return std::nullopt;
    }
}

// Tells ahead, without changing any state, whether identify or loginAnswer would turn this message
// down. It parses the message for itself, so readyRead can still read it from the start.
bool VadazServer::refusesStranger(qintptr id, const QHostAddress &peer, const QByteArray &message) const
{
    ClientMessage in(message);
    if (in.command() == ClientMessage::Identify) {
        QString armid;
        in >> armid;
        return !identifiedWorkstation(armid, peer);
    }
    if (in.command() == ClientMessage::LoginAnswer) {
        // Only answersMutex is taken, not the main mutex. That is why the expected digest is kept
        // ready in answersDue.
        QMutexLocker answers(&answersMutex);
        const auto due = answersDue.constFind(id);
        // Without an answer due nothing is refused here; readyRead then judges the message by its
        // own maps.
        return due != answersDue.cend() && !answerFits(in, due.value());
    }
    return false;
}

void VadazServer::identify(qintptr id, ClientMessage &in)
{
    // tcpArm also holds the connections already logged in, so they count towards the limit. Only
    // those still waiting for their login are collected for dropping.
    if (tcpArm.size() >= floodLimit) {
        QList<qintptr> waiting;
        for (auto it = tcpArm.cbegin(); it != tcpArm.cend(); ++it) {
            if (!tcpLogged.contains(it.key()))
                waiting << it.key();
        }
        dropFlood(waiting);
    }

    QString armid;
    in >> armid;
    const QHostAddress address = clientAddress(id);
    // Set before anything can be refused: readyRead knows a second identification by this entry.
    tcpAddress[id] = address.toString();
    tcpArmId[id] = armid;

    const std::optional<quint8> workstation = identifiedWorkstation(armid, address);
    if (!workstation) {
        // A refusal of a connection not known yet: a stranger's line.
        const QString line = ConnectionTexts::unknownWorkstation().arg(address.toString(), armid);
        logStrangerOf(id, line, StrangerLines::Said::UnknownWorkstation, armid);
        sendInfoLastError(line);
        dropClient(id);
        return;
    }
    // The connection is getting on: room for strangers is made from others first.
    if (tcp)
        tcp->identified(id);
    tcpArm[id] = *workstation;
    tcpPending.removeAll(id);
    // The number outlives the login: operatorLogin checks the operator's answer against the same
    // challenge.
    const auto challenge = qint32(QRandomGenerator::global()->generate());
    tcpChallenge[id] = challenge;
    {
        // Stored before the challenge is sent, so the digest is in place when the answer comes.
        QMutexLocker answers(&answersMutex);
        answersDue.insert(
            id, ClientMessage::answerDigest(challenge, base.workstationSecrets.value(*workstation)));
    }
    ClientMessage reply(ClientMessage::Challenge);
    reply << challenge;
    sendToClient(id, reply.bytes(), true);
}

void VadazServer::loginAnswer(qintptr id, quint8 workstation, ClientMessage &in)
{
    // Computed anew from the secret as it is now, not taken from answersDue, which serves only the
    // early check in refusesStranger.
    const QByteArray expected =
        ClientMessage::answerDigest(tcpChallenge.value(id), base.workstationSecrets.value(workstation));
    {
        QMutexLocker answers(&answersMutex);
        // Removed whether or not the answer fits, so no entry is left behind for a connection that
        // is dropped below.
        answersDue.remove(id);
    }
    const QHostAddress peer = clientAddress(id);
    const QString address = peer.toString();
    if (!answerFits(in, expected)) {
        const QString line = ConnectionTexts::wrongPassword().arg(address, tcpArmId.value(id));
        logLineOf(id, line, peer, StrangerLines::Said::WrongPassword, tcpArmId.value(id));
        sendInfoLastError(line);
        dropClient(id);
        return;
    }
    // Frames of any legal size from here on; the client sends them only after this reply.
    if (tcp && !tcp->admit(id)) {
        const QString line =
            ConnectionTexts::noRoom().arg(address, tcpArmId.value(id)).arg(AdmissionPolicy::bounds().known);
        // The password was right, so this goes to the log as a known connection's line and not as
        // a stranger's.
        logConnectionOf(id, line);
        sendInfoLastError(line);
        dropClient(id);
        return;
    }
    // This entry opens all other commands to the connection, so it is made only after the answer
    // fitted and room was found.
    tcpLogged[id] = workstation;
    ClientMessage reply(ClientMessage::LoginAccepted);
    sendToClient(id, reply.bytes(), true);
    logConnectionOf(id, ConnectionTexts::connected().arg(address, tcpArmId.value(id)));
    tcpInfoAddress[id] = address;
    tcpInfoArmId[id] = tcpArmId.value(id);
    sendInfo();
}

void VadazServer::protocolVersion(qintptr id)
{
    ClientMessage reply(ClientMessage::VersionReply);
    reply << ClientMessage::protocolVersion;
    sendToClient(id, reply.bytes(), false);
}

void VadazServer::serverTime(qintptr id)
{
    ClientMessage reply(ClientMessage::ServerTimeReply);
    reply << QDateTime::currentDateTimeUtc();
    sendToClient(id, reply.bytes(), true);
}

void VadazServer::operatorLogin(qintptr id, quint8 workstation, ClientMessage &in)
{
    QByteArray answer;
    in >> answer;
    const qint32 challenge = tcpChallenge.value(id);
    quint8 op = 0;
    if (in.isValid()) {
        // The message names no operator: each secret is tried with the connection's challenge, and
        // the first one giving the same digest decides who it is.
        for (auto it = base.operatorSecrets.cbegin(); it != base.operatorSecrets.cend(); ++it) {
            if (ClientMessage::answerDigest(challenge, it.value()) == answer) {
                op = it.key();
                break;
            }
        }
    }
    // A wrong or cut answer also logs off the operator who was there before. The connection stays,
    // and no reply is sent.
    if (op == 0) {
        tcpOperator.remove(id);
        return;
    }
    tcpOperator[id] = op;
    const quint8 level = base.operatorLevel.value(op);

    ClientMessage::RightsMap zones;
    ClientMessage::RightsMap relays;
    ClientMessage::RightsMap readers;
    // Level 1 needs no tables, as the flag in the reply says it all. From level 2 on, rights are
    // gathered for the workstation's consoles only.
    if (level >= 2) {
        const QSet<quint8> consoles = base.workstationConsoles.value(workstation);
        for (const quint8 console : consoles) {
            const quint16 key = AccessTables::rightsKey(level, console);
            // A console without an entry is left out of the map instead of being sent with empty
            // rights.
            if (base.levelZoneRights.contains(key))
                zones.insert(console, base.levelZoneRights.value(key));
            if (base.levelRelayRights.contains(key))
                relays.insert(console, base.levelRelayRights.value(key));
            if (base.levelReaderRights.contains(key))
                readers.insert(console, base.levelReaderRights.value(key));
        }
    }
    ClientMessage reply(ClientMessage::OperatorReply);
    // The client has to read in this order: name, full-control flag, then the rights of zones,
    // relays and readers.
    reply << base.operatorNames.value(op) << bool(level == 1);
    ClientMessage::writeRights(reply.stream(), zones);
    ClientMessage::writeRights(reply.stream(), relays);
    ClientMessage::writeRights(reply.stream(), readers);
    sendToClient(id, reply.bytes(), true);
}

bool VadazServer::checkAccessPKU(qintptr id, quint8 console) const
{
    // Login is the first condition, then the peer link, whose answer is final. An excluded console
    // can therefore still be reached over its own link.
    const auto it = tcpLogged.constFind(id);
    if (it == tcpLogged.cend())
        return false;
    // A peer link is granted exactly the console it carries, which every operator client is refused.
    if (peerConsoles.contains(id))
        return isPeerLinkOf(id, console);
    // Exclusion outweighs the workstation's list: with consoles 1 and 2 listed and 2 excluded,
    // only 1 is granted.
    if (excludedPKU.contains(console))
        return false;
    // A workstation without a list is granted nothing.
    const auto consoles = base.workstationConsoles.constFind(it.value());
    return consoles != base.workstationConsoles.cend() && consoles->contains(console);
}
