/*
 * Tests the access-key service end to end: a client on the local channel asks for a search, a read
 * or a write, the service turns it into steps, and a simulated console answers them. In most tests
 * KeyConsole stands in for the polling thread and moves steps and answers on the test's own event
 * loop, where it can also alter, drop or slow them. The last test sends the same tasks through a
 * real polling thread and UDP. init() builds folder, channel and service anew for each test, and
 * finish() collects a task's replies and checks that nothing follows them.
 */
#include "AppPaths.h"
#include "CanalLocalServer.h"
#include "ConsoleFrame.h"
#include "LocalChannelClient.h"
#include "LocalServerName.h"
#include "PollingRig.h"
#include "SimConsole.h"
#include "SimFixtures.h"
#include "SimKeyStore.h"
#include "SimProtocol.h"
#include "SkdMessage.h"
#include "VadazSKD.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using KeyReply = LocalChannelClient::KeyReply;
using Replies = QList<KeyReply>;

namespace {

constexpr quint8 consoleAddress = 1;
constexpr quint8 controller = 5;
constexpr int longTimeoutMs = 5000;

// Returns -1 past the end, which equals no byte value, so short answers can be compared without a
// length check.
int byteAt(const QByteArray &bytes, int i)
{
    return i < bytes.size() ? int(quint8(bytes.at(i))) : -1;
}

SimKey key(int n, const QDate &start, const QDate &end)
{
    SimKey k;
    k.code = QByteArray::fromHex("A1B2C3D4E5F60708");
    // Only the last code byte depends on n, so codes repeat after 256 keys: key(300) has the code
    // of key(44). Level and type cycle with different lengths; n = 5 gives level 1 and type 2.
    k.code[7] = char(n);
    k.level = quint8(n % 4);
    k.type = quint8(n % 3);
    k.start = start;
    k.end = end;
    return k;
}

SimKey key(int n)
{
    // The start day stays within 1 to 28 and so is a valid date: n = 5 gives 6 March, n = 28 gives
    // 1 March.
    return key(n, QDate(2024, 3, n % 28 + 1), QDate(2030, 12, 31));
}

SimDevice keyController(quint8 address, int keys, quint16 version = 300, quint16 capacity = 0)
{
    SimDevice d;
    d.address = address;
    d.type = VadazSKD::controllerType;
    d.version = version;
    d.keyStore = true;
    d.keyCapacity = capacity;
    d.keyCount = quint16(keys);
    // Keys are numbered from 1, so keys[0] is key(1) and the last one is key(keys).
    for (int n = 1; n <= keys; ++n)
        d.keys.append(key(n));
    return d;
}

SimDevice plainDevice(quint8 address, quint8 type, quint16 version, bool secondMap = false)
{
    // Leaves keyStore and the key fields at their defaults, for devices that serve only as search
    // results or as a wrong target.
    SimDevice d;
    d.address = address;
    d.type = type;
    d.version = version;
    d.inSecondMap = secondMap;
    return d;
}

// The access-control console for the key tasks, run on the test's thread: whenever the service has a
// step ready it goes to the simulated console, otherwise the console is polled for its next data answer,
// which is handed back to the service and acknowledged. Answers can be changed or lost on the way.
class KeyConsole : public QObject
{
public:
    KeyConsole(VadazSKD &service, const SimConsoleSetup &setup) : skd(service), sim(setup)
    {
        // Works without Q_OBJECT, because tick() is connected by member pointer and the class
        // declares no signals.
        connect(&ticks, &QTimer::timeout, this, &KeyConsole::tick);
        ticks.start(1);
    }

    // One exchange every `ms` instead of as many as there is work for.
    void setPace(int ms)
    {
        paced = true;
        ticks.setInterval(ms);
    }

    // Returns false to lose the answer.
    std::function<bool(QByteArray &data)> alter;
    // Key step requests as they went out, and whether the service had the next step ready after each.
    QList<QByteArray> stepRequests;
    // Entry i belongs to stepRequests.at(i).
    QList<bool> nextReady;

    SimConsole &console() { return sim; }

private:
    void tick()
    {
        if (paced) {
            exchange();
            return;
        }
        // Runs until there is no work left, but at most 1000 exchanges, so control returns to the
        // event loop, where client messages and time-outs are handled.
        for (int i = 0; i < 1000 && exchange(); ++i) {
        }
    }

