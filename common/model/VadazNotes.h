#pragma once

#include <QMap>
#include <QString>

// The operators' notes on the partitions of one console: partition -> text, kept in memory and
// stored whole in the console's notes file (the server's "Base/Note/Note<nnn>.bin", the operator
// client's copy "Cache/Base/Note/Note<sss>-<nnn>.bin": a data file of type 143 whose payload is the
// format number 12 and then the map). On the server the map only ever holds what the file holds: a
// change that cannot be saved is not made.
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

    // A copy of another program's notes: takes the whole map, then rewrites the file with it (unless
    // the file read or last written holds that map already). The copy follows its source even when the
    // file cannot be written (the container logs why); false then.
    bool replace(const QString &path, const QMap<quint16, QString> &notes);

private:
    QMap<quint16, QString> map;
    // The file that holds map as it is (read whole or written last); empty when none is known to.
    QString written;
};
