#pragma once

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

template <typename T> void readList(QDataStream &stream, QList<T> &list)
{
    static_assert(std::is_integral_v<T>, "lists of fixed-size integers only");
    list.clear();
    quint32 count = 0;
    stream >> count;
    if (stream.status() != QDataStream::Ok)
        return;
    const QIODevice *device = stream.device();
    if (device && quint64(count) * sizeof(T) > quint64(device->bytesAvailable())) {
        stream.setStatus(QDataStream::ReadPastEnd);
        return;
    }
    list.reserve(qsizetype(count));
    for (quint32 i = 0; i < count; ++i) {
        T value = 0;
        stream >> value;
        if (stream.status() != QDataStream::Ok) {
            list.clear();
            return;
        }
        list.append(value);
    }
}

// A list of byte arrays (each a 32-bit length and its bytes; a null array has the length 0xFFFFFFFF and
// no bytes), as Qt writes a QList<QByteArray>: the count is bounded by the bytes left, at least four
// per element, and each array's own length by Qt's reader.
inline void readByteArrays(QDataStream &stream, QList<QByteArray> &list)
{
    list.clear();
    quint32 count = 0;
    stream >> count;
    if (stream.status() != QDataStream::Ok)
        return;
    const QIODevice *device = stream.device();
    if (device && quint64(count) * 4 > quint64(device->bytesAvailable())) {
        stream.setStatus(QDataStream::ReadPastEnd);
        return;
    }
    list.reserve(qsizetype(count));
    for (quint32 i = 0; i < count; ++i) {
        QByteArray value;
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
