/*
 * Presents consoles, their devices and the devices' elements as a read-only tree for Qt views,
 * coloured by how many plans hold each unit. ConsoleTree packs and unpacks the ids, and this model
 * turns their rows into console numbers and addresses through the lists taken in update(map). From
 * these it builds unit codes, which are the keys into the public placement maps. Code that changes
 * those maps has to call update() for the views to show the new colours.
 */
#include "BmDevices.h"

#include "ConsoleTree.h"

#include "DeviceTexts.h"


using namespace ConsoleTree;

namespace {

// The largest device row an id can hold; rowCount() caps the devices at this value plus one, 256.
constexpr quintptr rowMask = 0xFF;
constexpr int columns = 2;

} // namespace

BmDevices::BmDevices(QObject *parent) : QAbstractItemModel(parent) {}

QColor BmDevices::placementColour(quint8 plans)
{
    switch (plans) {
    case 0:
        return QColor(Qt::white);
    case 1:
        return QColor(Qt::green);
    default:
        return QColor(Qt::red);
    }
}

// Copies the map but not the records behind its pointers, so the records must stay alive while the
// model uses them. A console with a null record still gets a row, without devices under it.
void BmDevices::update(const ConsoleMap &map)
{
    // The lists may change only between the begin and end calls, since views drop their indexes
    // and read the rows anew after a reset.
    beginResetModel();
    consoleMap = map;
    consoles = map.keys();
    devices.clear();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (it.value())
            devices.insert(it.key(), it.value()->devType.keys());
    }
    endResetModel();
}

// Makes the views lay out and read the data again without a reset, which would lose their expanded
// and selected nodes. The console and device lists are not rebuilt, so added devices need
// update(map).
void BmDevices::update()
{
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

const VadazData *BmDevices::recordOf(quint8 console) const
{
    return consoleMap.value(console);
}

quint8 BmDevices::consoleAtRow(int row) const
{
    return consoles.value(row, 0);
}

quint8 BmDevices::deviceAtRow(quint8 console, int row) const
{
    return devices.value(console).value(row, 0);
}

// The id must be that of an element node, as the level is not checked. Reader 2 of device 3 on
// console 1 gives 0x02010302.
quint32 BmDevices::zoneCode(quintptr id) const
{
    const quint8 console = consoleAtRow(consoleRow(id));
    const quint8 device = deviceAtRow(console, deviceRow(id));
    const Element element = elementAt(recordOf(console), device, elementRow(id));
    return elementCode(element.type, console, device, element.number);
}

// An element's id is accepted too and gives the code of its device. Device 3 on console 1 is
// 0x010003.
quint32 BmDevices::deviceCode(quintptr id) const
{
    const quint8 console = consoleAtRow(consoleRow(id));
    if (levelOf(id) == ConsoleLevel)
        return quint32(console) << 16;
    return quint32(console) << 16 | deviceAtRow(console, deviceRow(id));
}

QModelIndex BmDevices::unitIndex(quint8 console, quint16 number, int kind) const
{
    const int r0 = int(consoles.indexOf(console));
    if (r0 < 0)
        return QModelIndex();
    const QModelIndex consoleNode = index(r0, 0);
    // Number 0 leads to the console whatever the kind is. Any other number needs kind 0-2 or 4, or
    // the result is invalid.
    if (number == 0 || kind < 0 || kind > 4 || kind == 3)
        return kind == 4 || number == 0 ? consoleNode : QModelIndex();
    // A device comes as a plain address, an element as address and number: with kind 1, 0x0305
    // means relay 5 of device 3.
    const quint8 address = kind == 4 ? quint8(number) : quint8(number >> 8);
    const int r1 = int(devices.value(console).indexOf(address));
    if (r1 < 0)
        return QModelIndex();
    const QModelIndex deviceNode = index(r1, 0, consoleNode);
    if (kind == 4)
        return deviceNode;
    const VadazData *record = recordOf(console);
    const int rows = rowCount(deviceNode);
    // Zones, relays and readers share one run of rows, so an element's row depends on how many
    // come before it and has to be searched for.
    for (int r2 = 0; r2 < rows; ++r2) {
        const Element element = elementAt(record, address, r2);
        if (element.type == kind && element.number == quint8(number & 0xFF))
            return index(r2, 0, deviceNode);
    }
    return QModelIndex();
}

QModelIndex BmDevices::index(int row, int column, const QModelIndex &parent) const
{
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    // An empty result means that the parent can have no children, and becomes an invalid index.
    const std::optional<quintptr> id = childId(parent, row);
    return id ? createIndex(row, column, *id) : QModelIndex();
}

QModelIndex BmDevices::parent(const QModelIndex &index) const
{
    const std::optional<Place> place = index.isValid() ? parentPlace(index.internalId()) : std::nullopt;
    // The parent is always given in column 0, the only column for which rowCount() reports
    // children.
    return place ? createIndex(place->row, 0, place->id) : QModelIndex();
}

int BmDevices::rowCount(const QModelIndex &parent) const
{
    if (parent.column() > 0)
        return 0;
    if (!parent.isValid())
        return int(consoles.size());
    const quintptr id = parent.internalId();
    const quint8 console = consoleAtRow(consoleRow(id));
    switch (levelOf(id)) {
    case ConsoleLevel:
        return int(qMin<qsizetype>(devices.value(console).size(), rowMask + 1));
    case DeviceLevel:
        return elementCount(recordOf(console), deviceAtRow(console, deviceRow(id)));
    default:
        return 0;
    }
}

int BmDevices::columnCount(const QModelIndex &) const
{
    return columns;
}

QVariant BmDevices::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case 0:
        return QStringLiteral("Прибор");
    case 1:
        return QStringLiteral("Описание");
    default:
        return QString();
    }
}

