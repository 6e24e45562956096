// One server per data folder: with a server running on its folder, a second one started in any way (in
// the console, through the registry's start, as the service) refuses before it opens a journal, with
// one fatal line that names the running server and a non-zero status, and leaves the first one's files
// as they were. A server killed with SIGKILL leaves the folder free for the next start at once.

#include "BinData.h"
#include "DataFixtures.h"
#include "JournalFixtures.h"
#include "ProcessLock.h"
#include "TestFolders.h"
#include "VadazData.h"
#include "VadazPaswd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int startMs = 20000;

} // namespace

class TestServerFolder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void secondServerIsRefused_data();
    void secondServerIsRefused();
    void killedServerLeavesTheFolderFree();
    void secondRunOfTheServiceIsRefused();
    void anotherAccountIsToldOfTheRunningServer_data();
    void anotherAccountIsToldOfTheRunningServer();

private:
    QString logPath(const QString &name) const
    {
        return folder.filePath(QStringLiteral("log/ServerTorv/") + name);
    }
    QString lockPath() const { return folder.filePath(QStringLiteral("ServerTorv.lock")); }
    // Starts a server in the console and waits until it holds the folder and has started.
    bool startFirst(QProcess &server);
    bool stop(QProcess &server);
    // Every file of the folder but the program logs, which a refused server writes its fatal line to.
    QMap<QString, QByteArray> journalsAndData() const;

    TestProgramFolder folder;
    QString program;
    QString dataFolder; // as the server names it
    QTemporaryDir registry;
};

void TestServerFolder::initTestCase()
{
    bindata::registerFileVersions();
    program = folder.installProgram(QStringLiteral("ServerTorv"));
    QVERIFY(!program.isEmpty());
    dataFolder = QFileInfo(folder.path()).canonicalFilePath();
    QVERIFY(folder.useFreeServerPorts());
    // A console the server keeps and never polls: its journals are open while the server runs, and
    // nothing is written to them.
    VadazData console;
    console.typeConnect = 8;
    console.namePKU = QStringLiteral("Пульт 1");
    QVERIFY(!DataFixtures::writeConsole(folder.path(), 1, console).isEmpty());
    QVERIFY(!DataFixtures::writePasswords(folder.path(), 1, VadazPaswd()).isEmpty());
}

void TestServerFolder::cleanup()
{
    runProgram(program, {QStringLiteral("--uninstall")}, registry.path());
}

bool TestServerFolder::startFirst(QProcess &server)
{
    const int startsBefore =
        int(JournalFixtures::readFile(logPath(QStringLiteral("Info.log"))).count("Сервер запущен"));
    startProgram(server, program, {QStringLiteral("-e")}, registry.path());
    // Started, and its script thread (which opens its journal by itself) running.
    return server.waitForStarted() &&
           QTest::qWaitFor(
               [&] {
                   return JournalFixtures::readFile(logPath(QStringLiteral("Info.log")))
                                  .count("Сервер запущен") > startsBefore &&
                          QFile::exists(logPath(QStringLiteral("script.log")));
               },
               startMs) &&
           ProcessLock::heldBy(lockPath()) == server.processId();
}

bool TestServerFolder::stop(QProcess &server)
{
    ::kill(pid_t(server.processId()), SIGTERM);
    return server.waitForFinished(startMs) && server.exitStatus() == QProcess::NormalExit &&
           server.exitCode() == 0;
}

QMap<QString, QByteArray> TestServerFolder::journalsAndData() const
{
    QMap<QString, QByteArray> files = filesUnder(folder.path());
    for (const char *log : {"Info.log", "Critical.log", "Fatal.log"})
        files.remove(logPath(QLatin1String(log)));
    return files;
}

void TestServerFolder::secondServerIsRefused_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("in the console") << "-e";
    QTest::newRow("through the registry's start") << "--start";
    QTest::newRow("as the service") << "service";
}

