#include "KeyGroupsFile.h"

#include "AppPaths.h"

#include <QDataStream>
#include <QIODevice>
#include <QSet>

namespace KeyGroupsFile {

namespace {

constexpr QDataStream::Version streamVersion = QDataStream::Qt_6_0;

} // namespace

QString filePath()
{
    return AppPaths::dataPath(QStringLiteral("Base/KEYS/PROG/groups.bin"));
}

QByteArray encode(const QMap<QByteArray, QString> &groups)
{
    QByteArray stream;
    QDataStream out(&stream, QIODevice::WriteOnly);
    out.setVersion(streamVersion);
    out << groups;
    return stream;
}

bool decode(const QByteArray &stream, QMap<QByteArray, QString> *groups, bool *canonical)
{
    // As QDataStream reads a map, but each entry tried at the end first: the file is in key order.
    QMap<QByteArray, QString> read;
    QSet<QString> names;
    QDataStream in(stream);
    in.setVersion(streamVersion);
    quint32 count = 0;
    in >> count;
    bool ascending = true;
    bool named = true;
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        QByteArray code;
        QString name;
        in >> code >> name;
        if (in.status() != QDataStream::Ok)
            break;
        ascending = ascending && (read.isEmpty() || (read.lastKey() < code));
        // A null and an empty name are one to the map, not to the stream.
        named = named && !name.isEmpty();
        const auto known = names.constFind(name);
        read.insert(read.cend(), code, known != names.cend() ? *known : *names.insert(name));
    }
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return false;
    *groups = std::move(read);
    if (canonical)
        *canonical = ascending && named;
    return true;
}

KeyFileLoad load(QMap<QByteArray, QString> *groups, KeyFileImage *kept)
{
    bool canonical = false;
    const KeyFileLoad loaded = loadKeyFile(
        filePath(),
        [groups, &canonical](const QByteArray &stream) { return decode(stream, groups, &canonical); }, kept);
    if (kept && !canonical)
        *kept = KeyFileImage();
    return loaded;
}

bool save(const QMap<QByteArray, QString> &groups)
{
    return saveKeyFile(filePath(), encode(groups));
}

} // namespace KeyGroupsFile
