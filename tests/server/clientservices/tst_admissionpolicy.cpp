#include "AdmissionPolicy.h"
#include "TcpFrame.h"
#include "WebServer.h"

#include <QHostAddress>
#include <QTest>

#include <algorithm>
#include <array>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// What a stranger has shown, as a row gives it: a stage, or what the server made of it.
constexpr int refusedByTheServer = 4;
constexpr int spokenTo = 5;
constexpr int awaitingTheServer = 6;

// Addresses of their own for each call (10.<call>.0.<n>): the table counts each address's arrivals over
// the last seconds, and a row's must not count another's.
QHostAddress rowAddress(int call, int n)
{
    return QHostAddress(QStringLiteral("10.%1.%2.%3").arg(100 + call / 256).arg(call % 256).arg(n));
}

// Strangers arrive from the addresses (n: the row's address n; -n: one from address n that goes at once,
// having sent nothing, as a flood's connection does), each coming at once as far as its stage (none: as it
// arrived); the arrivals reset to make room, by their order. Each holder gives its place back as it resets
// its stranger, as a port does. held: the strangers held then, before every one leaves.
QList<int> resetsForRoom(const QList<int> &arrivals, const QList<int> &stages, int *held = nullptr)
{
    static int calls = 0;
    const int call = ++calls;
    QObject holder;
    QList<int> reset;
    QList<AdmissionPolicy::Place> places;
    for (qsizetype i = 0; i < arrivals.size(); ++i) {
        places << AdmissionPolicy::enter(rowAddress(call, qAbs(arrivals.at(i))), 54321, &holder,
                                         [&reset, &places, i]() {
                                             reset << int(i);
                                             AdmissionPolicy::leave(places.at(i));
                                         });
        if (arrivals.at(i) < 0) {
            AdmissionPolicy::leave(places.last());
            continue;
        }
        const int stage = i < stages.size() ? stages.at(i) : 0;
        if (stage == refusedByTheServer)
            AdmissionPolicy::refused(places.last());
        else if (stage == spokenTo)
            AdmissionPolicy::spokeTo(places.last());
        else if (stage == awaitingTheServer)
            AdmissionPolicy::owesWords(places.last());
        else
            AdmissionPolicy::advance(places.last(), AdmissionPolicy::Stage(stage));
    }
    // Each reset runs queued, in the holder's thread.
    QCoreApplication::processEvents();
    if (held)
        *held = AdmissionPolicy::strangers();
    for (const AdmissionPolicy::Place place : std::as_const(places))
        AdmissionPolicy::leave(place);
    return reset;
}

} // namespace

// The count of what a real client does now and then only (a TLS key update): more than ten within any
// minute in a row is too many, wherever the minute begins. And which stranger is reset to make room
// when the strangers of the three ports are at their bounds: the one that has shown least, and of those
// that have shown as much the one whose address arrives most often; a place is taken until its socket is
// closed, and a listener waits for one; and how many clients may be known at once.
class TestAdmissionPolicy : public QObject
{
    Q_OBJECT
private slots:
    void keyUpdatesWithinAnyMinute_data();
    void keyUpdatesWithinAnyMinute();
    void boundsFollowTheDescriptorLimit_data();
    void boundsFollowTheDescriptorLimit();
    void roomMadeByTheAddressArrivingMost_data();
    void roomMadeByTheAddressArrivingMost();
    void roomTakenFromThoseThatShowedLeast_data();
    void roomTakenFromThoseThatShowedLeast();
    void churnedFloodGoesBeforeAClientGettingOn();
    void placeHeldUntilItsSocketIsClosed();
    void firstBytesLookedAtWhereTheyWait();
    void wordsTheServerRefusesGoFirst_data();
    void wordsTheServerRefusesGoFirst();
    void firstBytesJudged_data();
    void firstBytesJudged();
    void knownClientsBounded();
};

