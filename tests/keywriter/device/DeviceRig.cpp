/*
 * Drives a VadazDevice against a ControllerSimulator and gathers the signals of one operation into
 * an Outcome. A test sets up sim and calls open(), which starts the simulator and points the link
 * at it. The test then hands a start call to run(), which clears the shared outcome, spins the
 * event loop until the stop or the timeout, and returns a copy. restartLink() puts a second link
 * in current, whose stop run() waits for.
 */
#include "DeviceRig.h"

#include "ControllerFixtures.h"

#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

VadazDevice::Timings DeviceRig::quickTimings()
{
    return ControllerFixtures::quickTimings();
}

// The system picks the port for a bind to 0, and probe gives it up on return, so the number is
// known to be free only at that moment; 0 means the bind failed.
quint16 DeviceRig::freeUdpPort()
{
    QUdpSocket probe;
    return probe.bind(QHostAddress::AnyIPv4, 0) ? probe.localPort() : 0;
}

DeviceRig::DeviceRig()
{
    watch(device);
    device.setTimings(quickTimings());
}

void DeviceRig::watch(VadazDevice &link)
{
    connect(&link, &VadazDevice::signalProgtess1, this, [this](qint8 p) { outcome.searchProgress << p; });
    connect(&link, &VadazDevice::signalProgtess2, this, [this](qint8 p) { outcome.progress << p; });
    connect(&link, &VadazDevice::signalError, this, [this](const QString &text) {
        outcome.errors << text;
        outcome.events << QStringLiteral("error");
    });
    connect(&link, &VadazDevice::signalStop, this, [this] {
        ++outcome.stops;
        outcome.events << QStringLiteral("stop");
    });
    connect(&link, &VadazDevice::signalFoundDev, this, [this](uchar address, uchar type, ushort version) {
        outcome.found.append({address, type, version});
    });
    connect(&link, &VadazDevice::signalKeys, this, [this](uchar address, const QByteArray &list) {
        outcome.keys.append({address, list});
        outcome.events << QStringLiteral("keys %1").arg(address);
    });
    connect(&link, &VadazDevice::signalKeysProgrammed, this, [this](uchar address) {
        outcome.programmed << address;
        outcome.events << QStringLiteral("programmed %1").arg(address);
    });
}

DeviceRig::~DeviceRig()
{
    // Both links are ended while outcome, which their signals write to, still exists; restarted is
    // null unless restartLink() ran.
    for (VadazDevice *link : {&device, restarted.get()}) {
        if (link) {
            link->stop();
            link->wait();
        }
    }
}

VadazDevice &DeviceRig::restartLink()
{
    // The old link is ended before a new one is pointed at the same port. On a second call the
    // assignment below also destroys it, so a reference returned earlier dangles.
    current->stop();
    current->wait();
    restarted = std::make_unique<VadazDevice>();
    watch(*restarted);
    restarted->setTimings(quickTimings());
    if (udp)
        restarted->setEthernet(QHostAddress(sim.link().address), sim.localPort());
    else
        restarted->setSerialPort(sim.where());
    current = restarted.get();
    return *restarted;
}

bool DeviceRig::open(bool overUdp, bool paced)
{
    udp = overUdp;
    SimLinkSetup link;
    link.paced = paced;
    link.baud = VadazDevice::baudRate;
    if (udp) {
        link.transport = SimLinkSetup::Udp;
        link.address = QStringLiteral("127.0.0.2");
        link.port = freeUdpPort();
    } else {
        link.transport = SimLinkSetup::Pty;
    }
    QString error;
    if (!sim.start(link, &error)) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    if (udp)
        device.setEthernet(QHostAddress(link.address), sim.localPort());
    else
        device.setSerialPort(sim.where());
    return true;
}

DeviceRig::Outcome DeviceRig::run(const std::function<bool()> &start, int timeoutMs)
{
    outcome = Outcome();
    if (!start())
        return outcome;
    // The simulator answers from this thread's event loop: spin it without pauses until the stop (a
    // run that never stops shows as no stop in the outcome).
    QEventLoop loop;
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    connect(current, &VadazDevice::signalStop, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    // A stop already counted during start() came before the quit connection existed, so exec()
    // would end only at the timeout.
    if (outcome.stops == 0)
        loop.exec();
    if (outcome.stops > 0)
        QTest::qWait(40);
    return outcome;
}

void DeviceRig::answerWith(quint8 command, const QByteArray &frame, int times)
{
    // Silence mutes the controller's own answer for as many requests as the handler below answers
    // with frame.
    sim.injectFault(ControllerFault(ControllerFault::Silence, times, command));
    auto connection = std::make_shared<QMetaObject::Connection>();
    auto left = std::make_shared<int>(times);
    *connection = connect(&sim, &ControllerSimulator::requestReceived, this,
                          [this, command, frame, connection, left](const QByteArray &request) {
                              if (quint8(request.at(3)) != command)
                                  return;
                              // With times 2, left goes 2, 1, 0: the second request disconnects
                              // but still gets the frame. -1 fails the first test, so the handler
                              // stays connected.
                              if (*left > 0 && --*left == 0)
                                  disconnect(*connection);
                              sim.sendAnswer(frame);
                          });
}

QList<QByteArray> DeviceRig::requestsOf(quint8 command) const
{
    QList<QByteArray> out;
    for (const QByteArray &r : sim.requests()) {
        if (r.size() > 3 && quint8(r.at(3)) == command)
            out << r;
    }
    return out;
}
