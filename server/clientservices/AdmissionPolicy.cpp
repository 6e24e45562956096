#include "AdmissionPolicy.h"

#include "Logging.h"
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
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>
#include <set>
#include <tuple>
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
using Place = AdmissionPolicy::Place;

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
    bool roomToAccept(QObject *listener, const std::function<void()> &resume);
    void roomNotTaken();
    void stopWaiting(QObject *listener);
    Place enter(const QHostAddress &peer, quint16 port, QObject *holder,
                const std::function<void()> &makeRoom, int descriptor, AdmissionPolicy::FirstBytes firstBytes,
                const AdmissionPolicy::Refuses &refuses);
    void advance(Place place, Stage stage);
    void spokeTo(Place place);
    void owesWords(Place place);
    void refused(Place place);
    bool know(Place place);
    void leave(Place place);
    int count();
    int knownCount();
    // Takes one line of the log's credit, if it has one.
    bool creditTaken(const QString &log);
    // Lines the log did not take, counted by port, or by address and what they said.
    void notWritten(const QString &log, quint16 port, qint64 lines);
    void notWritten(const QString &log, const QHostAddress &peer, AdmissionPolicy::Said said,
                    const QString &named, qint64 lines);
    // The end of a period: what was reset in it is said, and a period without any ends the spell. At the
    // server's stop, whatever was counted is said at once.
    void sumUp(bool atStop = false);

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
        AdmissionPolicy::Refuses refuses;
        // Within AdmissionPolicy::firstBytesGraceMs of its acceptance.
        bool fresh = true;
        // The server refused what it sent, or is dropping it.
        bool refused = false;
        // When the server last spoke to it, its answer due (of clock; -1: none due), and whether that answer
        // is overdue.
        qint64 spokeMs = -1;
        bool answerOverdue = false;
        // The server is to speak first, and has not yet.
        bool owed = false;
        qint64 enteredMs = 0;
        // The longest it took to answer the server's words.
        qint64 answerMs = -1;
    };
    // What a stranger has shown, least first (see AdmissionPolicy's rule).
    enum Shown
    {
        Refused,
        Stalled,
        // Nothing of a client's words sent yet: no answer within the answer's grace to the server's words
        // (a connector that stalls, or whose peer is slow; a web client silent after its upgrade, a TLS
        // client after the server's hello), part of a handshake or keep-alives in its first second,
        // nothing yet in its first second, nothing within the answer's grace of the server's words or
        // before its first words (a connector computing its answer, or waiting for its challenge).
        Unanswered,
        FreshPart,
        Fresh,
        SpokenTo,
        // A client's first words sent: its identification accepted, its answer to the challenge past the
        // answer's grace (a flood that stalls there, or a client whose answer lags: a loaded host, a slow
        // network), then a whole request or message not judged yet, or a TLS handshake under way.
        Overdue,
        GettingOn,
        Accepted,
        shownLevels
    };
    static int shown(const Stranger &stranger);
    // Those that may be clients are told apart by their addresses first: a client's first bytes or its
    // answer may lag by a moment, while a flood's address's connections go again and again. The others by
    // what they have shown alone.
    enum Tier
    {
        RefusedTier,
        StalledTier,
        MayBeClientTier,
        AcceptedTier,
        tiers
    };
    static int tierOf(int level)
    {
        static constexpr int tierOfLevel[shownLevels] = {RefusedTier,     StalledTier,     MayBeClientTier,
                                                         MayBeClientTier, MayBeClientTier, MayBeClientTier,
                                                         MayBeClientTier, MayBeClientTier, AcceptedTier};
        return tierOfLevel[level];
    }
    // The strangers that have shown as much: the places of each address, oldest first (places grow with
    // time).
    using ShownTable = QHash<QHostAddress, std::set<Place>>;
    // The order in which a tier gives room, by address and what its strangers have shown: the address
    // whose connections went most often without becoming clients first, of one address (or of two that
    // went as often) the one that has shown less, then the one whose oldest here came first (each by its
    // count, negated, its level and that place).
    using OrderKey = std::tuple<qint64, int, Place>;
    // The strangers of an address that went without becoming clients, in the last window and in this one,
    // and its strangers that became known clients.
    struct Arrivals
    {
        qint64 last = 0;
        qint64 now = 0;
        qint64 knownLast = 0;
        qint64 knownNow = 0;
    };

    void boundsTaken();
    // The strangers' places taken, those being reset for room and those kept for listeners included.
    qint64 takenLocked() const;
    // The stranger that has shown least, of one address or of all (peer null), looked at first: 0 when
    // none is left to choose.
    Place chooseLocked(const QHostAddress *peer);
    Place leastShownLocked(const QHostAddress *peer) const;
    // The chosen stranger is reset for room: it leaves the order (keeping its place until its socket is
    // closed) and its holder is asked to reset it. Its makeRoom is returned when the holder lives in the
    // calling thread and now is set, to be run once the lock is let go; else it is queued.
    std::function<void()> makeRoomLocked(Place chosen, bool now);
    // Near the bound room is made ahead, queued, so that a listener seldom has to wait for a stranger's
    // socket to close (AdmissionPolicy::roomAheadMost).
    void makeRoomAheadLocked();
    // What the stranger has sent, looked at where it waits when the holder has read nothing of it yet: true
    // when that moves it to another place in the order (its stage taken now).
    bool lookedAtLocked(Place place);
    // The fresh strangers of one address or of all, oldest first and at most freshLookedAtMost of them
    // besides the one chosen, looked at (those that are silent): true when any has sent something.
    bool lookedAtFreshLocked(const QHostAddress *peer, Place chosen);
    static constexpr qsizetype freshLookedAtMost = 64;
    // A change of the stranger (its stage, its silence no longer fresh, ...), and its place in the tables
    // with it.
    void changeLocked(Place place, const std::function<void(Stranger &)> &change);
    // The strangers whose first second is over, and those whose answer is overdue, take their places
    // (among the stalled, unless they have shown more).
    void ageLocked();
    // The time a stranger's answer to the server's words may take: a few times what the clients that got
    // in lately took, within the bounds.
    qint64 answerGraceLocked() const;
    // A new window of arrivals: the addresses' counts move on, and the order with them.
    void countArrivalsLocked();
    qint64 arrivalsOf(const QHostAddress &peer) const;
    // Counts one more of the address's strangers that went without becoming a known client (reset or
    // closed, whatever it had sent), or, known, that became one.
    void countArrivalLocked(const QHostAddress &peer, bool known);
    // An address's places leave the order of the tables (in false) before its strangers or its arrivals
    // change, and come back after (in true).
    void orderLocked(const QHostAddress &peer, bool in);
    void takeFromTableLocked(int level, const QHostAddress &peer, Place place);
    // The stranger leaves the table (its place with it unless it is kept, being reset for room).
    void removeLocked(Place place);
    // Places were given back: the listeners waiting for one are told.
    void wakeLocked();
    // A stranger was reset for room: counted, and the first of a spell of them said at once.
    void countRoomLocked(const Stranger &gone);
    // Once a period from now, unless it is on its way already.
    void scheduleSumUpLocked();
    // The strangers' lines not written in the period, said and forgotten: "" for none.
    QString takeUnwrittenLocked();

    QMutex mutex;
    AdmissionPolicy::Bounds limits;
    bool limitsSet = false;
    Place lastPlace = 0;
    QHash<Place, Stranger> held;
    // The places of each address, oldest first (places grow with time).
    QHash<QHostAddress, QList<Place>> byAddress;
    std::array<ShownTable, shownLevels> tables;
    std::array<std::set<OrderKey>, tiers> orders;
    // The fresh ones (in their first second), oldest first, and those whose answer to the server's words is
    // due (by when the server spoke), and the clock of their grace (and of the arrivals and the logs'
    // credit).
    std::set<Place> freshPlaces;
    std::set<std::pair<qint64, Place>> answerDue;
    QElapsedTimer clock;
    QHash<QHostAddress, Arrivals> arrivals;
    qint64 windowStartMs = 0;
    // How long the last clients that got in took to answer the server's words.
    std::array<qint64, AdmissionPolicy::answersWatched> answers{};
    int answersTaken = 0;
    // Strangers reset for room whose sockets are not closed yet; places kept for listeners.
    QSet<Place> leaving;
    qint64 kept = 0;
    // Listeners waiting for a place, in the order they came, and what tells each; and the places kept for
    // those that were told (a listener told takes the place given back for it, not another that is
    // accepting at that moment).
    struct Waiter
    {
        QObject *listener = nullptr;
        std::function<void()> resume;
    };
    QList<Waiter> waiting;
    QHash<QObject *, qint64> granted;
    // The places of the known clients.
    QSet<Place> known;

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
    // by log: by port, or by address and by what they said (refusals naming a workstation by the name and
    // the address).
    struct LogCredit
    {
        int lines = AdmissionPolicy::strangerLineBurst;
        qint64 sinceMs = 0; // of clock: when the credit last grew, or was last full
    };
    QHash<QString, LogCredit> logCredits;
    using Named = std::pair<QString, QHostAddress>;
    struct Unwritten
    {
        QMap<quint16, qint64> byPort;
        QHash<QHostAddress, qint64> byAddress;
        std::array<qint64, AdmissionPolicy::saidKinds> bySaid{};
        std::array<QHash<Named, qint64>, AdmissionPolicy::saidKinds> named;
        // Those of a name and address beyond what is counted apart.
        std::array<qint64, AdmissionPolicy::saidKinds> namedOthers{};
        qsizetype namedCount = 0;
    };
    QMap<QString, Unwritten> unwritten;
    // The most named of a table, in words: "ID: NOPE9 from 10.0.0.7 80, ..., the other 240 1318".
    static QString mostNamed(const QList<std::pair<qint64, QString>> &counts, qint64 others,
                             const QString &otherWhat);
};

