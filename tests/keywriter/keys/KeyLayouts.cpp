/*
 * Lays key records and groups out as the byte images the tests expect, and unpacks a compressed
 * image by calling zlib directly. The layouts run field by field, not record by record: all codes
 * come first, then all type bytes, and so on, with the count repeated ahead of each list.
 * Everything rests on the two integer writers, from which the length prefixes, dates and strings
 * are joined. No state is kept between calls.
 */
#include "KeyLayouts.h"

#include <QtEndian>

#include <limits>
#include <zlib.h>

namespace KeyLayouts {

namespace {

// The width follows T, so the argument's type decides how many bytes come out.
template <typename T> QByteArray bigEndian(T value)
{
    QByteArray out(sizeof(T), '\0');
    qToBigEndian(value, out.data());
    return out;
}

template <typename T, typename F> QByteArray listOf(const QList<T> &items, F element)
{
    QByteArray out = u32(quint32(items.size()));
    for (const T &item : items)
        out += element(item);
    return out;
}

} // namespace

QByteArray u16(quint16 value)
{
    return bigEndian(value);
}

QByteArray u32(quint32 value)
{
    return bigEndian(value);
}

QByteArray date(const QDate &value)
{
    return bigEndian<qint64>(value.isValid() ? value.toJulianDay() : std::numeric_limits<qint64>::min());
}

QByteArray bytes(const QByteArray &value)
{
    return u32(quint32(value.size())) + value;
}

// "AB" gives 00 00 00 04 00 41 00 42: the length counts bytes, not characters. A null string comes
// out like an empty one, as length 0.
QByteArray string(const QString &value)
{
    QByteArray utf16;
    for (const QChar c : value)
        utf16 += u16(c.unicode());
    return bytes(utf16);
}

QByteArray keyList(const QList<Record> &records)
{
    return listOf(records, [](const Record &r) { return bytes(r.code); }) +
           listOf(records, [](const Record &r) { return QByteArray(1, char(r.type)); }) +
           listOf(records, [](const Record &r) { return QByteArray(1, char(r.level)); }) +
           listOf(records, [](const Record &r) { return date(r.start); }) +
           listOf(records, [](const Record &r) { return date(r.end); });
}

QByteArray keyTable(quint16 deviceCount, quint16 programCount, const QList<QPair<quint16, Record>> &records)
{
    // Drops the record numbers so that keyList can lay out the rest.
    QList<Record> changed;
    for (const auto &entry : records)
        changed.append(entry.second);
    return u16(deviceCount) + u16(programCount) +
           listOf(records, [](const QPair<quint16, Record> &e) { return u16(e.first); }) + keyList(changed);
}

QByteArray groupStream(const QMap<QString, Group> &groups)
{
    QByteArray levels = u32(quint32(groups.size()));
    // The other three maps start from the same count, copied before any element is added.
    QByteArray types = levels;
    QByteArray starts = levels;
    QByteArray ends = levels;
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        levels += string(it.key()) + QByteArray(1, char(it->level));
        types += string(it.key()) + QByteArray(1, char(it->type));
        starts += string(it.key()) + date(it->start);
        ends += string(it.key()) + date(it->end);
    }
    return levels + types + starts + ends;
}

QByteArray inflateImage(const QByteArray &image)
{
    if (image.size() < 4)
        return {};
    // zlib reads size as the room in out and overwrites it with the bytes produced, so a stream
    // shorter than declared shows up below.
    uLongf size = qFromBigEndian<quint32>(image.constData());
    QByteArray out(qsizetype(size), '\0');
    const int rc =
        uncompress(reinterpret_cast<Bytef *>(out.data()), &size,
                   reinterpret_cast<const Bytef *>(image.constData() + 4), uLong(image.size() - 4));
    if (rc != Z_OK || qsizetype(size) != out.size())
        return {};
    return out;
}

} // namespace KeyLayouts
