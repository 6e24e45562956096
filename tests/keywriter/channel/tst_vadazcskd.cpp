// The access-key channel client over a real channel object and a scripted peer: the session on the
// local and the TCP channel, the exchanges of search, read and write byte for byte, replies out of
// turn, refusals, damaged key lists and the signal set it shares with the direct link.

#include "AppPaths.h"
#include "CanalClient.h"
#include "ChannelPeer.h"
#include "SkdMessage.h"
#include "VadazCSKD.h"
#include "VadazDevice.h"

#include <QMetaMethod>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using SkdMessage::message;

namespace {

// Registration, the announcement and the scripted frames all take the number from the class under
// test, so they stay on one channel.
constexpr quint8 keyChannel = VadazCSKD::channel;

// QByteArray::fromHex skips characters that are not hex digits, so a typing slip in a literal
// gives a shorter array and not an error.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Builds an encoded list of made-up keys that differ by position: keyList(2) holds codes of eight
// 0x10 and eight 0x11 bytes with levels 1 and 2, and null dates. keyList(0) is a valid list with
// no keys, which is not the same as a damaged one.
QByteArray keyList(int keys)
{
    SkdMessage::DeviceKeyList list;
    for (int i = 0; i < keys; ++i) {
        list.codes.append(QByteArray(8, char(0x10 + i)));
        list.types.append(0);
        list.levels.append(quint8(i + 1));
        list.startDates.append(QDate());
        list.endDates.append(QDate());
    }
    return list.encode();
}

// VadazCSKD registered on channel 3 of a channel object that talks to a scripted peer; every signal
// it emits is written down in order.
class CskdRig : public QObject
{
public:
    // The recorders are connected here, before open() starts any traffic, so the first connection
    // state is already in the log. The client's local flag has to agree with the kind of peer,
    // because it decides whether a password exchange takes place.
    explicit CskdRig(ChannelPeer::Kind kind) : peer(kind)
    {
        skd.setLocal(kind == ChannelPeer::Local);
        connect(&skd, &VadazCSKD::changeConnectionState, this, [this](bool up, const QString &text) {
            // An empty text would leave a space at the end. Trimming turns it into plain "state
            // 1", the form the tests compare with.
            events.append(QStringLiteral("state %1 %2").arg(up).arg(text).trimmed());
        });
        connect(&skd, &VadazCSKD::signalProgtess1, this,
                [this](qint8 p) { events.append(QStringLiteral("p1 %1").arg(p)); });
        connect(&skd, &VadazCSKD::signalProgtess2, this,
                [this](qint8 p) { events.append(QStringLiteral("p2 %1").arg(p)); });
        connect(&skd, &VadazCSKD::signalError, this,
                [this](const QString &text) { events.append(QStringLiteral("error ") + text); });
        connect(&skd, &VadazCSKD::signalStop, this, [this] { events.append(QStringLiteral("stop")); });
        connect(&skd, &VadazCSKD::signalFoundDev, this, [this](uchar a, uchar t, ushort v) {
            events.append(QStringLiteral("found %1 %2 %3").arg(a).arg(t).arg(v));
        });
        // The log keeps just the address. The bytes go to `lists` in the same order, so the tests
        // can compare them whole.
        connect(&skd, &VadazCSKD::signalKeys, this, [this](uchar a, const QByteArray &keys) {
            events.append(QStringLiteral("keys %1").arg(a));
            lists.append(keys);
        });
        connect(&skd, &VadazCSKD::signalKeysProgrammed, this,
                [this](uchar a) { events.append(QStringLiteral("programmed %1").arg(a)); });
    }

