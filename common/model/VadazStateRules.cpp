/*
 * Takes in the states a console reports and derives from them the device words, partition and
 * group states and device aggregates. The setters for one object stop when the value is already
 * stored; otherwise they store it, queue its signal and recompute what depends on it. The setters
 * for a whole map replace it, announce it with key 0 and recompute over the configuration. Every
 * method opens its own Writer, so calls between them nest and the signals leave together when the
 * outermost one ends. Device words come before aggregates, and partitions before their groups,
 * because the later step reads what the earlier one stored.
 */
#include "VadazStateRules.h"

#include "VadazStatic.h"

#include <QSet>

namespace {

constexpr quint8 noCode = 0;
// The state of a present device that has reported no state word yet.
constexpr quint8 unknownDeviceCode = 152;
// Missing from the priority table: least important in the device-word rules, most important in the
// aggregate and partition rules.
constexpr quint8 wordRulesMissing = 255;
constexpr quint8 aggregateRulesMissing = 0;
constexpr quint8 asptPowerLoopA = 7;
constexpr quint8 asptPowerLoopB = 8;

// A lower number means a more important code. The caller chooses what an unlisted code counts as,
// since the two families of rules need opposite answers.
quint8 priorityOf(quint8 code, quint8 missing)
{
    return VadazStatic::nameTables.eventPriorities.value(code, missing);
}

// The search for the most important code: it starts at priority 255 with code 0 and takes a
// candidate only on a strictly smaller priority, so the first of equals wins and a code of priority
// 255 never does.
class MostImportant
{
public:
    // With 255 an unlisted code is never taken. With 0 the first unlisted code wins at once and
    // nothing later can displace it, as no priority is below 0.
    explicit MostImportant(quint8 missing) : missing(missing) {}
    void consider(quint8 candidate)
    {
        const quint8 priority = priorityOf(candidate, missing);
        if (priority < best) {
            best = priority;
            code = candidate;
        }
    }
    quint8 result() const { return code; }

private:
    quint8 missing;
    quint8 best = 255;
    quint8 code = noCode;
};

// Stores the value unless the key already holds it; an absent key is always stored.
template <typename Key, typename Value> bool storeChanged(QMap<Key, Value> &map, Key key, Value value)
{
    // Testing for the key, not just the value, lets a first report of code 0 count as a change
    // although an absent key also reads as 0.
    const auto stored = map.constFind(key);
    if (stored != map.constEnd() && stored.value() == value)
        return false;
    map.insert(key, value);
    return true;
}

quint16 objectKey(quint8 address, quint8 number)
{
    // The shift binds tighter than the |, so address 3 and number 7 give 0x0307.
    return quint16(address) << 8 | number;
}

// A device is present once it answered the device poll; address 0, the console itself, once the
// console reported a version.
bool isPresent(const VadazStateMaps &state, quint8 address)
{
    return state.deviceTypes.contains(address) || (address == 0 && state.pkuVersion != 0);
}

} // namespace

VadazStateRules::VadazStateRules() = default;

VadazStateRules::~VadazStateRules() = default;

// An unchanged word ends the work here, so callers that need the aggregate refreshed for another
// reason must call updateDeviceAgreg() themselves.
void VadazStateRules::setDeviceState(quint8 address, quint16 word)
{
    Writer writer(*this);
    auto &state = writer.maps();
    if (!storeChanged(state.deviceWord, address, word))
        return;
    const quint8 power = word & 0xFF;
    const quint8 tamper = word >> 8;
    // On equal priorities the tamper code is kept, also when neither code is in the table and both
    // count as 255. This must be stored before the partition and the aggregate are recomputed, as
    // both read it.
    state.deviceState.insert(
        address, priorityOf(power, wordRulesMissing) < priorityOf(tamper, wordRulesMissing) ? power : tamper);
    const auto partition = devPart.constFind(address);
    if (partition != devPart.constEnd())
        updatePart(partition.value());
    updateDeviceAgreg(address);
    writer.notify(&VadazState::signalUpdateDeviceState, pku, address);
    // Relays that are not also outputs of the device show its state word among the exits.
    const QList<quint8> outputs = devEx.value(address);
    for (const quint8 relay : devRl.value(address)) {
        if (!outputs.contains(relay))
            writer.notify(&VadazState::signalUpdateEx, pku, objectKey(address, relay));
    }
}

