#include "SqlTestServers.h"

#include "TestPeers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QTest>
#include <QUuid>

#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>

namespace {

bool runningAsRoot()
{
    return ::geteuid() == 0;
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
        if (QFile::exists(bin + QStringLiteral("/initdb")) && QFile::exists(bin + QStringLiteral("/pg_ctl")))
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

QStringList SqlTestServer::asAccount(const QString &program, const QStringList &args) const
{
    if (!runningAsRoot())
        return QStringList{program} + args;
    return QStringList{findProgram(QStringLiteral("runuser")), QStringLiteral("-u"), account(),
                       QStringLiteral("--"), program} +
           args;
}

bool SqlTestServer::run(const QString &program, const QStringList &args, QString *error, int timeoutMs) const
{
    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    const bool finished = process.waitForFinished(timeoutMs);
    if (finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    if (!finished)
        process.kill();
    process.waitForFinished(5000);
    *error = QStringLiteral("%1 %2 failed: %3")
                 .arg(program, args.join(QLatin1Char(' ')), QString::fromLocal8Bit(process.readAll()));
    return false;
}

bool SqlTestServer::handOver(const QString &path, QString *error) const
{
    if (!runningAsRoot())
        return true;
    const QByteArray name = account().toLocal8Bit();
    const struct passwd *owner = ::getpwnam(name.constData());
    if (!owner) {
        *error = QStringLiteral("running as root, the server runs as \"%1\", and there is no such account "
                                "(its Debian package creates it)")
                     .arg(account());
        return false;
    }
    if (::chown(QFile::encodeName(path).constData(), owner->pw_uid, owner->pw_gid) != 0) {
        *error = QStringLiteral("cannot give %1 to %2").arg(path, account());
        return false;
    }
    return true;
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
    const QStringList command = asAccount(binDir + QStringLiteral("/initdb"), initdb);
    if (!run(command.first(), command.mid(1), error))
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
    const QString options = QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off")
                                .arg(serverPort)
                                .arg(dir.path());
    const QStringList command =
        asAccount(binDir + QStringLiteral("/pg_ctl"),
                  {QStringLiteral("-D"), dir.filePath(QStringLiteral("data")), QStringLiteral("-l"),
                   dir.filePath(QStringLiteral("server.log")), QStringLiteral("-w"), QStringLiteral("-t"),
                   QStringLiteral("60"), QStringLiteral("-o"), options, QStringLiteral("start")});
    if (!run(command.first(), command.mid(1), error)) {
        *error += QStringLiteral("\n") + tail(QStringLiteral("server.log"));
        return false;
    }
    running = true;
    return waitUntilServing(30000, error);
}

void PostgresTestServer::stop()
{
    if (!running)
        return;
    const QStringList command =
        asAccount(binDir + QStringLiteral("/pg_ctl"),
                  {QStringLiteral("-D"), dir.filePath(QStringLiteral("data")), QStringLiteral("-m"),
                   QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("stop")});
    QString error;
    if (!run(command.first(), command.mid(1), &error))
        qWarning("%s", qPrintable(error));
    running = false;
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
    if (!run(installDb, args, error))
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
    QStringList args{QStringLiteral("--no-defaults"),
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
    if (runningAsRoot())
        args << QStringLiteral("--user=") + account();
    server.setWorkingDirectory(dir.path());
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(findProgram(QStringLiteral("mariadbd")), args);
    if (!server.waitForStarted(10000)) {
        *error = QStringLiteral("mariadbd does not start: %1").arg(server.errorString());
        return false;
    }
    const QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired() && server.state() == QProcess::Running) {
        QString notYet;
        if (waitUntilServing(500, &notYet))
            return true;
    }
    const QString reason = server.state() == QProcess::Running ? QStringLiteral("does not let the tests in")
                                                               : QStringLiteral("has ended");
    stop();
    *error = QStringLiteral("mariadbd on port %1 %2:\n%3")
                 .arg(serverPort)
                 .arg(reason, tail(QStringLiteral("mysqld.log")));
    return false;
}

void MariaDbTestServer::stop()
{
    if (server.state() == QProcess::NotRunning)
        return;
    server.terminate();
    if (!server.waitForFinished(30000)) {
        server.kill();
        server.waitForFinished(5000);
    }
}

bool MariaDbTestServer::restart(QString *error)
{
    return startOnPort(error);
}
