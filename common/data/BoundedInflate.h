#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

// Inflation of what qCompress wrote (4-byte big-endian uncompressed size, then a zlib stream) that
// never lets the input decide how much memory is taken: the declared size is checked against a bound
// before anything is inflated, the output buffer grows in steps as the stream really produces bytes,
// and a stream that produces more than it declares is refused as soon as it passes its declaration.
// A small body that declares little but inflates to gigabytes thus costs one byte more than declared.
namespace bindata {

enum class InflateResult
{
    Ok,
    TooLarge, // the declared size is above the bound
    Bad       // not a whole qCompress body, a broken stream, or more output than declared
};

// Inflates body into out (emptied on any failure); maxSize bounds the declared size.
InflateResult boundedUncompress(QByteArrayView body, qint64 maxSize, QByteArray &out);

// The bytes qCompress(payload) gives (its default level), from a zlib stream each thread keeps and
// starts afresh for every body: qCompress sets a stream up (about 270 KB) for every call, which costs a
// small file's save a tenth of a millisecond, most of the save of a console's device codes.
QByteArray compressBody(QByteArrayView payload);

} // namespace bindata