Strangers &strangerTable()
{
    static auto *table = new Strangers;
    return *table;
}

int Strangers::shown(const Stranger &stranger)
{
    if (stranger.refused)
        return Refused;
    switch (stranger.stage) {
    case Stage::Silent:
        // A connector computes its answer to the challenge: the server spoke first.
        if (stranger.spokeMs >= 0)
            return stranger.answerOverdue ? Unanswered : SpokenTo;
        // (Silent while the server has not said its first words, however long its turn takes to come.)
        if (stranger.owed)
            return SpokenTo;
        return stranger.fresh ? Fresh : Stalled;
    case Stage::Partial:
        // (A client's first bytes may come in more than one piece; a flood's part of a handshake or its
        // keep-alives go before a client of its address that has sent nothing yet.)
        return stranger.fresh ? FreshPart : Stalled;
    case Stage::Requested:
        // (A handshake the server answered, whose client has not gone on within the answer's grace, has
        // stopped there: it has said nothing of a client's own words.)
        return stranger.answerOverdue ? Unanswered : GettingOn;
    case Stage::Identified:
        return stranger.answerOverdue ? Overdue : Accepted;
    }
    return Stalled;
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
    if (!clock.isValid())
        clock.start();
    if (limitsSet)
        return;
    limits = AdmissionPolicy::boundsFor(OpenFileLimit::current(), OpenFileLimit::serverReserve);
    limitsSet = true;
}

