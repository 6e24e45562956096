#include "SkdMessage.h"

#include <QDataStream>
#include <QIODevice>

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
