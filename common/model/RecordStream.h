#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QList>
#include <QMap>

#include <type_traits>

// Readers for the lists inside console records and protocol messages. Qt's own list reader reserves
// room for the element count it reads before checking that the data holds that many elements, so a
// damaged or hostile count would allocate gigabytes. These read the same encoding and refuse a count
// that the remaining bytes cannot hold, with the stream status ReadPastEnd, as a stream that ends
// early has.
namespace RecordStream {

// The fewest bytes one element takes on the wire: its width, or a byte array's 32-bit length.
template <typename T> constexpr quint64 leastWireSize()
{
    if constexpr (std::is_integral_v<T>) {
        return sizeof(T);
    } else {
        static_assert(std::is_same_v<T, QByteArray>, "lists of fixed-size integers or byte arrays only");
        return 4;
    }
}

// A list as Qt writes it: a 32-bit count, then the elements (a byte array: its 32-bit length and its
// bytes; a null one has the length 0xFFFFFFFF and no bytes).
template <typename T> void readList(QDataStream &stream, QList<T> &list)
{
    list.clear();
    quint32 count = 0;
    stream >> count;
    if (stream.status() != QDataStream::Ok)
        return;
    const QIODevice *device = stream.device();
    if (device && quint64(count) * leastWireSize<T>() > quint64(device->bytesAvailable())) {
        stream.setStatus(QDataStream::ReadPastEnd);
        return;
    }
    list.reserve(qsizetype(count));
    for (quint32 i = 0; i < count; ++i) {
        T value{};
        stream >> value;
        if (stream.status() != QDataStream::Ok) {
            list.clear();
            return;
        }
        list.append(value);
    }
}

// A map whose values are lists, in Qt's map encoding; emptied when the data ends early.
template <typename K, typename T> void readListMap(QDataStream &stream, QMap<K, QList<T>> &map)
{
    map.clear();
    quint32 count = 0;
    stream >> count;
    for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
        K key = 0;
        QList<T> list;
        stream >> key;
        readList(stream, list);
        if (stream.status() != QDataStream::Ok)
            break;
        map.insert(key, list);
    }
    if (stream.status() != QDataStream::Ok)
        map.clear();
}

} // namespace RecordStream
