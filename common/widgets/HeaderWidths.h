#pragma once

#include <QList>
#include <QString>

class QHeaderView;
class QSettings;

// Column widths of a table kept in a settings file as an array of "width" entries, one per column.
namespace HeaderWidths {

// Sets the first count sections from the array; a width that is missing or 0 takes the column's
// default, and columns beyond the defaults take fallback.
void restore(QSettings &settings, const QString &array, QHeaderView *header, int count,
             const QList<int> &defaults, int fallback);

// Writes the widths of the first count sections as the array.
void save(QSettings &settings, const QString &array, const QHeaderView *header, int count);

} // namespace HeaderWidths