void TestAdmissionPolicy::keyUpdatesWithinAnyMinute_data()
{
    QTest::addColumn<QList<qint64>>("arrivalsMs");
    QTest::addColumn<int>("tooManyAt"); // the arrival that is one too many; -1: none is
    const auto every = [](qint64 firstMs, qint64 stepMs, int count) {
        QList<qint64> times;
        for (int i = 0; i < count; ++i)
            times << firstMs + i * stepMs;
        return times;
    };
    QTest::newRow("10 within 59 s") << every(0, 6500, 10) << -1;
    QTest::newRow("11 within a minute less a moment") << every(0, 5999, 11) << 10;
    QTest::newRow("11 within a minute and a moment") << every(0, 6001, 11) << -1;
    QTest::newRow("one every 6 s for ten minutes") << every(0, 6000, 100) << -1;
    // A minute counted from the first key update would hold ten of them, and the next minute nine.
    QTest::newRow("one at 0 s, then 18 within 56 s (10-66 s)")
        << (QList<qint64>{0} + every(10000, 6000, 9) + every(60000, 750, 9)) << 11;
    QTest::newRow("a burst of 11 after an hour of one a minute")
        << (every(0, 60000, 60) + every(3600000, 10, 11)) << 70;
}

void TestAdmissionPolicy::keyUpdatesWithinAnyMinute()
{
    QFETCH(QList<qint64>, arrivalsMs);
    QFETCH(int, tooManyAt);
    AdmissionPolicy::RateLimit keyUpdates(WebServer::maxKeyUpdatesPerMinute, 60000);
    int first = -1;
    for (qsizetype i = 0; i < arrivalsMs.size(); ++i) {
        if (keyUpdates.exceededBy(arrivalsMs.at(i)) && first < 0)
            first = int(i);
    }
    QCOMPARE(first, tooManyAt);
}

void TestAdmissionPolicy::boundsFollowTheDescriptorLimit_data()
{
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<qint64>("ownFiles");
    QTest::addColumn<int>("inAll");
    QTest::addColumn<int>("perAddress");
    // Half of what the server's own files leave, a quarter of that from one address.
    QTest::newRow("the service's limit, 5 consoles") << qint64(7778) << qint64(278) << 3750 << 937;
    QTest::newRow("400, one console") << qint64(400) << qint64(158) << 121 << 30;
    QTest::newRow("a usual soft limit, 20 consoles") << qint64(1024) << qint64(728) << 148 << 37;
    // However low the limit, a few may still log in.
    QTest::newRow("below what the consoles need") << qint64(200) << qint64(278) << 16 << 4;
    QTest::newRow("unreadable") << qint64(-1) << qint64(128) << 524224 << 131056;
}

void TestAdmissionPolicy::boundsFollowTheDescriptorLimit()
{
    QFETCH(qint64, limit);
    QFETCH(qint64, ownFiles);
    QFETCH(int, inAll);
    QFETCH(int, perAddress);
    const AdmissionPolicy::Bounds bounds = AdmissionPolicy::boundsFor(limit, ownFiles);
    QCOMPARE(bounds.inAll, inAll);
    QCOMPARE(bounds.perAddress, perAddress);
}

void TestAdmissionPolicy::roomMadeByTheAddressArrivingMost_data()
{
    // Bounds of 20 in all and 5 from one address. Arrivals name their address (1, 2, ...); the arrivals
    // reset to make room are named by their order (0: the first).
    QTest::addColumn<QList<int>>("arrivals");
    QTest::addColumn<QList<int>>("resetForRoom");
    const auto from = [](int address, int count) { return QList<int>(count, address); };
    QTest::newRow("under the bounds") << (from(1, 5) + from(2, 5) + from(3, 5) + from(4, 5)) << QList<int>{};
    QTest::newRow("an address at its bound: its own oldest")
        << (from(1, 3) + from(2, 1) + from(1, 4)) << QList<int>{0, 1};
    // 5, 5, 4, 4 and three alone make 22 held, of which address 1's connections went three times before
    // (having sent nothing) and address 2's once: the next two take the oldest of address 1 (the one reset
    // counts among its address's too), however many the others hold.
    QTest::newRow("in all at the bound: the oldest of the address whose connections went most")
        << (from(5, 1) + from(-1, 3) + from(1, 5) + from(-2, 1) + from(2, 5) + from(3, 4) + from(4, 4) +
            from(6, 1) + from(7, 2))
        << QList<int>{4, 5};
    QTest::newRow("every address holding one: the oldest") << ([]() {
        QList<int> each;
        for (int a = 1; a <= 22; ++a)
            each << a;
        return each;
    }()) << QList<int>{0, 1};
}

