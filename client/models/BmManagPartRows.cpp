/*
 * Turns the row numbers filled in by a subclass into cell texts, a colour byte and update signals.
 * The base table asks for cells only while the console lives, so the cell methods use pku without
 * a check. Control runs the other way: selected indexes become numbers, and the set built from
 * them goes to the console.
 */
#include "BmManagPartRows.h"

#include "DeviceTexts.h"
#include "DisplayLookups.h"
#include "VadazPKU.h"


BmManagPartRows::BmManagPartRows(const QString &numberHeader, QObject *parent)
    : BmManagTable(numberHeader, Qt::black, Qt::gray, parent)
{}

QString BmManagPartRows::numberText(int row) const
{
    return QString::number(rowNumbers.value(row, 0));
}

QString BmManagPartRows::descriptionText(int row) const
{
    const quint16 number = rowNumbers.value(row, 0);
    return QStringLiteral("%1 (%2)").arg(partDescription(*pku, number), stateText(pku->snapshot().partState, number));
}

quint8 BmManagPartRows::colourByte(int row) const
{
    return stateColorByte(pku->snapshot().partState.value(rowNumbers.value(row, 0), 0));
}

QList<quint16> BmManagPartRows::selectedNumbers(const QModelIndexList &selected) const
{
    QList<quint16> out;
    for (const QModelIndex &index : selected) {
        // A selected row can bring one index per column; taking column 0 alone counts it once.
        if (index.isValid() && index.model() == this && index.column() == 0)
            out.append(rowNumbers.value(index.row(), 0));
    }
    return out;
}

void BmManagPartRows::refreshNumber(quint16 number)
{
    if (number == 0) {
        refreshAll();
        return;
    }
    const qsizetype row = rowNumbers.indexOf(number);
    if (row >= 0)
        emit dataChanged(index(int(row), 0), index(int(row), 1));
}

void BmManagPartRows::controlPartitions(const QSet<quint16> &partitions, quint8 code) const
{
    if (pku && !partitions.isEmpty())
        pku->controlParts(partitions, code);
}
