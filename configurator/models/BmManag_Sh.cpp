/*
 * Joins three lists of one partition, its zones, relays and devices, into a single run of table
 * rows. setPart copies the lists from the console and stores two boundaries, zoneCount and
 * zoneRelayCount. unitAt compares a row with these to find its kind, and numberAt subtracts the
 * matching boundary to find its entry. Names, descriptions and colours are then looked up by kind
 * and number, while the row-finding methods add the boundary back.
 */
#include "BmManag_Sh.h"

#include "DeviceTexts.h"
#include "VadazState.h"

namespace TorvSetup {

namespace {

// A device the console lists that has not reported its state yet.
constexpr quint8 deviceWithoutState = 152;

QString deviceStateText(const VadazState &console, quint8 address)
{
    quint8 code = 0;
    // A listed device without a stored state gets 152, while an unlisted one keeps code 0. Address
    // 0 also counts as listed once pkuState is not zero.
    if (console.deviceTable.contains(address) || (address == 0 && console.pkuState != 0))
        code = console.deviceState.value(address, deviceWithoutState);
    return stateCodeText(code);
}

QString relayStateText(const VadazState &console, quint16 relay)
{
    // A relay with no stored state gives an empty text, so its description ends in empty brackets.
    const auto state = console.rlState.constFind(relay);
    return state != console.rlState.cend() ? stateCodeText(state.value()) : QString();
}

// "<kind> <device address>/<element number>"
QString elementText(const QString &format, quint16 key)
{
    // The high byte is the device address and the low byte the element number: key 773 is 0x0305
    // and reads 3/5.
    return format.arg(key >> 8).arg(key & 0xFF);
}

} // namespace

BmManag_Sh::BmManag_Sh(QObject *parent) : PartitionTableModel(QStringLiteral("Агрегат"), parent) {}

BmManag_Sh::~BmManag_Sh() = default;

void BmManag_Sh::forgetRows()
{
    currentPart = 0;
    zones.clear();
    relays.clear();
    devices.clear();
    zoneCount = zoneRelayCount = 0;
}

void BmManag_Sh::setPart(quint16 partition)
{
    // With currentPart at 0, at the start or after forgetRows, asking for partition 0 also stops
    // here.
    if (partition == currentPart || !console)
        return;
    beginResetModel();
    currentPart = partition;
    zones = console->partSh.value(partition);
    relays = console->partEx.value(partition);
    devices = console->partDev.value(partition);
    // The boundaries must be set together with the lists, inside the reset. Three zones, two
    // relays and one device give 3, 5 and 6 rows.
    zoneCount = int(zones.size());
    zoneRelayCount = zoneCount + int(relays.size());
    rows = zoneRelayCount + int(devices.size());
    endResetModel();
}

BmManag_Sh::Unit BmManag_Sh::unitAt(int row) const
{
    // Does no range check: a negative row comes out as a zone and a row past the end as a device,
    // so callers rely on numberAt for the bounds.
    if (row < zoneCount)
        return Unit::Zone;
    return row < zoneRelayCount ? Unit::Relay : Unit::Device;
}

quint16 BmManag_Sh::numberAt(int row) const
{
    if (row < 0)
        return 0;
    switch (unitAt(row)) {
    case Unit::Zone:
        return zones.value(row);
    case Unit::Relay:
        // With three zones and two relays, row 4 is relay entry 1 and row 5 is device entry 0. An
        // offset beyond its list gives 0.
        return relays.value(row - zoneCount);
    case Unit::Device:
        return devices.value(row - zoneRelayCount);
    }
    return 0;
}

int BmManag_Sh::zoneRow(quint16 zone) const
{
    return int(zones.indexOf(zone));
}

int BmManag_Sh::relayRow(quint16 relay) const
{
    const qsizetype at = relays.indexOf(relay);
    // The -1 has to be kept apart before the boundary is added, or a missing relay would point at
    // the last zone.
    return at < 0 ? -1 : zoneCount + int(at);
}

int BmManag_Sh::deviceRow(quint8 address) const
{
    const qsizetype at = devices.indexOf(address);
    return at < 0 ? -1 : zoneRelayCount + int(at);
}

void BmManag_Sh::setPlaced(const PlacementCounts &zoneCounts, const PlacementCounts &relayCounts,
                           const PlacementCounts &deviceCounts)
{
    // Counts are held per kind because a zone and a relay can carry the same number, and each
    // needs its own colour.
    placedZones = zoneCounts;
    placedRelays = relayCounts;
    placedDevices = deviceCounts;
}

QString BmManag_Sh::unitName(int row) const
{
    const quint16 number = numberAt(row);
    switch (unitAt(row)) {
    case Unit::Zone:
        return elementText(QStringLiteral("ШС %1/%2"), number);
    case Unit::Relay:
        return elementText(QStringLiteral("Рл %1/%2"), number);
    case Unit::Device:
        return QStringLiteral("Пр %1").arg(number);
    }
    return QString();
}

QString BmManag_Sh::description(int row) const
{
    const quint16 number = numberAt(row);
    switch (unitAt(row)) {
    case Unit::Zone:
        return QStringLiteral("%1 (%2)").arg(console->shDescr.value(number),
                                             stateText(console->shState, number));
    case Unit::Relay:
        return QStringLiteral("%1 (%2)").arg(console->rlDescr.value(number),
                                             relayStateText(*console, number));
    case Unit::Device: {
        // Nothing is lost in the narrowing, since device rows come from a list of 8-bit addresses.
        const quint8 address = quint8(number);
        return QStringLiteral("%1 (%2)").arg(deviceDescription(*console, console->pku, address),
                                             deviceStateText(*console, address));
    }
    }
    return QString();
}

QVariant BmManag_Sh::placement(int row) const
{
    const quint32 key = placementKey(numberAt(row));
    switch (unitAt(row)) {
    case Unit::Zone:
        return placementColor(placedZones, key);
    case Unit::Relay:
        return placementColor(placedRelays, key);
    case Unit::Device:
        return placementColor(placedDevices, key);
    }
    return QVariant();
}

} // namespace TorvSetup
