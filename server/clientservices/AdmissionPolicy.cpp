#include "AdmissionPolicy.h"

#include "OpenFileLimit.h"
#include "ProgramLogs.h"
#include "TcpFrame.h"

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <array>
#include <set>
#include <utility>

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

using Stage = AdmissionPolicy::Stage;

// The strangers reset for room at each stage, as the period's line says them: "3 silent, 2 partial".
QString stageCounts(const std::array<qint64, AdmissionPolicy::stageCount> &counts)
{
    static const char *const names[AdmissionPolicy::stageCount] = {"silent", "partial", "requested",
                                                                   "identified"};
    QStringList parts;
    for (std::size_t stage = 0; stage < counts.size(); ++stage) {
        if (counts[stage] > 0)
            parts << QStringLiteral("%1 %2").arg(counts[stage]).arg(QLatin1String(names[stage]));
    }
    return parts.join(QStringLiteral(", "));
}

// The strangers of the three ports, each port's thread entering and leaving its own, and the known
// clients: one table under one lock, never destroyed (a port's thread may still give a place back as the
// process ends).
class Strangers
{
public:
    AdmissionPolicy::Bounds setLimit(qint64 limit, qint64 ownFiles);
    AdmissionPolicy::Bounds bounds();
    AdmissionPolicy::Place enter(const QHostAddress &peer, quint16 port, QObject *holder,
                                 const std::function<void()> &makeRoom, int descriptor,
                                 AdmissionPolicy::FirstBytes firstBytes);
    void advance(AdmissionPolicy::Place place, Stage stage);
    bool know(AdmissionPolicy::Place place);
    void leave(AdmissionPolicy::Place place);
    int count();
    // Whether a stranger's line may go to the log now; counted when not.
    bool lineTaken(const QString &log, quint16 port);
    int knownCount();

private:
    struct Stranger
    {
        QHostAddress peer;
        quint16 port = 0;
        QObject *holder = nullptr;
        std::function<void()> makeRoom;
        Stage stage = Stage::Silent;
        // Looked at while nothing of the connection has been read (Silent).
        int descriptor = -1;
        AdmissionPolicy::FirstBytes firstBytes = nullptr;
        // Silent and within AdmissionPolicy::firstBytesGraceMs of its acceptance.
        bool fresh = true;
        qint64 enteredMs = 0;
    };
    // The strangers that have shown as much (Shown): the places of each address, oldest first (places
    // grow with time), and the addresses in the order they give room: the one holding the most
    // strangers first, of two holding as many the one whose oldest here came first (each by its count,
    // negated, and that place).
    struct ShownTable
    {
        QHash<QHostAddress, std::set<AdmissionPolicy::Place>> byAddress;
        std::set<std::pair<qsizetype, AdmissionPolicy::Place>> order;
    };
    // What a stranger has shown, least first: part of a handshake, or nothing for longer than the first
    // bytes of a client take; nothing yet, since its acceptance a moment ago (a client's first bytes are
    // on their way: it sends them as it connects); a whole request; an identification.
    static constexpr int shownLevels = 4;
    static int shown(const Stranger &stranger)
    {
        if (stranger.stage == Stage::Silent)
            return stranger.fresh ? 1 : 0;
        return stranger.stage == Stage::Partial ? 0 : int(stranger.stage);
    }

    void boundsTaken();
    // The stranger that goes to make room for one from peer, 0 while there is room.
    AdmissionPolicy::Place chooseLocked(const QHostAddress &peer);
    // The stranger that has shown least, of one address or of all (peer null): 0 when none.
    AdmissionPolicy::Place leastShownLocked(const QHostAddress *peer) const;
    // What the stranger has sent, looked at where it waits when the holder has read nothing of it yet: true
    // when that moves it to another place in the order (its stage taken now).
    bool lookedAtLocked(AdmissionPolicy::Place place);
    // The stranger's stage moves on (or its silence is no longer fresh), and its place in the tables with
    // it.
    void moveLocked(AdmissionPolicy::Place place, Stage stage, bool fresh);
    // The silent strangers whose grace is over take their places among the stalled.
    void ageLocked();
    // The fresh silent strangers of one address or of all, oldest first and at most freshLookedAtMost of
    // them besides the one chosen, looked at: true when any has sent something.
    bool lookedAtFreshLocked(const QHostAddress *peer, AdmissionPolicy::Place chosen);
    static constexpr qsizetype freshLookedAtMost = 64;
    // An address's places leave the order of the tables (in false) before its strangers change, and come
    // back after (in true).
    void orderLocked(const QHostAddress &peer, bool in);
    void takeFromTableLocked(int level, const QHostAddress &peer, AdmissionPolicy::Place place);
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
    std::array<ShownTable, shownLevels> tables;
    // The fresh silent ones, oldest first, and the clock of their grace (and of the logs' credit).
    std::set<AdmissionPolicy::Place> freshPlaces;
    QElapsedTimer clock;
    // The places of the known clients.
    QSet<AdmissionPolicy::Place> known;

