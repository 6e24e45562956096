/*
 * Filters the alarm table by the treated mark read from the alarm index, passing no rows once that
 * index is gone.
 */
#include "bmAlarmsProxy.h"

#include "VadazCAlarms.h"

bmAlarmsProxy::bmAlarmsProxy(VadazCAlarms *index, QObject *parent) : QSortFilterProxyModel(parent), alarmIndex(index)
{
}

bmAlarmsProxy::~bmAlarmsProxy() = default;

bool bmAlarmsProxy::filterAcceptsRow(int row, const QModelIndex &parent) const
{
    if (parent.isValid() || !alarmIndex)
        return false;
    return alarmIndex->isTreated(0, row) == treated;
}
