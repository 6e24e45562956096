/*
 * Builds frames and reads them back in two stages, header then body, with the length field
 * remembering between calls which stage is due.
 */
#include "LocalFrame.h"

#include <QIODevice>
#include <QtEndian>

QByteArray LocalFrame::encode(quint8 channel, const QByteArray &payload)
{
    QByteArray frame;
    frame.reserve(headerSize + 1 + payload.size());
    frame.append(char(markerFirst));
    frame.append(char(markerSecond));
    char length[4];
    // A payload of 3 bytes gives L = 4, written 04 00 00 00, and a frame of 10 bytes.
    qToLittleEndian<qint32>(qint32(payload.size() + 1), length);
    frame.append(length, 4);
    frame.append(char(channel));
    frame.append(payload);
    return frame;
}

LocalFrame::Result LocalFrame::read(QIODevice &device)
{
    if (length < 0) {
        // A partial header stays in the device, so the next call starts again at the marker.
        if (device.bytesAvailable() < headerSize)
            return Result::Incomplete;
        char header[headerSize];
        if (device.read(header, headerSize) != headerSize)
            return Result::Incomplete;
        if (quint8(header[0]) != markerFirst || quint8(header[1]) != markerSecond)
            return Result::BadMarker;
        const qint32 announced = qFromLittleEndian<qint32>(header + 2);
        if (announced < 1 || announced > maxLength)
            return Result::BadLength;
        length = announced;
    }
    if (device.bytesAvailable() < length)
        return Result::Incomplete;
    const QByteArray body = device.read(length);
    if (body.size() != length)
        return Result::Incomplete;
    // Byte 0 exists because the header check refused any length below 1.
    frameChannel = quint8(body.at(0));
    framePayload = body.mid(1);
    // Makes the next call expect a header again.
    length = -1;
    return Result::Frame;
}

void LocalFrame::reset()
{
    length = -1;
    frameChannel = 0;
    framePayload.clear();
}
