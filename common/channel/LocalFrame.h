#pragma once

#include <QByteArray>
#include <QtGlobal>

class QIODevice;

// The frame around every message of the local channel and of its TCP variant, both directions
// (integers little-endian):
//
//   offset 0  2 bytes  marker 0xBF 0xFA
//   offset 2  4 bytes  signed length L = payload size + 1 (the channel byte is counted)
//   offset 6  1 byte   channel number
//   offset 7  L - 1    payload
//
// A LocalFrame object is the reading state of one byte stream: it reads the header once all six bytes
// are there, then waits until the whole frame body is buffered. The length is checked before anything
// is allocated: a length below 1 or above maxLength means the peer is out of step or hostile, and the
// caller closes the stream.
class LocalFrame
{
public:
    static constexpr quint8 markerFirst = 0xBF;
    static constexpr quint8 markerSecond = 0xFA;
    static constexpr int headerSize = 6;
    // Far above the largest message of the channel (a controller's whole key table is about 2 MB).
    static constexpr qint32 maxLength = 64 * 1024 * 1024;

    enum class Result
    {
        Incomplete, // wait for more bytes
        Frame,      // a frame was read: channel() and payload()
        BadMarker,  // the marker bytes are wrong
        BadLength   // L is 0, negative or above maxLength
    };

    // One frame ready to write.
    static QByteArray encode(quint8 channel, const QByteArray &payload);

    // Reads the next frame from the bytes the device holds. After an error the stream cannot be
    // trusted any more.
    Result read(QIODevice &device);

    quint8 channel() const { return frameChannel; }
    const QByteArray &payload() const { return framePayload; }
    // The length of the frame whose header was read; -1 while a header is due.
    qint32 pendingLength() const { return length; }

    void reset();

private:
    qint32 length = -1;
    quint8 frameChannel = 0;
    QByteArray framePayload;
};
