/*
 * Runs one named Qt connection as a probe driven by two timers. open() rebuilds the connection
 * from scratch; success is announced and starts the check timer, while failure goes through
 * setError(), which starts the retry timer. A failed check also ends in setError(), and the retry
 * tick calls open() again, which stops both timers first. The added flag records whether the name
 * is registered with Qt and so has to be removed.
 */
#include "WatcherSQL.h"

#include "OdbcConnectionString.h"
#include "SqlNames.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimerEvent>

const QString WatcherSQL::connectionName = QStringLiteral("WatcherSQL_connection");
const QString WatcherSQL::postgresDatabase = QStringLiteral("postgres");

WatcherSQL::WatcherSQL(const Server &server) : QObject(nullptr), server(server) {}

WatcherSQL::~WatcherSQL()
{
    stopTimers();
    if (added)
        QSqlDatabase::removeDatabase(connectionName);
}

// Clears the ids after killing the timers, because 0 means no timer here and the places that start
// one test for it.
void WatcherSQL::stopTimers()
{
    if (retryTimerId != 0)
        killTimer(retryTimerId);
    if (checkTimerId != 0)
        killTimer(checkTimerId);
    retryTimerId = 0;
    checkTimerId = 0;
}

void WatcherSQL::configure(const Server &server, const QString &connection)
{
    // Fetched without opening: the options and names take effect at open(), and this handle shares
    // the named connection, so the settings reach it.
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    if (server.driver == SqlNames::odbcDriver) {
        db.setConnectOptions(
            QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1;SQL_ATTR_CONNECTION_TIMEOUT=%1").arg(connectTimeoutS));
        // Host, port and login travel inside the connection string, so the separate setters below
        // are skipped.
        db.setDatabaseName(OdbcConnectionString::server(server.odbcDriver, server.host, server.port,
                                                        server.login, server.password));
        return;
    }
    if (server.driver.startsWith(QStringLiteral("QMYSQL"))) {
        db.setConnectOptions(QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=%1").arg(connectTimeoutS));
    } else if (server.driver.startsWith(QStringLiteral("QPSQL"))) {
        db.setConnectOptions(QStringLiteral("connect_timeout=%1").arg(connectTimeoutS));
        // PostgreSQL always connects to a database, by default the one named as the login, which a
        // login need not have: the server's own maintenance database is on every server.
        db.setDatabaseName(postgresDatabase);
    }
    db.setHostName(server.host);
    db.setPort(server.port);
    db.setUserName(server.login);
    db.setPassword(server.password);
}

void WatcherSQL::open()
{
    stopTimers();
    if (added)
        QSqlDatabase::removeDatabase(connectionName);
    QString error;
    bool opened = false;
    {
        // The handle lives in this block only, as Qt wants none left when removeDatabase() drops
        // the name; the error text is copied out for use afterwards.
        QSqlDatabase db = QSqlDatabase::addDatabase(server.driver, connectionName);
        added = true;
        if (!db.isValid() || db.lastError().isValid()) {
            error = db.lastError().text();
        } else {
            configure(server, connectionName);
            opened = db.open();
            if (!opened)
                error = db.lastError().text();
        }
    }
    if (!opened) {
        setError(error);
        return;
    }
    emit signalOpen();
    if (checkTimerId == 0)
        checkTimerId = startTimer(checkIntervalMs, Qt::CoarseTimer);
}

void WatcherSQL::setError(const QString &text)
{
    emit signalError(text);
    // A retry already pending keeps its time, so repeated errors cannot push the next open() back.
    if (retryTimerId == 0)
        retryTimerId = startTimer(retryIntervalMs, Qt::CoarseTimer);
}

void WatcherSQL::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == checkTimerId) {
        QString error;
        {
            QSqlQuery query(QSqlDatabase::database(connectionName));
            if (!query.exec(QStringLiteral("SELECT 1")) && query.lastError().isValid())
                error = query.lastError().text();
        }
        if (!error.isNull())
            setError(error);
    } else if (event->timerId() == retryTimerId) {
        open();
    }
}
