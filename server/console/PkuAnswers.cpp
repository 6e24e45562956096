// What the console's answers carry (the link bookkeeping of every answer is VadazPKUAnswers.cpp): the
// measurement requests sent when the console has nothing to report, device presence, console and
// device descriptions, the clock, and the states and measured values of devices, zones, exits, relays
// and readers. Events are PkuEvents.cpp.

#include "ConsoleAnswer.h"
#include "HostClock.h"
#include "PackedDateTime.h"
#include "VadazPKU.h"
#include "VadazStatic.h"

#include <QVariant>

#include <set>

using namespace ConsoleAnswer;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Requests one empty answer may send from the measurement lists (an open batch of measured values may
// still go out as one more).
constexpr int requestsPerIdleAnswer = 5;
// Cursor steps per list and empty answer: one round over the device addresses.
constexpr int cursorSteps = 127;
constexpr quint8 lastRequestDevice = 127;
// Numbers taken from a device's list per request: counters, intervals, dust levels, measured values.
constexpr int countersPerRequest = 5;
constexpr int intervalsPerRequest = 7;
constexpr int valuesPerBatch = 8;

// A console clock set before this year is not trusted to set the host's clock.
constexpr int firstTrustedConsoleYear = 2020;
// Clocks this many seconds apart are taken as equal.
constexpr quint32 clockTolerance = 2;

// Widths of the parameters in the object records, in bytes.
constexpr int counterBytes = 6;
constexpr int intervalBytes = 4;

// Sub-types of object records that carry a state.
bool isStateRecord(quint8 subType)
{
    return subType == 0 || subType == 1 || subType == 4;
}
constexpr quint8 parameterRecord = 1;

// The state code of highest priority among bytes [from, to) (a missing byte reads as 0): the first code
// whose priority is strictly below every earlier one, starting from 255; a code missing from the
// priority table has 255 and never wins. 0 when none wins.
quint8 mostImportantCode(const QByteArray &bytes, qsizetype from, qsizetype to)
{
    const QMap<quint8, quint8> &priorities = VadazStatic::nameTables.eventPriorities;
    quint8 best = 255;
    quint8 code = 0;
    for (qsizetype i = from; i < to; ++i) {
        const quint8 candidate = byteAt(bytes, i);
        const quint8 priority = priorities.value(candidate, 255);
        if (priority < best) {
            best = priority;
            code = candidate;
        }
    }
    return code;
}

// The last `width` (fewer when the record is shorter) of the record's n data bytes from `from`, as an
// unsigned number, low byte first.
quint64 lastBytesValue(const QByteArray &bytes, qsizetype from, int n, int width)
{
    const int take = qMin(n, width);
    quint64 value = 0;
    for (int i = 0; i < take; ++i)
        value |= quint64(byteAt(bytes, from + n - take + i)) << (8 * i);
    return value;
}

// Takes unit numbers from the front of a device's list: up to `count` non-zero ones; zero bytes are
// taken and dropped.
QByteArray takeUnits(QByteArray &units, int count)
{
    QByteArray taken;
    while (!units.isEmpty() && taken.size() < count) {
        const char unit = units.front();
        units.remove(0, 1);
        if (unit != 0)
            taken.append(unit);
    }
    return taken;
}

template <typename Map> QList<quint16> keysOfDevice(const Map &map, quint8 device)
{
    QList<quint16> keys;
    for (auto it = map.lowerBound(objectKey(device, 0)); it != map.end() && (it.key() >> 8) == device; ++it)
        keys.append(it.key());
    return keys;
}

} // namespace

void VadazPKU::setHostClock(HostClock *clock)
{
    const Lock lock(mutex);
    hostClock = clock;
}

void VadazPKU::processAnswerData(const QByteArray &payload)
{
    switch (byteAt(payload, 0)) {
    case kindEvent:
    case kindEventDateChecked:
        processEventAnswer(payload);
        break;
    case kindPoll:
        processPollAnswer(payload);
        break;
    case kindControl:
        processControlAnswer(payload);
        break;
    default:
        break;
    }
}

// --- Measurement requests on an empty answer ------------------------------------------------------

