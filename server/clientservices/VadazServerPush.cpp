// The push of changes: every change a console announces reaches, as it happens, every operator client
// that may see the console. A change of a state table is pushed as the reply to the query a client
// would send about the changed object, so a pushed change and an answer are the same message; the
// query runs once per change and its reply is written to every connection that may see the console.

#include "VadazServer.h"

#include "ConsoleRequests.h"
#include "KeyPhotoFile.h"
#include "PlanFiles.h"
#include "TcpClientThread.h"
#include "TcpThread.h"
#include "VadazPKUnetS.h"
#include "VadazStatic.h"
#include "WebObjects.h"
#include "WebReply.h"
#include "WebRequest.h"
#include "WebThread.h"

#include <QFile>
#include <QMutexLocker>

namespace {

using namespace ConsoleRequest;

// The synthetic request: command and console, then the object when there is one.
QByteArray query(quint8 command, ushort pku)
{
    // The console number travels as one byte, so callers pass console numbers that fit in eight
    // bits.
    ClientMessage request(command);
    request << qint8(pku);
    return request.bytes();
}

// Object 0 stands for the whole table, so the request changes its command and carries no object
// number. With console 3, object 258 gives the one-object command followed by 3 and 258, while
// object 0 gives the whole-table command followed by 3 alone.
QByteArray objectQuery(quint8 one, quint8 all, ushort pku, ushort object)
{
    if (object == 0)
        return query(all, pku);
    ClientMessage request(one);
    request << qint8(pku) << qint16(object);
    return request.bytes();
}

} // namespace

// Wires one console's signals to the push slots. It first cuts the existing connections from the
// same senders to this object, so calling it again for a console leaves one connection per signal
// instead of pushing each change twice. The cut covers every signal of those senders, so a
// connection to this object made elsewhere would be lost here too.
void VadazServer::connectConsole(VadazPKUnetS *console)
{
    VadazState *state = console;
    disconnect(state, nullptr, this, nullptr);
    // The event log and the measurement history are separate senders inside the console;
    // disconnecting the state object does not touch their connections.
    disconnect(&console->events, nullptr, this, nullptr);
    disconnect(&console->adc, nullptr, this, nullptr);

    connect(state, &VadazState::signalPollFinished, this, &VadazServer::slotPollFinished);
    connect(state, &VadazState::signalUpdateDeviceList, this, &VadazServer::slotUpdateDeviceList);
    connect(state, &VadazState::signalUpdateDeviceState, this, &VadazServer::slotUpdateDeviceState);
    connect(state, &VadazState::signalUpdateSh, this, &VadazServer::slotUpdateSh);
    connect(state, &VadazState::signalUpdateRl, this, &VadazServer::slotUpdateRl);
    connect(state, &VadazState::signalUpdateRd, this, &VadazServer::slotUpdateRd);
    connect(state, &VadazState::signalUpdateEx, this, &VadazServer::slotUpdateEx);
    connect(state, &VadazState::signalUpdatePart, this, &VadazServer::slotUpdatePart);
    connect(state, &VadazState::signalUpdateGPart, this, &VadazServer::slotUpdateGPart);
    connect(state, &VadazState::signalKey, this, &VadazServer::slotKey);
    connect(state, &VadazState::signalZone, this, &VadazServer::slotZone);
    connect(state, &VadazState::signalUpdateInfo, this, &VadazServer::slotUpdateInfo);
    connect(&console->events, &VadazIEvents::signalUpdateEvents, this, &VadazServer::slotUpdateEvents);
    connect(&console->events, &VadazEvents::signalUpdateTableName, this, &VadazServer::slotUpdateTableName);
    // Two signals share the name signalUpdateADC and differ in their arguments, so the overload is
    // spelled out on both sides. The two-argument one leads to the newest history record, the
    // three-argument one to a value that clients have asked for.
    connect(&console->adc, qOverload<ushort, ushort>(&VadazADC::signalUpdateADC), this,
            qOverload<ushort, ushort>(&VadazServer::slotUpdateADC));
    connect(&console->adc, qOverload<ushort, ushort, uchar>(&VadazADC::signalUpdateADC), this,
            qOverload<ushort, ushort, uchar>(&VadazServer::slotUpdateADC));
    connect(&console->adc, &VadazADC::signalUpdateADCV, this, &VadazServer::slotUpdateADCV);
}