void TestServerFolder::secondServerIsRefused()
{
    QFETCH(QString, how);
    if (how != QLatin1String("-e"))
        QCOMPARE(runProgram(program, {QStringLiteral("--install")}, registry.path()).exitCode, 0);
    QProcess first;
    QVERIFY(startFirst(first));
    // Its journals and data as it left them at its start: nothing writes them while no client comes.
    const QMap<QString, QByteArray> before = journalsAndData();
    QVERIFY(before.contains(folder.filePath(QStringLiteral("log/ServerTorv/Connections.log"))));
    QVERIFY(QDir(folder.filePath(QStringLiteral("Events/P001"))).exists());
    const qint64 fatalBefore = QFileInfo(logPath(QStringLiteral("Fatal.log"))).size();

    const ProgramRun second = runProgram(
        program, how == QLatin1String("service") ? QStringList() : QStringList{how}, registry.path());
    const QString fatal =
        QStringLiteral("С папкой данных %1 уже работает другой сервер (PID %2: %3 -e): второй "
                       "сервер на той же папке не запускается")
            .arg(dataFolder)
            .arg(first.processId())
            .arg(program);
    const QString said = QString::fromLocal8Bit(second.err);
    if (how == QLatin1String("--start")) {
        // The registry's start answers with the server's own fatal line.
        QCOMPARE(second.exitCode, 1);
        QVERIFY2(said.contains(QStringLiteral("the service ServerTorv ended during its start-up: ") + fatal),
                 qPrintable(said));
        QVERIFY(!QFile::exists(registry.filePath(QStringLiteral("ServerTorv.pid"))));
        QVERIFY(runProgram(program, {QStringLiteral("--info")}, registry.path()).out.contains("Running: no"));
    } else {
        QCOMPARE(second.exitCode, 255);
        QVERIFY2(said.contains(QStringLiteral("Fatal: ") + fatal), qPrintable(said));
    }
    // One fatal line, in the folder's fatal log.
    const QString added =
        QString::fromUtf8(JournalFixtures::readFile(logPath(QStringLiteral("Fatal.log"))).mid(fatalBefore))
            .trimmed();
    QCOMPARE(added.count(QLatin1Char('\n')), 0);
    QVERIFY2(added.endsWith(fatal), qPrintable(added));
    const QMap<QString, QByteArray> after = journalsAndData();
    QStringList changed;
    for (const QString &path : QSet<QString>(before.keyBegin(), before.keyEnd()) +
                                   QSet<QString>(after.keyBegin(), after.keyEnd())) {
        if (before.value(path) != after.value(path) || before.contains(path) != after.contains(path))
            changed << path;
    }
    QVERIFY2(changed.isEmpty(), qPrintable(changed.join(QStringLiteral(", "))));

    QVERIFY(first.state() == QProcess::Running);
    QCOMPARE(ProcessLock::heldBy(lockPath()), first.processId());
    QVERIFY(stop(first));
}

void TestServerFolder::killedServerLeavesTheFolderFree()
{
    QProcess first;
    QVERIFY(startFirst(first));
    ::kill(pid_t(first.processId()), SIGKILL);
    QVERIFY(first.waitForFinished());
    // No stale lock to wait out: the next server takes the folder at once.
    QCOMPARE(ProcessLock::heldBy(lockPath()), 0);
    QProcess next;
    QVERIFY(startFirst(next));
    QVERIFY(stop(next));
}

// A second run of the installed service beside the running one (the program started without
// arguments) would take the service's PID record over, and the service could be neither seen nor
// stopped: it refuses before that.
void TestServerFolder::secondRunOfTheServiceIsRefused()
{
    const QString reg = registry.path();
    QCOMPARE(runProgram(program, {QStringLiteral("--install")}, reg).exitCode, 0);
    QCOMPARE(runProgram(program, {QStringLiteral("--start")}, reg).exitCode, 0);
    const QByteArray record = JournalFixtures::readFile(registry.filePath(QStringLiteral("ServerTorv.pid")));
    const qint64 pid = record.split('\n').value(0).toLongLong();
    QVERIFY(pid > 0);

    const ProgramRun second = runProgram(program, {}, reg);
    QVERIFY(second.exitCode != 0);
    QVERIFY2(second.err.contains("The service ServerTorv could not start: it runs already (PID " +
                                 QByteArray::number(pid) + ")"),
             second.err.constData());
    QCOMPARE(JournalFixtures::readFile(registry.filePath(QStringLiteral("ServerTorv.pid"))), record);
    QCOMPARE(runProgram(program, {QStringLiteral("--stop")}, reg).exitCode, 0);
}

void TestServerFolder::anotherAccountIsToldOfTheRunningServer_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("lockMode");
    QTest::addColumn<bool>("container"); // the second server in a PID namespace of its own
    QTest::newRow("a server runs") << true << 0644 << false;
    // Made by root under umask 077 (or by an older server): the other account may not even read it.
    QTest::newRow("a server runs, its lock unreadable") << true << 0600 << false;
    QTest::newRow("none runs") << false << 0644 << false;
    QTest::newRow("none runs, the lock unreadable") << false << 0600 << false;
    // A container sharing the data folder: the kernel names no holder outside it, and its lock table
    // leaves out the locks of processes outside it.
    QTest::newRow("a server runs outside the second's container") << true << 0644 << true;
    QTest::newRow("a server runs outside the second's container, its lock unreadable")
        << true << 0600 << true;
}