void VadazPKU::processEmptyAnswer()
{
    if (!paramRequestsDue)
        return;
    paramRequestsDue = false;
    const std::lock_guard<std::mutex> params(paramMutex);
    int sent = 0;

    // Counters, intervals and dust levels: one request for the next device of each list, in turn.
    struct ParamList
    {
        QMap<quint8, QByteArray> &devices;
        RequestList cursor;
        PkuCommand::ObjectClass objectClass;
        int perRequest;
    };
    for (const ParamList &list :
         {ParamList{counterRequests, CounterList, PkuCommand::ZoneCounters, countersPerRequest},
          ParamList{intervalRequests, IntervalList, PkuCommand::ZoneIntervals, intervalsPerRequest},
          ParamList{dustRequests, DustList, PkuCommand::ZoneDust, 1}}) {
        if (list.devices.isEmpty())
            continue;
        quint8 &cursor = requestCursors[list.cursor];
        bool found = false;
        for (int step = 0; step < cursorSteps && !found; ++step) {
            cursor = quint8(cursor + 1);
            found = list.devices.contains(cursor);
        }
        if (!found)
            continue;
        QByteArray &units = list.devices[cursor];
        const QByteArray taken = takeUnits(units, list.perRequest);
        // A dust request takes one byte; a zero byte asks for nothing.
        const bool wanted = list.objectClass != PkuCommand::ZoneDust || !taken.isEmpty();
        if (wanted && supportsGroupRequest(cursor)) {
            enqueue(PkuCommand(PkuCommand::ReadObjects, cursor, list.objectClass, 0, taken));
            ++sent;
        }
        if (units.isEmpty())
            list.devices.remove(cursor);
    }

    // Measured values: single requests, or batches of eight for devices that read them together.
    quint8 &cursor = requestCursors[AdcList];
    for (int step = 0; step < cursorSteps && !adcRequests.isEmpty() && sent < requestsPerIdleAnswer; ++step) {
        cursor = cursor >= lastRequestDevice ? 1 : quint8(cursor + 1);
        const auto device = adcRequests.find(cursor);
        if (device == adcRequests.end())
            continue;
        QByteArray &units = device.value();
        const bool grouped = supportsGroupRequest(cursor);
        QByteArray batch;
        while (!units.isEmpty() && sent < requestsPerIdleAnswer) {
            const quint8 unit = quint8(units.front());
            units.remove(0, 1);
            const quint16 key = objectKey(cursor, unit);
            if (unit != 0 && grouped) {
                adcWatched.insert(key);
                batch.append(char(unit));
                if (batch.size() == valuesPerBatch) {
                    enqueue(PkuCommand(PkuCommand::ReadObjects, cursor, PkuCommand::ZoneValues, 0, batch));
                    batch.clear();
                    ++sent;
                }
            } else if (unit != 0 || !isDeviceBelowMinimum(cursor)) {
                adcWatched.insert(key);
                enqueue(PkuCommand(PkuCommand::ReadValue, cursor, unit));
                ++sent;
            }
        }
        if (!batch.isEmpty()) {
            enqueue(PkuCommand(PkuCommand::ReadObjects, cursor, PkuCommand::ZoneValues, 0, batch));
            ++sent;
        }
        if (units.isEmpty())
            adcRequests.erase(device);
    }
}

// --- Poll answers --------------------------------------------------------------------------------------

void VadazPKU::processPollAnswer(const QByteArray &payload)
{
    if (payload.size() < 3)
        return;
    switch (byteAt(payload, 2)) {
    case pollConsoleInfo: {
        Writer writer(*this);
        const bool wasPresent = writer->pkuVersion != 0;
        writer->pkuType = byteAt(payload, 3);
        writer->pkuVersion = wordAt(payload, 4);
        writer.notify(&VadazState::signalUpdateDeviceList, pku);
        // The console itself (address 0) counts as present once it reported a version.
        if (wasPresent != (writer->pkuVersion != 0))
            updateDevicePresence(0);
        break;
    }
    case pollClock:
        processClockAnswer(payload);
        break;
    case pollDeviceList:
        processDeviceList(payload);
        break;
    case pollDevice:
        registerDevice(byteAt(payload, 3), byteAt(payload, 4), wordAt(payload, 5));
        break;
    default:
        break;
    }
}

