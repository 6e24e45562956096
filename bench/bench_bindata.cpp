// Data files: save and load throughput for a 1 MB and a 50 MB payload, beside the ceilings of the same
// bytes: a plain memcpy and a bare qCompress / qUncompress. Figures are MB of payload per second.

#include "BinData.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// Drops every Qt message, so logging during a timed pass costs no console output. main installs it
// before any other work.
void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

// Record-like bytes: short runs of small numbers and repeated names, compressing about 3 to 1.
QByteArray payloadOf(qsizetype size)
{
    static const QByteArray names[] = {QByteArrayLiteral("Zone 1, floor 2"), QByteArrayLiteral("Relay 14"),
                                       QByteArrayLiteral("Reader, main door"),
                                       QByteArrayLiteral("Console 3")};
    // The fixed seed gives the same bytes on every run, so figures from two runs compare like with
    // like.
    QRandomGenerator random(42);
    QByteArray out;
    out.reserve(size);
    out.append(char(bindata::payloadFormat));
    while (out.size() < size) {
        // Values stay below 2^20, so the top twelve bits of the four stored bytes are zero, which
        // helps the compressor.
        const quint32 value = random.bounded(1u << 20);
        out.append(reinterpret_cast<const char *>(&value), sizeof value);
        out.append(names[random.bounded(4)]);
        for (int i = random.bounded(8); i > 0; --i)
            out.append(char(random.bounded(256)));
    }
    // The loop appends whole records and usually overshoots. The cut makes the length exactly
    // size, which the memcpy in run relies on.
    out.truncate(size);
    return out;
}

// Times each pass separately and keeps the fastest, so a pass slowed by other load does not lower
// the rate.
template <typename F> double bestMBps(qsizetype bytes, int repeats, F &&work)
{
    qint64 best = std::numeric_limits<qint64>::max();
    QElapsedTimer timer;
    for (int i = 0; i < repeats; ++i) {
        timer.start();
        work();
        best = qMin(best, timer.nsecsElapsed());
    }
    // Nanoseconds become seconds, then bytes become decimal megabytes: 1,000,000 bytes in 500,000
    // ns is 0.0005 s, or 2000 MB/s.
    return double(bytes) / (double(best) / 1e9) / 1e6;
}

void run(qsizetype size, int repeats, const QString &folder)
{
    const QByteArray payload = payloadOf(size);
    const QString path = folder + QStringLiteral("/bench.bin");
    // Allocated before timing, so the memcpy figure holds no allocation call.
    QByteArray copy(size, Qt::Uninitialized);
    QByteArray compressed;
    QByteArray inflated;
    int fileSize = 0;
    QByteArray loaded;
    qint64 stamp = 0;

    const double memcpyRate =
        bestMBps(size, repeats, [&] { std::memcpy(copy.data(), payload.constData(), size); });
    // The order of the passes matters: qUncompress reads what this one leaves in compressed, and
    // loadBinFile reads the file that saveBinFile leaves at path.
    const double compressRate = bestMBps(size, repeats, [&] { compressed = qCompress(payload); });
    const double uncompressRate = bestMBps(size, repeats, [&] { inflated = qUncompress(compressed); });
    const double saveRate = bestMBps(
        size, repeats, [&] { fileSize = bindata::saveBinFile(path, bindata::ConsoleFile, payload, 1); });
    const double loadRate =
        bestMBps(size, repeats, [&] { bindata::loadBinFile(path, bindata::ConsoleFile, loaded, stamp); });

    // Both round trips are compared with the payload after timing. A difference changes only the
    // printed text, not the exit code.
    std::printf("payload %.1f MB (file %.1f MB, %s)\n", double(size) / 1e6, double(fileSize) / 1e6,
                loaded == payload && inflated == payload ? "read back equal" : "READ BACK DIFFERS");
    std::printf("  memcpy              %9.1f MB/s\n", memcpyRate);
    std::printf("  qCompress           %9.1f MB/s   saveBinFile %9.1f MB/s\n", compressRate, saveRate);
    std::printf("  qUncompress         %9.1f MB/s   loadBinFile %9.1f MB/s\n", uncompressRate, loadRate);
}

} // namespace

int main()
{
    qInstallMessageHandler(quiet);
    bindata::registerFileVersions();
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::printf("no temporary folder\n");
        return 1;
    }
    run(1000 * 1000, 20, folder.path());
    run(50 * 1000 * 1000, 3, folder.path());
    return 0;
}
