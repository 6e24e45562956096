#pragma once

#include "ConsoleFrame.h"
#include "PollLink.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

class AccessKeyChannel;
class JournalFlusher;
class QAbstractSocket;
class QIODevice;
class QSerialPort;
class QTcpServer;
class QTcpSocket;
class QUdpSocket;
class VadazPKU;

// The polling thread of one serial line or one network group of consoles. It owns the transport
// (serial port, UDP socket, TCP client socket, or TCP server with its peers), sets it up again after
// every failure, and runs the exchange loop: console after console, one request goes out, the answer
// bytes are collected and every complete answer is handed to its console.
//
// Requests: a line serves its consoles round robin; a console that missed slowPollAfter answers in a
// row is polled at most once every slowPollMs. A console gets a step of an access-key task (the
// access-control console only), its current command, or an idle poll that lets it report its events.
// A command goes out again on every exchange until the console acknowledges it. An answer with data is
// acknowledged in front of the next request. After nonResponseLimit requests in a row without an
// answer the console's link is journalled as lost and the console is reset and polled afresh; when the
// transport itself fails, every console whose link was up is journalled as lost at once.
//
// A line is due for its next request once the console it served has answered, or answerTimeoutMs after
// the request. Input that arrives on a line before its next request belongs to the exchange in
// progress: once that exchange's answer has been handed on, it is dropped.
//
// Threads: the object is created and configured on the main thread and the console objects are moved
// to its thread; run() and everything it calls run there. Every wait in the loop is short or checks
// the running flag between short slices, so Stop() and the destructor end the thread by themselves.
class VadazCOM : public QThread
{
    Q_OBJECT
public:
    // Transports; a network group's mode is the connection type of its first console.
    enum Mode : quint8
    {
        SerialLine = 0,
        UdpWithHeader = 1,
        UdpPlain = 2,
        TcpClient = 3,
        TcpServerByAddress = 4, // each peer is matched to a line by its address
        TcpServerSinglePeer = 5 // whichever peer connected last is the line
    };

    // The waits of the loop. Tests shorten them.
    struct Timings
    {
        int answerTimeoutMs = 400;       // a request without an answer leaves its line due after this
        quint32 slowPollAfter = 10;      // missed answers in a row after which a console is polled slowly
        int slowPollMs = 1000;           // ... at most once in this time
        int retryPauseMs = 1000;         // between transport attempts
        int connectTimeoutMs = 1000;     // TCP client connection
        int peerConnectTimeoutMs = 2000; // an accepted peer must be connected within this
        int writeTimeoutMs = 100;
        int readWaitMs = 10;
        int firstPeerWaitMs = 100; // TCP server with no peer: wait for a connection
        int nextPeerWaitMs = 1;    // TCP server: look for a new connection after every pass
    };

    // Longer waits are cut into slices of this, with the running flag checked between them.
    static constexpr int stopCheckMs = 50;
    // The longest a line waits for a sync before it polls its consoles again.
    static constexpr int maxSyncHoldMs = 100;
    // The frame length of a mode-1 datagram is one byte.
    static constexpr int maxDatagramFrameBytes = 255;

    // How the records an answer brought are put on the disk before its acknowledgement: by the commit
    // (VadazEvent::syncToDisk), once for the answers of every console of the thread meanwhile (the
    // policy), or, as before that group commit, by a commit for each answer on the polling thread
    // itself. The second is kept only as the reference the event hand-over benchmark measures beside
    // the first; set before any polling thread starts.
    enum class SyncPolicy
    {
        GroupCommit,
        FileSystemPerAnswer
    };
    static void setSyncPolicy(SyncPolicy policy);
    static SyncPolicy syncPolicy();

    VadazCOM();
    ~VadazCOM() override;

    // The access-key channel, for the line of the access-control console; set before the consoles.
    void setKeyChannel(AccessKeyChannel *channel) { skd = channel; }
    // One line (modes 0, 3 and 5): the consoles in polling order and the network port. The mode is the
    // connection type of the first console (0 for an empty list).
    void setPKUList(const QList<VadazPKU *> &consoles, quint16 port);
    // One line per console address (modes 1, 2 and 4); the lines are served in ascending address order.
    void setPKUHash(const QHash<QHostAddress, QList<VadazPKU *>> &consolesByAddress, quint16 port);
    // A serial line (mode 0): after setPKUList with the line's consoles.
    void setSerialLine(const QString &portName, qint32 baudRate);
    void setTimings(const Timings &timings) { waits = timings; }

    Mode mode() const { return Mode(transportMode); }
    quint16 networkPort() const { return port; }

    // Sets the running flag and starts the thread.
    void startPolling();

    // The pause after every chunk read from a serial line: about 19.2 bit times, in microseconds (the
    // quotient taken as 16 bits, as the line rates below 293 Bd overflow it).
    static quint16 serialPauseUs(qint32 baudRate);
    // The 5-byte header of a mode-1 request datagram.
    static QByteArray udpRequestHeader(int frameLength, quint16 sequence);

public slots:
    // Ends the loop at its next check; every console is reset before run() returns.
    void Stop();

protected:
    void run() override;

private:
    using Lines = QList<PollLink *>;

    Lines lines();
    PollLink *lineOf(const QHostAddress &address);

    // Transport of one attempt.
    bool setUpTransport();
    void tearDownTransport();
    bool setUpSerial();
    bool setUpUdp();
    bool setUpTcpClient();
    bool setUpTcpServer();