    // Connected, the channel announced and (TCP) the password answered by `grant`.
    bool open(std::optional<bool> grant = true)
    {
        // Each step waits for the one before it, and false means a wait ran out or the peer could
        // not listen. Tests must check the result, since the later index arithmetic on the log
        // counts on a finished session.
        if (!peer.listen())
            return false;
        client = peer.makeClient();
        // The link is registered before the connection is requested, so the channel already has
        // its user when the peer announces it.
        client->slotReg(skd.socketLink(), keyChannel);
        client->reconnect();
        // Both ends are awaited: the peer may have accepted the connection before the client has
        // noticed that it is up.
        if (!peer.waitForConnections(1) || !QTest::qWaitFor([&] { return client->isPeerConnected(); }, 5000))
            return false;
        peer.announce({keyChannel});
        if (!QTest::qWaitFor([&] { return skd.isPeerConnected(); }, 5000))
            return false;
        // The local kind ignores `grant`, as its session needs no answer. On TCP, std::nullopt
        // leaves the session unanswered, for tests that check the waiting state or send their own
        // answer.
        if (peer.kind() == ChannelPeer::Tcp && grant) {
            // The answer must not overtake the question, so the session message has to arrive
            // first.
            if (!peer.waitForPayloads(keyChannel, 1))
                return false;
            reply(message(SkdMessage::SessionAnswer, *grant, qint8(*grant ? 0 : SkdMessage::WrongPassword)));
            // Two events are due on TCP, the state that awaits authorisation and the state that
            // carries the answer. Waiting for both keeps sessionEvents() correct as an offset.
            return QTest::qWaitFor([&] { return events.size() >= 2; }, 5000);
        }
        return true;
    }

    void reply(const QByteArray &bytes) { peer.sendFrame(keyChannel, bytes); }
    // Requests on channel 3 since the session message (TCP) or since the start (local).
    QList<QByteArray> requests() const
    {
        // The session message is recognised by its first byte and dropped only from the front. A
        // local log begins with an operation such as 05 or 08 and is returned untouched, so both
        // kinds can be compared with the same expected list.
        QList<QByteArray> all = peer.payloads(keyChannel);
        if (!all.isEmpty() && all.first().startsWith(char(SkdMessage::OpenSession)))
            all.removeFirst();
        return all;
    }
    bool waitForRequests(int count) const
    {
        // The condition is "at least", so extra requests do not fail here. Tests that forbid
        // extras compare the whole list afterwards.
        return QTest::qWaitFor([&] { return requests().size() >= count; }, 5000);
    }
    bool waitForEvent(const QString &event) const
    {
        // The log is never cleared, so an event recorded earlier satisfies this at once. To wait
        // for a second "stop", count the occurrences instead, as localAsksAgainAfterSessionHeld()
        // does.
        return QTest::qWaitFor([&] { return events.contains(event); }, 5000);
    }
    // What came after the session was opened.
    QStringList operationEvents() const { return events.mid(sessionEvents()); }
    // TCP logs the waiting state and then the answer, while the local channel logs a single "state
    // 1". A change in what the client emits on opening shifts every operationEvents() comparison.
    int sessionEvents() const { return peer.kind() == ChannelPeer::Tcp ? 2 : 1; }

    // Declared first so that it is destroyed last: the client and the key object go away while the
    // peer still exists.
    ChannelPeer peer;
    std::unique_ptr<CanalClient> client;
    VadazCSKD skd;
    QStringList events;
    QList<QByteArray> lists;
};

// Runs a test once for each kind of channel. The kind travels as an int and is cast back in the
// test, so the enum need not be known to the Qt meta-type system.
void addKindRows()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("local") << int(ChannelPeer::Local);
    QTest::newRow("tcp") << int(ChannelPeer::Tcp);
}

} // namespace

// Qt Test runs the private slots in the order of declaration and takes the rows for a test from
// the slot with the same name plus _data. Tests that talk to a peer build their own rig, so no
// session or log passes from one to the next.
class TestVadazCSKD : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sameSignalsAsTheDirectLink();
    void localSessionOpensAtOnce();
    void tcpSessionSendsThePassword_data();
    void tcpSessionSendsThePassword();
    void sessionReasonTexts_data();
    void sessionReasonTexts();
    void wrongPasswordRefusesEveryStart();
    void searchExchange_data() { addKindRows(); }
    void searchExchange();
    void readExchange_data() { addKindRows(); }
    void readExchange();
    void writeExchange_data() { addKindRows(); }
    void writeExchange();
    void errorReplies();
    void busyIgnoresNewOperations();
    void stopWhileBusy();
    void ignoredReplyCodes();
    void disconnectionWhileIdle();
    void disconnectionDuringARead();
    void refusalEndsTheOperation_data() { addKindRows(); }
    void refusalEndsTheOperation();
    void localAsksAgainAfterSessionHeld();
    void repliesForAnotherAddressAreIgnored();
    void damagedKeyListEndsTheRead();

