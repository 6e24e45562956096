#pragma once

#include <QProcess>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

// Database servers a test program starts once, on a free loopback port, with their data, sockets and
// logs in a temporary folder, and stops when it ends: PostgreSQL (initdb and postgres from PostgreSQL's
// versioned library folder, where Debian keeps them) and MariaDB (mariadb-install-db and mariadbd).
// Both refuse to run as root: run as root, each runs as the account its Debian package creates
// ("postgres", "mysql"), which is given the folder. Each has one account that may create databases,
// reached over TCP with a password holding ";" and "}".
//
// A server is the test program's own child, never a daemon, and the kernel kills it when the test
// program ends however it ends (a test killed at its time-out included); so are the programs that make
// its data folder (initdb, mariadb-install-db), with every program they start. The folder of a test
// program that was killed is removed by the next one that starts a server.
class SqlTestServer
{
public:
    SqlTestServer();
    virtual ~SqlTestServer() = default;

    // Creates the data folder and starts the server; false with the reason (and the server's log).
    virtual bool start(QString *error) = 0;
    // Stops the server, keeping its data.
    virtual void stop() = 0;
    // Starts the stopped server again on its port.
    virtual bool restart(QString *error) = 0;

    // The Qt driver of the server's own kind ("QPSQL", "QMYSQL").
    virtual QString driver() const = 0;
    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return serverPort; }
    virtual QString login() const = 0;
    static QString password();
    QString folder() const { return dir.path(); }

    // A connection of that name to the database over TCP, opened (check isOpen and lastError).
    QSqlDatabase connect(const QString &connectionName, const QString &database) const;

protected:
    // What a loaded machine may take to make a server's data folder, and to start the server on it.
    static constexpr int makeFolderMs = 300000;
    static constexpr int serveMs = 180000;

    // True once the account logs in; false at the time-out.
    bool waitUntilServing(int timeoutMs, QString *error) const;
    // The file's last lines, for a failure message.
    QString tail(const QString &relative) const;
    // Runs a program to its end in the folder, as the server's account (see above) when asked, in a
    // process group of its own that ends whole when the time is over or this process ends.
    bool run(const QString &program, const QStringList &args, bool asServerAccount, QString *error) const;
    // Gives the folder and what is in it to the account when running as root.
    bool handOver(const QString &path, QString *error) const;
    virtual QString account() const = 0;
    // The account's user and group ids; false with the reason when it does not exist.
    bool accountIds(uid_t *uid, gid_t *gid, QString *error) const;
    // Starts the server program in the folder as a child that dies with this process, as the account
    // when running as root; what it prints is appended to the output file. False with the reason.
    bool startServer(QProcess &process, const QString &program, const QStringList &args,
                     const QString &output, QString *error) const;
    // Waits until the started server lets the account in; false with the reason (and the log's end) when
    // it ends or does not within the time.
    bool waitForServer(QProcess &process, const QString &log, QString *error) const;
    // Asks the server to end with the signal and waits; kills it when it does not end.
    static void stopServer(QProcess &process, int signal);

    QTemporaryDir dir;
    quint16 serverPort = 0;
};

class PostgresTestServer : public SqlTestServer
{
public:
    ~PostgresTestServer() override;
    bool start(QString *error) override;
    void stop() override;
    bool restart(QString *error) override;
    QString driver() const override { return QStringLiteral("QPSQL"); }
    QString login() const override { return QStringLiteral("postgres"); }

    // Registers PostgreSQL's ODBC driver (odbc-postgresql, through unixODBC) under the name for this
    // process only: an odbcinst.ini in the server's folder, named by ODBCSYSINI and ODBCINSTINI.
    bool registerOdbcDriver(const QString &name, QString *error);

protected:
    QString account() const override { return QStringLiteral("postgres"); }

private:
    bool startOnPort(QString *error);

    QString binDir;
    QProcess server;
};

class MariaDbTestServer : public SqlTestServer
{
public:
    ~MariaDbTestServer() override;
    bool start(QString *error) override;
    void stop() override;
    bool restart(QString *error) override;
    QString driver() const override { return QStringLiteral("QMYSQL"); }
    QString login() const override { return QStringLiteral("torvtest"); }

protected:
    QString account() const override { return QStringLiteral("mysql"); }

private:
    bool startOnPort(QString *error);

    QProcess server;
};
