// The console object's state re-requests after commands and its measurement requests.

#include "DeviceTables.h"
#include "VadazPKU.h"

#include <algorithm>
#include <cstdlib>

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Units asked for by one group request.
constexpr int unitsPerGroupRequest = 8;
// Below this many zones single requests are cheaper than a group request.
constexpr int minZonesForGroupRequest = 5;
// From this console version a relay group request takes a list of relays, below it one range.
constexpr quint16 relayListConsoleVersion = 200;
// A commanded zone is asked for its state at age 2 and at every multiple of this age, ...
constexpr qint8 zoneRequestEvery = 5;
// ... and forgotten once it has reached this age.
constexpr qint8 zoneLastAge = 71;
// Readers and relays are asked once, at the ageing pass after this age.
constexpr qint8 readerRelayLastAge = 1;

// The unit numbers in ascending order, cut into group requests of the object class.
void appendGroupRequests(VadazPKU &console, quint8 device, quint8 objectClass, const QByteArray &units)
{
    // Twenty units become three requests of 8, 8 and 4, as mid() stops at the end of the array. An
    // empty list queues nothing.
    for (qsizetype first = 0; first < units.size(); first += unitsPerGroupRequest)
        console.enqueue(PkuCommand(PkuCommand::ReadObjects, device, objectClass, 0,
                                   units.mid(first, unitsPerGroupRequest)));
}

QByteArray sortedUnits(QList<quint8> units)
{
    // Sorted while still quint8: as char, which may be signed, units from 128 up could come before
    // unit 1. Duplicates stay in the list and would be asked for twice.
    std::sort(units.begin(), units.end());
    QByteArray bytes;
    bytes.reserve(units.size());
    for (const quint8 unit : units)
        bytes.append(char(unit));
    return bytes;
}

} // namespace

void VadazPKU::ageRequests()
{
    // Records that wait for a disk that failed (the server's own link events have no repeat that would
    // bring them back) are tried again once a second.
    retryHeldRecords();
    // Taken only after retryHeldRecords(), which may sync to the disk itself when no thread polls
    // the console. Storing takes storeMutex first and this lock second, so calling it with this
    // lock held would reverse that order and could deadlock.
    const Lock lock(mutex);

    // keys() returns a list of its own, so the loop may remove and insert entries in the map. The
    // same holds for the two loops below.
    for (const quint16 zone : pendingSh.keys()) {
        const qint8 age = pendingSh.value(zone);
        if (age >= zoneLastAge) {
            pendingSh.remove(zone);
            continue;
        }
        const qint8 next = qint8(age + 1);
        pendingSh.insert(zone, next);
        // An entry going from age 1 to 71 is asked for at 2, 5, 10 and so on up to 70, and the
        // pass after 71 removes it. Zone number 0 ages like the others but is not asked for here.
        if ((next == 2 || next % zoneRequestEvery == 0) && (zone & 0xFF) != 0)
            requestShState(quint8(zone >> 8), quint8(zone));
    }

    for (const quint16 reader : pendingRd.keys()) {
        const qint8 age = pendingRd.value(reader);
        // An entry put in at age 0 is raised to 1 and then to 2 by two passes. The third pass
        // removes it and sends its single request.
        if (age > readerRelayLastAge) {
            pendingRd.remove(reader);
            enqueue(PkuCommand(PkuCommand::ReadReaderState, quint8(reader >> 8), quint8(reader)));
        } else {
            pendingRd.insert(reader, qint8(age + 1));
        }
    }

    for (const quint16 relay : pendingRl.keys()) {
        const qint8 age = pendingRl.value(relay);
        if (age > readerRelayLastAge) {
            pendingRl.remove(relay);
            // Each call checks the unit against the device's lists: a unit found only in devRl
            // gets just the relay request, one found in devEx passes both checks.
            requestExState(quint8(relay >> 8), quint8(relay));
            requestRlState(quint8(relay >> 8), quint8(relay));
        } else {
            pendingRl.insert(relay, qint8(age + 1));
        }
    }

    paramRequestsDue = true;
    dropStaleOrigins();
}