void VadazPKU::processClockAnswer(const QByteArray &payload)
{
    const QDateTime now = currentTime();
    const quint32 packedConsoleTime = packedDateTimeFromBytes(payload);
    const QDateTime consoleClock = unpackDateTime(packedConsoleTime);

    if (now.date().year() < firstValidHostYear) {
        // The host clock is unset: the console's clock is the better one.
        consoleTime = packedConsoleTime;
        if (consoleClock.isValid() && consoleClock.date().year() >= firstTrustedConsoleYear) {
            HostClock &clock = hostClock ? *hostClock : HostClock::system();
            clock.setTime(consoleClock);
        }
        return;
    }

    // Whole seconds since the epoch, compared as 32-bit numbers; a console date that names no day
    // counts as 0, far from any host time.
    const quint32 host = quint32(now.toSecsSinceEpoch());
    const quint32 console = consoleClock.isValid() ? quint32(consoleClock.toSecsSinceEpoch()) : 0;
    // Every clock answer refreshes the offset, so event dates are corrected by the console's clock as
    // it is now, also after the console's clock was reset.
    clockOffset = host >= console ? host - console : 0;
    if (clockCheckPending && (console - clockTolerance > host || console + clockTolerance < host)) {
        enqueue(PkuCommand(PkuCommand::SetConsoleClock));
        clockCheckPending = false;
    }
}

void VadazPKU::processDeviceList(const QByteArray &payload)
{
    if (payload.size() < secondDeviceMap)
        return;
    const QMap<quint8, quint8> knownDevices = snapshot().deviceTypes;
    for (int address = 0; address < polledAddresses; ++address) {
        const int byte = address / 8;
        const quint8 mask = quint8(1 << (address % 8));
        const bool listed =
            ((byteAt(payload, firstDeviceMap + byte) | byteAt(payload, secondDeviceMap + byte)) & mask) != 0;
        const bool known = knownDevices.contains(quint8(address));
        if (listed && !known) {
            enqueue(PkuCommand(PkuCommand::ReadDevice, quint8(address)));
            enqueue(PkuCommand(PkuCommand::ReadZoneState, quint8(address), 0));
        } else if (!listed && known) {
            forgetDevice(quint8(address));
        }
    }
}

void VadazPKU::forgetDevice(quint8 address)
{
    Writer writer(*this);
    VadazStateMaps &state = writer.maps();
    std::set<quint16> parts;
    const auto addPart = [&parts](const QMap<quint16, quint16> &partOf, quint16 key) {
        const auto part = partOf.constFind(key);
        if (part != partOf.constEnd())
            parts.insert(part.value());
    };

    for (const quint16 reader : keysOfDevice(state.rdState, address)) {
        rdOrigins.remove(reader);
        state.rdState.remove(reader);
        writer.notify(&VadazState::signalUpdateRd, pku, reader);
    }
    for (const quint16 relay : keysOfDevice(state.rlState, address)) {
        rlOrigins.remove(relay);
        state.rlState.remove(relay);
        writer.notify(&VadazState::signalUpdateRl, pku, relay);
    }
    for (const quint16 exit : keysOfDevice(state.exState, address)) {
        state.exState.remove(exit);
        writer.notify(&VadazState::signalUpdateEx, pku, exit);
        addPart(exPart, exit);
    }
    for (const quint16 zone : keysOfDevice(state.shState, address)) {
        shOrigins.remove(zone);
        state.shState.remove(zone);
        writer.notify(&VadazState::signalUpdateSh, pku, zone);
        addPart(shPart, zone);
    }
    if (isTypeRip(address))
        updateDeviceZones(address);
    else if (isTypeAspt(address))
        updateDeviceState(address);
    const auto devicePart = devPart.constFind(address);
    if (devicePart != devPart.constEnd())
        parts.insert(devicePart.value());

    state.deviceTypes.remove(address);
    state.deviceVersions.remove(address);
    state.deviceState.remove(address);
    state.deviceWord.remove(address);
    codeFlags.remove(address);
    tamperCodes.remove(address);
    powerCodes.remove(address);
    stateChanged();

    for (const quint16 part : parts)
        updatePart(part);
    // The device's aggregate follows its absence as well.
    updateDeviceAgreg(address);
    writer.notify(&VadazState::signalUpdateDeviceList, pku);
    writer.notify(&VadazState::signalUpdateDeviceState, pku, address);
}

