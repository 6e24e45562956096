#include "AdmissionPolicy.h"

#include "OpenFileLimit.h"
#include "ProgramLogs.h"

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

// The timer of a connection's deadline, a child of the connection.
const QString deadlineName = QStringLiteral("admissionDeadline");

void setSystemBuffer(QAbstractSocket *socket, int option, int bytes)
{
    const qintptr descriptor = socket->socketDescriptor();
    if (descriptor >= 0)
        ::setsockopt(int(descriptor), SOL_SOCKET, option, &bytes, sizeof bytes);
}

void setLinger(QAbstractSocket *socket, bool resetOnClose)
{
    const qintptr descriptor = socket->socketDescriptor();
    const linger setting{resetOnClose ? 1 : 0, 0};
    if (descriptor >= 0)
        ::setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &setting, sizeof setting);
}

// The strangers of the three ports, each port's thread entering and leaving its own: one table under one
// lock, never destroyed (a port's thread may still give a place back as the process ends).
class Strangers
{
public:
    AdmissionPolicy::Bounds setLimit(qint64 limit, qint64 ownFiles);
    AdmissionPolicy::Bounds bounds();
    AdmissionPolicy::Place enter(const QHostAddress &peer, quint16 port, QObject *holder,
                                 const std::function<void()> &makeRoom);
    void leave(AdmissionPolicy::Place place);
    int count();
    // Whether a stranger's line may go to the log now; counted when not.
    bool lineTaken(const QString &log, quint16 port);

private:
    struct Stranger
    {
        QHostAddress peer;
        quint16 port = 0;
        QObject *holder = nullptr;
        std::function<void()> makeRoom;
    };

    void boundsTaken();
    // The stranger that goes to make room for one from peer, 0 while there is room.
    AdmissionPolicy::Place chooseLocked(const QHostAddress &peer) const;
    void removeLocked(AdmissionPolicy::Place place);
    // A stranger was reset for room: counted, and the first of a spell of them said at once.
    void countRoomLocked(const Stranger &gone);
    // The end of a period: what was reset in it is said, and a period without any ends the spell.
    void sumUp();
    // Once a period from now, unless it is on its way already.
    void scheduleSumUpLocked();
    // The strangers' lines not written in the period, said and forgotten: "" for none.
    QString takeUnwrittenLocked();

    QMutex mutex;
    AdmissionPolicy::Bounds limits;
    bool limitsSet = false;
    AdmissionPolicy::Place lastPlace = 0;
    QHash<AdmissionPolicy::Place, Stranger> held;
    // The places of each address, oldest first (places grow with time).
    QHash<QHostAddress, QList<AdmissionPolicy::Place>> byAddress;

    // The spell of resets for room, and the period being counted.
    bool spell = false;
    QElapsedTimer spellClock;
    qint64 spellCount = 0;
    QElapsedTimer periodClock;
    qint64 periodCount = 0;
    QMap<quint16, qint64> periodByPort;
    QHash<QHostAddress, qint64> periodByAddress;
    bool sumUpScheduled = false;

    // The credit of strangers' lines of each log, and the lines not written in the period being counted,
    // by log and port.
    struct LogCredit
    {
        int lines = AdmissionPolicy::strangerLineBurst;
        qint64 sinceMs = 0; // of lineClock: when the credit last grew, or was last full
    };
    QElapsedTimer lineClock;
    QHash<QString, LogCredit> logCredits;
    QMap<QString, QMap<quint16, qint64>> unwritten;
};

Strangers &strangerTable()
{
    static auto *table = new Strangers;
    return *table;
}

AdmissionPolicy::Bounds Strangers::setLimit(qint64 limit, qint64 ownFiles)
{
    QMutexLocker lock(&mutex);
    limits = AdmissionPolicy::boundsFor(limit, ownFiles);
    limitsSet = true;
    return limits;
}

AdmissionPolicy::Bounds Strangers::bounds()
{
    QMutexLocker lock(&mutex);
    boundsTaken();
    return limits;
}

void Strangers::boundsTaken()
{
    if (limitsSet)
        return;
    limits = AdmissionPolicy::boundsFor(OpenFileLimit::current(), OpenFileLimit::serverReserve);
    limitsSet = true;
}

