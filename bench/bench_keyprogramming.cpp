// Key programming over the direct link: 1,000 new keys written into one controller over the controller
// bus simulator's pty at 9600 Bd, then read back. Each time is printed beside its wire time, the ceiling
// the link cannot beat: the bytes the simulator counted at 10 bits each, plus the link's 20 ms pause
// after each answer and the simulator's turnaround per answer. The bare byte time is printed too.
// Goal: within 10 % of the wire time.
//
// Then what the link's checks cost a read of 200 keys, on that pty and through a converter that answers
// with 0 over UDP (its bus taking no time, and running at 9600 Bd): the read of a link just started, which
// cannot know what answers of an earlier run are still on their way and so asks every record until two
// answers agree for as long as an owed answer can take (10 s); the read that follows at once; and the
// read once that time has passed (the median of three of each, each by a link of its own).
//
// "bench_keyprogramming checks" measures the reads of 200 keys only.

#include "ControllerSimulator.h"
#include "DataKeys.h"
#include "VadazDevice.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr int keys = 1000;
constexpr quint8 address = 5;
constexpr int turnaroundMs = 2;
constexpr int pauseAfterAnswerMs = 20;

struct Measure
{
    qint64 elapsedMs = 0;
    qint64 bytes = 0;
    int answers = 0;
    bool ok = false;
};

Measure measure(ControllerSimulator &sim, VadazDevice &device, const std::function<bool()> &start)
{
    sim.resetCounters();
    Measure m;
    QStringList errors;
    QEventLoop loop;
    const auto error = QObject::connect(&device, &VadazDevice::signalError, &loop,
                                        [&errors](const QString &text) { errors << text; });
    QObject::connect(&device, &VadazDevice::signalStop, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    if (!start())
        return m;
    loop.exec();
    m.elapsedMs = clock.elapsed();
    QObject::disconnect(error);
    m.bytes = sim.bytesReceived() + sim.bytesSent();
    m.answers = sim.answers();
    m.ok = errors.isEmpty();
    for (const QString &e : errors)
        std::printf("  error: %s\n", qUtf8Printable(e));
    return m;
}

void report(const char *what, const Measure &m)
{
    const double byteMs = double(m.bytes) * 10 * 1000 / VadazDevice::baudRate;
    const double wireMs = byteMs + double(m.answers) * (pauseAfterAnswerMs + turnaroundMs);
    std::printf("%-34s %8.1f s   wire time %8.1f s   ratio %.3f   (bytes %lld, answers %d, bare byte time "
                "%.1f s)%s\n",
                what, m.elapsedMs / 1000.0, wireMs / 1000.0, m.elapsedMs / wireMs, m.bytes, m.answers,
                byteMs / 1000.0, m.ok ? "" : "  FAILED");
}

// The ways to the controller: the paced pty, a converter answering with 0, and one whose bus to the
// controllers runs at the line's rate.
enum class Way
{
    Pty,
    Udp,
    UdpLineBus
};

// The simulator with the controller, on the way.
bool startSimulator(ControllerSimulator &sim, const SimDevice &controller, Way way)
{
    sim.setController(controller);
    sim.setTurnaround(turnaroundMs);
    SimLinkSetup link;
    if (way != Way::Pty) {
        link.transport = SimLinkSetup::Udp;
        link.address = QStringLiteral("127.0.0.2");
        sim.setAnswerNumbers(ControllerSimulator::AnswerNumbers::Fixed, 0);
        sim.setConverterBus(way == Way::UdpLineBus ? VadazDevice::baudRate : 0);
    } else {
        link.transport = SimLinkSetup::Pty;
        link.baud = VadazDevice::baudRate;
        link.paced = true;
    }
    QString error;
    if (!sim.start(link, &error)) {
        std::printf("simulator: %s\n", qUtf8Printable(error));
        return false;
    }
    return true;
}

SimDevice emptyController()
{
    SimDevice controller;
    controller.address = address;
    controller.type = VadazDevice::controllerType;
    controller.version = 300;
    controller.keyStore = true;
    return controller;
}

constexpr int checkedKeys = 200;
constexpr int checkRuns = 3;

qint64 median(QList<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// A read of 200 keys by a link just started, then by the same link at once, and once nothing can be
// owed any more; three links, medians.
bool measureChecks(Way way)
{
    const bool udp = way != Way::Pty;
    ControllerSimulator sim;
    SimDevice controller = emptyController();
    for (int n = 0; n < checkedKeys; ++n) {
        SimKey key;
        key.code = QByteArray::fromHex(QByteArray::number(0x100000 + n, 16).rightJustified(16, '0'));
        key.type = quint8(n % 100);
        controller.keys.append(key);
    }
    controller.keyCount = quint16(checkedKeys);
    if (!startSimulator(sim, controller, way))
        return false;
    std::printf("%d keys read, %s\n", checkedKeys,
                way == Way::Pty   ? "pty at 9600 Bd"
                : way == Way::Udp ? "UDP through a converter answering with 0"
                                  : "UDP through a converter answering with 0, its bus at 9600 Bd");
    const char *const names[] = {"read by a link just started", "read again at once",
                                 "read once nothing can be owed"};
    QList<qint64> times[3];
    Measure last[3];
    bool ok = true;
    for (int run = 0; run < checkRuns; ++run) {
        VadazDevice device;
        if (udp)
            device.setEthernet(QHostAddress(sim.link().address), sim.localPort());
        else
            device.setSerialPort(sim.where());
        for (int read = 0; read < 3; ++read) {
            if (read == 2) {
                while (device.answersInDoubt(address))
                    QThread::msleep(100);
            }
            last[read] = measure(sim, device, [&] { return device.startRead({address}); });
            times[read] << last[read].elapsedMs;
            ok = ok && last[read].ok;
        }
    }
    for (int read = 0; read < 3; ++read)
        std::printf("%-34s %8.2f s   (answers %d)%s\n", names[read], median(times[read]) / 1000.0,
                    last[read].answers, last[read].ok ? "" : "  FAILED");
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const auto checks = [] {
        return measureChecks(Way::Pty) && measureChecks(Way::Udp) && measureChecks(Way::UdpLineBus);
    };
    if (argc > 1 && qstrcmp(argv[1], "checks") == 0)
        return checks() ? 0 : 1;

    ControllerSimulator sim;
    if (!startSimulator(sim, emptyController(), Way::Pty))
        return 1;

    VadazDevice device;
    device.setSerialPort(sim.where());

    DataKeys store(address);
    // Short codes of decimal digits: every one is a code the store takes (a short code holds no "f").
    for (int n = 0; n < keys; ++n)
        store.addKey(QByteArray::number(1000000 + n), quint8(n % 100));
    const QByteArray table = store.deviceKeyTable();

    std::printf("%d new keys into one controller, pty at %d Bd, turnaround %d ms\n", keys,
                VadazDevice::baudRate, turnaroundMs);
    const Measure write = measure(sim, device, [&] { return device.startWrite({address}, {table}); });
    report("write", write);
    const Measure read = measure(sim, device, [&] { return device.startRead({address}); });
    report("read back", read);
    const bool complete = sim.controller(address).keyCount == keys;
    if (!complete)
        std::printf("  the controller holds %d keys\n", sim.controller(address).keyCount);
    sim.stop();
    const bool checksOk = checks();
    return write.ok && read.ok && complete && checksOk ? 0 : 1;
}
