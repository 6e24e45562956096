#include "SkdMessage.h"

#include <QDataStream>
#include <QIODevice>
#include <QtEndian>

namespace SkdMessage {

namespace {

// Smallest encoded size of one list element: a byte array is its 4-byte length at least, a date its
// 8-byte day number.
template <typename T> constexpr qint64 minimumSize = sizeof(T);
template <> constexpr qint64 minimumSize<QByteArray> = 4;
template <> constexpr qint64 minimumSize<QDate> = 8;

// Reads a list written as a quint32 count and its elements. A count that the remaining bytes cannot
// hold is refused before the list is allocated.
template <typename T> bool readList(QDataStream &in, QList<T> &list)
{
    quint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok || qint64(count) > in.device()->bytesAvailable() / minimumSize<T>)
        return false;
    list.clear();
    list.reserve(qsizetype(count));
    for (quint32 i = 0; i < count; ++i) {
        T value{};
        in >> value;
        if (in.status() != QDataStream::Ok)
            return false;
        list.append(value);
    }
    return true;
}

// Reads the bytes straight, without a stream, where they hold nothing but what encode writes: counts
// and lengths below the extended size mark, no empty or null byte array, each date's day number one a
// date keeps as it is. True when they were read whole so (encode then gives the bytes back exactly);
// false sends them through the stream.
class PlainReader
{
public:
    explicit PlainReader(QByteArrayView bytes) : at(bytes.data()), end(bytes.data() + bytes.size()) {}

    template <typename T> bool list(QList<T> &values)
    {
        quint32 count = 0;
        if (!number(count) || count >= 0xfffffffeu || qint64(count) > (end - at) / minimumSize<T>)
            return false;
        values.clear();
        values.reserve(qsizetype(count));
        for (quint32 i = 0; i < count; ++i) {
            T value{};
            if (!element(value))
                return false;
            values.append(std::move(value));
        }
        return true;
    }
    bool atEnd() const { return at == end; }

private:
    template <typename T> bool number(T &value)
    {
        if (end - at < qsizetype(sizeof(T)))
            return false;
        value = qFromBigEndian<T>(at);
        at += sizeof(T);
        return true;
    }
    bool element(quint8 &value) { return number(value); }
    bool element(QByteArray &value)
    {
        quint32 size = 0;
        if (!number(size) || size == 0 || size >= 0xfffffffeu || qint64(size) > end - at)
            return false;
        value = QByteArray(at, qsizetype(size));
        at += size;
        return true;
    }
    bool element(QDate &value)
    {
        qint64 day = 0;
        if (!number(day))
            return false;
        value = QDate::fromJulianDay(day);
        return value.toJulianDay() == day;
    }

    const char *at;
    const char *end;
};

} // namespace

QByteArray DeviceKeyTable::encode() const
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << countReadBefore << countToWrite << records << codes << types << levels << startDates << endDates;
    return bytes;
}

std::optional<DeviceKeyTable> DeviceKeyTable::decode(const QByteArray &bytes)
{
    DeviceKeyTable table;
    QDataStream in(bytes);
    in >> table.countReadBefore >> table.countToWrite;
    if (in.status() != QDataStream::Ok)
        return std::nullopt;
    if (!readList(in, table.records) || !readList(in, table.codes) || !readList(in, table.types) ||
        !readList(in, table.levels) || !readList(in, table.startDates) || !readList(in, table.endDates) ||
        !in.atEnd())
        return std::nullopt;
    return table;
}

QByteArray DeviceKeyList::encode() const
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << codes << types << levels << startDates << endDates;
    return bytes;
}

std::optional<DeviceKeyList> DeviceKeyList::decode(const QByteArray &bytes, bool *exact)
{
    DeviceKeyList list;
    PlainReader plain(bytes);
    if (plain.list(list.codes) && plain.list(list.types) && plain.list(list.levels) &&
        plain.list(list.startDates) && plain.list(list.endDates) && plain.atEnd()) {
        if (exact)
            *exact = true;
        return list;
    }
    list = DeviceKeyList();
    std::optional<DeviceKeyList> read = decode(bytes);
    if (exact)
        *exact = read && read->encode() == bytes;
    return read;
}

std::optional<DeviceKeyList> DeviceKeyList::decode(const QByteArray &bytes)
{
    DeviceKeyList list;
    QDataStream in(bytes);
    if (!readList(in, list.codes) || !readList(in, list.types) || !readList(in, list.levels) ||
        !readList(in, list.startDates) || !readList(in, list.endDates) || !in.atEnd())
        return std::nullopt;
    return list;
}

} // namespace SkdMessage