AdmissionPolicy::Place Strangers::enter(const QHostAddress &peer, quint16 port, QObject *holder,
                                        const std::function<void()> &makeRoom)
{
    QMutexLocker lock(&mutex);
    boundsTaken();
    // Room first: the one chosen leaves the table now, and its holder resets it in its own thread. (Its
    // holder gives back its places before it goes, under this lock: while the place is held here, so is
    // the holder.)
    while (const AdmissionPolicy::Place chosen = chooseLocked(peer)) {
        const Stranger gone = held.value(chosen);
        removeLocked(chosen);
        countRoomLocked(gone);
        QMetaObject::invokeMethod(gone.holder, gone.makeRoom, Qt::QueuedConnection);
    }
    const AdmissionPolicy::Place place = ++lastPlace;
    held.insert(place, {peer, port, holder, makeRoom});
    byAddress[peer].append(place);
    return place;
}

AdmissionPolicy::Place Strangers::chooseLocked(const QHostAddress &peer) const
{
    const auto own = byAddress.constFind(peer);
    if (own != byAddress.cend() && own->size() >= limits.perAddress)
        return own->first();
    if (held.size() < limits.inAll)
        return 0;
    // The address that holds the most goes first, its oldest; of two that hold as many, the one whose
    // oldest came first. A client alone at its address is taken only when every address holds one.
    AdmissionPolicy::Place chosen = 0;
    qsizetype most = 0;
    for (auto it = byAddress.cbegin(); it != byAddress.cend(); ++it) {
        const qsizetype n = it->size();
        if (n > most || (n == most && it->first() < chosen)) {
            most = n;
            chosen = it->first();
        }
    }
    return chosen;
}

void Strangers::removeLocked(AdmissionPolicy::Place place)
{
    const auto it = held.find(place);
    if (it == held.end())
        return;
    const auto places = byAddress.find(it->peer);
    if (places != byAddress.end()) {
        places->removeOne(place);
        if (places->isEmpty())
            byAddress.erase(places);
    }
    held.erase(it);
}

void Strangers::leave(AdmissionPolicy::Place place)
{
    if (place == 0)
        return;
    QMutexLocker lock(&mutex);
    removeLocked(place);
}

int Strangers::count()
{
    QMutexLocker lock(&mutex);
    return int(held.size());
}

void Strangers::countRoomLocked(const Stranger &gone)
{
    ++periodCount;
    ++periodByPort[gone.port];
    ++periodByAddress[gone.peer];
    if (spell)
        return;
    spell = true;
    spellClock.start();
    periodClock.start();
    spellCount = 0;
    qCritical("[AdmissionPolicy] Connections not yet known at their bound (%d in all, %d from one address; "
              "descriptor limit %lld): the oldest are reset to make room",
              limits.inAll, limits.perAddress, static_cast<long long>(limits.descriptorLimit));
    scheduleSumUpLocked();
}

void Strangers::scheduleSumUpLocked()
{
    // The lines leave from the main thread's loop, whichever port made room.
    QCoreApplication *application = QCoreApplication::instance();
    if (!application || sumUpScheduled)
        return;
    sumUpScheduled = true;
    QMetaObject::invokeMethod(
        application,
        [application]() {
            QTimer::singleShot(AdmissionPolicy::roomLinePeriodMs, application,
                               []() { strangerTable().sumUp(); });
        },
        Qt::QueuedConnection);
}