// Splits the receivers into peer links and operator clients and hands the message to their workers
// by signal. It is called both with the mutex held, as from slotKey, and without it, as from
// pushQuery, so it does not take the mutex itself.
void VadazServer::sendToClients(const QList<qintptr> &ids, const QByteArray &message, bool compress)
{
    // Peer links each send on their own worker; the operator clients take the message in one go.
    QList<qintptr> clients;
    // A connection with a peer worker gets its own signal; the others are collected, so that one
    // signal carries the message for all of them.
    for (const qintptr id : ids) {
        if (TcpClientThread *worker = peerWorker(id))
            emit worker->signalSendData(id, message, compress);
        else
            clients << id;
    }
    if (tcp && !clients.isEmpty())
        emit tcp->signalSendDataTo(clients, message, compress);
}

// An empty text means there is nothing to tell, so callers pass on what they have built without
// testing it first.
void VadazServer::sendToWebClients(const QList<qintptr> &ids, const QString &text)
{
    if (web && !ids.isEmpty() && !text.isEmpty())
        emit web->signalSendTextTo(ids, text);
}

// Lists the logged-in connections that may see the console. It walks tcpLogged, so the caller
// holds the mutex. A console that is not in the table gives an empty list, and callers rely on
// that: once the list is not empty, they use the console's pointer without a further check.
QList<qintptr> VadazServer::clientsOfConsole(quint8 console) const
{
    QList<qintptr> ids;
    if (!consoles || !consoles->contains(console))
        return ids;
    for (auto it = tcpLogged.cbegin(); it != tcpLogged.cend(); ++it) {
        if (checkAccessPKU(it.key(), console))
            ids << it.key();
    }
    return ids;
}

// Turns a change into the request a client would send, runs it through readyRead and sends the
// captured replies to all receivers. The mutex covers just the choice of receivers and is released
// before readyRead runs, so the caller must not hold it across this call.
void VadazServer::pushQuery(quint8 console, const QByteArray &request)
{
    QList<qintptr> receivers;
    {
        QMutexLocker lock(&mutex);
        receivers = clientsOfConsole(console);
    }
    // The reply does not depend on the connection that asks, only whether it may ask: the query runs
    // once, on behalf of the first receiver whose socket is still there, and its reply goes to all.
    QList<CapturedReply> replies;
    // The next receiver is tried only if the previous one produced no reply and its connection is
    // gone. With receivers 12 and 15 and 12 already closed, 15 asks instead. If 12 is open and
    // still gets no reply, the query has no answer and the loop ends, as another asker would not
    // change that.
    for (const qintptr id : std::as_const(receivers)) {
        // While replyCapture is set, the replies of the request are collected in the local list
        // instead of going to the asker. It must be cleared straight after the call: the list dies
        // with this method, and replies to real requests must go to their own connections.
        replyCapture = &replies;
        readyRead(id, request);
        replyCapture = nullptr;
        if (!replies.isEmpty() || isOpenConnection(id))
            break;
    }
    // A request may leave several replies; they go out in the order captured, each with the
    // compression flag it was made with.
    for (const CapturedReply &reply : std::as_const(replies))
        sendToClients(receivers, reply.message, reply.compress);
}

void VadazServer::slotPollFinished(ushort pku)
{
    pushQuery(quint8(pku), query(PollFinished, pku));
}

void VadazServer::slotUpdateDeviceList(ushort pku)
{
    pushQuery(quint8(pku), query(DeviceTable, pku));
}

// Address 0 announces a change of all the console's devices. The one-device request is built here
// and not by objectQuery because a device address is one byte, which is what deviceState reads
// back, while zones, relays, exits and readers have two-byte numbers.
void VadazServer::slotUpdateDeviceState(ushort pku, uchar address)
{
    if (address == 0) {
        pushQuery(quint8(pku), query(AllDevices, pku));
    } else {
        ClientMessage request(OneDevice);
        request << qint8(pku) << qint8(address);
        pushQuery(quint8(pku), request.bytes());
    }
    pushDeviceStateWeb(pku, address);
}

