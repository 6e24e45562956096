#pragma once

#include <QMap>
#include <QString>

class VadazState;

// The operators' notes on the partitions of one console: partition -> text, kept in memory and
// stored whole in the console's notes file ("Base/Note/Note<nnn>.bin", a data file of type 143 whose
// payload is the format number 12 and then the map). The map only ever holds what the file holds:
// a change that cannot be saved is not made.
class VadazNotes
{
public:
    const QMap<quint16, QString> &notes() const { return map; }

    // Start-up: takes the notes of the file when it exists, is a notes file and reads whole; anything
    // else leaves the console without notes (the file is rewritten whole by the next change). True
    // when notes were read.
    bool load(const QString &path);

    // Sets the partition's note (an empty text removes it), rewrites the file with the changed map and
    // only then keeps the change. False when the file could not be written; the map is then as before.
    bool save(const QString &path, quint16 partition, const QString &text);

private:
    QMap<quint16, QString> map;
};

// "<data>/Base/Note/Note<nnn>.bin", the console number with at least three digits.
QString notePath(const VadazState &console);

// Stores an operator's note on a partition of the console and announces the partition again with
// signalUpdatePart. A partition the console's configuration does not name is refused silently. False
// when nothing was stored (unknown partition, or the file could not be written; the container logs
// the reason), so the requester can be told.
bool saveNotes(VadazState &console, VadazNotes &notes, quint16 partition, const QString &text);
