/*
 * Drives a VadazClient against a peer whose bytes the test reads and writes itself, so both
 * directions are checked at the level of frames and payloads. Each test builds its own
 * RawServerLink and shares nothing but constants with the others, so the tests do not depend on
 * their order. A test plays the server with serverSends() and reads the client's side from
 * link.peer. Incoming data is handled in the event loop, so the tests wait with waitForMessage()
 * or the QTRY macros before they look at state that depends on it. Signal spies are created just
 * before the phase whose signals they count.
 */
#include "ArmId.h"
#include "ClientMessage.h"
#include "ConsoleRequests.h"
#include "FakeWorkstationInfo.h"
#include "RawServerLink.h"
#include "RawTcpPeer.h"
#include "TcpFrame.h"
#include "VadazClient.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <functional>

// What a server link writes, read on a raw loopback peer: the login in its order (the operator's
// answer only on an established link), the request bytes of every operation, and what it makes of
// crafted server messages (rights, damaged rights, commands it ignores, a dropped link).

using Request = std::function<void(VadazClient &)>;
// Qt Test keeps data columns in QVariant, so addColumn and QFETCH need the function type
// registered as a metatype. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Request)

namespace {

using Link = RawServerLink;
constexpr quint8 serverIndex = RawServerLink::serverIndex;
constexpr qint32 challenge = RawServerLink::challenge;
// Written out by hand rather than derived from the challenge, so the byte order is really tested:
// 04 03 02 01 is 0x01020304 with its lowest byte first. It has to be changed together with
// RawServerLink::challenge.
const QByteArray challengeBytesLittleEndian = QByteArray::fromHex("04030201");

// The client is handed this digest, not the password, and hashes it once more together with the
// challenge.
QByteArray operatorSecret()
{
    return ClientMessage::passwordDigest(QStringLiteral("operator-3"));
}

QByteArray sha1(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
}

} // namespace

class TestClientRequests : public QObject
{
    Q_OBJECT
private slots:
    void loginInOrder_data();
    void loginInOrder();
    void requestBytes_data();
    void requestBytes();
    void setRequestsDecoded();
    void nothingWrittenWhileUnconnected();
    void rightsAnswerTheChecks();
    void fullAccessAnswersEverything();
    void damagedRightsGrantNothing();
    void ignoredCommandsChangeNothing_data();
    void ignoredCommandsChangeNothing();
    void disconnectForgetsTheOperatorAndEveryRight();
};

// connected -> 500 ms -> [1 ARMID] compressed; [2] -> [3 SHA-1(challenge LE + secret)] compressed;
// [4] -> [5]; [6] -> ([80] compressed when an operator password is kept), [7], [39]. An operator login
// asked for before message 6 only keeps the digest.
void TestClientRequests::loginInOrder_data()
{
    QTest::addColumn<bool>("withOperator");
    QTest::newRow("no operator") << false;
    QTest::newRow("operator asked for before the link is up") << true;
}