void Strangers::sumUp()
{
    QMutexLocker lock(&mutex);
    sumUpScheduled = false;
    // The lines not written in the period go in its line; a period of them alone has a line of its own.
    QString notWritten = takeUnwrittenLocked();
    if (!notWritten.isEmpty())
        scheduleSumUpLocked();
    if (!spell) {
        if (!notWritten.isEmpty())
            qCritical("[AdmissionPolicy] Connections not yet known: %s", qUtf8Printable(notWritten));
        return;
    }
    if (!notWritten.isEmpty())
        notWritten.prepend(QStringLiteral("; "));
    spellCount += periodCount;
    if (periodCount == 0) {
        spell = false;
        qCritical("[AdmissionPolicy] Connections not yet known under their bound again: %lld reset in %lld s "
                  "to make room%s",
                  static_cast<long long>(spellCount), static_cast<long long>(spellClock.elapsed() / 1000),
                  qUtf8Printable(notWritten));
        return;
    }
    QStringList ports;
    for (auto it = periodByPort.cbegin(); it != periodByPort.cend(); ++it)
        ports << QStringLiteral("port %1: %2").arg(it.key()).arg(it.value());
    QHostAddress most;
    qint64 mostCount = 0;
    for (auto it = periodByAddress.cbegin(); it != periodByAddress.cend(); ++it) {
        if (it.value() > mostCount) {
            mostCount = it.value();
            most = it.key();
        }
    }
    qCritical("[AdmissionPolicy] Connections not yet known at their bound: %lld reset in %lld s to make room "
              "(%s), the most from IP: %s (%lld)%s",
              static_cast<long long>(periodCount),
              static_cast<long long>((periodClock.elapsed() + 500) / 1000),
              qUtf8Printable(ports.join(QStringLiteral(", "))), qUtf8Printable(most.toString()),
              static_cast<long long>(mostCount), qUtf8Printable(notWritten));
    periodCount = 0;
    periodByPort.clear();
    periodByAddress.clear();
    periodClock.start();
    scheduleSumUpLocked();
}

// The strangers' lines.

bool Strangers::lineTaken(const QString &log, quint16 port)
{
    QMutexLocker lock(&mutex);
    if (!lineClock.isValid())
        lineClock.start();
    const qint64 now = lineClock.elapsed();
    auto credit = logCredits.find(log);
    if (credit == logCredits.end())
        credit = logCredits.insert(log, {AdmissionPolicy::strangerLineBurst, now});
    const qint64 earned = (now - credit->sinceMs) / AdmissionPolicy::strangerLineEveryMs;
    credit->lines = int(qMin<qint64>(AdmissionPolicy::strangerLineBurst, credit->lines + earned));
    credit->sinceMs += earned * AdmissionPolicy::strangerLineEveryMs;
    // A full credit earns nothing more: the next line starts the time again.
    if (credit->lines == AdmissionPolicy::strangerLineBurst)
        credit->sinceMs = now;
    if (credit->lines > 0) {
        --credit->lines;
        return true;
    }
    ++unwritten[log][port];
    scheduleSumUpLocked();
    return false;
}

QString Strangers::takeUnwrittenLocked()
{
    if (unwritten.isEmpty())
        return QString();
    // "Connections.log 18000; Critical.log 900 (port 5000: 800, port 8080: 100)"
    QStringList logs;
    for (auto log = unwritten.cbegin(); log != unwritten.cend(); ++log) {
        qint64 all = 0;
        QStringList ports;
        for (auto port = log->cbegin(); port != log->cend(); ++port) {
            all += port.value();
            if (port.key() != 0)
                ports << QStringLiteral("port %1: %2").arg(port.key()).arg(port.value());
        }
        logs << (ports.isEmpty() ? QStringLiteral("%1 %2").arg(log.key()).arg(all)
                                 : QStringLiteral("%1 %2 (%3)")
                                       .arg(log.key())
                                       .arg(all)
                                       .arg(ports.join(QStringLiteral(", "))));
    }
    unwritten.clear();
    return QStringLiteral("their lines not written (a log takes %1 at once, then one each %2 s): %3")
        .arg(AdmissionPolicy::strangerLineBurst)
        .arg(AdmissionPolicy::strangerLineEveryMs / 1000)
        .arg(logs.join(QStringLiteral("; ")));
}

} // namespace

void AdmissionPolicy::welcome(QAbstractSocket *socket)
{
    setSystemBuffer(socket, SO_SNDBUF, strangerSystemSendBytes);
    setSystemBuffer(socket, SO_RCVBUF, systemReadBytes);
    setLinger(socket, true);
}

void AdmissionPolicy::admit(QAbstractSocket *socket)
{
    endDeadline(socket);
    setSystemBuffer(socket, SO_SNDBUF, admittedSystemSendBytes);
    setLinger(socket, false);
}

void AdmissionPolicy::setDeadline(QObject *connection, int ms, const std::function<void()> &timeUp)
{
    auto *timer = connection->findChild<QTimer *>(deadlineName, Qt::FindDirectChildrenOnly);
    if (timer) {
        timer->disconnect();
    } else {
        timer = new QTimer(connection);
        timer->setObjectName(deadlineName);
        timer->setSingleShot(true);
    }
    QObject::connect(timer, &QTimer::timeout, connection, timeUp);
    timer->start(qMax(0, ms));
}

