/*
 * Serves consoles, partitions and zones to Qt views as a tree and edits the arming and disarming
 * bits of the zones. An index carries its whole path of row numbers packed in its internal id, so
 * parent() and data() unpack the rows and look the units up again instead of holding node objects.
 * Partition rows come from the lists rebuildLists() took from the records, while zones are read
 * from the record at each lookup. applyMode() writes to zoneRights, and the console and partition
 * pictures in data() show the state of the last updateMarks().
 */
#include "BmAccessOperator.h"

#include "ConsoleTree.h"
#include "DeviceTexts.h"

using ConsoleTree::consoleLabel;
using ConsoleTree::consolePicture;

namespace {

// The value sits in the low two bits of an id, so it must stay within 0-3.
enum Level
{
    ConsoleLevel = 0,
    PartitionLevel = 1,
    ZoneLevel = 2
};
constexpr int columns = 4;
constexpr quint8 armingBit = 1;
constexpr quint8 disarmingBit = 2;

// A console id holds its row in bits 24-31, a partition id its own row in bits 15-23, a zone id its own
// row in bits 2-14.
Level levelOf(quintptr id)
{
    return Level(id & 0x3);
}
quintptr consoleId(int row)
{
    return quintptr(row) << 24;
}
quintptr partitionId(quintptr console, int row)
{
    // Only the console bits of the parent id are kept. Console row 1 and partition row 2 give
    // 0x01000000 | 0x10000 | 1 = 0x01010001.
    return (console & 0xFF000000u) | quintptr(row & 0x1FF) << 15 | PartitionLevel;
}
quintptr zoneId(quintptr partition, int row)
{
    // Clearing the low 15 bits removes the partition's level before the zone row and level are
    // added. Row 3 under 0x01010001 gives 0x01010000 + 12 + 2 = 0x0101000E. The largest sum,
    // 0x1FFF * 4 + 2 = 0x7FFE, does not carry into the partition row.
    return (partition & ~quintptr(0x7FFF)) + quintptr(row & 0x1FFF) * 4 + ZoneLevel;
}
int consoleRow(quintptr id)
{
    return int((id >> 24) & 0xFF);
}
int partitionRow(quintptr id)
{
    // The console bits are still above the row after the shift, so the mask is needed: 0x0101000E
    // >> 15 is 0x202, and the mask leaves row 2.
    return int((id >> 15) & 0x1FF);
}
int zoneRow(quintptr id)
{
    return int((id >> 2) & 0x1FFF);
}

} // namespace

BmAccessOperator::BmAccessOperator(QObject *parent) : RightsTree(parent) {}

void BmAccessOperator::rebuildLists()
{
    partitions.clear();
    for (auto it = consoleMap.cbegin(); it != consoleMap.cend(); ++it) {
        // A console without a record gets no entry, and value() later yields an empty list for it.
        if (it.value())
            partitions.insert(it.key(), it.value()->partName.keys());
    }
}

QList<quint16> BmAccessOperator::zonesOf(quint8 console, quint16 partition) const
{
    const VadazData *record = recordOf(console);
    return record ? record->partSh.value(partition) : QList<quint16>();
}

// Sums the zone bytes of the current level into one Marks per partition and merges those into the
// console's. It walks the partition lists, so rebuildLists() has to run first when the records
// change.
void BmAccessOperator::updateMarks()
{
    consoleMarks.clear();
    partitionMarks.clear();
    for (auto it = consoleMap.cbegin(); it != consoleMap.cend(); ++it) {
        const quint8 console = it.key();
        // operator[] creates the entry before the checks below, so a skipped console still has a
        // default Marks for data() to find.
        Marks &consoleMark = consoleMarks[console];
        const auto rights = zoneRights.constFind(rightsKey(level, console));
        if (level == noLevel || rights == zoneRights.cend() || !it.value())
            continue;
        for (const quint16 partition : partitions.value(console)) {
            Marks mark;
            // A zone without a stored byte counts as 0, that is, with neither right.
            for (const quint16 zone : it.value()->partSh.value(partition))
                mark.add(quint8(rights->value(zone, 0)));
            partitionMarks.insert(quint32(console) << 16 | partition, mark);
            consoleMark.add(mark);
        }
    }
}

// Gathers the zones under the node, turns the mode into bits to set or clear, then changes the
// zones one by one. An unknown mode returns before anything is written.
void BmAccessOperator::applyMode(const QModelIndex &node, int mode)
{
    const quintptr id = node.internalId();
    const quint8 console = consoleAtRow(consoleRow(id));
    QList<quint16> zones;
    switch (levelOf(id)) {
    case ConsoleLevel:
        // This takes the whole partition list, including partitions past maxPartitionRows that
        // have no row in the tree.
        for (const quint16 partition : partitions.value(console))
            zones += zonesOf(console, partition);
        break;
    case PartitionLevel:
        zones = zonesOf(console, partitionAt(console, partitionRow(id)));
        break;
    default:
        zones.append(zonesOf(console, partitionAt(console, partitionRow(id))).value(zoneRow(id), 0));
        break;
    }
    quint8 set = 0;
    quint8 clear = 0;
    switch (mode) {
    case AllowArming:
        set = armingBit;
        break;
    case AllowDisarming:
        set = disarmingBit;
        break;
    case DenyArming:
        clear = armingBit;
        break;
    case DenyDisarming:
        clear = disarmingBit;
        break;
    default:
        return;
    }
    const quint16 outer = rightsKey(level, console);
    for (const quint16 zone : std::as_const(zones))
        changeRights(zoneRights, outer, zone, set, clear);
}

