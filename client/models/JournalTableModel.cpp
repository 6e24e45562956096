/*
 * Puts a small cache between the views and readCell, and keeps the row count in step with a
 * journal. data and multiData check the index and pass on to cell, which stores only the roles
 * keptRole numbers. Appended rows leave the cache alone, since the older rows keep their keys.
 */
#include "JournalTableModel.h"

#include "VadazEvent.h"

namespace {

// The roles a journal table reads from its journal; the others cost nothing to answer.
int keptRole(int role)
{
    switch (role) {
    case Qt::DisplayRole:
        return 1;
    case Qt::BackgroundRole:
        return 2;
    case Qt::ForegroundRole:
        return 3;
    default:
        return 0;
    }
}

} // namespace

JournalTableModel::JournalTableModel(QObject *parent)
    : QAbstractTableModel(parent), cellsChanges(VadazEvent::recordChanges())
{
}

JournalTableModel::~JournalTableModel() = default;

int JournalTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rows;
}

QVariant JournalTableModel::data(const QModelIndex &index, int role) const
{
    if (index.row() < 0 || index.column() < 0 || !index.model() || index.row() >= rows)
        return QVariant();
    return cell(index, role);
}

void JournalTableModel::multiData(const QModelIndex &index, QModelRoleDataSpan roleDataSpan) const
{
    const bool valid = index.row() >= 0 && index.column() >= 0 && index.model() && index.row() < rows;
    for (QModelRoleData &d : roleDataSpan)
        d.setData(valid ? cell(index, d.role()) : QVariant());
}

QVariant JournalTableModel::cell(const QModelIndex &index, int role) const
{
    const int kept = keptRole(role);
    if (kept == 0)
        return readCell(index.row(), index.column(), role);
    // Checked at every cell: a change made by the link's thread is seen by the next cell read.
    const quint64 changes = VadazEvent::recordChanges();
    if (changes != cellsChanges) {
        cells.clear();
        cellsChanges = changes;
    }
    // The role number takes bits 0-1, the column bits 2-15 and the row the bits above. Row 2,
    // column 6 for display gives 131072 + 24 + 1 = 131097.
    const quint64 key = quint64(quint32(index.row())) << 16 | quint64(index.column() & 0x3FFF) << 2 | quint64(kept);
    const auto it = cells.constFind(key);
    if (it != cells.cend())
        return it.value();
    // The change count was taken before this read, so a change counted meanwhile drops the value
    // at the next call.
    QVariant value = readCell(index.row(), index.column(), role);
    if (cells.size() >= cellLimit)
        cells.clear();
    cells.insert(key, value);
    return value;
}

void JournalTableModel::followCount(ushort key, int count)
{
    if (key != 0 && count >= rows) {
        // An equal count must stop here, as an insertion would have its last row before its first.
        // Growing from 10 to 13 inserts rows 10 to 12.
        if (count == rows)
            return;
        beginInsertRows(QModelIndex(), rows, count - 1);
        rows = count;
        endInsertRows();
        return;
    }
    beginResetModel();
    cells.clear();
    rows = count;
    endResetModel();
}

void JournalTableModel::repaintColumn(int column, int role)
{
    // Emptied before the signal, because a view may read the cells again while handling it.
    cells.clear();
    if (rows > 0)
        emit dataChanged(index(0, column), index(rows - 1, column), {role});
}

void JournalTableModel::dropCells()
{
    cells.clear();
}
