// The polling thread against the console simulator on every wire: the round robin, commands repeated
// until acknowledged, link loss and its journal events, noise and split deliveries, slow polling of a
// silent console, access-key steps between the repeats of a command, and dropped commands.

#include "AccessKeyChannel.h"
#include "AppPaths.h"
#include "BinData.h"
#include "FileSizeLimit.h"
#include "JournalFixtures.h"
#include "PollingRig.h"
#include "SimConsole.h"
#include "VadazEvent.h"

#include <QAtomicInt>
#include <QFileInfo>
#include <QMap>
#include <QMutex>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace {

constexpr quint8 linkLost = 250;
constexpr quint8 linkRestored = 251;
// How long something that must come may take on a loaded machine; nothing waits it out when things go
// well.
constexpr int settleMs = 20000;

// A zone state request of console 1, device 1, zone 2, as it is queued and as it arrives.
const PkuCommand zoneStateRequest(PkuCommand::ReadZoneState, 1, 2);

bool isZoneStateRequest(const ConsoleFrame &request)
{
    return request.type == ConsoleFrame::command && request.payload.size() >= 4 &&
           quint8(request.payload.at(0)) == PkuCommand::controlClass && quint8(request.payload.at(2)) == 1 &&
           quint8(request.payload.at(3)) == quint8(PkuCommand::ReadZoneState);
}

QList<SimCommand> zoneStateCommands(SimConsole *console)
{
    QList<SimCommand> found;
    const QList<SimCommand> all = console->commands();
    for (const SimCommand &c : all) {
        if (c.cls == PkuCommand::controlClass && c.function == quint8(PkuCommand::ReadZoneState))
            found.append(c);
    }
    return found;
}

// Loses the console's acknowledgement of the first sending of the zone state request, and then runs
// also(); the flag tells whether that happened.
std::shared_ptr<bool> loseFirstAcknowledgement(PollingRig &rig, const std::function<void()> &also = {})
{
    auto silenced = std::make_shared<bool>(false);
    QObject::connect(&rig.sim, &ConsoleSimulator::requestReceived, &rig.sim,
                     [&rig, silenced, also](const ConsoleFrame &request) {
                         if (*silenced || !isZoneStateRequest(request))
                             return;
                         *silenced = true;
                         rig.sim.injectFault(SimFault(SimFault::Silence, 1, 1));
                         if (also)
                             also();
                     });
    return silenced;
}

// The console's journal once its link is up: its first answer restores the link that start-up left
// lost. On a loaded machine the simulated console may also miss its answers long enough to be
// journalled lost and restored again before a test's own fault, which the test counts from here.
// Empty when the link never came up.
QList<quint8> restoredLink(const PollingRig &rig, quint8 address)
{
    const auto up = [&] {
        const QList<quint8> codes = rig.journalled(address);
        return !codes.isEmpty() && codes.first() == linkRestored && codes.last() == linkRestored;
    };
    return QTest::qWaitFor(up, settleMs) ? rig.journalled(address) : QList<quint8>();
}

// The start-up requests are through: nothing queued or current, nothing waiting in the console.
bool settled(PollingRig &rig, quint8 address)
{
    VadazPKU *console = rig.console(address);
    const std::lock_guard<std::recursive_mutex> lock(console->mutex);
    return console->commandQueue.isEmpty() && console->currentCommand.code == PkuCommand::None &&
           rig.sim.console(address)->commands().size() >= 4 &&
           rig.sim.console(address)->waitingAnswers() == 0;
}

quint32 currentCode(VadazPKU *console)
{
    const std::lock_guard<std::recursive_mutex> lock(console->mutex);
    return console->currentCommand.code;
}

SimEvent eventOf(quint8 console, quint8 code)
{
    SimEvent e;
    e.console = console;
    e.device = 1;
    e.unit = 3;
    e.code = code;
    e.time = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9));
    return e;
}

// An access-key task of one step, armed by the test; the step asks the console for its information.
class OneStepKeyTask : public AccessKeyChannel
{
public:
    QAtomicInt armed;
    QAtomicInt builtCommandSequence{-1};

    bool hasKeyStep() override { return armed.loadAcquire() != 0; }
    QByteArray buildKeyStep(quint8, quint8 commandSequence) override
    {
        if (!armed.testAndSetOrdered(1, 0))
            return {};
        builtCommandSequence.storeRelease(commandSequence);
        const char step[3] = {char(PkuCommand::pollClass), char(commandSequence),
                              char(PkuCommand::ReadConsoleInfo)};
        return QByteArray(step, 3);
    }
    void handleKeyAnswer(const QByteArray &, const QByteArray &) override {}
};

// What happens to an event on its way, in order, from the polling thread and from the simulator: the
// syncs of the journals (and whether the event's record was in the journal's file by then) and the
// console's receipt of the acknowledgement.
namespace Order {
QMutex lock;
QStringList steps;
QString eventFile;
char eventCode = 0;

void add(const QString &step)
{
    const QMutexLocker locker(&lock);
    steps << step;
}

QStringList taken()
{
    const QMutexLocker locker(&lock);
    return steps;
}

// The commit: one syncfs of the data folder's file system.
int sync(DiskSync::Call call, int fd)
{
    QString file;
    {
        const QMutexLocker locker(&lock);
        file = eventFile;
    }
    if (!file.isEmpty() && call == DiskSync::Call::FileSystem)
        add(JournalFixtures::readFile(file).contains(eventCode) ? QStringLiteral("sync, the event written")
                                                                : QStringLiteral("sync"));
    return DiskSync::systemSync(call, fd);
}
} // namespace Order

