#pragma once

#include "BmManagTable.h"

#include <QList>
#include <QSet>
#include <QtGlobal>


// What the Duty tab's two tables of partition groups and of partitions share: two columns, the number
// (coloured by the state's colour byte: background from the low nibble, black when the palette has no
// colour for it, text from the high nibble, gray) and "<name> (<state>)", both read from the console's
// partition table, since groups and partitions share one number space; a row refreshed when the console
// reports its number, everything at number 0.
class BmManagPartRows : public BmManagTable
{
    Q_OBJECT
public:
    const QList<quint16> &numbers() const { return rowNumbers; }

protected:
    BmManagPartRows(const QString &numberHeader, QObject *parent);

    QString numberText(int row) const override;
    QString descriptionText(int row) const override;
    quint8 colourByte(int row) const override;

    // The number of a row (0 past the list), for each index of column 0 among the selected ones.
    QList<quint16> selectedNumbers(const QModelIndexList &selected) const;
    // dataChanged for the first row of that number; layoutChanged for 0.
    void refreshNumber(quint16 number);
    // Hands the partitions, when there are any, to the console's partition control.
    void controlPartitions(const QSet<quint16> &partitions, quint8 code) const;

    QList<quint16> rowNumbers;
};
