#include "KeyGroupsFile.h"

#include "AppPaths.h"

#include <QDataStream>
#include <QIODevice>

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

bool decode(const QByteArray &stream, QMap<QByteArray, QString> *groups)
{
    // As QDataStream reads a map, but each entry tried at the end first: the file is in key order.
    QMap<QByteArray, QString> read;
    QDataStream in(stream);
    in.setVersion(streamVersion);
    quint32 count = 0;
    in >> count;
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        QByteArray code;
        QString name;
        in >> code >> name;
        if (in.status() == QDataStream::Ok)
            read.insert(read.cend(), code, name);
    }
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return false;
    *groups = std::move(read);
    return true;
}

KeyFileLoad load(QMap<QByteArray, QString> *groups)
{
    return loadKeyFile(filePath(), [groups](const QByteArray &stream) { return decode(stream, groups); });
}

bool save(const QMap<QByteArray, QString> &groups)
{
    return saveKeyFile(filePath(), encode(groups));
}

} // namespace KeyGroupsFile