// A disk whose syncs the test holds: while held, every sync waits inside the call.
namespace Stall {
std::mutex lock;
std::condition_variable released;
bool held = false;
int inside = 0;

int sync(DiskSync::Call call, int fd)
{
    std::unique_lock<std::mutex> locker(lock);
    ++inside;
    released.wait(locker, [] { return !held; });
    --inside;
    locker.unlock();
    return DiskSync::systemSync(call, fd);
}

void hold(bool on)
{
    {
        const std::lock_guard<std::mutex> locker(lock);
        held = on;
    }
    released.notify_all();
}

int waiting()
{
    const std::lock_guard<std::mutex> locker(lock);
    return inside;
}
} // namespace Stall

// The commit (the syncfs of the data folder's file system), as the test sees it: on which thread it
// ran and whether the event's record was in its file by then (noted among the steps of Order); the
// test can make it fail as a disk does. It puts nothing on the disk: how long a real one takes beside
// other writers would choose the thread that runs the next (see VadazCOM::commitAnswers).
namespace Commit {
QList<QThread *> threads; // Order::lock: of the commits that found the event written
std::atomic<bool> failing{false};
const QString failed = QStringLiteral("failed commit, the event written");
const QString worked = QStringLiteral("commit, the event written");
const QString acknowledged = QStringLiteral("event acknowledged");

void reset(const QString &file, char code)
{
    const QMutexLocker locker(&Order::lock);
    Order::steps.clear();
    threads.clear();
    Order::eventFile = file;
    Order::eventCode = code;
    failing = false;
}

QThread *firstThread()
{
    const QMutexLocker locker(&Order::lock);
    return threads.isEmpty() ? nullptr : threads.first();
}

int commit(DiskSync::Call call, int fd)
{
    if (call != DiskSync::Call::FileSystem)
        return DiskSync::systemSync(call, fd);
    QString file;
    char code = 0;
    {
        const QMutexLocker locker(&Order::lock);
        file = Order::eventFile;
        code = Order::eventCode;
    }
    const bool fail = failing.load();
    if (JournalFixtures::readFile(file).contains(code)) {
        const QMutexLocker locker(&Order::lock);
        Order::steps << (fail ? failed : worked);
        threads << QThread::currentThread();
    }
    if (fail) {
        errno = EIO;
        return -1;
    }
    return 0;
}
} // namespace Commit

// What the commit promises, checked against the system calls themselves: every write to a console's
// journal folder before an answer's acknowledgement is covered, after the write and before the
// acknowledgement, by a call whose manual promises the written bytes after a crash: a syncfs of the
// file system it lies on, or an fdatasync or fsync of the file itself (and, for a file renamed into
// place, an fsync of its folder). A sync_file_range promises nothing.
namespace Coverage {
struct Step
{
    qint64 at = 0;
    QString what; // "write", a call's name, "ack"
    dev_t device = 0;
    ino_t inode = 0;
    QString path;
    bool worked = true;
};
std::mutex lock;
QList<Step> steps;
std::atomic<qint64> clock{0};
QString folder; // the journal folder; writes elsewhere are not counted

bool identify(int fd, Step &step)
{
    struct stat status;
    if (::fstat(fd, &status) != 0)
        return false;
    step.device = status.st_dev;
    step.inode = status.st_ino;
    step.path = DiskSync::pathOf(fd);
    return true;
}

void reset(const QString &journalFolder)
{
    const std::lock_guard<std::mutex> locker(lock);
    steps.clear();
    folder = journalFolder;
}

// A write counts once the system has taken its bytes.
ssize_t write(int fd, const void *data, size_t length, off_t offset)
{
    const ssize_t written = ::pwrite(fd, data, length, offset);
    Step step;
    step.what = QStringLiteral("write");
    if (identify(fd, step)) {
        const std::lock_guard<std::mutex> locker(lock);
        step.at = ++clock;
        if (step.path.startsWith(folder))
            steps << step;
    }
    return written;
}

// A call covers what was written before it began.
int sync(DiskSync::Call call, int fd)
{
    Step step;
    step.what = QLatin1String(DiskSync::callName(call));
    const bool known = identify(fd, step);
    step.at = ++clock;
    const int result = DiskSync::systemSync(call, fd);
    step.worked = result == 0;
    if (known) {
        const std::lock_guard<std::mutex> locker(lock);
        steps << step;
    }
    return result;
}

// The acknowledgement has reached the console; the saved codes' file and folder as they are then.
void acknowledged(const QString &stateFile)
{
    Step ack;
    ack.what = QStringLiteral("ack");
    ack.path = stateFile;
    struct stat status;
    if (!stateFile.isEmpty() && ::stat(QFile::encodeName(stateFile).constData(), &status) == 0) {
        ack.device = status.st_dev;
        ack.inode = status.st_ino;
    }
    const std::lock_guard<std::mutex> locker(lock);
    ack.at = ++clock;
    steps << ack;
}

bool covers(const Step &call, dev_t device, ino_t inode)
{
    if (!call.worked || call.device != device)
        return false;
    if (call.what == QLatin1String(DiskSync::callName(DiskSync::Call::FileSystem)))
        return true;
    return call.inode == inode && (call.what == QLatin1String(DiskSync::callName(DiskSync::Call::FileData)) ||
                                   call.what == QLatin1String(DiskSync::callName(DiskSync::Call::File)));
}

// What was not covered before an acknowledgement, one line each; acknowledgements: how many there were.
QStringList uncovered(int &acknowledgements)
{
    QList<Step> all;
    {
        const std::lock_guard<std::mutex> locker(lock);
        all = steps;
    }
    QStringList faults;
    acknowledgements = 0;
    for (qsizetype a = 0; a < all.size(); ++a) {
        const Step &ack = all.at(a);
        if (ack.what != QLatin1String("ack"))
            continue;
        ++acknowledgements;
        const auto coveredBetween = [&](qsizetype from, dev_t device, ino_t inode) {
            for (qsizetype c = from + 1; c < a; ++c) {
                if (covers(all.at(c), device, inode))
                    return true;
            }
            return false;
        };
        qsizetype lastWrite = -1;
        for (qsizetype w = 0; w < a; ++w) {
            const Step &write = all.at(w);
            if (write.what != QLatin1String("write"))
                continue;
            lastWrite = w;
            if (!coveredBetween(w, write.device, write.inode))
                faults << QStringLiteral("acknowledgement %1: write of %2 not covered")
                              .arg(acknowledgements)
                              .arg(write.path);
        }
        // The saved codes were renamed into place before the answer's records were written: the file and
        // its folder are covered after those.
        if (ack.inode != 0) {
            struct stat folderStatus;
            const QByteArray folderName = QFile::encodeName(QFileInfo(ack.path).absolutePath());
            const bool folderKnown = ::stat(folderName.constData(), &folderStatus) == 0;
            if (!coveredBetween(lastWrite, ack.device, ack.inode) || !folderKnown ||
                !coveredBetween(lastWrite, folderStatus.st_dev, folderStatus.st_ino))
                faults << QStringLiteral("acknowledgement %1: %2 or its folder not covered")
                              .arg(acknowledgements)
                              .arg(ack.path);
        }
    }
    return faults;
}
} // namespace Coverage

} // namespace