QModelIndex BmAccessOperator::index(int row, int column, const QModelIndex &parent) const
{
    // hasIndex() checks against rowCount() and columnCount(), so the partition and zone rows
    // packed below fit their bit fields.
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    if (!parent.isValid())
        return createIndex(row, column, consoleId(row));
    switch (levelOf(parent.internalId())) {
    case ConsoleLevel:
        return createIndex(row, column, partitionId(parent.internalId(), row));
    case PartitionLevel:
        return createIndex(row, column, zoneId(parent.internalId(), row));
    default:
        return QModelIndex();
    }
}

QModelIndex BmAccessOperator::parent(const QModelIndex &index) const
{
    if (!index.isValid())
        return QModelIndex();
    const quintptr id = index.internalId();
    switch (levelOf(id)) {
    case PartitionLevel:
        return createIndex(consoleRow(id), 0, consoleId(consoleRow(id)));
    case ZoneLevel:
        // The result must equal the id that index() gave the partition, or Qt would see two
        // different nodes: 0x0101000E becomes 0x01010000 | 1 = 0x01010001.
        return createIndex(partitionRow(id), 0, (id & ~quintptr(0x7FFF)) | PartitionLevel);
    default:
        return QModelIndex();
    }
}

int BmAccessOperator::rowCount(const QModelIndex &parent) const
{
    // By Qt's convention children hang under column 0 only, which is also the column parent()
    // returns.
    if (parent.column() > 0)
        return 0;
    if (!parent.isValid())
        return int(consoles.size());
    const quintptr id = parent.internalId();
    const quint8 console = consoleAtRow(consoleRow(id));
    if (!recordOf(console))
        return 0;
    switch (levelOf(id)) {
    case ConsoleLevel:
        // The cap matches the 9 bits of the partition row: row 512 would be masked to 0 and share
        // its id with the first partition. The zone cap below does the same for 13 bits.
        return int(qMin<qsizetype>(partitions.value(console).size(), maxPartitionRows));
    case PartitionLevel:
        return int(qMin<qsizetype>(zonesOf(console, partitionAt(console, partitionRow(id))).size(), maxZoneRows));
    default:
        return 0;
    }
}

int BmAccessOperator::columnCount(const QModelIndex &) const
{
    return columns;
}

QVariant BmAccessOperator::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    static const char *const titles[] = {"Объект", "Взятие", "Снятие", "Описание"};
    // The check keeps the array access in bounds, so titles needs as many entries as columns says.
    if (section < 0 || section >= columns)
        return QString();
    return QString::fromUtf8(titles[section]);
}

QVariant BmAccessOperator::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::DecorationRole))
        return QVariant();
    const quintptr id = index.internalId();
    const int column = index.column();
    const bool decoration = role == Qt::DecorationRole;
    const quint8 console = consoleAtRow(consoleRow(id));
    const VadazData *record = recordOf(console);
    // Meaningful for columns 1 and 2 only; the other columns do not use it.
    const quint8 bit = column == 1 ? armingBit : disarmingBit;

    switch (levelOf(id)) {
    case ConsoleLevel: {
        if (column == 1 || column == 2) {
            // The rights columns show a picture and no text. A null pointer tells markOf() that no
            // marks are stored for this node.
            const auto found = consoleMarks.constFind(console);
            return decoration ? markOf(found == consoleMarks.cend() ? nullptr : &*found, bit) : QVariant();
        }
        if (column == 0)
            return decoration ? QVariant(consolePicture(record)) : QVariant(consoleLabel(console, record));
        return decoration ? QVariant() : QVariant(record ? record->namePKU : QString());
    }
    case PartitionLevel: {
        const quint16 partition = partitionAt(console, partitionRow(id));
        if (column == 1 || column == 2) {
            const auto found = partitionMarks.constFind(quint32(console) << 16 | partition);
            return decoration ? markOf(found == partitionMarks.cend() ? nullptr : &*found, bit) : QVariant();
        }
        if (decoration)
            return QVariant();
        if (column == 0)
            return QStringLiteral("Раздел %1").arg(partition);
        return record ? partDescription(*record, partition) : QString();
    }
    default: {
        const quint16 zone = zonesOf(console, partitionAt(console, partitionRow(id))).value(zoneRow(id), 0);
        if (column == 1 || column == 2)
            return decoration ? rightOf(rightsByte(zoneRights, console, zone), bit) : QVariant();
        if (column == 0) {
            if (decoration)
                return ConsoleTree::elementIcon(ConsoleTree::Zone);
            // The zone key holds two numbers, one in each byte: 0x0305 is shown as 3/5.
            return QStringLiteral("ШС %1/%2").arg(zone >> 8).arg(zone & 0xFF);
        }
        return decoration || !record ? QVariant() : QVariant(record->shDescr.value(zone));
    }
    }
}
