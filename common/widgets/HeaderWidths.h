#pragma once

#include <QList>
#include <QString>

class QHeaderView;
class QSettings;

// Column widths of a table kept in a settings file as an array of "width" entries, one per column.
namespace HeaderWidths {

// Sets the first count sections from the array; a width that is missing or 0 takes the column's
// default, and columns beyond the defaults take fallback. Returns, per column, whether it took its
// default (or the fallback).
QList<bool> restore(QSettings &settings, const QString &array, QHeaderView *header, int count,
                    const QList<int> &defaults, int fallback);

// Writes the widths of the first count sections as the array.
void save(QSettings &settings, const QString &array, const QHeaderView *header, int count);
// Writes the widths given as the array; a 0 makes its column take its default at the next restore.
void saveWidths(QSettings &settings, const QString &array, const QList<int> &widths);

} // namespace HeaderWidths
