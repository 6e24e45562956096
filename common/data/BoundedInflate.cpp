#include "BoundedInflate.h"

#include <QtEndian>

#include <zlib.h>

namespace {

// The output buffer starts at this (or at the declared size when smaller) and doubles as the stream
// fills it, up to one byte beyond the declared size.
constexpr qsizetype firstInflateStep = 1024 * 1024;

// A deflate stream at qCompress's level, set up once for the thread.
class Deflater
{
public:
    Deflater() { ready = deflateInit(&stream, Z_DEFAULT_COMPRESSION) == Z_OK; }
    ~Deflater()
    {
        if (ready)
            deflateEnd(&stream);
    }
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;

    // The zlib stream of payload after 4 bytes left for the size; empty when it failed.
    QByteArray deflated(QByteArrayView payload)
    {
        if (!ready || deflateReset(&stream) != Z_OK)
            return {};
        const uLong bound = deflateBound(&stream, uLong(payload.size()));
        QByteArray out(qsizetype(4 + bound), Qt::Uninitialized);
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(payload.data()));
        stream.avail_in = uInt(payload.size());
        stream.next_out = reinterpret_cast<Bytef *>(out.data() + 4);
        stream.avail_out = uInt(bound);
        if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
            return {};
        out.truncate(qsizetype(4 + stream.total_out));
        return out;
    }

private:
    z_stream stream{};
    bool ready = false;
};

} // namespace

namespace bindata {

QByteArray compressBody(QByteArrayView payload)
{
    // As qCompress: four zero bytes for nothing; one call's input is below 4 GiB.
    if (payload.isEmpty())
        return QByteArray(4, '\0');
    if (payload.size() > qsizetype(0xFFFFFFFFu / 2))
        return qCompress(reinterpret_cast<const uchar *>(payload.data()), payload.size());
    thread_local Deflater deflater;
    QByteArray out = deflater.deflated(payload);
    if (out.isEmpty())
        return qCompress(reinterpret_cast<const uchar *>(payload.data()), payload.size());
    qToBigEndian<quint32>(quint32(payload.size()), out.data());
    return out;
}

InflateResult boundedUncompress(QByteArrayView body, qint64 maxSize, QByteArray &out)
{
    out.clear();
    if (body.size() < 4)
        return InflateResult::Bad;
    const qint64 declared = qFromBigEndian<quint32>(body.data());
    if (declared > maxSize)
        return InflateResult::TooLarge;

    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return InflateResult::Bad;
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(body.data() + 4));
    zs.avail_in = uInt(body.size() - 4);

    // One byte beyond the declared size tells a stream that runs longer than it says.
    const qsizetype limit = qsizetype(declared) + 1;
    QByteArray buffer(qMin(limit, firstInflateStep), Qt::Uninitialized);
    bool ended = false;
    for (;;) {
        const qsizetype produced = qsizetype(zs.total_out);
        if (produced == buffer.size()) {
            if (buffer.size() == limit)
                break;
            buffer.resize(qMin(limit, buffer.size() * 2));
        }
        zs.next_out = reinterpret_cast<Bytef *>(buffer.data() + produced);
        zs.avail_out = uInt(buffer.size() - produced);
        const int ret = inflate(&zs, Z_NO_FLUSH);
        if (ret == Z_STREAM_END) {
            ended = true;
            break;
        }
        if (ret != Z_OK && !(ret == Z_BUF_ERROR && zs.avail_out == 0))
            break;
    }
    const qsizetype produced = qsizetype(zs.total_out);
    inflateEnd(&zs);
    if (!ended || produced > declared)
        return InflateResult::Bad;
    buffer.truncate(produced);
    out = buffer;
    return InflateResult::Ok;
}

} // namespace bindata
