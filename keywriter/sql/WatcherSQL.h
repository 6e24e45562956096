#pragma once

#include <QObject>
#include <QString>

// Keeps a connection of its own to the SQL server ("WatcherSQL_connection"): checks it every second
// with "SELECT 1" and, after any error (its own or one the SQL source reports through setError),
// opens it anew every 3 seconds until it opens. Each successful open is announced (signalOpen), on
// which SimpleSQL opens the connection the statements run on.
//
// Every connection gets a 3 s connect time-out, so that a server that does not answer holds the
// window no longer than that. With the ODBC driver the server is reached through a connection string
// that names the ODBC driver (odbcDriver): see OdbcConnectionString.
//
// No parent; created and used on the main thread.
class WatcherSQL : public QObject
{
    Q_OBJECT
public:
    static const QString connectionName;
    // The database a PostgreSQL connection reaches the server through, before the one named in the
    // window exists.
    static const QString postgresDatabase;
    static constexpr int checkIntervalMs = 1000;
    static constexpr int retryIntervalMs = 3000;
    static constexpr int connectTimeoutS = 3;

    struct Server
    {
        QString driver;
        QString host;
        QString login;
        QString password;
        int port = 0;
        QString odbcDriver;
    };

    explicit WatcherSQL(const Server &server);
    ~WatcherSQL() override;

    // The connect options and name the driver's connection takes (without the database named in the
    // window).
    static void configure(const Server &server, const QString &connection);

signals:
    void signalError(const QString &text);
    void signalOpen();

public slots:
    void open();
    void setError(const QString &text);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void stopTimers();

    bool added = false;
    Server server;
    int checkTimerId = 0;
    int retryTimerId = 0;
};
