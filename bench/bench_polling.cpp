// Exchanges per second of one serial polling thread, with 1, 4 and 16 consoles on the line, against a
// console side that costs nothing but its bytes (PacedPtyConsole: each byte crosses the line in exactly
// 10 bit times, an answer starts the moment its request's last byte has arrived).
//
// Beside the measured rate: the wire limit (the bytes of an idle poll and its empty answer, nothing
// else) and the protocol ceiling, which adds the pause of 19.2 bit times the polling loop keeps after
// reading an answer. The server's own time per exchange is what it takes beyond that ceiling. Goal: at least
// 95 % of the ceiling with every console answering, at 9600, 19200 and 115200 Bd. Silent consoles cost the
// 400 ms the loop waits for an answer; their lines are reported apart.
//
//   bench_polling [window-ms]     (default 3000 per line)

#include "AppPaths.h"
#include "BinData.h"
#include "ConsoleFrame.h"
#include "PacedPtyConsole.h"
#include "VadazCOM.h"
#include "VadazPKU.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr double goalRatio = 0.95;
constexpr double silentWaitMs = 400.0;

struct Result
{
    double exchangesPerSecond = 0;
    double silentPerSecond = 0;  // requests to the silent consoles among them
    double bytesPerExchange = 0; // measured: bytes on the line per request
    double worstLateUs = 0;      // the console side's worst start of an answer after its request
    double turnaroundUs = 0;     // mean time from an answer's last byte to the next request
    double deliveryUs = 0;       // the pseudo-terminal's own time to hand a byte over, one way
    bool ready = false;
};

// Runs the event loop for ms, or until done() holds.
bool runFor(
    int ms, const std::function<bool()> &done = [] { return false; })
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(20);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// Bytes of an idle poll and of its empty answer.
int requestBytes()
{
    return int(packFrame(1, 0, ConsoleFrame::idlePoll).size());
}

int answerBytes()
{
    return int(packFrame(1, 0, 0x02).size());
}

// One answered exchange at its fastest: the request and the answer cross the line back to back, and the
// loop's 19.2-bit pause follows the read that completes the answer.
double ceilingPeriodNs(qint64 byteNs, qint64 pauseNs)
{
    return double((requestBytes() + answerBytes()) * byteNs + pauseNs);
}