class TestPolling : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void pollsGoRoundRobin_data();
    void pollsGoRoundRobin();
    void commandRepeatedUntilAcknowledged_data();
    void commandRepeatedUntilAcknowledged();
    void silentConsoleJournalledOnce_data();
    void silentConsoleJournalledOnce();
    void transportOutageJournalledOnce_data();
    void transportOutageJournalledOnce();
    void deliveriesLoseAndRepeatNothing_data();
    void deliveriesLoseAndRepeatNothing();
    void silentConsolePolledSlowly();
    void keyStepBetweenRepeatsOfACommand();
    void droppedCommandSendsIdlePoll();
    void eventAcknowledgedOnceOnDisk_data();
    void eventAcknowledgedOnceOnDisk();
    void syncHoldsAcknowledgementsNotPolls();
    void stalledSyncKeepsTheLinePolled();
    void commandWhileAnswerWaitsForTheDisk_data();
    void commandWhileAnswerWaitsForTheDisk();
    void syncOnThePollingThread_data();
    void syncOnThePollingThread();
    void commitCoversEveryFileWritten_data();
    void commitCoversEveryFileWritten();

private:
    std::unique_ptr<QTemporaryDir> dataDir;
};

void TestPolling::initTestCase()
{
    bindata::registerFileVersions();
    qRegisterMetaType<ConsoleFrame>();
    qRegisterMetaType<SimCommand>();
}

void TestPolling::init()
{
    dataDir = std::make_unique<QTemporaryDir>();
    QVERIFY(dataDir->isValid());
    AppPaths::setDataDir(dataDir->path());
    DiskSync::setHook(nullptr);
}

void TestPolling::pollsGoRoundRobin_data()
{
    addWireRows();
}

void TestPolling::pollsGoRoundRobin()
{
    QFETCH(int, wire);
    PollingRig rig;
    QVERIFY(rig.start(Wire(wire), {1, 2, 3}, PollingRig::quickTimings()));
    // Until its first answer a console is polled slowly, as start-up leaves it; then every link is up,
    // journalled as restored once.
    for (const quint8 address : {1, 2, 3})
        QTRY_COMPARE_WITH_TIMEOUT(rig.journalled(address), QList<quint8>{linkRestored}, settleMs);
    const int from = rig.requestCount();
    QTRY_VERIFY_WITH_TIMEOUT(rig.requestCount() >= from + 30, settleMs);

    // Consoles that answer are served in turn.
    for (int i = from + 1; i < rig.requestCount(); ++i)
        QCOMPARE(rig.requests.at(i).address, quint8(rig.requests.at(i - 1).address % 3 + 1));
    QVERIFY(rig.stop());
}

void TestPolling::commandRepeatedUntilAcknowledged_data()
{
    addWireRows();
}

void TestPolling::commandRepeatedUntilAcknowledged()
{
    QFETCH(int, wire);
    PollingRig rig;
    QVERIFY(rig.start(Wire(wire), {1}, PollingRig::quickTimings()));
    QTRY_VERIFY_WITH_TIMEOUT(settled(rig, 1), settleMs);

    // The console's acknowledgement of the first sending is lost.
    const std::shared_ptr<bool> silenced = loseFirstAcknowledgement(rig);
    rig.console(1)->enqueue(zoneStateRequest);

    SimConsole *simConsole = rig.sim.console(1);
    QTRY_COMPARE_WITH_TIMEOUT(zoneStateCommands(simConsole).size(), 2, settleMs);
    QTRY_COMPARE_WITH_TIMEOUT(currentCode(rig.console(1)), quint32(PkuCommand::None), settleMs);
    const int after = rig.requestCount();
    QTRY_VERIFY_WITH_TIMEOUT(rig.requestCount() >= after + 10, settleMs);

    // Sent twice, with a new frame sequence but the same command sequence, and then not again: the
    // console took the second as the same command.
    const QList<SimCommand> sent = zoneStateCommands(simConsole);
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent.at(1).commandSequence, sent.at(0).commandSequence);
    QVERIFY(sent.at(1).frameSequence != sent.at(0).frameSequence);
    QCOMPARE(sent.at(1).payload, sent.at(0).payload);
    QVERIFY(*silenced);
    QVERIFY(rig.stop());
}

void TestPolling::silentConsoleJournalledOnce_data()
{
    addWireRows();
}

