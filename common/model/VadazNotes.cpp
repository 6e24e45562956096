#include "VadazNotes.h"

#include "BinData.h"

#include <QDataStream>
#include <QFile>

namespace {

QByteArray notesPayload(const QMap<quint16, QString> &notes)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    bindata::startPayload(out);
    out << notes;
    return payload;
}

} // namespace

bool VadazNotes::load(const QString &path)
{
    map.clear();
    if (!QFile::exists(path))
        return false;
    QByteArray payload;
    qint64 stamp = 0;
    if (bindata::loadBinFile(path, bindata::NotesFile, payload, stamp) <= 0)
        return false;
    QDataStream in(payload);
    if (!bindata::startReading(in))
        return false;
    QMap<quint16, QString> read;
    in >> read;
    if (in.status() != QDataStream::Ok)
        return false;
    map = read;
    return true;
}

bool VadazNotes::save(const QString &path, quint16 partition, const QString &text)
{
    QMap<quint16, QString> changed = map;
    if (text.isEmpty())
        changed.remove(partition);
    else
        changed.insert(partition, text);
    if (bindata::saveBinFile(path, bindata::NotesFile, notesPayload(changed)) <= 0)
        return false;
    map = changed;
    return true;
}

bool VadazNotes::replace(const QString &path, const QMap<quint16, QString> &notes)
{
    map = notes;
    return bindata::saveBinFile(path, bindata::NotesFile, notesPayload(map)) > 0;
}
