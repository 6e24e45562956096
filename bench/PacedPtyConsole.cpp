#include "PacedPtyConsole.h"

#include "SimConsole.h"
#include "SimLine.h"
#include "SimTransport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr qint64 bitsPerByte = 10;
constexpr qint64 nsPerSecond = 1000000000;

qint64 nowNs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * nsPerSecond + ts.tv_nsec;
}

// The last stretch of a wait is spun: a sleep ends up to tens of microseconds late.
constexpr qint64 spinNs = 60000;

// Returns at the moment (never before it), sleeping first and spinning the rest.
void waitUntil(qint64 due)
{
    if (due - nowNs() > spinNs) {
        const qint64 until = due - spinNs;
        const timespec at{time_t(until / nsPerSecond), long(until % nsPerSecond)};
        ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
    }
    while (nowNs() < due) {
    }
}

// What the simulated line hands its answers to: they are collected here and the loop puts them on the
// line byte by byte.
class LineEnd : public SimTransport
{
public:
    bool open(QString *) override { return true; }
    void close() override {}
    void write(const QByteArray &bytes) override { answers += bytes; }
    QString where() const override { return QString(); }
    void deliver(const QByteArray &request) { emit received(request); }

    QByteArray answers;
};

} // namespace

PacedPtyConsole::PacedPtyConsole(qint32 baud) : byteTimeNs(bitsPerByte * nsPerSecond / std::max(1, baud)) {}

PacedPtyConsole::~PacedPtyConsole()
{
    stop();
}

void PacedPtyConsole::addConsole(const SimConsoleSetup &setup, bool silent)
{
    setups.append({setup, silent});
}

bool PacedPtyConsole::start(QString *error)
{
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    char name[256] = {};
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0) {
        if (error)
            *error = QStringLiteral("pty: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        stop();
        return false;
    }
    slave = QString::fromLocal8Bit(name);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    // Held open so the line is raw before the server opens it.
    slaveHold = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios tio{};
    if (slaveHold >= 0 && ::tcgetattr(slaveHold, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(slaveHold, TCSANOW, &tio);
    }
    delivery = measureDelivery(300);
    stopping = false;
    worker = std::thread([this]() { run(); });
    return true;
}

qint64 PacedPtyConsole::measureDelivery(int rounds) const
{
    if (slaveHold < 0)
        return 0;
    // One byte at a time, each way, and the time until the other side can read it.
    const auto oneWay = [](int from, int to) {
        const char byte = 'x';
        const qint64 start = nowNs();
        if (::write(from, &byte, 1) != 1)
            return qint64(-1);
        char buffer[16];
        pollfd p{to, POLLIN, 0};
        if (::poll(&p, 1, 100) != 1 || ::read(to, buffer, sizeof buffer) <= 0)
            return qint64(-1);
        return nowNs() - start;
    };
    std::vector<qint64> times;
    for (int i = 0; i < rounds; ++i) {
        const qint64 down = oneWay(master, slaveHold);
        const qint64 up = oneWay(slaveHold, master);
        if (down >= 0 && up >= 0)
            times.push_back(down + up);
    }
    if (times.empty())
        return 0;
    std::sort(times.begin(), times.end());
    return times[times.size() / 2] / 2;
}

void PacedPtyConsole::stop()
{
    stopping = true;
    if (worker.joinable())
        worker.join();
    if (slaveHold >= 0)
        ::close(slaveHold);
    if (master >= 0)
        ::close(master);
    slaveHold = master = -1;
}

void PacedPtyConsole::run()
{
    // Sleeps of this thread end when asked, not up to 50 microseconds later.
    ::prctl(PR_SET_TIMERSLACK, 1UL);
    SimLine line;
    std::vector<SimConsole *> consoles;
    for (const auto &entry : std::as_const(setups)) {
        auto *console = new SimConsole(entry.first, &line);
        line.addConsole(console);
        consoles.push_back(console);
        if (entry.second)
            line.injectFault(SimFault(SimFault::Silence, -1, entry.first.address));
    }
    LineEnd lineEnd;
    line.setTransport(&lineEnd);

    struct Arrival
    {
        qint64 dueNs; // when its last byte has crossed the line
        QByteArray bytes;
    };
    QList<Arrival> arrivals;
    qint64 rxFreeNs = 0;
    // The answer on the line: byte i is complete at txStartNs + (i + 1) byte times.
    QByteArray tx;
    qint64 txStartNs = 0;
    qsizetype txSent = 0;
    qint64 lastAnswerByteNs = 0; // when the last byte of the latest whole answer was written
    char buffer[4096];

    while (!stopping) {
        for (;;) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            const qint64 readNs = nowNs();
            if (lastAnswerByteNs != 0) {
                turnaroundTotalNs += readNs - lastAnswerByteNs;
                ++turnarounds;
                lastAnswerByteNs = 0;
            }
            rxFreeNs = std::max(rxFreeNs, readNs) + qint64(n) * byteTimeNs;
            arrivals.append({rxFreeNs, QByteArray(buffer, int(n))});
            lineBytes += n;
        }
        qint64 now = nowNs();
        while (!arrivals.isEmpty() && arrivals.first().dueNs <= now) {
            const Arrival arrival = arrivals.takeFirst();
            lineEnd.deliver(arrival.bytes);
            if (!lineEnd.answers.isEmpty()) {
                if (txSent == tx.size()) {
                    // The answer starts the moment the request ends.
                    tx.clear();
                    txSent = 0;
                    txStartNs = arrival.dueNs;
                    const qint64 late = now - arrival.dueNs;
                    qint64 worst = worstLateNs;
                    while (late > worst && !worstLateNs.compare_exchange_weak(worst, late)) {
                    }
                }
                tx += std::exchange(lineEnd.answers, QByteArray());
            }
            int unacknowledged = 0;
            for (const SimConsole *console : consoles)
                unacknowledged += console->waitingAnswers();
            waiting = unacknowledged;
        }
        now = nowNs();
        if (txSent < tx.size()) {
            const qsizetype complete =
                std::min<qsizetype>(tx.size(), qsizetype((now - txStartNs) / byteTimeNs));
            if (complete > txSent) {
                const ssize_t n = ::write(master, tx.constData() + txSent, size_t(complete - txSent));
                if (n > 0) {
                    txSent += n;
                    lineBytes += n;
                    if (txSent == tx.size())
                        lastAnswerByteNs = nowNs();
                }
            }
        }

        qint64 next = std::numeric_limits<qint64>::max();
        if (txSent < tx.size())
            next = txStartNs + qint64(txSent + 1) * byteTimeNs;
        if (!arrivals.isEmpty())
            next = std::min(next, arrivals.first().dueNs);
        if (next != std::numeric_limits<qint64>::max()) {
            waitUntil(next);
        } else {
            // Nothing on the line: wait for the next request (and look at stopping now and then).
            pollfd p{master, POLLIN, 0};
            ::poll(&p, 1, 20);
        }
    }
}