void AdmissionPolicy::endDeadline(QObject *connection)
{
    delete connection->findChild<QTimer *>(deadlineName, Qt::FindDirectChildrenOnly);
}

void AdmissionPolicy::resetNow(QAbstractSocket *socket)
{
    endDeadline(socket);
    setLinger(socket, true);
    socket->abort();
}

void AdmissionPolicy::resetOnClose(int descriptor)
{
    const linger now{1, 0};
    ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &now, sizeof now);
}

bool AdmissionPolicy::isResetOnClose(int descriptor)
{
    linger setting{};
    socklen_t size = sizeof setting;
    return ::getsockopt(descriptor, SOL_SOCKET, SO_LINGER, &setting, &size) == 0 && setting.l_onoff != 0 &&
           setting.l_linger == 0;
}

int AdmissionPolicy::systemUnsent(int descriptor)
{
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 || info.tcpi_state == TCP_CLOSE)
        return 0;
    int unsent = 0;
    return ::ioctl(descriptor, SIOCOUTQ, &unsent) == 0 ? unsent : 0;
}

void AdmissionPolicy::dropped(const char *transport, const QString &reason, const QHostAddress &peer)
{
    qCritical("[%s] %s, reset, IP: %s", transport, qUtf8Printable(reason), qUtf8Printable(peer.toString()));
}

AdmissionPolicy::RateLimit::RateLimit(int most, qint64 windowMs) : most(qMax(1, most)), windowMs(windowMs)
{
    times.reserve(this->most);
}

bool AdmissionPolicy::RateLimit::exceededBy(qint64 nowMs)
{
    // With `most` taken already, this one is one too many when the oldest of them lies within the window.
    if (times.size() < most) {
        times.append(nowMs);
        return exceeded;
    }
    exceeded = exceeded || nowMs - times.at(oldest) < windowMs;
    times[oldest] = nowMs;
    oldest = (oldest + 1) % most;
    return exceeded;
}

AdmissionPolicy::Bounds AdmissionPolicy::boundsFor(qint64 limit, qint64 ownFiles)
{
    // No process may open more than the system's own ceiling (a million by default), whatever its limit.
    constexpr qint64 ceiling = 1 << 20;
    Bounds bounds;
    bounds.descriptorLimit = limit < 0 ? ceiling : qMin(limit, ceiling);
    const qint64 spare = qMax<qint64>(0, bounds.descriptorLimit - qMax<qint64>(0, ownFiles));
    bounds.inAll = int(qMax<qint64>(leastInAll, spare / 2));
    bounds.perAddress = qMax(leastPerAddress, bounds.inAll / 4);
    return bounds;
}

AdmissionPolicy::Bounds AdmissionPolicy::setDescriptorLimit(qint64 limit, qint64 ownFiles)
{
    const Bounds bounds = strangerTable().setLimit(limit, ownFiles);
    qInfo("[AdmissionPolicy] Connections not yet known: at most %d at once, %d from one address "
          "(descriptor limit %lld)",
          bounds.inAll, bounds.perAddress, static_cast<long long>(bounds.descriptorLimit));
    return bounds;
}

AdmissionPolicy::Bounds AdmissionPolicy::bounds()
{
    return strangerTable().bounds();
}

AdmissionPolicy::Place AdmissionPolicy::enter(const QHostAddress &peer, quint16 port, QObject *holder,
                                              const std::function<void()> &makeRoom)
{
    return strangerTable().enter(peer, port, holder, makeRoom);
}

void AdmissionPolicy::leave(Place place)
{
    strangerTable().leave(place);
}

int AdmissionPolicy::strangers()
{
    return ::strangerTable().count();
}

bool AdmissionPolicy::strangerLine(const QString &log, quint16 port)
{
    return strangerTable().lineTaken(log, port);
}

void AdmissionPolicy::strangerDropped(const char *transport, quint16 port, const QString &reason,
                                      const QHostAddress &peer)
{
    if (strangerLine(ProgramLogs::critical, port))
        dropped(transport, reason, peer);
}
