#pragma once

#include <QString>

namespace bindata {

// Says that a data file does not read, "[<caller>] <what>: <file>": a critical message for a file of the
// program's own; a copy (a file under the copy folder, setCopyFolder) is removed, so that it reads as
// empty and is fetched again, and said in an information line.
void reportUnreadable(const char *caller, const QString &what, const QString &fileName);
// The information line of a copy dropped to be fetched again, "[<caller>] <what>: <file>; копия удалена,
// она будет получена заново", for a copy its owner has emptied itself (a journal column kept open).
void reportCopyDropped(const char *caller, const QString &what, const QString &fileName);

} // namespace bindata
