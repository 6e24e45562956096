#pragma once

#include <QString>

class VadazNotes;
class VadazState;

// "<data>/Base/Note/Note<nnn>.bin", the console number with at least three digits.
QString notePath(const VadazState &console);

// Stores an operator's note on a partition of the console and announces the partition again with
// signalUpdatePart, queued to the console's thread. A partition the console's configuration does not name is refused silently. False
// when nothing was stored (unknown partition, or the file could not be written; the container logs
// the reason), so the requester can be told.
bool saveNotes(VadazState &console, VadazNotes &notes, quint16 partition, const QString &text);