// The zone number holds the device address in its high byte and the index on that device in its
// low byte, so 258 is index 2 of device 1; zone 0 means all zones. Operator clients and web
// clients are served one after the other, each path taking the mutex for itself.
void VadazServer::slotUpdateSh(ushort pku, ushort zone)
{
    pushQuery(quint8(pku), objectQuery(OneZone, AllZones, pku, zone));
    pushObjectStateWeb(WebFunction::GetShState, pku, zone);
}

void VadazServer::slotUpdateRl(ushort pku, ushort relay)
{
    pushQuery(quint8(pku), objectQuery(OneRelay, AllRelays, pku, relay));
    pushObjectStateWeb(WebFunction::GetRelayState, pku, relay);
}

void VadazServer::slotUpdateEx(ushort pku, ushort exit)
{
    pushQuery(quint8(pku), objectQuery(OneExit, AllExits, pku, exit));
    pushObjectStateWeb(WebFunction::GetExitState, pku, exit);
}

void VadazServer::slotUpdateRd(ushort pku, ushort reader)
{
    pushQuery(quint8(pku), objectQuery(OneReader, AllReaders, pku, reader));
    pushObjectStateWeb(WebFunction::GetReaderState, pku, reader);
}

// Partition and group changes go to web clients alone; this slot and the next send nothing to
// operator connections. The flag matters when the number is 0, where it decides which partitions
// are reported.
void VadazServer::slotUpdatePart(ushort pku, ushort partition)
{
    pushPartStateWeb(pku, partition, false);
}

void VadazServer::slotUpdateGPart(ushort pku, ushort group)
{
    pushPartStateWeb(pku, group, true);
}

void VadazServer::slotUpdateInfo(ushort pku, uchar item)
{
    ClientMessage request(InfoItem);
    request << qint8(pku) << qint8(item);
    pushQuery(quint8(pku), request.bytes());
}

// Operator clients get the reply to the Counts query, while web connections that follow events get
// the event window itself.
void VadazServer::slotUpdateEvents(ushort pku)
{
    pushQuery(quint8(pku), query(Counts, pku));
    pushLiveEventsWeb(pku);
}

// Builds its message directly instead of running a query, because it carries one entry together
// with two stamps of the table. The mutex stays held from the choice of receivers to the send, so
// the receivers and the console belong to the same moment.
void VadazServer::slotUpdateTableName(ushort pku, ushort index)
{
    QMutexLocker lock(&mutex);
    const QList<qintptr> receivers = clientsOfConsole(quint8(pku));
    if (receivers.isEmpty())
        return;
    // The pointer is not null here: clientsOfConsole returns receivers only for a console that is
    // in the table.
    VadazPKUnetS *console = consoles->value(quint8(pku));
    qint64 stamp = 0;
    qint64 previous = 0;
    const QMap<quint16, QString> names = console->events.nameTable(stamp, previous);
    // Index 0: the table was replaced as a whole. No single entry brings a copy up to date, so the
    // message names the new stamp as its "before" stamp, which makes every client that holds an older
    // copy fetch the whole table again.
    if (index == 0)
        previous = stamp;
    // For a single entry both stamps go out as nameTable filled them in. An index without an entry
    // is sent with an empty text, since value() returns a default string for a missing key.
    ClientMessage message(TextAdded);
    message << qint8(pku) << qint8(1) << previous << stamp << qint16(index) << names.value(index);
    sendToClients(receivers, message.bytes(), true);
}

// The web counterpart of clientsOfConsole, also called with the mutex held. It needs no console
// test of its own, because checkAccessPKUWeb refuses a console that is not in the table; a list
// that is not empty therefore proves that the console exists.
QList<qintptr> VadazServer::webClientsOfConsole(quint8 console) const
{
    QList<qintptr> ids;
    for (auto it = webArm.cbegin(); it != webArm.cend(); ++it) {
        if (checkAccessPKUWeb(it.value(), console) && !isBannedWeb(it.key()))
            ids << it.key();
    }
    return ids;
}

// The ban belongs to the peer address, so it also silences connections from that address that
// identified themselves before it. Testing for an empty set first saves the address lookup while
// nobody is banned.
bool VadazServer::isBannedWeb(qintptr id) const
{
    return !webBanned.isEmpty() && webBanned.contains(webPeerAddress(id));
}

