/*
 * Lists the partition groups of a console and turns selected groups into one partition request.
 * setPKU takes the rows from the keys of gpartParts and listens for group updates, each of which
 * refreshes a row by its number.
 */
#include "BmManag_GParts.h"

#include "VadazPKU.h"

BmManag_GParts::BmManag_GParts(QObject *parent) : BmManagPartRows(QStringLiteral("Группа"), parent) {}

BmManag_GParts::~BmManag_GParts() = default;

// Emits no reset signals itself, so callers must wrap it in a model reset.
void BmManag_GParts::detach()
{
    if (pku)
        disconnect(pku.get(), &VadazState::signalUpdateGPart, this, &BmManag_GParts::slotUpdateGPart);
    pku = nullptr;
    rowNumbers.clear();
    rows = 0;
}

void BmManag_GParts::clear()
{
    beginResetModel();
    detach();
    endResetModel();
}

void BmManag_GParts::setPKU(VadazPKU *console)
{
    if (!console)
        return;
    beginResetModel();
    detach();
    pku = console;
    rowNumbers = console->gpartParts.keys();
    rows = int(rowNumbers.size());
    connect(console, &VadazState::signalUpdateGPart, this, &BmManag_GParts::slotUpdateGPart);
    endResetModel();
}

QSet<quint16> BmManag_GParts::controlSelected(const QModelIndexList &selected, quint8 code)
{
    QSet<quint16> partitions;
    if (!pku)
        return partitions;
    // Groups may overlap: members 1, 2 and 2, 3 are sent as 1, 2, 3.
    for (const quint16 group : selectedNumbers(selected)) {
        const QList<quint16> members = pku->gpartParts.value(group);
        partitions.unite(QSet<quint16>(members.cbegin(), members.cend()));
    }
    controlPartitions(partitions, code);
    return partitions;
}

void BmManag_GParts::slotUpdateGPart(ushort, ushort group)
{
    refreshNumber(group);
}