private:
    // A member, so the directory lasts for the whole run and is removed with the test object.
    QTemporaryDir dir;
};

// Runs once before the other tests, and a failure here keeps them from running. The data directory
// is redirected before the first client exists.
void TestVadazCSKD::initTestCase()
{
    QVERIFY(dir.isValid());
    AppPaths::setDataDir(dir.path());
}

void TestVadazCSKD::sameSignalsAsTheDirectLink()
{
    // The main window connects both to the same slots: the seven signals match in name, argument
    // types and order.
    auto signalsOf = [](const QMetaObject &meta) {
        QStringList out;
        // Starting at methodOffset() leaves out what the class inherits. The meta-object keeps the
        // order of declaration, so comparing the lists compares the order too.
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
            const QMetaMethod method = meta.method(i);
            // The prefix leaves out changeConnectionState, which is checked on its own below.
            if (method.methodType() == QMetaMethod::Signal && method.name().startsWith("signal"))
                out.append(QString::fromLatin1(method.methodSignature()));
        }
        return out;
    };
    const QStringList direct = signalsOf(VadazDevice::staticMetaObject);
    // The fixed count stops the comparison from passing on two empty lists, for instance after the
    // signals are renamed in both classes.
    QCOMPARE(direct.size(), 7);
    QCOMPARE(signalsOf(VadazCSKD::staticMetaObject), direct);
    // Both signatures must exist, so that a slot taking only the flag can be connected by name as
    // well as one that also takes the text. indexOfSignal() gives -1 for a signature it does not
    // know.
    QVERIFY(VadazCSKD::staticMetaObject.indexOfSignal("changeConnectionState(bool)") >= 0);
    QVERIFY(VadazCSKD::staticMetaObject.indexOfSignal("changeConnectionState(bool,QString)") >= 0);
}

// A local client counts as granted as soon as the channel is announced, without sending or
// receiving anything.
void TestVadazCSKD::localSessionOpensAtOnce()
{
    CskdRig rig(ChannelPeer::Local);
    QVERIFY(rig.open());
    QCOMPARE(rig.events, QStringList({QStringLiteral("state 1")}));
    QVERIFY(rig.skd.isSessionGranted());
    // Nothing goes out on channel 3 until an operation starts.
    QTest::qWait(100);
    QVERIFY(rig.requests().isEmpty());
    QVERIFY(rig.skd.startSearch());
    QVERIFY(rig.waitForRequests(1));
    QCOMPARE(rig.requests().first(), hex("05"));
    // The server's grant of the first message only repeats the state.
    rig.reply(message(SkdMessage::SessionAnswer, true, qint8(0)));
    QVERIFY(QTest::qWaitFor([&] { return rig.events.size() == 2; }, 5000));
    QCOMPARE(rig.events.last(), QStringLiteral("state 1"));
    // A grant that arrives in the middle of a search must not end it.
    QVERIFY(rig.skd.isBusy());
}

void TestVadazCSKD::tcpSessionSendsThePassword_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("payload");
    // The message is the code 02, a four-byte big-endian length and the bytes. Six Cyrillic
    // letters take two bytes each in UTF-8 and "-1" takes two more, so the length is 14, or 0e.
    QTest::newRow("text") << QByteArray("Пароль-1") << hex("020000000e") + QByteArray("Пароль-1");
    QTest::newRow("empty") << QByteArray("") << hex("0200000000");
    // QDataStream writes a null QByteArray as length ffffffff, while an empty one has length 0, so
    // the two passwords differ on the wire.
    QTest::newRow("null") << QByteArray() << hex("02ffffffff");
}