    // The spell of resets for room, and the period being counted.
    bool spell = false;
    QElapsedTimer spellClock;
    qint64 spellCount = 0;
    QElapsedTimer periodClock;
    qint64 periodCount = 0;
    QMap<quint16, std::array<qint64, AdmissionPolicy::stageCount>> periodByPort;
    QHash<QHostAddress, qint64> periodByAddress;
    bool sumUpScheduled = false;

    // The credit of strangers' lines of each log, and the lines not written in the period being counted,
    // by log and port.
    struct LogCredit
    {
        int lines = AdmissionPolicy::strangerLineBurst;
        qint64 sinceMs = 0; // of clock: when the credit last grew, or was last full
    };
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
                                        const std::function<void()> &makeRoom, int descriptor,
                                        AdmissionPolicy::FirstBytes firstBytes)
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
    if (!clock.isValid())
        clock.start();
    const Stranger stranger{peer,       port,       holder, makeRoom,       Stage::Silent,
                            descriptor, firstBytes, true,   clock.elapsed()};
    held.insert(place, stranger);
    orderLocked(peer, false);
    byAddress[peer].append(place);
    tables[std::size_t(shown(stranger))].byAddress[peer].insert(place);
    freshPlaces.insert(place);
    orderLocked(peer, true);
    return place;
}

AdmissionPolicy::Place Strangers::chooseLocked(const QHostAddress &peer)
{
    const auto own = byAddress.constFind(peer);
    const bool atOwnBound = own != byAddress.cend() && own->size() >= limits.perAddress;
    if (!atOwnBound && held.size() < limits.inAll)
        return 0;
    ageLocked();
    // The one that has shown least goes (of one address at its own bound, of all otherwise); one that has
    // sent more than its stage says moves up first, and the choice is made again.
    for (;;) {
        const AdmissionPolicy::Place chosen = leastShownLocked(atOwnBound ? &peer : nullptr);
        if (chosen == 0)
            return 0;
        if (lookedAtLocked(chosen))
            continue;
        // A fresh one goes only when none has shown less: those beside it that have sent something since
        // (a flood's first bytes) go first.
        if (held.value(chosen).fresh && lookedAtFreshLocked(atOwnBound ? &peer : nullptr, chosen))
            continue;
        return chosen;
    }
}

bool Strangers::lookedAtFreshLocked(const QHostAddress *peer, AdmissionPolicy::Place chosen)
{
    QList<AdmissionPolicy::Place> fresh;
    const auto take = [&](const std::set<AdmissionPolicy::Place> &places) {
        for (auto it = places.cbegin(); it != places.cend() && fresh.size() < freshLookedAtMost; ++it) {
            if (*it != chosen)
                fresh << *it;
        }
    };
    if (peer) {
        const auto places = tables[1].byAddress.constFind(*peer);
        if (places != tables[1].byAddress.cend())
            take(*places);
    } else {
        take(freshPlaces);
    }
    bool moved = false;
    for (const AdmissionPolicy::Place place : std::as_const(fresh))
        moved = lookedAtLocked(place) || moved;
    return moved;
}

AdmissionPolicy::Place Strangers::leastShownLocked(const QHostAddress *peer) const
{
    for (const ShownTable &table : tables) {
        if (!peer) {
            // The address that holds the most strangers, its oldest that has shown as little; of two that
            // hold as many, the one whose oldest came first. A client alone at its address is taken only
            // when every address holds one, and none has shown less.
            if (!table.order.empty())
                return table.order.cbegin()->second;
            continue;
        }
        const auto places = table.byAddress.constFind(*peer);
        if (places != table.byAddress.cend() && !places->empty())
            return *places->cbegin();
    }
    return 0;
}