void VadazPKU::registerDevice(quint8 address, quint8 type, quint16 version)
{
    const Lock lock(mutex);
    Writer writer(*this);
    writer->deviceTypes.insert(address, type);
    writer->deviceVersions.insert(address, version);
    writer.notify(&VadazState::signalUpdateDeviceList, pku);
    // A present device counts in its partition and its aggregate.
    updateDevicePresence(address);

    const bool powerDevice = isTypeRip(address) || isTypeAspt(address);
    if (!powerDevice && (tamperCodes.contains(address) || powerCodes.contains(address)))
        setDeviceState(address, quint16(tamperCodes.value(address, 0) << 8 | powerCodes.value(address, 0)));

    const auto firstPair = VadazStatic::firstZonePairs().constFind(type);
    if (devType.value(address, 0) == type && firstPair != VadazStatic::firstZonePairs().constEnd()) {
        enqueue(PkuCommand(PkuCommand::ReadZoneState, address, firstPair.value()));
        enqueue(PkuCommand(PkuCommand::ReadZoneState, address, quint8(firstPair.value() + 1)));
    }

    QList<quint8> zones = devSh.value(address);
    if (onlyShInPart && !powerDevice) {
        zones.removeIf([this, address](quint8 zone) { return !shPart.contains(objectKey(address, zone)); });
    }
    queueShStates(type, address, version, zones);

    for (const quint8 reader : devRd.value(address)) {
        if (hasReaders(type))
            enqueue(PkuCommand(PkuCommand::ReadReaderState, address, reader));
        else
            writer.notify(&VadazState::signalUpdateRd, pku, objectKey(address, reader));
    }

    queueExStates(type, address, version, devEx.value(address));

    QList<quint8> relays = devRl.value(address);
    const QList<quint8> actuators = devActuator.value(address);
    relays.removeIf([&actuators](quint8 relay) { return actuators.contains(relay); });
    queueRlStates(type, address, version, relays);

    if (hasReaders(type)) {
        for (const quint8 exit : {quint8(1), quint8(2)}) {
            const auto code = exitCodes.constFind(objectKey(address, exit));
            if (code != exitCodes.constEnd())
                setExState(code.key(), code.value());
        }
    }
}

// --- Control answers --------------------------------------------------------------------------------

void VadazPKU::processControlAnswer(const QByteArray &payload)
{
    const quint8 device = byteAt(payload, 2);
    if (payload.size() < controlMinSize) {
        registerDevice(device, 0, 0);
        return;
    }
    switch (byteAt(payload, 3)) {
    case answerDescription:
    case answerDescribed:
        registerDevice(device, byteAt(payload, 4), wordAt(payload, 5));
        break;
    case answerState:
        processStateAnswer(payload);
        break;
    case answerValue:
        storeADCValue(objectKey(device, byteAt(payload, 4)), byteAt(payload, 5));
        break;
    case answerExit: {
        const auto query = exitQuerySeq.find(byteAt(payload, 1));
        if (query == exitQuerySeq.end())
            break;
        const quint8 exit = query.value();
        exitQuerySeq.erase(query);
        if (payload.size() > 4 && byteAt(payload, 4) == exitStateTag)
            setExState(objectKey(device, exit), byteAt(payload, 5));
        break;
    }
    case answerReader:
        setRdState(objectKey(device, byteAt(payload, 4)), byteAt(payload, 5));
        break;
    case answerObjects:
        processObjectRecords(payload);
        break;
    default:
        break;
    }
}