qint64 Strangers::takenLocked() const
{
    return qint64(held.size()) + leaving.size() + kept;
}

bool Strangers::roomToAccept(QObject *listener, const std::function<void()> &resume)
{
    for (int attempt = 0;; ++attempt) {
        std::function<void()> makeRoomNow;
        {
            QMutexLocker lock(&mutex);
            boundsTaken();
            countArrivalsLocked();
            const auto waits = std::find_if(waiting.begin(), waiting.end(), [listener](const Waiter &waiter) {
                return waiter.listener == listener;
            });
            // A place kept for it, or one free.
            const auto grant = granted.find(listener);
            const bool room = grant != granted.end() || takenLocked() < limits.inAll;
            if (room) {
                if (grant == granted.end())
                    ++kept;
                else if (--grant.value() == 0)
                    granted.erase(grant);
                if (waits != waiting.end())
                    waiting.erase(waits);
                makeRoomAheadLocked();
                return true;
            }
            // Room is made once per call, and only while fewer strangers are on their way out than
            // listeners wait: a stranger whose holder lives elsewhere, or that does not go at once, gives
            // its place back later, and the listener waits for it.
            const qsizetype waiters = waiting.size() + (waits == waiting.end() ? 1 : 0);
            const Place chosen = attempt == 0 && leaving.size() < waiters ? chooseLocked(nullptr) : 0;
            if (chosen != 0)
                makeRoomNow = makeRoomLocked(chosen, true);
            if (!makeRoomNow) {
                if (waits == waiting.end())
                    waiting.append({listener, resume});
                else
                    waits->resume = resume;
                return false;
            }
        }
        // (Without the lock: the holder gives the place back as it resets the socket.)
        makeRoomNow();
    }
}

void Strangers::makeRoomAheadLocked()
{
    const qint64 ahead = qBound(1, limits.inAll / 8, int(AdmissionPolicy::roomAheadMost));
    if (takenLocked() <= limits.inAll - ahead || leaving.size() >= ahead)
        return;
    if (const Place chosen = chooseLocked(nullptr))
        makeRoomLocked(chosen, false);
}

void Strangers::roomNotTaken()
{
    QMutexLocker lock(&mutex);
    if (kept > 0)
        --kept;
    wakeLocked();
}

void Strangers::stopWaiting(QObject *listener)
{
    QMutexLocker lock(&mutex);
    waiting.removeIf([listener](const Waiter &waiter) { return waiter.listener == listener; });
    // The places kept for it go to the others.
    kept -= granted.take(listener);
    wakeLocked();
}

