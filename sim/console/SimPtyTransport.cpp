/*
 * Runs the simulated serial line on a pseudo-terminal and imitates its speed with one monotonic
 * clock. Incoming chunks pass from readMaster into a queue of due times, and releaseArrivals emits
 * them when they are due. Outgoing bytes collect in txPending, and sendDue writes as many as the
 * elapsed time permits. open() must succeed before write() has an effect, and close() drops
 * whatever is still queued in either direction.
 */
#include "SimPtyTransport.h"

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

SimPtyTransport::SimPtyTransport(const SimLinkSetup &s, QObject *parent) : SimTransport(parent), setup(s)
{
    txTimer.setTimerType(Qt::PreciseTimer);
    txTimer.setInterval(1);
    connect(&txTimer, &QTimer::timeout, this, &SimPtyTransport::sendDue);
    rxTimer.setTimerType(Qt::PreciseTimer);
    rxTimer.setSingleShot(true);
    connect(&rxTimer, &QTimer::timeout, this, &SimPtyTransport::releaseArrivals);
    clock.start();
}

SimPtyTransport::~SimPtyTransport()
{
    // Besides the descriptors, this takes away the symbolic link, which would otherwise outlive
    // the process.
    close();
}

qint64 SimPtyTransport::byteTimeNs() const
{
    return setup.paced ? lineByteNs(setup.baud) : 0;
}

bool SimPtyTransport::open(QString *error)
{
    close();
    auto fail = [&](const QString &step) {
        // The text is built before close(), whose own system calls may change errno.
        if (error)
            *error = QStringLiteral("pty: %1: %2").arg(step, QString::fromLocal8Bit(strerror(errno)));
        close();
        return false;
    };
    if (setup.baud <= 0) {
        if (error)
            *error = QStringLiteral("pty: line rate %1 is not positive").arg(setup.baud);
        return false;
    }
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0)
        return fail(QStringLiteral("posix_openpt"));
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return fail(QStringLiteral("grantpt"));
    char name[256] = {};
    if (::ptsname_r(master, name, sizeof name) != 0)
        return fail(QStringLiteral("ptsname"));
    slave = QString::fromLocal8Bit(name);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    // The simulator keeps the slave open itself: the line then survives the server closing and
    // reopening its port, and it is raw (no echo, no line editing) before the server sets it up.
    slaveHold = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (slaveHold < 0)
        return fail(QStringLiteral("open %1").arg(slave));
    termios tio{};
    if (::tcgetattr(slaveHold, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(slaveHold, TCSANOW, &tio);
    }

    if (!setup.linkPath.isEmpty()) {
        const QFileInfo existing(setup.linkPath);
        // Only a symbolic link is replaced. An ordinary file at this path is left alone and makes
        // QFile::link fail.
        if (existing.isSymLink())
            QFile::remove(setup.linkPath);
        if (!QFile::link(slave, setup.linkPath)) {
            if (error)
                *error = QStringLiteral("pty: cannot make the link %1 to %2").arg(setup.linkPath, slave);
            close();
            return false;
        }
    }

    notifier = new QSocketNotifier(master, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &SimPtyTransport::readMaster);
    return true;
}

void SimPtyTransport::close()
{
    txTimer.stop();
    rxTimer.stop();
    txPending.clear();
    arrivals.clear();
    // The notifier goes before the descriptor it watches is closed.
    delete notifier;
    notifier = nullptr;
    // The link may meanwhile point to another terminal, so it is removed only while it still leads
    // to this slave.
    if (!setup.linkPath.isEmpty() && QFileInfo(setup.linkPath).isSymLink() &&
        QFileInfo(setup.linkPath).symLinkTarget() == slave)
        QFile::remove(setup.linkPath);
    if (slaveHold >= 0)
        ::close(slaveHold);
    if (master >= 0)
        ::close(master);
    // The value -1 makes a repeated close() harmless and lets write() return early.
    slaveHold = master = -1;
}

QString SimPtyTransport::where() const
{
    return setup.linkPath.isEmpty() ? slave : setup.linkPath;
}

void SimPtyTransport::readMaster()
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        // The last byte of the chunk arrives once all of it has crossed the line.
        const qint64 now = clock.nsecsElapsed();
        // A chunk starts crossing only when the previous one is through. With 1 ms per byte, 4
        // bytes read at 10 ms are due at 14 ms, and 2 more read at 12 ms at 16 ms.
        rxFreeNs = std::max(rxFreeNs, now) + qint64(n) * byteTimeNs();
        arrivals.append({rxFreeNs, QByteArray(buffer, int(n))});
    }
    releaseArrivals();
}

void SimPtyTransport::releaseArrivals()
{
    const qint64 now = clock.nsecsElapsed();
    while (!arrivals.isEmpty() && arrivals.first().dueNs <= now)
        emit received(arrivals.takeFirst().bytes);
    // Rounded up to whole milliseconds, so the timer does not aim before the due time: 2.5 ms left
    // gives 3.
    if (!arrivals.isEmpty())
        rxTimer.start(int((arrivals.first().dueNs - now + 999999) / 1000000));
}

void SimPtyTransport::write(const QByteArray &bytes)
{
    if (master < 0 || bytes.isEmpty())
        return;
    // Without the fresh start, idle time would count as line time and the new bytes would leave in
    // a burst.
    if (txPending.isEmpty()) {
        // An idle line: timing starts afresh.
        txStartNs = clock.nsecsElapsed();
        txSent = 0;
    }
    txPending.append(bytes);
    if (!setup.paced)
        sendDue();
    if (!txPending.isEmpty() && !txTimer.isActive())
        txTimer.start();
}

void SimPtyTransport::sendDue()
{
    // Byte i is complete on the line at start + (i + 1) byte times.
    const qint64 byteTime = byteTimeNs();
    // Five and a half byte times after the start with 3 bytes sent, 2 are due. Unpaced, everything
    // pending is due.
    const qint64 due =
        byteTime > 0 ? (clock.nsecsElapsed() - txStartNs) / byteTime - txSent : qint64(txPending.size());
    const qsizetype count = std::min<qsizetype>(txPending.size(), qsizetype(std::max<qint64>(0, due)));
    if (count > 0) {
        const ssize_t n = ::write(master, txPending.constData(), size_t(count));
        // After a short or refused write the rest stays in txPending, and the running timer tries
        // again.
        if (n > 0) {
            txPending.remove(0, n);
            txSent += n;
        }
    }
    if (txPending.isEmpty())
        txTimer.stop();
}