bool Strangers::lookedAtLocked(AdmissionPolicy::Place place)
{
    const auto it = held.find(place);
    if (it == held.end() || it->stage != Stage::Silent || it->descriptor < 0 || !it->firstBytes)
        return false;
    // The first bytes as they wait, enough for any identification before admission. (Should the holder
    // have closed the descriptor meanwhile, its place still held, what is read there tells a stage at
    // worst; nothing is taken from anyone.)
    char bytes[TcpFrame::maxLoginFrameSize + TcpFrame::headerSize];
    const ssize_t n = ::recv(it->descriptor, bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT);
    // (Once something has come, the holder's reading tells: the descriptor is not looked at again.)
    const Stage stage = n > 0 ? it->firstBytes(bytes, qsizetype(n)) : Stage::Silent;
    const int before = shown(*it);
    moveLocked(place, stage, it->fresh);
    return shown(held.value(place)) != before;
}

void Strangers::ageLocked()
{
    const qint64 graceFrom = clock.elapsed() - AdmissionPolicy::firstBytesGraceMs;
    while (!freshPlaces.empty()) {
        const AdmissionPolicy::Place oldest = *freshPlaces.cbegin();
        const auto it = held.constFind(oldest);
        if (it != held.cend() && it->enteredMs > graceFrom)
            return;
        moveLocked(oldest, Stage::Silent, false);
        freshPlaces.erase(oldest);
    }
}

void Strangers::moveLocked(AdmissionPolicy::Place place, Stage stage, bool fresh)
{
    const auto it = held.find(place);
    if (it == held.end())
        return;
    stage = qMax(stage, it->stage);
    fresh = fresh && it->fresh && stage == Stage::Silent;
    if (stage != Stage::Silent)
        it->descriptor = -1;
    const int from = shown(*it);
    it->stage = stage;
    it->fresh = fresh;
    if (!fresh)
        freshPlaces.erase(place);
    const int to = shown(*it);
    if (from == to)
        return;
    orderLocked(it->peer, false);
    takeFromTableLocked(from, it->peer, place);
    tables[std::size_t(to)].byAddress[it->peer].insert(place);
    orderLocked(it->peer, true);
}

void Strangers::orderLocked(const QHostAddress &peer, bool in)
{
    const qsizetype count = byAddress.value(peer).size();
    for (ShownTable &table : tables) {
        const auto places = table.byAddress.constFind(peer);
        if (places == table.byAddress.cend() || places->empty())
            continue;
        if (in)
            table.order.insert({-count, *places->cbegin()});
        else
            table.order.erase({-count, *places->cbegin()});
    }
}

void Strangers::takeFromTableLocked(int level, const QHostAddress &peer, AdmissionPolicy::Place place)
{
    ShownTable &table = tables[std::size_t(level)];
    const auto places = table.byAddress.find(peer);
    if (places == table.byAddress.end())
        return;
    places->erase(place);
    if (places->empty())
        table.byAddress.erase(places);
}

void Strangers::removeLocked(AdmissionPolicy::Place place)
{
    const auto it = held.find(place);
    if (it == held.end())
        return;
    const QHostAddress peer = it->peer;
    orderLocked(peer, false);
    const auto places = byAddress.find(peer);
    if (places != byAddress.end()) {
        places->removeOne(place);
        if (places->isEmpty())
            byAddress.erase(places);
    }
    takeFromTableLocked(shown(*it), peer, place);
    freshPlaces.erase(place);
    held.erase(it);
    orderLocked(peer, true);
}

void Strangers::advance(AdmissionPolicy::Place place, Stage stage)
{
    if (place == 0)
        return;
    QMutexLocker lock(&mutex);
    moveLocked(place, stage, true);
}

bool Strangers::know(AdmissionPolicy::Place place)
{
    if (place == 0)
        return true;
    QMutexLocker lock(&mutex);
    boundsTaken();
    if (known.contains(place))
        return true;
    if (known.size() >= limits.known)
        return false;
    // (One taken for room and admitted before its holder reset it is known all the same.)
    removeLocked(place);
    known.insert(place);
    return true;
}

