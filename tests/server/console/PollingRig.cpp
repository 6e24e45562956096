/*
 * Runs a real polling thread against a console simulator over a chosen transport. start() creates
 * one simulated and one server-side console per address, brings up both ends in the order the
 * transport needs and starts the polling. Requests seen by the simulator are collected in requests
 * and requestTimes, while CountingConsole collects what the polling thread delivers, under its own
 * mutex so that the test's thread can read it. stop() or the destructor ends the thread before the
 * consoles it points to are destroyed.
 */
#include "PollingRig.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTest>

namespace {

const QString consoleAddress = QStringLiteral("127.0.0.2");
constexpr qint32 quickBaud = 115200;

} // namespace

QList<QByteArray> CountingConsole::processedData() const
{
    // The copy is taken under the lock; payloads that arrive later do not change the list the
    // caller holds.
    const QMutexLocker locker(&lock);
    return data;
}

int CountingConsole::emptyAnswers() const
{
    const QMutexLocker locker(&lock);
    return empties;
}

QList<qint64> CountingConsole::requestTimesMs() const
{
    const QMutexLocker locker(&lock);
    return sentMs;
}

void CountingConsole::requestSent()
{
    // The request timer's own start (the polling thread holds the console's lock here).
    const qint64 ms = requestTimer.msecsSinceReference();
    // This is the class's own mutex, not the console's lock mentioned above; it only covers the
    // lists shared with the test's thread.
    const QMutexLocker locker(&lock);
    sentMs.append(ms);
}

void CountingConsole::processEmptyAnswer()
{
    // Counts the empty answer and does no more: the base handler is not called.
    const QMutexLocker locker(&lock);
    ++empties;
}

void CountingConsole::processAnswerData(const QByteArray &payload)
{
    {
        // The inner scope releases the mutex before the base class runs, so readers do not wait
        // for journalling. It also means a payload can show up in processedData() shortly before
        // its event is in the journal.
        const QMutexLocker locker(&lock);
        data.append(payload);
    }
    if (journalEvents)
        VadazPKU::processAnswerData(payload);
}

void addWireRows()
{
    // The column is int, so a test casts the value back to Wire before calling start().
    QTest::addColumn<int>("wire");
    QTest::newRow("serial pty") << int(Wire::Pty);
    QTest::newRow("udp with header") << int(Wire::Udp);
    QTest::newRow("udp plain") << int(Wire::UdpPlain);
    QTest::newRow("tcp to console") << int(Wire::TcpToConsole);
    QTest::newRow("tcp server by address") << int(Wire::TcpServerByAddress);
    QTest::newRow("tcp server single peer") << int(Wire::TcpSinglePeer);
}

PollingRig::PollingRig()
{
    // Started before the connection is made, so every recorded time counts milliseconds from the
    // rig's construction.
    clock.start();
    QObject::connect(&sim, &ConsoleSimulator::requestReceived, &sim, [this](const ConsoleFrame &request) {
        if (request.type == ConsoleFrame::idlePoll || request.type == ConsoleFrame::command) {
            // Both lists grow together: requestTimes.at(i) belongs to requests.at(i).
            requests.append(request);
            requestTimes.append(clock.elapsed());
        }
    });
}

PollingRig::~PollingRig()
{
    // The thread has to end first, because it works with raw pointers to the consoles and talks to
    // the simulator.
    stop();
    poller.reset();
    sim.stop();
}

VadazCOM::Timings PollingRig::quickTimings()
{
    // Fields not set here keep the defaults of VadazCOM::Timings.
    VadazCOM::Timings t;
    t.answerTimeoutMs = 150;
    t.slowPollMs = 300;
    t.retryPauseMs = 100;
    return t;
}

quint16 PollingRig::freePort()
{
    QTcpServer probe;
    // Port 0 lets the system choose. The probe closes on return and frees the port; a result of 0
    // means that listening failed.
    if (!probe.listen(QHostAddress::AnyIPv4, 0))
        return 0;
    return probe.serverPort();
}