// Notes a unit whose value is to be asked for, in the list of its kind; nothing is sent here. The
// object carries the device in its high byte and the unit in its low byte: 0x0503 is unit 3 of
// device 5. Devices outside 1 to 127 and unknown kinds are ignored.
void VadazPKU::requestParam(quint16 object, quint8 kind)
{
    const quint8 device = quint8(object >> 8);
    if (device == 0 || device >= 128)
        return;
    const std::lock_guard<std::mutex> lock(paramMutex);
    QMap<quint8, QByteArray> *list = nullptr;
    switch (kind) {
    case AdcValue:
        list = &adcRequests;
        break;
    case CounterValue:
        list = &counterRequests;
        break;
    case IntervalValue:
        list = &intervalRequests;
        break;
    case DustValue:
        list = &dustRequests;
        break;
    default:
        return;
    }
    QByteArray &units = (*list)[device];
    const char unit = char(object & 0xFF);
    // A unit already waiting is not added again, so repeated calls before the list is used cost
    // one request.
    if (!units.contains(unit))
        units.append(unit);
}

// Ends the repeated requests for a zone once its state has changed. It must run before the new
// state enters the snapshot, or the two would compare equal and the entry would stay until it aged
// out. A zone with no recorded state reads as 0.
void VadazPKU::clearPendingSh(quint16 zone, quint8 state)
{
    const Lock lock(mutex);
    const quint8 current = snapshot().shState.value(zone, 0);
    if (state != zoneStateNoEnd && state != current)
        pendingSh.remove(zone);
}

// Takes a measured value but writes nothing: values to be recorded go into valuesDue, which
// storeDue() later writes with the lock released. A value asked for once is recorded whatever its
// size; a watched one is announced each time but recorded only when it has moved far enough.
void VadazPKU::storeADCValue(quint16 object, quint8 value)
{
    const Lock lock(mutex);
    if (adcOnce.remove(object))
        valuesDue.append({object, value});
    // Removing the object ends the watch with this value, so it has to be put in again before the
    // next one.
    if (!adcWatched.remove(object))
        return;
    emit adc.signalUpdateADC(ushort(pku), ushort(object), uchar(value));
    // Compared with the last value recorded, or about to be.
    int last = -1;
    // Searched from the newest entry back, so a value queued just above for adcOnce is the one
    // found, and with a hysteresis above 0 it is not queued twice.
    for (auto due = valuesDue.crbegin(); due != valuesDue.crend() && last < 0; ++due) {
        if (due->first == object)
            last = due->second;
    }
    if (last < 0) {
        const int count = adc.recordCount(object);
        if (count > 0)
            last = adc.value(object, count - 1);
    }
    // With a hysteresis of 3 and a last value of 100, 102 is dropped and 103 recorded. With no
    // earlier value, last is still -1 and the value is recorded.
    if (last >= 0 && std::abs(last - int(value)) < int(hysteresisADC))
        return;
    valuesDue.append({object, value});
}

// Only announces the value: unlike storeADCValue() it takes no lock and queues nothing for the
// journal.
void VadazPKU::emitParamValue(quint16 object, const QVariant &value, quint8 kind)
{
    emit adc.signalUpdateADCV(ushort(pku), ushort(object), value, uchar(kind));
}

// A device whose type or version is not yet known counts as not supporting group requests.
bool VadazPKU::supportsGroupRequest(quint8 device) const
{
    const VadazStateMaps state = snapshot();
    const auto type = state.deviceTypes.constFind(device);
    const auto version = state.deviceVersions.constFind(device);
    if (type == state.deviceTypes.constEnd() || version == state.deviceVersions.constEnd())
        return false;
    return version.value() >= DeviceTables::extendedReadVersion(type.value());
}

