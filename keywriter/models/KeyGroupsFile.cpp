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
    QMap<QByteArray, QString> read;
    QDataStream in(stream);
    in.setVersion(streamVersion);
    in >> read;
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
