/*
 * Keeps the console map and its key list in step by replacing both inside one model reset, and
 * turns a row into a console by way of the key list, so row 0 is the lowest console number.
 */
#include "ConsoleListModel.h"

ConsoleListModel::ConsoleListModel(int columns, QObject *parent)
    : QAbstractTableModel(parent), columns(columns)
{}

int ConsoleListModel::rowCount(const QModelIndex &parent) const
{
    // An item of a table has no children, so a valid parent counts no rows.
    return parent.isValid() ? 0 : int(numbers.size());
}

int ConsoleListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columns;
}

TorvSetup::VadazPKU *ConsoleListModel::consoleAt(int row) const
{
    return row >= 0 && row < numbers.size() ? consoles.value(numbers.at(row)) : nullptr;
}

quint8 ConsoleListModel::numberAt(int row) const
{
    return row >= 0 && row < numbers.size() ? numbers.at(row) : 0;
}

void ConsoleListModel::update(const ConsoleMap &map)
{
    beginResetModel();
    consoles = map;
    numbers = map.keys();
    endResetModel();
}

void ConsoleListModel::update()
{
    // Announced as a pair, as item models must: the rows stay where they are.
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}
