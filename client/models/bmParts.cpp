/*
 * Turns a console's partition numbers into a grid model and sends arm and disarm requests for its
 * cells. The partition list is copied in the constructor, and setColumns alone gives the grid its
 * shape, so there are no cells until it has been called with a positive count. partAtPosition
 * leads from a cell to its partition for painting and control, while slotUpdatePart goes the other
 * way, from a partition to its cell. Colours and note marks are read from the console at each data
 * call.
 */
#include "bmParts.h"

#include "DisplayLookups.h"
#include "VadazPKU.h"

#include <QItemSelectionModel>

bmParts::bmParts(VadazPKU *console, QObject *parent) : QAbstractTableModel(parent), pku(console)
{
    if (!console)
        return;
    key = console->pku;
    partitions = console->partName.keys();
    connect(console, &VadazState::signalUpdatePart, this, &bmParts::slotUpdatePart);
}

bmParts::~bmParts() = default;

int bmParts::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : gridRows;
}

int bmParts::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : gridColumns;
}

quint16 bmParts::partAtPosition(int position) const
{
    return position >= 0 ? partitions.value(position, 0) : 0;
}

quint16 bmParts::partAt(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this)
        return 0;
    // Row by row: with 4 columns, row 2 and column 1 give position 9, the tenth partition.
    return partAtPosition(index.row() * gridColumns + index.column());
}

QVariant bmParts::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    const quint16 part = partAt(index);
    if (part == 0)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        if (pku && pku->notes().contains(part))
            return QStringLiteral("%1*").arg(part);
        return QString::number(part);
    case Qt::BackgroundRole:
    case Qt::ForegroundRole: {
        const quint8 state = pku ? pku->snapshot().partState.value(part, 0) : 0;
        // One byte holds both colours, the background in the low four bits and the text in the
        // high four: 0x2F gives 15 and 2.
        const quint8 colours = stateColorByte(state);
        if (role == Qt::BackgroundRole)
            return stateColor(colours & 0x0F, Qt::black);
        return stateColor(colours >> 4, Qt::gray);
    }
    default:
        return QVariant();
    }
}

void bmParts::setColumns(int columns)
{
    columns = qMax(columns, 0);
    const int count = int(partitions.size());
    // Rounds up: 10 partitions in 4 columns give (10 + 3) / 4 = 3 rows, the last with two empty
    // cells.
    const int rows = columns > 0 ? (count + columns - 1) / columns : (count > 0 ? 1 : 0);
    // The first layout of a grid too narrow for a cell still gives it its row.
    if (columns == gridColumns && rows == gridRows)
        return;
    beginResetModel();
    gridColumns = columns;
    gridRows = rows;
    endResetModel();
}

QSet<quint16> bmParts::controlSelected(const QModelIndexList &cells, quint8 action)
{
    QSet<quint16> chosen;
    for (const QModelIndex &cell : cells) {
        if (const quint16 part = partAt(cell))
            chosen.insert(part);
    }
    if (!chosen.isEmpty() && pku)
        pku->controlParts(chosen, action);
    // The partitions are returned even when the console is gone and no request was made.
    return chosen;
}

void bmParts::slotUpdatePart(ushort, ushort part)
{
    // A non-zero partition that is not in the list enters neither branch and changes nothing.
    const int position = part != 0 ? int(partitions.indexOf(part)) : -1;
    if (position >= 0) {
        // Without columns there is no cell to repaint: the grid is not laid out yet.
        if (gridColumns == 0)
            return;
        const QModelIndex cell = index(position / gridColumns, position % gridColumns);
        emit dataChanged(cell, cell);
        if (selectionModel)
            selectionModel->select(cell, QItemSelectionModel::Deselect);
    } else if (part == 0) {
        if (selectionModel)
            selectionModel->clearSelection();
        emit layoutAboutToBeChanged();
        emit layoutChanged();
    }
}
