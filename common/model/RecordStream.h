#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QList>
#include <QMap>
#include <QString>

#include <type_traits>

// Readers for the lists inside console records and protocol messages. Qt's own list reader reserves
// room for the element count it reads before checking that the data holds that many elements, so a
// damaged or hostile count would allocate gigabytes. These read the same encoding and refuse a count
// that the remaining bytes cannot hold, with the stream status ReadPastEnd, as a stream that ends
// early has.
namespace RecordStream {

// The fewest bytes one element takes on the wire: its width, or the 32-bit length of a byte array or
// a text (a null one has the length 0xFFFFFFFF and no bytes).
template <typename T> constexpr quint64 leastWireSize()
{
    if constexpr (std::is_integral_v<T>) {
        return sizeof(T);
    } else {
        static_assert(std::is_same_v<T, QByteArray> || std::is_same_v<T, QString>,
                      "lists of fixed-size integers, byte arrays or texts only");
        return 4;
    }
}

// A list as Qt writes it, a 32-bit count and then the elements, each read by readElement(stream,
// element), which takes at least leastSize bytes. A count the remaining bytes cannot hold, or an
// element that does not read, empties the list and leaves the stream failed.
template <typename T, typename ReadElement>
void readBoundedList(QDataStream &stream, QList<T> &list, quint64 leastSize, ReadElement readElement)
{
    list.clear();
    quint32 count = 0;
    stream >> count;
    if (stream.status() != QDataStream::Ok)
        return;
    const QIODevice *device = stream.device();
    if (device && quint64(count) * leastSize > quint64(device->bytesAvailable())) {
        stream.setStatus(QDataStream::ReadPastEnd);
        return;
    }
    list.reserve(qsizetype(count));
    for (quint32 i = 0; i < count; ++i) {
        T value{};
        readElement(stream, value);
        if (stream.status() != QDataStream::Ok) {
            list.clear();
            return;
        }
        list.append(value);
    }
}

// A list of integers, byte arrays or texts (a QStringList too).
template <typename T> void readList(QDataStream &stream, QList<T> &list)
{
    readBoundedList(stream, list, leastWireSize<T>(), [](QDataStream &s, T &value) { s >> value; });
}

// A map whose values are lists, in Qt's map encoding, each list read by readValue(stream, list);
// emptied when the data ends early.
template <typename K, typename T, typename ReadValue>
void readListMap(QDataStream &stream, QMap<K, QList<T>> &map, ReadValue readValue)
{
    map.clear();
    quint32 count = 0;
    stream >> count;
    for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
        K key = 0;
        QList<T> list;
        stream >> key;
        readValue(stream, list);
        if (stream.status() != QDataStream::Ok)
            break;
        map.insert(key, list);
    }
    if (stream.status() != QDataStream::Ok)
        map.clear();
}

template <typename K, typename T> void readListMap(QDataStream &stream, QMap<K, QList<T>> &map)
{
    readListMap(stream, map, [](QDataStream &s, QList<T> &list) { readList(s, list); });
}

} // namespace RecordStream
