/*
 * Fills a one-level list with the partitions of the attached console and supplies the base table
 * with each row's number, text and plan colour. setGroup loads the numbers once, and the row
 * methods then look up names and states in the console's record by number.
 */
#include "BmManag_Parts.h"

#include "DeviceTexts.h"
#include "VadazState.h"

namespace TorvSetup {

namespace {

constexpr qint16 allPartitions = -1;

} // namespace

BmManag_Parts::BmManag_Parts(QObject *parent) : PartitionTableModel(QStringLiteral("Раздел"), parent) {}

BmManag_Parts::~BmManag_Parts() = default;

void BmManag_Parts::forgetRows()
{
    group = 0;
    partitions.clear();
}

void BmManag_Parts::setGroup(qint16 filter)
{
    // forgetRows puts group back to 0, which lets the same filter load again; otherwise a second
    // call with -1 stops here.
    if (filter != allPartitions || group == allPartitions || !console)
        return;
    beginResetModel();
    group = filter;
    // The numbers are copied, so partitions named later are not listed until the rows are
    // forgotten and loaded again.
    partitions = console->partName.keys();
    rows = int(partitions.size());
    endResetModel();
}

quint16 BmManag_Parts::partitionAt(int row) const
{
    return row >= 0 && row < partitions.size() ? partitions.at(row) : 0;
}

int BmManag_Parts::partitionRow(quint16 partition) const
{
    return int(partitions.indexOf(partition));
}

void BmManag_Parts::setPlacedParts(const PlacementCounts &counts)
{
    placedParts = counts;
}

QString BmManag_Parts::unitName(int row) const
{
    return QString::number(partitionAt(row));
}

QString BmManag_Parts::description(int row) const
{
    const quint16 partition = partitionAt(row);
    return QStringLiteral("%1 (%2)").arg(partDescription(*console, partition),
                                         stateText(console->partState, partition));
}

QVariant BmManag_Parts::placement(int row) const
{
    // The count is looked up by the partition's number, not its row.
    return placementColor(placedParts, placementKey(partitionAt(row)));
}

} // namespace TorvSetup
