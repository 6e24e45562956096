#include "JournalTableModel.h"

JournalTableModel::JournalTableModel(QObject *parent) : QAbstractTableModel(parent) {}

JournalTableModel::~JournalTableModel() = default;

int JournalTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rows;
}

void JournalTableModel::followCount(ushort key, int count)
{
    if (key != 0 && count >= rows) {
        if (count == rows)
            return;
        beginInsertRows(QModelIndex(), rows, count - 1);
        rows = count;
        endInsertRows();
        return;
    }
    beginResetModel();
    rows = count;
    endResetModel();
}

void JournalTableModel::repaintColumn(int column, int role)
{
    if (rows > 0)
        emit dataChanged(index(0, column), index(rows - 1, column), {role});
}
