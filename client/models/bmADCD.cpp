/*
 * Serves table cells from text maps keyed by zone, where clear fixes which zones have rows and
 * updateRow then fills in one row's time, code and value.
 */
#include "bmADCD.h"

bmADCD::bmADCD(QObject *parent) : ReadingTable(parent) {}

bmADCD::~bmADCD() = default;

QString bmADCD::cellText(int row, int column) const
{
    const quint16 zone = zoneKeys.value(row, 0);
    // The order of the maps is the column order.
    const QMap<quint16, QString> *texts[] = {&times, &zoneTexts, &codes, &values};
    return texts[column]->value(zone);
}

void bmADCD::clear(const QMap<quint16, QString> &zones)
{
    beginResetModel();
    times.clear();
    codes.clear();
    values.clear();
    zoneTexts = zones;
    // QMap::keys is ascending, so zones 0x0102 and 0x0201 get rows 0 and 1.
    zoneKeys = zones.keys();
    rows = int(zoneKeys.size());
    endResetModel();
}

void bmADCD::updateRow(quint16 zone, const QString &time, const QString &code, const QString &value)
{
    if (!zoneTexts.contains(zone))
        return;
    times.insert(zone, time);
    codes.insert(zone, code);
    values.insert(zone, value);
    const int row = int(zoneKeys.indexOf(zone));
    emit dataChanged(index(row, 0), index(row, columns - 1));
}
