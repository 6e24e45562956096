// Console link framing: frames built and read back per second, for a short command, a typical event
// answer and the largest data part. The decode runs feed a stream of frames through the receiver the
// way the two ends of the link do: the server one answer per exchange, a console request after request.

#include "ConsoleFrame.h"
#include "FrameReceiver.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

#include <cstdio>

namespace {

constexpr int rounds = 200000;

QByteArray payloadOf(int size)
{
    QRandomGenerator random(size);
    QByteArray out(size, Qt::Uninitialized);
    for (char &b : out)
        b = char(random.bounded(256));
    return out;
}

void report(const char *what, int size, qint64 frames, qint64 bytes, qint64 ns)
{
    const double seconds = double(ns) / 1e9;
    std::printf("%-28s payload %3d B: %10.0f frames/s  %8.1f MB/s on the wire\n", what, size,
                double(frames) / seconds, double(bytes) / seconds / 1e6);
}

void run(int size)
{
    const QByteArray payload = payloadOf(size);
    QElapsedTimer timer;

    qint64 wireBytes = 0;
    timer.start();
    for (int i = 0; i < rounds; ++i)
        wireBytes += packFrame(1, quint8(i), ConsoleFrame::command, payload).size();
    report("encode (packFrame)", size, rounds, wireBytes, timer.nsecsElapsed());

    const QByteArray frame = packFrame(1, 7, 0x04, payload);
    FrameReceiver server;
    qint64 found = 0;
    timer.start();
    for (int i = 0; i < rounds; ++i) {
        server.clear();
        found += server.receiveFrame(frame) ? 1 : 0;
    }
    report("decode, server (per answer)", size, found, qint64(rounds) * frame.size(), timer.nsecsElapsed());

    // A console reading a stream of requests delivered in 64-byte chunks.
    QByteArray stream;
    const int perStream = 1000;
    for (int i = 0; i < perStream; ++i)
        stream += packFrame(1, quint8(i), ConsoleFrame::command, payload);
    FrameReceiver console(FrameReceiver::Role::Console);
    found = 0;
    const int streams = rounds / perStream;
    timer.start();
    for (int s = 0; s < streams; ++s) {
        for (qsizetype at = 0; at < stream.size(); at += 64) {
            for (bool got = console.receiveFrame(
                     QByteArrayView(stream).sliced(at, qMin<qsizetype>(64, stream.size() - at)));
                 got; got = console.receiveFrame({}))
                ++found;
        }
    }
    report("decode, console (stream)", size, found, qint64(streams) * stream.size(), timer.nsecsElapsed());
    if (found != qint64(streams) * perStream)
        std::printf("  lost frames: %lld of %lld\n", qint64(streams) * perStream - found,
                    qint64(streams) * perStream);
}

} // namespace

int main()
{
    for (const int size : {6, 40, 255})
        run(size);
    return 0;
}
