/*
 * Serves the access-key messages over TCP to several connections, of which one holds the session.
 * Bytes pass from readPeer() through the peer's frame reader to request(), which answers at once
 * or fills a Task. stepTimer then drives that single task through step(): a step does a bounded
 * piece of work, reports to the holder and schedules the next, until endTask() clears the task.
 * Socket callbacks carry a peer's number rather than a pointer, so a late one finds nothing in
 * peers. setScenario() stops the server, so start() has to come after it.
 */
#include "VintorSimulator.h"

#include "ChannelControl.h"
#include "ControllerBus.h"
#include "KeyRecord.h"
#include "SimKeyStore.h"

#include <QDataStream>
#include <QTcpSocket>

#include <algorithm>

using SkdMessage::message;

namespace {

constexpr quint8 keyChannel = 3;
// The client's keep-alive period when none longer than 4000 ms is announced.
constexpr qint32 clientDefaultPeriodMs = 15000;
// The comparison with this is strict: an announced 4000 still gives the 15000 ms default, 4001
// gives 4001.
constexpr qint32 clientShortestPeriodMs = 4000;
// Grace beyond two of the client's periods before a silent client is dropped: its timer is coarse.
constexpr int silenceGraceMs = 2000;

// With last set the message closes the task for the client; step() passes false for an injected
// error after which the task goes on.
QByteArray errorMessage(const QString &text, bool last = true)
{
    return message(SkdMessage::Error, last, text);
}

// The parameters of a record command: [tag, record low, record high] (a read carries tag 0).
QByteArray recordParameters(quint8 tag, quint16 number)
{
    // Low byte first: record 300 (0x012C) with tag 0 becomes 00 2C 01.
    QByteArray params;
    params.append(char(tag));
    params.append(char(number & 0xFF));
    params.append(char(number >> 8));
    return params;
}

// Rounds down, so 64 of 150 gives 42. An empty total counts as complete, which also avoids
// dividing by zero.
int percent(int done, int total)
{
    return total == 0 ? 100 : done * 100 / total;
}

} // namespace

VintorSimulator::VintorSimulator(QObject *parent) : QObject(parent)
{
    connect(&server, &QTcpServer::newConnection, this, &VintorSimulator::accept);
    // One timeout runs one step; the step itself decides whether another follows, so steps never
    // pile up behind a slow one.
    stepTimer.setSingleShot(true);
    connect(&stepTimer, &QTimer::timeout, this, &VintorSimulator::step);
    connect(&keepAliveTimer, &QTimer::timeout, this, &VintorSimulator::keepAliveTick);
}

VintorSimulator::~VintorSimulator()
{
    // Sockets are cut while the members are still alive. Left to the server's destruction, a
    // socket could signal its disconnection into dropPeer() after peers is gone.
    stop();
}

void VintorSimulator::setScenario(const SimScenario &scenario)
{
    stop();
    controllers.setScenario(scenario);
    // With another transport the address and port set earlier stay in force.
    if (scenario.link.transport == SimLinkSetup::TcpServer) {
        listenAddress = QHostAddress(scenario.link.address);
        listenPort = scenario.link.port;
    }
    // Replaces a delay given earlier through setStepDelay(), so that call belongs after this one.
    stepDelayMs = scenario.link.answerDelayMs;
}

bool VintorSimulator::start(QString *error)
{
    // Makes a second start a restart: old connections and the running task go before the port is
    // opened again.
    stop();
    if (!server.listen(listenAddress, listenPort)) {
        if (error)
            *error = QStringLiteral("cannot listen on %1:%2: %3")
                         .arg(listenAddress.toString())
                         .arg(listenPort)
                         .arg(server.errorString());
        return false;
    }
    const qint32 clientPeriod = periodMs > clientShortestPeriodMs ? periodMs : clientDefaultPeriodMs;
    // Three ticks fit in one client period: 20000 ms gives a tick every 6666 ms, and no announced
    // period gives 15000 / 3 = 5000 ms. The interval is fixed here, so a period set later changes
    // it only at the next start.
    keepAliveTimer.start(clientPeriod / 3);
    return true;
}

