/*
 * Builds frames for writing and cuts a byte stream back into payloads. read() can be resumed: it
 * takes the header once, gathers the body over as many calls as the bytes need, then hands it on,
 * inflates it or refuses it. What it has so far stays in the object between calls, so one object
 * serves one stream and needs reset() before it is given another.
 */
#include "TcpFrame.h"

#include "BoundedInflate.h"

#include <QBuffer>
#include <QIODevice>
#include <QtEndian>

#include <utility>

QByteArray TcpFrame::encode(const QByteArray &payload, bool compress)
{
    const QByteArray body = compress ? qCompress(payload, -1) : payload;
    QByteArray frame;
    frame.reserve(headerSize + body.size());
    frame.append(char(compress ? markerCompressed : markerPlain));
    uchar length[4];
    qToLittleEndian<quint32>(quint32(body.size()), length);
    frame.append(reinterpret_cast<const char *>(length), 4);
    frame.append(body);
    return frame;
}

QByteArray TcpFrame::keepAlive()
{
    return QByteArray::fromRawData("\xF0\x00\x00\x00\x00", headerSize);
}

QByteArray TcpFrame::firstMessage(const char *bytes, qsizetype size, quint32 maxSize)
{
    // The bytes are wrapped, not copied, so they must stay valid until this returns.
    QByteArray stream = QByteArray::fromRawData(bytes, size);
    QBuffer device(&stream);
    device.open(QIODevice::ReadOnly);
    TcpFrame frame;
    frame.setMaxSize(maxSize);
    QByteArray payload;
    for (;;) {
        switch (frame.read(device, payload)) {
        case Result::KeepAlive:
            continue;
        case Result::Message:
            return payload;
        default:
            return QByteArray();
        }
    }
}

TcpFrame::Result TcpFrame::read(QIODevice &device, QByteArray &payload)
{
    if (!pending) {
        // Nothing is consumed until the whole header is there; a split one waits in the device.
        if (device.bytesAvailable() < headerSize)
            return Result::Incomplete;
        uchar header[headerSize];
        if (device.read(reinterpret_cast<char *>(header), headerSize) != headerSize)
            return Result::Incomplete;
        if ((header[0] & 0xFE) != markerPlain)
            return Result::BadMarker;
        compressed = (header[0] & 1) != 0;
        length = qFromLittleEndian<quint32>(header + 1);
        if (length > maxSize)
            return Result::TooLarge;
        pending = true;
        body.clear();
    }
    // The payload grows only as its bytes come: a header alone never makes the reader allocate L.
    const qint64 missing = qint64(length) - body.size();
    // With L = 100 and 40 bytes on hand, body takes 40 and the next call asks for 60.
    if (missing > 0) {
        const qint64 available = qMin(missing, device.bytesAvailable());
        if (available > 0)
            body.append(device.read(available));
        if (body.size() < qsizetype(length))
            return Result::Incomplete;
    }
    // The next call starts at a new header; length is kept for wireSize().
    pending = false;
    if (length == 0)
        return Result::KeepAlive;

    QByteArray whole = std::exchange(body, QByteArray());
    if (!compressed) {
        payload = whole;
        return Result::Message;
    }
    switch (bindata::boundedUncompress(whole, maxSize, payload)) {
    case bindata::InflateResult::Ok:
        // An empty result is refused, so a Message always carries at least one byte.
        return payload.isEmpty() ? Result::BadData : Result::Message;
    case bindata::InflateResult::TooLarge:
        return Result::TooLarge;
    case bindata::InflateResult::Bad:
        break;
    }
    return Result::BadData;
}

void TcpFrame::reset()
{
    length = 0;
    compressed = false;
    pending = false;
    body.clear();
}
