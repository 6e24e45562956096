#pragma once

#include <QAbstractItemModel>
#include <QString>
#include <QTableView>

// What a table shows of its rows, as the operator sees them.
namespace TableSight {

// The table's last row whole in its viewport (true for a table without rows).
inline bool lastRowInView(const QTableView *table)
{
    const int last = table->model() ? table->model()->rowCount() - 1 : -1;
    const int top = table->rowViewportPosition(last);
    return last < 0 || (top >= 0 && top + table->rowHeight(last) <= table->viewport()->height());
}

// "name: rows 3 to 17 of 40 in sight", for a failing check.
inline QString rowsInSight(const QTableView *table)
{
    return QStringLiteral("%1: rows %2 to %3 of %4 in sight")
        .arg(table->objectName())
        .arg(table->rowAt(0))
        .arg(table->rowAt(table->viewport()->height() - 1))
        .arg(table->model() ? table->model()->rowCount() : 0);
}

} // namespace TableSight