// Expands a change of "all objects" into the numbers to report: device addresses for the device
// functions, device and index packed together for the others. An unknown console gives an empty
// list.
QList<int> VadazServer::configuredObjects(WebFunction function, quint8 pku) const
{
    QList<int> numbers;
    const VadazPKUnetS *console = consoles ? consoles->value(pku) : nullptr;
    if (!console)
        return numbers;
    // The switch selects the per-device index table, so one loop below serves the four kinds of
    // object. The default branch returns on its own, which is why the pointer is set whenever the
    // loop is reached.
    const QMap<quint8, QList<quint8>> *perDevice = nullptr;
    switch (function) {
    case WebFunction::GetShState:
        perDevice = &console->devSh;
        break;
    case WebFunction::GetRelayState:
        perDevice = &console->devRl;
        break;
    case WebFunction::GetExitState:
        perDevice = &console->devEx;
        break;
    case WebFunction::GetReaderState:
        perDevice = &console->devRd;
        break;
    default:
        // The device functions: every configured address.
        for (const quint8 address : console->devType.keys())
            numbers << address;
        return numbers;
    }
    // The walk goes over the configured devices, not over the index table, so indexes kept for a
    // device that is no longer configured are left out, and a device without indexes adds nothing.
    for (auto device = console->devType.cbegin(); device != console->devType.cend(); ++device) {
        // Device 3 with index 2 becomes 3 * 256 + 2 = 770, the same packing that zoneValueText
        // takes apart.
        for (const quint8 index : perDevice->value(device.key()))
            numbers << (int(device.key()) << 8 | index);
    }
    return numbers;
}

// The common end of the web state pushes. It takes the mutex itself, so the callers prepare the
// numbers and come here without it. The reply is built once, after it is known that somebody will
// receive it, and the early return also guards the use of the console's pointer below.
void VadazServer::pushObjectsWeb(WebFunction function, quint8 pku, const QList<int> &numbers)
{
    QMutexLocker lock(&mutex);
    const QList<qintptr> receivers = webClientsOfConsole(pku);
    if (receivers.isEmpty())
        return;
    // The reply to the query a web client would send about the objects; the same for every receiver.
    sendToWebClients(receivers, WebObjects::objectQuery(function, *consoles->value(pku), pku, numbers));
}

void VadazServer::pushObjectStateWeb(WebFunction function, ushort pku, ushort object)
{
    pushObjectsWeb(function, quint8(pku),
                   object != 0 ? QList<int>{object} : configuredObjects(function, quint8(pku)));
}

// One device change gives three messages, for state, tamper and power, because web clients query
// these separately. The three functions share the same numbers, so the list is worked out once.
void VadazServer::pushDeviceStateWeb(ushort pku, uchar address)
{
    const QList<int> numbers =
        address != 0 ? QList<int>{address} : configuredObjects(WebFunction::GetDeviceState, quint8(pku));
    for (const WebFunction function :
         {WebFunction::GetDeviceState, WebFunction::GetDeviceTamperState, WebFunction::GetDevicePowerState})
        pushObjectsWeb(function, quint8(pku), numbers);
}

// A given number is reported as it is, for partitions and groups alike. Number 0 is expanded from
// the console's tables, and an unknown console leaves the list empty.
void VadazServer::pushPartStateWeb(ushort pku, ushort partition, bool group)
{
    QList<int> numbers;
    if (partition != 0) {
        numbers << partition;
    } else if (const VadazPKUnetS *console = consoles ? consoles->value(quint8(pku)) : nullptr) {
        // A partition change names every named partition; a group change every partition with zones.
        const QList<quint16> keys = group ? console->partSh.keys() : console->partName.keys();
        for (const quint16 key : keys)
            numbers << key;
    }
    pushObjectsWeb(WebFunction::GetPartState, quint8(pku), numbers);
}

