#include "BmDevices.h"

#include "DeviceIcons.h"
#include "DeviceTexts.h"

#include <QIcon>
#include <QPixmap>

namespace {

constexpr int elementShift = 2;
constexpr quintptr elementMask = 0x3FF;
constexpr int deviceShift = 12;
constexpr int consoleShift = 20;
constexpr quintptr rowMask = 0xFF;
constexpr int columns = 2;
constexpr int iconSide = 24;
constexpr quint8 unknownType = 255;

quintptr consoleId(int row)
{
    return quintptr(row) << consoleShift;
}

quintptr deviceId(quintptr console, int row)
{
    return (console & ~((quintptr(1) << consoleShift) - 1)) | quintptr(row) << deviceShift |
           BmDevices::DeviceLevel;
}

quintptr elementId(quintptr device, int row)
{
    return (device & ~((quintptr(1) << deviceShift) - 1)) | quintptr(row) << elementShift |
           BmDevices::ElementLevel;
}

int consoleRow(quintptr id)
{
    return int((id >> consoleShift) & rowMask);
}

int deviceRow(quintptr id)
{
    return int((id >> deviceShift) & rowMask);
}

int elementRow(quintptr id)
{
    return int((id >> elementShift) & elementMask);
}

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

void BmDevices::update(const ConsoleMap &map)
{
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

int BmDevices::elementCount(const VadazData *record, quint8 address) const
{
    if (!record)
        return 0;
    const qsizetype count = record->devSh.value(address).size() + record->devRl.value(address).size() +
                            record->devRd.value(address).size();
    return int(qMin<qsizetype>(count, maxElementRows));
}

BmDevices::Element BmDevices::elementAt(const VadazData *record, quint8 address, int row) const
{
    Element element;
    if (!record || row < 0)
        return element;
    int e = row;
    const QList<quint8> zones = record->devSh.value(address);
    if (e < zones.size())
        return {0, zones.at(e)};
    e -= int(zones.size());
    const QList<quint8> relays = record->devRl.value(address);
    if (e < relays.size())
        return {1, relays.at(e)};
    e -= int(relays.size());
    const QList<quint8> readers = record->devRd.value(address);
    return {2, e < readers.size() ? readers.at(e) : quint8(0)};
}

quint32 BmDevices::zoneCode(quintptr id) const
{
    const quint8 console = consoleAtRow(consoleRow(id));
    const quint8 device = deviceAtRow(console, deviceRow(id));
    const Element element = elementAt(recordOf(console), device, elementRow(id));
    return quint32(qMax(element.type, 0)) << 24 | quint32(console) << 16 | quint32(device) << 8 |
           element.number;
}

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
    if (number == 0 || kind < 0 || kind > 4 || kind == 3)
        return kind == 4 || number == 0 ? consoleNode : QModelIndex();
    const quint8 address = kind == 4 ? quint8(number) : quint8(number >> 8);
    const int r1 = int(devices.value(console).indexOf(address));
    if (r1 < 0)
        return QModelIndex();
    const QModelIndex deviceNode = index(r1, 0, consoleNode);
    if (kind == 4)
        return deviceNode;
    const VadazData *record = recordOf(console);
    const int rows = rowCount(deviceNode);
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
    if (!parent.isValid())
        return createIndex(row, column, consoleId(row));
    switch (levelOf(parent.internalId())) {
    case ConsoleLevel:
        return createIndex(row, column, deviceId(parent.internalId(), row));
    case DeviceLevel:
        return createIndex(row, column, elementId(parent.internalId(), row));
    default:
        return QModelIndex();
    }
}

QModelIndex BmDevices::parent(const QModelIndex &index) const
{
    if (!index.isValid())
        return QModelIndex();
    const quintptr id = index.internalId();
    switch (levelOf(id)) {
    case DeviceLevel:
        return createIndex(consoleRow(id), 0, consoleId(consoleRow(id)));
    case ElementLevel:
        return createIndex(deviceRow(id), 0, deviceId(id, deviceRow(id)));
    default:
        return QModelIndex();
    }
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
    case ConsoleLevel: {
        const quint16 version = record ? record->versionPKU : 0;
        if (role == Qt::BackgroundRole)
            return placementColour(placedDevices.value(quint32(console) << 16));
        if (role == Qt::DecorationRole)
            return column == 0 ? QVariant(consoleIcon(version).pixmap(iconSide, iconSide)) : QVariant();
        if (column == 0)
            return QStringLiteral("[%1] %2").arg(console).arg(consoleTypeText(version));
        return record ? record->namePKU : QString();
    }
    case DeviceLevel: {
        const quint32 code = deviceCode(id);
        const auto address = quint8(code & 0xFF);
        const bool typed = record && record->devType.contains(address);
        const quint8 type = typed ? record->devType.value(address) : unknownType;
        if (role == Qt::BackgroundRole)
            return placementColour(placedDevices.value(code));
        if (role == Qt::DecorationRole)
            return column == 0 ? QVariant(deviceIcon(type).pixmap(iconSide, iconSide)) : QVariant();
        if (column == 1)
            return record ? deviceDescription(*record, console, address) : QString();
        const QString name = typed ? record->typeName.value(type) : QString();
        return QStringLiteral("[%1] %2").arg(address).arg(name.isEmpty() ? QStringLiteral("Неизвестный")
                                                                         : name);
    }
    case ElementLevel: {
        const quint32 code = zoneCode(id);
        const quint32 unit = code & 0xFFFFFF;
        const auto key = quint16(code & 0xFFFF);
        const int type = int(code >> 24);
        const auto number = quint8(code & 0xFF);
        if (role == Qt::BackgroundRole) {
            const Placements &placed = type == 0 ? placedZones : type == 1 ? placedRelays : placedReaders;
            return placementColour(placed.value(unit));
        }
        if (role == Qt::DecorationRole) {
            if (column != 0)
                return QVariant();
            static const char *const icons[] = {":/icons/Sh.png", ":/icons/Rl.png", ":/icons/Rd.png"};
            return QIcon(QString::fromLatin1(icons[type]));
        }
        if (!record)
            return QString();
        switch (type) {
        case 0: {
            const quint16 partition = partitionOf(*record, PartitionOf::Zone, key);
            if (column == 0) {
                const QString label = QStringLiteral("ШС %1").arg(number);
                return partition ? label + QStringLiteral(" (%1)").arg(partition) : label;
            }
            const QString description = record->shDescr.value(key);
            return partition ? description + QStringLiteral(" (%1)").arg(partDescription(*record, partition))
                             : description;
        }
        case 1:
            return column == 0 ? QStringLiteral("Рл %1").arg(number) : record->rlDescr.value(key);
        default:
            return column == 0 ? QStringLiteral("Сч %1").arg(number) : record->rdDescr.value(key);
        }
    }
    default:
        return QVariant();
    }
}
