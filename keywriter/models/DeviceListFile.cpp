/*
 * Stores types and descriptions as one binary stream, with encode and decode as the two directions
 * and the key file helpers doing the file access.
 */
#include "DeviceListFile.h"

#include "AppPaths.h"
#include "KeyFiles.h"

#include <QDataStream>
#include <QIODevice>

namespace {

// Pinned for both directions, so the byte layout does not follow the Qt in use.
constexpr QDataStream::Version streamVersion = QDataStream::Qt_6_0;

} // namespace

QString DeviceList::filePath()
{
    return AppPaths::dataPath(QStringLiteral("Base/KEYS/PROG/devList.bin"));
}

QByteArray DeviceList::encode() const
{
    QByteArray stream;
    QDataStream out(&stream, QIODevice::WriteOnly);
    out.setVersion(streamVersion);
    out << types << descriptions;
    return stream;
}

bool DeviceList::decode(const QByteArray &stream)
{
    DeviceList read;
    QDataStream in(stream);
    in.setVersion(streamVersion);
    in >> read.types >> read.descriptions;
    // Leftover bytes fail just like a short stream, and the current list then stays untouched.
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return false;
    *this = std::move(read);
    return true;
}

KeyFileLoad DeviceList::load()
{
    return loadKeyFile(filePath(), [this](const QByteArray &stream) { return decode(stream); });
}

bool DeviceList::save() const
{
    return saveKeyFile(filePath(), encode());
}