void TestPolling::silentConsoleJournalledOnce()
{
    QFETCH(int, wire);
    constexpr quint8 limit = 4;
    VadazCOM::Timings timings = PollingRig::quickTimings();
    timings.answerTimeoutMs = 80;
    PollingRig rig;
    QVERIFY(rig.start(Wire(wire), {1}, timings, limit));
    const QList<quint8> before = restoredLink(rig, 1);
    QVERIFY(!before.isEmpty());
    const int alarms = rig.alarmCount(1);

    rig.sim.injectFault(SimFault(SimFault::Silence, -1, 1));
    const QList<quint8> lost = before + QList<quint8>{linkLost};
    QTRY_COMPARE_WITH_TIMEOUT(rig.journalled(1), lost, settleMs);
    // However long the silence lasts, the loss is journalled once, also as an alarm.
    const int seen = rig.requestCount();
    QTRY_VERIFY_WITH_TIMEOUT(rig.requestCount() >= seen + limit + 2, settleMs);
    QCOMPARE(rig.journalled(1), lost);
    QCOMPARE(rig.alarmCount(1), alarms + 1);

    rig.sim.clearFaults();
    const QList<quint8> back = lost + QList<quint8>{linkRestored};
    QTRY_COMPARE_WITH_TIMEOUT(rig.journalled(1), back, settleMs);
    QCOMPARE(rig.alarmCount(1), alarms + 1);
    QVERIFY(rig.stop());
}

void TestPolling::transportOutageJournalledOnce_data()
{
    QTest::addColumn<int>("wire");
    QTest::newRow("serial line gone") << int(Wire::Pty);
    QTest::newRow("tcp to console") << int(Wire::TcpToConsole);
    QTest::newRow("tcp server by address") << int(Wire::TcpServerByAddress);
    QTest::newRow("tcp server single peer") << int(Wire::TcpSinglePeer);
}

void TestPolling::transportOutageJournalledOnce()
{
    QFETCH(int, wire);
    constexpr quint8 limit = 4;
    PollingRig rig;
    QVERIFY(rig.start(Wire(wire), {1, 2}, PollingRig::quickTimings(), limit));
    QMap<quint8, QList<quint8>> back;
    QMap<quint8, int> alarms;
    for (const quint8 address : {1, 2}) {
        back[address] = restoredLink(rig, address) + QList<quint8>{linkLost, linkRestored};
        QVERIFY(back[address].size() > 2);
        alarms[address] = rig.alarmCount(address);
    }

    // The transport fails: both links are journalled as lost at once, and as restored when the
    // transport is back, with no second loss from the requests missed meanwhile.
    QVERIFY(rig.breakWire());
    for (const quint8 address : {1, 2}) {
        QTRY_COMPARE_WITH_TIMEOUT(rig.journalled(address), back[address], settleMs);
        QCOMPARE(rig.alarmCount(address), alarms[address] + 1);
    }
    const int seen = rig.requestCount();
    QTRY_VERIFY_WITH_TIMEOUT(rig.requestCount() >= seen + 2 * (limit + 2), settleMs);
    for (const quint8 address : {1, 2})
        QCOMPARE(rig.journalled(address), back[address]);
    QVERIFY(rig.stop());
}

void TestPolling::deliveriesLoseAndRepeatNothing_data()
{
    QTest::addColumn<int>("wire");
    QTest::addColumn<int>("fault"); // a SimFault kind; -1: every answer arrives twice
    QTest::newRow("noise, serial") << int(Wire::Pty) << int(SimFault::Noise);
    QTest::newRow("noise, udp with header") << int(Wire::Udp) << int(SimFault::Noise);
    QTest::newRow("split, serial") << int(Wire::Pty) << int(SimFault::Split);
    QTest::newRow("split, tcp") << int(Wire::TcpToConsole) << int(SimFault::Split);
    QTest::newRow("twice, serial") << int(Wire::Pty) << -1;
    QTest::newRow("twice, udp plain") << int(Wire::UdpPlain) << -1;
    QTest::newRow("twice, tcp") << int(Wire::TcpServerByAddress) << -1;
}

void TestPolling::deliveriesLoseAndRepeatNothing()
{
    QFETCH(int, wire);
    QFETCH(int, fault);
    PollingRig rig;
    QList<QByteArray> sent;
    QVERIFY(rig.start(Wire(wire), {1}, PollingRig::quickTimings()));
    SimConsole *simConsole = rig.sim.console(1);
    QObject::connect(simConsole, &SimConsole::answerSent, simConsole,
                     [&sent](quint8, const QByteArray &payload, bool repeated) {
                         if (!repeated)
                             sent.append(payload);
                     });
    if (fault < 0) {
        // Late bytes: a second copy of every answer right behind it.
        QObject::connect(&rig.sim, &ConsoleSimulator::answerWritten, &rig.sim,
                         [&rig](quint8 address, const QByteArray &bytes) {
                             if (address != 0)
                                 rig.sim.sendRaw(bytes);
                         });
    } else {
        SimFault f(SimFault::Kind(fault), -1, 1, 3);
        f.gapMs = 5;
        f.bytes = QByteArray::fromHex("0011223344fe02");
        rig.sim.injectFault(f);
    }

    for (const quint8 code : {40, 41, 42, 43, 44})
        QVERIFY(rig.sim.raiseEvent(eventOf(1, code)));
    QTRY_VERIFY_WITH_TIMEOUT(sent.size() >= 5 && simConsole->waitingAnswers() == 0, settleMs);
    // Let a few more exchanges pass: nothing already processed comes again.
    const int seen = rig.requestCount();
    QTRY_VERIFY_WITH_TIMEOUT(rig.requestCount() >= seen + 5, settleMs);

    // Every data answer the console sent reached answer processing once, in order. The console may
    // still be sending answers of its own (the states the events asked for): the two lists must meet.
    QTRY_COMPARE_WITH_TIMEOUT(rig.console(1)->processedData(), sent, settleMs);
    QCOMPARE(rig.journalled(1), QList<quint8>{linkRestored});
    QVERIFY(rig.stop());
}

