#pragma once

#include <QByteArray>
#include <QtGlobal>

class QIODevice;

// The frame around every message of the operator-client protocol (and of the console bridge):
//
//   offset 0  1 byte   marker: 0xF0 payload as is, 0xF1 payload compressed (qCompress)
//   offset 1  4 bytes  L: payload length on the wire, unsigned little-endian
//   offset 5  L bytes  payload
//
// A reader accepts any marker whose value AND 0xFE is 0xF0; bit 0 is the compression flag. L = 0 is a
// keep-alive with either marker: it carries nothing and is never handed on. Frames follow each other
// with no separator.
//
// A TcpFrame object is the reading state of one byte stream: it reads the header once, then takes the
// payload as its bytes arrive (the device need never hold a whole frame). Lengths are bounded before
// anything is read or inflated, and a compressed payload is inflated in bounded steps that stop as
// soon as it passes the size it declares, so a hostile peer cannot make the reader hold more than the
// stream's bound (setMaxSize: maxFrameSize by default) on the wire or inflated.
class TcpFrame
{
public:
    static constexpr quint8 markerPlain = 0xF0;
    static constexpr quint8 markerCompressed = 0xF1;
    static constexpr int headerSize = 5;

    // Far above the largest message of the protocol (bulk transfers travel in pieces of about 15 KB;
    // a console's whole configuration is a few hundred KB).
    static constexpr quint32 maxFrameSize = 64 * 1024 * 1024;
    static constexpr quint32 maxPayloadSize = 64 * 1024 * 1024;
    // The largest frame a connection may send before it has logged in: the login messages carry a
    // workstation identifier, a challenge answer or a key of a few dozen bytes.
    static constexpr quint32 maxLoginFrameSize = 4096;

    enum class Result
    {
        Incomplete, // wait for more bytes
        Message,    // a payload was read (decompressed when the frame said so)
        KeepAlive,  // an empty frame: the peer is alive
        BadMarker,  // the marker is not 0xF0/0xF1: the stream is out of step
        TooLarge,   // L, or the size a compressed payload declares, is above the bound
        BadData     // a compressed payload that does not inflate, or inflates past its declared size
    };

    // One frame ready to write: header and payload (qCompress at the default level when compress).
    static QByteArray encode(const QByteArray &payload, bool compress);
    // F0 00 00 00 00
    static QByteArray keepAlive();

    // Reads the next frame from the bytes the device holds. On Message the payload is stored in
    // payload. On any error the stream cannot be trusted any more: the caller closes it.
    Result read(QIODevice &device, QByteArray &payload);
    // The first message at the head of a stream's bytes (past keep-alives), read within the bound as
    // read() would; empty when none is whole there or it cannot be read.
    static QByteArray firstMessage(const char *bytes, qsizetype size, quint32 maxSize);

    // The bound of every later frame, on the wire and inflated (maxFrameSize by default).
    void setMaxSize(quint32 bytes) { maxSize = bytes; }
    quint32 maxFrameBytes() const { return maxSize; }

    // The header of a frame has been read and its payload is awaited.
    bool headerPending() const { return pending; }
    quint32 pendingLength() const { return length; }
    // Header and payload on the wire of the frame read last (or being read).
    quint32 wireSize() const { return headerSize + length; }

    void reset();

private:
    quint32 length = 0;
    bool compressed = false;
    bool pending = false;
    quint32 maxSize = maxFrameSize;
    QByteArray body; // the payload bytes of the pending frame received so far
};
