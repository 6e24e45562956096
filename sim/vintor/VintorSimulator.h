#pragma once

#include "ControllerSimulator.h"
#include "LocalFrame.h"
#include "SimScenario.h"
#include "SkdMessage.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTimer>

#include <optional>

class QTcpSocket;

// Stands in for Vintor, the outside program the key programmer reaches over TCP: it listens on an
// address and port, speaks the local channel's frames, announces channel 3 with a keep-alive period
// and keeps its side alive, and answers the access-key messages (SkdMessage.h) of channel 3 after the
// password of message 2. Searches, reads and writes work on the controller bus simulator's model
// (ControllerSimulator's controllers, their key memory run by the console simulator's key store), one
// step at a time, so the controllers seen through Vintor and through the direct link are the same.
//
// The session: a connection's first message must be 2 with the password: 3 (true, 0) on a match,
// 3 (false, 1) otherwise; any other first message gets 3 (false, 2). One connection holds the session
// at a time; another that gives the password gets 3 (false, 3). The session ends with its connection.
// Stop (4) ends the running task without a reply.
//
// On demand: silence (nothing is sent any more, not even keep-alives), refused sessions, and task
// errors (the next task reports an error at its first step, ending it or not).
//
//   VintorSimulator vintor;
//   vintor.setScenario(scenario);         // [controller A] sections; [link] address, port, answer-delay
//   vintor.setPassword("secret");
//   vintor.start(&error);
//   vintor.port();
//   vintor.bus().controller(5).keys;      // what controller 5 holds now
//
// Lives in the thread that created it and needs that thread's event loop.
class VintorSimulator : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 defaultPort = 55321;
    static constexpr qint32 defaultKeepAlivePeriodMs = 20000;
    // A controller that does not answer ends the task after this.
    static constexpr int defaultAnswerTimeoutMs = 1000;
    // Key records handled per step of a read or a write.
    static constexpr int recordsPerStep = 64;

    explicit VintorSimulator(QObject *parent = nullptr);
    ~VintorSimulator() override;

    // The controllers, the listening address and port (transport tcp-server; port 0: any free one)
    // and the time between two steps of a task (answer-delay). Stops the simulator first.
    void setScenario(const SimScenario &scenario);
    ControllerSimulator &bus() { return controllers; }
    const ControllerSimulator &bus() const { return controllers; }

    // Never logged or printed.
    void setPassword(const QByteArray &bytes) { password = bytes; }
    // The period announced with the channels; 0 announces none (the keep-alives then go every 5 s).
    void setKeepAlivePeriod(qint32 ms) { periodMs = ms; }
    qint32 keepAlivePeriod() const { return periodMs; }
    void setStepDelay(int ms) { stepDelayMs = ms; }
    void setAnswerTimeout(int ms) { answerTimeoutMs = ms; }

    bool start(QString *error = nullptr);
    void stop();
    bool isRunning() const { return server.isListening(); }
    quint16 port() const { return server.serverPort(); }
    QString where() const;

    // Faults.
    // Nothing more is sent on any connection while set; the keep-alives stop too.
    void setSilent(bool on) { silent = on; }
    // Every session request from now on is refused with the reason; -1 restores the ordinary rules.
    void refuseSessions(int reason) { refusal = reason; }
    // The next task reports the text at its first step; with last the task ends there.
    void failNextTask(const QString &text, bool last = true);
    // Closes every connection at once.
    void dropConnections();

    // What came in.
    int connectionCount() const { return int(peers.size()); }
    int connectionsAccepted() const { return accepted; }
    // Access-key messages of every connection, their codes in order of arrival.
    QList<qint8> requests() const { return requestCodes; }
    void clearRequests() { requestCodes.clear(); }
    int keepAlivesReceived() const { return keepAlives; }
    bool isTaskRunning() const { return task.has_value(); }

signals:
    void clientConnected();
    void clientDisconnected();
    void requestReceived(qint8 code);

private:
    struct Peer
    {
        QPointer<QTcpSocket> socket;
        LocalFrame reader;
        bool asked = false; // has sent its first access-key message
        bool granted = false;
        QElapsedTimer lastFrame;
    };

    struct Task
    {
        enum Kind
        {
            Search,
            Read,
            Write
        };
        Kind kind = Search;
        quint64 id = 0;
        quint8 address = 0;
        QList<quint8> scan;
        int done = 0;
        int total = 0;
        SimDevice device;
        SkdMessage::DeviceKeyTable table;
        SkdMessage::DeviceKeyList list;
        bool countChecked = false;
        bool waited = false; // for an absent controller's answer time
    };

    void accept();
    void readPeer(quint64 id);
    void dropPeer(quint64 id);
    void request(quint64 id, const QByteArray &payload);
    void openSession(quint64 id, Peer &peer, QDataStream &in);
    void startTask(Task &&next);
    void scheduleStep();
    void step();
    void searchStep();
    void readStep();
    void writeStep();
    // The task's controller is there and fit for the task; otherwise the task waits (an absent
    // controller's answer time) or ends with the error.
    bool controllerReady();
    void endTask(const QByteArray &lastMessage);
    void sendProgress();
    void sendToHolder(const QByteArray &message);
    void sendFrame(Peer &peer, quint8 channel, const QByteArray &payload);
    void keepAliveTick();

    ControllerSimulator controllers;
    QTcpServer server;
    QHostAddress listenAddress = QHostAddress(QHostAddress::LocalHost);
    quint16 listenPort = defaultPort;
    QByteArray password;
    qint32 periodMs = defaultKeepAlivePeriodMs;
    int stepDelayMs = 0;
    int answerTimeoutMs = defaultAnswerTimeoutMs;
    bool silent = false;
    int refusal = -1;
    std::optional<QPair<QString, bool>> injectedError;

    QMap<quint64, Peer> peers;
    quint64 nextPeerId = 1;
    quint64 holder = 0;
    int accepted = 0;
    QList<qint8> requestCodes;
    int keepAlives = 0;

    std::optional<Task> task;
    quint64 taskCounter = 0;
    QTimer stepTimer;
    QTimer keepAliveTimer;
};
