#include "FrameReceiver.h"

#include "ConsoleCrc.h"

#include <algorithm>

namespace {

bool allZero(const uchar *bytes, int count)
{
    for (int i = 0; i < count; ++i) {
        if (bytes[i] != 0)
            return false;
    }
    return true;
}

} // namespace

FrameReceiver::FrameReceiver(Role role) : role(role) {}

void FrameReceiver::clear()
{
    raw.clear();
    dataStart = 0;
    headerFoundFlag = false;
    dataExpectedFlag = false;
    answerCompleteFlag = false;
    handedOn = false;
}

bool FrameReceiver::expectsData(quint8 type) const
{
    return role == Role::Server ? ConsoleFrame::answerHasData(type) : ConsoleFrame::requestHasData(type);
}

// Unstuffs count plain bytes starting at raw offset from, with no escape pending there. A raw start
// byte ends the attempt: it belongs to the next frame, whatever precedes it.
FrameReceiver::Decoded FrameReceiver::decode(qsizetype from, int count, uchar *plain, qsizetype *end) const
{
    const auto *p = reinterpret_cast<const uchar *>(raw.constData());
    const qsizetype size = raw.size();
    bool escaped = false;
    int n = 0;
    qsizetype i = from;
    while (n < count) {
        if (i >= size)
            return Decoded::NeedMore;
        const uchar b = p[i++];
        if (b == ConsoleFrame::startByte)
            return Decoded::StartByte;
        if (b == ConsoleFrame::escapeByte) {
            escaped = true;
        } else if (escaped) {
            plain[n++] = b == 0x01 ? ConsoleFrame::startByte : ConsoleFrame::escapeByte;
            escaped = false;
        } else {
            plain[n++] = b;
        }
    }
    *end = i;
    return Decoded::Done;
}

bool FrameReceiver::receiveFrame(QByteArrayView chunk)
{
    if (handedOn)
        return false;
    raw.append(chunk.data(), chunk.size());

    uchar plain[ConsoleFrame::maxBodySize];
    qsizetype pos = 0; // raw[pos] is the first byte still in question; a found header starts there
    for (;;) {
        if (!headerFoundFlag) {
            if (pos >= raw.size())
                break;
            qsizetype end = 0;
            const Decoded d = decode(pos, ConsoleFrame::headerSize, plain, &end);
            if (d == Decoded::NeedMore)
                break;
            if (d == Decoded::StartByte || allZero(plain, ConsoleFrame::headerSize) ||
                crc8(plain, ConsoleFrame::headerSize) != 0) {
                ++pos;
                continue;
            }
            headerFoundFlag = true;
            dataStart = end;
            std::copy(plain, plain + 3, header);
            if (!expectsData(header[2]))
                return handOn(end, {});
            dataExpectedFlag = true;
        }

        qsizetype end = 0;
        Decoded d = decode(dataStart, 1, plain, &end);
        int dataSize = 0;
        if (d == Decoded::Done) {
            dataSize = plain[0] + ConsoleFrame::dataOverhead;
            d = decode(dataStart, dataSize, plain, &end);
        }
        if (d == Decoded::NeedMore)
            break;
        if (d == Decoded::Done && !allZero(plain, dataSize) && crc16(plain, dataSize) == 0) {
            answerCompleteFlag = true;
            return handOn(end, QByteArray(reinterpret_cast<const char *>(plain + 1), plain[0]));
        }
        // A bad or torn data part: drop the frame's first byte and hunt on.
        headerFoundFlag = false;
        dataExpectedFlag = false;
        ++pos;
    }

    raw.remove(0, pos);
    if (headerFoundFlag)
        dataStart -= pos;
    return false;
}

bool FrameReceiver::handOn(qsizetype frameEnd, const QByteArray &payload)
{
    current = ConsoleFrame{header[0], header[1], header[2], dataExpectedFlag, payload};
    if (role == Role::Server) {
        // One answer per request: the rest of this exchange is not looked at.
        handedOn = true;
        raw.clear();
        return true;
    }
    raw.remove(0, frameEnd);
    dataStart = 0;
    headerFoundFlag = false;
    dataExpectedFlag = false;
    answerCompleteFlag = false;
    return true;
}
