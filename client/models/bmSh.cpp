/*
 * Shows a console's devices, zones and relays as a two-level tree and passes arm, disarm and
 * switch actions to the console. rowOf is the common way from an index to an object: painting and
 * control both go through it, and it answers kind -1 when the index is foreign or the console is
 * gone. The update slots go the opposite way, from an object's key to its row. Both directions
 * depend on the same child order, zones before relays, each in the order of the console's own
 * list.
 */
#include "bmSh.h"

#include "DeviceIcons.h"
#include "DeviceTexts.h"
#include "DisplayLookups.h"
#include "VadazPKU.h"

#include <QIcon>
#include <QSet>

namespace {

// Bit 0 marks a child and bits 1 to 16 hold its row, so the device row starts at bit 17. Child
// rows must stay below 65536 and device rows below 32768 to fit in 32 bits.
constexpr int deviceShift = 17;
constexpr int columns = 2;
constexpr int iconSize = 24;

bool isChildId(quintptr id)
{
    return (id & 1) != 0;
}

// "<text> (<extra>)", or the text alone when extra is empty.
QString withSuffix(const QString &text, const QString &extra)
{
    return extra.isEmpty() ? text : QStringLiteral("%1 (%2)").arg(text, extra);
}

// Partition 0 means that the object belongs to none, so the text stays without a suffix.
QString partitionSuffix(const QString &text, quint16 partition)
{
    return partition != 0 ? QStringLiteral("%1 (%2)").arg(text).arg(partition) : text;
}

} // namespace

bmSh::bmSh(QObject *parent) : QAbstractItemModel(parent) {}

bmSh::~bmSh() = default;

int bmSh::zoneCount(quint8 address) const
{
    return pku ? int(pku->devSh.value(address).size()) : 0;
}

int bmSh::relayCount(quint8 address) const
{
    return pku ? int(pku->devRl.value(address).size()) : 0;
}

QModelIndex bmSh::index(int row, int column, const QModelIndex &parent) const
{
    // hasIndex checks against rowCount and columnCount, so a child row, which has no rows of its
    // own, cannot become a parent here.
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    if (!parent.isValid())
        return createIndex(row, column, quintptr(quint32(row) * 2));
    // Device row 3 and child row 5 give 393216 + 10 + 1 = 393227.
    const quint32 id = quint32(parent.row()) << deviceShift | quint32(row) << 1 | 1u;
    return createIndex(row, column, quintptr(id));
}

QModelIndex bmSh::parent(const QModelIndex &child) const
{
    if (!child.isValid() || !isChildId(child.internalId()))
        return QModelIndex();
    const quint32 id = quint32(child.internalId());
    // Shifting by 16 instead of 17 leaves the device row already doubled, and the mask clears the
    // child bit that lands in bit 0. For 393227 the row is 3 and the id 6, the same id that index
    // gives to device row 3. The parent is in column 0, as only that column has children.
    return createIndex(int(id >> deviceShift), 0, quintptr((id >> 16) & 0xFFFE));
}

int bmSh::rowCount(const QModelIndex &parent) const
{
    // Only column 0 carries children, as Qt's tree models do by convention; without the test the
    // second column would repeat them.
    if (parent.column() > 0 || !pku)
        return 0;
    if (!parent.isValid())
        return int(devices.size());
    if (isChildId(parent.internalId()))
        return 0;
    const quint8 address = devices.value(parent.row(), 0);
    return zoneCount(address) + relayCount(address);
}

int bmSh::columnCount(const QModelIndex &) const
{
    return columns;
}