void TestAdmissionPolicy::roomMadeByTheAddressArrivingMost()
{
    QFETCH(QList<int>, arrivals);
    QFETCH(QList<int>, resetForRoom);
    AdmissionPolicy::setDescriptorLimit(168, 128);
    QCOMPARE(AdmissionPolicy::bounds().inAll, 20);
    QCOMPARE(AdmissionPolicy::bounds().perAddress, 5);
    int held = 0;
    QCOMPARE(resetsForRoom(arrivals, {}, &held), resetForRoom);
    const auto staying = std::count_if(arrivals.cbegin(), arrivals.cend(), [](int a) { return a > 0; });
    QCOMPARE(held, int(staying - resetForRoom.size()));
    QCOMPARE(AdmissionPolicy::strangers(), 0);
}

void TestAdmissionPolicy::roomTakenFromThoseThatShowedLeast_data()
{
    // Bounds of 20 in all and 5 from one address. Each arrival names its address and how far it comes at
    // once (0: nothing yet, 1: part of a handshake, 2: a whole request not judged yet, 3: its identification
    // accepted, 4: refused by the server, 5: spoken to by the server, its answer due, 6: waiting for the
    // server to speak first).
    QTest::addColumn<QList<int>>("arrivals");
    QTest::addColumn<QList<int>>("stages");
    QTest::addColumn<QList<int>>("resetForRoom");
    QList<int> others;
    for (int a = 1; a <= 21; ++a)
        others << a;
    QTest::newRow("an identified client beside 21 addresses holding one each")
        << (QList<int>{100} + others) << (QList<int>{3} + QList<int>(21, 1)) << QList<int>{1, 2};
    // In their first second, part of a handshake is as little as nothing yet (a client's first bytes may
    // come in pieces): the addresses arriving most often go first.
    QTest::newRow(
        "a client that has sent nothing yet beside parts of handshakes from addresses arriving more "
        "often")
        << (QList<int>{100} + others.mid(0, 7) + others.mid(0, 7) + others.mid(0, 7))
        << (QList<int>{0} + QList<int>(21, 1)) << QList<int>{1, 2};
    QTest::newRow("a request not judged yet goes before an accepted identification, then the oldest")
        << (QList<int>{100, 101} + others.mid(0, 20)) << (QList<int>{3, 2} + QList<int>(20, 3))
        << QList<int>{1, 0};
    QTest::newRow("one the server refused goes first")
        << (QList<int>{100} + others) << (QList<int>{1, 1, 1, refusedByTheServer} + QList<int>(18, 1))
        << QList<int>{3, 0};
    // Seven addresses whose connections went twice each, now with whole requests three times each, and a
    // connector the server spoke to, computing its answer.
    const QList<int> went = {-1, -2, -3, -4, -5, -6, -7};
    QTest::newRow("a connector computing its answer beside requests from addresses arriving more often")
        << (QList<int>{100} + went + went + others.mid(0, 7) + others.mid(0, 7) + others.mid(0, 7))
        << (QList<int>{spokenTo} + QList<int>(14, 0) + QList<int>(21, 2)) << QList<int>{15, 22};
    // A site's workstations logging in together, their identifications sent, beside silent strangers from
    // 19 addresses: however many its address has under way, what they sent goes after those that sent
    // nothing.
    QTest::newRow("three requests from one address beside strangers that have sent nothing")
        << (QList<int>{100, 100, 100} + others.mid(0, 19)) << (QList<int>(3, 2) + QList<int>(19, 0))
        << QList<int>{3, 4};
    // A connector whose challenge has not come yet (the server's turn is slow) beside strangers of its
    // address that have sent nothing: its silence is the server's.
    QTest::newRow("a connector waiting for its challenge at its address's own bound")
        << QList<int>(6, 1) << (QList<int>{awaitingTheServer} + QList<int>(5, 0)) << QList<int>{1};
    QTest::newRow("an identified client at the flooding address's own bound")
        << QList<int>(7, 1) << (QList<int>{3} + QList<int>(6, 1)) << QList<int>{1, 2};
}

