// How fast a console hands its buffered events over to the built ServerTorv: the console simulator (in
// this process) holds 10,000 events, the case of a unit of its device opened and closed in turn (every
// other one an alarm, which the server writes to both journals; a unit's case changes no saved device
// code, so nothing but the journals is written), and the server polls it over UDP (with the 5-byte
// header) and over TCP (the server connects to the console). Every event is one data answer that the
// console drops only once the server has acknowledged it, so the rate is one answer's round trip:
// the request, the answer, the server's journal writes and their flush to disk, and the
// acknowledgement with the next request. Measured from the first answer that carries an event to the
// acknowledgement of the last one, with the repeats (answers sent again because no acknowledgement
// came) counted apart. Before that, with nothing to report, the idle polls per second the console
// receives. Goal: at least 200 events a second per console over UDP, on the disk that holds the data
// folder (the system's temporary folder unless TMPDIR says otherwise).
//
//   bench_eventhandover [--events N] [--idle-ms MS] [--runs N]
//   defaults: 10,000 events, 3000 ms of idle polling, 1 run per transport

#include "BinData.h"
#include "ConsoleFrame.h"
#include "ConsoleSimulator.h"
#include "DataFixtures.h"
#include "ServerProcess.h"
#include "SimConsole.h"
#include "SimFixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>
#include <functional>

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
};

struct Result
{
    double idlePollsPerSecond = 0;
    double eventsPerSecond = 0;
    int repeats = 0;
    bool complete = false;
};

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

Result measure(SimLinkSetup::Transport transport, const Options &options)
{
    Result result;
    ConsoleSimulator sim;
    SimConsole *console = sim.addConsole(SimFixtures::singleDeviceConsole(consoleNumber, deviceAddress));
    SimLinkSetup link;
    link.transport = transport;
    link.address = transport == SimLinkSetup::Udp ? QStringLiteral("127.0.0.2") : QStringLiteral("127.0.0.1");
    QString error;
    if (!sim.start(link, &error)) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(error));
        return result;
    }
    ServerProcess server;
    if (!server.prepare({SimFixtures::singleDeviceRecord(consoleNumber, deviceAddress, transport,
                                                         link.address, sim.localPort())},
                        false) ||
        !server.start()) {
        std::fprintf(stderr, "the server did not start\n");
        return result;
    }

    int idlePolls = 0;
    QObject::connect(&sim, &ConsoleSimulator::requestReceived, &sim, [&](const ConsoleFrame &request) {
        if (request.type == ConsoleFrame::idlePoll)
            ++idlePolls;
    });
    // The start of polling (clock, console and device requests) is over once every answer is taken.
    runUntil(30000, [&] { return idlePolls > 0 && console->waitingAnswers() == 0; });
    runUntil(settleMs, [] { return false; });
    idlePolls = 0;
    QElapsedTimer idle;
    idle.start();
    runUntil(options.idleMs, [] { return false; });
    result.idlePollsPerSecond = idlePolls * 1000.0 / double(idle.elapsed());

    QElapsedTimer handover;
    bool started = false;
    QObject::connect(console, &SimConsole::answerSent, console,
                     [&](quint8, const QByteArray &, bool repeated) {
                         if (repeated) {
                             ++result.repeats;
                         } else if (!started) {
                             started = true;
                             handover.start();
                         }
                     });
    for (int i = 0; i < options.events; ++i) {
        SimEvent e;
        e.console = consoleNumber;
        e.device = deviceAddress;
        e.unit = caseUnit;
        e.code = i % 2 == 0 ? caseOpened : caseClosed;
        console->raiseEvent(e);
    }
    const int timeoutMs = 30000 + options.events * 100;
    result.complete = runUntil(timeoutMs, [&] { return console->waitingAnswers() == 0; });
    if (started && handover.elapsed() > 0)
        result.eventsPerSecond = options.events * 1000.0 / double(handover.elapsed());
    server.stop(20000);
    return result;
}

Options parse(const QStringList &args)
{
    Options o;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QLatin1String("--events"))
            o.events = qMax(1, args.at(i + 1).toInt());
        else if (args.at(i) == QLatin1String("--idle-ms"))
            o.idleMs = qMax(100, args.at(i + 1).toInt());
        else if (args.at(i) == QLatin1String("--runs"))
            o.runs = qMax(1, args.at(i + 1).toInt());
    }
    return o;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    bindata::registerFileVersions();
    const Options options = parse(app.arguments());
    std::printf("data folder under %s; %d events per run, alternately an alarm (%u) and not (%u)\n",
                qPrintable(QStandardPaths::writableLocation(QStandardPaths::TempLocation)), options.events,
                unsigned(caseOpened), unsigned(caseClosed));
    bool goalMet = true;
    for (const auto transport : {SimLinkSetup::Udp, SimLinkSetup::TcpServer}) {
        const char *name = transport == SimLinkSetup::Udp ? "UDP" : "TCP";
        for (int run = 0; run < options.runs; ++run) {
            const Result r = measure(transport, options);
            std::printf("%s run %d: idle polls %.0f/s; events handed over %.1f/s%s, answers repeated %d\n",
                        name, run + 1, r.idlePollsPerSecond, r.eventsPerSecond,
                        r.complete ? "" : " (NOT ALL)", r.repeats);
            if (transport == SimLinkSetup::Udp && (!r.complete || r.eventsPerSecond < goalEventsPerSecond))
                goalMet = false;
        }
    }
    std::printf("goal: at least %.0f events/s per console over UDP: %s\n", goalEventsPerSecond,
                goalMet ? "met" : "NOT met");
    return goalMet ? 0 : 1;
}
