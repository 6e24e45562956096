/*
 * Keeps a log in four parallel lists, where one position across them makes up a row; append adds a
 * reading at the end and clear empties them together.
 */
#include "bmADCT.h"

bmADCT::bmADCT(QObject *parent) : ReadingTable(parent)
{
    clear();
}

bmADCT::~bmADCT() = default;

QString bmADCT::cellText(int row, int column) const
{
    const QList<QString> *texts[] = {&times, &zones, &codes, &values};
    return texts[column]->value(row);
}

void bmADCT::append(const QString &time, const QString &zone, const QString &code, const QString &value)
{
    // The removal is finished before the insertion begins, as the new position comes from `rows`:
    // at 10000, row 0 goes and the reading becomes row 9999.
    if (rows >= maxRows) {
        beginRemoveRows(QModelIndex(), 0, 0);
        times.removeFirst();
        zones.removeFirst();
        codes.removeFirst();
        values.removeFirst();
        rows = int(times.size());
        endRemoveRows();
    }
    beginInsertRows(QModelIndex(), rows, rows);
    times.append(time);
    zones.append(zone);
    codes.append(code);
    values.append(value);
    rows = int(times.size());
    endInsertRows();
}

void bmADCT::clear()
{
    beginResetModel();
    times.clear();
    zones.clear();
    codes.clear();
    values.clear();
    rows = 0;
    endResetModel();
}