Place Strangers::enter(const QHostAddress &peer, quint16 port, QObject *holder,
                       const std::function<void()> &makeRoom, int descriptor,
                       AdmissionPolicy::FirstBytes firstBytes, const AdmissionPolicy::Refuses &refuses)
{
    QMutexLocker lock(&mutex);
    boundsTaken();
    countArrivalsLocked();
    // An address at its own bound gives room from its own strangers.
    const auto own = byAddress.constFind(peer);
    if (own != byAddress.cend() && own->size() >= limits.perAddress) {
        if (const Place chosen = chooseLocked(&peer))
            makeRoomLocked(chosen, false);
    }
    // The place kept for the connection by its listener; without one (no listener asked), room is made
    // as it comes.
    if (kept > 0) {
        --kept;
    } else if (takenLocked() >= limits.inAll) {
        if (const Place chosen = chooseLocked(nullptr))
            makeRoomLocked(chosen, false);
    }
    const Place place = ++lastPlace;
    Stranger stranger;
    stranger.peer = peer;
    stranger.port = port;
    stranger.holder = holder;
    stranger.makeRoom = makeRoom;
    stranger.descriptor = descriptor;
    stranger.firstBytes = firstBytes;
    stranger.refuses = refuses;
    stranger.enteredMs = clock.elapsed();
    held.insert(place, stranger);
    orderLocked(peer, false);
    byAddress[peer].append(place);
    tables[std::size_t(shown(stranger))][peer].insert(place);
    freshPlaces.insert(place);
    orderLocked(peer, true);
    return place;
}

Place Strangers::chooseLocked(const QHostAddress *peer)
{
    ageLocked();
    // The one that has shown least goes (of one address at its own bound, of all otherwise); one that has
    // sent more than its stage says moves up first, and the choice is made again.
    for (;;) {
        const Place chosen = leastShownLocked(peer);
        if (chosen == 0)
            return 0;
        if (lookedAtLocked(chosen))
            continue;
        // A fresh one goes only when none has shown less: those beside it that have sent something since
        // (a flood's first bytes) go first.
        if (shown(held.value(chosen)) == Fresh && lookedAtFreshLocked(peer, chosen))
            continue;
        return chosen;
    }
}

std::function<void()> Strangers::makeRoomLocked(Place chosen, bool now)
{
    const Stranger gone = held.value(chosen);
    removeLocked(chosen);
    // Its place stays taken until its socket is closed.
    leaving.insert(chosen);
    countArrivalLocked(gone.peer, false);
    countRoomLocked(gone);
    // (Its holder gives back its places before it goes, under this lock: while the place is held here, so
    // is the holder.)
    if (now && gone.holder->thread() == QThread::currentThread())
        return gone.makeRoom;
    QMetaObject::invokeMethod(gone.holder, gone.makeRoom, Qt::QueuedConnection);
    return {};
}

bool Strangers::lookedAtFreshLocked(const QHostAddress *peer, Place chosen)
{
    QList<Place> fresh;
    const auto take = [&](const std::set<Place> &places) {
        for (auto it = places.cbegin(); it != places.cend() && fresh.size() < freshLookedAtMost; ++it) {
            if (*it != chosen)
                fresh << *it;
        }
    };
    if (peer) {
        const auto places = tables[Fresh].constFind(*peer);
        if (places != tables[Fresh].cend())
            take(*places);
    } else {
        take(freshPlaces);
    }
    bool moved = false;
    for (const Place place : std::as_const(fresh))
        moved = lookedAtLocked(place) || moved;
    return moved;
}

Place Strangers::leastShownLocked(const QHostAddress *peer) const
{
    if (!peer) {
        for (const std::set<OrderKey> &order : orders) {
            if (!order.empty())
                return std::get<2>(*order.cbegin());
        }
        return 0;
    }
    // At the address's own bound: its stranger that has shown least, its oldest of those.
    for (const ShownTable &table : tables) {
        const auto places = table.constFind(*peer);
        if (places != table.cend() && !places->empty())
            return *places->cbegin();
    }
    return 0;
}

bool Strangers::lookedAtLocked(Place place)
{
    const auto it = held.find(place);
    if (it == held.end() || it->stage != Stage::Silent || it->descriptor < 0 || !it->firstBytes)
        return false;
    // The first bytes as they wait, enough for any identification before admission (and a TLS
    // ClientHello). (Should the holder have closed the descriptor meanwhile, its place still held, what is
    // read there tells a stage at worst; nothing is taken from anyone.)
    char bytes[TcpFrame::maxLoginFrameSize + TcpFrame::headerSize];
    const ssize_t n = ::recv(it->descriptor, bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT);
    // (Once something has come, the holder's reading tells: the descriptor is not looked at again.)
    const Stage stage = n > 0 ? it->firstBytes(bytes, qsizetype(n)) : Stage::Silent;
    // Words the server refuses rank as refused from now on, before the holder has read them.
    const bool refused = stage >= Stage::Requested && it->refuses && it->refuses(bytes, qsizetype(n));
    const int before = shown(*it);
    changeLocked(place, [stage, refused](Stranger &stranger) {
        stranger.stage = qMax(stage, stranger.stage);
        stranger.refused = stranger.refused || refused;
    });
    return shown(held.value(place)) != before;
}

