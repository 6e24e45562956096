/*
 * Puts three lists of a partition's units one after another in a single table and maps each row
 * back to its list. setPKU attaches the console and its signals, and setPart then copies the lists
 * and sets the boundaries zoneCount and relaysEnd. The cell methods, the refreshes and the zone
 * control all rely on these boundaries, so lists and boundaries must change together inside one
 * reset.
 */
#include "BmManag_Sh.h"

#include "DeviceTexts.h"
#include "DisplayLookups.h"
#include "VadazPKU.h"


BmManag_Sh::BmManag_Sh(QObject *parent) : BmManagTable(QStringLiteral("Агрегат"), Qt::transparent, Qt::black, parent) {}

BmManag_Sh::~BmManag_Sh() = default;

void BmManag_Sh::clear()
{
    beginResetModel();
    if (pku)
        disconnect(pku.get(), nullptr, this, nullptr);
    pku = nullptr;
    shownPart = 0;
    zones.clear();
    relays.clear();
    devices.clear();
    zoneCount = relaysEnd = rows = 0;
    endResetModel();
}

void BmManag_Sh::setPKU(VadazPKU *console)
{
    clear();
    if (!console)
        return;
    beginResetModel();
    pku = console;
    connect(console, &VadazState::signalUpdateSh, this, &BmManag_Sh::slotUpdateSh);
    connect(console, &VadazState::signalUpdateEx, this, &BmManag_Sh::slotUpdateEx);
    // Relays and exits share one list, so both signals lead to the same slot.
    connect(console, &VadazState::signalUpdateRl, this, &BmManag_Sh::slotUpdateEx);
    connect(console, &VadazState::signalUpdateDeviceState, this, &BmManag_Sh::slotUpdateDev);
    endResetModel();
}

void BmManag_Sh::setPart(quint16 partition)
{
    if (partition == 0 || partition == shownPart || !pku)
        return;
    beginResetModel();
    shownPart = partition;
    zones = pku->partSh.value(partition);
    relays = pku->partEx.value(partition);
    devices = pku->partDev.value(partition);
    // The boundaries add up: 3 zones, 2 relays and 1 device give 3, 5 and 6, so rows 0 to 2 are
    // zones, 3 and 4 relays, and row 5 the device.
    zoneCount = int(zones.size());
    relaysEnd = zoneCount + int(relays.size());
    rows = relaysEnd + int(devices.size());
    endResetModel();
}

QString BmManag_Sh::numberText(int row) const
{
    // The high byte of a key comes before the slash and the low byte after it: 0x0305 reads "ШС
    // 3/5".
    if (row < zoneCount)
        return QStringLiteral("ШС %1/%2").arg(zones.value(row) >> 8).arg(zones.value(row) & 0xFF);
    if (row < relaysEnd) {
        const quint16 key = relays.value(row - zoneCount);
        return QStringLiteral("Рл %1/%2").arg(key >> 8).arg(key & 0xFF);
    }
    return QStringLiteral("Пр %1").arg(devices.value(row - relaysEnd, 0));
}

QString BmManag_Sh::descriptionText(int row) const
{
    const VadazStateMaps live = pku->snapshot();
    if (row < zoneCount) {
        const quint16 key = zones.value(row);
        return QStringLiteral("%1 (%2)").arg(pku->shDescr.value(key), stateText(live.shState, key));
    }
    if (row < relaysEnd) {
        const quint16 key = relays.value(row - zoneCount);
        return QStringLiteral("%1 (%2)").arg(pku->rlDescr.value(key), relayStateText(live.rlState, key));
    }
    const quint8 address = devices.value(row - relaysEnd, 0);
    return QStringLiteral("%1 (%2)").arg(deviceDescription(*pku, address), deviceStateText(*pku, address));
}

quint8 BmManag_Sh::colourByte(int row) const
{
    const VadazStateMaps live = pku->snapshot();
    if (row < zoneCount)
        return zoneColorCode(live.shState, zones.value(row));
    if (row < relaysEnd)
        return relayColorCode(live.deviceTypes, live.exState, relays.value(row - zoneCount));
    return stateColorByte(deviceStateCode(live, devices.value(row - relaysEnd, 0)));
}

QSet<quint16> BmManag_Sh::controlSelected(const QModelIndexList &selected, quint8 code)
{
    QSet<quint16> keys;
    for (const QModelIndex &index : selected) {
        // The row limit is what leaves out relays and devices, which lie from zoneCount on.
        if (index.isValid() && index.model() == this && index.column() == 0 && index.row() < zoneCount)
            keys.insert(zones.value(index.row()));
    }
    if (pku && !keys.isEmpty())
        pku->controlShs(keys, code);
    return keys;
}

template <typename T> void BmManag_Sh::refresh(const QList<T> &list, int first, T number)
{
    if (number == 0) {
        refreshAll();
        return;
    }
    // The position in the list is moved by the start of its block: the second relay after 3 zones
    // is row 3 + 1 = 4. A unit of another partition is not found and emits nothing.
    const qsizetype at = list.indexOf(number);
    if (at >= 0)
        emit dataChanged(index(first + int(at), 0), index(first + int(at), 1));
}

void BmManag_Sh::slotUpdateSh(ushort, ushort zone)
{
    refresh(zones, 0, quint16(zone));
}

void BmManag_Sh::slotUpdateEx(ushort, ushort relay)
{
    refresh(relays, zoneCount, quint16(relay));
}

void BmManag_Sh::slotUpdateDev(ushort, uchar address)
{
    refresh(devices, relaysEnd, quint8(address));
}