void TestPolling::silentConsolePolledSlowly()
{
    VadazCOM::Timings timings = PollingRig::quickTimings();
    timings.slowPollMs = 1000;
    PollingRig rig;
    // Console 2 never answers; it starts as start-up leaves it, past the slow-polling count.
    rig.sim.injectFault(SimFault(SimFault::Silence, -1, 2));
    QVERIFY(rig.start(Wire::UdpPlain, {1, 2, 3}, timings));
    for (const quint8 address : {1, 3})
        QTRY_COMPARE_WITH_TIMEOUT(rig.journalled(address), QList<quint8>{linkRestored}, settleMs);
    const int from = rig.requestCount();
    const int slowBefore = int(rig.console(2)->requestTimesMs().size());
    QTRY_VERIFY_WITH_TIMEOUT(rig.console(2)->requestTimesMs().size() >= slowBefore + 4, settleMs);
    QVERIFY(rig.stop());

    // Once per slow-polling period, by the times the server sent the requests (its request timer restarts
    // just before each): a loaded machine that reads them late on the simulator's side changes nothing.
    const QList<qint64> sent = rig.console(2)->requestTimesMs();
    for (qsizetype i = slowBefore + 1; i < sent.size(); ++i)
        QVERIFY2(sent.at(i) - sent.at(i - 1) >= timings.slowPollMs,
                 qPrintable(QString::number(sent.at(i) - sent.at(i - 1))));
    quint8 previousOther = 0;
    int others = 0;
    for (int i = from; i < rig.requestCount(); ++i) {
        const quint8 address = rig.requests.at(i).address;
        if (address == 2)
            continue;
        // Meanwhile the answering consoles take turns.
        QVERIFY(address != previousOther);
        previousOther = address;
        ++others;
    }
    QVERIFY(others >= 12);
}

void TestPolling::keyStepBetweenRepeatsOfACommand()
{
    OneStepKeyTask keys;
    PollingRig rig;
    QVERIFY(rig.start(Wire::UdpPlain, {1}, PollingRig::quickTimings(), 20, &keys));
    QTRY_VERIFY_WITH_TIMEOUT(settled(rig, 1), settleMs);

    // The first sending of the command loses its acknowledgement; the key step goes out before the
    // command is sent again, and its acknowledgement must not count for the command.
    loseFirstAcknowledgement(rig, [&keys] { keys.armed.storeRelease(1); });
    rig.console(1)->enqueue(zoneStateRequest);

    SimConsole *simConsole = rig.sim.console(1);
    QTRY_COMPARE_WITH_TIMEOUT(zoneStateCommands(simConsole).size(), 2, settleMs);
    QTRY_COMPARE_WITH_TIMEOUT(currentCode(rig.console(1)), quint32(PkuCommand::None), settleMs);
    QVERIFY(rig.stop());

    // In order: the command, the key step with the next command sequence, the command again with its
    // own command sequence.
    const QList<SimCommand> all = simConsole->commands();
    int first = -1;
    int step = -1;
    int again = -1;
    for (int i = 0; i < all.size(); ++i) {
        const SimCommand &c = all.at(i);
        const bool zone =
            c.cls == PkuCommand::controlClass && c.function == quint8(PkuCommand::ReadZoneState);
        if (zone && first < 0)
            first = i;
        else if (zone)
            again = i;
        else if (first >= 0 && again < 0 && c.cls == PkuCommand::pollClass)
            step = i;
    }
    QVERIFY(first >= 0 && step > first && again > step);
    QCOMPARE(int(all.at(step).commandSequence), keys.builtCommandSequence.loadAcquire());
    QVERIFY(all.at(step).commandSequence != all.at(first).commandSequence);
    QCOMPARE(all.at(again).commandSequence, all.at(first).commandSequence);
    QCOMPARE(all.at(again).payload, all.at(first).payload);
    QCOMPARE(zoneStateCommands(simConsole).size(), 2);
}

void TestPolling::droppedCommandSendsIdlePoll()
{
    PollingRig rig;
    QVERIFY(rig.start(Wire::Pty, {1}, PollingRig::quickTimings()));
    QByteArray wire;
    QObject::connect(rig.sim.transport(), &SimTransport::received, &rig.sim,
                     [&wire](const QByteArray &bytes) { wire.append(bytes); });
    QTRY_VERIFY_WITH_TIMEOUT(settled(rig, 1), settleMs);

    // A code the console does not have is dropped; the exchange it would have taken is an idle poll,
    // and the next command goes out as usual.
    rig.console(1)->enqueue(PkuCommand(0x0702));
    rig.console(1)->enqueue(zoneStateRequest);
    QTRY_COMPARE_WITH_TIMEOUT(zoneStateCommands(rig.sim.console(1)).size(), 1, settleMs);
    QVERIFY(rig.stop());

    // Every frame on the line starts with FF and a console address: nothing framed an empty request.
    QVERIFY(!wire.contains(QByteArray::fromHex("ff00")));
    const QList<SimCommand> all = rig.sim.console(1)->commands();
    for (const SimCommand &c : all)
        QVERIFY(!(c.cls == PkuCommand::pollClass && c.function == 2));
    QCOMPARE(rig.journalled(1), QList<quint8>{linkRestored});
}

void TestPolling::eventAcknowledgedOnceOnDisk_data()
{
    addWireRows();
}