void Strangers::leave(AdmissionPolicy::Place place)
{
    if (place == 0)
        return;
    QMutexLocker lock(&mutex);
    removeLocked(place);
    known.remove(place);
}

int Strangers::count()
{
    QMutexLocker lock(&mutex);
    return int(held.size());
}

int Strangers::knownCount()
{
    QMutexLocker lock(&mutex);
    return int(known.size());
}

void Strangers::countRoomLocked(const Stranger &gone)
{
    ++periodCount;
    auto byPort = periodByPort.find(gone.port);
    if (byPort == periodByPort.end())
        byPort = periodByPort.insert(gone.port, {});
    ++(*byPort)[std::size_t(gone.stage)];
    ++periodByAddress[gone.peer];
    if (spell)
        return;
    spell = true;
    spellClock.start();
    periodClock.start();
    spellCount = 0;
    qCritical("[AdmissionPolicy] Connections not yet known at their bound (%d in all, %d from one address; "
              "descriptor limit %lld): those that have shown least are reset to make room",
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
        ports << QStringLiteral("port %1: %2").arg(it.key()).arg(stageCounts(it.value()));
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
    if (!clock.isValid())
        clock.start();
    const qint64 now = clock.elapsed();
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
    bounds.known = int(qMax<qint64>(leastKnown, spare - bounds.inAll));
    return bounds;
}

AdmissionPolicy::Bounds AdmissionPolicy::setDescriptorLimit(qint64 limit, qint64 ownFiles)
{
    const Bounds bounds = strangerTable().setLimit(limit, ownFiles);
    qInfo("[AdmissionPolicy] Connections not yet known: at most %d at once, %d from one address; known "
          "clients: at most %d (descriptor limit %lld)",
          bounds.inAll, bounds.perAddress, bounds.known, static_cast<long long>(bounds.descriptorLimit));
    return bounds;
}

AdmissionPolicy::Bounds AdmissionPolicy::bounds()
{
    return strangerTable().bounds();
}

AdmissionPolicy::Place AdmissionPolicy::enter(const QHostAddress &peer, quint16 port, QObject *holder,
                                              const std::function<void()> &makeRoom, int descriptor,
                                              FirstBytes firstBytes)
{
    return strangerTable().enter(peer, port, holder, makeRoom, descriptor, firstBytes);
}

void AdmissionPolicy::advance(Place place, Stage stage)
{
    strangerTable().advance(place, stage);
}

bool AdmissionPolicy::know(Place place)
{
    return strangerTable().know(place);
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

int AdmissionPolicy::knownClients()
{
    return strangerTable().knownCount();
}

AdmissionPolicy::Stage AdmissionPolicy::framedFirstBytes(const char *bytes, qsizetype size)
{
    // Keep-alives show nothing; a whole message is the identification (the first a client sends).
    qsizetype at = 0;
    while (size - at >= TcpFrame::headerSize) {
        if ((quint8(bytes[at]) & 0xFE) != TcpFrame::markerPlain)
            return Stage::Partial;
        quint32 length = 0;
        for (int i = 4; i >= 1; --i)
            length = length << 8 | quint8(bytes[at + i]);
        if (length == 0) {
            at += TcpFrame::headerSize;
            continue;
        }
        return qint64(length) <= qint64(size - at - TcpFrame::headerSize) ? Stage::Identified
                                                                          : Stage::Partial;
    }
    return size > 0 ? Stage::Partial : Stage::Silent;
}

AdmissionPolicy::Stage AdmissionPolicy::httpFirstBytes(const char *bytes, qsizetype size)
{
    // A request is whole at its empty line.
    static constexpr char end[] = "\r\n\r\n";
    if (size <= 0)
        return Stage::Silent;
    return std::search(bytes, bytes + size, end, end + 4) != bytes + size ? Stage::Requested : Stage::Partial;
}

AdmissionPolicy::Stage AdmissionPolicy::tlsFirstBytes(const char *, qsizetype size)
{
    // The TLS handshake takes more than the client's first words: whatever came, it is under way.
    return size > 0 ? Stage::Partial : Stage::Silent;
}