    // False when there was nothing to send and nothing to collect.
    bool exchange()
    {
        // A ready step goes before a poll, so a burst of requests leaves without a poll in
        // between. If buildKeyStep() returns nothing after all, the exchange falls through to the
        // poll.
        if (skd.hasKeyStep()) {
            const QByteArray payload = skd.buildKeyStep(++frameSequence, ++commandSequence);
            if (!payload.isEmpty()) {
                stepRequests.append(payload);
                // Asked before the simulator sees the request, so no answer can have influenced
                // it: true means the service would send on without waiting.
                nextReady.append(skd.hasKeyStep());
                // The result is ignored here; the data answer to a command is collected by a later
                // idle poll.
                sim.handleRequest(frame(ConsoleFrame::command, frameSequence, payload));
                return true;
            }
        }
        const auto answer = sim.handleRequest(frame(ConsoleFrame::idlePoll, ++frameSequence));
        // An answer without data means that the simulated console has nothing waiting.
        if (!answer || !answer->hasData)
            return false;
        QByteArray data = answer->payload;
        if (!alter || alter(data)) {
            // The same three header bytes that AnswerConsole::answer() builds: address, sequence,
            // type.
            QByteArray header;
            header.append(char(answer->address));
            header.append(char(answer->sequence));
            header.append(char(answer->type));
            skd.handleKeyAnswer(header, data);
        }
        // Sent even when alter dropped the answer, so the loss is seen by the service only; the
        // simulated console takes its answer as delivered.
        sim.handleRequest(frame(ConsoleFrame::acknowledgement, answer->sequence));
        return true;
    }

    static ConsoleFrame frame(quint8 type, quint8 sequence, const QByteArray &payload = {})
    {
        ConsoleFrame f;
        f.address = consoleAddress;
        f.sequence = sequence;
        f.type = type;
        // An empty payload makes a frame without data, as polls and acknowledgements are.
        f.hasData = !payload.isEmpty();
        f.payload = payload;
        return f;
    }

    // Only a reference, so the service has to outlive this object; cleanup() resets the console
    // first.
    VadazSKD &skd;
    SimConsole sim;
    QTimer ticks;
    quint8 frameSequence = 0;
    quint8 commandSequence = 0;
    bool paced = false;
};

SimConsoleSetup installation(const QList<SimDevice> &devices)
{
    SimConsoleSetup setup;
    setup.address = consoleAddress;
    for (const SimDevice &d : devices)
        setup.devices.insert(d.address, d);
    return setup;
}

QList<int> progressOf(const Replies &replies)
{
    QList<int> progress;
    for (const KeyReply &r : replies) {
        // Search results carry a progress value as well, so one helper serves search, read and
        // write.
        if (r.code == SkdMessage::Progress || r.code == SkdMessage::DeviceFound)
            progress << r.progress;
    }
    return progress;
}

} // namespace

class TestAccessKeys : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void holderRule();
    void search_data();
    void search();
    void readKeys_data();
    void readKeys();
    void writeKeys_data();
    void writeKeys();
    void taskErrors_data();
    void taskErrors();
    void timeOut();
    void stopAndDamagedRequests();
    void throughThePollingThread();

private:
    KeyConsole &consoleWith(const QList<SimDevice> &devices);
    bool connectClient(LocalChannelClient &client);
    // The task's replies, session answer excluded, up to its last one; then nothing more comes.
    Replies finish(LocalChannelClient &client, const QSet<qint8> &last);

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<CanalLocalServer> channel;
    std::unique_ptr<VadazSKD> skd;
    std::unique_ptr<KeyConsole> keyConsole;
    // Short enough for the time-out cases; the other tasks run under the service's own time-out.
    int timeoutMs = 150;
};

void TestAccessKeys::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    AppPaths::setDataDir(dir->path());
    channel = std::make_unique<CanalLocalServer>();
    // The name is derived from the test's own temporary folder, so it must be set after the folder
    // exists and before the server starts.
    channel->setServerName(localServerName(dir->path()));
    channel->reStartServer();
    QVERIFY(channel->isListening());
    skd = std::make_unique<VadazSKD>();
    // The key service is the only one registered, which is why connectClient() expects an
    // announcement of exactly one channel.
    channel->slotReg(skd->localLink(), VadazSKD::localChannel);
}

void TestAccessKeys::cleanup()
{
    // Reverse order of creation: the key console refers to the service, and the service's link is
    // registered with the channel.
    keyConsole.reset();
    skd.reset();
    channel.reset();
    dir.reset();
}

