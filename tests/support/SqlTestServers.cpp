#include "SqlTestServers.h"

#include "TestPeers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QTest>
#include <QUuid>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

// The servers' folders: the test program's process id names the folder, so that one left by a test
// program that was killed can be told from one in use.
const QString folderPrefix = QStringLiteral("torv-sqlserver-");

bool processAlive(qint64 pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno != ESRCH);
}

// Folders of test programs that have ended: their servers ended with them (see startServer).
void removeLeftoverFolders()
{
    const QDir temp(QDir::tempPath());
    const QStringList folders =
        temp.entryList({folderPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &folder : folders) {
        bool ok = false;
        const qint64 owner = folder.mid(folderPrefix.size()).section(QLatin1Char('-'), 0, 0).toLongLong(&ok);
        if (ok && !processAlive(owner))
            QDir(temp.filePath(folder)).removeRecursively();
    }
}

QString folderTemplate()
{
    removeLeftoverFolders();
    return QDir::tempPath() + QLatin1Char('/') + folderPrefix + QString::number(::getpid()) +
           QStringLiteral("-XXXXXX");
}

bool writeFile(const QString &path, const QByteArray &content, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

// The newest PostgreSQL's programs: "/usr/lib/postgresql/<version>/bin".
QString postgresBinDir()
{
    const QDir base(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = base.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(versions.begin(), versions.end(),
              [](const QString &a, const QString &b) { return a.toDouble() > b.toDouble(); });
    for (const QString &version : std::as_const(versions)) {
        const QString bin = base.filePath(version + QStringLiteral("/bin"));
        if (QFile::exists(bin + QStringLiteral("/initdb")) &&
            QFile::exists(bin + QStringLiteral("/postgres")))
            return bin;
    }
    return QString();
}

// The Unicode driver library of odbc-postgresql, in the multiarch library folder.
QString postgresOdbcLibrary()
{
    const QDir lib(QStringLiteral("/usr/lib"));
    const QStringList folders = lib.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &folder : folders) {
        const QString path = lib.filePath(folder + QStringLiteral("/odbc/psqlodbcw.so"));
        if (QFile::exists(path))
            return path;
    }
    return QString();
}

} // namespace

SqlTestServer::SqlTestServer() : dir(folderTemplate()) {}

QString SqlTestServer::password()
{
    return QStringLiteral("torv;test}pw");
}

QSqlDatabase SqlTestServer::connect(const QString &connectionName, const QString &database) const
{
    QSqlDatabase db = QSqlDatabase::addDatabase(driver(), connectionName);
    db.setHostName(host());
    db.setPort(port());
    db.setUserName(login());
    db.setPassword(password());
    db.setDatabaseName(database);
    db.open();
    return db;
}

bool SqlTestServer::waitUntilServing(int timeoutMs, QString *error) const
{
    const QString name = QStringLiteral("probe-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QDeadlineTimer deadline(timeoutMs);
    QString last;
    bool serving = false;
    while (!serving && !deadline.hasExpired()) {
        {
            const QSqlDatabase db = connect(name, QString());
            serving = db.isOpen();
            last = db.lastError().text();
        }
        QSqlDatabase::removeDatabase(name);
        if (!serving)
            QTest::qWait(100);
    }
    if (!serving)
        *error = QStringLiteral("%1 on port %2 does not let %3 in: %4")
                     .arg(driver())
                     .arg(port())
                     .arg(login(), last);
    return serving;
}

QString SqlTestServer::tail(const QString &relative) const
{
    QFile file(dir.filePath(relative));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QList<QByteArray> lines = file.readAll().split('\n');
    return QString::fromLocal8Bit(lines.mid(qMax(0, int(lines.size()) - 15)).join('\n'));
}

bool SqlTestServer::run(const QString &program, const QStringList &args, bool asServerAccount,
                        QString *error) const
{
    // Looked up before the fork: the child may only make system calls.
    const bool switchAccount = asServerAccount && runningAsRoot();
    uid_t uid = 0;
    gid_t gid = 0;
    if (switchAccount && !accountIds(&uid, &gid, error))
        return false;
    const pid_t parent = ::getpid();
    QProcess process;
    process.setChildProcessModifier([switchAccount, uid, gid, parent] {
        if (::setpgid(0, 0) != 0 ||
            (switchAccount && (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)))
            ::_exit(126);
        // After the change of account, which clears it. A parent already gone has left the child to
        // another process: then it does not start at all.
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent)
            ::_exit(126);
    });
    process.setWorkingDirectory(dir.path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    // initdb and mariadb-install-db run programs of their own, which a signal to them alone would leave
    // running: a shell runs the program and, told that this process ended, ends their whole group.
    process.start(QStringLiteral("/bin/sh"),
                  QStringList{QStringLiteral("-c"),
                              QStringLiteral("trap 'kill -KILL 0' TERM; \"$@\" & wait $!"),
                              QStringLiteral("sh"), program} +
                      args);
    const bool finished = process.waitForFinished(makeFolderMs);
    if (finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    if (!finished && process.processId() > 0)
        ::kill(-pid_t(process.processId()), SIGKILL);
    process.waitForFinished(5000);
    *error = QStringLiteral("%1 %2 failed: %3")
                 .arg(program, args.join(QLatin1Char(' ')), QString::fromLocal8Bit(process.readAll()));
    return false;
}

bool SqlTestServer::accountIds(uid_t *uid, gid_t *gid, QString *error) const
{
    const QByteArray name = account().toLocal8Bit();
    const struct passwd *owner = ::getpwnam(name.constData());
    if (!owner) {
        *error = QStringLiteral("running as root, the server runs as \"%1\", and there is no such account "
                                "(its Debian package creates it)")
                     .arg(account());
        return false;
    }
    *uid = owner->pw_uid;
    *gid = owner->pw_gid;
    return true;
}

bool SqlTestServer::handOver(const QString &path, QString *error) const
{
    uid_t uid = 0;
    gid_t gid = 0;
    if (!runningAsRoot())
        return true;
    if (!accountIds(&uid, &gid, error))
        return false;
    if (::chown(QFile::encodeName(path).constData(), uid, gid) != 0) {
        *error = QStringLiteral("cannot give %1 to %2").arg(path, account());
        return false;
    }
    return true;
}

bool SqlTestServer::startServer(QProcess &process, const QString &program, const QStringList &args,
                                const QString &output, QString *error) const
{
    // Looked up before the fork: the child may only make system calls.
    const bool switchAccount = runningAsRoot();
    uid_t uid = 0;
    gid_t gid = 0;
    if (switchAccount && !accountIds(&uid, &gid, error))
        return false;
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([switchAccount, uid, gid, parent] {
        if (switchAccount && (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            ::_exit(126);
        // After the change of account, which clears it. A parent already gone has left the child to
        // another process: then it does not start at all.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(126);
    });
    process.setWorkingDirectory(dir.path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardOutputFile(dir.filePath(output), QIODevice::Append);
    process.start(program, args);
    if (!process.waitForStarted(10000)) {
        *error = QStringLiteral("%1 does not start: %2").arg(program, process.errorString());
        return false;
    }
    return true;
}

bool SqlTestServer::waitForServer(QProcess &process, const QString &log, QString *error) const
{
    const QDeadlineTimer deadline(serveMs);
    while (!deadline.hasExpired() && process.state() == QProcess::Running) {
        QString notYet;
        if (waitUntilServing(500, &notYet))
            return true;
    }
    const QString reason = process.state() == QProcess::Running ? QStringLiteral("does not let the tests in")
                                                                : QStringLiteral("has ended");
    stopServer(process, SIGTERM);
    *error = QStringLiteral("%1 on port %2 %3:\n%4").arg(driver()).arg(serverPort).arg(reason, tail(log));
    return false;
}

void SqlTestServer::stopServer(QProcess &process, int signal)
{
    if (process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(process.processId()), signal);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// ---- PostgreSQL ----

PostgresTestServer::~PostgresTestServer()
{
    stop();
}

bool PostgresTestServer::start(QString *error)
{
    binDir = postgresBinDir();
    if (binDir.isEmpty()) {
        *error = QStringLiteral("no PostgreSQL programs under /usr/lib/postgresql (package postgresql)");
        return false;
    }
    if (!dir.isValid()) {
        *error = QStringLiteral("no temporary folder: %1").arg(dir.errorString());
        return false;
    }
    const QString passwordFile = dir.filePath(QStringLiteral("password"));
    if (!handOver(dir.path(), error) || !writeFile(passwordFile, password().toUtf8() + '\n', error) ||
        !handOver(passwordFile, error))
        return false;
    const QStringList initdb{QStringLiteral("-D"),
                             dir.filePath(QStringLiteral("data")),
                             QStringLiteral("-U"),
                             login(),
                             QStringLiteral("--pwfile=") + passwordFile,
                             QStringLiteral("--auth-host=scram-sha-256"),
                             QStringLiteral("--auth-local=trust"),
                             QStringLiteral("-E"),
                             QStringLiteral("UTF8"),
                             QStringLiteral("--no-locale"),
                             QStringLiteral("--no-sync")};
    if (!run(binDir + QStringLiteral("/initdb"), initdb, true, error))
        return false;
    // A port taken between its choice and the server's bind gives another try.
    for (int attempt = 0; attempt < 3; ++attempt) {
        serverPort = freeTcpPort();
        if (startOnPort(error))
            return true;
    }
    return false;
}

bool PostgresTestServer::startOnPort(QString *error)
{
    // The server itself, not pg_ctl, which would leave it running as a daemon of its own.
    const QStringList args{QStringLiteral("-D"), dir.filePath(QStringLiteral("data")), QStringLiteral("-p"),
                           QString::number(serverPort), QStringLiteral("-k"), dir.path(),
                           QStringLiteral("-c"), QStringLiteral("listen_addresses=127.0.0.1"),
                           QStringLiteral("-c"), QStringLiteral("fsync=off"),
                           // Its shared memory in the data folder, which goes with the folder.
                           QStringLiteral("-c"), QStringLiteral("dynamic_shared_memory_type=mmap")};
    const QString log = QStringLiteral("server.log");
    return startServer(server, binDir + QStringLiteral("/postgres"), args, log, error) &&
           waitForServer(server, log, error);
}

void PostgresTestServer::stop()
{
    // A fast shutdown: the connections still open are ended.
    stopServer(server, SIGINT);
}

bool PostgresTestServer::restart(QString *error)
{
    return startOnPort(error);
}

bool PostgresTestServer::registerOdbcDriver(const QString &name, QString *error)
{
    const QString library = postgresOdbcLibrary();
    if (library.isEmpty()) {
        *error = QStringLiteral("no psqlodbcw.so under /usr/lib/*/odbc (package odbc-postgresql)");
        return false;
    }
    const QString odbcFolder = dir.filePath(QStringLiteral("odbc"));
    if (!QDir().mkpath(odbcFolder) ||
        !writeFile(odbcFolder + QStringLiteral("/odbcinst.ini"),
                   QStringLiteral("[%1]\nDriver=%2\n").arg(name, library).toUtf8(), error))
        return false;
    qputenv("ODBCSYSINI", QFile::encodeName(odbcFolder));
    qputenv("ODBCINSTINI", "odbcinst.ini");
    return true;
}

// ---- MariaDB ----

MariaDbTestServer::~MariaDbTestServer()
{
    stop();
}

bool MariaDbTestServer::start(QString *error)
{
    const QString installDb = findProgram(QStringLiteral("mariadb-install-db"));
    if (installDb.isEmpty() || findProgram(QStringLiteral("mariadbd")).isEmpty()) {
        *error = QStringLiteral("no mariadb-install-db or mariadbd (package mariadb-server)");
        return false;
    }
    if (!dir.isValid()) {
        *error = QStringLiteral("no temporary folder: %1").arg(dir.errorString());
        return false;
    }
    // Run at every start: the account that the tests use, over TCP from any loopback address.
    const QString initFile = dir.filePath(QStringLiteral("init.sql"));
    const QByteArray init = QStringLiteral("CREATE USER IF NOT EXISTS '%1'@'%' IDENTIFIED BY '%2';\n"
                                           "GRANT ALL PRIVILEGES ON *.* TO '%1'@'%' WITH GRANT OPTION;\n")
                                .arg(login(), password())
                                .toUtf8();
    // Temporary tables in a folder of its own: the shared /tmp holds other servers' files of the same
    // names, which they delete.
    const QString tmp = dir.filePath(QStringLiteral("tmp"));
    if (!handOver(dir.path(), error) || !writeFile(initFile, init, error) || !handOver(initFile, error) ||
        !QDir().mkpath(tmp) || !handOver(tmp, error))
        return false;
    QStringList args{QStringLiteral("--no-defaults"),
                     QStringLiteral("--datadir=") + dir.filePath(QStringLiteral("data")),
                     QStringLiteral("--tmpdir=") + tmp, QStringLiteral("--skip-test-db")};
    // As root the programs change to the account themselves.
    if (runningAsRoot())
        args << QStringLiteral("--user=") + account();
    if (!run(installDb, args, false, error))
        return false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        serverPort = freeTcpPort();
        if (startOnPort(error))
            return true;
    }
    return false;
}

bool MariaDbTestServer::startOnPort(QString *error)
{
    // As root the account is taken before the server starts (mariadbd's own --user would undo what ends
    // it with the test program).
    const QStringList args{QStringLiteral("--no-defaults"),
                           QStringLiteral("--datadir=") + dir.filePath(QStringLiteral("data")),
                           QStringLiteral("--socket=") + dir.filePath(QStringLiteral("mysqld.sock")),
                           QStringLiteral("--pid-file=") + dir.filePath(QStringLiteral("mysqld.pid")),
                           QStringLiteral("--tmpdir=") + dir.filePath(QStringLiteral("tmp")),
                           QStringLiteral("--log-error=") + dir.filePath(QStringLiteral("mysqld.log")),
                           QStringLiteral("--init-file=") + dir.filePath(QStringLiteral("init.sql")),
                           QStringLiteral("--port=%1").arg(serverPort),
                           QStringLiteral("--bind-address=127.0.0.1"),
                           QStringLiteral("--skip-name-resolve"),
                           QStringLiteral("--innodb-flush-log-at-trx-commit=0")};
    // Its own log is written by the account: what it prints goes to a file of its own.
    return startServer(server, findProgram(QStringLiteral("mariadbd")), args, QStringLiteral("mysqld.out"),
                       error) &&
           waitForServer(server, QStringLiteral("mysqld.log"), error);
}

void MariaDbTestServer::stop()
{
    stopServer(server, SIGTERM);
}

bool MariaDbTestServer::restart(QString *error)
{
    return startOnPort(error);
}