void VadazPKU::processStateAnswer(const QByteArray &payload)
{
    const quint8 device = byteAt(payload, 2);
    const quint8 zone = byteAt(payload, 4);
    if (zone != 0) {
        if (payload.size() < zoneStateMinSize)
            return;
        const quint8 code = mostImportantCode(payload, 5, payload.size());
        if (code != 0) {
            clearPendingSh(objectKey(device, zone), code);
            setShState(objectKey(device, zone), code);
        }
        return;
    }

    // The device itself: its last tamper and power codes.
    quint8 tamper = 0;
    quint8 power = 0;
    for (qsizetype i = 5; i < payload.size(); ++i) {
        const quint8 code = byteAt(payload, i);
        if (isTamperCode(code))
            tamper = code;
        else if (isPowerCode(code))
            power = code;
    }
    bool changed = false;
    const bool powerDevice = isTypeRip(device) || isTypeAspt(device);
    // A power supply's power byte follows its own loops, not the state answer.
    if (powerDevice)
        power = quint8(snapshot().deviceWord.value(device, 0) & 0xFF);
    if (power != 0) {
        if (!powerDevice)
            codeFlags[device] |= powerFromState;
        changed |= storeCode(powerCodes, device, power);
    } else {
        power = powerCodes.value(device, 0);
    }
    if (tamper != 0) {
        codeFlags[device] |= tamperFromState;
        changed |= storeCode(tamperCodes, device, tamper);
    } else {
        tamper = tamperCodes.value(device, 0);
    }
    if (changed)
        stateChanged();
    const quint16 word = quint16(tamper << 8 | power);
    if (word != 0)
        setDeviceState(device, word);
}

void VadazPKU::processObjectRecords(const QByteArray &payload)
{
    if (payload.size() < objectAnswerMinSize)
        return;
    const quint8 device = byteAt(payload, 2);
    const quint8 objectClass = byteAt(payload, 4);
    switch (objectClass) {
    case PkuCommand::ZoneStates:
    case PkuCommand::ZoneValues:
    case PkuCommand::ExitStates:
    case PkuCommand::ZoneCounters:
    case PkuCommand::ZoneIntervals:
    case PkuCommand::ZoneDust:
    case PkuCommand::RelayStates:
        break;
    default:
        return;
    }
    // Values and parameters need every data byte; a state record reads a missing byte as 0.
    const bool wholeRecordsOnly = objectClass != PkuCommand::ZoneStates &&
                                  objectClass != PkuCommand::ExitStates &&
                                  objectClass != PkuCommand::RelayStates;

    const qsizetype size = payload.size();
    for (qsizetype record = objectRecordsFrom; record + objectRecordHeader < size;) {
        const quint8 number = byteAt(payload, record);
        const quint8 subType = byteAt(payload, record + 1);
        const int n = byteAt(payload, record + 2);
        const qsizetype data = record + objectRecordHeader;
        record = data + n;
        if (wholeRecordsOnly && data + n > size)
            continue;
        const quint16 key = objectKey(device, number);
        switch (objectClass) {
        case PkuCommand::ZoneStates:
            if (isStateRecord(subType)) {
                const quint8 code = mostImportantCode(payload, data, data + n);
                if (code != 0) {
                    clearPendingSh(key, code);
                    setShState(key, code);
                }
            }
            break;
        case PkuCommand::ZoneValues:
            if (n > 0)
                storeADCValue(key, byteAt(payload, data + n - 1));
            break;
        case PkuCommand::ExitStates:
            if (isStateRecord(subType))
                setExState(key, mostImportantCode(payload, data, data + n));
            break;
        case PkuCommand::ZoneCounters:
        case PkuCommand::ZoneIntervals:
        case PkuCommand::ZoneDust:
            if (subType == parameterRecord && n > 0) {
                const int width = objectClass == PkuCommand::ZoneCounters    ? counterBytes
                                  : objectClass == PkuCommand::ZoneIntervals ? intervalBytes
                                                                             : 1;
                const quint64 value = lastBytesValue(payload, data, n, width);
                emitParamValue(key, QVariant(QString::number(value)), objectClass);
            }
            break;
        case PkuCommand::RelayStates:
            if (isStateRecord(subType))
                setRlState(key, n == 0 ? 0 : byteAt(payload, data + n - 1));
            break;
        default:
            break;
        }
    }
}