void Strangers::ageLocked()
{
    const qint64 graceFrom = clock.elapsed() - AdmissionPolicy::firstBytesGraceMs;
    while (!freshPlaces.empty()) {
        const Place oldest = *freshPlaces.cbegin();
        const auto it = held.constFind(oldest);
        if (it != held.cend() && it->fresh) {
            // (Places grow with their acceptance: the rest are younger.)
            if (it->enteredMs > graceFrom)
                break;
            changeLocked(oldest, [](Stranger &stranger) { stranger.fresh = false; });
        }
        freshPlaces.erase(oldest);
    }
    const qint64 answerFrom = clock.elapsed() - answerGraceLocked();
    while (!answerDue.empty() && answerDue.cbegin()->first <= answerFrom) {
        const Place place = answerDue.cbegin()->second;
        answerDue.erase(answerDue.cbegin());
        changeLocked(place, [](Stranger &stranger) { stranger.answerOverdue = true; });
    }
}

void Strangers::countArrivalLocked(const QHostAddress &peer, bool known)
{
    // (The order holds each address by its count: out before it changes, in after.)
    orderLocked(peer, false);
    Arrivals &counted = arrivals[peer];
    if (arrivals.size() > AdmissionPolicy::arrivalAddressesMost)
        arrivals.remove(peer);
    else
        ++(known ? counted.knownNow : counted.now);
    orderLocked(peer, true);
}

qint64 Strangers::answerGraceLocked() const
{
    if (answersTaken == 0)
        return AdmissionPolicy::firstBytesGraceMs;
    const auto taken = answers.cbegin() + qMin<qsizetype>(answersTaken, qsizetype(answers.size()));
    const qint64 slowest = *std::max_element(answers.cbegin(), taken);
    return qBound(qint64(AdmissionPolicy::answerGraceLeastMs), AdmissionPolicy::answerGraceTimes * slowest,
                  qint64(AdmissionPolicy::firstBytesGraceMs));
}

void Strangers::changeLocked(Place place, const std::function<void(Stranger &)> &change)
{
    const auto it = held.find(place);
    if (it == held.end())
        return;
    const int from = shown(*it);
    Stranger changed = *it;
    change(changed);
    // Its reading tells from now on.
    if (changed.stage != Stage::Silent)
        changed.descriptor = -1;
    if (!changed.fresh)
        freshPlaces.erase(place);
    const int to = shown(changed);
    if (from == to) {
        *it = std::move(changed);
        return;
    }
    orderLocked(it->peer, false);
    takeFromTableLocked(from, it->peer, place);
    *it = std::move(changed);
    tables[std::size_t(to)][it->peer].insert(place);
    orderLocked(it->peer, true);
}

void Strangers::countArrivalsLocked()
{
    const qint64 now = clock.elapsed();
    if (now - windowStartMs < AdmissionPolicy::arrivalWindowMs)
        return;
    const qint64 windows = (now - windowStartMs) / AdmissionPolicy::arrivalWindowMs;
    windowStartMs += windows * AdmissionPolicy::arrivalWindowMs;
    // Every address's count changes at once: the order is made again.
    for (std::set<OrderKey> &order : orders)
        order.clear();
    for (auto it = arrivals.begin(); it != arrivals.end();) {
        it->last = windows == 1 ? it->now : 0;
        it->knownLast = windows == 1 ? it->knownNow : 0;
        it->now = 0;
        it->knownNow = 0;
        if (it->last == 0 && it->knownLast == 0)
            it = arrivals.erase(it);
        else
            ++it;
    }
    for (int level = 0; level < shownLevels; ++level) {
        const ShownTable &table = tables[std::size_t(level)];
        for (auto it = table.cbegin(); it != table.cend(); ++it) {
            if (!it->empty())
                orders[std::size_t(tierOf(level))].insert({-arrivalsOf(it.key()), level, *it->cbegin()});
        }
    }
}

qint64 Strangers::arrivalsOf(const QHostAddress &peer) const
{
    // What went from an address without becoming a client: a site whose workstations log in again and
    // again is no flood. (A stranger's address has arrived once at least, an address not counted too.)
    const Arrivals counted = arrivals.value(peer);
    return qMax<qint64>(1, counted.last + counted.now - counted.knownLast - counted.knownNow);
}

void Strangers::orderLocked(const QHostAddress &peer, bool in)
{
    const qint64 often = arrivalsOf(peer);
    for (int level = 0; level < shownLevels; ++level) {
        const ShownTable &table = tables[std::size_t(level)];
        const auto places = table.constFind(peer);
        if (places == table.cend() || places->empty())
            continue;
        std::set<OrderKey> &order = orders[std::size_t(tierOf(level))];
        if (in)
            order.insert({-often, level, *places->cbegin()});
        else
            order.erase({-often, level, *places->cbegin()});
    }
}

