// The link to one server: its start, the workstation's and the operator's login, the rights and the
// dispatch of the server's messages.

#include "VadazClient.h"

#include "ConsoleRequests.h"
#include "PlanTabs.h"
#include "VadazCPKU.h"
#include "VadazPKU.h"
#include "WorkstationInfo.h"

#include <QThread>

namespace {

constexpr quint8 armRight = 0x01;
constexpr quint8 disarmRight = 0x02;
constexpr quint8 controlRight = 0x01;

bool hasRight(const ClientMessage::RightsMap &rights, quint8 console, quint16 object, quint8 bit)
{
    return (rights.value(console).value(object) & bit) != 0;
}

} // namespace

VadazClient::VadazClient(QObject *parent)
    : QObject(parent), worker(new LinkWorker)
{
    connect(worker, &LinkWorker::message, this, &VadazClient::readyRead);
    connect(worker, &LinkWorker::connected, this, &VadazClient::connected);
    connect(worker, &LinkWorker::disconnected, this, &VadazClient::disconnected);
    connect(worker, &LinkWorker::signalSetAlamsReasonMeasure, this,
            &VadazClient::signalSetAlamsReasonMeasure);
    connect(worker, &LinkWorker::signalSetAlamsTreated, this, &VadazClient::signalSetAlamsTreated);
    connect(worker, &LinkWorker::treatmentsRefused, this, &VadazClient::treatmentsRefused);
}

VadazClient::~VadazClient()
{
    // The worker's last news must not reach a half-destroyed link.
    worker->disconnect(this);
    if (!thread) {
        delete worker;
        return;
    }
    // The worker goes in its own thread as the thread ends.
    thread->quit();
    thread->wait();
    delete thread;
}

void VadazClient::runInThread()
{
    if (thread)
        return;
    thread = new QThread;
    thread->setObjectName(QStringLiteral("VadazClient %1").arg(index));
    worker->moveToThread(thread);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    thread->start();
}

void VadazClient::setServer(quint8 serverIndex, const QString &serverName)
{
    index = serverIndex;
    name = serverName;
    toWorker([worker = worker, serverIndex] { worker->setServer(serverIndex); });
}

void VadazClient::setRegistry(VadazCPKU *consoles)
{
    registry = consoles;
    const ConsoleCopies *copies = consoles ? &consoles->copies() : nullptr;
    toWorker([worker = worker, copies] { worker->setCopies(copies); });
}

void VadazClient::setAlarmSounds(const AlarmSounds *sounds)
{
    toWorker([worker = worker, sounds] { worker->setAlarmSounds(sounds); });
}

void VadazClient::setPeer(const QHostAddress &address, quint16 port)
{
    peer = address;
    peerPortNumber = port;
    toWorker([worker = worker, address, port] { worker->connection().setPeer(address, port); });
}

void VadazClient::reConnect()
{
    toWorker([worker = worker] { worker->connection().reConnect(); });
}

void VadazClient::setWorkstation(const WorkstationInfo *info)
{
    const WorkstationInfo *workstation = info ? info : &WorkstationInfo::system();
    toWorker([worker = worker, workstation] { worker->setWorkstation(workstation); });
}

void VadazClient::setServerSecret(const QByteArray &digest)
{
    toWorker([worker = worker, digest] { worker->setServerSecret(digest); });
}

void VadazClient::send(const ClientMessage &message, bool compress)
{
    sendBytes(message.bytes(), compress);
}

void VadazClient::sendBytes(const QByteArray &bytes, bool compress)
{
    toWorker([worker = worker, bytes, compress] { worker->request(bytes, compress); });
}

void VadazClient::connected()
{
    linkUp = true;
}

void VadazClient::readyRead(const QByteArray &data)
{
    ClientMessage in(data);
    switch (in.command()) {
    case ClientMessage::Challenge:
        // The worker answered it; the operator's answer is made with it too.
        in >> challenge;
        break;
    case ClientMessage::LoginAccepted:
        break;
    case ClientMessage::VersionReply:
        linkEstablished(in);
        break;
    case ClientMessage::OperatorReply:
        operatorRights(in);
        break;
    default:
        // Commands this client does not handle are ignored.
        if (!syncMessage(in) && !planMessage(in))
            stateMessage(in);
        break;
    }
}

void VadazClient::linkEstablished(ClientMessage &in)
{
    in >> version;
    established = true;
    emit signalChangedConnection(index);
    if (!operatorDigest.isEmpty())
        authorizeOperator(operatorDigest);
    sendCommand(ConsoleRequest::ConsoleList);
    sendCommand(ClientMessage::PlanList);
}

void VadazClient::forgetOperator()
{
    operatorText.clear();
    fullAccess = false;
    zoneRights.clear();
    relayRights.clear();
    readerRights.clear();
}

void VadazClient::authorizeOperator(const QByteArray &digest)
{
    forgetOperator();
    emit signalChangedStateAccess(index);
    operatorDigest = digest;
    // The server drops a connection that sends the operator's answer before its own login, and the
    // answer needs this connection's challenge: until message 6 the digest is only kept.
    if (!established)
        return;
    ClientMessage login(ClientMessage::OperatorLogin);
    login << ClientMessage::answerDigest(challenge, operatorDigest);
    send(login, true);
}

void VadazClient::operatorRights(ClientMessage &in)
{
    QString operatorName;
    bool full = false;
    in >> operatorName >> full;
    forgetOperator();
    operatorText = operatorName;
    fullAccess = full;
    // A damaged map grants nothing.
    if (!ClientMessage::readRights(in.stream(), zoneRights))
        zoneRights.clear();
    if (!ClientMessage::readRights(in.stream(), relayRights))
        relayRights.clear();
    if (!ClientMessage::readRights(in.stream(), readerRights))
        readerRights.clear();
    emit signalChangedStateAccess(index);
}

void VadazClient::disconnected()
{
    linkUp = false;
    // Nothing the server reported holds any more: every view shows the consoles without state until
    // the tables of the next login fill them again.
    for (const char number : std::as_const(consoleNumbers)) {
        if (VadazPKU *console = consoleOf(quint8(number))) {
            console->resetStates();
            emit signalUpdateRS(console->pku, 0, 0);
        }
    }
    // Every right goes with the link: nothing stale is offered until the next login answers.
    forgetOperator();
    // A server that is away no longer counts among those whose plan lists decide which plans go.
    if (planTabs)
        planTabs->serverPlans().remove(index);
    if (!established)
        return;
    established = false;
    emit signalChangedStateAccess(index);
    emit signalChangedConnection(index);
}

bool VadazClient::checkAccess1(quint8 console, quint16 zone) const
{
    return fullAccess || hasRight(zoneRights, console, zone, armRight);
}

bool VadazClient::checkAccess2(quint8 console, quint16 zone) const
{
    return fullAccess || hasRight(zoneRights, console, zone, disarmRight);
}

bool VadazClient::checkAccess3(quint8 console, quint16 relay) const
{
    return fullAccess || hasRight(relayRights, console, relay, controlRight);
}

bool VadazClient::checkAccess4(quint8 console, quint16 reader) const
{
    return fullAccess || hasRight(readerRights, console, reader, controlRight);
}