void TestVadazCSKD::tcpSessionSendsThePassword()
{
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, payload);
    CskdRig rig(ChannelPeer::Tcp);
    // The password is set before open() because the session message leaves as soon as the channel
    // is announced.
    rig.skd.setPassword(password);
    QVERIFY(rig.open(std::nullopt));
    QCOMPARE(rig.events, QStringList({QStringLiteral("state 1 Ожидается авторизация.")}));
    QVERIFY(rig.peer.waitForPayloads(keyChannel, 1));
    QCOMPARE(rig.peer.payloads(keyChannel), QList<QByteArray>({payload}));
    // Before the grant no operation starts.
    QVERIFY(!rig.skd.isSessionGranted());
    // A refused start returns false and still emits an error followed by "stop", so a window
    // waiting for the end of an operation gets one.
    QVERIFY(!rig.skd.startRead({5}));
    QCOMPARE(rig.events.mid(1),
             QStringList({QStringLiteral("error Нет связи с сервером."), QStringLiteral("stop")}));
    rig.reply(message(SkdMessage::SessionAnswer, true, qint8(0)));
    QVERIFY(QTest::qWaitFor([&] { return rig.skd.isSessionGranted(); }, 5000));
    QCOMPARE(rig.events.last(), QStringLiteral("state 1"));
    QVERIFY(rig.skd.startRead({5}));
    QVERIFY(rig.waitForRequests(1));
    // A read request is the code 08 followed by the address.
    QCOMPARE(rig.requests().last(), hex("0805"));
}

void TestVadazCSKD::sessionReasonTexts_data()
{
    QTest::addColumn<bool>("granted");
    QTest::addColumn<int>("reason");
    QTest::addColumn<QString>("text");
    QTest::newRow("granted") << true << 0 << QString();
    // Reasons 1 to 3 have a text. For 0, and for the unknown values 4 and -1, the refusal is
    // reported with an empty text, so the log shows plain "state 1" although nothing was granted.
    QTest::newRow("refused, reason 0") << false << 0 << QString();
    QTest::newRow("wrong password") << false << 1 << QStringLiteral("Не верный пароль.");
    QTest::newRow("authorisation") << false << 2 << QStringLiteral("Требуется авторизация.");
    QTest::newRow("held") << false << 3
                          << QStringLiteral("К серверу можно подключиться только одним приложением.");
    QTest::newRow("reason 4") << false << 4 << QString();
    QTest::newRow("reason -1") << false << -1 << QString();
}

void TestVadazCSKD::sessionReasonTexts()
{
    QFETCH(bool, granted);
    QFETCH(int, reason);
    QFETCH(QString, text);
    CskdRig rig(ChannelPeer::Tcp);
    QVERIFY(rig.open(std::nullopt));
    QVERIFY(rig.peer.waitForPayloads(keyChannel, 1));
    rig.reply(message(SkdMessage::SessionAnswer, granted, qint8(reason)));
    QVERIFY(QTest::qWaitFor([&] { return rig.events.size() == 2; }, 5000));
    // The connection stays up whatever the answer; the text says why.
    QCOMPARE(rig.events.last(), (QStringLiteral("state 1 ") + text).trimmed());
    QCOMPARE(rig.skd.isSessionGranted(), granted);
    QVERIFY(rig.skd.isPeerConnected());
}

void TestVadazCSKD::wrongPasswordRefusesEveryStart()
{
    CskdRig rig(ChannelPeer::Tcp);
    rig.skd.setPassword("wrong");
    QVERIFY(rig.open(false));
    QCOMPARE(rig.events.last(), QStringLiteral("state 1 Не верный пароль."));
    QVERIFY(!rig.skd.startSearch());
    QVERIFY(!rig.skd.startRead({5}));
    QVERIFY(!rig.skd.startWrite({5}, {QByteArray()}));
    const QString refused = QStringLiteral("error Нет связи с сервером.");
    // The three starts fail inside the call itself, each adding its own error and stop, so no wait
    // is needed before comparing.
    QCOMPARE(rig.operationEvents(), QStringList({refused, QStringLiteral("stop"), refused,
                                                 QStringLiteral("stop"), refused, QStringLiteral("stop")}));
    // The pause gives an unwanted request time to reach the peer. Without it the check for an
    // empty list could pass too early.
    QTest::qWait(100);
    QVERIFY(rig.requests().isEmpty());
}

