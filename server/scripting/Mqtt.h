#pragma once

#include <QBasicTimer>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

class MosquittoClient;
class MqttHandOver;
class QThread;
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
//
// In the server, a script thread that is given up is stuck in a call: its clients are cut off from
// the supervisor's thread (MqttHandOver), so that none of them connects again under the identifier the
// file's client in the new thread uses, and what they held goes to that client, ahead of its own.
class Mqtt : public QObject
{
    Q_OBJECT
public:
    explicit Mqtt(QObject *parent = nullptr);
    ~Mqtt() override;

    // A message published before the first connection.
    struct HeldMessage
    {
        QString topic;
        QByteArray payload;
        bool retain;
    };
    // What waits for the first connection, and how many messages did not fit.
    struct Held
    {
        QList<HeldMessage> messages;
        qint64 bytes = 0;
        int dropped = 0;
        // Appends a message when it fits in the bound, else counts it; true when it fits.
        bool add(HeldMessage message);
        // Appends what later waits behind this, within the bound.
        void append(Held &&later);
    };
    // The object's held messages and whether it is cut off, shared with the hand-over, which reaches
    // them from the supervisor's thread.
    struct Outbox
    {
        std::mutex lock;
        Held held; // guarded by lock
        // Set once, under lock: no connection is made from then on, the one made is closed and what is
        // published is dropped. The client's network thread reads it too.
        std::atomic<bool> cutOff{false};
    };

    // Before the script runs, in the script thread, once the object is a global of the engine of the
    // script file fileName: what the file's clients in given-up threads held waits for this one's first
    // connection, ahead of what the script publishes, and should this thread be given up in turn,
    // handOver cuts this client off and takes what it holds.
    void followFile(const std::shared_ptr<MqttHandOver> &handOver, const QString &fileName);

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
    const std::shared_ptr<Outbox> outbox = std::make_shared<Outbox>();
    std::shared_ptr<MqttHandOver> handOver;
    // The script file and script object the lines name, learnt while the engine lives (it is gone by the
    // time this object ends).
    bool originKnown = false;
    QString scriptFile;
    QPointer<ScriptObject> scripts;
};

// What the MQTT clients of the server's script files held when their script thread was given up (the
// messages their scripts published before a first connection), kept for each file until the file's
// client in the thread that loads it again takes it over (Mqtt::followFile), and the clients that
// followed their files, by thread. Owned by the script supervisor and shared with its script threads;
// every method may be called from any thread.
class MqttHandOver
{
public:
    MqttHandOver() = default;
    ~MqttHandOver();
    MqttHandOver(const MqttHandOver &) = delete;
    MqttHandOver &operator=(const MqttHandOver &) = delete;

    // The clients living in thread (given up, stuck in a call) are cut off: none makes a connection
    // from now on, the one a client has is closed by its network thread, and the script's publishing
    // reaches nothing. What they held waits for their file's next client, behind what waited for it
    // already; that of a file in stoppedFiles, which is not loaded again, stays with its client, which
    // counts it in a line when it ends.
    void releaseClientsOf(QThread *thread, const QSet<QString> &stoppedFiles);
    // The messages waiting for a file's next client.
    int waitingFor(const QString &fileName) const;

private:
    friend class Mqtt;
    struct Follower
    {
        QThread *thread;
        QString file;
        std::shared_ptr<Mqtt::Outbox> outbox;
    };
    // The client's outbox takes what waits for its file, ahead of its own, and from now on the client
    // is released with its thread. Returns how many messages it took, and how many more had been
    // dropped.
    std::pair<qsizetype, int> enter(QThread *thread, const QString &fileName,
                                    const std::shared_ptr<Mqtt::Outbox> &outbox);
    void leave(const Mqtt::Outbox *outbox);

    mutable QMutex lock; // taken before an outbox's
    QList<Follower> followers;
    QHash<QString, Mqtt::Held> waiting;
};