KeyConsole &TestAccessKeys::consoleWith(const QList<SimDevice> &devices)
{
    // Replaces an earlier console. The returned reference holds until the next call or cleanup().
    keyConsole = std::make_unique<KeyConsole>(*skd, installation(devices));
    return *keyConsole;
}

bool TestAccessKeys::connectClient(LocalChannelClient &client)
{
    // The server's announcement is awaited before the client announces its own channel.
    if (!client.connectTo(channel->name()) || client.waitForAnnouncement() != QSet<quint8>({3}))
        return false;
    client.announce({3});
    return true;
}

Replies TestAccessKeys::finish(LocalChannelClient &client, const QSet<qint8> &last)
{
    // An empty result stands for two failures: no reply from last within the time, or a further
    // message within 100 ms after it.
    const auto replies = client.waitForKeyReplyOf(last, longTimeoutMs);
    if (!replies)
        return {};
    Replies task = *replies;
    task.removeIf([](const KeyReply &r) { return r.code == SkdMessage::SessionAnswer; });
    // The task has ended: nothing follows its last answer.
    if (!client.quietFor(3, 100))
        return {};
    return task;
}

void TestAccessKeys::holderRule()
{
    consoleWith({keyController(controller, 3)});
    LocalChannelClient first;
    LocalChannelClient second;
    QVERIFY(connectClient(first));
    QVERIFY(connectClient(second));

    // The first message of a client opens the session and is carried out as well: the grant
    // arrives before the task's replies.
    first.readKeys(controller);
    auto reply = first.waitForKeyReply();
    QVERIFY(reply && reply->code == SkdMessage::SessionAnswer && reply->granted && reply->reason == 0);
    second.searchControllers();
    reply = second.waitForKeyReply();
    // The refused request is not kept for later. After the first client's task has finished, the
    // second one must still hear nothing.
    QVERIFY(reply && reply->code == SkdMessage::SessionAnswer && !reply->granted && reply->reason == 3);
    QCOMPARE(finish(first, {SkdMessage::KeyList}).last().keys->codes.size(), 3);
    QVERIFY(second.quietFor(3, 50));

    // Later messages of the holder get no session answer; code 2 opens the session again.
    first.readKeys(controller);
    QCOMPARE(first.waitForKeyReply()->code, qint8(SkdMessage::Progress));
    QVERIFY(finish(first, {SkdMessage::KeyList}).size() > 0);
    first.openSession();
    reply = first.waitForKeyReply();
    QVERIFY(reply && reply->code == SkdMessage::SessionAnswer && reply->granted);

    // Once the holder has gone, the next client's first message opens a new session and runs.
    first.close();
    // The service learns of the disconnection through the event loop. A request sent before the
    // holder is cleared could still be refused.
    QVERIFY(QTest::qWaitFor([&] { return skd->holder() == 0; }));
    second.searchControllers();
    reply = second.waitForKeyReply();
    QVERIFY(reply && reply->code == SkdMessage::SessionAnswer && reply->granted);
    const Replies search = finish(second, {SkdMessage::SearchFinished});
    // One DeviceFound for the only device, then SearchFinished.
    QCOMPARE(search.size(), 2);
    QCOMPARE(search.first().address, int(controller));
}

void TestAccessKeys::search_data()
{
    QTest::addColumn<QList<SimDevice>>("devices");
    QTest::addColumn<QList<int>>("addresses");
    QTest::addColumn<QList<int>>("progress");
    // Progress is the share of devices done before the reported one, i * 100 / 3, hence 0, 33, 66
    // and no 100. Version 0x0201 has two different bytes, so a swap or a lost byte would show, and
    // device 127 sits in the second map.
    QTest::newRow("three devices") << QList<SimDevice>{plainDevice(2, 3, 120), keyController(9, 0, 102),
                                                       plainDevice(127, 7, 0x0201, true)}
                                   << QList<int>{2, 9, 127} << QList<int>{0, 33, 66};
    // With no device in either map, the search must still finish, and with a single reply.
    QTest::newRow("no device") << QList<SimDevice>{} << QList<int>{} << QList<int>{};
}

