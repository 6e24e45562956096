#include "KeyGroupsFile.h"

#include "AppPaths.h"

#include <QByteArrayView>
#include <QDataStream>
#include <QHash>
#include <QIODevice>
#include <QtEndian>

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
    // Read straight from the bytes as QDataStream reads them (a null field has the length 0xFFFFFFFF, a
    // name an even byte length), each entry tried at the map's end first: the file is in key order.
    constexpr quint32 nullLength = 0xFFFFFFFF;
    const QByteArrayView bytes(stream);
    qsizetype at = 0;
    const auto takeNumber = [&](quint32 *number) {
        if (bytes.size() - at < qsizetype(sizeof(quint32)))
            return false;
        *number = qFromBigEndian<quint32>(bytes.data() + at);
        at += qsizetype(sizeof(quint32));
        return true;
    };
    const auto takeField = [&](quint32 length, QByteArrayView *field) {
        if (quint64(bytes.size() - at) < length)
            return false;
        *field = bytes.sliced(at, qsizetype(length));
        at += qsizetype(length);
        return true;
    };
    quint32 count = 0;
    if (!takeNumber(&count))
        return false;
    QMap<QByteArray, QString> read;
    // The names met so far by their UTF-16 bytes, each made once; a null and an empty name are one, as
    // they are to the map (the first one met is kept).
    QHash<QByteArrayView, QString> names;
    bool ascending = true;
    bool named = true;
    for (quint32 i = 0; i < count; ++i) {
        quint32 codeLength = 0;
        QByteArrayView codeBytes;
        if (!takeNumber(&codeLength) || (codeLength != nullLength && !takeField(codeLength, &codeBytes)))
            return false;
        quint32 nameLength = 0;
        QByteArrayView nameBytes;
        if (!takeNumber(&nameLength) ||
            (nameLength != nullLength && ((nameLength & 1) != 0 || !takeField(nameLength, &nameBytes))))
            return false;
        // An empty code or name read is empty, not null.
        const QByteArray code = codeLength == nullLength ? QByteArray()
                                                         : QByteArray(codeBytes.data(), codeBytes.size());
        ascending = ascending && (read.isEmpty() || (read.lastKey() < code));
        named = named && nameLength != nullLength && nameLength != 0;
        auto known = names.constFind(nameBytes);
        if (known == names.cend()) {
            QString name;
            if (nameLength == 0) {
                name = QString(QLatin1StringView(""));
            } else if (nameLength != nullLength) {
                name = QString(qsizetype(nameLength / 2), Qt::Uninitialized);
                qFromBigEndian<char16_t>(nameBytes.data(), name.size(), name.data());
            }
            known = names.insert(nameBytes, name);
        }
        read.insert(read.cend(), code, known.value());
    }
    if (at != bytes.size())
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