QVariant BmDevices::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() ||
        (role != Qt::DisplayRole && role != Qt::DecorationRole && role != Qt::BackgroundRole))
        return QVariant();
    const quintptr id = index.internalId();
    const int column = index.column();
    const quint8 console = consoleAtRow(consoleRow(id));
    const VadazData *record = recordOf(console);

    switch (levelOf(id)) {
    case ConsoleLevel:
        // Both columns get the colour. A unit missing from the map counts as 0 plans and is white.
        if (role == Qt::BackgroundRole)
            return placementColour(placedDevices.value(quint32(console) << 16));
        if (role == Qt::DecorationRole)
            return column == 0 ? QVariant(consolePicture(record)) : QVariant();
        if (column == 0)
            return consoleLabel(console, record);
        return record ? record->namePKU : QString();
    case DeviceLevel: {
        const quint32 code = deviceCode(id);
        const auto address = quint8(code & 0xFF);
        if (role == Qt::BackgroundRole)
            return placementColour(placedDevices.value(code));
        if (role == Qt::DecorationRole)
            return column == 0 ? QVariant(devicePicture(record, address)) : QVariant();
        if (column == 1)
            return record ? deviceDescription(*record, console, address) : QString();
        return deviceLabel(record, address);
    }
    case ElementLevel: {
        const quint32 code = zoneCode(id);
        // The placement maps are keyed without the type: 0x02010302 splits into type 2, unit
        // 0x010302 and key 0x0302. A zone and a relay can share a unit value, so the type has to
        // choose the map.
        const quint32 unit = code & 0xFFFFFF;
        const auto key = quint16(code & 0xFFFF);
        const int type = int(code >> 24);
        if (role == Qt::BackgroundRole) {
            const Placements &placed = type == 0 ? placedZones : type == 1 ? placedRelays : placedReaders;
            return placementColour(placed.value(unit));
        }
        if (role == Qt::DecorationRole)
            return column == 0 ? QVariant(elementIcon(type)) : QVariant();
        // The colour and the icon above do not need the record, but the texts are read from it.
        if (!record)
            return QString();
        return column == 0 ? elementLabel(*record, type, key) : elementDescription(*record, type, key);
    }
    default:
        return QVariant();
    }
}
