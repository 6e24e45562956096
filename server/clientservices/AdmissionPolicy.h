#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>

class QAbstractSocket;
class QHostAddress;
class QObject;

// What a connection may cost the host before its client is known, and for how long: the one rule of the
// web clients' port (plain and TLS), the operator clients' port and the console bridge's port. A client is
// known once the server has admitted it (a web client's workstation named, an operator client's login
// answer accepted, a connector bound to a network console). Until then:
// - the system holds little for it: its socket's buffers are small from its acceptance on (SO_SNDBUF 16 KiB
//   and SO_RCVBUF 32 KiB, which the system doubles; left to itself it tunes a connection up to megabytes);
// - every stage before (the TCP, TLS and HTTP handshakes, the identification) has a deadline: a connection
//   not admitted identifyDeadlineMs after its acceptance is dropped, whatever it sends meanwhile (the web
//   port's handshakes have less);
// - whatever ends it ends it with a reset (SO_LINGER 0): the system throws away what it still holds for
//   the client, so no stranger's connection is left to the system half closed, keeping its queue;
// - strangers together, on the three ports, are never more than leaves the server's own files and its
//   known clients the descriptors they need: at most bounds().inAll at once and bounds().perAddress from
//   one address, both set at the start from the process's descriptor limit (setDescriptorLimit). A
//   stranger holds its place until its socket is closed, and a listener takes a new connection only into
//   a place that is free (roomToAccept): at the bound room is made first, and the listener waits for it.
//   Room is taken from the strangers that have shown least (Stage, and what the server made of it): first
//   one whose request the server refused or ignores (its words judged as they come: refuses), or that it
//   is dropping; then one stalled (part of a handshake, only keep-alives or nothing past its first second);
//   then those that may be clients: those that have sent nothing of a client's own words first (no answer
//   within the answer's grace to the server's words, having sent no more than a handshake: a connector, a
//   web client after its upgrade, a TLS client after the server's hello; then part of a handshake or
//   keep-alives in their first second; then nothing yet in their first second; then silence within the
//   answer's grace of the server's words, as a connector computing its answer, or before the server's
//   first words, as a connector waiting for its challenge), then those that have (an accepted
//   identification whose answer to the challenge is past the grace, then a whole request or message the
//   server has not judged yet or a TLS handshake under way); and last one whose identification the server
//   accepted, its answer within the grace.
//   A connection's first bytes are looked at where they wait, before the server has read them, so that a
//   client that sends at once is never taken for a silent one. Of those that may be clients, the address
//   whose connections went most often without becoming clients (over the last two seconds, reset silent or
//   not; those under way do not count) gives room first, whatever they send first: a flood, from many
//   addresses, resets its own connections while a client getting on from another address keeps its place,
//   and a connection that has sent a client's first words never gives its place before the silent ones of a
//   flood, however many logins its address has under way. Of one address (at its own bound, or two that
//   went as often), the one that has shown least goes, then the oldest: a flood from a client's own address
//   resets its own connections as long as they show less than the client. What is reset so is counted by
//   port and stage in lines, one a period, not one a connection;
// - clients of any kind never take the descriptors the server's own files need: known clients at most
//   bounds().known at once (the half of the spare descriptors that strangers do not get); a client that
//   identifies beyond it is refused (know) and its owner says so.
// Once admitted, the system may queue more for it and its close is an ordinary one again (a transport may
// give it a grace to take what waits for it); a drop for a fault (a deadline, the keep-alive watchdog, a
// slow reader, a flood, a refused identification) is a reset all the same (resetNow), and each drop is
// said in one line naming the address taken at its acceptance (a stranger's within what strangers may
// write, strangerLine).
class AdmissionPolicy
{
public:
    // The time a connection has, from its acceptance, until its client is known.
    static constexpr int identifyDeadlineMs = 30000;
    // The time the web port's handshakes (TLS, then the WebSocket upgrade) have, from the acceptance.
    static constexpr int handshakeDeadlineMs = 10000;
    // What the system may queue for a connection's client (SO_SNDBUF; the system reserves twice this for
    // it): little for a stranger, and enough once admitted for the largest answers to flow at the pace of
    // a distant client (the most the system lets a program set without privileges is about 208 KiB).
    static constexpr int strangerSystemSendBytes = 16 * 1024;
    static constexpr int admittedSystemSendBytes = 192 * 1024;
    // What the system may hold of a connection's input (SO_RCVBUF; twice this), admitted or not: what the
    // server does not read yet waits on the client's side.
    static constexpr int systemReadBytes = 32 * 1024;

