/*
 * Builds outgoing frames and undoes byte stuffing. packFrame assembles the plain body in a local
 * buffer first, so both checksums cover unstuffed bytes, and only then copies it out through
 * appendStuffed, behind a start byte that stays raw.
 */
#include "ConsoleFrame.h"

#include "ConsoleCrc.h"

namespace {

void appendStuffed(QByteArray &out, uchar byte)
{
    if (byte == ConsoleFrame::startByte || byte == ConsoleFrame::escapeByte) {
        out.append(char(ConsoleFrame::escapeByte));
        out.append(char(byte == ConsoleFrame::startByte ? 0x01 : 0x02));
    } else {
        out.append(char(byte));
    }
}

} // namespace

QByteArray packFrame(quint8 address, quint8 sequence, quint8 type, QByteArrayView payload)
{
    if (payload.size() > ConsoleFrame::maxPayload)
        return {};

    // A 255-byte payload fills this exactly: 4 header bytes, 1 length byte, 255 payload bytes and
    // 2 crc16 bytes make 262.
    uchar body[ConsoleFrame::maxBodySize];
    int n = 0;
    body[n++] = address;
    body[n++] = sequence;
    body[n++] = type;
    body[n] = crc8(body, 3);
    ++n;
    if (!payload.isEmpty()) {
        const int dataStart = n;
        body[n++] = uchar(payload.size());
        for (const char b : payload)
            body[n++] = uchar(b);
        const quint16 crc = crc16(body + dataStart, n - dataStart);
        // Low byte first: FrameReceiver runs crc16 over the data part including these two bytes
        // and expects 0.
        body[n++] = uchar(crc & 0xFF);
        body[n++] = uchar(crc >> 8);
    }

    QByteArray out;
    // Worst case: each body byte is stuffed into two.
    out.reserve(1 + 2 * n);
    out.append(char(ConsoleFrame::startByte));
    for (int i = 0; i < n; ++i)
        appendStuffed(out, body[i]);
    return out;
}

QByteArray packFrame(const ConsoleFrame &frame)
{
    // hasData is not consulted; an empty payload gives a header-only frame even when it is set.
    return packFrame(frame.address, frame.sequence, frame.type, frame.payload);
}

QByteArray unescapeFrame(QByteArrayView bytes)
{
    QByteArray out;
    out.reserve(bytes.size());
    bool escaped = false;
    for (const char c : bytes) {
        const uchar b = uchar(c);
        if (b == ConsoleFrame::escapeByte) {
            escaped = true;
        } else if (escaped) {
            out.append(char(b == 0x01 ? ConsoleFrame::startByte : ConsoleFrame::escapeByte));
            escaped = false;
        } else {
            out.append(char(b));
        }
    }
    return out;
}