bool PollingRig::start(Wire wire, const QList<quint8> &addresses, const VadazCOM::Timings &timings,
                       quint8 limit, AccessKeyChannel *keys)
{
    // Stays 0 for the serial line, the one case below that does not set it.
    quint8 typeConnect = 0;
    SimLinkSetup link;
    link.address = consoleAddress;
    link.baud = quickBaud;
    link.reconnectMs = 50;
    switch (wire) {
    case Wire::Pty:
        link.transport = SimLinkSetup::Pty;
        link.linkPath = lineDir.filePath(QStringLiteral("console.tty"));
        break;
    case Wire::Udp:
        link.transport = SimLinkSetup::Udp;
        typeConnect = VadazCOM::UdpWithHeader;
        break;
    case Wire::UdpPlain:
        link.transport = SimLinkSetup::UdpPlain;
        typeConnect = VadazCOM::UdpPlain;
        break;
    case Wire::TcpToConsole:
        link.transport = SimLinkSetup::TcpServer;
        typeConnect = VadazCOM::TcpClient;
        break;
    case Wire::TcpServerByAddress:
    // The simulator behaves the same in both modes; only the server's connection type differs. The
    // port is picked here because the simulator connects out and must know it before it starts.
    case Wire::TcpSinglePeer:
        link.transport = SimLinkSetup::TcpClient;
        link.peer = QStringLiteral("127.0.0.1");
        link.port = freePort();
        typeConnect =
            wire == Wire::TcpSinglePeer ? VadazCOM::TcpServerSinglePeer : VadazCOM::TcpServerByAddress;
        break;
    }

    QList<VadazPKU *> list;
    quint16 number = 1;
    for (const quint8 address : addresses) {
        SimConsoleSetup setup;
        setup.address = address;
        sim.addConsole(setup);

        auto console = std::make_unique<CountingConsole>();
        // The journal number follows the position in addresses, not the address: {5, 9} opens
        // consoles 1 and 2.
        console->open(number++);
        console->addrRS = address;
        console->typeConnect = typeConnect;
        console->addressEth = consoleAddress;
        console->nonResponseLimit = limit;
        console->unansweredCount = limit;
        // With a key channel, the first console carries the access-key tasks.
        console->accessControlConsole = keys && list.isEmpty();
        // The list and the poller hold plain pointers. They stay valid because moving the
        // unique_ptr into consoles does not move the object.
        list.append(console.get());
        consoles.push_back(std::move(console));
    }

    // A console that connects needs the server's port listening first; the others are started first.
    const bool consoleConnects = link.transport == SimLinkSetup::TcpClient;
    QString error;
    // where() and localPort() are needed below, so the simulator must already be running for these
    // transports.
    if (!consoleConnects && !sim.start(link, &error)) {
        qWarning("simulator: %s", qPrintable(error));
        return false;
    }

    poller = std::make_unique<VadazCOM>();
    poller->setTimings(timings);
    poller->setKeyChannel(keys);
    // The wires that tell consoles apart by network address get a list keyed by address; the
    // serial line and the single TCP connections get a plain list.
    switch (wire) {
    case Wire::Pty:
        poller->setPKUList(list, 0);
        poller->setSerialLine(sim.where(), quickBaud);
        break;
    case Wire::Udp:
    case Wire::UdpPlain:
        poller->setPKUHash({{QHostAddress(consoleAddress), list}}, sim.localPort());
        break;
    case Wire::TcpToConsole:
        poller->setPKUList(list, sim.localPort());
        break;
    case Wire::TcpServerByAddress:
        poller->setPKUHash({{QHostAddress(consoleAddress), list}}, link.port);
        break;
    case Wire::TcpSinglePeer:
        poller->setPKUList(list, link.port);
        break;
    }
    poller->startPolling();

    // On failure here the polling thread is already running; stop() or the destructor ends it.
    if (consoleConnects && !sim.start(link, &error)) {
        qWarning("simulator: %s", qPrintable(error));
        return false;
    }
    return true;
}

bool PollingRig::stop(int withinMs)
{
    // Without a poller there is nothing to end, as before start() or after a start() that failed
    // early. The poller is kept after stopping.
    if (!poller)
        return true;
    poller->Stop();
    return poller->wait(withinMs);
}

bool PollingRig::breakWire()
{
    if (sim.link().transport != SimLinkSetup::Pty)
        return sim.dropConnection();
    // The setup is copied before the stop, so the restart uses the same path. The 300 ms gap is
    // twice the answer time-out of quickTimings(), and qWait keeps the event loop running
    // meanwhile.
    const SimLinkSetup link = sim.link();
    sim.stop();
    QTest::qWait(300);
    return sim.start(link);
}

CountingConsole *PollingRig::console(quint8 address) const
{
    for (const auto &c : consoles) {
        if (c->addrRS == address)
            return c.get();
    }
    // Null when no console has the address; journalled() and alarmCount() turn that into an empty
    // result.
    return nullptr;
}

QList<quint8> PollingRig::journalled(quint8 address) const
{
    QList<quint8> codes;
    CountingConsole *c = console(address);
    // The count is read once, so events journalled during the loop are not included.
    const int n = c ? c->events.count() : 0;
    for (int i = 0; i < n; ++i)
        codes.append(c->events.event(i));
    return codes;
}

int PollingRig::alarmCount(quint8 address) const
{
    CountingConsole *c = console(address);
    return c ? c->alarms.count() : 0;
}

int PollingRig::requestsTo(quint8 address) const
{
    // Acknowledgements are not counted, because the constructor's filter keeps them out of
    // requests.
    return int(std::count_if(requests.cbegin(), requests.cend(),
                             [address](const ConsoleFrame &r) { return r.address == address; }));
}