void TestAccessKeys::search()
{
    QFETCH(QList<SimDevice>, devices);
    QFETCH(QList<int>, addresses);
    QFETCH(QList<int>, progress);
    consoleWith(devices);
    LocalChannelClient client;
    QVERIFY(connectClient(client));
    client.searchControllers();
    const Replies replies = finish(client, {SkdMessage::SearchFinished});
    // One reply per device plus the closing SearchFinished.
    QCOMPARE(replies.size(), addresses.size() + 1);
    QCOMPARE(progressOf(replies), progress);
    for (int i = 0; i < addresses.size(); ++i) {
        // Results are compared by position, so the data rows have to list their devices in
        // ascending address order, as the service reports them.
        const SimDevice &d = devices.at(i);
        QCOMPARE(replies.at(i).address, addresses.at(i));
        QCOMPARE(replies.at(i).type, int(d.type));
        QCOMPARE(replies.at(i).version, int(d.version));
    }
}

void TestAccessKeys::readKeys_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("version");
    QTest::addColumn<QList<int>>("commands"); // device commands before the first record read
    QTest::newRow("no keys") << 0 << 300 << QList<int>{63};
    QTest::newRow("30 keys") << 30 << 300 << QList<int>{63};
    // Version 102 reads the count one byte at a time, so two commands 5 are expected. 300 is
    // 0x012C and needs both bytes; if the high one were lost, only 44 keys would be read.
    QTest::newRow("single-byte count") << 300 << 102 << QList<int>{5, 5};
}

void TestAccessKeys::readKeys()
{
    QFETCH(int, count);
    QFETCH(int, version);
    QFETCH(QList<int>, commands);
    SimDevice device = keyController(controller, count, quint16(version));
    if (count > 0) {
        device.keys[0].start = QDate(); // a key valid without limit
        device.keys[0].end = QDate();
    }
    KeyConsole &console = consoleWith({device});
    LocalChannelClient client;
    QVERIFY(connectClient(client));
    client.readKeys(controller);
    const Replies replies = finish(client, {SkdMessage::KeyList, SkdMessage::Error});
    QVERIFY(!replies.isEmpty());
    const KeyReply &last = replies.last();
    QCOMPARE(last.code, qint8(SkdMessage::KeyList));
    QCOMPARE(last.address, int(controller));

    // Records in order, with their fields; the unlimited key has no dates.
    const SkdMessage::DeviceKeyList &list = *last.keys;
    QCOMPARE(list.codes.size(), count);
    for (int n = 1; n <= count; ++n) {
        const SimKey &k = device.keys.at(n - 1);
        QCOMPARE(list.codes.at(n - 1), k.code);
        // The reply's types are compared with the simulated key's level, and its levels with the
        // type. Key 3 has level 3 and type 0, so exchanging the two would fail here.
        QCOMPARE(list.types.at(n - 1), k.level);
        QCOMPARE(list.levels.at(n - 1), k.type);
        QCOMPARE(list.startDates.at(n - 1), k.start);
        QCOMPARE(list.endDates.at(n - 1), k.end);
    }
    QList<int> expectedProgress;
    // Integer division: 30 keys give 3, 6, 10 and so on up to 100, and with 300 keys the first two
    // values are 0. Without keys the loop does not run, so there is no division by zero.
    for (int n = 1; n <= count; ++n)
        expectedProgress << n * 100 / count;
    QCOMPARE(progressOf(replies), expectedProgress);

    // The count is read first (register 40, or memory bytes 47 then 46); then the records go out in
    // bursts: eleven requests without waiting, the twelfth waits for its answer.
    const int firstRecord = 1 + int(commands.size());
    QCOMPARE(console.stepRequests.size(), firstRecord + count);
    // Byte 1 is the running command sequence; it is copied from the request itself so that only
    // the other bytes are checked.
    QCOMPARE(console.stepRequests.at(0),
             QByteArray::fromHex("07") + console.stepRequests.at(0).mid(1, 1) + QByteArray::fromHex("0705"));
    for (int i = 0; i < commands.size(); ++i)
        QCOMPARE(int(quint8(console.stepRequests.at(1 + i).at(3))), commands.at(i));
    if (version == 102) {
        QCOMPARE(console.stepRequests.at(1).mid(4), QByteArray::fromHex("2f00"));
        QCOMPARE(console.stepRequests.at(2).mid(4), QByteArray::fromHex("2e00"));
    }
    // Record numbers start at 1 and go out low byte first: 299 is 2B 01. The last record is left
    // out because nothing is left to send after it, whatever its place in the burst.
    for (int n = 1; n < count; ++n) {
        const QByteArray &request = console.stepRequests.at(firstRecord + n - 1);
        QCOMPARE(request.mid(2),
                 QByteArray::fromHex("051d00") + QByteArray(1, char(n & 0xFF)) + QByteArray(1, char(n >> 8)));
        QCOMPARE(console.nextReady.at(firstRecord + n - 1), n % 12 != 0);
    }
}

