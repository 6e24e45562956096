#pragma once

#include "ConsoleFrame.h"

#include <QByteArray>
#include <QByteArrayView>

// The receiving end of the console link: turns the chunks a transport delivers (any split, noise
// included) into whole, checked frames.
//
// The receiver hunts for a header: four unstuffed bytes, not all zero, whose crc8 is 0. Bytes that do
// not begin one are dropped one at a time. A raw FF always starts a frame: it is never taken as part of
// a header or of a data part, so a frame cut short by the next start byte is dropped at once and the
// frame that follows is found. When the header's type announces a data part, the receiver waits for the
// length byte, the payload and the crc16; a data part that fails its check (or is all zero) drops the
// frame's first byte and the hunt goes on with the bytes already received.
//
// Two roles:
//  - Server: receives a console's answer to one request. At most one answer is handed on per request;
//    later bytes are ignored until clear(), which the sender calls when it builds the next request.
//  - Console: receives the server's requests, one after another; each frame's bytes are consumed when
//    it is handed on, and the bytes after it are searched on the next call (an empty chunk will do), so
//    an acknowledgement and a request written together come out as two frames.
//
// A receiver belongs to the one thread that serves its line and needs no lock.
class FrameReceiver
{
public:
    enum class Role
    {
        Server, // receives answers: a data part when (type & 0x7F) == 4
        Console // receives requests: a data part when type == 7
    };

    explicit FrameReceiver(Role role = Role::Server);

    // Forgets everything received and starts a new exchange.
    void clear();

    // Feeds one received chunk (possibly empty). Returns true when this call completed a frame, which
    // frame() then holds until the next frame is found or clear() is called.
    bool receiveFrame(QByteArrayView chunk);

    const ConsoleFrame &frame() const { return current; }

    // Receive state of the exchange in progress.
    bool headerFound() const { return headerFoundFlag; }
    bool dataExpected() const { return dataExpectedFlag; }
    bool answerComplete() const { return answerCompleteFlag; }
    qsizetype bufferedBytes() const { return raw.size(); }

private:
    enum class Decoded
    {
        Done,
        NeedMore,
        StartByte
    };

    Decoded decode(qsizetype from, int count, uchar *plain, qsizetype *end) const;
    bool expectsData(quint8 type) const;
    bool handOn(qsizetype frameEnd, const QByteArray &payload);

    Role role;
    QByteArray raw;          // bytes as received, from the first one still in question
    qsizetype dataStart = 0; // raw offset just past the header found at raw[0]
    quint8 header[3] = {};   // address, sequence and type of that header
    bool headerFoundFlag = false;
    bool dataExpectedFlag = false;
    bool answerCompleteFlag = false;
    bool handedOn = false; // Server role: this exchange's answer has been handed on
    ConsoleFrame current;
};