// A server started by another account than the one that made the folder's lock file cannot take that
// file; it is told all the same of a server running there (a reader may ask the lock's holder), and
// where none runs, whose the file is and how to hand it over: never to remove it, which beside a
// running server would let a second one start.
void TestServerFolder::anotherAccountIsToldOfTheRunningServer()
{
    QFETCH(bool, running);
    QFETCH(int, lockMode);
    QFETCH(bool, container);
    if (::geteuid() != 0)
        QSKIP("runs a server as another account, which only root may do");
    const passwd *nobody = ::getpwnam("nobody");
    if (!nobody)
        QSKIP("the host has no account \"nobody\" to run the server as");
    QString why;
    const QStringList inContainer =
        container ? inPidNamespace(program, {QStringLiteral("-e")}, nobody->pw_uid, nobody->pw_gid, &why)
                  : QStringList();
    if (container && inContainer.isEmpty())
        QSKIP(qPrintable(why));
    const QByteArray lockFile = QFile::encodeName(lockPath());
    QFile made(lockPath());
    QVERIFY(made.open(QIODevice::Append));
    made.close();
    QVERIFY(::chmod(lockFile.constData(), mode_t(lockMode)) == 0);
    const auto restoreMode = qScopeGuard([&] { ::chmod(lockFile.constData(), 0644); });
    QProcess first;
    QVERIFY(startFirst(first));
    if (!running)
        QVERIFY(stop(first));
    // The other account may enter the folder and run the program, as a service account would.
    QVERIFY(::chmod(QFile::encodeName(folder.path()).constData(), 0755) == 0);
    const QMap<QString, QByteArray> before = journalsAndData();

    QProcess second;
    if (container) {
        // The first server is out of its sight.
        startProgram(second, inContainer.first(), inContainer.mid(1), registry.path());
    } else {
        runAsAccount(second, nobody->pw_uid, nobody->pw_gid);
        startProgram(second, program, {QStringLiteral("-e")}, registry.path());
    }
    QVERIFY(second.waitForFinished(startMs));
    QVERIFY(::chmod(QFile::encodeName(folder.path()).constData(), 0700) == 0);
    QCOMPARE(second.exitCode(), 255);
    const QString said = QString::fromLocal8Bit(second.readAllStandardError());
    if (container) {
        // Never that none runs, nor a PID that names another process here.
        QVERIFY2(!said.contains(QStringLiteral("сейчас не работает")) &&
                     !said.contains(QStringLiteral("PID")),
                 qPrintable(said));
        if (lockMode == 0644) {
            QVERIFY2(said.contains(QStringLiteral("Fatal: С папкой данных %1 уже работает другой сервер вне "
                                                  "этого контейнера (его процесса отсюда не видно): второй "
                                                  "сервер на той же папке не запускается")
                                       .arg(dataFolder)),
                     qPrintable(said));
        } else {
            QVERIFY2(
                said.contains(
                    QStringLiteral("не заблокирована для этого сервера, файл %1: Permission denied (файл "
                                   "принадлежит учётной записи root, а сервер запущен от имени nobody; "
                                   "возможно, с этой папкой работает другой сервер вне этого контейнера: "
                                   "кто держит файл, отсюда не видно; если ни один не работает: передайте "
                                   "файл учётной записи сервера, chown nobody %1)")
                        .arg(QDir(dataFolder).filePath(QStringLiteral("ServerTorv.lock")))),
                qPrintable(said));
        }
    } else if (running) {
        QVERIFY2(said.contains(
                     QStringLiteral("Fatal: С папкой данных %1 уже работает другой сервер (PID %2: %3 -e)")
                         .arg(dataFolder)
                         .arg(first.processId())
                         .arg(program)),
                 qPrintable(said));
        QVERIFY2(!said.contains(QStringLiteral("не работает")), qPrintable(said));
    } else {
        QVERIFY2(
            said.contains(QStringLiteral("не заблокирована для этого сервера, файл %1: Permission denied "
                                         "(файл принадлежит учётной записи root, а сервер запущен от имени "
                                         "nobody; сервер с этой папкой сейчас не работает: передайте файл "
                                         "учётной записи сервера, chown nobody %1)")
                              .arg(QDir(dataFolder).filePath(QStringLiteral("ServerTorv.lock")))),
            qPrintable(said));
    }
    QVERIFY(!said.contains(QStringLiteral("удал")));
    // Nothing of the folder was touched.
    QCOMPARE(journalsAndData(), before);
    if (running) {
        QCOMPARE(ProcessLock::heldBy(lockPath()), first.processId());
        QVERIFY(stop(first));
    }
}

QTEST_GUILESS_MAIN(TestServerFolder)
#include "tst_serverfolder.moc"
