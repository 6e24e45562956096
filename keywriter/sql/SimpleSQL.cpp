#include "SimpleSQL.h"

#include "OdbcConnectionString.h"
#include "SqlNames.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>

namespace {

// The servers' codes for "the database exists already" (PostgreSQL, MySQL/MariaDB, SQL Server): the
// one refusal of CREATE DATABASE that is expected.
const QStringList databaseExistsCodes{QStringLiteral("42P04"), QStringLiteral("1007"),
                                      QStringLiteral("1801")};

// Runs CREATE DATABASE; the server's reason when it refused for another cause than an existing
// database, else empty.
QString createDatabase(const QSqlDatabase &db, const QString &quotedName)
{
    QSqlQuery query(db);
    if (query.exec(QStringLiteral("CREATE DATABASE %1").arg(quotedName)))
        return {};
    const QSqlError error = query.lastError();
    if (!error.isValid() || databaseExistsCodes.contains(error.nativeErrorCode().trimmed()))
        return {};
    const QString reason = error.databaseText().trimmed();
    return reason.isEmpty() ? error.text().trimmed() : reason;
}

} // namespace

const QString SimpleSQL::creationRefusedText = QStringLiteral("Не удалось создать базу данных %1: %2");

SimpleSQL::SimpleSQL() : QObject(nullptr) {}

SimpleSQL::~SimpleSQL()
{
    close();
}

QString SimpleSQL::defaultConnection()
{
    return QString::fromLatin1(QSqlDatabase::defaultConnection);
}

void SimpleSQL::connectDatabase(const QString &driver, const QString &databaseName, const QString &host,
                                int port, const QString &login, const QString &password,
                                const QString &odbcDriver)
{
    close();
    this->driver = driver;
    this->databaseName = databaseName;
    this->host = host;
    this->port = port;
    this->login = login;
    this->password = password;
    this->odbcDriver = odbcDriver;
    thread = new QThread(this);
    thread->setObjectName(QStringLiteral("WatcherSQL"));
    // The watcher is made on the main thread, where its connection and timers live.
    connect(thread, &QThread::started, this, &SimpleSQL::createWatcher, Qt::QueuedConnection);
    thread->start(QThread::InheritPriority);
}

void SimpleSQL::createWatcher()
{
    if (!thread || watcher)
        return;
    WatcherSQL::Server server;
    server.driver = driver;
    server.host = host;
    server.login = login;
    server.password = password;
    server.port = port;
    server.odbcDriver = odbcDriver;
    watcher = new WatcherSQL(server);
    connect(watcher, &WatcherSQL::signalOpen, this, &SimpleSQL::open);
    connect(watcher, &WatcherSQL::signalError, this, &SimpleSQL::error);
    connect(this, &SimpleSQL::signalErrorForWatcher, watcher, &WatcherSQL::setError);
    QTimer::singleShot(0, watcher, &WatcherSQL::open);
}

void SimpleSQL::close()
{
    // A closed connection runs no statement and no poll until it is open again.
    isOpen = false;
    if (!connectionName.isEmpty()) {
        QSqlDatabase::removeDatabase(connectionName);
        connectionName.clear();
    }
    if (thread) {
        thread->quit();
        thread->wait();
        // Deleted here rather than later: a watcher waiting for its deletion would still run its
        // timers, and its destructor would remove the connection of the watcher that follows it.
        delete watcher.data();
        delete thread;
        thread = nullptr;
    }
}

void SimpleSQL::fail(const QString &text)
{
    isOpen = false;
    emit signalErrorForWatcher(text);
}

void SimpleSQL::open()
{
    if (!connectionName.isEmpty())
        QSqlDatabase::removeDatabase(connectionName);
    connectionName = defaultConnection();
    QString failure;
    bool opened = false;
    {
        QSqlDatabase db = QSqlDatabase::cloneDatabase(WatcherSQL::connectionName, connectionName);
        if (!db.isValid() || db.lastError().isValid()) {
            failure = db.lastError().databaseText();
            if (failure.isEmpty())
                failure = db.lastError().text();
        } else if (db.open()) {
            const QString quotedName = SqlNames::quoted(db.driver(), databaseName);
            if (quotedName.isEmpty()) {
                failure = SqlNames::refusedDatabaseText(databaseName);
                db.close();
            } else {
                // Refused harmlessly when the database exists.
                const QString refusal = createDatabase(db, quotedName);
                db.close();
                if (driver == SqlNames::odbcDriver)
                    db.setDatabaseName(db.databaseName() + OdbcConnectionString::database(databaseName));
                else
                    db.setDatabaseName(databaseName);
                opened = db.open();
                // A database that is missing because the server would not make it: its reason (no
                // right to create databases, say) tells more than "does not exist".
                if (!opened && !refusal.isEmpty())
                    failure = creationRefusedText.arg(databaseName, refusal) + QLatin1Char('\n') +
                              db.lastError().text();
            }
        }
        if (!opened && failure.isEmpty())
            failure = db.lastError().text();
    }
    if (opened) {
        isOpen = true;
        emit signalOpen();
        return;
    }
    if (!failure.trimmed().isEmpty())
        fail(failure);
}

void SimpleSQL::error(const QString &text)
{
    isOpen = false;
    emit signalError(text);
}

QStringList SimpleSQL::tables() const
{
    if (connectionName.isEmpty())
        return {};
    const QSqlDatabase db = QSqlDatabase::database(connectionName);
    return db.isValid() ? db.tables(QSql::Tables) : QStringList();
}