// Rebuilds the power byte from loops 7 and 8 alone and keeps the tamper byte: a word of 0x9800
// with a winning code 5 becomes 0x9805. Loop 7 wins a tie, and a loop without a state counts as
// code 0.
void VadazStateRules::updateDeviceState(quint8 address)
{
    Writer writer(*this);
    const auto &state = writer.maps();
    const quint8 loopA = state.shState.value(objectKey(address, asptPowerLoopA), noCode);
    const quint8 loopB = state.shState.value(objectKey(address, asptPowerLoopB), noCode);
    const quint8 power =
        priorityOf(loopB, wordRulesMissing) < priorityOf(loopA, wordRulesMissing) ? loopB : loopA;
    setDeviceState(address, (state.deviceWord.value(address, 0) & 0xFF00) | power);
}

// Does the same over all configured loops of the device. When it has none, or no loop's code has a
// priority below 255, the power byte becomes 0.
void VadazStateRules::updateDeviceZones(quint8 address)
{
    Writer writer(*this);
    const auto &state = writer.maps();
    MostImportant power(wordRulesMissing);
    for (const quint8 loop : devSh.value(address))
        power.consider(state.shState.value(objectKey(address, loop), noCode));
    setDeviceState(address, (state.deviceWord.value(address, 0) & 0xFF00) | power.result());
}

// A device missing from the reported types gets aggregate 0, whatever states are still stored for
// it. Unlike isPresent(), this test does not accept the console by its version.
void VadazStateRules::updateDeviceAgreg(quint8 address)
{
    Writer writer(*this);
    auto &state = writer.maps();
    quint8 aggregate = noCode;
    if (state.deviceTypes.contains(address)) {
        MostImportant best(aggregateRulesMissing);
        for (const quint8 loop : devSh.value(address)) {
            const quint16 zone = objectKey(address, loop);
            const quint8 code = state.shState.value(zone, noCode);
            // A loop without a partition takes part only while it has a state.
            if (shPart.contains(zone) || code != noCode)
                best.consider(code);
        }
        for (const quint8 output : devEx.value(address))
            best.consider(state.exState.value(objectKey(address, output), noCode));
        // A listed device without a state word enters with code 152, so it does not pass for one
        // that reported code 0.
        best.consider(state.deviceState.value(address, unknownDeviceCode));
        aggregate = best.result();
    }
    // An absent aggregate compares as 0, so a device that had none and still comes out as 0 causes
    // no entry and no signal.
    if (aggregate == state.deviceAgreg.value(address, noCode))
        return;
    state.deviceAgreg.insert(address, aggregate);
    writer.notify(&VadazState::signalUpdateDeviceAgreg, pku, address);
}

// Zones and exits without a state take part as code 0, with the priority that code has, and a
// device that is not present does likewise. A partition with no members at all comes out as 0.
void VadazStateRules::updatePart(quint16 partition)
{
    Writer writer(*this);
    auto &state = writer.maps();
    MostImportant best(aggregateRulesMissing);
    for (const quint16 zone : partSh.value(partition))
        best.consider(state.shState.value(zone, noCode));
    for (const quint16 exit : partEx.value(partition))
        best.consider(state.exState.value(exit, noCode));
    for (const quint8 address : partDev.value(partition))
        best.consider(isPresent(state, address) ? state.deviceState.value(address, unknownDeviceCode)
                                                : noCode);
    // Groups are derived from the stored partition states, so an unchanged partition cannot change
    // them and the group loop is skipped.
    if (best.result() == state.partState.value(partition, noCode))
        return;
    state.partState.insert(partition, best.result());
    writer.notify(&VadazState::signalUpdatePart, pku, partition);

    // The new partition state is already stored here, as the group loop reads it back through the
    // map. Groups keep their states in the same map, under their own numbers.
    for (const quint16 group : partGParts.value(partition)) {
        MostImportant groupBest(aggregateRulesMissing);
        for (const quint16 member : gpartParts.value(group))
            groupBest.consider(state.partState.value(member, noCode));
        if (groupBest.result() == state.partState.value(group, noCode))
            continue;
        state.partState.insert(group, groupBest.result());
        writer.notify(&VadazState::signalUpdateGPart, pku, group);
    }
}

