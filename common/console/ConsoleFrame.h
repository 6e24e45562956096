#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

// One frame of the console link, the same on every transport (serial line, UDP, TCP):
//
//   FF | address | sequence | type | crc8(address, sequence, type)                    header-only frame
//   FF | address | sequence | type | crc8 | L | payload (L bytes) | crc16 lo | crc16 hi  frame with data
//
// The crc16 covers the length byte and the payload. Everything after the start byte (the body) is
// byte-stuffed: FF is sent as FE 01 and FE as FE 02, so a raw FF on the line only ever starts a frame.
//
// Which frames carry a data part depends on the direction. The server sends commands and access-key
// steps (type 7) with a data part, idle polls (type 1) and acknowledgements (type 5) without. A console
// answers with a data part when the low 7 bits of the type are 4 (0x04, 0x84); any other answer type
// (0x02, 0x08, 0x82, 0x88, 0x8A, ...) is header-only.
struct ConsoleFrame
{
    static constexpr uchar startByte = 0xFF;
    static constexpr uchar escapeByte = 0xFE;
    static constexpr int headerSize = 4;   // address, sequence, type, crc8
    static constexpr int maxPayload = 255; // the length is one byte
    static constexpr int dataOverhead = 3; // length byte and the two crc16 bytes
    static constexpr int maxBodySize = headerSize + dataOverhead + maxPayload;

    // Request types the server sends.
    static constexpr quint8 idlePoll = 1;
    static constexpr quint8 acknowledgement = 5;
    static constexpr quint8 command = 7; // also access-key steps

    static bool answerHasData(quint8 type) { return (type & 0x7F) == 4; }
    static bool requestHasData(quint8 type) { return type == command; }

    quint8 address = 0;
    quint8 sequence = 0;
    quint8 type = 0;
    bool hasData = false; // the frame has a data part
    QByteArray payload;
};

// The complete stuffed frame, start byte first. A data part is added when the payload is not empty (an
// empty data part would be all zero, which receivers refuse). A payload longer than 255 bytes cannot be
// framed: the result is then empty.
QByteArray packFrame(quint8 address, quint8 sequence, quint8 type, QByteArrayView payload = {});
QByteArray packFrame(const ConsoleFrame &frame);

// Removes byte stuffing: FE 01 gives FF, FE followed by any other byte gives FE, FE FE 01 gives a single
// FF (a second FE in a row keeps the escape pending), a trailing FE gives nothing, and every other byte
// (a raw FF included) is copied.
QByteArray unescapeFrame(QByteArrayView bytes);