// An event's record is written, then the journals are synced, and only then does the console receive
// the acknowledgement of the answer that carried it. Answers without records cost no sync.
void TestPolling::eventAcknowledgedOnceOnDisk()
{
    QFETCH(int, wire);
    {
        const QMutexLocker locker(&Order::lock);
        Order::steps.clear();
        Order::eventFile = dataDir->filePath(QStringLiteral("Events/P001/eEvent.bin"));
        Order::eventCode = char(0x77);
    }
    DiskSync::setHook(Order::sync);
    PollingRig rig;
    QVERIFY(rig.start(Wire(wire), {1}, PollingRig::quickTimings()));
    rig.console(1)->journalEvents = true;
    QTRY_VERIFY_WITH_TIMEOUT(settled(rig, 1), settleMs);
    // The link's own event (restored) is synced by then: the syncs that follow are the polls' alone.
    const auto linkEventSynced = [console = rig.console(1)] {
        return console->events.syncedCount() == console->events.count() &&
               console->alarms.syncedCount() == console->alarms.count();
    };
    QTRY_VERIFY_WITH_TIMEOUT(linkEventSynced(), settleMs);
    SimConsole *simConsole = rig.sim.console(1);
    int eventSequence = -1;
    QObject::connect(simConsole, &SimConsole::answerSent, simConsole,
                     [&eventSequence](quint8 sequence, const QByteArray &payload, bool repeated) {
                         if (!repeated && payload.size() > 2 && payload.at(2) == Order::eventCode)
                             eventSequence = sequence;
                     });
    QObject::connect(simConsole, &SimConsole::answerAcknowledged, simConsole,
                     [&eventSequence](quint8 sequence) {
                         if (sequence == eventSequence)
                             Order::add(QStringLiteral("event acknowledged"));
                     });

    // Idle polls and their empty answers: no sync.
    const int syncs = int(Order::taken().size());
    const int from = rig.requestCount();
    QTRY_VERIFY_WITH_TIMEOUT(rig.requestCount() >= from + 50, settleMs);
    QCOMPARE(Order::taken().size(), syncs);

    QVERIFY(rig.sim.raiseEvent(eventOf(1, quint8(Order::eventCode))));
    QTRY_VERIFY_WITH_TIMEOUT(Order::taken().contains(QStringLiteral("event acknowledged")), settleMs);
    const QStringList steps = Order::taken().mid(syncs);
    QVERIFY2(steps.size() >= 2, qPrintable(steps.join(QLatin1String("; "))));
    QCOMPARE(steps.first(), QStringLiteral("sync, the event written"));
    QCOMPARE(steps.indexOf(QStringLiteral("event acknowledged")), 1);
    QCOMPARE(steps.size(), 2);
    QCOMPARE(rig.journalled(1).count(quint8(Order::eventCode)), 1);
    QVERIFY(rig.stop());
    DiskSync::setHook(nullptr);
}

// The sync runs beside the line: while it waits for the disk, the console with nothing to store is
// polled on, the answers that brought records wait for their acknowledgement, and their records, all
// written meanwhile, are covered by the next commit, each answer acknowledged once its records are.
void TestPolling::syncHoldsAcknowledgementsNotPolls()
{
    DiskSync::setHook(Stall::sync);
    PollingRig rig;
    QVERIFY(rig.start(Wire::UdpPlain, {1, 2, 3}, PollingRig::quickTimings()));
    rig.console(1)->journalEvents = true;
    rig.console(3)->journalEvents = true;
    for (const quint8 address : {1, 2, 3})
        QTRY_VERIFY_WITH_TIMEOUT(settled(rig, address), settleMs);
    // The start's link events are on the disk.
    QTRY_COMPARE_WITH_TIMEOUT(rig.sim.console(1)->waitingAnswers(), 0, settleMs);

    Stall::hold(true);
    const quint8 code = 0x77;
    QVERIFY(rig.sim.raiseEvent(eventOf(1, code)));
    QTRY_VERIFY_WITH_TIMEOUT(Stall::waiting() > 0, settleMs);
    QVERIFY(rig.sim.raiseEvent(eventOf(3, code)));
    QTRY_VERIFY_WITH_TIMEOUT(rig.journalled(3).contains(code), settleMs);
    const int polled = rig.requestsTo(2);
    QTRY_VERIFY_WITH_TIMEOUT(rig.requestsTo(2) >= polled + 10, settleMs);
    QCOMPARE(rig.sim.console(1)->waitingAnswers(), 1);
    QCOMPARE(rig.sim.console(3)->waitingAnswers(), 1);
    QVERIFY(rig.journalled(1).contains(code));

    Stall::hold(false);
    for (const quint8 address : {1, 3})
        QTRY_COMPARE_WITH_TIMEOUT(rig.sim.console(address)->waitingAnswers(), 0, settleMs);
    QVERIFY(rig.stop());
    for (const quint8 address : {1, 3}) {
        QCOMPARE(rig.journalled(address).count(code), 1);
        CountingConsole *console = rig.console(address);
        QCOMPARE(console->events.syncedCount(), console->events.count());
    }
    DiskSync::setHook(nullptr);
}

