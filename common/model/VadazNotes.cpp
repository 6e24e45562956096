#include "VadazNotes.h"

#include "BinData.h"

#include <QFile>

bool VadazNotes::load(const QString &path)
{
    map.clear();
    written.clear();
    qint64 stamp = 0;
    const bool read = QFile::exists(path) && bindata::loadValue(path, bindata::NotesFile, map, stamp);
    if (read)
        written = path;
    return read;
}

bool VadazNotes::save(const QString &path, quint16 partition, const QString &text)
{
    QMap<quint16, QString> changed = map;
    if (text.isEmpty())
        changed.remove(partition);
    else
        changed.insert(partition, text);
    if (!bindata::saveValue(path, bindata::NotesFile, changed))
        return false;
    map = changed;
    written = path;
    return true;
}

bool VadazNotes::replace(const QString &path, const QMap<quint16, QString> &notes)
{
    // Every login brings the notes again, mostly as they were: a file that holds them already is not
    // written again (each save waits for the disk, on the window's thread).
    const bool saved = notes == map && written == path && QFile::exists(path);
    map = notes;
    if (saved)
        return true;
    written.clear();
    if (!bindata::saveValue(path, bindata::NotesFile, map))
        return false;
    written = path;
    return true;
}