void TestAccessKeys::writeKeys_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    QTest::newRow("overwrite and add") << 300 << 3 << 5;
    QTest::newRow("single-byte count") << 102 << 3 << 5;
    // The count has to drop to 2 while record 2 is still overwritten.
    QTest::newRow("fewer keys") << 300 << 3 << 2;
    QTest::newRow("nothing to write") << 300 << 3 << 3;
}

void TestAccessKeys::writeKeys()
{
    QFETCH(int, version);
    QFETCH(int, before);
    QFETCH(int, after);
    KeyConsole &console = consoleWith({keyController(controller, before, quint16(version))});
    // Record 2 is overwritten with a 6-byte code and dates only at its start (valid without limit);
    // the others are added behind the counted ones.
    QList<QPair<quint16, SimKey>> keys;
    // With equal counts the list stays empty, which is the case with nothing to write.
    if (after != before) {
        SimKey shortCode = key(40, QDate(2025, 1, 2), QDate());
        shortCode.code = QByteArray::fromHex("010203040506");
        // Indexes in the table start at 0, so 1 stands for record 2, which appears as 02 00 in the
        // request checked below.
        keys.append(qMakePair(quint16(1), shortCode));
        for (int n = before; n < after; ++n)
            keys.append(qMakePair(quint16(n), key(50 + n)));
    }
    LocalChannelClient client;
    QVERIFY(connectClient(client));
    client.writeKeys(controller, SimFixtures::keyTable(quint16(before), quint16(after), keys));
    const Replies replies = finish(client, {SkdMessage::WriteFinished, SkdMessage::Error});
    QVERIFY(!replies.isEmpty());
    QCOMPARE(replies.last().code, qint8(SkdMessage::WriteFinished));
    QCOMPARE(replies.last().address, int(controller));
    QList<int> expectedProgress;
    // Three keys give 33, 66, 100; a single key gives 100 at once.
    for (int i = 1; i <= keys.size(); ++i)
        expectedProgress << i * 100 / int(keys.size());
    QCOMPARE(progressOf(replies), expectedProgress);

    // Read from the simulated device itself, so the test checks what was stored and not just what
    // the service reported.
    const SimDevice stored = console.console().device(controller);
    QCOMPARE(int(stored.keyCount), after);
    if (after == before) {
        QCOMPARE(console.stepRequests.size(), 2); // device information and count only
        return;
    }
    // The six-byte code comes back filled up to eight bytes with zeros at its end.
    QCOMPARE(stored.keys.at(1).code, QByteArray::fromHex("0102030405060000"));
    // Only a start date was given, yet neither date may be stored: a key without an end counts as
    // unlimited.
    QVERIFY(!stored.keys.at(1).start.isValid());
    QVERIFY(!stored.keys.at(1).end.isValid());
    for (int n = before; n < after; ++n) {
        QCOMPARE(stored.keys.at(n).code, key(50 + n).code);
        QCOMPARE(stored.keys.at(n).start, key(50 + n).start);
        QCOMPARE(stored.keys.at(n).end, key(50 + n).end);
    }
    // The short code goes out padded with two zero bytes and last byte first; no date bytes.
    const QByteArray firstWrite = console.stepRequests.at(version == 102 ? 3 : 2);
    // After device 5 and command 25 come the record number 2, low byte first, and the reversed
    // code. The bytes 00 01 are 40 % 4 and 40 % 3 of key(40), and six FF bytes take the place of
    // the two dates.
    QCOMPARE(firstWrite.mid(2), QByteArray::fromHex("05250c0200") + QByteArray::fromHex("0000060504030201") +
                                    QByteArray::fromHex("0001") + QByteArray(6, char(0xFF)));
}