// Every console of the line waits for a sync that the disk holds up on the flusher's thread: the
// polling thread waits for it a little while at a time, not until the disk gives in, so the line is
// still polled (the consoles hand their answers over again) and nothing is acknowledged meanwhile.
void TestPolling::stalledSyncKeepsTheLinePolled()
{
    DiskSync::setHook(Stall::sync);
    PollingRig rig;
    QVERIFY(rig.start(Wire::UdpPlain, {1, 2}, PollingRig::quickTimings()));
    rig.console(1)->journalEvents = true;
    rig.console(2)->journalEvents = true;
    for (const quint8 address : {1, 2})
        QTRY_VERIFY_WITH_TIMEOUT(settled(rig, address), settleMs);
    for (const quint8 address : {1, 2})
        QTRY_COMPARE_WITH_TIMEOUT(rig.sim.console(address)->waitingAnswers(), 0, settleMs);

    Stall::hold(true);
    const quint8 code = 0x77;
    QVERIFY(rig.sim.raiseEvent(eventOf(1, code)));
    QTRY_VERIFY_WITH_TIMEOUT(Stall::waiting() > 0, settleMs);
    QVERIFY(rig.sim.raiseEvent(eventOf(2, code)));
    QTRY_VERIFY_WITH_TIMEOUT(rig.journalled(2).contains(code), settleMs);
    for (const quint8 address : {1, 2}) {
        const int polled = rig.requestsTo(address);
        QTRY_VERIFY_WITH_TIMEOUT(rig.requestsTo(address) >= polled + 5, settleMs);
        QCOMPARE(rig.sim.console(address)->waitingAnswers(), 1);
    }

    Stall::hold(false);
    for (const quint8 address : {1, 2})
        QTRY_COMPARE_WITH_TIMEOUT(rig.sim.console(address)->waitingAnswers(), 0, settleMs);
    QVERIFY(rig.stop());
    for (const quint8 address : {1, 2})
        QCOMPARE(rig.journalled(address).count(code), 1);
    DiskSync::setHook(nullptr);
}

void TestPolling::commandWhileAnswerWaitsForTheDisk_data()
{
    QTest::addColumn<int>("events");
    QTest::addColumn<bool>("sent");
    // One answer waiting: the console holds no commands behind it and takes the command meanwhile.
    QTest::newRow("one answer waiting") << 1 << true;
    // More answers behind it: the console holds commands until they are taken, which the disk keeps
    // from happening; the command is refused at once rather than sent whenever the disk works again.
    QTest::newRow("more answers waiting") << 3 << false;
}

// An operator's command while a console's answer waits for a disk that fails its writes: sent, or
// refused at once with a line; never sent later without a word. Every event is journalled once.
void TestPolling::commandWhileAnswerWaitsForTheDisk()
{
    QFETCH(int, events);
    QFETCH(bool, sent);
    PollingRig rig;
    QVERIFY(rig.start(Wire::UdpPlain, {1}, PollingRig::quickTimings()));
    rig.console(1)->journalEvents = true;
    QTRY_VERIFY_WITH_TIMEOUT(settled(rig, 1), settleMs);
    SimConsole *simConsole = rig.sim.console(1);
    const auto zoneControls = [simConsole] {
        int n = 0;
        for (const SimCommand &c : simConsole->commands())
            n += c.cls == 0x09 && c.function == 0x13 && !c.repeated ? 1 : 0;
        return n;
    };
    const auto queuedControls = [&rig] {
        const std::lock_guard<std::recursive_mutex> lock(rig.console(1)->mutex);
        int n = 0;
        for (const PkuCommand &c : std::as_const(rig.console(1)->commandQueue))
            n += VadazPKU::isOperatorCommand(c) ? 1 : 0;
        return n;
    };
    {
        FileSizeLimit full(0);
        QVERIFY(full.isActive());
        for (int i = 0; i < events; ++i)
            QVERIFY(rig.sim.raiseEvent(eventOf(1, quint8(0x70 + i))));
        QTRY_VERIFY_WITH_TIMEOUT(rig.console(1)->answersWaiting() > 0, settleMs);
        if (!sent)
            QTest::ignoreMessage(QtCriticalMsg,
                                 QRegularExpression(QStringLiteral("^Пульт 1 \\(.*\\): журнал пульта не "
                                                                   "записывается, команда не отправлена")));
        rig.console(1)->controlSh(0x0102, 3);
        if (sent) {
            QTRY_COMPARE_WITH_TIMEOUT(zoneControls(), 1, settleMs);
            // ... while the event's answer is still not acknowledged (the command's result queues
            // behind it).
            QVERIFY(simConsole->outstandingSequence().has_value());
            QVERIFY(simConsole->waitingAnswers() > events);
        } else {
            QCOMPARE(queuedControls(), 0);
        }
    }
    // The disk takes the records again: each event once, and a refused command never goes.
    QTRY_COMPARE_WITH_TIMEOUT(simConsole->waitingAnswers(), 0, settleMs);
    const int from = rig.requestCount();
    QTRY_VERIFY_WITH_TIMEOUT(rig.requestCount() >= from + 20, settleMs);
    QVERIFY(rig.stop());
    QCOMPARE(zoneControls(), sent ? 1 : 0);
    for (int i = 0; i < events; ++i)
        QCOMPARE(rig.journalled(1).count(quint8(0x70 + i)), 1);
}

void TestPolling::syncOnThePollingThread_data()
{
    addWireRows();
}

