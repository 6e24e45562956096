// A console's events against a data folder that cannot take them: the built ServerTorv polls the console
// simulator (in this process, over UDP and TCP) while its journal writes fail. The server's files are
// kept from growing by a file-size limit on the server's process (RLIMIT_FSIZE, which binds root too; the
// server ignores the signal that comes with it, and its writes fail as on a full disk), set and lifted
// from here with prlimit, or set before the server starts. What the console hands over is acknowledged only
// once it is stored: while writing fails the console keeps every event, the operators see an alarm once, and
// when writing works again every event is in the event journal and every alarm in the alarm journal exactly
// once, in order.

#include "BinData.h"
#include "ClientMessage.h"
#include "ConsoleRequests.h"
#include "ConsoleSimulator.h"
#include "EventRecord.h"
#include "JournalFixtures.h"
#include "ServerProcess.h"
#include "SimConsole.h"
#include "SimFixtures.h"
#include "TestClient.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <sys/resource.h>

namespace {

constexpr quint8 consoleNumber = 1;
constexpr quint8 deviceAddress = 1;
constexpr quint8 caseOpened = 149; // an alarm: both journals
constexpr quint8 caseClosed = 152; // an event only
constexpr int waitMs = 20000;

const QString failedLine = QStringLiteral("журнал не записывается");
const QString workingLine = QStringLiteral("журнал снова записывается");

// What the console raises, in order: (code, unit).
const QList<QPair<quint8, quint8>> raised = {{caseOpened, 1}, {caseClosed, 1}, {caseOpened, 2}};

// In the server's child before it starts: no file may grow. (The server ignores SIGXFSZ itself.)
void forbidWrites()
{
    const rlimit none{0, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &none);
}

// The file-size limit of a running process: 0 bytes, or none.
bool limitFileSize(qint64 pid, bool limited)
{
    const rlimit limit{limited ? rlim_t(0) : RLIM_INFINITY, RLIM_INFINITY};
    return ::prlimit(pid_t(pid), RLIMIT_FSIZE, &limit, nullptr) == 0;
}

// (code, unit) of the records of a journal ("e" or "a") as its files hold them.
QList<QPair<quint8, quint8>> journalOnDisk(const QString &folder, QChar prefix)
{
    const QByteArray codes =
        JournalFixtures::readFile(QStringLiteral("%1/%2Event.bin").arg(folder).arg(prefix));
    const QByteArray units =
        JournalFixtures::readFile(QStringLiteral("%1/%2Unit.bin").arg(folder).arg(prefix));
    QList<QPair<quint8, quint8>> records;
    for (int i = 0; i < codes.size() && i < units.size(); ++i)
        records.append({quint8(codes.at(i)), quint8(units.at(i))});
    return records;
}

// The records among them that the console raised here.
QList<QPair<quint8, quint8>> raisedAmong(const QList<QPair<quint8, quint8>> &records)
{
    QList<QPair<quint8, quint8>> found;
    for (const auto &r : records) {
        if (r.first == caseOpened || r.first == caseClosed)
            found.append(r);
    }
    return found;
}

// Takes the last records off a journal ("e" or "a") as a process ended in the middle of its appends
// leaves it: of the base columns from firstColumn on (0: all of them, the records not written at all;
// later: written in part, as the columns are written in file order).
bool cutJournal(const QString &folder, QChar prefix, int records, int firstColumn = 0)
{
    const QList<QPair<QString, int>> columns = {{QStringLiteral("CDate"), 4},  {QStringLiteral("Date"), 4},
                                                {QStringLiteral("Flags"), 1},  {QStringLiteral("Event"), 1},
                                                {QStringLiteral("Device"), 1}, {QStringLiteral("Unit"), 1},
                                                {QStringLiteral("Other1"), 2}, {QStringLiteral("Other2"), 2}};
    for (qsizetype i = firstColumn; i < columns.size(); ++i) {
        QFile file(QStringLiteral("%1/%2%3.bin").arg(folder).arg(prefix).arg(columns.at(i).first));
        const qint64 size = file.size() - qint64(records) * columns.at(i).second;
        if (size < 0 || !file.resize(size))
            return false;
    }
    return true;
}

QList<QPair<quint8, quint8>> alarmsOf(const QList<QPair<quint8, quint8>> &events)
{
    QList<QPair<quint8, quint8>> alarms;
    for (const auto &r : events) {
        if (r.first == caseOpened)
            alarms.append(r);
    }
    return alarms;
}

} // namespace

