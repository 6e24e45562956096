// Fuzz target of the framed TCP reader. Input: one control byte (the read size, 1-256), then the
// received stream. Checks that every payload handed on is non-empty and within the bound, that it
// frames and reads back unchanged, that the reader never asks for more than a bounded frame, and that
// the outcome does not depend on how the stream is cut into reads.

#include "TcpFrame.h"

#include <QBuffer>

#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

// Reads the stream in pieces of the given size; the payloads up to the first error, then the error.
QList<QByteArray> readAll(const QByteArray &stream, qsizetype step, TcpFrame::Result &end)
{
    QBuffer device;
    device.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    TcpFrame frame;
    QList<QByteArray> payloads;
    end = TcpFrame::Result::Incomplete;
    for (qsizetype at = 0; at < stream.size(); at += step) {
        device.buffer().append(stream.mid(at, step));
        for (;;) {
            QByteArray payload;
            const TcpFrame::Result result = frame.read(device, payload);
            if (result == TcpFrame::Result::Incomplete)
                break;
            if (result == TcpFrame::Result::KeepAlive)
                continue;
            if (result != TcpFrame::Result::Message) {
                end = result;
                return payloads;
            }
            require(!payload.isEmpty());
            require(payload.size() <= qsizetype(TcpFrame::maxPayloadSize));
            payloads << payload;
        }
        require(!frame.headerPending() || frame.pendingLength() <= TcpFrame::maxFrameSize);
    }
    return payloads;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype step = 1 + data[0];
    const QByteArray stream(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    TcpFrame::Result end = TcpFrame::Result::Incomplete;
    const QList<QByteArray> payloads = readAll(stream, step, end);
    TcpFrame::Result whole = TcpFrame::Result::Incomplete;
    require(readAll(stream, stream.size() + 1, whole) == payloads);
    require(whole == end);

    for (const QByteArray &payload : payloads) {
        for (const bool compress : {false, true}) {
            TcpFrame::Result again = TcpFrame::Result::Incomplete;
            require(readAll(TcpFrame::encode(payload, compress), 4096, again) == QList<QByteArray>{payload});
            require(again == TcpFrame::Result::Incomplete);
        }
    }
    return 0;
}