void TestAdmissionPolicy::roomTakenFromThoseThatShowedLeast()
{
    QFETCH(QList<int>, arrivals);
    QFETCH(QList<int>, stages);
    QFETCH(QList<int>, resetForRoom);
    AdmissionPolicy::setDescriptorLimit(168, 128);
    QCOMPARE(resetsForRoom(arrivals, stages), resetForRoom);
    QCOMPARE(AdmissionPolicy::strangers(), 0);
}

// A flood from more addresses than the bound, each connection sending a whole request and reset or
// refused soon after: each address holds one stranger at most, as the client getting on beside them does,
// which is older than any of them. Its connections arrive again and again: they go first, never the client.
void TestAdmissionPolicy::churnedFloodGoesBeforeAClientGettingOn()
{
    AdmissionPolicy::setDescriptorLimit(168, 128);
    QObject holder;
    QList<int> reset;
    QHash<int, AdmissionPolicy::Place> places;
    const auto enter = [&](int key, const QHostAddress &peer) {
        places.insert(key, AdmissionPolicy::enter(peer, 54321, &holder, [&reset, &places, key]() {
                          reset << key;
                          AdmissionPolicy::leave(places.value(key));
                      }));
        AdmissionPolicy::advance(places.value(key), AdmissionPolicy::Stage::Requested);
    };
    enter(0, QHostAddress(QStringLiteral("10.2.0.1")));
    // 19 flood addresses come and go three times, then fill the bound and come once more.
    for (int round = 0; round < 3; ++round) {
        for (int a = 1; a <= 19; ++a) {
            enter(a, QHostAddress(QStringLiteral("10.2.1.%1").arg(a)));
            AdmissionPolicy::leave(places.value(a));
        }
    }
    for (int a = 1; a <= 19; ++a)
        enter(a, QHostAddress(QStringLiteral("10.2.1.%1").arg(a)));
    QCOMPARE(AdmissionPolicy::strangers(), 20);
    enter(20, QHostAddress(QStringLiteral("10.2.1.20")));
    QCoreApplication::processEvents();
    QCOMPARE(reset, QList<int>{1});
    for (const AdmissionPolicy::Place place : std::as_const(places))
        AdmissionPolicy::leave(place);
    QCOMPARE(AdmissionPolicy::strangers(), 0);
}