void TestAccessKeys::taskErrors_data()
{
    QTest::addColumn<QList<SimDevice>>("devices");
    QTest::addColumn<bool>("write");
    QTest::addColumn<int>("lose");  // device answer code whose first answer is cut or lost
    QTest::addColumn<int>("cutTo"); // bytes it keeps; 0: lost, -1: a failure, -2: the device is silent
    QTest::addColumn<QString>("error");
    const QString notWritten = QStringLiteral("Один из ключей не записан.");
    // Rows with 0 in both number columns rely on the device or the key table alone to cause the
    // error.
    QTest::newRow("not a controller") << QList<SimDevice>{plainDevice(controller, 3, 300)} << false << 0 << 0
                                      << QStringLiteral("Прибор 5 не является прибором В3000-2.");
    QTest::newRow("short device information")
        << QList<SimDevice>{keyController(controller, 3)} << false << 7 << 4
        << QStringLiteral("Прибор 5 не является прибором В3000-2.");
    QTest::newRow("device silent") << QList<SimDevice>{keyController(controller, 3)} << false << 62 << -2
                                   << QStringLiteral("Прибор 5 не отвечает (7).");
    // The device holds 5 keys but supports 4, so the read has to end before any record is returned
    // as a list.
    QTest::newRow("count above capacity")
        << QList<SimDevice>{keyController(controller, 5, 300, 4)} << false << 0 << 0
        << QStringLiteral("Прибор 5 поддерживает 4 ключей, а в нём записано 5.");
    QTest::newRow("short record") << QList<SimDevice>{keyController(controller, 20)} << false << 30 << 20
                                  << QStringLiteral("Один из ключей пропущен.");
    // The table claims 3 keys were read earlier, while the device now holds 4. Writing on that
    // basis could overwrite a key the client has not seen, so the task must be refused.
    QTest::newRow("count changed") << QList<SimDevice>{keyController(controller, 4)} << true << 0 << 0
                                   << QStringLiteral(
                                          "Не совпадает количество ключей в приборе №5 и ранее "
                                          "считанное количество ключей для этого прибора. Требуется "
                                          "повторное считывание ключей из прибора.");
    // The earlier count of 3 matches here, so the check gets as far as the new count: 5 keys do
    // not fit into 4.
    QTest::newRow("capacity too small")
        << QList<SimDevice>{keyController(controller, 3, 300, 4)} << true << 0 << 0
        << QStringLiteral("Прибор 5 поддерживает 4 ключей, а пытаемся записать 5.");
    QTest::newRow("write refused") << QList<SimDevice>{keyController(controller, 3)} << true << 38 << -1
                                   << notWritten;
    QTest::newRow("write answer lost")
        << QList<SimDevice>{keyController(controller, 3)} << true << 38 << 0 << notWritten;
}

void TestAccessKeys::taskErrors()
{
    QFETCH(QList<SimDevice>, devices);
    QFETCH(bool, write);
    QFETCH(int, lose);
    QFETCH(int, cutTo);
    QFETCH(QString, error);
    KeyConsole &console = consoleWith(devices);
    bool done = false;
    console.alter = [&](QByteArray &data) {
        // Answers of kind 8 carry the code at index 2, the others at index 3 behind the device
        // address, as in pollAnswer() and controlAnswer().
        const int code = byteAt(data, 0) == 8 ? byteAt(data, 2) : byteAt(data, 3);
        // Only the first matching answer is touched; those after it pass unchanged.
        if (done || code != lose)
            return true;
        done = true;
        if (cutTo == -2)
            data = QByteArray::fromHex("0c0007").replace(1, 1, data.mid(1, 1)); // the console: no answer
        else if (cutTo < 0)
            data[4] = 0; // the controller reports a failure
        else
            data.truncate(cutTo);
        // Only a cut to 0 loses the answer; the negative cases are delivered in their changed
        // form.
        return cutTo != 0;
    };
    LocalChannelClient client;
    QVERIFY(connectClient(client));
    if (write)
        client.writeKeys(controller,
                         SimFixtures::keyTable(3, 5,
                                               {qMakePair(quint16(0), key(1)), qMakePair(quint16(3), key(4)),
                                                qMakePair(quint16(4), key(5))}));
    else
        client.readKeys(controller);
    const Replies replies =
        finish(client, {SkdMessage::Error, SkdMessage::KeyList, SkdMessage::WriteFinished});
    QVERIFY(!replies.isEmpty());
    QCOMPARE(replies.last().code, qint8(SkdMessage::Error));
    QCOMPARE(replies.last().text, error);
    // An error has to end the task, not just report it.
    QVERIFY(!skd->isTaskRunning());
}

