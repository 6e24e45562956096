#include "VadazNotes.h"

#include "BinData.h"

#include <QFile>

bool VadazNotes::load(const QString &path)
{
    map.clear();
    qint64 stamp = 0;
    return QFile::exists(path) && bindata::loadValue(path, bindata::NotesFile, map, stamp);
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
    return true;
}

bool VadazNotes::replace(const QString &path, const QMap<quint16, QString> &notes)
{
    map = notes;
    return bindata::saveValue(path, bindata::NotesFile, map);
}
