/*
 * Shows partitions in two steps: setPKU attaches a console and leaves the table empty, then
 * setGroup fills the rows. Updates and control requests work on the numbers of those rows.
 */
#include "BmManag_Parts.h"

#include "VadazPKU.h"

BmManag_Parts::BmManag_Parts(QObject *parent) : BmManagPartRows(QStringLiteral("Раздел"), parent) {}

BmManag_Parts::~BmManag_Parts() = default;

void BmManag_Parts::clear()
{
    beginResetModel();
    if (pku)
        disconnect(pku.get(), &VadazState::signalUpdatePart, this, &BmManag_Parts::slotUpdatePart);
    pku = nullptr;
    // Forgetting the group lets the same one be set again for the next console.
    shownGroup = 0;
    rowNumbers.clear();
    rows = 0;
    endResetModel();
}

void BmManag_Parts::setPKU(VadazPKU *console)
{
    clear();
    if (!console)
        return;
    beginResetModel();
    pku = console;
    connect(console, &VadazState::signalUpdatePart, this, &BmManag_Parts::slotUpdatePart);
    endResetModel();
}

void BmManag_Parts::setGroup(qint16 group)
{
    if (group == shownGroup || !pku)
        return;
    beginResetModel();
    shownGroup = group;
    // Any value but -1 is looked up as a group; one without an entry gives an empty table.
    rowNumbers = group == allParts ? pku->partName.keys() : pku->gpartParts.value(quint16(group));
    rows = int(rowNumbers.size());
    endResetModel();
}

QSet<quint16> BmManag_Parts::controlSelected(const QModelIndexList &selected, quint8 code)
{
    const QList<quint16> numbers = selectedNumbers(selected);
    const QSet<quint16> partitions(numbers.cbegin(), numbers.cend());
    controlPartitions(partitions, code);
    return partitions;
}

void BmManag_Parts::slotUpdatePart(ushort, ushort partition)
{
    refreshNumber(partition);
}