void Strangers::takeFromTableLocked(int level, const QHostAddress &peer, Place place)
{
    ShownTable &table = tables[std::size_t(level)];
    const auto places = table.find(peer);
    if (places == table.end())
        return;
    places->erase(place);
    if (places->empty())
        table.erase(places);
}

void Strangers::removeLocked(Place place)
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
    if (it->spokeMs >= 0)
        answerDue.erase({it->spokeMs, place});
    held.erase(it);
    orderLocked(peer, true);
}

void Strangers::wakeLocked()
{
    // Each free place goes to the listener that has waited longest, kept for it until it asks again.
    while (!waiting.isEmpty() && takenLocked() < limits.inAll) {
        const Waiter waiter = waiting.takeFirst();
        ++kept;
        ++granted[waiter.listener];
        QMetaObject::invokeMethod(waiter.listener, waiter.resume, Qt::QueuedConnection);
    }
}

void Strangers::advance(Place place, Stage stage)
{
    if (place == 0)
        return;
    QMutexLocker lock(&mutex);
    countArrivalsLocked();
    const auto it = held.constFind(place);
    if (it == held.cend())
        return;
    // A whole request after the server's words is the answer they were waiting for.
    const bool answered = stage >= Stage::Requested && it->spokeMs >= 0;
    const qint64 took = answered ? clock.elapsed() - it->spokeMs : -1;
    if (answered)
        answerDue.erase({it->spokeMs, place});
    changeLocked(place, [stage, answered, took](Stranger &stranger) {
        stranger.stage = qMax(stage, stranger.stage);
        if (answered) {
            stranger.spokeMs = -1;
            stranger.answerOverdue = false;
            stranger.answerMs = qMax(stranger.answerMs, took);
        }
    });
}

void Strangers::spokeTo(Place place)
{
    if (place == 0)
        return;
    QMutexLocker lock(&mutex);
    countArrivalsLocked();
    const auto it = held.constFind(place);
    if (it == held.cend())
        return;
    // The client's next step is due from the server's latest words.
    if (it->spokeMs >= 0)
        answerDue.erase({it->spokeMs, place});
    const qint64 now = clock.elapsed();
    answerDue.insert({now, place});
    changeLocked(place, [now](Stranger &stranger) {
        stranger.spokeMs = now;
        stranger.answerOverdue = false;
    });
}

void Strangers::owesWords(Place place)
{
    if (place == 0)
        return;
    QMutexLocker lock(&mutex);
    countArrivalsLocked();
    changeLocked(place, [](Stranger &stranger) { stranger.owed = true; });
}

void Strangers::refused(Place place)
{
    if (place == 0)
        return;
    QMutexLocker lock(&mutex);
    countArrivalsLocked();
    changeLocked(place, [](Stranger &stranger) { stranger.refused = true; });
}

bool Strangers::know(Place place)
{
    if (place == 0)
        return true;
    QMutexLocker lock(&mutex);
    boundsTaken();
    countArrivalsLocked();
    if (known.contains(place))
        return true;
    if (known.size() >= limits.known)
        return false;
    // (One taken for room and admitted before its holder reset it is known all the same.)
    const auto it = held.constFind(place);
    if (it != held.cend()) {
        const QHostAddress peer = it->peer;
        // How long a client took to answer, for what others may take.
        if (it->answerMs >= 0)
            answers[std::size_t(answersTaken++ % AdmissionPolicy::answersWatched)] = it->answerMs;
        removeLocked(place);
        // Its address brought a client.
        countArrivalLocked(peer, true);
    }
    leaving.remove(place);
    known.insert(place);
    wakeLocked();
    return true;
}

void Strangers::leave(Place place)
{
    if (place == 0)
        return;
    QMutexLocker lock(&mutex);
    countArrivalsLocked();
    const auto it = held.constFind(place);
    if (it != held.cend()) {
        const QHostAddress peer = it->peer;
        removeLocked(place);
        countArrivalLocked(peer, false);
    }
    leaving.remove(place);
    known.remove(place);
    wakeLocked();
}