// Any kind other than -1 also means that the console was there, so callers may use pku after
// testing the kind.
bmSh::Row bmSh::rowOf(const QModelIndex &index) const
{
    Row row;
    if (!index.isValid() || index.model() != this || !pku)
        return row;
    if (!isChildId(index.internalId())) {
        row.kind = DeviceRow;
        row.address = devices.value(index.row(), 0);
        row.key = row.address;
        return row;
    }
    row.address = devices.value(int(quint32(index.internalId()) >> deviceShift), 0);
    const int zones = zoneCount(row.address);
    quint8 number = 0;
    // With 4 zones, child rows 0 to 3 are zones and row 4 is relay position 0.
    if (index.row() < zones) {
        row.kind = ZoneRow;
        number = pku->devSh.value(row.address).value(index.row(), 0);
    } else {
        row.kind = RelayRow;
        number = pku->devRl.value(row.address).value(index.row() - zones, 0);
    }
    // The address is the high byte: device 3 and number 5 give 0x0305. A device row's key is the
    // bare address instead.
    row.key = quint16(quint16(row.address) << 8 | number);
    return row;
}

QVariant bmSh::data(const QModelIndex &index, int role) const
{
    const Row row = rowOf(index);
    if (row.kind < 0)
        return QVariant();
    const VadazPKU &console = *pku;
    // One snapshot serves the whole call, so the parts of a cell's text come from the same state.
    const VadazStateMaps live = console.snapshot();
    const quint8 number = quint8(row.key & 0xFF);
    switch (role) {
    case Qt::DisplayRole:
        if (row.kind == DeviceRow) {
            if (index.column() == 0)
                return QStringLiteral("Прибор %1").arg(row.address);
            return withSuffix(deviceDescription(console, row.address),
                              stateCodeText(live.deviceAgreg.value(row.address, 0)));
        }
        if (row.kind == ZoneRow) {
            if (index.column() == 0)
                return partitionSuffix(QStringLiteral("ШС %1").arg(number),
                                       partitionOf(console, PartitionOf::Zone, row.key));
            return withSuffix(zoneDescription(console, row.key), stateText(live.shState, row.key));
        }
        if (index.column() == 0)
            return partitionSuffix(QStringLiteral("Рл %1").arg(number),
                                   partitionOf(console, PartitionOf::Output, row.key));
        {
            // The switched state goes in square brackets and the object state in round ones, each
            // left out when empty. A relay "Lamp" with states "on" and "fire" reads "Lamp
            // [on](fire)".
            QString state;
            const QString switched = relayStateText(live.rlState, row.key);
            if (!switched.isEmpty())
                state = QStringLiteral("[%1]").arg(switched);
            const QString object = stateText(live.exState, row.key);
            if (!object.isEmpty())
                state += QStringLiteral("(%1)").arg(object);
            const QString description = relayDescription(console, row.key);
            if (description.isEmpty() || state.isEmpty())
                return description + state;
            return QStringLiteral("%1 %2").arg(description, state);
        }
    case Qt::DecorationRole:
        if (index.column() != 0)
            return QVariant();
        if (row.kind == DeviceRow)
            return deviceIcon(deviceTypeAt(console, row.address)).pixmap(iconSize, iconSize);
        return QIcon(row.kind == ZoneRow ? QStringLiteral(":/icons/Sh") : QStringLiteral(":/icons/Rl"));
    case Qt::BackgroundRole:
    case Qt::ForegroundRole: {
        quint8 colours = 0;
        if (row.kind == DeviceRow)
            colours = stateColorByte(live.deviceAgreg.value(row.address, 0));
        else if (row.kind == ZoneRow)
            colours = zoneColorCode(live.shState, row.key);
        else
            colours = relayColorCode(live.deviceTypes, live.exState, row.key);
        // Low four bits for the background, high four for the text.
        if (role == Qt::BackgroundRole)
            return stateColor(colours & 0x0F, Qt::transparent);
        return stateColor(colours >> 4, Qt::black);
    }
    default:
        return QVariant();
    }
}

QVariant bmSh::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    return section == 0 ? QStringLiteral("Адрес") : QStringLiteral("Описание");
}