void VadazStateRules::setShState(quint16 zone, quint8 code)
{
    Writer writer(*this);
    auto &state = writer.maps();
    if (!storeChanged(state.shState, zone, code))
        return;
    writer.notify(&VadazState::signalUpdateSh, pku, zone);
    // The high byte of the key is the device address: zone 0x0307 belongs to device 3.
    const quint8 address = zone >> 8;
    // The device word is rebuilt first, so that the partition and the aggregate below see the new
    // device state.
    if (isTypeRip(address))
        updateDeviceZones(address);
    else if (isTypeAspt(address))
        updateDeviceState(address);
    const auto partition = shPart.constFind(zone);
    if (partition != shPart.constEnd())
        updatePart(partition.value());
    // Still needed after the calls above: setDeviceState() returns early when the word stays the
    // same, yet this zone's code may alter the aggregate.
    updateDeviceAgreg(address);
}

void VadazStateRules::setExState(quint16 exit, quint8 code)
{
    Writer writer(*this);
    auto &state = writer.maps();
    if (!storeChanged(state.exState, exit, code))
        return;
    writer.notify(&VadazState::signalUpdateEx, pku, exit);
    const auto partition = exPart.constFind(exit);
    if (partition != exPart.constEnd())
        updatePart(partition.value());
    updateDeviceAgreg(exit >> 8);
}

// Relay states feed no partition or aggregate, so storing and announcing is all there is to do;
// setRdState() works alike for readers.
void VadazStateRules::setRlState(quint16 relay, quint8 code)
{
    Writer writer(*this);
    auto &state = writer.maps();
    if (!storeChanged(state.rlState, relay, code))
        return;
    writer.notify(&VadazState::signalUpdateRl, pku, relay);
}

void VadazStateRules::setRdState(quint16 reader, quint8 code)
{
    Writer writer(*this);
    auto &state = writer.maps();
    if (!storeChanged(state.rdState, reader, code))
        return;
    writer.notify(&VadazState::signalUpdateRd, pku, reader);
}

// Stores nothing itself; it is for use after the presence of a device has changed. A device
// without a word counts in its partition as 152 once present and as 0 while absent.
void VadazStateRules::updateDevicePresence(quint8 address)
{
    Writer writer(*this);
    const auto partition = devPart.constFind(address);
    if (partition != devPart.constEnd())
        updatePart(partition.value());
    updateDeviceAgreg(address);
}

void VadazStateRules::reset()
{
    Writer writer(*this);
    writer->clearReported();
    // clearReported() keeps the aggregates, so they are dropped separately. The persons' places
    // survive a reset.
    writer->deviceAgreg.clear();
    // A console without a number is cleared silently, since the signals would have no console to
    // name.
    if (pku == 0)
        return;
    writer.notify(&VadazState::signalUpdateDeviceList, pku);
    writer.notify(&VadazState::signalUpdateDeviceState, pku, quint8(0));
    writer.notify(&VadazState::signalUpdateDeviceAgreg, pku, quint8(0));
    writer.notify(&VadazState::signalUpdateSh, pku, quint16(0));
    writer.notify(&VadazState::signalUpdateRd, pku, quint16(0));
    writer.notify(&VadazState::signalUpdateRl, pku, quint16(0));
    writer.notify(&VadazState::signalUpdateEx, pku, quint16(0));
    writer.notify(&VadazState::signalUpdatePart, pku, quint16(0));
    writer.notify(&VadazState::signalUpdateGPart, pku, quint16(0));
}

void VadazStateRules::setDeviceList(quint16 version, const QMap<quint8, quint8> &types,
                                    const QMap<quint8, quint16> &versions)
{
    Writer writer(*this);
    writer->pkuVersion = version;
    writer->deviceTypes = types;
    writer->deviceVersions = versions;
    writer.notify(&VadazState::signalUpdateDeviceList, pku);
    writer.notify(&VadazState::signalUpdateDeviceState, pku, quint8(0));

    // The set makes a partition shared by several devices recompute once: devices 3 and 5 in
    // partition 2 lead to one updatePart(2).
    QSet<quint16> partitions;
    // The console's presence follows from its version and not from the type list, so its partition
    // is added by itself.
    const auto console = devPart.constFind(0);
    if (console != devPart.cend())
        partitions.insert(console.value());
    for (auto it = types.cbegin(); it != types.cend(); ++it) {
        const auto partition = devPart.constFind(it.key());
        if (partition != devPart.cend())
            partitions.insert(partition.value());
    }
    for (const quint16 partition : std::as_const(partitions))
        updatePart(partition);
}