bool VadazPKU::isDeviceBelowMinimum(quint8 device) const
{
    const VadazStateMaps state = snapshot();
    const quint8 type = state.deviceTypes.value(device, 0);
    if (!DeviceTables::ownValueVersions().contains(type))
        return false;
    // An unknown version reads as 0 here and so falls below any minimum above 0, where
    // supportsGroupRequest() treats it as a case of its own.
    return state.deviceVersions.value(device, 0) < DeviceTables::ownValueVersion(type);
}

void VadazPKU::requestStates(quint8 device, quint8 unit, StateBuilder builder)
{
    const VadazStateMaps state = snapshot();
    const auto type = state.deviceTypes.constFind(device);
    // The version limits depend on the type, so nothing is asked while the type in the snapshot
    // differs from the one in devType.
    if (type == state.deviceTypes.constEnd() || type.value() != devType.value(device, 0))
        return;
    const auto version = state.deviceVersions.constFind(device);
    if (version == state.deviceVersions.constEnd())
        return;
    (this->*builder)(type.value(), device, version.value(), {unit});
}

void VadazPKU::requestShState(quint8 device, quint8 unit)
{
    // Unit 0 passes without being listed in devSh; other units must be listed.
    if (unit == 0 || devSh.value(device).contains(unit))
        requestStates(device, unit, &VadazPKU::queueShStates);
}

void VadazPKU::requestExState(quint8 device, quint8 unit)
{
    if (devEx.value(device).contains(unit))
        requestStates(device, unit, &VadazPKU::queueExStates);
}

void VadazPKU::requestRlState(quint8 device, quint8 unit)
{
    // Units listed as exits are accepted too, which lets ageRequests() ask for both states of one
    // unit.
    if (devRl.value(device).contains(unit) || devEx.value(device).contains(unit))
        requestStates(device, unit, &VadazPKU::queueRlStates);
}

void VadazPKU::queueShStates(quint8 type, quint8 device, quint16 version, QList<quint8> units)
{
    const QByteArray sorted = sortedUnits(std::move(units));
    // Held over the whole batch, so code that takes the same lock cannot queue a command between
    // its requests.
    const Lock lock(mutex);
    // On a device that can read groups, four zones still go out as four commands, while five go
    // out as one. A call through requestStates() brings one unit and so takes the single form.
    if (version < DeviceTables::extendedReadVersion(type) || sorted.size() < minZonesForGroupRequest) {
        for (const char unit : sorted)
            enqueue(PkuCommand(PkuCommand::ReadZoneState, device, quint8(unit)));
        return;
    }
    appendGroupRequests(*this, device, PkuCommand::ZoneStates, sorted);
}

// Tries the newest form first: group requests, then one command per exit. A device below both
// versions is asked nothing. Unlike zones, even a single exit goes out as a group request.
void VadazPKU::queueExStates(quint8 type, quint8 device, quint16 version, QList<quint8> units)
{
    const QByteArray sorted = sortedUnits(std::move(units));
    const Lock lock(mutex);
    if (version >= DeviceTables::exitGroupReadVersion(type)) {
        appendGroupRequests(*this, device, PkuCommand::ExitStates, sorted);
    } else if (version >= DeviceTables::exitReadVersion(type)) {
        for (const char unit : sorted)
            enqueue(PkuCommand(PkuCommand::ReadExitState, device, quint8(unit), PkuCommand::exitQueryKind));
    }
}

// Two versions decide here: the device's own, below which nothing is asked, and the console's,
// which picks the form of the request.
void VadazPKU::queueRlStates(quint8 type, quint8 device, quint16 version, QList<quint8> units)
{
    if (version < DeviceTables::relayGroupReadVersion(type))
        return;
    const QByteArray sorted = sortedUnits(std::move(units));
    const Lock lock(mutex);
    if (snapshot().pkuVersion >= relayListConsoleVersion) {
        appendGroupRequests(*this, device, PkuCommand::RelayStates, sorted);
        return;
    }
    // Older consoles read a range [first, last]: one relay each.
    for (const char unit : sorted)
        enqueue(PkuCommand(PkuCommand::ReadObjects, device, PkuCommand::RelayStates, 0, QByteArray(2, unit)));
}
