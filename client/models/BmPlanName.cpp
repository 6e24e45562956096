#include "BmPlanName.h"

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
    if (!index.isValid() || index.column() != 0 || role != Qt::DisplayRole)
        return QVariant();
    return names.value(quint16(index.row()));
}

void BmPlanName::appendPlan(const QString &uid, const QString &name)
{
    if (uidRows.contains(uid))
        return;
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
    for (quint16 r = quint16(row); r + 1 < rows; ++r) {
        names.insert(r, names.value(r + 1));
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
    if (row < 0)
        return;
    states.insert(quint16(row), state);
    emit dataChanged(index(row, 0), index(row, 0));
}