// Plays the server by hand, one message at a time, because the checks between the steps are what
// show the order. Each server message is sent only after the client's previous answer has been
// read.
void TestClientRequests::loginInOrder()
{
    QFETCH(bool, withOperator);
    Link link;
    QSignalSpy access(&link.client, &VadazClient::signalChangedStateAccess);
    QSignalSpy connection(&link.client, &VadazClient::signalChangedConnection);
    // Both spies exist before the connection is made, so the counts checked below cover the whole
    // login.
    QVERIFY(link.connectOnly());
    QElapsedTimer sinceConnect;
    sinceConnect.start();

    const QByteArray identify = link.peer.waitForMessage(ClientMessage::Identify);
    // The client's delay may already be running when this timer starts, so only half of it is
    // demanded: 250 ms of the 500 ms.
    QVERIFY(sinceConnect.elapsed() >= VadazClient::identifyDelayMs / 2);
    QCOMPARE(link.peer.frames().first().marker, TcpFrame::markerCompressed);
    ClientMessage id(identify);
    QString armid;
    id >> armid;
    QCOMPARE(armid, armIdHex(armId(link.workstation)));
    // Valid and at the end together mean that the message held exactly this one string, neither
    // cut short nor followed by more.
    QVERIFY(id.isValid() && id.atEnd());

    ClientMessage c(ClientMessage::Challenge);
    c << challenge;
    link.serverSends(c.bytes(), true);
    const QByteArray answer = link.peer.waitForMessage(ClientMessage::LoginAnswer);
    QCOMPARE(link.peer.frames().last().marker, TcpFrame::markerCompressed);
    ClientMessage a(answer);
    QByteArray digest;
    a >> digest;
    QCOMPARE(digest, sha1(challengeBytesLittleEndian + Link::secret()));

    if (withOperator) {
        // Called between the client's challenge answer and the server's acceptance. The signal
        // count is compared without waiting, so the signal has to be out by the time the call
        // returns.
        link.client.authorizeOperator(operatorSecret());
        QCOMPARE(access.size(), 1);
    }
    link.serverSends(ClientMessage(ClientMessage::LoginAccepted).bytes(), true);
    QCOMPARE(link.peer.waitForMessage(ClientMessage::Version), QByteArray(1, char(ClientMessage::Version)));
    // Nothing else so far: no operator answer before the server's login is through.
    QCOMPARE(link.peer.messages().size(), 3);
    // An accepted login is not yet an established link; that takes the version reply sent next.
    QVERIFY(!link.client.isEstablished());

    ClientMessage v(ClientMessage::VersionReply);
    v << quint16(0x020F);
    link.serverSends(v.bytes());
    QTRY_VERIFY(link.client.isEstablished());
    QCOMPARE(link.client.serverVersion(), quint16(0x020F));
    QCOMPARE(connection.size(), 1);
    QCOMPARE(connection.first().first().value<uchar>(), uchar(serverIndex));

    // sentFrom(3) leaves out the three login messages 1, 3 and 5. With an operator the rest is 80,
    // 7, 39, so expected is 3 and the two requests stand at indexes 1 and 2; without one they
    // stand at 0 and 1.
    const int expected = withOperator ? 3 : 2;
    QTRY_COMPARE(link.sentFrom(3).size(), expected);
    const QList<QByteArray> after = link.sentFrom(3);
    QCOMPARE(after.at(expected - 2), QByteArray(1, char(ConsoleRequest::ConsoleList)));
    QCOMPARE(after.at(expected - 1), QByteArray(1, char(ClientMessage::PlanList)));
    if (withOperator) {
        ClientMessage op(after.first());
        QCOMPARE(op.command(), quint8(ClientMessage::OperatorLogin));
        QByteArray opDigest;
        op >> opDigest;
        // The operator's answer uses the same challenge as the server login; only the secret
        // differs.
        QCOMPARE(opDigest, sha1(challengeBytesLittleEndian + operatorSecret()));
        // The answer travelled compressed, the two requests as they are.
        const QList<RawTcpPeer::Frame> frames = link.peer.frames();
        // The operator's answer is third from the end, in front of the two plain requests.
        QCOMPARE(frames.at(frames.size() - 3).marker, TcpFrame::markerCompressed);
    }
    QCOMPARE(link.peer.frames().last().marker, TcpFrame::markerPlain);
}

// Each row pairs a call with its complete payload, command byte first. In 54 02 07 0301 these are
// the command, console 2, action 7 and the object number, big-endian. The spaces in some rows only
// separate fields, as fromHex() skips them.
void TestClientRequests::requestBytes_data()
{
    QTest::addColumn<Request>("request");
    QTest::addColumn<QByteArray>("payload");

    // The action byte travels before the 16-bit object number.
    QTest::newRow("reader 1 of device 3, action 7")
        << Request([](VadazClient &c) { c.controlReader(2, 0x0301, 7); })
        << QByteArray::fromHex("5402070301");
    QTest::newRow("relay 2 of device 10 on")
        << Request([](VadazClient &c) { c.controlRelay(1, 0x0A02, 1, 0, 0, 0); })
        << QByteArray::fromHex("5301010A020000000000");
    // The zeros of the row above cannot show where one field ends and the next begins. Distinct
    // values do: 03 is a one-byte program, 1234 and 00FF are two 16-bit times.
    QTest::newRow("relay with program and times")
        << Request([](VadazClient &c) { c.controlRelay(200, 0x0201, 2, 3, 0x1234, 0x00FF); })
        << QByteArray::fromHex("53C8 02 0201 03 1234 00FF");
    // An object number holds the device in its high byte and the zone in its low byte: 0x12 is 18
    // and 0x03 is zone 3.
    QTest::newRow("history size of zone 3 of device 18")
        << Request([](VadazClient &c) { c.requestAdcHistorySize(5, 0x1203); })
        << QByteArray::fromHex("29051203");
    QTest::newRow("device beep") << Request([](VadazClient &c) { c.sendDeviceBeep(200, 5, 3); })
                                 << QByteArray::fromHex("55C80503");
    // Here the caller's first argument becomes the command byte: 45 is 2D, followed by console 200
    // as C8.
    QTest::newRow("console command") << Request([](VadazClient &c) { c.sendPkuCommand(45, 200); })
                                     << QByteArray::fromHex("2DC8");
    QTest::newRow("console sub-command")
        << Request([](VadazClient &c) { c.sendPkuSubCommand(13, 200, 4); }) << QByteArray::fromHex("0DC804");
    QTest::newRow("command") << Request([](VadazClient &c) { c.sendCommand(7); })
                             << QByteArray::fromHex("07");
    // Texts travel as QDataStream strings: byte length, then UTF-16 big-endian.
    QTest::newRow("device text") << Request([](VadazClient &c) {
        // Four letters make 8 bytes of UTF-16, hence the length 00000008; it counts bytes, not
        // characters.
        c.sendDeviceText(200, 5, QStringLiteral("Тест"));
    }) << QByteArray::fromHex("56C805 00000008 0422043504410442");
    QTest::newRow("note") << Request([](VadazClient &c) { c.addNote(200, 0x0102, QStringLiteral("Ок")); })
                          << QByteArray::fromHex("39C8 0102 00000004 041E043A");
}