    // The exchange loop and one pass of it per transport.
    void pollLoop();
    void serialPass();
    void udpPass();
    void tcpClientPass();
    void tcpServerPass();
    void singlePeerPass();
    // One pass on the single TCP connection of modes 3 and 5; false when the connection failed.
    bool socketExchange();
    void idlePass();

    // Request scheduling and answers.
    bool isDue(PollLink &line);
    // Every console of the line waits for the background sync of its answer's records: the line is
    // not polled meanwhile (up to maxSyncHoldMs), as each would only repeat its answer.
    bool heldForSync(PollLink &line);
    // Every console of the line awaits the sync and would only repeat its answer.
    bool allWaiting(const PollLink &line) const;
    // Every console of the thread awaits the sync and the last sync was quick: the polling thread
    // runs it itself (it would only wait otherwise), sparing the hand-over's two wake-ups.
    bool syncsHere();
    // An answer's records are written: the sync that acknowledges it, here, beside the polling, or
    // at the end of the line's round.
    void commitAnswers();
    // The answer to the last request is handled: the exchange's time is measured.
    void noteExchange();
    // The console's answer waits for the sync: polled, it would only hand the same answer over again
    // (a command for it waits as well, a sync at most).
    bool onlyRepeats(const PollLink &line, VadazPKU *console) const;
    // The console's last answer is acknowledged once the sync has covered its records.
    static bool awaitsSync(const PollLink &line, const VadazPKU *console);
    // Waits up to ms for input or, when a line is held for the sync, for the sync to end.
    bool waitForInputOrSync(QIODevice *device, int ms);
    VadazPKU *chooseConsole(PollLink &line);
    QByteArray buildRequest(PollLink &line);
    // The console's command or idle poll frame and its link bookkeeping, under the console's lock.
    QByteArray consoleFrame(VadazPKU *console);
    // Acknowledgements whose answers' records are on the disk by now join the line's next request.
    void releaseAcks(PollLink &line);
    void awaitSync(PollLink &line, VadazPKU *console, const QByteArray &ack);
    QByteArray buildKeyStep(PollLink &line, VadazPKU *console);
    void receiveFrame(PollLink &line, QByteArrayView bytes);
    void handleAnswer(PollLink &line, const ConsoleFrame &answer);
    // Resets every console of the line. After a transport outage, a console whose link was up is first
    // journalled as lost, and counted as silent so that its missed requests do not journal it again.
    void resetLine(PollLink &line, bool outage);

    enum WriteResult
    {
        Written,
        WriteFailed,
        WriteTimedOut
    };
    // Stream transports (serial, TCP): all bytes written within the write time-out.
    WriteResult writeAll(QIODevice *device, const QByteArray &bytes);
    // Hands what the device has, or brings within waitMs, to the line's receiver.
    void takeInput(PollLink &line, QIODevice *device, int waitMs);
    bool waitForInput(QIODevice *device, int ms);
    void waitForPeer(int ms);
    void readDatagrams();
    void dispatchDatagram(const QHostAddress &sender, const QByteArray &datagram);
    bool sendDatagrams(PollLink &line, const QByteArray &bytes);

    // TCP servers.
    void acceptPending();
    void acceptPeer(QTcpSocket *socket);
    void dropPeer(PollLink &line);
    // The line's transport ended: its consoles are journalled as lost where they were up, then polled afresh.
    void restartLine(PollLink &line);
    bool waitConnected(QAbstractSocket *socket, int timeoutMs);
    // Sleeps up to ms in slices; false as soon as the running flag is clear.
    bool pauseWhileRunning(int ms);

    // Error handlers: each sets linkFailed and logs only an error that differs from the last one logged.
    bool checkPortError(int stepCode);
    void reportSerialError(quint32 code, const QString &text, int stepCode);
    void logUdpError();
    void logTcpError(QAbstractSocket *socket);
    void logServerError();
    // Another program's socket on the UDP port (it may get the consoles' answers), looked at when the
    // port is bound and when one of its consoles falls silent: said once per change in who holds it.
    void noteUdpPortSharers();

    std::atomic<bool> running{false};
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> linkFailed{false};

    // The error codes last logged. No socket error is logged yet: connection refused is code 0.
    static constexpr quint32 noSocketError = 0xFFFFFFFE;
    quint32 lastSerialError = 0;
    quint32 lastSocketError = noSocketError;
    QString lastServerError;
    QString lastUdpSharers;
    bool consoleFellSilent = false; // a console of this thread has just lost its link (polling thread)
    bool syncHeld = false;          // a line waited for the sync in this pass
    QElapsedTimer sinceRequest;     // since the last request built, until its answer is handled
    qint64 exchangeUs = 0;          // the smoothed time of an exchange
    int polledConsoles = 0;         // of every line of the thread, while run() runs
    quint8 transportMode = SerialLine;
    AccessKeyChannel *skd = nullptr;
    Timings waits;

    // Transport of the current attempt; created and deleted on the polling thread.
    QSerialPort *serialPort = nullptr;
    QUdpSocket *udpSocket = nullptr;
    QTcpSocket *tcpSocket = nullptr; // mode 3: the client socket; mode 5: the one peer
    QTcpServer *tcpServer = nullptr;
    QHash<QHostAddress, QTcpSocket *> peers; // mode 4

    QString portName;
    qint32 baudRate = 0;
    quint16 port = 0;
    PollLink link;                                 // modes 0, 3, 5
    std::vector<std::unique_ptr<PollLink>> hashed; // modes 1, 2, 4, in address order
    QHash<QHostAddress, PollLink *> links;         // the same lines by address
    // The group commit of this thread's consoles' journals, while run() runs.
    std::unique_ptr<JournalFlusher> flusher;
};
