// Fuzz target of the console link receiver. Input: one control byte (bit 0: the role; the other bits:
// the chunk size, 1-128), then the received stream. Checks that every frame handed on is whole (it
// packs back into a frame that reads the same), that the server takes at most one answer per
// exchange, and that the receiver never holds more than one frame's worth of bytes.

#include "ConsoleFrame.h"
#include "FrameReceiver.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

bool sameFrame(const ConsoleFrame &a, const ConsoleFrame &b)
{
    return a.address == b.address && a.sequence == b.sequence && a.type == b.type && a.hasData == b.hasData &&
           a.payload == b.payload;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const auto role = (data[0] & 1) ? FrameReceiver::Role::Console : FrameReceiver::Role::Server;
    const size_t step = 1 + (data[0] >> 1);

    FrameReceiver rx(role);
    int handedOn = 0;
    for (size_t at = 1; at < size; at += step) {
        const size_t n = std::min(step, size - at);
        const QByteArrayView chunk(reinterpret_cast<const char *>(data + at), qsizetype(n));
        for (bool found = rx.receiveFrame(chunk); found; found = rx.receiveFrame({})) {
            ++handedOn;
            require(role == FrameReceiver::Role::Console || handedOn == 1);
            const ConsoleFrame frame = rx.frame();
            require(!frame.hasData || !frame.payload.isEmpty());
            FrameReceiver again(role);
            require(again.receiveFrame(packFrame(frame)));
            require(sameFrame(again.frame(), frame));
        }
        require(rx.bufferedBytes() <= 2 * ConsoleFrame::maxBodySize);
    }
    return 0;
}