// A line whose only console waits for the sync of its answer has nothing else to do: the polling thread
// runs the sync itself. The acknowledgement still follows a commit that worked with the record in the
// file; a failing one holds the answer (the console keeps it and hands it over again, said once) until
// a commit works, and the event is journalled once.
void TestPolling::syncOnThePollingThread()
{
    QFETCH(int, wire);
    const char code = char(0x77);
    Commit::reset(dataDir->filePath(QStringLiteral("Events/P001/eEvent.bin")), code);
    DiskSync::setHook(Commit::commit);
    PollingRig rig;
    QVERIFY(rig.start(Wire(wire), {1}, PollingRig::quickTimings()));
    rig.console(1)->journalEvents = true;
    QTRY_VERIFY_WITH_TIMEOUT(settled(rig, 1), settleMs);
    SimConsole *simConsole = rig.sim.console(1);
    int eventSequence = -1;
    QObject::connect(simConsole, &SimConsole::answerSent, simConsole,
                     [&eventSequence, code](quint8 sequence, const QByteArray &payload, bool repeated) {
                         if (!repeated && payload.size() > 2 && payload.at(2) == code)
                             eventSequence = sequence;
                     });
    QObject::connect(simConsole, &SimConsole::answerAcknowledged, simConsole, [&eventSequence](quint8 sequence) {
        if (sequence == eventSequence)
            Order::add(Commit::acknowledged);
    });

    Commit::failing = true;
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Пульт 1 \\(.*\\): журнал не "
                                                                          "записывается: .*: ошибка ввода-вывода")));
    QVERIFY(rig.sim.raiseEvent(eventOf(1, quint8(code))));
    QTRY_VERIFY_WITH_TIMEOUT(Order::taken().count(Commit::failed) >= 2, settleMs);
    QCOMPARE(Commit::firstThread(), static_cast<QThread *>(rig.poller.get()));
    QVERIFY(rig.journalled(1).contains(quint8(code)));
    QVERIFY(simConsole->waitingAnswers() >= 1);
    QVERIFY(!Order::taken().contains(Commit::acknowledged));

    Commit::failing = false;
    QTRY_COMPARE_WITH_TIMEOUT(simConsole->waitingAnswers(), 0, settleMs);
    QTRY_VERIFY_WITH_TIMEOUT(Order::taken().contains(Commit::acknowledged), settleMs);
    QVERIFY(rig.stop());
    const QStringList steps = Order::taken();
    const qsizetype ack = steps.indexOf(Commit::acknowledged);
    QVERIFY2(ack > 0 && steps.at(ack - 1) == Commit::worked, qPrintable(steps.join(QLatin1String("; "))));
    QCOMPARE(steps.count(Commit::acknowledged), 1);
    QCOMPARE(rig.journalled(1).count(quint8(code)), 1);
    DiskSync::setHook(nullptr);
}

void TestPolling::commitCoversEveryFileWritten_data()
{
    QTest::addColumn<int>("scope");
    QTest::addColumn<bool>("savedCodes");
    for (const auto &[name, scope] : {std::pair{"syncfs", DiskSync::Scope::FileSystem},
                                      std::pair{"each file", DiskSync::Scope::EachFile}}) {
        QTest::addRow("%s, events", name) << int(scope) << false;
        // Tamper events of the device itself: each changes the saved device codes.
        QTest::addRow("%s, events that change saved codes", name) << int(scope) << true;
    }
}

// Every file an answer wrote (its records in both journals, the mark that names it, the saved device
// codes it changed) is on the disk by what the kernel's manuals promise before the answer is
// acknowledged: a commit that rests on one file system's journal order (a write-out of each file and
// a data sync of the last) does not pass.
void TestPolling::commitCoversEveryFileWritten()
{
    QFETCH(int, scope);
    QFETCH(bool, savedCodes);
    DiskSync::setScope(DiskSync::Scope(scope));
    const auto restore = qScopeGuard([] {
        DiskSync::setScope(DiskSync::Scope::FileSystem);
        DiskSync::setHook(nullptr);
        setColumnWriteCall(nullptr);
    });
    Coverage::reset(QFileInfo(VadazEvent::folderPath(1)).absolutePath());
    PollingRig rig;
    QVERIFY(rig.start(Wire::UdpPlain, {1}, PollingRig::quickTimings()));
    CountingConsole *console = rig.console(1);
    const QString stateFile = VadazPKU::stateFilePath(1);
    {
        const std::lock_guard<std::recursive_mutex> lock(console->mutex);
        console->stateFile = stateFile;
    }
    console->journalEvents = true;
    QTRY_VERIFY_WITH_TIMEOUT(settled(rig, 1), settleMs);
    QTRY_COMPARE_WITH_TIMEOUT(console->events.syncedCount(), console->events.count(), settleMs);

    SimConsole *simConsole = rig.sim.console(1);
    QSet<quint8> eventAnswers;
    QObject::connect(simConsole, &SimConsole::answerSent, simConsole,
                     [&eventAnswers](quint8 sequence, const QByteArray &payload, bool repeated) {
                         const quint8 kind = payload.isEmpty() ? 0 : quint8(payload.at(0));
                         if (!repeated && payload.size() > 2 && (kind == 2 || kind == 4)) // an event
                             eventAnswers.insert(sequence);
                     });
    QObject::connect(simConsole, &SimConsole::answerAcknowledged, simConsole,
                     [&eventAnswers, savedCodes, stateFile](quint8 sequence) {
                         if (eventAnswers.remove(sequence))
                             Coverage::acknowledged(savedCodes ? stateFile : QString());
                     });
    setColumnWriteCall(Coverage::write);
    DiskSync::setHook(Coverage::sync);
    constexpr int count = 6;
    const int before = console->events.count();
    for (int i = 0; i < count; ++i) {
        SimEvent e = eventOf(1, quint8(0x70 + i));
        if (savedCodes) {
            e.unit = 0;
            e.code = i % 2 == 0 ? 149 : 152; // tamper opened, closed: an alarm and an event
        }
        QVERIFY(rig.sim.raiseEvent(e));
    }
    QTRY_COMPARE_WITH_TIMEOUT(simConsole->waitingAnswers(), 0, settleMs);
    QVERIFY(rig.stop());
    QCOMPARE(console->events.count() - before, count);
    int acknowledgements = 0;
    const QStringList faults = Coverage::uncovered(acknowledgements);
    QCOMPARE(acknowledgements, count);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1String("\n"))));
    if (savedCodes) {
        VadazPKU reloaded;
        reloaded.stateFile = stateFile;
        QVERIFY(reloaded.loadState());
        QCOMPARE(reloaded.tamperCodes.value(1), quint8(152));
    }
}

QTEST_GUILESS_MAIN(TestPolling)
#include "tst_polling.moc"