void TestVadazCSKD::searchExchange()
{
    QFETCH(int, kind);
    CskdRig rig{ChannelPeer::Kind(kind)};
    QVERIFY(rig.open());
    QVERIFY(rig.skd.startSearch());
    QVERIFY(rig.waitForRequests(1));
    QCOMPARE(rig.requests(), QList<QByteArray>({hex("05")}));
    // The progress value comes first in the message, but the device is signalled before the
    // progress: 0, 5, 16, 300 gives "found 5 16 300" and then "p1 0".
    rig.reply(message(SkdMessage::DeviceFound, qint8(0), qint8(5), qint8(16), qint16(300)));
    // The wire types are signed and the signal's are unsigned: -127 becomes 256 - 127 = 129, and
    // -1 in 16 bits becomes 65535.
    rig.reply(message(SkdMessage::DeviceFound, qint8(50), qint8(-127), qint8(16), qint16(-1)));
    rig.reply(message(SkdMessage::SearchFinished));
    QVERIFY(rig.waitForEvent(QStringLiteral("stop")));
    QCOMPARE(rig.operationEvents(), QStringList({QStringLiteral("found 5 16 300"), QStringLiteral("p1 0"),
                                                 QStringLiteral("found 129 16 65535"),
                                                 QStringLiteral("p1 50"), QStringLiteral("stop")}));
    QVERIFY(!rig.skd.isBusy());
}

// Addresses are asked one at a time: the list for 5 sets off the request for 9, and the list for 9
// sets off 04 and "stop". Progress restarts from 0 for each address.
void TestVadazCSKD::readExchange()
{
    QFETCH(int, kind);
    CskdRig rig{ChannelPeer::Kind(kind)};
    QVERIFY(rig.open());
    QVERIFY(rig.skd.startRead({5, 9}));
    QVERIFY(rig.waitForRequests(1));
    rig.reply(message(SkdMessage::Progress, qint8(40)));
    rig.reply(message(SkdMessage::KeyList, qint8(5), keyList(2)));
    // The second list may be sent only after address 9 has been asked for, because a list for an
    // address that is not being read is dropped.
    QVERIFY(rig.waitForRequests(2));
    rig.reply(message(SkdMessage::Progress, qint8(100)));
    rig.reply(message(SkdMessage::KeyList, qint8(9), keyList(0)));
    QVERIFY(rig.waitForEvent(QStringLiteral("stop")));
    // "stop" is seen inside this process, while 04 still has to cross the connection, so it needs
    // a wait of its own.
    QVERIFY(rig.waitForRequests(3));
    QCOMPARE(rig.requests(), QList<QByteArray>({hex("0805"), hex("0809"), hex("04")}));
    QCOMPARE(rig.operationEvents(),
             QStringList({QStringLiteral("p2 0"), QStringLiteral("p2 40"), QStringLiteral("keys 5"),
                          QStringLiteral("p2 0"), QStringLiteral("p2 100"), QStringLiteral("keys 9"),
                          QStringLiteral("stop")}));
    // Delivered exactly as received.
    QCOMPARE(rig.lists, QList<QByteArray>({keyList(2), keyList(0)}));
}

void TestVadazCSKD::writeExchange()
{
    QFETCH(int, kind);
    CskdRig rig{ChannelPeer::Kind(kind)};
    QVERIFY(rig.open());
    SkdMessage::DeviceKeyTable table;
    table.countReadBefore = 1;
    // The six lists below run in parallel and describe a single record, so each holds one value.
    table.countToWrite = 2;
    table.records = {1};
    table.codes = {QByteArray(8, '\x21')};
    table.types = {0};
    table.levels = {7};
    table.startDates = {QDate()};
    table.endDates = {QDate()};
    const QByteArray bytes = table.encode();
    // Three addresses and two tables: the write ends when the tables run out.
    QVERIFY(rig.skd.startWrite({5, 9, 12}, {bytes, QByteArray()}));
    QVERIFY(rig.waitForRequests(1));
    rig.reply(message(SkdMessage::Progress, qint8(100)));
    rig.reply(message(SkdMessage::WriteFinished, qint8(5)));
    QVERIFY(rig.waitForRequests(2));
    rig.reply(message(SkdMessage::WriteFinished, qint8(9)));
    QVERIFY(rig.waitForEvent(QStringLiteral("stop")));
    QVERIFY(rig.waitForRequests(3));
    // The expected bytes come from serialising the table behind a dummy code byte and cutting that
    // byte off, which leaves the length prefix and the data to follow 0a 05.
    QCOMPARE(rig.requests().at(0), hex("0a05") + message(qint8(0), bytes).mid(1));
    // The second table is a null QByteArray, so it goes out as ffffffff with no data. Address 12
    // has no table and is never asked.
    QCOMPARE(rig.requests().at(1), hex("0a09ffffffff"));
    QCOMPARE(rig.requests().at(2), hex("04"));
    QCOMPARE(rig.operationEvents(),
             QStringList({QStringLiteral("p2 0"), QStringLiteral("p2 100"), QStringLiteral("programmed 5"),
                          QStringLiteral("p2 0"), QStringLiteral("programmed 9"), QStringLiteral("stop")}));
}

