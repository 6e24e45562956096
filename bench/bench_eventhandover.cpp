// How fast consoles hand their buffered events over to the built ServerTorv: the console simulator (in
// this process) holds the events, the case of a unit of its device opened and closed in turn (every
// other one an alarm, which the server writes to both journals; a unit's case changes no saved device
// code, so nothing but the journals is written), and the server polls it over UDP (with the 5-byte
// header) and over TCP (the server connects to the console). Every event is one data answer that the
// console drops only once the server has acknowledged it: the request, the answer, the server's journal
// writes and their commit to the disk, and the acknowledgement with a later request. Measured from the
// first answer that carries an event to the acknowledgement of the last one, with the repeats (answers
// sent again because no acknowledgement came yet) counted apart, and the acknowledgement cycle of each
// answer (from its first sending to its acknowledgement) as p50 and p99. Before that, with nothing to
// report, the idle polls per second the console receives; and the line's polling round while the events
// are handed over (each console hands one event over per round: the consoles over the events a second).
//
// Over UDP it runs 1 console and 16 consoles on one line (one address, the events shared out), each
// quiet and with a writer of the bench's own on the same file system: one paced at 30 MB/s, and one
// that writes and syncs as fast as the disk takes it (as "dd ... conv=fsync" in a loop).
//
// Each case runs in turns, one run right after the other: with the group commit (the server as it is),
// and with the reference, the sync of the whole file system for every answer on the polling thread, as
// the server stored answers before the group commit (TORV_BENCH_SYNC, which only this bench sets). With
// 16 consoles it also runs the group commit with events that change a saved device code (the case of
// the device itself, its tamper code saved in "tState.bin" with every event); with --each-file, the
// group commit with an fdatasync of each file written and an fsync of their folder in place of the
// syncfs of their file system (TORV_BENCH_SYNC=each-file). Goals, on the disk that holds the data folder
// (the system's temporary folder unless TMPDIR says otherwise): at least 200 events a second per
// console over UDP; 16 consoles on one line at least 5 times the reference's events a second, quiet and
// with each writer; one console at least 0.9 times the reference's events a second (not slower, within
// what the runs vary); 16 consoles' acknowledgement p99 longer than the reference's by at most one
// polling round of the line; events that change saved codes at least 1/1.5 of the events a second of
// those that change none. TORV_BIN_DIR runs another build's server.
//
//   bench_eventhandover [--events N] [--idle-ms MS] [--runs N] [--consoles N] [--quick] [--each-file]
//   defaults: 10,000 events, 3000 ms of idle polling, 1 run per case and variant (more: the medians are
//   compared), 1 and 16 consoles; --quick: UDP, quiet only

#include "BinData.h"
#include "ConsoleFrame.h"
#include "ConsoleSimulator.h"
#include "DataFixtures.h"
#include "ServerProcess.h"
#include "SimConsole.h"
#include "SimFixtures.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr quint8 consoleNumber = 1;
constexpr quint8 deviceAddress = 1;
constexpr quint8 caseUnit = 1;
constexpr quint8 caseOpened = 149; // an alarm
constexpr quint8 caseClosed = 152;
constexpr double goalEventsPerSecond = 200.0;
constexpr int settleMs = 3000;

struct Options
{
    int events = 10000;
    int idleMs = 3000;
    int runs = 1;
    int consoles = 0; // 0: 1 and 16
    bool quick = false;
    bool eachFile = false;
};

// How the server puts an answer's records on the disk, and what the events change.
enum class Variant
{
    GroupCommit,
    Reference,        // syncfs for every answer, on the polling thread
    GroupCommitCodes, // the group commit, every event changing a saved device code
    EachFile          // the group commit by an fdatasync of each file written
};
constexpr int variantCount = 4;

const char *variantName(Variant v)
{
    switch (v) {
    case Variant::Reference:
        return "reference";
    case Variant::GroupCommitCodes:
        return "saved codes";
    case Variant::EachFile:
        return "each file";
    default:
        return "group commit";
    }
}

constexpr double groupCommitGoal = 5.0; // 16 consoles: times the reference's events a second
constexpr double oneConsoleGoal = 0.9;  // one console: times the reference's events a second
constexpr double savedCodesGoal = 1.5;  // events without saved codes: at most times those with
constexpr int goalConsoles = 16;

struct Result
{
    double idlePollsPerSecond = 0;
    double eventsPerSecond = 0;
    int repeats = 0;
    bool complete = false;
    double cycleP50Ms = 0;
    double cycleP99Ms = 0;
    // The line's polling round while the events were handed over: each console hands one event over
    // per round, so the consoles over the events a second.
    double roundMs = 0;
    bool codesSaved = true; // the saved codes' file holds the last event's code
};

