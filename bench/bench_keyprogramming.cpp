// Key programming over the direct link: 1,000 new keys written into one controller over the controller
// bus simulator's pty at 9600 Bd, then read back. Each time is printed beside its wire time, the ceiling
// the link cannot beat: the bytes the simulator counted at 10 bits each, plus the link's 20 ms pause
// after each answer and the simulator's turnaround per answer. The bare byte time is printed too.
// Goal: within 10 % of the wire time.

#include "ControllerSimulator.h"
#include "DataKeys.h"
#include "VadazDevice.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

    ControllerSimulator sim;
    SimDevice controller;
    controller.address = address;
    controller.type = VadazDevice::controllerType;
    controller.version = 300;
    controller.keyStore = true;
    sim.setController(controller);
    sim.setTurnaround(turnaroundMs);
    SimLinkSetup link;
    link.transport = SimLinkSetup::Pty;
    link.baud = VadazDevice::baudRate;
    link.paced = true;
    QString error;
    if (!sim.start(link, &error)) {
        std::printf("simulator: %s\n", qUtf8Printable(error));
        return 1;
    }

    VadazDevice device;
    device.setSerialPort(sim.where());

    DataKeys store(address);
    for (int n = 0; n < keys; ++n)
        store.addKey(QByteArray::number(0x100000 + n, 16), quint8(n % 100));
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
    return write.ok && read.ok && complete ? 0 : 1;
}
