// Exchanges per second of one serial polling thread against the console simulator on a paced
// pseudo-terminal (10 bit times per byte), beside the wire limit: baud / 10 bytes per second divided by
// the bytes of one exchange (an idle poll and its empty answer). With 1, 4 and 16 consoles on the
// line, and with some of them silent. Goal: at least 90% of the wire limit when every console answers.
//
//   bench_polling [window-ms]     (default 3000 per line)

#include "AppPaths.h"
#include "BinData.h"
#include "ConsoleSimulator.h"
#include "SimConsole.h"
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

struct Result
{
    double exchangesPerSecond = 0;
    double wireLimit = 0;
    double bytesPerExchange = 0; // measured: bytes on the line per request
    bool ready = false;
};

// Runs the event loop (the simulator's side) for ms, or until done() holds.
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

Result measure(qint32 baud, int consoleCount, int silentCount, int windowMs)
{
    Result result;
    QTemporaryDir dataDir;
    AppPaths::setDataDir(dataDir.path());

    ConsoleSimulator sim;
    for (int address = 1; address <= consoleCount; ++address) {
        SimConsoleSetup setup;
        setup.address = quint8(address);
        sim.addConsole(setup);
        if (address > consoleCount - silentCount)
            sim.injectFault(SimFault(SimFault::Silence, -1, address));
    }
    SimLinkSetup link;
    link.transport = SimLinkSetup::Pty;
    link.baud = baud;
    QString error;
    if (!sim.start(link, &error)) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(error));
        return result;
    }

    std::vector<std::unique_ptr<VadazPKU>> consoles;
    QList<VadazPKU *> list;
    double idleExchangeBytes = 0;
    for (int address = 1; address <= consoleCount; ++address) {
        auto console = std::make_unique<VadazPKU>();
        console->open(quint16(address));
        console->addrRS = quint8(address);
        console->unansweredCount = console->nonResponseLimit;
        list.append(console.get());
        consoles.push_back(std::move(console));
        idleExchangeBytes += packFrame(quint8(address), 0, ConsoleFrame::idlePoll).size() +
                             packFrame(quint8(address), 0, 0x02).size();
    }
    idleExchangeBytes /= consoleCount;
    result.wireLimit = baud / 10.0 / idleExchangeBytes;

    qint64 lineBytes = 0;
    QObject::connect(sim.transport(), &SimTransport::received, &sim,
                     [&lineBytes](const QByteArray &bytes) { lineBytes += bytes.size(); });
    QObject::connect(&sim, &ConsoleSimulator::answerWritten, &sim,
                     [&lineBytes](quint8, const QByteArray &bytes) { lineBytes += bytes.size(); });

    VadazCOM poller;
    poller.setPKUList(list, 0);
    poller.setSerialLine(sim.where(), baud);
    poller.startPolling();

    // Warm-up: every answering console has answered and gone through its start-up requests.
    const auto started = [&] {
        for (int i = 0; i < consoleCount - silentCount; ++i) {
            VadazPKU &c = *consoles[size_t(i)];
            const std::lock_guard<std::recursive_mutex> lock(c.mutex);
            if (c.linkLost || !c.commandQueue.isEmpty() || c.currentCommand.code != PkuCommand::None ||
                sim.console(quint8(i + 1))->waitingAnswers() != 0)
                return false;
        }
        return true;
    };
    result.ready = runFor(60000, started);
    runFor(300);

    for (auto &c : consoles)
        c->takeExchangeCount();
    lineBytes = 0;
    QElapsedTimer window;
    window.start();
    runFor(windowMs);
    quint64 requests = 0;
    quint64 answers = 0;
    for (auto &c : consoles) {
        const quint32 count = c->takeExchangeCount();
        requests += count >> 16;
        answers += count & 0xFFFF;
    }
    const double seconds = window.elapsed() / 1000.0;
    poller.Stop();
    poller.wait();
    sim.stop();

    result.exchangesPerSecond = requests / seconds;
    result.bytesPerExchange = answers ? double(lineBytes) / double(requests) : 0;
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    bindata::registerFileVersions();
    const int windowMs = argc > 1 ? std::max(500, QString::fromLocal8Bit(argv[1]).toInt()) : 3000;

    struct Line
    {
        int consoles;
        int silent;
    };
    const Line lines[] = {{1, 0}, {4, 0}, {4, 1}, {16, 0}, {16, 1}, {16, 4}};

    std::printf("%8s %9s %7s %13s %11s %12s %15s %7s\n", "baud", "consoles", "silent", "exchanges/s",
                "wire limit", "bytes/exch.", "ms/exch. extra", "ratio");
    bool goalMet = true;
    for (const qint32 baud : {9600, 19200, 115200}) {
        for (const Line &line : lines) {
            const Result r = measure(baud, line.consoles, line.silent, windowMs);
            const double ratio = r.wireLimit > 0 ? r.exchangesPerSecond / r.wireLimit : 0;
            // Time per exchange beyond its bytes on the wire.
            const double extraMs =
                r.exchangesPerSecond > 0 ? 1000.0 / r.exchangesPerSecond - 1000.0 / r.wireLimit : 0;
            std::printf("%8d %9d %7d %13.1f %11.1f %12.2f %15.2f %6.1f%%%s\n", baud, line.consoles,
                        line.silent, r.exchangesPerSecond, r.wireLimit, r.bytesPerExchange, extraMs,
                        100 * ratio, r.ready ? "" : "  (start-up not through)");
            std::fflush(stdout);
            if (line.silent == 0 && ratio < 0.9)
                goalMet = false;
        }
    }
    std::printf("goal (>= 90%% of the wire limit with every console answering): %s\n",
                goalMet ? "met" : "NOT met");
    return 0;
}