// A writer of the bench's own on the data folder's file system.
enum class Writer
{
    None,
    Paced,    // 30 MB/s, no sync of its own
    Unbounded // as fast as the disk takes it, each chunk synced
};

const char *writerName(Writer w)
{
    switch (w) {
    case Writer::Paced:
        return "writer 30 MB/s";
    case Writer::Unbounded:
        return "writer unbounded+sync";
    default:
        return "quiet";
    }
}

class BackgroundWriter
{
public:
    explicit BackgroundWriter(Writer kind)
    {
        if (kind == Writer::None)
            return;
        const QString path = QStandardPaths::writableLocation(QStandardPaths::TempLocation) +
                             QStringLiteral("/bench_eventhandover_writer.%1").arg(::getpid());
        file = path.toLocal8Bit();
        thread = std::thread([this, kind] { run(kind); });
    }
    ~BackgroundWriter()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
        if (!file.isEmpty())
            ::unlink(file.constData());
    }

private:
    void run(Writer kind)
    {
        const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            return;
        const std::vector<char> chunk(1 << 20, 'w');
        constexpr qint64 wrapBytes = 512LL << 20; // the file starts over past this
        const auto start = std::chrono::steady_clock::now();
        qint64 written = 0;
        qint64 offset = 0;
        while (!stop) {
            if (::pwrite(fd, chunk.data(), chunk.size(), offset) <= 0)
                break;
            written += qint64(chunk.size());
            offset = (offset + qint64(chunk.size())) % wrapBytes;
            if (kind == Writer::Unbounded) {
                ::fdatasync(fd);
                continue;
            }
            // 30 MB/s: the next megabyte waits for its time.
            const auto due = start + std::chrono::microseconds(written * 1000000 / (30LL << 20));
            while (!stop && std::chrono::steady_clock::now() < due)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ::close(fd);
    }

    QByteArray file;
    std::atomic<bool> stop{false};
    std::thread thread;
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t k = std::min(values.size() - 1, size_t(p * double(values.size())));
    return values[k];
}

// Runs the event loop until done() holds or ms have passed; done() at the end.
bool runUntil(int ms, const std::function<bool()> &done)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(5);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    return done();
}

// Set in the bench's own environment while the server starts, which the server inherits.
class SyncPolicyVariable
{
public:
    explicit SyncPolicyVariable(Variant variant)
    {
        if (variant == Variant::Reference)
            qputenv(name, "filesystem-per-answer");
        else if (variant == Variant::EachFile)
            qputenv(name, "each-file");
        else
            qunsetenv(name);
    }
    ~SyncPolicyVariable() { qunsetenv(name); }
    SyncPolicyVariable(const SyncPolicyVariable &) = delete;
    SyncPolicyVariable &operator=(const SyncPolicyVariable &) = delete;

private:
    static constexpr const char *name = "TORV_BENCH_SYNC";
};

// The tamper code the console's saved codes hold for the device; 0 when none.
quint8 savedTamperCode(const QString &file)
{
    QByteArray payload;
    qint64 stamp = 0;
    if (bindata::loadBinFile(file, bindata::ConsoleStateFile, payload, stamp) == 0)
        return 0;
    QDataStream in(payload);
    QMap<quint8, quint8> tamper;
    if (!bindata::startReading(in))
        return 0;
    in >> tamper;
    return tamper.value(deviceAddress, 0);
}

