// The database servers the SQL tests start end with the test program, however it ends: a test program
// killed at its time-out (SIGKILL) leaves no PostgreSQL or MariaDB server running, nor an initdb that
// was making a server's data folder, and the next one that starts a server removes the killed one's
// folder.
//
// Run with "--hold-servers", the program starts both servers, prints "folder <path>" for each and
// "ready", and waits to be killed; run with "--make-folder", it prints the folder of a PostgreSQL server
// and starts it.

#include "SqlTestServers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QTextStream>

#include <algorithm>
#include <memory>
#include <signal.h>

namespace {

constexpr char holdOption[] = "--hold-servers";
constexpr char makeOption[] = "--make-folder";

int holdServers()
{
    QTextStream out(stdout);
    QList<std::shared_ptr<SqlTestServer>> servers{std::make_shared<PostgresTestServer>(),
                                                  std::make_shared<MariaDbTestServer>()};
    for (const auto &server : servers) {
        QString error;
        if (!server->start(&error)) {
            out << "failed " << error.replace(QLatin1Char('\n'), QLatin1Char(' ')) << Qt::endl;
            return 1;
        }
        out << "folder " << server->folder() << Qt::endl;
    }
    out << "ready" << Qt::endl;
    return QCoreApplication::exec();
}

int makeFolder()
{
    QTextStream out(stdout);
    PostgresTestServer server;
    out << "folder " << server.folder() << Qt::endl;
    QString error;
    out << (server.start(&error) ? "ready" : "failed") << Qt::endl;
    return QCoreApplication::exec();
}

// The processes whose working folder or command line lies in the folder (a server changes to its data
// folder, and PostgreSQL's own processes rewrite their command lines).
QList<qint64> processesIn(const QString &folder)
{
    QList<qint64> found;
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        const QString cwd = QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).symLinkTarget();
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        const QByteArray command = cmdline.open(QIODevice::ReadOnly) ? cmdline.readAll() : QByteArray();
        if ((!cwd.isEmpty() && (cwd == canonical || cwd.startsWith(canonical + QLatin1Char('/')))) ||
            command.contains(canonical.toLocal8Bit()))
            found << pid;
    }
    return found;
}

} // namespace

class TestSqlTestServers : public QObject
{
    Q_OBJECT

private slots:
    void killedTestLeavesNoServer();
    void killedTestLeavesNoInitdb();
};

void TestSqlTestServers::killedTestLeavesNoServer()
{
    QProcess holder;
    holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    holder.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(holdOption)});
    QVERIFY(holder.waitForStarted());
    QStringList folders;
    QString last;
    QDeadlineTimer deadline(240000);
    while (last != QStringLiteral("ready") && !last.startsWith(QStringLiteral("failed")) &&
           holder.state() == QProcess::Running && !deadline.hasExpired()) {
        if (!holder.canReadLine()) {
            holder.waitForReadyRead(1000);
            continue;
        }
        last = QString::fromLocal8Bit(holder.readLine()).trimmed();
        if (last.startsWith(QStringLiteral("folder ")))
            folders << last.mid(7);
    }
    QCOMPARE(last, QStringLiteral("ready"));
    QCOMPARE(folders.size(), 2);
    // Both servers run, each seen by its folder.
    for (const QString &folder : std::as_const(folders))
        QVERIFY2(!processesIn(folder).isEmpty(), qPrintable(folder));

    ::kill(pid_t(holder.processId()), SIGKILL);
    QVERIFY(holder.waitForFinished(10000));
    for (const QString &folder : std::as_const(folders))
        QTRY_VERIFY2_WITH_TIMEOUT(processesIn(folder).isEmpty(), qPrintable(folder), 30000);

    // The next test program to start a server clears the folders away.
    {
        const PostgresTestServer next;
        for (const QString &folder : std::as_const(folders))
            QVERIFY2(!QFileInfo::exists(folder), qPrintable(folder));
    }
}

void TestSqlTestServers::killedTestLeavesNoInitdb()
{
    // A test program killed while initdb makes its server's data folder (in its last step, which a
    // single-user server of its own runs): initdb ends with it, with what it started, and leaves the
    // folder unfinished: the database it makes last ("postgres", base/5) does not appear after the kill.
    // That step takes well under a second: a program whose step was not seen makes way for another.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QProcess holder;
        holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        holder.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(makeOption)});
        QVERIFY(holder.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(holder.canReadLine(), 60000);
        const QString line = QString::fromLocal8Bit(holder.readLine()).trimmed();
        QVERIFY2(line.startsWith(QStringLiteral("folder ")), qPrintable(line));
        const QString folder = line.mid(7);
        const QString lastDatabase = folder + QStringLiteral("/data/base/5");
        const auto lastStepRuns = [&folder] {
            const QList<qint64> running = processesIn(folder);
            return std::any_of(running.cbegin(), running.cend(), [](qint64 pid) {
                QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
                return cmdline.open(QIODevice::ReadOnly) &&
                       cmdline.readAll().split('\0').contains("--single");
            });
        };
        const QDeadlineTimer deadline(120000);
        bool seen = false;
        while (!(seen = lastStepRuns()) && holder.state() == QProcess::Running && !holder.canReadLine() &&
               !deadline.hasExpired())
            holder.waitForReadyRead(2);
        if (!seen) {
            holder.kill();
            holder.waitForFinished(10000);
            continue;
        }
        const bool madeBefore = QFileInfo::exists(lastDatabase);

        ::kill(pid_t(holder.processId()), SIGKILL);
        QVERIFY(holder.waitForFinished(10000));
        QTRY_VERIFY2_WITH_TIMEOUT(processesIn(folder).isEmpty(), qPrintable(folder), 30000);
        if (!madeBefore)
            QVERIFY2(!QFileInfo::exists(lastDatabase), "initdb went on after the test program was killed");
        return;
    }
    QSKIP("initdb's last step was never seen at work");
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], holdOption) == 0)
        return holdServers();
    if (argc > 1 && qstrcmp(argv[1], makeOption) == 0)
        return makeFolder();
    TestSqlTestServers test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sqltestservers.moc"
