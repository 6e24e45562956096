#pragma once

#include "OdbcConnectionString.h"
#include "WatcherSQL.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QThread;

// The connection every statement of the SQL source runs on: Qt's default connection, opened as a copy
// of the watcher's ("WatcherSQL_connection") each time the watcher reports its own open, after the
// database has been created on the server when it was missing. Errors (the source's own statements,
// reported through signalErrorForWatcher) go to the watcher, which re-opens both connections.
//
// The watcher lives from connectDatabase until close, bracketed by an auxiliary thread that only runs
// an event loop; the watcher and both connections are used on the main thread only.
class SimpleSQL : public QObject
{
    Q_OBJECT
public:
    // The server refused to create the database (%1) that cannot be opened, for a reason (%2).
    static const QString creationRefusedText;

    SimpleSQL();
    ~SimpleSQL() override;

    // The settings of a connection: the Qt driver ("QMYSQL", "QPSQL", "QODBC"), the database to use
    // (and create), the server, and for "QODBC" the name the ODBC driver is registered under.
    void connectDatabase(const QString &driver, const QString &databaseName, const QString &host, int port,
                         const QString &login, const QString &password,
                         const QString &odbcDriver = OdbcConnectionString::sqlServerDriver);

    // The user tables of the database; empty while no connection was made.
    QStringList tables() const;
    // The connection statements run on (check isValid()).
    static QString defaultConnection();

    // The default connection is open and usable: the poll runs only while it is set.
    bool isOpen = false;
    QString connectionName;
    QString driver;
    QString databaseName;
    QString host;
    QString login;
    QString password;
    int port = 0;
    QString odbcDriver;
    QThread *thread = nullptr;
    QPointer<WatcherSQL> watcher;

signals:
    void signalErrorForWatcher(const QString &text);
    void signalError(const QString &text);
    void signalOpen();

public slots:
    void close();
    void open();
    void error(const QString &text);

public:
    // A statement or an open failed: isOpen cleared, and the watcher told, which reports the text back
    // through error() and opens the connections anew.
    void fail(const QString &text);

private:
    void createWatcher();
};
