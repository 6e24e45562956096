#include "TcpFrame.h"

#include <QIODevice>
#include <QtEndian>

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

TcpFrame::Result TcpFrame::read(QIODevice &device, QByteArray &payload)
{
    if (!pending) {
        if (device.bytesAvailable() < headerSize)
            return Result::Incomplete;
        uchar header[headerSize];
        if (device.read(reinterpret_cast<char *>(header), headerSize) != headerSize)
            return Result::Incomplete;
        if ((header[0] & 0xFE) != markerPlain)
            return Result::BadMarker;
        compressed = (header[0] & 1) != 0;
        length = qFromLittleEndian<quint32>(header + 1);
        if (length > maxFrameSize)
            return Result::TooLarge;
        pending = true;
    }
    if (device.bytesAvailable() < qint64(length))
        return Result::Incomplete;
    pending = false;
    if (length == 0)
        return Result::KeepAlive;

    QByteArray body = device.read(length);
    if (body.size() != qsizetype(length))
        return Result::BadData;
    if (!compressed) {
        payload = body;
        return Result::Message;
    }
    // qCompress puts the inflated size in front, big-endian: bound it before inflating.
    if (body.size() < 4)
        return Result::BadData;
    if (qFromBigEndian<quint32>(body.constData()) > maxPayloadSize)
        return Result::TooLarge;
    payload = qUncompress(body);
    return payload.isEmpty() ? Result::BadData : Result::Message;
}

void TcpFrame::reset()
{
    length = 0;
    compressed = false;
    pending = false;
}