void VintorSimulator::stop()
{
    // Dropping the holder also frees the session and its task. The counters and the recorded
    // request codes survive a stop.
    dropConnections();
    server.close();
    keepAliveTimer.stop();
    stepTimer.stop();
    task.reset();
}

QString VintorSimulator::where() const
{
    // Asks the server, not listenPort, so that port 0 shows as the port really taken.
    return QStringLiteral("%1:%2").arg(server.serverAddress().toString()).arg(server.serverPort());
}

void VintorSimulator::failNextTask(const QString &text, bool last)
{
    // Held until the next step of a task, one already under way included. A second call before
    // that replaces the first.
    injectedError = qMakePair(text, last);
}

void VintorSimulator::dropConnections()
{
    // A copy of the keys, because dropPeer() erases from the map during the loop.
    const QList<quint64> ids = peers.keys();
    for (const quint64 id : ids)
        dropPeer(id);
}

void VintorSimulator::accept()
{
    // One newConnection signal may stand for several waiting connections, so the queue is emptied
    // here.
    while (server.hasPendingConnections()) {
        QTcpSocket *socket = server.nextPendingConnection();
        if (!socket)
            break;
        // Numbers start at 1 and are not reused, which leaves 0 free to mean that nobody holds the
        // session.
        const quint64 id = nextPeerId++;
        Peer &peer = peers[id];
        peer.socket = socket;
        // Started at once, so that a client which never sends a frame also runs into the silence
        // limit.
        peer.lastFrame.start();
        ++accepted;
        connect(socket, &QTcpSocket::readyRead, this, [this, id] { readPeer(id); });
        connect(socket, &QTcpSocket::disconnected, this, [this, id] { dropPeer(id); });
        // The announcement goes out even when silent: a silent Vintor falls quiet after it.
        ChannelControl control;
        control.channels = {keyChannel};
        control.keepAlivePeriodMs = periodMs;
        // Written straight to the socket, since sendFrame() would swallow it in silent mode.
        socket->write(LocalFrame::encode(ChannelControl::controlChannel, control.encode()));
        emit clientConnected();
    }
}