void TestVadazCSKD::errorReplies()
{
    CskdRig rig(ChannelPeer::Tcp);
    QVERIFY(rig.open());
    QVERIFY(rig.skd.startRead({5, 9}));
    QVERIFY(rig.waitForRequests(1));
    // A device error that does not end the task, then one that does.
    rig.reply(message(SkdMessage::Error, false, QStringLiteral("Прибор 5 не отвечает (3).")));
    // The flag decides the outcome. With false the text passes unchanged and the read goes on.
    // With true it is given the number of the device being read, its first letter becomes small,
    // and "stop" follows, so address 9 is not reached.
    rig.reply(
        message(SkdMessage::Error, true, QStringLiteral("Превышено время ожидания ответа от прибора.")));
    QVERIFY(rig.waitForEvent(QStringLiteral("stop")));
    QCOMPARE(rig.operationEvents(),
             QStringList({QStringLiteral("p2 0"), QStringLiteral("error Прибор 5 не отвечает (3)."),
                          QStringLiteral("error Прибор №5: превышено время ожидания ответа от прибора."),
                          QStringLiteral("stop")}));
    QVERIFY(!rig.skd.isBusy());
    // The next read starts afresh.
    QVERIFY(rig.skd.startRead({7}));
    QVERIFY(rig.waitForRequests(2));
    QCOMPARE(rig.requests().last(), hex("0807"));
}

void TestVadazCSKD::busyIgnoresNewOperations()
{
    CskdRig rig(ChannelPeer::Local);
    QVERIFY(rig.open());
    QVERIFY(rig.skd.startRead({5}));
    // Unlike a start without a session, a start while busy returns false silently: no error and no
    // "stop", which would look like the end of the running read.
    QVERIFY(!rig.skd.startRead({9}));
    QVERIFY(!rig.skd.startSearch());
    QVERIFY(!rig.skd.startWrite({9}, {QByteArray()}));
    QVERIFY(rig.waitForRequests(1));
    QTest::qWait(100);
    QCOMPARE(rig.requests(), QList<QByteArray>({hex("0805")}));
    QCOMPARE(rig.operationEvents(), QStringList({QStringLiteral("p2 0")}));
}

void TestVadazCSKD::stopWhileBusy()
{
    CskdRig rig(ChannelPeer::Tcp);
    QVERIFY(rig.open());
    QVERIFY(rig.skd.startSearch());
    // "stop" is emitted within the call, without waiting for the peer to confirm. The peer gets 04
    // after the search request.
    rig.skd.stop();
    QVERIFY(rig.waitForRequests(2));
    QCOMPARE(rig.requests(), QList<QByteArray>({hex("05"), hex("04")}));
    QCOMPARE(rig.operationEvents(), QStringList({QStringLiteral("stop")}));
    // Idle: stop sends nothing.
    rig.skd.stop();
    QTest::qWait(100);
    QCOMPARE(rig.requests().size(), 2);
}

void TestVadazCSKD::ignoredReplyCodes()
{
    CskdRig rig(ChannelPeer::Local);
    QVERIFY(rig.open());
    QVERIFY(rig.skd.startRead({5}));
    // Codes 2, 5, 8 and 10 are ones the client itself sends (02, 05, 08, 0a). The rest of each
    // message is a sound list for the address being read, so only the code can cause it to be
    // ignored.
    for (const qint8 code : {qint8(0), qint8(2), qint8(5), qint8(8), qint8(10), qint8(12), qint8(-1)})
        rig.reply(message(code, qint8(5), keyList(1)));
    // Torn replies are ignored as well.
    rig.reply(hex("06"));
    rig.reply(hex("09"));
    rig.reply(QByteArray());
    // Replies are handled in order, so once this progress shows up, the ones before it have been
    // dealt with and left no trace in the log.
    rig.reply(message(SkdMessage::Progress, qint8(1)));
    QVERIFY(rig.waitForEvent(QStringLiteral("p2 1")));
    QCOMPARE(rig.operationEvents(), QStringList({QStringLiteral("p2 0"), QStringLiteral("p2 1")}));
    QVERIFY(rig.skd.isBusy());
}