Result measure(SimLinkSetup::Transport transport, int consoleCount, Writer writerKind, Variant variant,
               const Options &options)
{
    Result result;
    ConsoleSimulator sim;
    QList<SimConsole *> consoles;
    for (int c = 0; c < consoleCount; ++c)
        consoles << sim.addConsole(
            SimFixtures::singleDeviceConsole(quint8(consoleNumber + c), deviceAddress));
    SimLinkSetup link;
    link.transport = transport;
    link.address = transport == SimLinkSetup::Udp ? QStringLiteral("127.0.0.2") : QStringLiteral("127.0.0.1");
    QString error;
    if (!sim.start(link, &error)) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(error));
        return result;
    }
    QList<VadazData> records;
    for (int c = 0; c < consoleCount; ++c)
        records << SimFixtures::singleDeviceRecord(quint8(consoleNumber + c), deviceAddress, transport,
                                                   link.address, sim.localPort());
    ServerProcess server;
    bool started = false;
    {
        const SyncPolicyVariable policy(variant);
        started = server.prepare(records, false) && server.start();
    }
    if (!started) {
        std::fprintf(stderr, "the server did not start\n");
        return result;
    }
    const auto allTaken = [&consoles] {
        return std::all_of(consoles.cbegin(), consoles.cend(),
                           [](const SimConsole *c) { return c->waitingAnswers() == 0; });
    };

    int idlePolls = 0;
    QObject::connect(&sim, &ConsoleSimulator::requestReceived, &sim, [&](const ConsoleFrame &request) {
        if (request.type == ConsoleFrame::idlePoll)
            ++idlePolls;
    });
    // The start of polling (clock, console and device requests) is over once every answer is taken.
    runUntil(30000, [&] { return idlePolls > 0 && allTaken(); });
    runUntil(settleMs, [] { return false; });
    idlePolls = 0;
    QElapsedTimer idle;
    idle.start();
    runUntil(options.idleMs, [] { return false; });
    result.idlePollsPerSecond = idlePolls * 1000.0 / double(idle.elapsed());

    const BackgroundWriter writer(writerKind);
    // Let the writer fill the page cache before the events come.
    if (writerKind != Writer::None)
        runUntil(1000, [] { return false; });
    QElapsedTimer handover;
    bool handing = false;
    std::vector<double> cycles;
    for (SimConsole *console : std::as_const(consoles)) {
        auto sentAt = std::make_shared<QHash<quint8, qint64>>();
        QObject::connect(console, &SimConsole::answerSent, console,
                         [&, sentAt](quint8 sequence, const QByteArray &, bool repeated) {
                             if (!handing) {
                                 handing = true;
                                 handover.start();
                             }
                             if (repeated)
                                 ++result.repeats;
                             else
                                 sentAt->insert(sequence, handover.nsecsElapsed());
                         });
        QObject::connect(console, &SimConsole::answerAcknowledged, console, [&, sentAt](quint8 sequence) {
            if (sentAt->contains(sequence))
                cycles.push_back(double(handover.nsecsElapsed() - sentAt->take(sequence)) / 1e6);
        });
    }
    const bool codes = variant == Variant::GroupCommitCodes;
    for (int i = 0; i < options.events; ++i) {
        SimEvent e;
        e.console = quint8(consoleNumber + i % consoleCount);
        e.device = deviceAddress;
        // The case of the device itself is its tamper code, which the server saves.
        e.unit = codes ? 0 : caseUnit;
        e.code = (i / consoleCount) % 2 == 0 ? caseOpened : caseClosed;
        consoles.at(i % consoleCount)->raiseEvent(e);
    }
    const int timeoutMs = 30000 + options.events * 100;
    result.complete = runUntil(timeoutMs, allTaken);
    if (handing && handover.elapsed() > 0)
        result.eventsPerSecond = options.events * 1000.0 / double(handover.elapsed());
    result.cycleP50Ms = percentile(cycles, 0.50);
    result.cycleP99Ms = percentile(cycles, 0.99);
    // Each console hands one event over per round of the line.
    if (result.eventsPerSecond > 0)
        result.roundMs = 1000.0 * consoleCount / result.eventsPerSecond;
    server.stop(20000);
    if (codes) {
        // Each console's last event: the code its saved codes must hold.
        for (int c = 0; c < consoleCount && c < options.events; ++c) {
            const int last = (options.events - 1 - c) / consoleCount * consoleCount + c;
            const quint8 expected = (last / consoleCount) % 2 == 0 ? caseOpened : caseClosed;
            const QString file = server.filePath(
                QStringLiteral("Events/P%1/tState.bin").arg(consoleNumber + c, 3, 10, QLatin1Char('0')));
            if (savedTamperCode(file) != expected)
                result.codesSaved = false;
        }
    }
    return result;
}

Options parse(const QStringList &args)
{
    Options o;
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--events"))
            o.events = qMax(1, args.at(i + 1).toInt());
        else if (args.at(i) == QLatin1String("--idle-ms"))
            o.idleMs = qMax(100, args.at(i + 1).toInt());
        else if (args.at(i) == QLatin1String("--runs"))
            o.runs = qMax(1, args.at(i + 1).toInt());
        else if (args.at(i) == QLatin1String("--consoles"))
            o.consoles = qBound(1, args.at(i + 1).toInt(), 64);
    }
    o.quick = args.contains(QLatin1String("--quick"));
    o.eachFile = args.contains(QLatin1String("--each-file"));
    return o;
}