void TestClientRequests::requestBytes()
{
    QFETCH(Request, request);
    QFETCH(QByteArray, payload);
    Link link;
    QVERIFY(link.connect());
    // The counter is read again right after the call, with no event loop run in between, so the
    // difference belongs to this request alone. It must be exactly one header plus the payload,
    // which rules out a second frame.
    const quint32 sentBefore = link.client.connection().bytesSent();
    request(link.client);
    QCOMPARE(link.client.connection().bytesSent(),
             sentBefore + quint32(TcpFrame::headerSize + payload.size()));
    QCOMPARE(link.peer.waitForMessage(quint8(payload.at(0))), payload);
    QCOMPARE(link.peer.frames().last().marker, TcpFrame::markerPlain);
}

// Sets are read back as sets: their order on the wire is the set's own.
void TestClientRequests::setRequestsDecoded()
{
    Link link;
    QVERIFY(link.connect());
    // Messages already on the peer are counted first, so that sentFrom(before) later holds only
    // the requests made here.
    const int before = int(link.peer.messages().size());
    const QSet<quint16> zones{0x0201, 0x0202, 0x0503};
    link.client.controlObjectSet(200, zones, 2);
    link.client.requestValues(200, {0x0201, 0x0204}, 7);

    ClientMessage control(link.peer.waitForMessage(ConsoleRequest::ZoneControl));
    quint8 console = 0;
    quint8 code = 0;
    QSet<quint16> set;
    control >> console >> code >> set;
    QVERIFY(control.isValid() && control.atEnd());
    QCOMPARE(console, quint8(200));
    QCOMPARE(code, quint8(2));
    QCOMPARE(set, zones);

    ClientMessage values(link.peer.waitForMessage(ConsoleRequest::MeasurementRequest));
    quint8 kind = 0;
    // The value kind follows the set here, while in the zone control message the code precedes it.
    // The variable set is reused and must be replaced by the read: 0x0202 and 0x0503 left over
    // from above would fail the comparison.
    values >> console >> set >> kind;
    QVERIFY(values.isValid() && values.atEnd());
    QCOMPARE(console, quint8(200));
    QCOMPARE(set, (QSet<quint16>{0x0201, 0x0204}));
    QCOMPARE(kind, quint8(7));

    // An empty set: the count 0 and nothing after it.
    link.client.controlObjectSet(200, {}, 0);
    // A zone control message from the first call is already on the peer, so the test waits until
    // all three requests have arrived and takes the last one.
    QTRY_COMPARE(link.sentFrom(before).size(), 3);
    ClientMessage empty(link.peer.messages().last());
    qint32 count = -1;
    empty >> console >> code >> count;
    QVERIFY(empty.isValid() && empty.atEnd());
    QCOMPARE(empty.command(), quint8(ConsoleRequest::ZoneControl));
    QCOMPARE(count, 0);
}

// The link is built but never told to connect. Every request must then be dropped without a byte
// being counted as sent, and none of them may open a connection by itself.
void TestClientRequests::nothingWrittenWhileUnconnected()
{
    Link link;
    VadazClientA &commands = link.client;
    commands.controlRelay(200, 0x0201, 1, 0, 0, 0);
    commands.controlReader(200, 0x0501, 0);
    commands.controlObjectSet(200, {0x0201}, 2);
    commands.requestAdcHistorySize(200, 0x0201);
    commands.requestValues(200, {0x0201}, 0);
    commands.sendDeviceBeep(200, 5, 1);
    commands.sendDeviceText(200, 5, QStringLiteral("текст"));
    commands.addNote(200, 1, QStringLiteral("заметка"));
    link.client.sendCommand(7);
    link.client.authorizeOperator(operatorSecret());
    QCOMPARE(link.client.connection().bytesSent(), quint32(0));
    QCOMPARE(link.peer.connections(), 0);
}

