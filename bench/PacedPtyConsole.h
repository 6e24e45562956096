#pragma once

#include "SimModel.h"

#include <QList>
#include <QString>

#include <atomic>
#include <thread>

// The console side of the polling benchmark: the console simulator's consoles behind a pseudo-terminal
// whose line timing is modelled exactly, in a thread of its own that waits to within microseconds. A
// request is taken when its last byte would have arrived at the line's rate (10 bit times per byte from
// the moment its first byte was written), the answer starts at once, and each answer byte is written
// when it would have crossed the line; its waits end within microseconds (a sleep, then a spin). (The
// simulator's own pty transport paces with 1 ms timers, which at 115200 Bd is most of an exchange: a
// benchmark of the server needs a line that costs nothing but its bytes.)
class PacedPtyConsole
{
public:
    explicit PacedPtyConsole(qint32 baud);
    ~PacedPtyConsole();
    PacedPtyConsole(const PacedPtyConsole &) = delete;
    PacedPtyConsole &operator=(const PacedPtyConsole &) = delete;

    // Before start(): a console of the line; a silent one never answers.
    void addConsole(const SimConsoleSetup &setup, bool silent);

    bool start(QString *error);
    void stop();
    // The device the server opens as its serial port.
    QString slavePath() const { return slave; }
    // What the pseudo-terminal itself takes to hand a byte from one side to the other (the median over a
    // few hundred bytes each way, measured by start() before the server opens the line), in
    // nanoseconds: the system's part of every exchange, on top of the bytes' time on the line.
    qint64 deliveryNs() const { return delivery; }
    qint64 byteNs() const { return byteTimeNs; }

    // Data answers of all consoles not yet acknowledged by the server.
    int waitingAnswers() const { return waiting; }
    // Bytes that crossed the line in either direction since the last call.
    qint64 takeLineBytes() { return lineBytes.exchange(0); }
    // The latest any answer started after its request's last byte, in nanoseconds, since the last call.
    qint64 takeWorstLateNs() { return worstLateNs.exchange(0); }
    // The mean time from an answer's last byte to the next request's first, in nanoseconds, since the
    // last call: the pause the server keeps plus what it takes itself.
    qint64 takeMeanTurnaroundNs()
    {
        const qint64 n = turnarounds.exchange(0);
        const qint64 total = turnaroundTotalNs.exchange(0);
        return n > 0 ? total / n : 0;
    }

private:
    void run();
    qint64 measureDelivery(int rounds) const;

    qint64 byteTimeNs;
    QList<QPair<SimConsoleSetup, bool>> setups;
    qint64 delivery = 0;
    int master = -1;
    int slaveHold = -1;
    QString slave;
    std::thread worker;
    std::atomic<bool> stopping{false};
    std::atomic<int> waiting{0};
    std::atomic<qint64> lineBytes{0};
    std::atomic<qint64> worstLateNs{0};
    std::atomic<qint64> turnaroundTotalNs{0};
    std::atomic<qint64> turnarounds{0};
};