int Strangers::count()
{
    QMutexLocker lock(&mutex);
    return int(held.size() + leaving.size());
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

void Strangers::sumUp(bool atStop)
{
    QMutexLocker lock(&mutex);
    if (!atStop)
        sumUpScheduled = false;
    // The lines not written in the period go in its line; a period of them alone has a line of its own.
    // At the stop what no line has said yet is said at once, and a spell of resets ends with the server.
    QString notWritten = takeUnwrittenLocked();
    if (!notWritten.isEmpty() && !atStop)
        scheduleSumUpLocked();
    const char *head = atStop ? "[AdmissionPolicy] Connections not yet known, as the server stops"
                              : "[AdmissionPolicy] Connections not yet known";
    if (!spell || (atStop && periodCount == 0)) {
        spell = spell && !atStop;
        if (!notWritten.isEmpty())
            qCritical("%s: %s", head, qUtf8Printable(notWritten));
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
    qCritical("%s%s: %lld reset in %lld s to make room (%s), the most from IP: %s (%lld)%s", head,
              atStop ? "" : " at their bound", static_cast<long long>(periodCount),
              static_cast<long long>((periodClock.elapsed() + 500) / 1000),
              qUtf8Printable(ports.join(QStringLiteral(", "))), qUtf8Printable(most.toString()),
              static_cast<long long>(mostCount), qUtf8Printable(notWritten));
    periodCount = 0;
    periodByPort.clear();
    periodByAddress.clear();
    periodClock.start();
    if (atStop)
        spell = false;
    else
        scheduleSumUpLocked();
}

// The strangers' lines.

bool Strangers::creditTaken(const QString &log)
{
    QMutexLocker lock(&mutex);
    boundsTaken();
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
    if (credit->lines <= 0)
        return false;
    --credit->lines;
    return true;
}

void Strangers::notWritten(const QString &log, quint16 port, qint64 lines)
{
    QMutexLocker lock(&mutex);
    unwritten[log].byPort[port] += lines;
    scheduleSumUpLocked();
}

void Strangers::notWritten(const QString &log, const QHostAddress &peer, AdmissionPolicy::Said said,
                           const QString &named, qint64 lines)
{
    if (lines <= 0)
        return;
    QMutexLocker lock(&mutex);
    Unwritten &counts = unwritten[log];
    counts.byAddress[peer] += lines;
    const auto kind = std::size_t(said);
    counts.bySaid[kind] += lines;
    if (said == AdmissionPolicy::Said::WrongPassword || said == AdmissionPolicy::Said::UnknownWorkstation) {
        // A name is whatever the stranger sent: what is kept of it is bounded, as the names are.
        const Named key{quotedStart(named, AdmissionPolicy::namedCharactersKept), peer};
        QHash<Named, qint64> &table = counts.named[kind];
        const auto it = table.find(key);
        if (it != table.end()) {
            *it += lines;
        } else if (counts.namedCount < AdmissionPolicy::unwrittenNamedMost) {
            table.insert(key, lines);
            ++counts.namedCount;
        } else {
            counts.namedOthers[kind] += lines;
        }
    }
    scheduleSumUpLocked();
}

QString Strangers::mostNamed(const QList<std::pair<qint64, QString>> &counts, qint64 others,
                             const QString &otherWhat)
{
    QList<std::pair<qint64, QString>> most = counts;
    std::sort(most.begin(), most.end(), [](const auto &a, const auto &b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    QStringList named;
    for (qsizetype i = 0; i < most.size(); ++i) {
        if (i < AdmissionPolicy::unwrittenAddressesNamed)
            named << QStringLiteral("%1 %2").arg(most.at(i).second).arg(most.at(i).first);
        else
            others += most.at(i).first;
    }
    if (others > 0 && otherWhat.isEmpty())
        named << QStringLiteral("others %1").arg(others);
    else if (others > 0)
        named << QStringLiteral("the other %1 %2").arg(otherWhat).arg(others);
    return named.join(QStringLiteral(", "));
}

QString Strangers::takeUnwrittenLocked()
{
    if (unwritten.isEmpty())
        return QString();
    // "Connections.log 18000 (from 250 addresses, the most: 10.0.0.7 80, ..., the other 240 1318):
    // attempts 9000, unknown workstations 9000 (ID: NOPE9 from 10.0.0.7 40, ...); Critical.log 900 (port
    // 5000: 800, port 8080: 100)"
    static const char *const saidNames[AdmissionPolicy::saidKinds] = {
        "attempts", "refused requests", "wrong passwords", "unknown workstations", "leavings"};
    const auto addressText = [](const QHostAddress &peer) {
        return peer.isNull() ? QStringLiteral("?") : peer.toString();
    };
    QStringList logs;
    for (auto log = unwritten.cbegin(); log != unwritten.cend(); ++log) {
        const Unwritten &counts = log.value();
        qint64 all = 0;
        QStringList parts;
        QStringList byPort;
        for (auto port = counts.byPort.cbegin(); port != counts.byPort.cend(); ++port) {
            all += port.value();
            if (port.key() != 0)
                byPort << QStringLiteral("port %1: %2").arg(port.key()).arg(port.value());
        }
        if (!byPort.isEmpty())
            parts << byPort.join(QStringLiteral(", "));
        if (!counts.byAddress.isEmpty()) {
            QList<std::pair<qint64, QString>> addresses;
            for (auto it = counts.byAddress.cbegin(); it != counts.byAddress.cend(); ++it) {
                all += it.value();
                addresses.append({it.value(), addressText(it.key())});
            }
            const qsizetype count = addresses.size();
            parts << QStringLiteral("from %1 %2: %3")
                         .arg(count)
                         .arg(count == 1 ? QStringLiteral("address") : QStringLiteral("addresses, the most"))
                         .arg(mostNamed(addresses, 0,
                                        QString::number(count - AdmissionPolicy::unwrittenAddressesNamed)));
        }
        // What the lines said, the refusals by the workstation named and the address they came from.
        QStringList said;
        for (int kind = 0; kind < AdmissionPolicy::saidKinds; ++kind) {
            if (counts.bySaid[std::size_t(kind)] == 0)
                continue;
            QString text = QStringLiteral("%1 %2")
                               .arg(QLatin1String(saidNames[kind]))
                               .arg(counts.bySaid[std::size_t(kind)]);
            const QHash<Named, qint64> &table = counts.named[std::size_t(kind)];
            if (!table.isEmpty()) {
                QList<std::pair<qint64, QString>> named;
                for (auto it = table.cbegin(); it != table.cend(); ++it) {
                    const QString address = addressText(it.key().second);
                    named.append(
                        {it.value(), it.key().first.isEmpty()
                                         ? QStringLiteral("from %1").arg(address)
                                         : QStringLiteral("ID: %1 from %2").arg(it.key().first, address)});
                }
                // (Beyond the names counted apart, how many more there were is not known.)
                const qint64 beyond = counts.namedOthers[std::size_t(kind)];
                text += QStringLiteral(" (%1)").arg(mostNamed(
                    named, beyond,
                    beyond > 0 ? QString()
                               : QString::number(table.size() - AdmissionPolicy::unwrittenAddressesNamed)));
            }
            said << text;
        }
        QString line = QStringLiteral("%1 %2").arg(log.key()).arg(all);
        if (!parts.isEmpty())
            line += QStringLiteral(" (%1)").arg(parts.join(QStringLiteral("; ")));
        if (!said.isEmpty())
            line += QStringLiteral(": ") + said.join(QStringLiteral(", "));
        logs << line;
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
                                              FirstBytes firstBytes, const Refuses &refuses)
{
    return strangerTable().enter(peer, port, holder, makeRoom, descriptor, firstBytes, refuses);
}

void AdmissionPolicy::advance(Place place, Stage stage)
{
    strangerTable().advance(place, stage);
}

void AdmissionPolicy::spokeTo(Place place)
{
    strangerTable().spokeTo(place);
}

void AdmissionPolicy::owesWords(Place place)
{
    strangerTable().owesWords(place);
}

void AdmissionPolicy::refused(Place place)
{
    strangerTable().refused(place);
}

bool AdmissionPolicy::roomToAccept(QObject *listener, const std::function<void()> &resume)
{
    return strangerTable().roomToAccept(listener, resume);
}

void AdmissionPolicy::roomNotTaken()
{
    strangerTable().roomNotTaken();
}

void AdmissionPolicy::stopWaiting(QObject *listener)
{
    strangerTable().stopWaiting(listener);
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
    if (strangerTable().creditTaken(log))
        return true;
    strangerTable().notWritten(log, port, 1);
    return false;
}

bool AdmissionPolicy::lineCredit(const QString &log)
{
    return strangerTable().creditTaken(log);
}

void AdmissionPolicy::linesNotWritten(const QString &log, const QHostAddress &peer, Said said,
                                      const QString &named, qint64 lines)
{
    strangerTable().notWritten(log, peer, said, named, lines);
}

void AdmissionPolicy::sumUpAtStop()
{
    strangerTable().sumUp(true);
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
    // Keep-alives show nothing; a whole message is a request (the first a client sends is its
    // identification), which the server has yet to judge.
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
        return qint64(length) <= qint64(size - at - TcpFrame::headerSize) ? Stage::Requested : Stage::Partial;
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

AdmissionPolicy::Stage AdmissionPolicy::tlsFirstBytes(const char *bytes, qsizetype size)
{
    // A whole ClientHello in its handshake record puts the handshake under way (the server answers it);
    // anything less is part of one.
    constexpr quint8 handshakeRecord = 0x16;
    constexpr quint8 clientHello = 0x01;
    constexpr qsizetype recordHeader = 5;
    constexpr qsizetype messageHeader = 4;
    if (size <= 0)
        return Stage::Silent;
    const auto byte = [bytes](qsizetype at) { return quint32(quint8(bytes[at])); };
    if (size < recordHeader + messageHeader || byte(0) != handshakeRecord || byte(5) != clientHello)
        return Stage::Partial;
    const qsizetype record = qsizetype(byte(3) << 8 | byte(4));
    const qsizetype message = qsizetype(byte(6) << 16 | byte(7) << 8 | byte(8));
    return size >= recordHeader + record && messageHeader + message <= record ? Stage::Requested
                                                                              : Stage::Partial;
}