// One rights message carries three separate maps, for zones, relays and readers in that order,
// each keyed by console and object. The same object numbers appear in the zone and relay maps with
// different bits, so an answer taken from the wrong map shows up.
void TestClientRequests::rightsAnswerTheChecks()
{
    Link link;
    QVERIFY(link.establish());
    // Created after the link is established, so the single signal expected below is the one for
    // the rights message.
    QSignalSpy access(&link.client, &VadazClient::signalChangedStateAccess);
    link.serverSends(Link::rightsMessage(QStringLiteral("Кузнецов И. П."), false,
                                         Link::rights(200, {{0x0201, 0x01}, {0x0202, 0x03}, {0x0203, 0x02}}),
                                         Link::rights(200, {{0x0201, 0x01}, {0x0202, 0x00}}),
                                         Link::rights(200, {{0x0501, 0x01}})),
                     true);
    QTRY_COMPARE(access.size(), 1);
    QCOMPARE(access.first().first().value<uchar>(), uchar(serverIndex));
    const VadazClientA &checks = link.client;
    QCOMPARE(checks.operatorName(), QStringLiteral("Кузнецов И. П."));
    QVERIFY(!link.client.hasFullAccess());
    // Zones: bit 0 arming, bit 1 disarming.
    QVERIFY(checks.checkAccess1(200, 0x0201));
    QVERIFY(!checks.checkAccess2(200, 0x0201));
    QVERIFY(checks.checkAccess1(200, 0x0202) && checks.checkAccess2(200, 0x0202));
    // The mask 0x02 has only bit 1 set, so disarming is allowed and arming is not: neither right
    // implies the other.
    QVERIFY(!checks.checkAccess1(200, 0x0203) && checks.checkAccess2(200, 0x0203));
    QVERIFY(!checks.checkAccess1(200, 0x0204) && !checks.checkAccess2(200, 0x0204));
    // Relays and readers: bit 0; another console or object has no right.
    QVERIFY(checks.checkAccess3(200, 0x0201));
    // Zone 0x0202 has mask 0x03, but the relay of the same number has 0x00. A listed object with
    // an empty mask is refused.
    QVERIFY(!checks.checkAccess3(200, 0x0202));
    QVERIFY(checks.checkAccess4(200, 0x0501));
    QVERIFY(!checks.checkAccess4(200, 0x0502));
    QVERIFY(!checks.checkAccess1(201, 0x0201));
    QVERIFY(!checks.checkAccess3(1, 0x0201));
}

// All three maps are empty, so the positive answers can come only from the full access flag.
void TestClientRequests::fullAccessAnswersEverything()
{
    Link link;
    QVERIFY(link.establish());
    QSignalSpy access(&link.client, &VadazClient::signalChangedStateAccess);
    link.serverSends(Link::rightsMessage(QStringLiteral("Смирнова А. В."), true, {}, {}, {}), true);
    QTRY_COMPARE(access.size(), 1);
    QVERIFY(link.client.hasFullAccess());
    // The consoles include 255, the largest number a byte holds, and object 0x0909 was never
    // listed anywhere.
    for (const quint8 console : {quint8(1), quint8(200), quint8(255)}) {
        QVERIFY(link.client.checkAccess1(console, 0x0909));
        QVERIFY(link.client.checkAccess2(console, 0x0909));
        QVERIFY(link.client.checkAccess3(console, 0x0909));
        QVERIFY(link.client.checkAccess4(console, 0x0909));
    }
}

// A rights map that does not hold what its counts say grants nothing; the maps read before it stay.
void TestClientRequests::damagedRightsGrantNothing()
{
    Link link;
    QVERIFY(link.establish());
    QSignalSpy access(&link.client, &VadazClient::signalChangedStateAccess);
    // Built field by field because the relay map has to break off in the middle.
    ClientMessage m(ClientMessage::OperatorReply);
    m << QStringLiteral("Кузнецов И. П.") << false;
    ClientMessage::writeRights(m.stream(), Link::rights(200, {{0x0201, 0x03}}));
    // The map announces one console, 200, with 100000 objects, but only one entry follows, object
    // 0x0201 with mask 1.
    m << qint32(1) << quint8(200) << qint32(100000) << quint16(0x0201) << quint8(1); // relays: cut short
    link.serverSends(m.bytes(), true);
    QTRY_COMPARE(access.size(), 1);
    QCOMPARE(link.client.operatorName(), QStringLiteral("Кузнецов И. П."));
    QVERIFY(link.client.checkAccess2(200, 0x0201));
    // The one relay entry that did arrive would allow this, so the refusal shows that the damaged
    // map is dropped whole, not kept up to the break.
    QVERIFY(!link.client.checkAccess3(200, 0x0201));
    // The message ends before any reader map, so the readers have no rights either.
    QVERIFY(!link.client.checkAccess4(200, 0x0201));
}