class TestEventStorage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void writesFailWhileRunning_data();
    void writesFailWhileRunning();
    void killWhileWritesFail();
    void killDuringHandOverDoublesNothing();
    void repeatAfterPartOfItWasStored_data();
    void repeatAfterPartOfItWasStored();
    void startWhereNothingCanBeWritten();
    void startWithoutJournalFolder();

private:
    // A console on the transport and a server polling it, its operator client logged in.
    struct Site
    {
        ConsoleSimulator sim;
        SimConsole *console = nullptr;
        ServerProcess server;
        SimLinkSetup link;
        int repeats = 0;
        QString journals() const { return server.filePath(QStringLiteral("Events/P001")); }
    };
    bool startSimulator(Site &site, SimLinkSetup::Transport transport);
    bool prepare(Site &site);
    // The server polls the console and has taken everything it had to say, the answers to the commands
    // of its start included.
    bool polling(Site &site);
    void raiseEvents(Site &site);
    // Journal counts of the console as an operator client reads them.
    static QPair<int, int> counts(TestClient &client);
    // The alarm records (code, unit) an operator client fetches from the first index on.
    static QList<QPair<quint8, quint8>> fetchedAlarms(TestClient &client, qint32 first);
    static int occurrences(const QString &text, const QString &line) { return int(text.count(line)); }
};

void TestEventStorage::initTestCase()
{
    bindata::registerFileVersions();
}

bool TestEventStorage::startSimulator(Site &site, SimLinkSetup::Transport transport)
{
    site.console = site.sim.addConsole(SimFixtures::singleDeviceConsole(consoleNumber, deviceAddress));
    QObject::connect(
        site.console, &SimConsole::answerSent, site.console,
        [&site](quint8, const QByteArray &, bool repeated) { site.repeats += repeated ? 1 : 0; });
    site.link.transport = transport;
    site.link.address =
        transport == SimLinkSetup::Udp ? QStringLiteral("127.0.0.2") : QStringLiteral("127.0.0.1");
    QString error;
    if (!site.sim.start(site.link, &error)) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    return true;
}

bool TestEventStorage::prepare(Site &site)
{
    return site.server.prepare(
        {SimFixtures::singleDeviceRecord(consoleNumber, deviceAddress, site.link.transport, site.link.address,
                                         site.sim.localPort())},
        false);
}

bool TestEventStorage::polling(Site &site)
{
    // Each answer of the start brings the next command, and an answer that changes saved codes is
    // acknowledged only once it is on the disk, with an idle poll: nothing waiting at one moment is not
    // the start's end. Three idle polls in a row since the last command, nothing waiting, are.
    const auto startOver = [&site] {
        if (site.console->waitingAnswers() != 0)
            return false;
        const QList<ConsoleFrame> requests = site.sim.requests();
        int idle = 0;
        for (auto it = requests.crbegin(); it != requests.crend() && idle < 3; ++it) {
            if (it->type == ConsoleFrame::command)
                return false;
            if (it->type == ConsoleFrame::idlePoll)
                ++idle;
        }
        return idle == 3;
    };
    return QTest::qWaitFor(
        [&] { return site.server.errorOutput().contains(QStringLiteral("Пульт 1 (")) && startOver(); }, waitMs);
}

void TestEventStorage::raiseEvents(Site &site)
{
    for (const auto &r : raised) {
        SimEvent e;
        e.console = consoleNumber;
        e.device = deviceAddress;
        e.unit = r.second;
        e.code = r.first;
        site.sim.raiseEvent(e);
    }
}

QPair<int, int> TestEventStorage::counts(TestClient &client)
{
    // Counts the server pushed before are not the answer to this request.
    while (!client.waitFor(ConsoleRequest::Counts + 1, 0).isEmpty()) {
    }
    ClientMessage request(ConsoleRequest::Counts);
    request << qint8(consoleNumber);
    client.send(request);
    ClientMessage reply(client.waitFor(ConsoleRequest::Counts + 1));
    qint8 console = 0;
    qint32 events = -1;
    qint32 alarms = -1;
    reply >> console >> events >> alarms;
    return reply.isValid() ? qMakePair(int(events), int(alarms)) : qMakePair(-1, -1);
}

