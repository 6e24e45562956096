/*
 * Serves one fixed cell from public fields and logs writes without applying them, so a test can
 * inspect what an editor tried to store.
 */
#include "CellChoiceModel.h"

int CellChoiceModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 1;
}

int CellChoiceModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 1;
}

QVariant CellChoiceModel::data(const QModelIndex &, int role) const
{
    if (role == Qt::EditRole)
        return choices;
    if (role == Qt::DisplayRole)
        return current;
    return QVariant();
}

bool CellChoiceModel::setData(const QModelIndex &, const QVariant &value, int role)
{
    // The shown text stays as it was and dataChanged is not emitted.
    written.append({value, role});
    return true;
}

Qt::ItemFlags CellChoiceModel::flags(const QModelIndex &) const
{
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}