// Addresses known before but missing from the new words are set to 0, not removed. With words
// known for 3 and 5 and new ones for 5 and 6, device 3 gets word 0, then 5 and 6 are stored.
void VadazStateRules::setDeviceStates(const QMap<quint8, quint16> &words)
{
    Writer writer(*this);
    const QList<quint8> known = writer->deviceWord.keys();
    for (const quint8 address : known) {
        if (!words.contains(address))
            setDeviceState(address, 0);
    }
    for (auto it = words.cbegin(); it != words.cend(); ++it)
        setDeviceState(it.key(), it.value());
    const QList<quint8> devices = writer->deviceTypes.keys();
    // Listed devices that have never had a word are handled here, so that their code 152 reaches
    // the partition and the aggregate. Their state signal goes out on each call, changed or not.
    for (const quint8 address : devices) {
        if (writer->deviceWord.contains(address))
            continue;
        updatePart(devPart.value(address, 0));
        updateDeviceAgreg(address);
        writer.notify(&VadazState::signalUpdateDeviceState, pku, address);
    }
}

void VadazStateRules::setZoneStates(const QMap<quint16, quint8> &states)
{
    Writer writer(*this);
    // Zones missing from the new map lose their state and read as 0 from here on.
    writer->shState = states;
    writer.notify(&VadazState::signalUpdateSh, pku, quint16(0));
    for (auto it = partName.cbegin(); it != partName.cend(); ++it)
        updatePart(it.key());
    // Same order as in setShState(): word first, then aggregate. The partitions were computed
    // above with the old words, but setDeviceState() recomputes the device's own partition
    // whenever its word changes.
    for (auto it = devSh.cbegin(); it != devSh.cend(); ++it) {
        const quint8 address = it.key();
        if (isTypeRip(address))
            updateDeviceZones(address);
        else if (isTypeAspt(address))
            updateDeviceState(address);
        updateDeviceAgreg(address);
    }
}

void VadazStateRules::setExitStates(const QMap<quint16, quint8> &states)
{
    Writer writer(*this);
    writer->exState = states;
    writer.notify(&VadazState::signalUpdateEx, pku, quint16(0));
    for (auto it = partName.cbegin(); it != partName.cend(); ++it)
        updatePart(it.key());
    // The aggregates read the exit states directly, so every device with configured outputs is
    // recomputed; device words do not depend on exits.
    for (auto it = devEx.cbegin(); it != devEx.cend(); ++it)
        updateDeviceAgreg(it.key());
}

void VadazStateRules::setRelayStates(const QMap<quint16, quint8> &states)
{
    Writer writer(*this);
    writer->rlState = states;
    writer.notify(&VadazState::signalUpdateRl, pku, quint16(0));
}

void VadazStateRules::setReaderStates(const QMap<quint16, quint8> &states)
{
    Writer writer(*this);
    writer->rdState = states;
    writer.notify(&VadazState::signalUpdateRd, pku, quint16(0));
}

void VadazStateRules::setPersonPlaces(const QMap<QString, quint16> &readers,
                                      const QMap<QString, quint16> &zones)
{
    Writer writer(*this);
    writer->personReader = readers;
    writer->personZone = zones;
    // Reader 0, zone 0 and an empty person stand for a change of all places at once.
    writer.notify(&VadazState::signalZone, pku, quint16(0), quint16(0), QString());
}

// Both maps change under one Writer, so a snapshot cannot pair a person's new reader with the old
// zone. The signal is queued even when the place is the same as before.
void VadazStateRules::setPersonPlace(quint16 reader, quint16 zone, const QString &person)
{
    Writer writer(*this);
    writer->personReader.insert(person, reader);
    writer->personZone.insert(person, zone);
    writer.notify(&VadazState::signalZone, pku, reader, zone, person);
}