void bmSh::setPKU(VadazPKU *console)
{
    if (!console)
        return;
    beginResetModel();
    // Drops the connections to the old console, the destroyed handler included. Otherwise its
    // signals would still reach this model, and attaching the same console twice would run each
    // slot twice.
    if (pku)
        disconnect(pku, nullptr, this, nullptr);
    pku = console;
    // Copied inside the reset, because rows are positions in this list and must not change without
    // telling the views.
    devices = console->devType.keys();
    connect(console, &VadazState::signalUpdateDeviceAgreg, this, &bmSh::slotUpdateDeviceAgreg);
    connect(console, &VadazState::signalUpdateSh, this, &bmSh::slotUpdateSh);
    connect(console, &VadazState::signalUpdateEx, this, &bmSh::slotUpdateRl);
    connect(console, &VadazState::signalUpdateRl, this, &bmSh::slotUpdateRl);
    // A console deleted meanwhile takes its rows with it.
    connect(console, &QObject::destroyed, this, [this] {
        beginResetModel();
        devices.clear();
        endResetModel();
    });
    endResetModel();
}

void bmSh::clear()
{
    beginResetModel();
    // Also removes the destroyed handler, so a console deleted later does not reset a tree that
    // has moved on.
    if (pku)
        disconnect(pku, nullptr, this, nullptr);
    pku = nullptr;
    devices.clear();
    endResetModel();
}

void bmSh::controlSh(const QModelIndex &index, quint8 action)
{
    const Row row = rowOf(index);
    if (row.kind == ZoneRow) {
        pku->controlShs({row.key}, action);
    } else if (row.kind == DeviceRow) {
        // The zones are gathered into full keys first, so that the console gets one request; a
        // device without zones sends none.
        QSet<quint16> zones;
        for (const quint8 zone : pku->devSh.value(row.address))
            zones.insert(quint16(quint16(row.address) << 8 | zone));
        if (!zones.isEmpty())
            pku->controlShs(zones, action);
    }
}

void bmSh::controlRelay(const QModelIndex &index, quint8 action)
{
    // Number 0 is what rowOf yields when the relay list has no entry at that row, so it is not
    // sent as a relay.
    const Row row = rowOf(index);
    if (row.kind != RelayRow || (row.key & 0xFF) == 0)
        return;
    // Relays the operator may not switch (an actuator's own relays, or no right on the server) are
    // refused here, as the plans' menu refuses them.
    if (pku->canControlRelay(row.key))
        pku->controlRelay(row.key, action, 0, 0, 0);
}

int bmSh::isRelay(const QModelIndex &index) const
{
    return rowOf(index).kind;
}

void bmSh::refreshRow(int deviceRow, int child)
{
    // Callers pass the result of indexOf directly, so -1 stands for a device that is not in the
    // tree.
    if (deviceRow < 0)
        return;
    const QModelIndex device = index(deviceRow, 0);
    if (child < 0) {
        emit dataChanged(device, index(deviceRow, columns - 1));
        return;
    }
    // A position past the device's current children has no index to report.
    if (child >= rowCount(device))
        return;
    emit dataChanged(index(child, 0, device), index(child, columns - 1, device));
}

// Makes views redraw everything without a reset, so selection and expanded devices are kept. No
// row moves, hence no persistent index needs updating.
void bmSh::relayout()
{
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

void bmSh::slotUpdateDeviceAgreg(ushort, uchar address)
{
    // Address 0 stands for all devices.
    if (address == 0)
        relayout();
    else
        refreshRow(int(devices.indexOf(address)), -1);
}

void bmSh::slotUpdateSh(ushort, ushort zone)
{
    if (!pku)
        return;
    if (zone == 0) {
        relayout();
        return;
    }
    // Zone 0x0305 is zone 5 of device 3; its child row is its place in that device's zone list,
    // not its number.
    const quint8 address = quint8(zone >> 8);
    const int child = int(pku->devSh.value(address).indexOf(quint8(zone & 0xFF)));
    if (child >= 0)
        refreshRow(int(devices.indexOf(address)), child);
}

void bmSh::slotUpdateRl(ushort, ushort relay)
{
    relayout();
    if (!pku)
        return;
    if (relay == 0) {
        relayout();
        return;
    }
    const quint8 address = quint8(relay >> 8);
    // Relays follow the zones: on a device with 4 zones, the second relay is child row 4 + 1 = 5.
    const int position = int(pku->devRl.value(address).indexOf(quint8(relay & 0xFF)));
    if (position >= 0)
        refreshRow(int(devices.indexOf(address)), zoneCount(address) + position);
}