void TestAccessKeys::timeOut()
{
    KeyConsole &console = consoleWith({keyController(controller, 20)});
    const QString timeout = QStringLiteral("Превышено время ожидания ответа от прибора.");
    LocalChannelClient client;
    QVERIFY(connectClient(client));
    // The shorter time-out must be set before the first task, so that a timer left running by a
    // finished task would fire within the quiet period below.
    skd->setAnswerTimeout(timeoutMs);

    // A task that succeeded has ended: no time-out follows its answer.
    client.readKeys(controller);
    QCOMPARE(finish(client, {SkdMessage::Error, SkdMessage::KeyList}).last().code,
             qint8(SkdMessage::KeyList));
    // The device holds 20 keys, so index 20 is the first free record; from here on it has 21.
    client.writeKeys(controller, SimFixtures::keyTable(20, 21, {qMakePair(quint16(20), key(21))}));
    QCOMPARE(finish(client, {SkdMessage::Error, SkdMessage::WriteFinished}).last().code,
             qint8(SkdMessage::WriteFinished));
    // Three time-outs long, 450 ms, so a timer that was not stopped would show up as an error
    // message.
    QVERIFY(client.quietFor(3, 3 * timeoutMs));

    // The console's own answers (events) keep coming while the task's answers are lost: they do not
    // keep the task alive.
    bool lost = false;
    console.alter = [&](QByteArray &data) {
        // Triggers on the first record answer, which is itself dropped. Device information and
        // count have passed by then, so the time-out falls into the middle of the read.
        if (byteAt(data, 0) == 10 && byteAt(data, 3) == 30)
            lost = true;
        return !lost || byteAt(data, 0) == SimProtocol::kindEvent;
    };
    QTimer events;
    connect(&events, &QTimer::timeout, this, [&] {
        SimEvent event;
        event.device = 2;
        event.code = 24;
        console.console().raiseEvent(event);
    });
    // About every 37 ms, several times within one time-out. If an event restarted the timer, the
    // error would not come.
    events.start(timeoutMs / 4);
    QElapsedTimer clock;
    clock.start();
    client.readKeys(controller);
    const Replies replies = finish(client, {SkdMessage::Error, SkdMessage::KeyList});
    QVERIFY(!replies.isEmpty());
    QCOMPARE(replies.last().text, timeout);
    // Allows 1450 ms for a time-out of 150 ms: room for a slow machine, yet far below the 5
    // seconds finish() would wait.
    QVERIFY(clock.elapsed() < 3 * timeoutMs + 1000);
    events.stop();

    // Answers of the task's own steps keep it alive however long the whole task takes (a burst of
    // eleven requests still has to fit into the time-out).
    console.alter = nullptr;
    // Leftover answers and events are collected first, so that they neither delay the slow read
    // nor reach it as foreign answers.
    QVERIFY(QTest::qWaitFor([&] { return console.console().waitingAnswers() == 0; }));
    const int slowTimeoutMs = 400;
    skd->setAnswerTimeout(slowTimeoutMs);
    // Each of the 21 records takes two exchanges, a request and a poll. At 20 ms each that is at
    // least 840 ms, more than the two time-outs checked below, while eleven requests take about
    // 220 ms and fit into one.
    console.setPace(20);
    clock.restart();
    client.readKeys(controller);
    const Replies slow = finish(client, {SkdMessage::Error, SkdMessage::KeyList});
    QVERIFY(!slow.isEmpty());
    QCOMPARE(slow.last().code, qint8(SkdMessage::KeyList));
    QVERIFY(clock.elapsed() > 2 * slowTimeoutMs);
}

void TestAccessKeys::stopAndDamagedRequests()
{
    KeyConsole &console = consoleWith({keyController(controller, 40)});
    LocalChannelClient client;
    QVERIFY(connectClient(client));
    // Slows the read of 40 keys to at least 400 ms, so the task is still running when the stop
    // request arrives.
    console.setPace(5);
    client.readKeys(controller);
    QVERIFY(client.waitForKeyReply()); // session
    QVERIFY(client.waitForKeyReply()); // first progress
    client.stopTask();
    QVERIFY(QTest::qWaitFor([&] { return !skd->isTaskRunning(); }));
    // Gives replies already on their way time to arrive, so that the loop below sees them.
    QTest::qWait(50);
    // Progress sent before the stop may still be queued, but neither a key list nor an error may
    // be among it.
    while (client.queued(3) > 0)
        QCOMPARE(client.waitForKeyReply()->code, qint8(SkdMessage::Progress));
    // Waits longer than the service's default time-out, which applies here, to show that a stopped
    // task does not report one later.
    QVERIFY(client.quietFor(3, VadazSKD::defaultAnswerTimeoutMs + 300));

    // A write request whose list claims more entries than it carries is refused before anything is
    // allocated, and the connection is kept.
    QByteArray table;
    {
        QDataStream out(&table, QIODevice::WriteOnly);
        // Counts of 40 and 41 fit the device, so the only thing wrong is the list length: over
        // four billion entries announced and none present.
        out << qint16(40) << qint16(41) << quint32(0xFFFFFFFF);
    }
    QByteArray request;
    {
        QDataStream out(&request, QIODevice::WriteOnly);
        out << qint8(SkdMessage::WriteKeys) << qint8(controller) << table;
    }
    // The expected message also makes the refusal visible to the test: it fails if the service
    // does not log this line.
    QTest::ignoreMessage(QtInfoMsg,
                         QRegularExpression(QStringLiteral("^\\[VadazSKD\\] Damaged write request")));
    client.send(3, request);
    QVERIFY(client.quietFor(3, 100));
    QVERIFY(!skd->isTaskRunning());
    // The same client, without reconnecting, gets a complete read, so connection and session have
    // survived the damaged request.
    client.readKeys(controller);
    QCOMPARE(finish(client, {SkdMessage::KeyList, SkdMessage::Error}).last().code,
             qint8(SkdMessage::KeyList));
}