void TestClientRequests::ignoredCommandsChangeNothing_data()
{
    QTest::addColumn<QByteArray>("payload");
    // Announces 0x14, that is 20 bytes, but carries only five.
    QTest::newRow("3, a request") << QByteArray::fromHex("03000000141122334455");
    QTest::newRow("7, a request") << QByteArray::fromHex("07");
    QTest::newRow("100, unknown") << QByteArray::fromHex("64C8010203");
    QTest::newRow("200, unknown") << QByteArray::fromHex("C8");
}

// Gives the client one right first, because an unwanted reset could not be seen on a client that
// has nothing to lose.
void TestClientRequests::ignoredCommandsChangeNothing()
{
    QFETCH(QByteArray, payload);
    Link link;
    QVERIFY(link.establish());
    link.serverSends(Link::rightsMessage(QStringLiteral("Кузнецов И. П."), false,
                                         Link::rights(200, {{0x0201, 0x01}}), {}, {}),
                     true);
    QTRY_VERIFY(link.client.checkAccess1(200, 0x0201));
    // All five login messages must have arrived before the payload is sent; a late one would
    // otherwise look like an answer to it in the last check.
    QTRY_COMPARE(link.peer.messages().size(), 5); // 1, 3, 5, 7, 39
    QSignalSpy access(&link.client, &VadazClient::signalChangedStateAccess);
    QSignalSpy connection(&link.client, &VadazClient::signalChangedConnection);

    // The payload, and a keep-alive behind it to know the payload was read.
    const quint32 before = link.client.connection().bytesReceived();
    link.peer.write(TcpFrame::encode(payload, false) + TcpFrame::keepAlive());
    // Two header sizes, because the keep-alive is a bare header: for the payload 07 the counter
    // grows by one byte plus two headers.
    QTRY_COMPARE(link.client.connection().bytesReceived(),
                 before + quint32(payload.size() + 2 * TcpFrame::headerSize));
    QCOMPARE(access.size(), 0);
    QCOMPARE(connection.size(), 0);
    QVERIFY(link.client.isEstablished());
    QVERIFY(link.client.checkAccess1(200, 0x0201));
    QCOMPARE(link.peer.messages().size(), 5);
}

// A dropped link takes the operator and all three rights maps with it; the link then says so.
void TestClientRequests::disconnectForgetsTheOperatorAndEveryRight()
{
    Link link;
    QVERIFY(link.establish());
    link.serverSends(
        Link::rightsMessage(QStringLiteral("Кузнецов И. П."), false, Link::rights(200, {{0x0201, 0x03}}),
                            Link::rights(200, {{0x0201, 0x01}}), Link::rights(200, {{0x0501, 0x01}})),
        true);
    // The reader map is the last in the message, so once it answers, the zone and relay maps have
    // been read too.
    QTRY_VERIFY(link.client.checkAccess4(200, 0x0501));

    // One list records both signals, since two separate spies could count them but not show which
    // came first.
    QList<int> order;
    connect(&link.client, &VadazClient::signalChangedStateAccess, this, [&](uchar) { order << 1; });
    connect(&link.client, &VadazClient::signalChangedConnection, this, [&](uchar) { order << 2; });
    // Closed from the server's side, so the client has to notice the loss by itself.
    link.peer.socket(0)->close();
    QTRY_VERIFY(!link.client.isEstablished());
    // Exactly one signal of each kind, the access change before the connection change.
    QCOMPARE(order, (QList<int>{1, 2}));
    QVERIFY(link.client.operatorName().isEmpty());
    QVERIFY(!link.client.checkAccess1(200, 0x0201));
    QVERIFY(!link.client.checkAccess2(200, 0x0201));
    QVERIFY(!link.client.checkAccess3(200, 0x0201));
    QVERIFY(!link.client.checkAccess4(200, 0x0501));
}

// The links need an event loop but no windows, so a QCoreApplication is enough. The moc file is
// included below because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestClientRequests)
#include "tst_clientrequests.moc"
