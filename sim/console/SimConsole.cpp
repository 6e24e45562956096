/*
 * Answers a server's request frames as one console would. A poll fetches the next payload from a
 * queue; a data request is logged, run and acknowledged at once, and whatever it has to report
 * joins that queue for a later poll. One answer at a time is outstanding, and it is sent again
 * under the same sequence number until its acknowledgement arrives. Events, raised from outside or
 * as the reaction to a control command, first update the device states held in config and then
 * enter the same queue, so the server sees answers and events in the order they arose.
 */
#include "SimConsole.h"

#include "SimKeyStore.h"
#include "SimProtocol.h"

using namespace SimProtocol;

namespace {

// Lowest byte first, and bits beyond size bytes are dropped: 0x0123 with size 2 gives 0x23, 0x01.
void appendLittleEndian(QByteArray &out, quint64 value, int size)
{
    for (int i = 0; i < size; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

} // namespace

SimConsole::SimConsole(const SimConsoleSetup &setup, QObject *parent) : QObject(parent), config(setup)
{
    // The map key decides the address, so a differing address inside a device's setup is
    // overwritten.
    for (auto it = config.devices.begin(); it != config.devices.end(); ++it)
        it->address = it.key();
    if (config.clock.isValid())
        setClock(config.clock);
}

// No value means that the console stays silent: after an acknowledgement, for a data request too
// short to hold class and sequence, and for an unknown frame type.
std::optional<ConsoleFrame> SimConsole::handleRequest(const ConsoleFrame &request)
{
    const quint8 frameSequence = request.sequence;
    const QByteArray &payload = request.payload;
    switch (request.type) {
    case requestAck:
        // Only the acknowledgement of the outstanding answer releases it; a late or doubled one
        // with another number is ignored. With acknowledgementsLost set the answer stays, and the
        // next poll repeats it.
        if (outstanding && outstanding->sequence == frameSequence && !acknowledgementsLost) {
            outstanding.reset();
            emit answerAcknowledged(frameSequence);
        }
        return std::nullopt;
    case requestPoll:
        return dataOrEmpty(frameSequence);
    case requestData: {
        if (payload.size() < 2)
            return std::nullopt;
        SimCommand command;
        command.console = config.address;
        command.frameSequence = frameSequence;
        command.cls = quint8(payload.at(0));
        command.commandSequence = quint8(payload.at(1));
        // Device commands carry a device address before the function, which moves the function and
        // the parameters back by one byte.
        if (command.cls == classDevice) {
            command.device = quint8(byteAt(payload, 2));
            command.function = quint8(byteAt(payload, 3));
            command.params = payload.mid(4);
        } else {
            command.function = quint8(byteAt(payload, 2));
            command.params = payload.mid(3);
        }
        command.payload = payload;
        // A request whose acknowledgement was lost comes again unchanged: acknowledge, do not rerun.
        command.repeated = payload == lastCommandPayload;
        // The whole payload is compared, command sequence included, so the same order under a new
        // sequence number runs again. Only the directly preceding command is remembered: A, B, A
        // runs A twice.
        lastCommandPayload = payload;
        commandLog.append(command);
        if (commandLog.size() > commandLogLimit)
            commandLog.removeFirst();
        // A repeat is still logged and signalled; only its effect is skipped.
        if (!command.repeated)
            runCommand(command);
        emit commandReceived(command);

        // Built after runCommand so that the flag for waiting answers already covers what this
        // command has just queued.
        ConsoleFrame ack;
        ack.address = config.address;
        ack.sequence = frameSequence;
        ack.type = answerType(answerAck);
        return ack;
    }
    default:
        return std::nullopt;
    }
}

// Used for acknowledgements, which carry no data themselves, so an outstanding answer counts as
// waiting along with the queue.
quint8 SimConsole::answerType(quint8 base) const
{
    const bool more = outstanding.has_value() || !queue.isEmpty();
    return quint8(base | (more ? answerMoreWaiting : 0));
}

// Sends the outstanding answer, taking a new one from the queue only when none is open. With A and
// B queued and nextSequence at 255, the first poll gets A as 255 with the more flag; a poll
// without acknowledgement gets A as 255 again, and after it is acknowledged B follows as 1 without
// the flag.
ConsoleFrame SimConsole::dataOrEmpty(quint8 frameSequence)
{
    ConsoleFrame answer;
    answer.address = config.address;
    bool repeated = true;
    if (!outstanding && !queue.isEmpty()) {
        outstanding = Outstanding{nextSequence, queue.takeFirst()};
        // The count wraps from 255 to 1, leaving out 0.
        nextSequence = nextSequence == 255 ? 1 : nextSequence + 1;
        repeated = false;
    }
    if (!outstanding) {
        // An empty answer echoes the number of the poll, while a data answer carries its own
        // number, the one to be acknowledged.
        answer.sequence = frameSequence;
        answer.type = answerEmpty;
        return answer;
    }
    answer.sequence = outstanding->sequence;
    // Here only the queue counts, since the outstanding answer is the one being sent.
    answer.type = quint8(answerData | (queue.isEmpty() ? 0 : answerMoreWaiting));
    answer.hasData = true;
    answer.payload = outstanding->payload;
    emit answerSent(outstanding->sequence, outstanding->payload, repeated);
    return answer;
}

// Applies the event to the stored states, then queues it, so a state query that follows agrees
// with the event. An event for an unknown device changes no state but is queued all the same.
void SimConsole::raiseEvent(const SimEvent &event)
{
    SimEvent e = event;
    const quint16 key = quint16((e.device << 8) | e.unit);
    SimDevice *device = findDevice(e.device);
    // A zone event that leaves other1 negative gets the zone's partition from the setup; a value
    // given by the caller is kept.
    if (device && e.target == SimEvent::Zone && e.other1 < 0 && device->zones.contains(e.unit) &&
        device->zones.value(e.unit).partition != 0)
        e.other1 = device->zones.value(e.unit).partition;
    if (e.target != SimEvent::NoTarget && e.state >= 0)
        setObjectState(e.target, key, quint8(e.state));
    // Unit 0 stands for the device itself. Its last tamper or power code is stored and later
    // reported by the zone state command for zone 0.
    if (device && e.unit == 0) {
        if (e.code == tamperCodeA || e.code == tamperCodeB) {
            device->tamper = e.code;
            emit deviceChanged(e.device);
        } else if (e.code == powerCodeA || e.code == powerCodeB) {
            device->power = e.code;
            emit deviceChanged(e.device);
        }
    }
    // The time is stamped when the event is queued, from the simulated clock, so a slow poll or a
    // later clock change does not alter it.
    queueAnswer(eventPayload(e, clock()));
    emit eventQueued(queue.last());
}

// Anything beyond answerPayloadMax is cut off, so a longer payload arrives truncated and not split
// over two answers.
void SimConsole::queueAnswer(const QByteArray &payload)
{
    queue.append(payload.left(answerPayloadMax));
}

// The outstanding answer counts until it is acknowledged, even though it has left the queue.
int SimConsole::waitingAnswers() const
{
    return int(queue.size()) + (outstanding ? 1 : 0);
}

std::optional<quint8> SimConsole::outstandingSequence() const
{
    if (!outstanding)
        return std::nullopt;
    return outstanding->sequence;
}

QDateTime SimConsole::clock() const
{
    return QDateTime::currentDateTime().addMSecs(clockOffsetMs);
}

void SimConsole::setClock(const QDateTime &time)
{
    // Only the distance to the host's clock is stored, so the simulated clock keeps running. Set
    // to 13:00 when the host shows 12:00, it holds 3600000 ms and reads 13:05 five minutes later.
    clockOffsetMs = QDateTime::currentDateTime().msecsTo(time);
    emit clockChanged(time);
}

bool SimConsole::hasDevice(quint8 address) const
{
    return config.devices.contains(address);
}

SimDevice SimConsole::device(quint8 address) const
{
    return config.devices.value(address);
}

void SimConsole::setDevice(const SimDevice &device)
{
    config.devices.insert(device.address, device);
    emit deviceChanged(device.address);
}

// An absent device keeps its entry and states and has them again when it returns; meanwhile
// commands to it are answered as for an unknown device.
void SimConsole::setDevicePresent(quint8 address, bool present)
{
    if (SimDevice *d = findDevice(address)) {
        d->present = present;
        emit deviceChanged(address);
    }
}

QByteArray SimConsole::zoneStates(quint16 key) const
{
    // The high byte of the key is the device and the low byte the unit: 0x0305 is unit 5 of device
    // 3. value() returns defaults for a missing device or zone, so the result is then empty and no
    // entry is created.
    return config.devices.value(quint8(key >> 8)).zones.value(quint8(key & 0xFF)).states;
}

void SimConsole::setZoneStates(quint16 key, const QByteArray &states)
{
    SimDevice *d = findDevice(quint8(key >> 8));
    // The check must come before the [] below, which would otherwise add a zone that the setup
    // does not have.
    if (!d || !d->zones.contains(quint8(key & 0xFF)))
        return;
    d->zones[quint8(key & 0xFF)].states = states;
    emit objectChanged(SimEvent::Zone, key);
}

int SimConsole::exitState(quint16 key) const
{
    return config.devices.value(quint8(key >> 8)).exits.value(quint8(key & 0xFF), 0);
}

int SimConsole::relayState(quint16 key) const
{
    return config.devices.value(quint8(key >> 8)).relays.value(quint8(key & 0xFF), 0);
}

int SimConsole::readerState(quint16 key) const
{
    return config.devices.value(quint8(key >> 8)).readers.value(quint8(key & 0xFF), 0);
}

void SimConsole::setObjectState(SimEvent::Target target, quint16 key, quint8 state)
{
    SimDevice *d = findDevice(quint8(key >> 8));
    const quint8 number = quint8(key & 0xFF);
    if (!d)
        return;
    QMap<quint8, quint8> *objects = nullptr;
    switch (target) {
    case SimEvent::Zone:
        // A zone holds a list of state bytes, and a single new state replaces the whole list.
        setZoneStates(key, QByteArray(1, char(state)));
        return;
    case SimEvent::Exit:
        objects = &d->exits;
        break;
    case SimEvent::Relay:
        objects = &d->relays;
        break;
    case SimEvent::Reader:
        objects = &d->readers;
        break;
    case SimEvent::NoTarget:
        return;
    }
    // A unit missing from the setup is neither created nor signalled.
    if (!objects->contains(number))
        return;
    objects->insert(number, state);
    emit objectChanged(target, key);
}

SimDevice *SimConsole::findDevice(quint8 address)
{
    auto it = config.devices.find(address);
    return it == config.devices.end() ? nullptr : &it.value();
}

// Makes the four-byte head that starts a device's answers; the command sequence in it ties the
// answer to its command.
QByteArray SimConsole::deviceAnswer(quint8 sequence, quint8 device, quint8 function) const
{
    QByteArray out;
    out.append(char(kindDeviceAnswer));
    out.append(char(sequence));
    out.append(char(device));
    out.append(char(function));
    return out;
}

void SimConsole::runCommand(const SimCommand &command)
{
    if (command.cls == classPoll)
        runPoll(command);
    else if (command.cls == classDevice)
        runDeviceCommand(command);
}

// Each known function queues the three-byte head, followed by its data if it has some.
void SimConsole::runPoll(const SimCommand &c)
{
    QByteArray out;
    out.append(char(kindPollAnswer));
    out.append(char(c.commandSequence));
    out.append(char(c.function));
    switch (c.function) {
    case pollConsoleInfo:
        out.append(char(config.model));
        appendLittleEndian(out, config.version, 2);
        break;
    case pollSetClock: {
        const QDateTime time = clockFromBytes(c.params, 0);
        // An unusable time leaves the clock alone, yet the head is still queued as the answer.
        if (time.isValid())
            setClock(time);
        break;
    }
    case pollClock:
        out.append(clockBytes(clock()));
        break;
    case pollDeviceList:
        out.append(presenceMaps(config.devices));
        break;
    case pollDeviceInfo: {
        const quint8 address = quint8(byteAt(c.params, 0));
        const SimDevice *d = findDevice(address);
        // An unknown or absent device is reported with type 0 and version 0, so the server gets an
        // answer either way.
        const bool known = d && d->present;
        out.append(char(address));
        out.append(char(known ? d->type : 0));
        appendLittleEndian(out, known ? d->version : 0, 2);
        break;
    }
    default:
        return; // acknowledged, nothing to report
    }
    queueAnswer(out);
}

// Queries build an answer and queue it at the end. The control commands return early instead:
// their result is a changed state and the event that react() may raise.
void SimConsole::runDeviceCommand(const SimCommand &c)
{
    SimDevice *d = findDevice(c.device);
    // This answer names no device, only the command sequence, so that number alone shows which
    // command failed.
    if (!d || !d->present) {
        QByteArray out;
        out.append(char(kindDeviceSilent));
        out.append(char(c.commandSequence));
        out.append(char(deviceSilentReason));
        queueAnswer(out);
        return;
    }
    const QByteArray &p = c.params;
    const quint8 s = c.commandSequence;
    const quint16 base = quint16(c.device << 8);
    QByteArray out;
    switch (c.function) {
    case fnDescribe:
        out = deviceAnswer(s, c.device, answerDescription);
        out.append(char(d->type));
        appendLittleEndian(out, d->version, 2);
        break;
    case fnZoneControl:
        // The parameters are zone and action. The -1 means that the action brings no state of its
        // own, so the zone changes only if the configured reaction names one.
        react(config.zoneActions.value(quint8(byteAt(p, 1))), SimEvent::Zone, base | byteAt(p, 0), -1);
        return;
    case fnRelayControl:
        // Here the action itself serves as the default state: action 1 for relay 5 of device 3
        // sets 0x0305 to 1 unless the reaction names another state.
        react(config.relayActions.value(quint8(byteAt(p, 1))), SimEvent::Relay, base | byteAt(p, 0),
              byteAt(p, 1));
        return;
    case fnReaderControl:
        // The action comes before the reader number.
        react(config.readerActions.value(quint8(byteAt(p, 0))), SimEvent::Reader, base | byteAt(p, 1),
              byteAt(p, 0));
        return;
    case fnDisplay:
        // For a text, byte 1 is its length and the characters start at byte 2; both displayTextMax
        // and the bytes really present limit what is stored.
        if (byteAt(p, 0) == displayBeep)
            d->beep = byteAt(p, 1);
        else if (byteAt(p, 0) == displayText)
            d->displayText = p.mid(2, std::min(byteAt(p, 1), displayTextMax));
        emit deviceChanged(c.device);
        return;
    case fnZoneState: {
        const quint8 zone = quint8(byteAt(p, 0));
        out = deviceAnswer(s, c.device, answerZoneState);
        out.append(char(zone));
        // Tamper and power are each added only when not 0, so the answer for the device itself
        // holds none, one or two state bytes.
        if (zone == 0) {
            if (d->tamper != 0)
                out.append(char(d->tamper));
            if (d->power != 0)
                out.append(char(d->power));
        } else {
            out.append(d->zones.value(zone).states);
        }
        break;
    }
    case fnMeasure: {
        const quint8 zone = quint8(byteAt(p, 0));
        out = deviceAnswer(s, c.device, answerMeasure);
        out.append(char(zone));
        out.append(char(zone == 0 ? d->ownAdc : d->zones.value(zone).adc));
        break;
    }
    case fnExitState:
        out = deviceAnswer(s, c.device, answerExitState);
        // The tag takes the place where the reader answer repeats the number asked for, so the
        // exit number does not come back. An unknown exit reads as 0.
        out.append(char(exitQueryTag));
        out.append(char(d->exits.value(quint8(byteAt(p, 0)), 0)));
        break;
    case fnReaderState:
        out = deviceAnswer(s, c.device, answerReaderState);
        out.append(char(byteAt(p, 0)));
        out.append(char(d->readers.value(quint8(byteAt(p, 0)), 0)));
        break;
    case fnGroupRead:
        // Byte 0 is the group and byte 2 the number of unit bytes that start at byte 3. The head
        // is put in front afterwards, and groupRead already reserves room for it.
        out = groupRead(*d, quint8(byteAt(p, 0)), p.mid(3, byteAt(p, 2)));
        out.prepend(deviceAnswer(s, c.device, answerGroupRead));
        break;
    default:
        // Key functions exist only on devices with a key store; elsewhere they end like an unknown
        // function, without an answer.
        if (d->keyStore && SimKeyStore::handles(c.function)) {
            bool changed = false;
            out = SimKeyStore::execute(*d, s, c.function, p, &changed);
            if (changed)
                emit deviceChanged(c.device);
            break;
        }
        return; // acknowledged, nothing to report
    }
    queueAnswer(out);
}

// Returns the group byte and then one record for each unit found: number, subtype, data length,
// data. Units that the device lacks are skipped, so the answer can hold fewer records than were
// asked for.
QByteArray SimConsole::groupRead(const SimDevice &d, quint8 group, const QByteArray &units) const
{
    QByteArray out;
    out.append(char(group));

    QList<quint8> numbers;
    // The bytes 1, 4, 7, 7 mean relays 1 to 4 and 7. A last byte without a partner is ignored, and
    // a range whose first number is above its last gives nothing. The loop counts in int so that a
    // range up to 255 ends.
    if (group == groupRelays && config.version < relayListVersion) {
        // Older consoles ask for ranges [first, last].
        for (int i = 0; i + 1 < units.size(); i += 2)
            for (int n = quint8(units.at(i)); n <= quint8(units.at(i + 1)); ++n)
                numbers.append(quint8(n));
    } else {
        for (char u : units)
            numbers.append(quint8(u));
    }

    // The size test below counts the 4 bytes of the head added later and 3 for the record's own
    // head, so a first record with one data byte makes 4 + 1 + 3 + 1 = 9. The first record that
    // does not fit ends the list, even if a shorter one follows.
    for (quint8 n : numbers) {
        QByteArray data;
        switch (group) {
        case groupZones:
            if (!d.zones.contains(n))
                continue;
            data = d.zones.value(n).states;
            break;
        case groupAdc:
            // Number 0 is allowed in this group and reads the device's own value, not a zone's.
            if (n != 0 && !d.zones.contains(n))
                continue;
            data.append(char(n == 0 ? d.ownAdc : d.zones.value(n).adc));
            break;
        case groupCounters:
            if (!d.zones.contains(n))
                continue;
            appendLittleEndian(data, d.zones.value(n).counter, 6);
            break;
        case groupIntervals:
            if (!d.zones.contains(n))
                continue;
            appendLittleEndian(data, d.zones.value(n).interval, 4);
            break;
        case groupDust:
            if (!d.zones.contains(n))
                continue;
            data.append(char(d.zones.value(n).dust));
            break;
        case groupExits:
            if (!d.exits.contains(n))
                continue;
            data.append(char(d.exits.value(n)));
            break;
        case groupRelays:
            if (!d.relays.contains(n))
                continue;
            data.append(char(d.relays.value(n)));
            break;
        default:
            continue;
        }
        // Records that would not fit into one answer are left out.
        if (4 + out.size() + 3 + data.size() > answerPayloadMax)
            break;
        out.append(char(n));
        out.append(char(groupRecordSubType));
        out.append(char(data.size()));
        out.append(data);
    }
    return out;
}

// Carries out the configured reaction to a control command: first the state, then the event.
void SimConsole::react(const SimReaction &reaction, SimEvent::Target target, quint16 key, int defaultState)
{
    // A negative state in the reaction means that none is set and defaultState applies; if that is
    // negative too, the object keeps its state.
    const int state = reaction.state >= 0 ? reaction.state : defaultState;
    if (state >= 0)
        setObjectState(target, key, quint8(state));
    // Without an event the change stays silent, and the server learns of it only by asking for the
    // state.
    if (reaction.event < 0)
        return;
    SimEvent event;
    event.device = quint8(key >> 8);
    event.unit = quint8(key & 0xFF);
    event.code = quint8(reaction.event);
    event.target = target;
    // The shapes that let the server credit the event to its command: zone events carry the
    // partition, relay events one extra byte, reader events two words.
    switch (target) {
    case SimEvent::Zone:
        // The partition is not filled in here; raiseEvent takes it from the zone's setup when
        // other1 is negative.
        event.length = 12;
        break;
    case SimEvent::Relay:
        event.other2 = state >= 0 ? state : 0;
        break;
    case SimEvent::Reader:
        event.length = 14;
        break;
    default:
        break;
    }
    raiseEvent(event);
}
