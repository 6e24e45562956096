#pragma once

#include "ConsoleSimulator.h"
#include "VadazCOM.h"
#include "VadazPKU.h"

#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <vector>

// A polled console that keeps what reaches its answer processing, for tests on another thread. With
// journalEvents set, its data answers are also processed as a console's are (events journalled).
class CountingConsole : public VadazPKU
{
public:
    QList<QByteArray> processedData() const;
    int emptyAnswers() const;
    // When the polling thread built each request for this console: the start of its request timer
    // (ms of the monotonic clock), the server's own times, whenever the simulator gets to read them.
    QList<qint64> requestTimesMs() const;
    void requestSent() override;
    std::atomic<bool> journalEvents{false};

protected:
    void processEmptyAnswer() override;
    void processAnswerData(const QByteArray &payload) override;

private:
    mutable QMutex lock;
    QList<QByteArray> data;
    int empties = 0;
    QList<qint64> sentMs;
};

// The wire between the server's polling thread and the simulated consoles.
enum class Wire
{
    Pty,                // serial line on a pseudo-terminal (mode 0)
    Udp,                // UDP with the 5-byte header (mode 1)
    UdpPlain,           // UDP, plain frames (mode 2)
    TcpToConsole,       // the server connects to the console (mode 3)
    TcpServerByAddress, // the console connects; peers matched by address (mode 4)
    TcpSinglePeer       // the console connects; the last peer is the line (mode 5)
};

// Adds one row per wire to a data table with an int column "wire".
void addWireRows();

// The polling thread of one line with its consoles, against a console simulator on the wire. The
// consoles are numbered 1, 2, ... in the order of their addresses, each with its journals in the data
// folder the test set, and start as the server's start-up leaves them: unansweredCount at the limit.
class PollingRig
{
public:
    PollingRig();
    ~PollingRig();

    // Short waits that keep the tests quick.
    static VadazCOM::Timings quickTimings();
    // A loopback TCP port that was free a moment ago.
    static quint16 freePort();

    // With keys, the first console is the access-control console.
    bool start(Wire wire, const QList<quint8> &addresses, const VadazCOM::Timings &timings, quint8 limit = 20,
               AccessKeyChannel *keys = nullptr);
    // Asks the thread to stop and waits; false when it did not end within the time.
    bool stop(int withinMs = 2000);

    CountingConsole *console(quint8 address) const;
    QList<quint8> journalled(quint8 address) const; // event codes of the console's event journal
    int alarmCount(quint8 address) const;

    // Polls and commands (not acknowledgements) that reached the simulator, with their times.
    QList<ConsoleFrame> requests;
    QList<qint64> requestTimes;
    int requestCount() const { return int(requests.size()); }
    // Requests to one console.
    int requestsTo(quint8 address) const;
    // Breaks the wire as a failing transport does: a TCP connection dropped, or the serial line gone
    // (the pseudo-terminal closed) and back at the same path.
    bool breakWire();

    QTemporaryDir lineDir; // the serial line's path, which stays when the line is made anew
    ConsoleSimulator sim;
    std::vector<std::unique_ptr<CountingConsole>> consoles;
    std::unique_ptr<VadazCOM> poller;
    QElapsedTimer clock;
};