void TestVadazCSKD::disconnectionWhileIdle()
{
    CskdRig rig(ChannelPeer::Tcp);
    QVERIFY(rig.open());
    rig.peer.close();
    QVERIFY(rig.waitForEvent(QStringLiteral("state 0")));
    // Losing the connection emits "stop" before the state change, even when no operation was
    // running.
    QCOMPARE(rig.operationEvents(), QStringList({QStringLiteral("stop"), QStringLiteral("state 0")}));
    QVERIFY(!rig.skd.isPeerConnected());
    QVERIFY(!rig.skd.isSessionGranted());
}

void TestVadazCSKD::disconnectionDuringARead()
{
    CskdRig rig(ChannelPeer::Local);
    QVERIFY(rig.open());
    QVERIFY(rig.skd.startRead({5, 9}));
    QVERIFY(rig.waitForRequests(1));
    rig.peer.close();
    QVERIFY(rig.waitForEvent(QStringLiteral("state 0")));
    QCOMPARE(rig.operationEvents(),
             QStringList({QStringLiteral("p2 0"), QStringLiteral("stop"), QStringLiteral("state 0")}));
    // Back again: the read is not resumed.
    QVERIFY(rig.peer.listen());
    // The count includes the first connection. The client comes back by itself, as the test does
    // not call reconnect() again.
    QVERIFY(rig.peer.waitForConnections(2, 5000));
    // A new connection alone does not make the key channel usable. The peer has to announce it
    // again.
    rig.peer.announce({keyChannel});
    QVERIFY(QTest::qWaitFor([&] { return rig.skd.isPeerConnected(); }, 5000));
    QTest::qWait(100);
    QVERIFY(rig.peer.payloads(keyChannel).isEmpty());
    QVERIFY(!rig.skd.isBusy());
}

void TestVadazCSKD::refusalEndsTheOperation()
{
    QFETCH(int, kind);
    CskdRig rig{ChannelPeer::Kind(kind)};
    QVERIFY(rig.open());
    QVERIFY(rig.skd.startRead({5, 9}));
    QVERIFY(rig.waitForRequests(1));
    rig.reply(message(SkdMessage::SessionAnswer, false, qint8(SkdMessage::SessionHeld)));
    QVERIFY(rig.waitForEvent(QStringLiteral("stop")));
    const QString held = QStringLiteral("К серверу можно подключиться только одним приложением.");
    // The refusal is reported twice, first as a state that still says connected and then as the
    // error of the read, before "stop" closes the operation.
    QCOMPARE(rig.operationEvents(), QStringList({QStringLiteral("p2 0"), QStringLiteral("state 1 ") + held,
                                                 QStringLiteral("error ") + held, QStringLiteral("stop")}));
    QVERIFY(!rig.skd.isBusy());
    // Nothing more goes out for the refused read: no second address, no stop.
    QTest::qWait(100);
    QCOMPARE(rig.requests(), QList<QByteArray>({hex("0805")}));
}