    // A connection was accepted: set before the first byte is written for it.
    static void welcome(QAbstractSocket *socket);
    // Its client is known (in the socket's thread).
    static void admit(QAbstractSocket *socket);

    // Starts the connection's deadline, or moves it: timeUp runs in the thread of connection (its socket)
    // ms from now, unless endDeadline() came first or the connection is gone.
    static void setDeadline(QObject *connection, int ms, const std::function<void()> &timeUp);
    static void endDeadline(QObject *connection);

    // Ends a connection at once, throwing away what the system still holds for its client.
    static void resetNow(QAbstractSocket *socket);
    // The same for a descriptor's last close, and whether a descriptor's close is so.
    static void resetOnClose(int descriptor);
    static bool isResetOnClose(int descriptor);
    // The bytes the system still holds for the client of a connection, sent or not, its close included
    // until the client has acknowledged it; 0 for a connection the system has ended.
    static int systemUnsent(int descriptor);

    // The one line of a drop: "[<transport>] <reason>, reset, IP: <address>".
    static void dropped(const char *transport, const QString &reason, const QHostAddress &peer);

    // How many strangers the three ports hold at once, in all and from one address, and the descriptor
    // limit they were taken from.
    struct Bounds
    {
        qint64 descriptorLimit = 0;
        int inAll = 0;
        int perAddress = 0;
        // Known clients at once, on the three ports.
        int known = 0;
    };
    // The fewest strangers let in, however low the limit: without them no client could log in at all.
    static constexpr int leastInAll = 16;
    static constexpr int leastPerAddress = 4;
    static constexpr int leastKnown = 4;
    // How often the resets made for room are summed up in a line while they go on.
    static constexpr int roomLinePeriodMs = 10000;
    // Sets the bounds from the process's descriptor limit and the descriptors the server's own files,
    // listeners and links need (OpenFileLimit::needed): strangers get half of what is left, at most a
    // quarter of that from one address; the other half is the known clients'. Said in one line.
    // Until it is called the bounds follow the limit in force with the program's own reserve.
    static Bounds setDescriptorLimit(qint64 limit, qint64 ownFiles);
    static Bounds bounds();
    // The bounds for a limit and what the server's own files need.
    static Bounds boundsFor(qint64 limit, qint64 ownFiles);