// Each figure the median of the runs' (the upper one of an even count); complete when all were.
Result median(const QList<Result> &runs)
{
    Result m;
    if (runs.isEmpty())
        return m;
    const auto pick = [&runs](double Result::*field) {
        std::vector<double> values;
        for (const Result &r : runs)
            values.push_back(r.*field);
        return percentile(values, 0.5);
    };
    m.idlePollsPerSecond = pick(&Result::idlePollsPerSecond);
    m.eventsPerSecond = pick(&Result::eventsPerSecond);
    m.cycleP50Ms = pick(&Result::cycleP50Ms);
    m.cycleP99Ms = pick(&Result::cycleP99Ms);
    m.roundMs = pick(&Result::roundMs);
    m.complete = std::all_of(runs.cbegin(), runs.cend(), [](const Result &r) { return r.complete; });
    m.codesSaved = std::all_of(runs.cbegin(), runs.cend(), [](const Result &r) { return r.codesSaved; });
    for (const Result &r : runs)
        m.repeats += r.repeats;
    return m;
}

// One machine load figure: the 1-minute load average.
QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll().split(' ').value(0));
}

void printResult(const char *transport, int consoles, Writer writer, Variant variant, int run,
                 const Result &r)
{
    std::printf("%s, %2d console(s), %-21s %-12s run %d: idle polls %.0f/s; events handed over %.1f/s%s%s "
                "(%.1f/s per console), answers repeated %d, acknowledgement cycle p50 %.1f ms, p99 %.1f ms, "
                "polling round %.1f ms; load %s\n",
                transport, consoles, writerName(writer), variantName(variant), run, r.idlePollsPerSecond,
                r.eventsPerSecond, r.complete ? "" : " (NOT ALL)", r.codesSaved ? "" : " (CODES NOT SAVED)",
                r.eventsPerSecond / consoles, r.repeats, r.cycleP50Ms, r.cycleP99Ms, r.roundMs,
                qPrintable(loadAverage()));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    bindata::registerFileVersions();
    const Options options = parse(app.arguments());
    std::printf("data folder under %s; %d events per run, alternately an alarm (%u) and not (%u); reference: "
                "a sync of the whole file system for each answer\n",
                qPrintable(QStandardPaths::writableLocation(QStandardPaths::TempLocation)), options.events,
                unsigned(caseOpened), unsigned(caseClosed));
    struct Case
    {
        SimLinkSetup::Transport transport;
        int consoles;
        Writer writer;
    };
    QList<Case> cases;
    const QList<int> consoleCounts = options.consoles > 0 ? QList<int>{options.consoles} : QList<int>{1, 16};
    for (const int consoles : consoleCounts) {
        for (const Writer w : {Writer::None, Writer::Paced, Writer::Unbounded}) {
            if (!options.quick || w == Writer::None)
                cases.append({SimLinkSetup::Udp, consoles, w});
        }
    }
    if (!options.quick && options.consoles <= 1)
        cases.append({SimLinkSetup::TcpServer, 1, Writer::None});
    bool perConsoleMet = true;
    bool ratioMet = true;
    bool oneConsoleMet = true;
    bool latencyMet = true;
    bool codesMet = true;
    QStringList summary;
    for (const Case &c : std::as_const(cases)) {
        const char *name = c.transport == SimLinkSetup::Udp ? "UDP" : "TCP";
        QList<Variant> variants = {Variant::Reference, Variant::GroupCommit};
        if (c.transport == SimLinkSetup::Udp && c.consoles == goalConsoles)
            variants.append(Variant::GroupCommitCodes);
        if (options.eachFile)
            variants.append(Variant::EachFile);
        QList<Result> results[variantCount];
        for (int run = 0; run < options.runs; ++run) {
            // One right after the other, each run starting with the next in turn, so that whatever else
            // the machine does weighs on all.
            for (qsizetype k = 0; k < variants.size(); ++k) {
                const Variant variant = variants.at((run + k) % variants.size());
                const Result r = measure(c.transport, c.consoles, c.writer, variant, options);
                printResult(name, c.consoles, c.writer, variant, run + 1, r);
                results[int(variant)].append(r);
            }
        }
        const Result reference = median(results[int(Variant::Reference)]);
        const Result r = median(results[int(Variant::GroupCommit)]);
        const double ratio =
            reference.eventsPerSecond > 0 ? r.eventsPerSecond / reference.eventsPerSecond : 0;
        // The line's polling round while the group commit's events were handed over (what an answer's
        // acknowledgement waits for at most: the commit at the end of the round).
        const double roundMs = r.roundMs;
        summary << QStringLiteral("%1, %2 console(s), %3: %4 -> %5 events/s (x%6), acknowledgement p50 "
                                  "%7 -> %8 ms, p99 %9 -> %10 ms; polling round %11 -> %12 ms")
                       .arg(QLatin1String(name))
                       .arg(c.consoles, 2)
                       .arg(QLatin1String(writerName(c.writer)), -21)
                       .arg(reference.eventsPerSecond, 0, 'f', 1)
                       .arg(r.eventsPerSecond, 0, 'f', 1)
                       .arg(ratio, 0, 'f', 2)
                       .arg(reference.cycleP50Ms, 0, 'f', 1)
                       .arg(r.cycleP50Ms, 0, 'f', 1)
                       .arg(reference.cycleP99Ms, 0, 'f', 1)
                       .arg(r.cycleP99Ms, 0, 'f', 1)
                       .arg(reference.roundMs, 0, 'f', 1)
                       .arg(roundMs, 0, 'f', 1);
        const bool complete = r.complete && reference.complete;
        if (c.transport == SimLinkSetup::Udp && c.consoles == 1 && c.writer == Writer::None &&
            (!r.complete || r.eventsPerSecond < goalEventsPerSecond))
            perConsoleMet = false;
        if (c.transport == SimLinkSetup::Udp && c.consoles == goalConsoles) {
            if (!complete || ratio < groupCommitGoal)
                ratioMet = false;
            if (!complete || r.cycleP99Ms > reference.cycleP99Ms + roundMs)
                latencyMet = false;
            const Result codes = median(results[int(Variant::GroupCommitCodes)]);
            const double slower = codes.eventsPerSecond > 0 ? r.eventsPerSecond / codes.eventsPerSecond : 0;
            summary << QStringLiteral("    events that change saved codes: %1 events/s%2 (x%3 slower), "
                                      "acknowledgement p50 %4 ms, p99 %5 ms")
                           .arg(codes.eventsPerSecond, 0, 'f', 1)
                           .arg(QLatin1String(codes.codesSaved ? "" : " (CODES NOT SAVED)"))
                           .arg(slower, 0, 'f', 2)
                           .arg(codes.cycleP50Ms, 0, 'f', 1)
                           .arg(codes.cycleP99Ms, 0, 'f', 1);
            if (!codes.complete || !codes.codesSaved || slower > savedCodesGoal || slower == 0)
                codesMet = false;
        }
        if (c.consoles == 1 && (!complete || ratio < oneConsoleGoal))
            oneConsoleMet = false;
        if (options.eachFile) {
            const Result each = median(results[int(Variant::EachFile)]);
            summary << QStringLiteral("    each file synced: %1 events/s (x%2 of the syncfs commit), "
                                      "acknowledgement p50 %3 ms, p99 %4 ms")
                           .arg(each.eventsPerSecond, 0, 'f', 1)
                           .arg(r.eventsPerSecond > 0 ? each.eventsPerSecond / r.eventsPerSecond : 0, 0, 'f',
                                2)
                           .arg(each.cycleP50Ms, 0, 'f', 1)
                           .arg(each.cycleP99Ms, 0, 'f', 1);
        }
    }
    std::printf("\nreference -> group commit%s:\n", options.runs > 1 ? " (medians of the runs)" : "");
    for (const QString &line : std::as_const(summary))
        std::printf("  %s\n", qPrintable(line));
    std::printf("goal: at least %.0f events/s per console over UDP: %s\n", goalEventsPerSecond,
                perConsoleMet ? "met" : "NOT met");
    if (consoleCounts.contains(goalConsoles)) {
        std::printf("goal: %d consoles on one line at least %.0fx the reference: %s\n", goalConsoles,
                    groupCommitGoal, ratioMet ? "met" : "NOT met");
        std::printf(
            "goal: %d consoles' acknowledgement p99 at most one polling round above the reference's: %s\n",
            goalConsoles, latencyMet ? "met" : "NOT met");
        std::printf(
            "goal: events that change saved codes at most %.1fx slower than those that change none: %s\n",
            savedCodesGoal, codesMet ? "met" : "NOT met");
    }
    if (consoleCounts.contains(1))
        std::printf("goal: one console at least %.1fx the reference: %s\n", oneConsoleGoal,
                    oneConsoleMet ? "met" : "NOT met");
    return perConsoleMet && ratioMet && oneConsoleMet && latencyMet && codesMet ? 0 : 1;
}
