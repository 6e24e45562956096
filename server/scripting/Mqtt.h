#pragma once

#include <QBasicTimer>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class MosquittoClient;
class ScriptObject;

// The MQTT object of a server script (the global "mqtt"): one client with an identifier, user name and
// password; subscriptions, text messages published with quality of service 0, received messages, and
// every failure as an English text.
//
// A connection the script asked for (connect) is made until it succeeds or the script closes it
// (disconnect, stop), the first one included: when an attempt fails (no broker listens yet, its host is
// not found, the broker refuses) the script hears error once, and when the broker or the network drops
// the connection it hears error and disconnected once; either way further attempts follow (after 1 s,
// each waiting twice as long, up to 30 s) and stay quiet, and connected comes when one succeeds, so
// that its handler subscribes again. The program log and the script log get a line when the attempts
// begin and when the connection is made. A connect of the script's own tries at once, and its outcome
// is told again.
//
// What the script publishes before the client's first connection (a file loaded again after a
// hand-over is told the records stored meanwhile before its client has connected) waits for it, up to
// maxHeldMessages and maxHeldBytes, and goes out in order once it connects, before the script hears
// connected. A message that does not fit in what is left is dropped (one that fits, published later,
// still waits), as is all that still waits when the object ends, with a line. Later, while the
// connection is down, publishing drops the message silently, as the script was told of the loss.
class Mqtt : public QObject
{
    Q_OBJECT
public:
    explicit Mqtt(QObject *parent = nullptr);
    ~Mqtt() override;

    // The text of a failure number ("Unknown Error" for numbers it does not know).
    static QString errorText(int code);

    static constexpr int keepAliveSeconds = 5;
    // The wait before the first attempt to connect again, and the longest one.
    static constexpr int firstRetryMs = 1000;
    static constexpr int lastRetryMs = 30000;
    // What may wait for the first connection: messages, and bytes of their topics and payloads.
    static constexpr int maxHeldMessages = 1000;
    static constexpr qint64 maxHeldBytes = qint64(1) << 20;

public slots:
    // The first call creates the client; later calls give it a new host and port. Only the low 16
    // bits of port are used.
    void init(const QString &host, uint port, const QString &clietnId = QString(),
              const QString &username = QString(), const QString &password = QString());
    void connect();
    void disconnect();
    void subscribe(const QString &topic);
    void unsubscribe(const QString &topic);
    void publish(const QString &topic, const QString &payload, bool retain = false);
    void stop();

signals:
    void connected();
    void disconnected();
    void error(QString strErr);
    void received(QString topic, QString payload);

protected:
    void timerEvent(QTimerEvent *event) override;

private slots:
    void slotConnected();
    void slotDisconnected();
    void slotError(int err);
    void slotFailed();
    void slotReceived(const QString &topic, const QByteArray &payload);
    void slotDropped(int count);

private:
    struct HeldMessage
    {
        QString topic;
        QByteArray payload;
        bool retain;
    };

    // The script closes the connection: no attempt follows.
    void giveUp();
    void retryLater();
    void hold(const QString &topic, const QByteArray &payload, bool retain);
    // True when it said a line (messages were dropped).
    bool publishHeld();
    // A line for the program log and the script log, naming the script file and the broker; say uses
    // only what learnOrigin learnt of the script.
    void learnOrigin();
    void note(const QString &text);
    void say(const QString &text) const;

    QPointer<MosquittoClient> client;
    QBasicTimer retry;
    int retryMs = firstRetryMs; // the wait before the next attempt
    bool wanted = false;        // the script's last say was connect, not disconnect or stop
    bool retrying = false;      // attempts go on, quietly, until one succeeds
    bool tellOutcome = false;   // the attempt the script's own connect started is told to it
    int scriptCalls = 0;        // connect, disconnect and stop so far
    QString lostBecause;

    bool everConnected = false; // once it has, attempts make again a connection that was lost
    QList<HeldMessage> held;    // published before the first connection
    qint64 heldBytes = 0;
    int droppedUnconnected = 0; // past the bound, before the first connection
    // The script file and script object the lines name, learnt while the engine lives (it is gone by the
    // time this object ends).
    bool originKnown = false;
    QString scriptFile;
    QPointer<ScriptObject> scripts;
};
