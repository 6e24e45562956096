/*
 * Keeps the plans as rows in three maps: uid to row, row to name and row to state. Calls from
 * outside name a plan by uid, and rowOf turns that into the row used for the other two maps. The
 * rows must run from 0 to rows - 1 without gaps, so a removal renumbers all three maps.
 */
#include "BmPlanName.h"

#include "DeviceTexts.h"
#include "DisplayLookups.h"

#include <QBrush>

BmPlanName::BmPlanName(QObject *parent) : QAbstractTableModel(parent) {}

int BmPlanName::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rows;
}

int BmPlanName::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 1;
}

QVariant BmPlanName::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.column() != 0 || index.row() >= rows)
        return QVariant();
    const auto row = quint16(index.row());
    // A plan that has not reported yet has no entry and counts as state 0.
    const quint8 state = states.value(row, 0);
    switch (role) {
    case Qt::DisplayRole:
        return QStringLiteral("%1 (%2)").arg(names.value(row), stateCodeText(state));
    case Qt::BackgroundRole:
        return QBrush(stateColor(stateColorByte(state) & 0x0F, Qt::transparent));
    case Qt::ForegroundRole:
        return QBrush(stateColor(stateColorByte(state) >> 4, Qt::black));
    default:
        return QVariant();
    }
}

QString BmPlanName::uidAt(int row) const
{
    for (auto it = uidRows.cbegin(); it != uidRows.cend(); ++it) {
        if (it.value() == row)
            return it.key();
    }
    return QString();
}

void BmPlanName::appendPlan(const QString &uid, const QString &name)
{
    if (uidRows.contains(uid))
        return;
    // The old count is the index of the new last row.
    const quint16 row = rows;
    beginInsertRows(QModelIndex(), row, row);
    uidRows.insert(uid, qint16(row));
    names.insert(row, name);
    ++rows;
    endInsertRows();
}

void BmPlanName::renamePlan(const QString &uid, const QString &name)
{
    const int row = rowOf(uid);
    if (row < 0)
        return;
    names.insert(quint16(row), name);
    emit dataChanged(index(row, 0), index(row, 0));
}

void BmPlanName::removePlan(const QString &uid)
{
    const int row = rowOf(uid);
    if (row < 0)
        return;
    beginRemoveRows(QModelIndex(), row, row);
    uidRows.remove(uid);
    // The rows after it move up, so that the next plan appended takes a free row.
    for (auto it = uidRows.begin(); it != uidRows.end(); ++it) {
        if (it.value() > row)
            --it.value();
    }
    // Names and states follow the renumbered plans: with 4 rows and row 1 removed, rows 2 and 3
    // are copied to 1 and 2. The old last key, 3, is erased after the loop.
    for (quint16 r = quint16(row); r + 1 < rows; ++r) {
        names.insert(r, names.value(r + 1));
        // A missing state has to move as well, or the plan moving up would take over the state of
        // the row it lands on.
        if (states.contains(r + 1))
            states.insert(r, states.value(r + 1));
        else
            states.remove(r);
    }
    names.remove(rows - 1);
    states.remove(rows - 1);
    --rows;
    endRemoveRows();
}

void BmPlanName::clear()
{
    beginResetModel();
    rows = 0;
    uidRows.clear();
    names.clear();
    states.clear();
    endResetModel();
}

void BmPlanName::slotUpdateSceneState(QString uid, uchar state)
{
    const int row = rowOf(uid);
    // A report for a plan that is not listed is dropped, so no state is stored without a row.
    if (row < 0)
        return;
    states.insert(quint16(row), state);
    emit dataChanged(index(row, 0), index(row, 0));
}