void VintorSimulator::dropPeer(quint64 id)
{
    const auto it = peers.find(id);
    if (it == peers.end())
        return;
    // The pointer is taken out first because erase() destroys the Peer that holds it.
    const QPointer<QTcpSocket> socket = it->socket;
    peers.erase(it);
    // A task belongs to the session, so it ends with the holder and another client can then open a
    // session. Losing any other peer leaves the task running.
    if (holder == id) {
        holder = 0;
        stepTimer.stop();
        task.reset();
    }
    if (socket) {
        // abort() can emit disconnected at once; unhooking first keeps it from coming back into
        // this method. The deletion is deferred because the call may come from one of the socket's
        // own signals.
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    emit clientDisconnected();
}

void VintorSimulator::readPeer(quint64 id)
{
    // One readyRead may bring several frames or part of one, so reading goes on until the reader
    // reports Incomplete. What it has so far stays in the peer's reader for the next call.
    for (;;) {
        const auto it = peers.find(id);
        if (it == peers.end() || !it->socket)
            return;
        switch (it->reader.read(*it->socket)) {
        case LocalFrame::Result::Incomplete:
            return;
        // After a bad marker or length the start of the next frame is unknown, so the connection
        // is given up.
        case LocalFrame::Result::BadMarker:
        case LocalFrame::Result::BadLength:
            qInfo("[VintorSim] Damaged frame, connection %llu closed", id);
            dropPeer(id);
            return;
        case LocalFrame::Result::Frame:
            break;
        }
        // Any whole frame counts as a sign of life, even one on a channel that is otherwise
        // ignored.
        it->lastFrame.restart();
        const quint8 channel = it->reader.channel();
        // Channel and payload are copied out before request() runs, so nothing here depends on the
        // iterator afterwards.
        const QByteArray payload = it->reader.payload();
        if (channel == ChannelControl::controlChannel) {
            if (ChannelControl::decode(payload).code == ChannelControl::keepAlive)
                ++keepAlives;
        } else if (channel == keyChannel) {
            request(id, payload);
        }
    }
}

void VintorSimulator::request(quint64 id, const QByteArray &payload)
{
    QDataStream in(payload);
    qint8 code = 0;
    in >> code;
    if (in.status() != QDataStream::Ok)
        return;
    // Recorded before the session check, so requests() also lists messages that are then refused.
    requestCodes.append(code);
    emit requestReceived(code);
    Peer &peer = peers[id];
    if (code == SkdMessage::OpenSession) {
        openSession(id, peer, in);
        return;
    }
    // Applies to every code but OpenSession, StopTask included, so a connection without the
    // session cannot stop the holder's task.
    if (!peer.granted) {
        sendFrame(peer, keyChannel,
                  message(SkdMessage::SessionAnswer, false, qint8(SkdMessage::AuthorisationRequired)));
        return;
    }

    Task next;
    switch (code) {
    case SkdMessage::StopTask:
        stepTimer.stop();
        task.reset();
        return;
    case SkdMessage::Search:
        next.kind = Task::Search;
        break;
    case SkdMessage::ReadKeys: {
        qint8 address = 0;
        in >> address;
        // A read without its address is dropped without a reply, whereas a damaged write table
        // below is answered with an error.
        if (in.status() != QDataStream::Ok)
            return;
        next.kind = Task::Read;
        next.address = quint8(address);
        break;
    }
    case SkdMessage::WriteKeys: {
        qint8 address = 0;
        QByteArray table;
        in >> address >> table;
        const auto decoded =
            in.status() == QDataStream::Ok ? SkdMessage::DeviceKeyTable::decode(table) : std::nullopt;
        if (!decoded) {
            sendFrame(peer, keyChannel, errorMessage(QStringLiteral("Повреждённая таблица ключей.")));
            return;
        }
        next.kind = Task::Write;
        next.address = quint8(address);
        next.table = *decoded;
        break;
    }
    default:
        return;
    }
    startTask(std::move(next));
}

// Reasons are tried in order: a forced refusal, then the password, then a session held elsewhere.
// A wrong password is therefore reported as such even while another connection holds the session.
// The holder may open again, but failing then costs it the session.
void VintorSimulator::openSession(quint64 id, Peer &peer, QDataStream &in)
{
    QByteArray given;
    in >> given;
    qint8 reason = SkdMessage::Granted;
    if (refusal >= 0)
        reason = qint8(refusal);
    else if (in.status() != QDataStream::Ok || given != password)
        reason = SkdMessage::WrongPassword;
    else if (holder != 0 && holder != id)
        reason = SkdMessage::SessionHeld;
    // The second condition keeps a forced refusal from granting the session even if its reason
    // equals Granted.
    peer.granted = reason == SkdMessage::Granted && refusal < 0;
    if (peer.granted)
        holder = id;
    else if (holder == id)
        holder = 0;
    sendFrame(peer, keyChannel, message(SkdMessage::SessionAnswer, peer.granted, reason));
}

// There is room for one task: a new request replaces a running one, whose closing message is never
// sent. Restarting stepTimer also cancels any step or wait still pending for the old task.
void VintorSimulator::startTask(Task &&next)
{
    next.id = ++taskCounter;
    task = std::move(next);
    scheduleStep();
}

void VintorSimulator::scheduleStep()
{
    // Even with a delay of 0 the step runs from the event loop, so a StopTask or a disconnection
    // can get in between two steps.
    stepTimer.start(stepDelayMs);
}

void VintorSimulator::step()
{
    if (!task)
        return;
    if (injectedError) {
        // Copied out before the reset, which destroys the stored pair. The error is thus reported
        // once.
        const auto [text, last] = *injectedError;
        injectedError.reset();
        if (last) {
            endTask(errorMessage(text));
            return;
        }
        // The task survives this error and does its ordinary step right after it.
        sendToHolder(errorMessage(text, false));
    }
    switch (task->kind) {
    case Task::Search:
        searchStep();
        break;
    case Task::Read:
        readStep();
        break;
    case Task::Write:
        writeStep();
        break;
    }
}

void VintorSimulator::searchStep()
{
    // A total of 0 means the addresses are not gathered yet. The total is kept apart from scan,
    // which shrinks by one per step.
    if (task->total == 0) {
        for (const quint8 address : controllers.addresses()) {
            if (controllers.controller(address).present)
                task->scan.append(address);
        }
        task->total = int(task->scan.size());
        if (task->total == 0) {
            endTask(message(SkdMessage::SearchFinished));
            return;
        }
    }
    const SimDevice device = controllers.controller(task->scan.takeFirst());
    // The percentage is taken before done grows: three controllers report 0, 33 and 66, and
    // SearchFinished stands for the end.
    sendToHolder(message(SkdMessage::DeviceFound, qint8(percent(task->done, task->total)),
                         qint8(device.address), qint8(device.type), qint16(device.version)));
    if (++task->done >= task->total) {
        endTask(message(SkdMessage::SearchFinished));
        return;
    }
    scheduleStep();
}

// On false the caller must return at once: the task is either waiting or already destroyed by
// endTask(). On true, task->device holds a copy of the controller that later steps work on.
bool VintorSimulator::controllerReady()
{
    if (task->countChecked)
        return true;
    const quint8 address = task->address;
    // Looked up again after the wait, so a controller that appears in the meantime is still
    // served.
    if (!controllers.addresses().contains(address) || !controllers.controller(address).present) {
        // Silence from the controller: the task waits for its answer time and gives up.
        if (!task->waited) {
            task->waited = true;
            stepTimer.start(answerTimeoutMs);
            return false;
        }
        endTask(errorMessage(QStringLiteral("Превышено время ожидания ответа от прибора.")));
        return false;
    }
    task->device = controllers.controller(address);
    if (task->device.type != ControllerBus::controllerType) {
        endTask(errorMessage(QStringLiteral("Прибор %1 не является прибором В3000-2.").arg(address)));
        return false;
    }
    const quint16 capacity = SimKeyStore::capacity(task->device);
    if (task->device.keyCount > capacity) {
        endTask(errorMessage(QStringLiteral("Прибор %1 поддерживает %2 ключей, а в нём записано %3.")
                                 .arg(address)
                                 .arg(capacity)
                                 .arg(task->device.keyCount)));
        return false;
    }
    task->countChecked = true;
    task->done = 0;
    return true;
}

void VintorSimulator::readStep()
{
    if (!controllerReady())
        return;
    SimDevice &device = task->device;
    task->total = device.keyCount;
    // Record numbers start at 1. With 150 keys the steps cover 1-64, 65-128 and 129-150 and report
    // 42, 85 and 100 percent. With no keys the loop is skipped and an empty list goes out without
    // progress.
    const int last = std::min(task->done + recordsPerStep, task->total);
    for (int number = task->done + 1; number <= last; ++number) {
        bool changed = false;
        const QByteArray answer = SimKeyStore::execute(device, 0, ControllerBus::readKey,
                                                       recordParameters(0, quint16(number)), &changed);
        // The record's fields begin at byte 5 of the answer.
        const KeyRecord::Fields key = KeyRecord::decode(answer, 5);
        task->list.codes.append(key.code);
        task->list.types.append(key.typeByte);
        task->list.levels.append(key.level);
        task->list.startDates.append(key.start);
        task->list.endDates.append(key.end);
    }
    task->done = last;
    if (task->total > 0)
        sendToHolder(message(SkdMessage::Progress, qint8(percent(task->done, task->total))));
    if (task->done >= task->total) {
        endTask(message(SkdMessage::KeyList, qint8(task->address), task->list.encode()));
        return;
    }
    scheduleStep();
}

void VintorSimulator::writeStep()
{
    if (!task->countChecked) {
        if (!controllerReady())
            return;
        const SkdMessage::DeviceKeyTable &table = task->table;
        const quint16 capacity = SimKeyStore::capacity(task->device);
        // The table's positions refer to the keys as last read. If the count has changed since,
        // they could point at other records, so nothing is written.
        if (task->device.keyCount != table.countReadBefore) {
            endTask(
                errorMessage(QStringLiteral("Не совпадает количество ключей в приборе №%1 и ранее считанное "
                                            "количество ключей для этого прибора. Требуется повторное "
                                            "считывание ключей из прибора.")
                                 .arg(task->address)));
            return;
        }
        if (capacity < table.countToWrite) {
            endTask(errorMessage(QStringLiteral("Прибор %1 поддерживает %2 ключей, а пытаемся записать %3.")
                                     .arg(task->address)
                                     .arg(capacity)
                                     .arg(table.countToWrite)));
            return;
        }
        // The shortest list sets the total, so the at() calls below stay in range when the lists
        // differ in length.
        task->total = int(std::min({table.records.size(), table.codes.size(), table.types.size(),
                                    table.levels.size(), table.startDates.size(), table.endDates.size()}));
    }
    SimDevice &device = task->device;
    const SkdMessage::DeviceKeyTable &table = task->table;
    const int last = std::min(task->done + recordsPerStep, task->total);
    for (int i = task->done; i < last; ++i) {
        // Positions count from 0 and records from 1. With 10 keys read before, position 3 rewrites
        // record 4, while position 10 asks for a new record.
        const quint16 position = table.records.at(i);
        const quint16 number =
            position < table.countReadBefore ? quint16(position + 1) : ControllerBus::newRecord;
        bool changed = false;
        const QByteArray answer = SimKeyStore::execute(
            device, 0, ControllerBus::writeKey,
            recordParameters(ControllerBus::keyRecordTag, number) +
                KeyRecord::encode(table.codes.at(i), table.types.at(i), table.levels.at(i),
                                  table.startDates.at(i), table.endDates.at(i)),
            &changed);
        if (quint8(answer.at(4)) != ControllerBus::keyWritten) {
            // Keeps the records written before the failing one.
            controllers.setController(device);
            endTask(errorMessage(QStringLiteral("Один из ключей не записан.")));
            return;
        }
    }
    task->done = last;
    // The count is set after the last record, and only if the writes have not already brought it
    // to countToWrite. It goes low byte first behind the register: 300 is sent as 2C 01.
    if (task->done >= task->total && device.keyCount != table.countToWrite) {
        QByteArray count;
        count.append(char(ControllerBus::countRegister));
        count.append(char(table.countToWrite & 0xFF));
        count.append(char(table.countToWrite >> 8));
        bool changed = false;
        SimKeyStore::execute(device, 0, ControllerBus::writeCount, count, &changed);
    }
    // What is written stays written, as in a controller, even when the task is stopped afterwards.
    controllers.setController(device);
    if (task->total > 0)
        sendToHolder(message(SkdMessage::Progress, qint8(percent(task->done, task->total))));
    if (task->done >= task->total) {
        endTask(message(SkdMessage::WriteFinished, qint8(task->address)));
        return;
    }
    scheduleStep();
}

// Destroys the task, so callers must not touch it afterwards. The closing message is already built
// by then and does not depend on it.
void VintorSimulator::endTask(const QByteArray &lastMessage)
{
    stepTimer.stop();
    task.reset();
    if (!lastMessage.isEmpty())
        sendToHolder(lastMessage);
}

void VintorSimulator::sendToHolder(const QByteArray &bytes)
{
    // With no holder the message is dropped.
    const auto it = peers.find(holder);
    if (holder != 0 && it != peers.end())
        sendFrame(*it, keyChannel, bytes);
}

void VintorSimulator::sendFrame(Peer &peer, quint8 channel, const QByteArray &payload)
{
    // The one gate for silent mode, shared by answers, task messages and keep-alives.
    if (silent || !peer.socket)
        return;
    peer.socket->write(LocalFrame::encode(channel, payload));
}

void VintorSimulator::keepAliveTick()
{
    const qint32 clientPeriod = periodMs > clientShortestPeriodMs ? periodMs : clientDefaultPeriodMs;
    // A copy of the keys, since dropping a silent peer changes the map.
    const QList<quint64> ids = peers.keys();
    for (const quint64 id : ids) {
        Peer &peer = peers[id];
        // A client sends a frame at least once in each of its periods.
        if (peer.lastFrame.elapsed() > 2 * qint64(clientPeriod) + silenceGraceMs) {
            qInfo("[VintorSim] Connection %llu silent, closed", id);
            dropPeer(id);
            continue;
        }
        // Silent mode stops this frame but not the check above, so quiet clients are still
        // dropped. For a 20000 ms period the limit is 42000 ms.
        sendFrame(peer, ChannelControl::controlChannel, ChannelControl::keepAliveMessage());
    }
}