void TestAccessKeys::throughThePollingThread()
{
    // The service's steps go out through the access-control console's polling thread, over UDP to the
    // simulated console, and its answers come back on that thread.
    PollingRig rig;
    // The service is passed as key channel, which makes the rig's only console the access-control
    // console. No KeyConsole is created, since two drivers would compete for the same steps.
    QVERIFY(rig.start(Wire::UdpPlain, {consoleAddress}, PollingRig::quickTimings(), 20, skd.get()));
    SimDevice device = keyController(controller, 30);
    rig.sim.console(consoleAddress)->setDevice(device);
    rig.sim.console(consoleAddress)->setDevice(plainDevice(2, 3, 120));
    // Twice the 150 ms answer time-out of quickTimings(), so one unanswered request on the line
    // does not end the task.
    skd->setAnswerTimeout(timeoutMs * 2);

    LocalChannelClient client;
    QVERIFY(connectClient(client));
    client.searchControllers();
    Replies replies = finish(client, {SkdMessage::SearchFinished, SkdMessage::Error});
    // Two devices and SearchFinished. The controller was added first, but the results come by
    // address, 2 before 5.
    QCOMPARE(replies.size(), 3);
    QCOMPARE(replies.at(0).address, 2);
    QCOMPARE(replies.at(1).address, int(controller));
    QCOMPARE(replies.at(1).type, int(VadazSKD::controllerType));
    QCOMPARE(progressOf(replies), QList<int>({0, 50}));

    client.readKeys(controller);
    replies = finish(client, {SkdMessage::KeyList, SkdMessage::Error});
    QVERIFY(!replies.isEmpty() && replies.last().keys);
    QCOMPARE(replies.last().keys->codes.size(), 30);
    QCOMPARE(replies.last().keys->codes.at(29), device.keys.at(29).code);
    QCOMPARE(progressOf(replies).size(), 30);

    // Index 0 overwrites an existing key; 30 and 31 go behind the 30 counted ones and raise the
    // count to 32.
    client.writeKeys(controller,
                     SimFixtures::keyTable(30, 32,
                                           {qMakePair(quint16(0), key(100)), qMakePair(quint16(30), key(101)),
                                            qMakePair(quint16(31), key(102))}));
    replies = finish(client, {SkdMessage::WriteFinished, SkdMessage::Error});
    QVERIFY(!replies.isEmpty());
    QCOMPARE(replies.last().code, qint8(SkdMessage::WriteFinished));
    QCOMPARE(progressOf(replies), QList<int>({33, 66, 100}));
    // No time-out after the task's last answer.
    QVERIFY(client.quietFor(3, 3 * timeoutMs));

    const SimDevice stored = rig.sim.console(consoleAddress)->device(controller);
    QCOMPARE(int(stored.keyCount), 32);
    QCOMPARE(stored.keys.at(0).code, key(100).code);
    QCOMPARE(stored.keys.at(31).code, key(102).code);
    // Stopped explicitly so that a thread that does not end in time fails the test. If a check
    // above fails first, the rig's destructor does the stopping, still before cleanup() resets the
    // service.
    QVERIFY(rig.stop());
}

// Timers, sockets and the local channel need an event loop but no display, so a core application
// is enough.
QTEST_GUILESS_MAIN(TestAccessKeys)
#include "tst_accesskeys.moc"