// Sends fresh event windows to the web connections registered in webLiveEvents, which holds the
// window each of them asked for. Followers are grouped first, so the window is read once per
// group: two connections with window 50 and relay group 2 share one reply, and a third with window
// 100 gets its own.
void VadazServer::pushLiveEventsWeb(ushort pku)
{
    QMutexLocker lock(&mutex);
    const auto console = quint8(pku);
    if (webLiveEvents.isEmpty())
        return;
    // Followers with the same window and the same event relay group get the same reply.
    QMap<QPair<quint16, quint8>, QList<qintptr>> byWindow;
    for (auto it = webLiveEvents.cbegin(); it != webLiveEvents.cend(); ++it) {
        const auto arm = webArm.constFind(it.key());
        // The test for a missing workstation must come first, since the access check reads the
        // value behind the iterator.
        if (arm == webArm.cend() || !checkAccessPKUWeb(arm.value(), console) || isBannedWeb(it.key()))
            continue;
        byWindow[{it.value(), base.workstationRelayGroup.value(arm.value())}] << it.key();
    }
    for (auto it = byWindow.cbegin(); it != byWindow.cend(); ++it) {
        // Any follower of the group can stand for the rest, as their workstations share the event
        // relay group. The list has at least one entry, because a key appears in byWindow only
        // when a connection is added to it.
        const quint8 workstation = webArm.value(it.value().first());
        sendToWebClients(it.value(), eventWindow(console, workstation, -1, it.key().first));
    }
}

// Returns the digest of a key's photograph, or an empty one when there is no photograph. The
// file's existence is tested before the stored digests are looked at, so a removed photograph
// stops being announced even while its digest is still stored.
QByteArray VadazServer::keyPhotoDigest(const QByteArray &key)
{
    const QString path = keyPhotoFile(QString::fromLatin1(key));
    if (path.isEmpty() || !QFile::exists(path))
        return QByteArray();
    const auto known = keyPhotoDigests.constFind(key);
    if (known != keyPhotoDigests.cend())
        return known.value();
    const QByteArray digest = fileDigest(path);
    // A failed reading is not stored, so the next use of the key tries the file again.
    if (!digest.isEmpty())
        keyPhotoDigests.insert(key, digest);
    return digest;
}

// Announces a key to the operator clients along with what the database knows about it. The console
// is tested before the digest is worked out, which avoids reading a file for a console nobody can
// be told about.
void VadazServer::slotKey(ushort pku, ushort reader, const QByteArray &key, const QString &holder)
{
    QMutexLocker lock(&mutex);
    if (!consoles || !consoles->contains(quint8(pku)))
        return;
    // The photograph and the database tables are looked up by the lower-case code, so their
    // entries must be keyed that way to be found. The message itself carries the key as the
    // console reported it.
    const QByteArray code = key.toLower();
    const QByteArray digest = keyPhotoDigest(code);
    ClientMessage message(KeyEvent);
    message << qint8(pku) << qint16(reader) << key << holder << digest << base.keyNotes.value(code)
            << base.keyDepartments.value(code) << base.keyPositions.value(code);
    sendToClients(clientsOfConsole(quint8(pku)), message.bytes(), true);
}

// No console test is needed: for an unknown console clientsOfConsole returns nobody, and
// sendToClients then sends nothing.
void VadazServer::slotZone(ushort pku, ushort reader, ushort zone, const QString &person)
{
    QMutexLocker lock(&mutex);
    ClientMessage message(PassageEvent);
    message << qint8(pku) << qint16(reader) << qint16(zone) << person;
    sendToClients(clientsOfConsole(quint8(pku)), message.bytes(), true);
}

// Pushes the newest stored record of an object's history, with its position, so that a client can
// place it. Nothing is sent when the history cannot be opened or holds no records.
void VadazServer::slotUpdateADC(ushort pku, ushort object)
{
    QMutexLocker lock(&mutex);
    const QList<qintptr> receivers = clientsOfConsole(quint8(pku));
    if (receivers.isEmpty())
        return;
    VadazADC &history = consoles->value(quint8(pku))->adc;
    if (!history.openFile(object, false))
        return;
    const int count = history.recordCount(object);
    if (count <= 0)
        return;
    // The newest record, the same for every receiver.
    const int last = count - 1;
    ClientMessage message(HistoryRecord);
    message << qint8(pku) << qint16(object) << qint32(last) << qint8(history.value(object, last))
            << qint32(history.date(object, last));
    sendToClients(receivers, message.bytes(), false);
}