// A stranger chosen for room keeps its place until its holder has closed its socket: a listener finds no
// room meanwhile, and is told once a place is free; a place it was given and did not take goes back.
void TestAdmissionPolicy::placeHeldUntilItsSocketIsClosed()
{
    AdmissionPolicy::setDescriptorLimit(168, 128);
    QObject holder;
    QObject listener;
    QList<AdmissionPolicy::Place> places;
    QList<int> reset;
    for (int i = 0; i < 20; ++i) {
        places << AdmissionPolicy::enter(QHostAddress(QStringLiteral("10.3.0.%1").arg(i + 1)), 54321, &holder,
                                         [&reset, i]() { reset << i; });
    }
    int resumed = 0;
    // The holder lives in this thread: room is made at once, but the stranger keeps its place until its
    // holder gives it back.
    QVERIFY(!AdmissionPolicy::roomToAccept(&listener, [&resumed]() { ++resumed; }));
    QCOMPARE(reset, QList<int>{0});
    QCOMPARE(AdmissionPolicy::strangers(), 20);
    QVERIFY(!AdmissionPolicy::roomToAccept(&listener, [&resumed]() { ++resumed; }));
    QCOMPARE(reset, QList<int>{0});
    AdmissionPolicy::leave(places.at(0));
    QCoreApplication::processEvents();
    QCOMPARE(resumed, 1);
    QVERIFY(AdmissionPolicy::roomToAccept(&listener, [&resumed]() { ++resumed; }));
    // Kept for the listener until it takes it or gives it back.
    QCOMPARE(AdmissionPolicy::strangers(), 19);
    QVERIFY(!AdmissionPolicy::roomToAccept(&listener, [&resumed]() { ++resumed; }));
    AdmissionPolicy::stopWaiting(&listener);
    AdmissionPolicy::roomNotTaken();
    for (const AdmissionPolicy::Place place : std::as_const(places))
        AdmissionPolicy::leave(place);
    QCOMPARE(AdmissionPolicy::strangers(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(resumed, 1);
}

// A client's identification waiting unread in the system: the client is not taken for a silent one when
// room is made, though the server has read nothing of it yet.
void TestAdmissionPolicy::firstBytesLookedAtWhereTheyWait()
{
    AdmissionPolicy::setDescriptorLimit(168, 128);
    int pair[2];
    QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0);
    const QByteArray identify = TcpFrame::keepAlive() + TcpFrame::encode("identify", false);
    QCOMPARE(::write(pair[1], identify.constData(), size_t(identify.size())), ssize_t(identify.size()));
    QObject holder;
    QList<int> reset;
    QList<AdmissionPolicy::Place> places;
    // The client first, the oldest of those that have shown nothing, then 21 that send nothing.
    for (int i = 0; i < 22; ++i) {
        const QHostAddress peer(QStringLiteral("10.1.1.%1").arg(i + 1));
        places << AdmissionPolicy::enter(
            peer, 54321, &holder, [&reset, i]() { reset << i; }, i == 0 ? pair[0] : -1,
            AdmissionPolicy::framedFirstBytes);
    }
    QCoreApplication::processEvents();
    QCOMPARE(reset, (QList<int>{1, 2}));
    for (const AdmissionPolicy::Place place : std::as_const(places))
        AdmissionPolicy::leave(place);
    ::close(pair[0]);
    ::close(pair[1]);
}

void TestAdmissionPolicy::wordsTheServerRefusesGoFirst_data()
{
    QTest::addColumn<QByteArray>("words");
    QTest::addColumn<QList<int>>("resetForRoom");
    // The client, silent so far (its first bytes lag), is the oldest of its address.
    QTest::newRow("identifications the server refuses") << QByteArray("nope") << QList<int>{1};
    QTest::newRow("identifications it has yet to judge") << QByteArray("maybe") << QList<int>{0};
}

// At an address's own bound, beside a client of that address that has sent nothing yet, four connections
// whose whole identifications wait unread: those the server refuses (judged where they wait) go first; those
// it has yet to judge have shown more than the client.
void TestAdmissionPolicy::wordsTheServerRefusesGoFirst()
{
    QFETCH(QByteArray, words);
    QFETCH(QList<int>, resetForRoom);
    AdmissionPolicy::setDescriptorLimit(168, 128);
    const AdmissionPolicy::Refuses refuses = [](const char *bytes, qsizetype size) {
        return TcpFrame::firstMessage(bytes, size, TcpFrame::maxLoginFrameSize) == "nope";
    };
    const QHostAddress peer(QStringLiteral("10.4.0.1"));
    QObject holder;
    QList<int> reset;
    QList<AdmissionPolicy::Place> places;
    std::vector<std::array<int, 2>> pairs;
    for (int i = 0; i < 6; ++i) {
        int descriptor = -1;
        if (i > 0 && i < 5) {
            std::array<int, 2> pair{};
            QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair.data()) == 0);
            const QByteArray frame = TcpFrame::encode(words, false);
            QCOMPARE(::write(pair[1], frame.constData(), size_t(frame.size())), ssize_t(frame.size()));
            pairs.push_back(pair);
            descriptor = pair[0];
        }
        places << AdmissionPolicy::enter(
            peer, 54321, &holder, [&reset, i]() { reset << i; }, descriptor,
            AdmissionPolicy::framedFirstBytes, refuses);
    }
    QCoreApplication::processEvents();
    QCOMPARE(reset, resetForRoom);
    for (const AdmissionPolicy::Place place : std::as_const(places))
        AdmissionPolicy::leave(place);
    for (const auto &pair : pairs) {
        ::close(pair[0]);
        ::close(pair[1]);
    }
}

