#pragma once

#include "WholeFile.h"

#include <QList>
#include <QString>

class QIODevice;
class QItemSelectionModel;
class VadazIEvents;

// The selected rows of the event journal as the operator takes them away: a CSV file (Windows-1251
// with ";" or UTF-8 with ","; every field quoted, quotes inside doubled) or tab-separated text for the
// clipboard. Rows are records of the journal, in the order given; they are read a block of rows at a
// time, each console journal's records of the block column by column.
namespace EventExport {

// The rows of the selection's model that are selected whole, as QItemSelectionModel::selectedRows
// lists them (range by range, each row once), counted without an index per row when every range
// spans all columns, as a table that selects rows makes them.
QList<int> selectedRowNumbers(const QItemSelectionModel &selection);

// The columns "Дата", "Время", "Событие", "Раздел", "Описание", "Адрес", "Хозорган" after a header
// line, encoded and written in blocks of about a megabyte; false when a write failed.
bool writeCsv(QIODevice &out, VadazIEvents &journal, const QList<int> &rows, bool utf8);

// The file name the operator typed, with ".csv" added when it has no extension of its own: a name
// without a dot, ending in a dot, or whose last dot is followed by more than letters ("журнал 01.02").
QString csvFileName(const QString &typed);

// Saved; NotOpened: the file could not be opened for writing; NotWritten: a write or the final rename
// failed, and an existing file stays as it was.
using Save = WholeFile::Outcome;
// writeCsv into a temporary file beside the named one, which takes its place only when whole (a new
// file with the user's usual mode, an existing one keeping its own, WholeFile); error gets the reason
// of a failure.
Save saveCsv(const QString &fileName, VadazIEvents &journal, const QList<int> &rows, bool utf8,
             QString *error);
// Date, time, event, partition, zone, description, device and person, with the storing date and time
// when asked; a line per row, no header.
QString clipboardText(VadazIEvents &journal, const QList<int> &rows, bool storedTime);

} // namespace EventExport