// Answers the workstations that asked for this object; requests maps a workstation to the set of
// keys it waits for. The caller holds the mutex, as both the requests and tcpLogged are used here.
void VadazServer::deliverRequested(QMap<quint8, QSet<quint32>> &requests, quint8 console, quint32 key,
                                   const QByteArray &message)
{
    for (auto entry = requests.begin(); entry != requests.end(); ++entry) {
        // Removing the key both tests for the request and uses it up, so one request yields one
        // answer. If workstations 4 and 9 both asked, both are served by this value, and the next
        // value reaches neither until they ask again.
        if (!entry->remove(key))
            continue;
        // Every connection of the workstation that asked and may see the console: peer links all count
        // as workstation 255, but each carries its own console only.
        QList<qintptr> ids;
        for (auto it = tcpLogged.cbegin(); it != tcpLogged.cend(); ++it) {
            if (it.value() == entry.key() && checkAccessPKU(it.key(), console))
                ids << it.key();
        }
        sendToClients(ids, message, false);
    }
}

// Delivers a measured value to those who asked for it, unlike the two-argument overload, which
// goes to every client that may see the console. Operator and web requests are kept in separate
// tables and are used up independently.
void VadazServer::slotUpdateADC(ushort pku, ushort object, uchar value)
{
    QMutexLocker lock(&mutex);
    const auto console = quint8(pku);
    // The key holds the console in its upper half and the object in its lower half: console 3 and
    // object 258 give 3 * 65536 + 258 = 196866. Requests must be recorded with the same packing,
    // or the value will not find them.
    const quint32 key = quint32(pku) << 16 | object;
    ClientMessage message(MeasuredValue);
    message << qint8(pku) << qint16(object) << qint8(value);
    deliverRequested(adcRequests, console, key, message.bytes());

    QString text;
    for (auto entry = webAdcRequests.begin(); entry != webAdcRequests.end(); ++entry) {
        if (!entry->remove(key))
            continue;
        // The text is the same for all workstations, so it is built when the first request is
        // found and reused for the others.
        if (text.isEmpty())
            text = zoneValueText(pku, object, value);
        QList<qintptr> ids;
        for (auto it = webArm.cbegin(); it != webArm.cend(); ++it) {
            if (it.value() == entry.key() && checkAccessPKUWeb(it.value(), console))
                ids << it.key();
        }
        sendToWebClients(ids, text);
    }
}

// The kind selects the table of waiting requests; a kind without a table is dropped. The kind is
// also written into the message, since values of different kinds share this one message type.
void VadazServer::slotUpdateADCV(ushort pku, ushort object, const QVariant &value, uchar kind)
{
    // Measured values of zones come with their own signal.
    QMap<quint8, QSet<quint32>> *requests =
        kind != VadazPKUnetS::AdcValue ? measurementRequests(kind) : nullptr;
    if (!requests)
        return;
    QMutexLocker lock(&mutex);
    ClientMessage message(ParamValue);
    message << qint8(pku) << qint16(object) << value << qint8(kind);
    deliverRequested(*requests, quint8(pku), quint32(pku) << 16 | object, message.bytes());
}

// Builds the web reply for one measured value. The device type and version decide how the raw
// value is worded: a device missing from the snapshot counts as type 255, a missing console as
// type 0.
QString VadazServer::zoneValueText(ushort pku, ushort object, uchar value) const
{
    quint8 type = 0;
    quint16 version = 0;
    if (const VadazPKUnetS *console = consoles ? consoles->value(quint8(pku)) : nullptr) {
        const VadazStateMaps state = console->snapshot();
        // The high byte of the object number is the device address and the low byte, used below,
        // the index on it: 770 is device 3, index 2.
        type = state.deviceTypes.value(quint8(object >> 8), 255);
        version = state.deviceVersions.value(quint8(object >> 8));
    }
    using namespace WebReply;
    return reply(
        {jsonText(QStringLiteral("funct"), webFunctionName(WebFunction::GetShADC)),
         jsonInt(QStringLiteral("pku"), pku), jsonInt(QStringLiteral("sh"), object),
         jsonInt(QStringLiteral("ret"), value),
         jsonText(QStringLiteral("val"), VadazStatic::adcValueText(type, quint8(object), value, version))});
}