void TestVadazCSKD::localAsksAgainAfterSessionHeld()
{
    CskdRig rig(ChannelPeer::Local);
    QVERIFY(rig.open());
    QVERIFY(rig.skd.startSearch());
    rig.reply(message(SkdMessage::SessionAnswer, false, qint8(SkdMessage::SessionHeld)));
    QVERIFY(rig.waitForEvent(QStringLiteral("stop")));
    // The grant is gone, yet the next start succeeds. This exception holds for a local client
    // whose session was refused as held by another, and its search request serves as the new
    // question.
    QVERIFY(!rig.skd.isSessionGranted());
    // The server grants the session once its holder has gone, so the next operation asks again.
    QVERIFY(rig.skd.startSearch());
    QVERIFY(rig.waitForRequests(2));
    QCOMPARE(rig.requests(), QList<QByteArray>({hex("05"), hex("05")}));
    rig.reply(message(SkdMessage::SessionAnswer, true, qint8(0)));
    rig.reply(message(SkdMessage::SearchFinished));
    // The first search already left a "stop" in the log, so the second is awaited by count.
    QVERIFY(QTest::qWaitFor([&] { return rig.events.count(QStringLiteral("stop")) == 2; }, 5000));
    QVERIFY(rig.skd.isSessionGranted());

    // Another refusal reason does not let the local client ask again.
    rig.reply(message(SkdMessage::SessionAnswer, false, qint8(SkdMessage::AuthorisationRequired)));
    QVERIFY(rig.waitForEvent(QStringLiteral("state 1 Требуется авторизация.")));
    // The start is refused on the spot, with "stop" as the last event and still two requests at
    // the peer.
    QVERIFY(!rig.skd.startSearch());
    QCOMPARE(rig.events.last(), QStringLiteral("stop"));
    QCOMPARE(rig.requests().size(), 2);
}

void TestVadazCSKD::repliesForAnotherAddressAreIgnored()
{
    CskdRig rig(ChannelPeer::Tcp);
    QVERIFY(rig.open());
    // Before any read: a key list is not delivered.
    rig.reply(message(SkdMessage::KeyList, qint8(5), keyList(1)));
    rig.reply(message(SkdMessage::WriteFinished, qint8(5)));
    // Progress is passed on even when nothing is being read, which makes it a usable marker that
    // the two replies before it were handled and ignored.
    rig.reply(message(SkdMessage::Progress, qint8(77)));
    QVERIFY(rig.waitForEvent(QStringLiteral("p2 77")));
    QVERIFY(rig.skd.startRead({5}));
    QVERIFY(rig.waitForRequests(1));
    // For another address, or a write's reply during a read: ignored.
    rig.reply(message(SkdMessage::KeyList, qint8(6), keyList(1)));
    rig.reply(message(SkdMessage::WriteFinished, qint8(5)));
    // Only this reply matches both the running operation and its address, so it alone is delivered
    // and ends the read.
    rig.reply(message(SkdMessage::KeyList, qint8(5), keyList(3)));
    QVERIFY(rig.waitForEvent(QStringLiteral("stop")));
    QCOMPARE(rig.operationEvents(), QStringList({QStringLiteral("p2 77"), QStringLiteral("p2 0"),
                                                 QStringLiteral("keys 5"), QStringLiteral("stop")}));
    QCOMPARE(rig.lists, QList<QByteArray>({keyList(3)}));
    // A late second list for the same address, after the read has ended: ignored.
    rig.reply(message(SkdMessage::KeyList, qint8(5), keyList(2)));
    rig.reply(message(SkdMessage::Progress, qint8(1)));
    QVERIFY(rig.waitForEvent(QStringLiteral("p2 1")));
    QCOMPARE(rig.lists.size(), 1);
}

void TestVadazCSKD::damagedKeyListEndsTheRead()
{
    CskdRig rig(ChannelPeer::Local);
    QVERIFY(rig.open());
    QVERIFY(rig.skd.startRead({5, 9}));
    QVERIFY(rig.waitForRequests(1));
    // A list with a trailing byte does not decode whole.
    rig.reply(message(SkdMessage::KeyList, qint8(5), keyList(2) + "x"));
    QVERIFY(rig.waitForEvent(QStringLiteral("stop")));
    QCOMPARE(rig.operationEvents(),
             QStringList({QStringLiteral("p2 0"),
                          QStringLiteral("error Прибор 5: получен повреждённый список ключей."),
                          QStringLiteral("stop")}));
    QVERIFY(rig.lists.isEmpty());
    // The peer is told to stop; the second controller is not asked.
    QVERIFY(rig.waitForRequests(2));
    QCOMPARE(rig.requests(), QList<QByteArray>({hex("0805"), hex("04")}));
}

// Sets up a QCoreApplication, which gives the sockets and qWaitFor() an event loop without needing
// a display.
QTEST_GUILESS_MAIN(TestVadazCSKD)
#include "tst_vadazcskd.moc"