void TestAdmissionPolicy::firstBytesJudged_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("port"); // 0: framed, 1: web, 2: web over TLS
    QTest::addColumn<int>("stage");
    const QByteArray keepAlive = TcpFrame::keepAlive();
    const QByteArray message = TcpFrame::encode("identify", false);
    QTest::newRow("nothing") << QByteArray() << 0 << int(AdmissionPolicy::Stage::Silent);
    QTest::newRow("keep-alives") << keepAlive + keepAlive << 0 << int(AdmissionPolicy::Stage::Partial);
    QTest::newRow("a keep-alive, then a message")
        << keepAlive + message << 0 << int(AdmissionPolicy::Stage::Requested);
    QTest::newRow("part of a message")
        << message.left(message.size() - 1) << 0 << int(AdmissionPolicy::Stage::Partial);
    QTest::newRow("a header alone") << message.left(TcpFrame::headerSize) << 0
                                    << int(AdmissionPolicy::Stage::Partial);
    QTest::newRow("not a frame") << QByteArray("GET / HTTP/1.1\r\n\r\n") << 0
                                 << int(AdmissionPolicy::Stage::Partial);
    QTest::newRow("one byte of a request") << QByteArray("G") << 1 << int(AdmissionPolicy::Stage::Partial);
    QTest::newRow("a whole request") << QByteArray("GET / HTTP/1.1\r\nHost: a\r\n\r\n") << 1
                                     << int(AdmissionPolicy::Stage::Requested);
    // A handshake record holding a ClientHello of 40 bytes.
    const QByteArray hello = QByteArray("\x16\x03\x01\x00\x2c\x01\x00\x00\x28", 9) + QByteArray(40, '\x5a');
    QTest::newRow("a whole ClientHello") << hello << 2 << int(AdmissionPolicy::Stage::Requested);
    QTest::newRow("part of a ClientHello") << hello.left(30) << 2 << int(AdmissionPolicy::Stage::Partial);
    QTest::newRow("a keep-alive on the TLS port") << keepAlive << 2 << int(AdmissionPolicy::Stage::Partial);
    QTest::newRow("nothing on the TLS port") << QByteArray() << 2 << int(AdmissionPolicy::Stage::Silent);
}

void TestAdmissionPolicy::firstBytesJudged()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, port);
    QFETCH(int, stage);
    const AdmissionPolicy::FirstBytes judges[] = {
        AdmissionPolicy::framedFirstBytes, AdmissionPolicy::httpFirstBytes, AdmissionPolicy::tlsFirstBytes};
    const AdmissionPolicy::FirstBytes judge = judges[port];
    QCOMPARE(int(judge(bytes.constData(), bytes.size())), stage);
}

// Known clients take at most what strangers leave of the spare descriptors; one that leaves makes room.
void TestAdmissionPolicy::knownClientsBounded()
{
    const AdmissionPolicy::Bounds bounds = AdmissionPolicy::setDescriptorLimit(168, 128);
    QCOMPARE(bounds.known, 20);
    QCOMPARE(AdmissionPolicy::boundsFor(200, 278).known, AdmissionPolicy::leastKnown);
    QObject holder;
    QList<AdmissionPolicy::Place> places;
    for (int i = 0; i < bounds.known + 1; ++i) {
        places << AdmissionPolicy::enter(QHostAddress(QStringLiteral("10.1.2.%1").arg(i + 1)), 54321, &holder,
                                         []() {});
    }
    for (int i = 0; i < bounds.known; ++i)
        QVERIFY(AdmissionPolicy::know(places.at(i)));
    QVERIFY(!AdmissionPolicy::know(places.last()));
    QCOMPARE(AdmissionPolicy::knownClients(), bounds.known);
    QCOMPARE(AdmissionPolicy::strangers(), 1);
    AdmissionPolicy::leave(places.first());
    QVERIFY(AdmissionPolicy::know(places.last()));
    QCOMPARE(AdmissionPolicy::strangers(), 0);
    for (const AdmissionPolicy::Place place : std::as_const(places))
        AdmissionPolicy::leave(place);
    QCOMPARE(AdmissionPolicy::knownClients(), 0);
}

QTEST_GUILESS_MAIN(TestAdmissionPolicy)
#include "tst_admissionpolicy.moc"