Result measure(qint32 baud, int consoleCount, int silentCount, int windowMs)
{
    Result result;
    QTemporaryDir dataDir;
    AppPaths::setDataDir(dataDir.path());

    PacedPtyConsole line(baud);
    for (int address = 1; address <= consoleCount; ++address) {
        SimConsoleSetup setup;
        setup.address = quint8(address);
        line.addConsole(setup, address > consoleCount - silentCount);
    }
    QString error;
    if (!line.start(&error)) {
        std::fprintf(stderr, "console side: %s\n", qPrintable(error));
        return result;
    }
    result.deliveryUs = double(line.deliveryNs()) / 1000.0;

    std::vector<std::unique_ptr<VadazPKU>> consoles;
    QList<VadazPKU *> list;
    for (int address = 1; address <= consoleCount; ++address) {
        auto console = std::make_unique<VadazPKU>();
        console->open(quint16(address));
        console->addrRS = quint8(address);
        console->unansweredCount = console->nonResponseLimit;
        list.append(console.get());
        consoles.push_back(std::move(console));
    }

    VadazCOM poller;
    poller.setPKUList(list, 0);
    poller.setSerialLine(line.slavePath(), baud);
    poller.startPolling();

    // Warm-up: every answering console has answered and gone through its start-up requests.
    const auto started = [&] {
        for (int i = 0; i < consoleCount - silentCount; ++i) {
            VadazPKU &c = *consoles[size_t(i)];
            const std::lock_guard<std::recursive_mutex> lock(c.mutex);
            if (c.linkLost || !c.commandQueue.isEmpty() || c.currentCommand.code != PkuCommand::None)
                return false;
        }
        return line.waitingAnswers() == 0;
    };
    result.ready = runFor(60000, started);
    runFor(300);

    for (auto &c : consoles)
        c->takeExchangeCount();
    line.takeLineBytes();
    line.takeWorstLateNs();
    line.takeMeanTurnaroundNs();
    QElapsedTimer window;
    window.start();
    runFor(windowMs);
    quint64 requests = 0;
    quint64 silentRequests = 0;
    for (size_t i = 0; i < consoles.size(); ++i) {
        const quint64 n = consoles[i]->takeExchangeCount() >> 16;
        requests += n;
        if (int(i) >= consoleCount - silentCount)
            silentRequests += n;
    }
    const double seconds = double(window.elapsed()) / 1000.0;
    const qint64 bytes = line.takeLineBytes();
    result.worstLateUs = double(line.takeWorstLateNs()) / 1000.0;
    result.turnaroundUs = double(line.takeMeanTurnaroundNs()) / 1000.0;
    poller.Stop();
    poller.wait();
    line.stop();

    result.exchangesPerSecond = double(requests) / seconds;
    result.silentPerSecond = double(silentRequests) / seconds;
    result.bytesPerExchange = requests ? double(bytes) / double(requests) : 0;
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    bindata::registerFileVersions();
    const int windowMs = argc > 1 ? std::max(500, QString::fromLocal8Bit(argv[1]).toInt()) : 3000;
    const int consoleCounts[] = {1, 4, 16};
    struct SilentLine
    {
        int consoles;
        int silent;
    };
    const SilentLine silentLines[] = {{4, 1}, {16, 1}, {16, 4}};
    const int exchangeBytes = requestBytes() + answerBytes();

    std::printf("One serial polling thread; an exchange is an idle poll (%d bytes) and its empty answer (%d "
                "bytes).\n",
                requestBytes(), answerBytes());
    std::printf("Protocol ceiling: the wire time plus the loop's 19.2-bit pause after the read of each "
                "answer.\n\n");
    std::printf("Every console answering (goal: at least %.0f%% of the protocol ceiling).\n",
                goalRatio * 100);
    std::printf(
        "server us: the server's own time per exchange, beyond the ceiling (its wake-ups on this host "
        "included);\nturnaround: from an answer's last byte to the next request (the pause, the server's "
        "work and the pseudo-terminal's\ndelivery both ways); pty us: that delivery one way, measured on "
        "the idle line before the run; late: the\nconsole side's worst start of an answer after its "
        "request.\n");
    std::printf("%8s %9s %12s %11s %9s %7s %10s %9s %14s %7s %9s %8s\n", "baud", "consoles", "exchanges/s",
                "wire limit", "ceiling", "bytes", "server us", "pause us", "turnaround us", "pty us",
                "late us", "ratio");
    bool goalMet = true;
    for (const qint32 baud : {9600, 19200, 115200}) {
        const qint64 byteNs = 10LL * 1000000000LL / baud;
        const double wireLimit = baud / 10.0 / exchangeBytes;
        const qint64 pauseUs = VadazCOM::serialPauseUs(baud);
        const double ceilingNs = ceilingPeriodNs(byteNs, pauseUs * 1000);
        const double ceiling = 1e9 / ceilingNs;
        for (const int count : consoleCounts) {
            const Result r = measure(baud, count, 0, windowMs);
            const double ratio = r.exchangesPerSecond / ceiling;
            const double serverUs =
                r.exchangesPerSecond > 0 ? 1e6 / r.exchangesPerSecond - ceilingNs / 1000 : 0;
            const bool met = ratio >= goalRatio;
            goalMet = goalMet && met;
            std::printf("%8d %9d %12.1f %11.1f %9.1f %7.2f %10.1f %9lld %14.1f %7.1f %9.1f %7.1f%% %s%s\n",
                        baud, count, r.exchangesPerSecond, wireLimit, ceiling, r.bytesPerExchange, serverUs,
                        static_cast<long long>(pauseUs), r.turnaroundUs, r.deliveryUs, r.worstLateUs,
                        100 * ratio, met ? "met" : "NOT met", r.ready ? "" : "  (start-up not through)");
            std::fflush(stdout);
        }
    }

    std::printf("\nWith silent consoles: a silent console is asked at most once a second, and each time the "
                "loop waits %.0f ms\nfor its answer. waiting: the share of the time those waits take; the "
                "answering consoles get the rest\n(ratio: their exchanges to the ceiling in that rest; none "
                "when the waits fill the line)\n",
                silentWaitMs);
    std::printf("%8s %9s %7s %12s %14s %9s %11s %8s\n", "baud", "consoles", "silent", "exchanges/s",
                "silent polls/s", "waiting", "answering/s", "ratio");
    for (const qint32 baud : {9600, 19200, 115200}) {
        const qint64 byteNs = 10LL * 1000000000LL / baud;
        const double ceiling = 1e9 / ceilingPeriodNs(byteNs, qint64(VadazCOM::serialPauseUs(baud)) * 1000);
        for (const SilentLine &l : silentLines) {
            const Result r = measure(baud, l.consoles, l.silent, windowMs);
            const double answering = r.exchangesPerSecond - r.silentPerSecond;
            const double waiting = std::min(1.0, r.silentPerSecond * silentWaitMs / 1000.0);
            const QByteArray ratio =
                waiting < 0.75 ? QByteArray::number(100 * answering / ((1 - waiting) * ceiling), 'f', 1) + '%'
                               : QByteArray("-");
            std::printf("%8d %9d %7d %12.2f %14.2f %8.0f%% %11.2f %8s%s\n", baud, l.consoles, l.silent,
                        r.exchangesPerSecond, r.silentPerSecond, 100 * waiting, answering, ratio.constData(),
                        r.ready ? "" : "  (start-up not through)");
            std::fflush(stdout);
        }
    }
    std::printf("\ngoal (>= %.0f%% of the protocol ceiling with every console answering, at 9600, 19200 and "
                "115200 Bd): %s\n",
                goalRatio * 100, goalMet ? "met" : "NOT met");
    return 0;
}