QList<QPair<quint8, quint8>> TestEventStorage::fetchedAlarms(TestClient &client, qint32 first)
{
    ClientMessage request(ConsoleRequest::JournalBlock);
    request << qint8(consoleNumber) << qint8(ConsoleRequest::AlarmBlock) << first;
    client.send(request);
    ClientMessage reply(client.waitFor(ConsoleRequest::JournalBlock + 1));
    qint8 console = 0;
    qint8 kind = 0;
    qint32 from = 0;
    QList<QByteArray> images;
    reply >> console >> kind >> from >> images;
    QList<QPair<quint8, quint8>> alarms;
    for (const QByteArray &image : std::as_const(images)) {
        const EventRecord r = EventRecord::fromBytes(image);
        alarms.append({r.data.event, r.data.unit});
    }
    return alarms;
}

void TestEventStorage::writesFailWhileRunning_data()
{
    QTest::addColumn<int>("transport");
    QTest::newRow("udp") << int(SimLinkSetup::Udp);
    QTest::newRow("tcp") << int(SimLinkSetup::TcpServer);
}

void TestEventStorage::writesFailWhileRunning()
{
    QFETCH(int, transport);
    Site site;
    QVERIFY(startSimulator(site, SimLinkSetup::Transport(transport)));
    QVERIFY(prepare(site));
    QVERIFY(site.server.start());
    QVERIFY(polling(site));
    TestClient client;
    QVERIFY(client.connectTo(site.server.serverPort) && client.login(QString(), ServerProcess::secret()));
    const QPair<int, int> before = counts(client);
    QVERIFY(before.first > 0);
    const auto eventsBefore = journalOnDisk(site.journals(), QLatin1Char('e'));
    const auto alarmsBefore = journalOnDisk(site.journals(), QLatin1Char('a'));

    // The server's files may not grow; the console raises three events, the first an alarm.
    QVERIFY(limitFileSize(site.server.pid(), true));
    raiseEvents(site);
    // The first answer comes again and again, unacknowledged, and the console keeps all three.
    QTRY_VERIFY_WITH_TIMEOUT(site.repeats >= 20, waitMs);
    QCOMPARE(site.console->waitingAnswers(), int(raised.size()));
    QCOMPARE(journalOnDisk(site.journals(), QLatin1Char('e')), eventsBefore);
    QCOMPARE(journalOnDisk(site.journals(), QLatin1Char('a')), alarmsBefore);
    // Said once, with the file and the reason.
    QTRY_VERIFY_WITH_TIMEOUT(site.server.errorOutput().contains(failedLine), waitMs);
    const QString failure = site.server.errorOutput();
    QCOMPARE(occurrences(failure, failedLine), 1);
    QVERIFY2(failure.contains(site.journals() + QStringLiteral("/aCDate.bin: файл слишком большой")),
             qPrintable(failure));
    // The operators see the alarm at once, and once, however often it comes.
    QCOMPARE(counts(client), qMakePair(before.first + 1, before.second + 1));
    QCOMPARE(fetchedAlarms(client, before.second), (QList<QPair<quint8, quint8>>{raised.at(0)}));
    const int repeats = site.repeats;
    QTRY_VERIFY_WITH_TIMEOUT(site.repeats >= repeats + 20, waitMs);
    QCOMPARE(counts(client), qMakePair(before.first + 1, before.second + 1));

    // Writing works again: everything is stored once, in order, and the console is told.
    QVERIFY(limitFileSize(site.server.pid(), false));
    QTRY_COMPARE_WITH_TIMEOUT(site.console->waitingAnswers(), 0, waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(site.server.errorOutput().contains(workingLine), waitMs);
    const auto events = journalOnDisk(site.journals(), QLatin1Char('e'));
    const auto alarms = journalOnDisk(site.journals(), QLatin1Char('a'));
    QCOMPARE(events.mid(0, eventsBefore.size()), eventsBefore);
    QCOMPARE(raisedAmong(events.mid(eventsBefore.size())), raised);
    QCOMPARE(alarms.mid(alarmsBefore.size()), alarmsOf(raised));
    QCOMPARE(counts(client), qMakePair(int(events.size()), int(alarms.size())));
    const QString output = site.server.errorOutput();
    QCOMPARE(occurrences(output, failedLine), 1);
    QCOMPARE(occurrences(output, workingLine), 1);
    QVERIFY2(output.contains(workingLine + QStringLiteral(", ответов пульта ждало записи: 1")),
             qPrintable(output));
    QVERIFY(site.server.stop(waitMs));
}

// Killed while its writes fail, the server has stored nothing of what the console still holds; the next
// run stores it, each event once.
void TestEventStorage::killWhileWritesFail()
{
    Site site;
    QVERIFY(startSimulator(site, SimLinkSetup::Udp));
    QVERIFY(prepare(site));
    QVERIFY(site.server.start());
    QVERIFY(polling(site));
    const auto eventsBefore = journalOnDisk(site.journals(), QLatin1Char('e'));
    const auto alarmsBefore = journalOnDisk(site.journals(), QLatin1Char('a'));

    QVERIFY(limitFileSize(site.server.pid(), true));
    raiseEvents(site);
    QTRY_VERIFY_WITH_TIMEOUT(site.repeats >= 20, waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(site.server.errorOutput().contains(failedLine), waitMs);
    QVERIFY(::kill(pid_t(site.server.pid()), SIGKILL) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(!site.server.isRunning(), waitMs);
    QCOMPARE(site.console->waitingAnswers(), int(raised.size()));
    QCOMPARE(journalOnDisk(site.journals(), QLatin1Char('e')), eventsBefore);
    QCOMPARE(journalOnDisk(site.journals(), QLatin1Char('a')), alarmsBefore);

    QVERIFY(site.server.launch());
    QTRY_COMPARE_WITH_TIMEOUT(site.console->waitingAnswers(), 0, waitMs);
    const auto events = journalOnDisk(site.journals(), QLatin1Char('e'));
    QCOMPARE(events.mid(0, eventsBefore.size()), eventsBefore);
    QCOMPARE(raisedAmong(events), raised);
    QCOMPARE(journalOnDisk(site.journals(), QLatin1Char('a')).mid(alarmsBefore.size()), alarmsOf(raised));
    QVERIFY(site.server.stop(waitMs));
}

// A server killed again and again while the console hands its events over (at the moment an answer
// leaves the console, so that some kills fall after the answer's records reached the disk and before
// its acknowledgement left): after the last start every event is in the journals once, in order.
void TestEventStorage::killDuringHandOverDoublesNothing()
{
    Site site;
    QVERIFY(startSimulator(site, SimLinkSetup::Udp));
    QVERIFY(prepare(site));
    QVERIFY(site.server.start());
    QVERIFY(polling(site));
    const auto eventsBefore = journalOnDisk(site.journals(), QLatin1Char('e'));
    const auto alarmsBefore = journalOnDisk(site.journals(), QLatin1Char('a'));

    QList<QPair<quint8, quint8>> all;
    for (quint8 unit = 1; unit <= 40; ++unit) {
        for (const quint8 code : {caseOpened, caseClosed})
            all.append({code, unit});
    }
    for (const auto &r : std::as_const(all)) {
        SimEvent e;
        e.console = consoleNumber;
        e.device = deviceAddress;
        e.unit = r.second;
        e.code = r.first;
        site.sim.raiseEvent(e);
    }
    // Every third new answer the console sends kills the server, 0 to 7 ms after it left (the kills
    // spread over the answer's handling: before its records, between them and the acknowledgement,
    // after it), until the kills are done.
    int kills = 0;
    int sent = 0;
    bool killing = false;
    constexpr int killCount = 16;
    QObject::connect(
        site.console, &SimConsole::answerSent, site.console, [&](quint8, const QByteArray &, bool repeated) {
            if (repeated || killing || kills >= killCount || !site.server.isRunning() || ++sent % 3 != 0)
                return;
            killing = true;
            const qint64 pid = site.server.pid();
            QTimer::singleShot(kills % 8, site.console, [&, pid] {
                ::kill(pid_t(pid), SIGKILL);
                ++kills;
                killing = false;
            });
        });
    while (kills < killCount) {
        const int before = kills;
        QTRY_VERIFY_WITH_TIMEOUT(kills > before || site.console->waitingAnswers() == 0, waitMs);
        if (kills == before)
            break;
        QTRY_VERIFY_WITH_TIMEOUT(!site.server.isRunning(), waitMs);
        QVERIFY(site.server.launch());
    }
    QTRY_COMPARE_WITH_TIMEOUT(site.console->waitingAnswers(), 0, waitMs);
    QVERIFY(kills > 0);
    const auto events = journalOnDisk(site.journals(), QLatin1Char('e'));
    QCOMPARE(events.mid(0, eventsBefore.size()), eventsBefore);
    QCOMPARE(raisedAmong(events), all);
    QCOMPARE(journalOnDisk(site.journals(), QLatin1Char('a')).mid(alarmsBefore.size()), alarmsOf(all));
    QVERIFY(site.server.stop(waitMs));
}

void TestEventStorage::repeatAfterPartOfItWasStored_data()
{
    // Records of the answer taken off each journal as the kill left them, and how many of the event's
    // columns were written (8: all, or none when the event is taken off).
    QTest::addColumn<int>("eventsCut");
    QTest::addColumn<int>("eventColumnsWritten");
    QTest::addColumn<int>("alarmsCut");
    // The journals fit what identifies the answer: false when the alarm journal lost a record from before
    // the answer as well.
    QTest::addColumn<bool>("fits");

    QTest::newRow("all written") << 0 << 8 << 0 << true;
    QTest::newRow("alarm only") << 1 << 0 << 0 << true;
    QTest::newRow("alarm and half the event") << 1 << 5 << 0 << true;
    QTest::newRow("nothing written") << 1 << 0 << 1 << true;
    QTest::newRow("alarm journal shorter than before") << 1 << 0 << 2 << false;
}

// The server is killed while an answer's records are being written (its alarm journal written and its
// event journal not, ...) and before the acknowledgement reached the console; the next start finds the
// journals as the kill left them. The console hands the same answer over again: each journal ends with
// its records once, and the console is told. Journals that the mark does not fit are said, and the
// repeat is stored as it comes.
void TestEventStorage::repeatAfterPartOfItWasStored()
{
    QFETCH(int, eventsCut);
    QFETCH(int, eventColumnsWritten);
    QFETCH(int, alarmsCut);
    QFETCH(bool, fits);

    Site site;
    QVERIFY(startSimulator(site, SimLinkSetup::Udp));
    QVERIFY(prepare(site));
    QVERIFY(site.server.start());
    QVERIFY(polling(site));
    // An alarm before the answer, stored and acknowledged.
    SimEvent e;
    e.console = consoleNumber;
    e.device = deviceAddress;
    e.unit = 2;
    e.code = caseOpened;
    site.sim.raiseEvent(e);
    QTRY_COMPARE_WITH_TIMEOUT(site.console->waitingAnswers(), 0, waitMs);
    const auto eventsBefore = journalOnDisk(site.journals(), QLatin1Char('e'));
    const auto alarmsBefore = journalOnDisk(site.journals(), QLatin1Char('a'));

    // The answer is stored, but no acknowledgement of it reaches the console; the server is killed.
    site.console->setAcknowledgementsLost(true);
    e.unit = 1;
    site.sim.raiseEvent(e);
    QTRY_VERIFY_WITH_TIMEOUT(journalOnDisk(site.journals(), QLatin1Char('e')).size() > eventsBefore.size() &&
                                 journalOnDisk(site.journals(), QLatin1Char('a')).size() >
                                     alarmsBefore.size(),
                             waitMs);
    QVERIFY(::kill(pid_t(site.server.pid()), SIGKILL) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(!site.server.isRunning(), waitMs);
    QCOMPARE(site.console->waitingAnswers(), 1);
    const QPair<quint8, quint8> answer{caseOpened, 1};
    QCOMPARE(journalOnDisk(site.journals(), QLatin1Char('e')).last(), answer);
    QCOMPARE(journalOnDisk(site.journals(), QLatin1Char('a')).last(), answer);
    if (eventsCut > 0)
        QVERIFY(cutJournal(site.journals(), QLatin1Char('e'), eventsCut, eventColumnsWritten));
    if (alarmsCut > 0)
        QVERIFY(cutJournal(site.journals(), QLatin1Char('a'), alarmsCut));

    site.console->setAcknowledgementsLost(false);
    QVERIFY(site.server.launch());
    QTRY_COMPARE_WITH_TIMEOUT(site.console->waitingAnswers(), 0, waitMs);
    const auto events = journalOnDisk(site.journals(), QLatin1Char('e'));
    const auto alarms = journalOnDisk(site.journals(), QLatin1Char('a'));
    QCOMPARE(events.mid(0, eventsBefore.size()), eventsBefore);
    QCOMPARE(raisedAmong(events.mid(eventsBefore.size())), (QList<QPair<quint8, quint8>>{answer}));
    // A record from before the answer that the alarm journal lost stays lost.
    const auto kept = fits ? alarmsBefore : alarmsBefore.mid(0, alarmsBefore.size() - 1);
    QCOMPARE(alarms.mid(0, kept.size()), kept);
    QCOMPARE(raisedAmong(alarms.mid(kept.size())), (QList<QPair<quint8, quint8>>{answer}));
    const QString misfit = QStringLiteral("tAnswer.bin не совпадает с журналами");
    QTRY_COMPARE_WITH_TIMEOUT(occurrences(site.server.errorOutput(), misfit), fits ? 0 : 1, waitMs);
    QVERIFY(site.server.stop(waitMs));
    QCOMPARE(occurrences(site.server.errorOutput(), misfit), fits ? 0 : 1);
}

// A server started where no file may grow polls all the same: it acknowledges nothing it could not
// store, and stores it all once it can, the journals' creation time with it.
void TestEventStorage::startWhereNothingCanBeWritten()
{
    Site site;
    QVERIFY(startSimulator(site, SimLinkSetup::Udp));
    QVERIFY(prepare(site));
    raiseEvents(site);
    site.server.setChildSetup(forbidWrites);
    QVERIFY(site.server.start());
    QTRY_VERIFY_WITH_TIMEOUT(site.repeats >= 20, waitMs);
    QCOMPARE(site.console->waitingAnswers(), int(raised.size()));
    QTRY_VERIFY_WITH_TIMEOUT(site.server.errorOutput().contains(failedLine), waitMs);
    QCOMPARE(journalOnDisk(site.journals(), QLatin1Char('e')), (QList<QPair<quint8, quint8>>{}));
    QCOMPARE(JournalFixtures::readFile(site.journals() + QStringLiteral("/eTimeStamp.bin")), QByteArray());

    QVERIFY(limitFileSize(site.server.pid(), false));
    QTRY_COMPARE_WITH_TIMEOUT(site.console->waitingAnswers(), 0, waitMs);
    const auto events = journalOnDisk(site.journals(), QLatin1Char('e'));
    QCOMPARE(raisedAmong(events), raised);
    QCOMPARE(raisedAmong(journalOnDisk(site.journals(), QLatin1Char('a'))), alarmsOf(raised));
    for (const QChar prefix : {QLatin1Char('e'), QLatin1Char('a')}) {
        const QByteArray stamp =
            JournalFixtures::readFile(site.journals() + QStringLiteral("/%1TimeStamp.bin").arg(prefix));
        QCOMPARE(stamp.size(), 8);
        QVERIFY(stamp != QByteArray(8, '\0'));
    }
    QCOMPARE(occurrences(site.server.errorOutput(), workingLine), 1);
    QVERIFY(site.server.stop(waitMs));
}

// Where the journal folder cannot be made the server does not start (it names the file it could not
// open): the console keeps its events, and the next start, on a folder that can be written, stores them.
void TestEventStorage::startWithoutJournalFolder()
{
    Site site;
    QVERIFY(startSimulator(site, SimLinkSetup::Udp));
    QVERIFY(prepare(site));
    raiseEvents(site);
    const QString events = site.server.filePath(QStringLiteral("Events"));
    QDir(events).removeRecursively();
    QFile blocker(events);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    QVERIFY(site.server.launch());
    QTRY_VERIFY_WITH_TIMEOUT(!site.server.isRunning(), waitMs);
    QVERIFY2(site.server.errorOutput().contains(QStringLiteral("Fatal: [FileBase::openFile]")),
             qPrintable(site.server.errorOutput()));
    QVERIFY(site.server.errorOutput().contains(site.journals() + QStringLiteral("/eCDate.bin")));
    QCOMPARE(site.console->waitingAnswers(), int(raised.size()));

    QVERIFY(QFile::remove(events));
    QVERIFY(site.server.launch());
    QTRY_COMPARE_WITH_TIMEOUT(site.console->waitingAnswers(), 0, waitMs);
    QCOMPARE(raisedAmong(journalOnDisk(site.journals(), QLatin1Char('e'))), raised);
    QCOMPARE(raisedAmong(journalOnDisk(site.journals(), QLatin1Char('a'))), alarmsOf(raised));
    QVERIFY(site.server.stop(waitMs));
}

QTEST_GUILESS_MAIN(TestEventStorage)
#include "tst_eventstorage.moc"