    // A connection's place among the strangers of the three ports, then among the known clients; 0 is
    // none.
    using Place = quint64;
    // How far a stranger has come by what it sent, least first (a stage never goes back).
    enum class Stage : quint8
    {
        Silent,     // nothing sent
        Partial,    // part of a handshake or of a request, or only keep-alives
        Requested,  // a whole request or message the server has not judged yet (an operator client's or a
                    // connector's first frame, the web port's upgrade request and what follows it), or a
                    // TLS handshake under way (a whole ClientHello)
        Identified, // its identification accepted (an operator client the server sent its challenge)
    };
    static constexpr int stageCount = 4;
    // The time a client's first bytes may take from its connection's acceptance (its first second): a
    // connection that has sent nothing, or part of a handshake, is stalled once this is over.
    static constexpr int firstBytesGraceMs = 1000;
    // A stranger's answer to the server's words (a connector's to its challenge, a web client's first
    // message after the upgrade, a TLS client's going on after the server's hello) is due within
    // answerGraceTimes the slowest answer of the last answersWatched clients that got in, at least
    // answerGraceLeastMs and at most firstBytesGraceMs (firstBytesGraceMs until clients got in): one that
    // has not answered by then is overdue, and goes before the others of its address that have sent as
    // much.
    static constexpr int answersWatched = 16;
    static constexpr int answerGraceTimes = 4;
    static constexpr int answerGraceLeastMs = 100;
    // The strangers of an address that went without becoming known clients (reset or closed, whatever they
    // had sent) are counted over two windows of this length (this one and the last), less those of it that
    // became known clients: of two strangers that may be clients, the one whose address's connections go
    // so most often goes first. (Those under way are not counted: a site whose workstations log in
    // together is no flood.)
    static constexpr int arrivalWindowMs = 1000;
    // Addresses whose arrivals are counted at once; a further one counts as arriving once.
    static constexpr int arrivalAddressesMost = 65536;
    // Judges the first bytes of a connection as they wait in the system, none read by the server yet.
    using FirstBytes = Stage (*)(const char *bytes, qsizetype size);
    // Whether the server refuses the first words of a connection, waiting in the system (a whole request
    // or message, as FirstBytes found): an identification of a workstation it does not know. Called under
    // the strangers' lock, from any port's thread: it must take no lock but its own.
    using Refuses = std::function<bool(const char *bytes, qsizetype size)>;
    // The operator clients' and the bridge's framed stream; the web port's HTTP request; its TLS handshake.
    static Stage framedFirstBytes(const char *bytes, qsizetype size);
    static Stage httpFirstBytes(const char *bytes, qsizetype size);
    static Stage tlsFirstBytes(const char *bytes, qsizetype size);

    // A listener may take one more connection: true with a stranger's place kept for it (enter takes it;
    // roomNotTaken gives it back when nothing was taken after all). At the bound room is made first (the
    // stranger that has shown least is reset, by its holder) and false is returned: resume runs, queued in
    // the listener's thread, once a place is free. A listener that stops listening says so (stopWaiting).
    // Once the strangers are within an eighth of their bound (at most roomAheadMost) of it, a stranger is
    // reset ahead at each place taken, as long as fewer than that are still closing.
    static constexpr int roomAheadMost = 16;
    static bool roomToAccept(QObject *listener, const std::function<void()> &resume);
    static void roomNotTaken();
    static void stopWaiting(QObject *listener);

    // A connection from peer was accepted on port: it takes a place among the strangers (the one kept for
    // it by roomToAccept; without one, room is made when they are at a bound). Room is made by the holder
    // of the stranger chosen: its makeRoom runs in the holder's thread (at once when that is the caller's
    // thread, else queued) and resets that stranger without a line of its own, unless it was admitted
    // meanwhile; the stranger keeps its place until its holder gives it back (leave), once its socket is
    // closed. A holder gives back every place it holds before it is destroyed.
    // With its descriptor and firstBytes, what the connection has sent is looked at before it is chosen,
    // while the holder has not read any of it yet, and with refuses the words it sent are judged.
    static Place enter(const QHostAddress &peer, quint16 port, QObject *holder,
                       const std::function<void()> &makeRoom, int descriptor = -1,
                       FirstBytes firstBytes = nullptr, const Refuses &refuses = nullptr);
    // The holder has read this far of the stranger's connection (a stage never goes back).
    static void advance(Place place, Stage stage);
    // The server answered the stranger (a connector's challenge, an operator client's, the WebSocket
    // upgrade, the TLS hello): its client's next whole request is due within the answer's grace.
    static void spokeTo(Place place);
    // The server is to speak to the stranger first (a connector waits for its challenge): until it has,
    // the stranger's silence is the server's, and it ranks as one the server spoke to.
    static void owesWords(Place place);
    // The server refused what the stranger sent (as soon as the words are read, when the owner judges
    // them there: an unknown workstation, a wrong password), or ignores it, or is dropping it: it has
    // shown nothing worth a place.
    static void refused(Place place);
    // The stranger's client is known: it leaves the strangers and takes a known client's place until its
    // connection ends (leave). False, and nothing changes, when the known clients hold bounds().known.
    static bool know(Place place);
    // The stranger, or the known client, has gone: its socket is closed (a place given back twice is
    // nothing).
    static void leave(Place place);
    // The strangers held now (those chosen for room whose sockets are not closed yet included); the known
    // clients.
    static int strangers();
    static int knownClients();

