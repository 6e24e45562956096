#pragma once

#include <QList>
#include <QString>

class QIODevice;
class VadazIEvents;

// The selected rows of the event journal as the operator takes them away: a CSV file (Windows-1251
// with ";" or UTF-8 with ","; every field quoted, quotes inside doubled) or tab-separated text for the
// clipboard. Rows are records of the journal, in the order given.
namespace EventExport {

// The columns "Дата", "Время", "Событие", "Раздел", "Описание", "Адрес", "Хозорган" after a header
// line, each line encoded on its own, written in blocks; false when a write failed.
bool writeCsv(QIODevice &out, VadazIEvents &journal, const QList<int> &rows, bool utf8);
// Date, time, event, partition, zone, description, device and person, with the storing date and time
// when asked; a line per row, no header.
QString clipboardText(VadazIEvents &journal, const QList<int> &rows, bool storedTime);

} // namespace EventExport
