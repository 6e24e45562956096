/*
 * Fills a fixed table of labelled rows about one alarm of the merged index. The model keeps just
 * the selected row number and reads the operators and times from the index when a view asks, so a
 * change in the index shows at the next repaint. setSelectedAlarm picks the alarm and triggers
 * that repaint.
 */
#include "bmAlarmInfo.h"

#include "PackedDateTime.h"
#include "VadazCAlarms.h"

namespace {

constexpr int rows = 4;
constexpr int columns = 2;

// "<date>, <time>" of a packed date and time; empty for 0.
QString stampText(quint32 packed)
{
    return packed != 0 ? QStringLiteral("%1, %2").arg(packedDateText(packed), packedTimeText(packed)) : QString();
}

} // namespace

bmAlarmInfo::bmAlarmInfo(VadazCAlarms *index, QObject *parent) : QAbstractTableModel(parent), alarmIndex(index) {}

bmAlarmInfo::~bmAlarmInfo() = default;

int bmAlarmInfo::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rows;
}

int bmAlarmInfo::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columns;
}

void bmAlarmInfo::setSelectedAlarm(int row)
{
    // Any negative row becomes -1, the one value for no selection.
    selected = row < 0 ? -1 : row;
    // Column 0 holds fixed labels, so the value column alone is repainted, even if the row is the
    // same as before.
    emit dataChanged(index(0, 1), index(rows - 1, 1), {Qt::DisplayRole});
}

QVariant bmAlarmInfo::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole)
        return QVariant();
    if (index.column() == 0) {
        static const char *const labels[rows] = {"Оператор причины", "Оператор меры", "Время причины",
                                                 "Время меры"};
        return QString::fromUtf8(labels[index.row()]);
    }
    if (selected < 0 || !alarmIndex)
        return QString();
    VadazCAlarms &alarms = *alarmIndex;
    switch (index.row()) {
    case 0:
        return alarms.reasonOperator(selected);
    case 1:
        return alarms.measureOperator(selected);
    case 2:
        return stampText(alarms.reasonDate(selected));
    default:
        return stampText(alarms.measureDate(selected));
    }
}