    // What strangers make the server write is bounded as their descriptors are, so that a flood never
    // pushes out of a log (past its rotation) what was written before it. A stranger's line (its attempt,
    // a refusal of it and its leaving in its port's journal, its drop in Critical.log) is written while its
    // log has credit: each log has strangerLineBurst lines at first and earns one more each
    // strangerLineEveryMs, up to the burst again. Past that the lines are counted instead, and the
    // period's "[AdmissionPolicy]" line (roomLinePeriodMs) says how many of each log went unwritten, of a
    // journal by the address of each connection (the most first) and by what the lines said (attempts,
    // refusals, and of wrong passwords and unknown workstations the workstation named and the address),
    // of Critical.log by port. What is counted and not said yet is said as the server stops
    // (sumUpAtStop). A known client's lines are never counted here.
    static constexpr int strangerLineBurst = 200;
    static constexpr int strangerLineEveryMs = 3000;
    // Addresses, and workstations named from an address, named in the period's line for a journal; the
    // rest are counted together.
    static constexpr int unwrittenAddressesNamed = 10;
    // Workstations named from an address counted apart in a period, at most (the rest are counted with the
    // others), and the characters of a name kept.
    static constexpr int unwrittenNamedMost = 4096;
    static constexpr int namedCharactersKept = 64;
    // What a stranger's line in a connection journal says, as the lines not written are counted.
    enum class Said : quint8
    {
        Attempt,            // its attempt [04]
        Refused,            // a refused request [06]
        WrongPassword,      // [07], naming a workstation
        UnknownWorkstation, // [08], naming a workstation (or a connector's answer that fits no console)
        Leaving,            // [05]
    };
    static constexpr int saidKinds = 5;
    // Whether a stranger's line may go to the log now (its file name, ProgramLogs): counted as unwritten
    // by port when not. port: the port it came to; 0 for a log that has one port's lines only.
    static bool strangerLine(const QString &log, quint16 port = 0);
    // Takes one line of the log's credit: false, and nothing counted, when it has none (the caller holds
    // the line, or counts it with linesNotWritten once it never will be).
    static bool lineCredit(const QString &log);
    // Lines of a stranger from peer that the log never took, saying that (named: the workstation a
    // refusal names).
    static void linesNotWritten(const QString &log, const QHostAddress &peer, Said said, const QString &named,
                                qint64 lines);
    // The server stops: the resets for room and the lines not written that no period's line has said yet
    // are said now (after the ports and their journals have counted what they held).
    static void sumUpAtStop();
    // dropped(), for a connection not yet known: within Critical.log's strangers' lines.
    static void strangerDropped(const char *transport, quint16 port, const QString &reason,
                                const QHostAddress &peer);

    // Counts what a client does that a real client does now and then only (a TLS key update): more than
    // `most` within any windowMs in a row, and it is too many.
    class RateLimit
    {
    public:
        RateLimit(int most, qint64 windowMs);
        // One more, at nowMs of a clock that never goes back: whether it makes more than `most` within the
        // window. (Once too many, always too many: the client is being dropped.)
        bool exceededBy(qint64 nowMs);

    private:
        int most;
        qint64 windowMs;
        // The times of the last `most`, the oldest at `oldest` once all are taken.
        QList<qint64> times;
        qsizetype oldest = 0;
        bool exceeded = false;
    };
};
