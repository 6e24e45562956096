// Fuzz target of the local channel's readers. Input: one control byte (the chunk size, 1-256), then the
// byte stream a client sends. Every frame the reader hands on is whole (it encodes back to the bytes it
// came from), the reader stops at the first damaged header, channel announcements and key tables that
// decode encode back to something that decodes the same, and nothing is allocated beyond the input.

#include "ChannelControl.h"
#include "LocalFrame.h"
#include "SkdMessage.h"

#include <QBuffer>

#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

bool sameTable(const SkdMessage::DeviceKeyTable &a, const SkdMessage::DeviceKeyTable &b)
{
    return a.countReadBefore == b.countReadBefore && a.countToWrite == b.countToWrite &&
           a.records == b.records && a.codes == b.codes && a.levels == b.levels && a.types == b.types &&
           a.startDates == b.startDates && a.endDates == b.endDates;
}

void checkPayload(quint8 channel, const QByteArray &payload)
{
    if (channel == ChannelControl::controlChannel) {
        const ChannelControl control = ChannelControl::decode(payload);
        if (control.code == ChannelControl::announcement) {
            const ChannelControl again = ChannelControl::decode(control.encode());
            require(again.channels == control.channels &&
                    again.keepAlivePeriodMs == control.keepAlivePeriodMs);
        }
        return;
    }
    if (const auto table = SkdMessage::DeviceKeyTable::decode(payload)) {
        const auto again = SkdMessage::DeviceKeyTable::decode(table->encode());
        require(again && sameTable(*again, *table));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype step = 1 + data[0];
    const QByteArray stream(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    QByteArray received;
    QBuffer buffer(&received);
    buffer.open(QIODevice::ReadWrite);
    LocalFrame reader;
    qsizetype consumed = 0;
    bool broken = false;
    for (qsizetype at = 0; at < stream.size() && !broken; at += step) {
        const qint64 readAt = buffer.pos();
        buffer.seek(received.size());
        buffer.write(stream.mid(at, step));
        buffer.seek(readAt);
        for (;;) {
            const LocalFrame::Result result = reader.read(buffer);
            if (result == LocalFrame::Result::Incomplete)
                break;
            if (result != LocalFrame::Result::Frame) {
                broken = true;
                break;
            }
            const QByteArray frame = LocalFrame::encode(reader.channel(), reader.payload());
            require(stream.mid(consumed, frame.size()) == frame);
            consumed += frame.size();
            checkPayload(reader.channel(), reader.payload());
        }
        // Between frames the reader keeps at most a header it has read.
        require(broken ||
                buffer.pos() == consumed + (reader.pendingLength() < 0 ? 0 : LocalFrame::headerSize));
    }
    return 0;
}
