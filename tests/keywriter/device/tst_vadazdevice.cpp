// The direct controller link against the controller bus simulator, on a pty pair and on UDP: the
// frames, search, key reads and writes, their error texts, repeats, late and damaged answers, the
// UDP header checks, port errors and stopping. Functional cases run unpaced; one case runs at 9600 Bd.

#include "ControllerFixtures.h"
#include "DataKeys.h"
#include "DeviceRig.h"
#include "KeyCode.h"
#include "LyraFrame.h"
#include "SimFixtures.h"
#include "SimUdpTransport.h"
#include "SkdMessage.h"
#include "UdpEnvelope.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

using ControllerFixtures::controller;
using ControllerFixtures::keyListOf;
using ControllerFixtures::simKey;
using Outcome = DeviceRig::Outcome;

namespace {

constexpr quint8 commandType = 13;
constexpr quint8 commandReadMemory = 5;
constexpr quint8 commandWriteMemory = 9;
constexpr quint8 commandKeysDone = 23;
constexpr quint8 commandReadKey = 29;
constexpr quint8 commandWriteKey = 37;
constexpr quint8 commandSetClock = 41;
constexpr quint8 commandWriteCount = 61;
constexpr quint8 commandReadCount = 63;

// The record index a record read or write asks for (bytes 5 and 6 of both).
int recordIndexOf(const QByteArray &request)
{
    return quint8(request.at(5)) | quint8(request.at(6)) << 8;
}

void addTransportRows()
{
    QTest::addColumn<bool>("udp");
    QTest::newRow("pty") << false;
    QTest::newRow("udp") << true;
}

// Converters that repeat the request's number, answer with 0, number their answers their own way, or
// at random.
const QList<std::tuple<const char *, ControllerSimulator::AnswerNumbers, int>> &converters()
{
    using Numbers = ControllerSimulator::AnswerNumbers;
    static const QList<std::tuple<const char *, Numbers, int>> all{
        {"echoes the request's number", Numbers::Echo, 0},
        {"answers with 0", Numbers::Fixed, 0},
        {"numbers its answers its own way", Numbers::Own, 40000},
        {"numbers its answers at random", Numbers::Random, 7}};
    return all;
}

void addConverterRows()
{
    QTest::addColumn<int>("numbers");
    QTest::addColumn<int>("first");
    for (const auto &[name, numbers, first] : converters())
        QTest::newRow(name) << int(numbers) << first;
}

// The request's name: "type", "count", "count high", "count low", "record N", "write N", "clock",
// "count write", "closing".
QString requestName(const QByteArray &request)
{
    switch (quint8(request.at(3))) {
    case commandType:
        return QStringLiteral("type");
    case commandReadCount:
        return QStringLiteral("count");
    case commandReadMemory:
        return quint8(request.at(4)) == 47 ? QStringLiteral("count high") : QStringLiteral("count low");
    case commandReadKey:
        return QStringLiteral("record %1").arg(recordIndexOf(request));
    case commandWriteKey:
        return QStringLiteral("write %1").arg(recordIndexOf(request));
    case commandSetClock:
        return QStringLiteral("clock");
    case commandWriteCount:
    case commandWriteMemory:
        return QStringLiteral("count write");
    case commandKeysDone:
        return QStringLiteral("closing");
    default:
        return QString();
    }
}

// The fault strikes the answer to the first request of that name.
void faultAt(DeviceRig &rig, const QString &name, ControllerFault fault)
{
    auto done = std::make_shared<bool>(false);
    QObject::connect(&rig.sim, &ControllerSimulator::requestReceived, &rig,
                     [&rig, name, fault, done](const QByteArray &request) mutable {
                         if (*done || requestName(request) != name)
                             return;
                         *done = true;
                         fault.command = quint8(request.at(3));
                         rig.sim.injectFault(fault);
                     });
}

// The faults the simulator applies from now on.
void countFaults(DeviceRig &rig, int *applied)
{
    QObject::connect(&rig.sim, &ControllerSimulator::faultApplied, &rig, [applied] { ++*applied; });
}

// For a bus on which every address answers: a search window a loaded machine cannot miss costs nothing.
// For a test whose faults are not timed against the link's waits: a write gives up on the first answer
// it misses, and a loaded machine can hold the simulator's answer back for a long time.
constexpr int patientAnswerMs = 1500;

void patientSearch(VadazDevice &device, bool patientAnswers = false)
{
    VadazDevice::Timings timings = DeviceRig::quickTimings();
    timings.serialSearchAnswerMs = 2000;
    timings.udpSearchAnswerMs = 2000;
    if (patientAnswers)
        timings.answerMs = patientAnswerMs;
    device.setTimings(timings);
}

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// The controller once the table's records are written into it (0-based; one past the last appends)
// and its count set.
SimDevice written(SimDevice controller, const QList<QPair<quint16, SimKey>> &records, quint16 count)
{
    for (const auto &[record, key] : records) {
        if (record < controller.keys.size())
            controller.keys[record] = key;
        else
            controller.keys.append(key);
    }
    controller.keyCount = count;
    return controller;
}

// The program of the store is what its device side holds, key for key.
bool wantWhatIsHeld(DataKeys &keys)
{
    for (int i = 0; i < keys.deviceKeys().size(); ++i) {
        const quint8 type = keys.deviceTypes().at(i);
        if (!keys.setKey(keys.deviceKeys().at(i), keys.deviceLevels().at(i),
                         quint8(DataKeys::typeIndex(type)), (type & DataKeys::typeBlocked) != 0,
                         keys.deviceStarts().at(i).isValid(), keys.deviceStarts().at(i),
                         keys.deviceEnds().at(i)))
            return false;
    }
    return true;
}

// The store's program, which holds record 30's key of `before`, is written by the link over the list
// read from `without` (`before` lacking that key): the key is written back behind the others, and
// nothing else changes.
void writeKeyThirtyBack(DeviceRig &rig, VadazDevice &link, DataKeys &keys, const QByteArray &listRead,
                        const SimDevice &before, const SimDevice &without)
{
    QVERIFY(keys.loadDevice(listRead));
    QVERIFY(keys.needsWrite());
    const DeviceRig::Outcome o = rig.run([&] { return link.startWrite({5}, {keys.deviceKeyTable()}); });
    QVERIFY2(o.errors.isEmpty(), qPrintable(o.errors.join(QLatin1Char('\n'))));
    QCOMPARE(o.events, QStringList({QStringLiteral("programmed 5"), QStringLiteral("stop")}));
    SimDevice expected = without;
    expected.keys.append(before.keys.at(29));
    expected.keyCount = 60;
    QCOMPARE(keyListOf(rig.sim.controller(5)), keyListOf(expected));
}

} // namespace

class TestVadazDevice : public QObject
{
    Q_OBJECT

private slots:
    void searchOrderAndFrames_data() { addTransportRows(); }
    void searchOrderAndFrames();
    void searchSparseBus();
    void searchTakesLateFinds_data() { addTransportRows(); }
    void searchTakesLateFinds();
    void readKeys_data();
    void readKeys();
    void readRecordDates_data() { addTransportRows(); }
    void readRecordDates();
    void readTwoControllers_data() { addTransportRows(); }
    void readTwoControllers();
    void readRepeats_data();
    void readRepeats();
    void readErrors_data();
    void readErrors();
    void shortAnswerIsNoAnswer_data() { addTransportRows(); }
    void shortAnswerIsNoAnswer();
    void lateAnswersAreNeverTakenTwice_data() { addTransportRows(); }
    void lateAnswersAreNeverTakenTwice();
    void writeRecordIndexes_data() { addTransportRows(); }
    void writeRecordIndexes();
    void writeFromTheKeyStore_data() { addTransportRows(); }
    void writeFromTheKeyStore();
    void writeErrors_data();
    void writeErrors();
    void writeReadsRepeated_data();
    void writeReadsRepeated();
    void closingAnswerWithStatus_data() { addTransportRows(); }
    void closingAnswerWithStatus();
    void answersOfAnotherCode_data();
    void answersOfAnotherCode();
    void udpHeaderChecks_data();
    void udpHeaderChecks();
    void udpOtherSenderIgnored();
    void udpConverterNumbers_data();
    void udpConverterNumbers();
    void udpLateAnswer_data();
    void udpLateAnswer();
    void uncheckedRead_data();
    void uncheckedRead();
    void uncheckableRead_data() { addConverterRows(); }
    void uncheckableRead();
    void everyAnswerDoubled_data() { addConverterRows(); }
    void everyAnswerDoubled();
    void uncheckedWrite_data();
    void uncheckedWrite();
    void lateAnswerOfAFailedOperation_data() { addConverterRows(); }
    void lateAnswerOfAFailedOperation();
    void heldAnswerOfAFailedRead_data();
    void heldAnswerOfAFailedRead();
    void lateAnswerOfARemovedKey_data();
    void lateAnswerOfARemovedKey();
    void keyAtTwoPositions_data() { addTransportRows(); }
    void keyAtTwoPositions();
    void keysHeldTwice_data();
    void keysHeldTwice();
    void lineAddsBytesBehindAnswers_data();
    void lineAddsBytesBehindAnswers();
    void lineEchoesRequests_data();
    void lineEchoesRequests();
    void cleanWriteKeepsTheDoubt_data();
    void cleanWriteKeepsTheDoubt();
    void readRunningARecordBehind_data() { addTransportRows(); }
    void readRunningARecordBehind();
    void firstRequestRepeated_data();
    void firstRequestRepeated();
    void converterCountRunningWithOurs();
    void portHeldElsewhere();
    void portFaultsInWords_data();
    void portFaultsInWords();
    void udpPortHeldElsewhere();
    void udpAddressNotIPv4();
    void silentConverter_data();
    void silentConverter();
    void stopEndsWithOneSignal_data() { addTransportRows(); }
    void stopEndsWithOneSignal();
    void pacedReadTakesTheWireTime();
};

void TestVadazDevice::searchOrderAndFrames()
{
    QFETCH(bool, udp);
    DeviceRig rig;
    // A full bus: every address answers, so the order of the finds is the order of the requests.
    for (int a = 1; a <= 127; ++a) {
        SimDevice d = controller(quint8(a), 0, quint16(a == 5 ? 102 : 300 + a));
        d.type = quint8(a == 5 ? 16 : 3);
        rig.sim.setController(d);
    }
    QVERIFY(rig.open(udp));
    patientSearch(rig.device);
    const Outcome o = rig.run([&] { return rig.device.startSearch(); });
    QCOMPARE(o.stops, 1);
    QVERIFY(o.errors.isEmpty());
    QCOMPARE(o.found.size(), 127);
    QCOMPARE(o.found.first(), QList<int>({127, 3, 427}));
    for (int i = 1; i < 127; ++i)
        QCOMPARE(o.found.at(i).first(), i);
    QCOMPARE(o.found.at(5), QList<int>({5, 16, 102}));
    QCOMPARE(o.searchProgress.size(), 127);
    QCOMPARE(o.searchProgress.first(), 0);
    QCOMPARE(o.searchProgress.last(), 100);
    QVERIFY(std::is_sorted(o.searchProgress.cbegin(), o.searchProgress.cend()));

    const QList<QByteArray> requests = rig.sim.requests();
    QCOMPARE(requests.size(), 127);
    QCOMPARE(requests.at(0), hex("7F06000D000030"));
    QCOMPARE(requests.at(1), hex("0106000D0000BB"));
    QCOMPARE(int(quint8(requests.last().at(0))), 126);
}

void TestVadazDevice::searchSparseBus()
{
    DeviceRig rig;
    rig.sim.setController(controller(127, 0));
    rig.sim.setController(controller(5, 0, 102));
    QVERIFY(rig.open(true));
    const Outcome o = rig.run([&] { return rig.device.startSearch(); });
    QCOMPARE(o.stops, 1);
    QCOMPARE(o.found, QList<QList<int>>({{127, 16, 300}, {5, 16, 102}}));
    QCOMPARE(rig.sim.requests().size(), 127); // no repeats of silent addresses
    QCOMPARE(o.searchProgress.last(), 100);
}

void TestVadazDevice::searchTakesLateFinds()
{
    // Answers that come after the search has moved on to other addresses still find their devices, each
    // once: controller 5's comes late on purpose, and with waits this short a loaded machine makes
    // others late too.
    QFETCH(bool, udp);
    DeviceRig rig;
    VadazDevice::Timings timings = DeviceRig::quickTimings();
    timings.serialSearchAnswerMs = 40;
    timings.udpSearchAnswerMs = 40;
    rig.device.setTimings(timings);
    rig.sim.setController(controller(127, 0));
    rig.sim.setController(controller(5, 0, 102));
    rig.sim.setController(controller(9, 0));
    ControllerFault slow(ControllerFault::Straggler, 1, commandType, 150);
    slow.address = 5;
    rig.sim.injectFault(slow);
    QVERIFY(rig.open(udp));
    const Outcome o = rig.run([&] { return rig.device.startSearch(); });
    QCOMPARE(o.stops, 1);
    QVERIFY(o.errors.isEmpty());
    QList<QList<int>> found = o.found;
    std::sort(found.begin(), found.end());
    QCOMPARE(found, (QList<QList<int>>{{5, 16, 102}, {9, 16, 300}, {127, 16, 300}}));
    QCOMPARE(rig.requestsOf(commandType).size(), 127);
}

void TestVadazDevice::readKeys_data()
{
    QTest::addColumn<bool>("udp");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("version");
    for (const bool udp : {false, true}) {
        const char *transport = udp ? "udp" : "pty";
        QTest::addRow("%s, no keys", transport) << udp << 0 << 300;
        QTest::addRow("%s, 30 keys", transport) << udp << 30 << 300;
        QTest::addRow("%s, 300 keys on version 102", transport) << udp << 300 << 102;
    }
}

void TestVadazDevice::readKeys()
{
    QFETCH(bool, udp);
    QFETCH(int, count);
    QFETCH(int, version);
    DeviceRig rig;
    const SimDevice device = controller(5, count, quint16(version));
    rig.sim.setController(device);
    QVERIFY(rig.open(udp));
    // A serial line's answers carry no number: a link just started cannot know what answers of an earlier
    // run are still on their way, so it asks every record twice (the answers agree) and checks the
    // records by a count read every 50 records; once the longest time an owed answer can take has
    // passed, a read asks each record once.
    for (const bool started : {true, false}) {
        if (!started) {
            VadazDevice::Timings timings = DeviceRig::quickTimings();
            timings.owedAnswerMs = 300;
            rig.device.setTimings(timings);
            QTRY_VERIFY_WITH_TIMEOUT(!rig.device.answersInDoubt(5), 30000);
        }
        rig.sim.clearRequests();
        const Outcome o = rig.run([&] { return rig.device.startRead({5}); });
        QCOMPARE(o.events, QStringList({QStringLiteral("keys 5"), QStringLiteral("stop")}));
        QCOMPARE(o.keys.first().second, keyListOf(device));

        const QList<QByteArray> requests = rig.sim.requests();
        QCOMPARE(requests.first().left(6), hex("0506000D0000"));
        const int asks = started && !udp ? 2 : 1;
        // And after the list the count is read again (and in doubt after every 50 records).
        const int checks = udp ? 0 : 1 + (started && count > 0 ? (count - 1) / 50 : 0);
        const int recount = checks * (version == 102 ? 2 : 1);
        if (version == 102) {
            // The count as two memory bytes: high (47) answered 1, then low (46) answered 44.
            QCOMPARE(requests.at(1).left(6), hex("050600052F00"));
            QCOMPARE(requests.at(2).left(6), hex("050600052E00"));
            QCOMPARE(requests.size(), 3 + asks * count + recount);
        } else {
            QCOMPARE(requests.at(1).left(6), hex("0506003F2800"));
            QCOMPARE(requests.size(), 2 + asks * count + recount);
        }
        if (recount > 0)
            QCOMPARE(requests.last().left(6), requests.at(version == 102 ? 2 : 1).left(6));
        if (count > 0) {
            const QList<QByteArray> records = rig.requestsOf(commandReadKey);
            QCOMPARE(records.first(), hex("050700 1D 00 0100 2D"));
            for (int i = 0; i < records.size(); ++i)
                QCOMPARE(recordIndexOf(records.at(i)), i / asks + 1);
            QCOMPARE(o.progress.size(), 1 + asks * count);
            QCOMPARE(o.progress.last(), 100);
        }
    }
}

void TestVadazDevice::readRecordDates()
{
    QFETCH(bool, udp);
    DeviceRig rig;
    rig.sim.setController(controller(5, 1));
    QVERIFY(rig.open(udp));
    // Day and month bytes 0 start on the 1st of January; an end of three 0xFF bytes is no date. (Every
    // answer: over a serial line a link just started asks until two answers agree.)
    rig.answerWith(
        commandReadKey,
        LyraFrame::make(5, hex("1E0C") + hex("0102030405060708") + hex("2407") + hex("000018FFFFFF")), -1);
    const Outcome o = rig.run([&] { return rig.device.startRead({5}); });
    QCOMPARE(o.keys.size(), 1);
    const auto list = SkdMessage::DeviceKeyList::decode(o.keys.first().second);
    QVERIFY(list);
    QCOMPARE(list->codes, QList<QByteArray>({hex("0807060504030201")}));
    QCOMPARE(list->types, QList<quint8>({0x24}));
    QCOMPARE(list->levels, QList<quint8>({7}));
    QCOMPARE(list->startDates, QList<QDate>({QDate(2024, 1, 1)}));
    QVERIFY(!list->endDates.first().isValid());
}

void TestVadazDevice::readTwoControllers()
{
    QFETCH(bool, udp);
    DeviceRig rig;
    const SimDevice first = controller(5, 3);
    SimDevice second = controller(9, 2);
    second.type = 4;
    rig.sim.setController(first);
    rig.sim.setController(second);
    QVERIFY(rig.open(udp));
    const Outcome o = rig.run([&] { return rig.device.startRead({5, 9}); });
    QCOMPARE(o.events,
             QStringList({QStringLiteral("keys 5"), QStringLiteral("error"), QStringLiteral("stop")}));
    QCOMPARE(o.keys.first().second, keyListOf(first));
    QCOMPARE(o.errors.first(), QStringLiteral("Адрес 9 не является прибором В3000-2"));
}

void TestVadazDevice::readRepeats_data()
{
    QTest::addColumn<bool>("udp");
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("sends"); // requests for record 1
    QTest::addColumn<QString>("error");
    // Over a serial line a link just started asks until two answers agree: once more. Bytes that came
    // besides the answers (a damaged frame, a part of one, bytes behind an answer) may be an answer still
    // owed: record 1 is asked anew until two answers in a row came with nothing besides them.
    const QString silent = QStringLiteral("Прибор №5 не отвечает.");
    for (const bool udp : {false, true}) {
        const char *transport = udp ? "udp" : "pty";
        QTest::addRow("%s, bad CRC", transport)
            << udp << int(ControllerFault::BadCrc) << 1 << (udp ? 2 : 4) << QString();
        QTest::addRow("%s, foreign frame first", transport)
            << udp << int(ControllerFault::ForeignFirst) << 1 << (udp ? 1 : 2) << QString();
        QTest::addRow("%s, trailing bytes", transport)
            << udp << int(ControllerFault::Trailing) << 3 << (udp ? 1 : 6) << QString();
        QTest::addRow("%s, partial frame", transport)
            << udp << int(ControllerFault::Partial) << 1 << (udp ? 2 : 4) << QString();
        QTest::addRow("%s, four silent", transport)
            << udp << int(ControllerFault::Silence) << 4 << (udp ? 5 : 6) << QString();
        QTest::addRow("%s, five silent", transport)
            << udp << int(ControllerFault::Silence) << 5 << 5 << silent;
    }
}

void TestVadazDevice::readRepeats()
{
    QFETCH(bool, udp);
    QFETCH(int, fault);
    QFETCH(int, count);
    QFETCH(int, sends);
    QFETCH(QString, error);
    DeviceRig rig;
    const SimDevice device = controller(5, 4);
    rig.sim.setController(device);
    rig.sim.injectFault(ControllerFault(ControllerFault::Kind(fault), count, commandReadKey));
    QVERIFY(rig.open(udp));
    const Outcome o = rig.run([&] { return rig.device.startRead({5}); });
    QCOMPARE(o.stops, 1);
    const QList<QByteArray> reads = rig.requestsOf(commandReadKey);
    QCOMPARE(std::count_if(reads.cbegin(), reads.cend(),
                           [](const QByteArray &r) { return recordIndexOf(r) == 1; }),
             sends);
    if (error.isEmpty()) {
        QVERIFY2(o.errors.isEmpty(), qPrintable(o.errors.join(QLatin1Char('\n'))));
        QCOMPARE(o.keys.size(), 1);
        QCOMPARE(o.keys.first().second, keyListOf(device));
    } else {
        QCOMPARE(o.errors, QStringList({error}));
        QVERIFY(o.keys.isEmpty());
    }
}

void TestVadazDevice::readErrors_data()
{
    QTest::addColumn<bool>("udp");
    QTest::addColumn<int>("keys");    // the controller's
    QTest::addColumn<int>("command"); // its answer is replaced by `frame`; 0: none
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("capacity");
    QTest::addColumn<QString>("error");
    const QByteArray badTag = LyraFrame::make(5, hex("1E0B") + QByteArray(16, '\1'));
    for (const bool udp : {false, true}) {
        const char *transport = udp ? "udp" : "pty";
        QTest::addRow("%s, count above capacity", transport)
            << udp << 20 << 0 << QByteArray() << 10
            << QStringLiteral("Прибор 5 поддерживает 10 ключей, а в нём записано 20.");
        QTest::addRow("%s, short count answer", transport)
            << udp << 20 << int(commandReadCount) << LyraFrame::make(5, hex("3E2814")) << 0
            << QStringLiteral("Неверная длина пакета от прибора №5 (5)");
        QTest::addRow("%s, count register", transport)
            << udp << 20 << int(commandReadCount) << LyraFrame::make(5, hex("3E291400")) << 0
            << QStringLiteral("Неверный формат ответа прибора №5 (41)");
        QTest::addRow("%s, record length", transport)
            << udp << 20 << int(commandReadKey) << LyraFrame::make(5, hex("1E0C") + QByteArray(15, '\1')) << 0
            << QStringLiteral("Неверная длина пакета от прибора №5 (19)");
        QTest::addRow("%s, record tag", transport)
            << udp << 20 << int(commandReadKey) << badTag << 0
            << QStringLiteral("Неверный формат данных ключа от прибора №5 (11)");
        QTest::addRow("%s, last record damaged", transport)
            << udp << 1 << int(commandReadKey) << badTag << 0
            << QStringLiteral("Неверный формат данных ключа от прибора №5 (11)");
        QTest::addRow("%s, unexpected code", transport)
            << udp << 20 << int(commandReadKey) << LyraFrame::make(5, hex("260100")) << 0
            << QStringLiteral("Неверный ответ прибора №5 (0505260100, 0507001d0001002d)");
    }
}

void TestVadazDevice::readErrors()
{
    QFETCH(bool, udp);
    QFETCH(int, keys);
    QFETCH(int, command);
    QFETCH(QByteArray, frame);
    QFETCH(int, capacity);
    QFETCH(QString, error);
    DeviceRig rig;
    rig.sim.setController(controller(5, keys, 300, quint16(capacity)));
    QVERIFY(rig.open(udp));
    if (command != 0)
        rig.answerWith(quint8(command), frame);
    const Outcome o = rig.run([&] { return rig.device.startRead({5}); });
    // An operation that ends in an error delivers no key list.
    QCOMPARE(o.events, QStringList({QStringLiteral("error"), QStringLiteral("stop")}));
    QCOMPARE(o.errors.first(), error);
    QVERIFY(rig.requestsOf(commandReadKey).size() <= 1);
}

void TestVadazDevice::shortAnswerIsNoAnswer()
{
    // A frame from the controller with fewer than five bytes before its CRC: the wait goes on, the read
    // asks again and completes.
    QFETCH(bool, udp);
    DeviceRig rig;
    const SimDevice device = controller(5, 2);
    rig.sim.setController(device);
    QVERIFY(rig.open(udp));
    rig.answerWith(commandReadKey, LyraFrame::make(5, hex("1E0C")));
    const Outcome o = rig.run([&] { return rig.device.startRead({5}); });
    QVERIFY(o.errors.isEmpty());
    QCOMPARE(o.keys.first().second, keyListOf(device));
    // Over a serial line a link just started asks until two answers agree, and the short frame is
    // something of the controller's besides its answers: record 1 is asked anew, twice.
    QCOMPARE(rig.requestsOf(commandReadKey).size(), udp ? 3 : 6);
}

void TestVadazDevice::lateAnswersAreNeverTakenTwice()
{
    // Answers later than the wait: the repeat is answered behind them. Neither answer to one request is
    // ever taken for the next record's.
    QFETCH(bool, udp);
    DeviceRig rig;
    const SimDevice device = controller(5, 20);
    rig.sim.setController(device);
    const int late = DeviceRig::quickTimings().answerMs + 60;
    rig.sim.injectFault(ControllerFault(ControllerFault::Late, 1, commandReadKey, late));
    int recordReads = 0;
    connect(&rig.sim, &ControllerSimulator::requestReceived, &rig, [&](const QByteArray &request) {
        if (quint8(request.at(3)) == commandReadKey && ++recordReads % 7 == 0)
            rig.sim.injectFault(ControllerFault(ControllerFault::Late, 1, commandReadKey, late));
    });
    QVERIFY(rig.open(udp));
    const Outcome o = rig.run([&] { return rig.device.startRead({5}); });
    QVERIFY2(o.errors.isEmpty(), qPrintable(o.errors.join(QLatin1Char('\n'))));
    QCOMPARE(o.keys.size(), 1);
    QCOMPARE(o.keys.first().second, keyListOf(device));
    QVERIFY(rig.requestsOf(commandReadKey).size() > 20); // the late answers were repeated
}

void TestVadazDevice::writeRecordIndexes()
{
    QFETCH(bool, udp);
    DeviceRig rig;
    rig.sim.setController(controller(5, 10));
    QVERIFY(rig.open(udp));
    // Record 3 is replaced by a 6-byte code with a period; record 12 is new. No period without both dates.
    SimKey shortCode = simKey("1234", 0x03, 7, QDate(2025, 1, 2), QDate(2025, 12, 31));
    shortCode.code = hex("010203040506");
    const SimKey added = simKey("9999", 0x04, 8, QDate(2025, 1, 2), QDate());
    const QByteArray table = SimFixtures::keyTable(10, 11, {{3, shortCode}, {12, added}}).encode();
    const Outcome o = rig.run([&] { return rig.device.startWrite({5}, {table}); });
    QCOMPARE(o.events, QStringList({QStringLiteral("programmed 5"), QStringLiteral("stop")}));
    QCOMPARE(o.progress, QList<int>({0, 0, 9}));

    const QList<QByteArray> writes = rig.requestsOf(commandWriteKey);
    QCOMPARE(writes.size(), 2);
    QCOMPARE(writes.at(0).left(writes.at(0).size() - 1),
             hex("05 17 00 25 0C 0400 0000060504030201 03 07 02 01 19 1F 0C 19"));
    QCOMPARE(writes.at(1).mid(4, 3), hex("0CFFFF"));
    QCOMPARE(writes.at(1).mid(17, 6), QByteArray(6, char(0xFF)));
    QCOMPARE(LyraFrame::checkHead(writes.at(0)), LyraFrame::Head::Valid);

    // Set clock, then the count written after the records, then the closing command. A serial line's
    // answers carry no number: there the count is read twice before, and after the closing command the
    // records written are read back (the new record behind the ten counted ones), then the count. A link
    // just started cannot know what is still on its way: each record is read back twice, and the count
    // read twice alike counts once a type query (whose answer no count answer can stand for) was
    // answered with nothing besides.
    const QList<QByteArray> requests = rig.sim.requests();
    QList<int> commands;
    for (const QByteArray &r : requests)
        commands << quint8(r.at(3));
    if (udp)
        QCOMPARE(commands, QList<int>({commandType, commandSetClock, commandReadCount, commandWriteKey,
                                       commandWriteKey, commandWriteCount, commandKeysDone}));
    else
        QCOMPARE(commands, QList<int>({commandType, commandSetClock, commandReadCount, commandReadCount,
                                       commandType, commandWriteKey, commandWriteKey, commandWriteCount,
                                       commandKeysDone, commandReadKey, commandReadKey, commandReadKey,
                                       commandReadKey, commandReadCount, commandReadCount, commandType}));
    QCOMPARE(rig.requestsOf(commandWriteCount).first().left(7), hex("0507003D280B00"));
    if (!udp) {
        QList<int> readBack;
        for (const QByteArray &r : rig.requestsOf(commandReadKey))
            readBack << recordIndexOf(r);
        QCOMPARE(readBack, QList<int>({4, 4, 11, 11}));
    }
    QVERIFY(qAbs(rig.sim.clockOf(5).secsTo(QDateTime::currentDateTime())) < 5);
    const SimDevice stored = rig.sim.controller(5);
    QCOMPARE(int(stored.keyCount), 11);
    QCOMPARE(stored.keys.at(3).code, hex("0102030405060000"));
    QCOMPARE(stored.keys.at(10).code, added.code);
    QVERIFY(!stored.keys.at(10).start.isValid());
}

void TestVadazDevice::writeFromTheKeyStore()
{
    // The store's table written directly into a version-102 controller, then read back into the store:
    // the controller holds what the program wanted.
    QFETCH(bool, udp);
    DeviceRig rig;
    const SimDevice before = controller(5, 6, 102);
    rig.sim.setController(before);
    QVERIFY(rig.open(udp));
    DataKeys keys(5);
    QVERIFY(keys.loadDevice(keyListOf(before)));
    // The program starts as what the controller holds (a group per key gives it exactly its data).
    for (int i = 0; i < keys.deviceKeys().size(); ++i) {
        const QString group = QString::number(i);
        QVERIFY(keys.setGroup(group, keys.deviceLevels().at(i), keys.deviceTypes().at(i),
                              keys.deviceStarts().at(i), keys.deviceEnds().at(i)));
        QVERIFY(keys.applyGroup(keys.deviceKeys().at(i), group));
    }
    keys.compare();
    QVERIFY(!keys.needsWrite());
    keys.removeKey(keys.deviceKeys().at(1));
    QVERIFY(keys.setKey(keys.deviceKeys().at(2), 40, 2, true, true, QDate(2026, 1, 1), QDate(2026, 6, 30)));
    keys.addKey("77", 3);
    keys.addKey("a200000001b81c02", 4);
    keys.compare();
    QVERIFY(keys.needsWrite());

    Outcome o = rig.run([&] { return rig.device.startWrite({5}, {keys.deviceKeyTable()}); });
    QCOMPARE(o.events, QStringList({QStringLiteral("programmed 5"), QStringLiteral("stop")}));
    const QList<QByteArray> memoryWrites = rig.requestsOf(commandWriteMemory);
    QCOMPARE(memoryWrites.size(), 2);
    QCOMPARE(memoryWrites.at(0).left(7), hex("05070009 2E00 07"));
    QCOMPARE(memoryWrites.at(1).left(7), hex("05070009 2F00 00"));

    o = rig.run([&] { return rig.device.startRead({5}); });
    QCOMPARE(o.keys.size(), 1);
    QVERIFY(keys.loadDevice(o.keys.first().second));
    QVERIFY(!keys.needsWrite());
    QCOMPARE(keys.deviceKeys().size(), 7);
}

void TestVadazDevice::writeErrors_data()
{
    QTest::addColumn<bool>("udp");
    QTest::addColumn<int>("fault"); // -1: none
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("param");
    QTest::addColumn<int>("held");     // keys the controller holds (the table was made from 10)
    QTest::addColumn<int>("capacity"); // 0: 4096
    QTest::addColumn<int>("writes");   // record writes that reached the controller
    QTest::addColumn<QString>("error");
    const QString exchange = QStringLiteral("Ошибка при обмене данными с прибором №5");
    for (const bool udp : {false, true}) {
        const char *transport = udp ? "udp" : "pty";
        QTest::addRow("%s, refused record", transport)
            << udp << int(ControllerFault::RefuseWrite) << int(commandWriteKey) << 0 << 10 << 0 << 1
            << QStringLiteral("Один из ключей не записан в прибор №5.");
        QTest::addRow("%s, first write miss", transport)
            << udp << int(ControllerFault::Silence) << int(commandWriteKey) << 0 << 10 << 0 << 1 << exchange;
        QTest::addRow("%s, silent closing command", transport)
            << udp << int(ControllerFault::Silence) << int(commandKeysDone) << 0 << 10 << 0 << 3 << exchange;
        QTest::addRow("%s, count changed", transport)
            << udp << -1 << 0 << 0 << 11 << 0 << 0
            << QStringLiteral(
                   "Не совпадает количество ключей в приборе №5 и ранее считанное количество ключей для "
                   "этого прибора. Требуется повторное считывание ключей из прибора.");
        QTest::addRow("%s, capacity too small", transport)
            << udp << -1 << 0 << 0 << 10 << 12 << 0
            << QStringLiteral("Прибор 5 поддерживает 12 ключей, а пытаемся записать 13.");
        QTest::addRow("%s, another type", transport)
            << udp << int(ControllerFault::OtherType) << int(commandType) << 7 << 10 << 0 << 0
            << QStringLiteral("Адрес 5 не является прибором В3000-2");
    }
}

void TestVadazDevice::writeErrors()
{
    QFETCH(bool, udp);
    QFETCH(int, fault);
    QFETCH(int, command);
    QFETCH(int, param);
    QFETCH(int, held);
    QFETCH(int, capacity);
    QFETCH(int, writes);
    QFETCH(QString, error);
    DeviceRig rig;
    rig.sim.setController(controller(5, held, 300, quint16(capacity)));
    if (fault >= 0)
        rig.sim.injectFault(ControllerFault(ControllerFault::Kind(fault), 1, command, param));
    QVERIFY(rig.open(udp));
    const QByteArray table =
        SimFixtures::keyTable(10, 13,
                              {{0, simKey("11", 0, 1)}, {10, simKey("12", 0, 1)}, {11, simKey("13", 0, 1)}})
            .encode();
    const Outcome o = rig.run([&] { return rig.device.startWrite({5}, {table}); });
    // No signalKeysProgrammed: the controller is not known to hold the program.
    QCOMPARE(o.events, QStringList({QStringLiteral("error"), QStringLiteral("stop")}));
    QCOMPARE(o.errors.first(), error);
    QCOMPARE(rig.requestsOf(commandWriteKey).size(), writes);
    if (error.startsWith(QStringLiteral("Не совпадает")))
        QCOMPARE(rig.requestsOf(commandSetClock).size(), 1);
}

void TestVadazDevice::writeReadsRepeated_data()
{
    QTest::addColumn<bool>("udp");
    QTest::addColumn<QString>("request"); // "count" before the records, "count after" or "record after"
                                          // the closing command, "count write"
    QTest::addColumn<int>("silent");      // answers lost in a row
    QTest::addColumn<QString>("error");   // empty: the write completes
    const QString silentController = QStringLiteral("Прибор №5 не отвечает.");
    for (const bool udp : {false, true}) {
        const char *way = udp ? "converter answering with 0" : "serial line";
        const auto row = [&](const char *request, int silent, const QString &error) {
            QTest::addRow("%s, %s, %d lost", way, request, silent)
                << udp << QString::fromLatin1(request) << silent << error;
        };
        row("count", 4, QString());
        row("count after", 1, QString());
        row("count after", 4, QString());
        row("record after", 1, QString());
        row("record after", 4, QString());
        row("record after", 5, silentController);
        // A request that writes is never sent twice.
        row("count write", 1, QStringLiteral("Ошибка при обмене данными с прибором №5"));
    }
}

void TestVadazDevice::writeReadsRepeated()
{
    // The requests of a write that only read (the count check, and after the closing command the count
    // and the records written, read back) are sent again like a read's, five times in all: a write whose
    // keys were all written and verified completes, and each record is written once.
    QFETCH(bool, udp);
    QFETCH(QString, request);
    QFETCH(int, silent);
    QFETCH(QString, error);
    DeviceRig rig;
    const SimDevice before = controller(5, 10);
    rig.sim.setController(before);
    rig.sim.setAnswerNumbers(ControllerSimulator::AnswerNumbers::Fixed, 0);
    bool closed = false;
    bool struck = false;
    QStringList asked;
    connect(&rig.sim, &ControllerSimulator::requestReceived, &rig, [&](const QByteArray &frame) {
        const QString name = requestName(frame);
        asked << name;
        closed = closed || name == QStringLiteral("closing");
        const bool target =
            request == QStringLiteral("count")          ? name == request
            : request == QStringLiteral("count after")  ? closed && name == QStringLiteral("count")
            : request == QStringLiteral("record after") ? closed && name.startsWith(QStringLiteral("record"))
                                                        : name == request;
        if (!struck && target) {
            struck = true;
            rig.sim.injectFault(ControllerFault(ControllerFault::Silence, silent, quint8(frame.at(3))));
        }
    });
    QVERIFY(rig.open(udp));
    const QList<QPair<quint16, SimKey>> changed{
        {0, simKey("11", 0, 1)}, {10, simKey("12", 0, 1)}, {11, simKey("13", 0, 1)}};
    const QByteArray table = SimFixtures::keyTable(10, 13, changed).encode();
    const Outcome o = rig.run([&] { return rig.device.startWrite({5}, {table}); });
    QVERIFY(struck);
    QCOMPARE(rig.requestsOf(commandWriteKey).size(), 3);
    QCOMPARE(asked.count(QStringLiteral("count write")), 1);
    if (error.isEmpty()) {
        QVERIFY2(o.errors.isEmpty(), qPrintable(o.errors.join(QLatin1Char('\n'))));
        QCOMPARE(o.events, QStringList({QStringLiteral("programmed 5"), QStringLiteral("stop")}));
        QCOMPARE(keyListOf(rig.sim.controller(5)), keyListOf(written(before, changed, 13)));
    } else {
        QCOMPARE(o.events, QStringList({QStringLiteral("error"), QStringLiteral("stop")}));
        QCOMPARE(o.errors.first(), error);
    }
}

void TestVadazDevice::closingAnswerWithStatus()
{
    // The closing command's answer must carry two zero status bytes, or the controller does not count
    // as programmed.
    QFETCH(bool, udp);
    DeviceRig rig;
    rig.sim.setController(controller(5, 2));
    QVERIFY(rig.open(udp));
    rig.answerWith(commandKeysDone, LyraFrame::make(5, hex("180100")));
    const QByteArray table = SimFixtures::keyTable(2, 3, {{2, simKey("12", 0, 1)}}).encode();
    const Outcome o = rig.run([&] { return rig.device.startWrite({5}, {table}); });
    QCOMPARE(o.events, QStringList({QStringLiteral("error"), QStringLiteral("stop")}));
    QCOMPARE(o.errors.first(),
             QStringLiteral("Неверный ответ прибора №5 (0505180100, %1)")
                 .arg(QString::fromLatin1(rig.requestsOf(commandKeysDone).first().toHex())));
}

void TestVadazDevice::answersOfAnotherCode_data()
{
    QTest::addColumn<bool>("udp");
    QTest::addColumn<bool>("write");
    QTest::addColumn<int>("command"); // every answer to it is `frame`
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("sends"); // of the command
    const QByteArray record = LyraFrame::make(5, hex("1E0C") + QByteArray(16, '\1'));
    for (const bool udp : {false, true}) {
        const char *transport = udp ? "udp" : "pty";
        const auto row = [&](const char *name, bool write, quint8 command, const QByteArray &frame,
                             int sends) {
            QTest::addRow("%s, %s, %s", transport, write ? "write" : "read", name)
                << udp << write << int(command) << frame << sends;
        };
        row("record answered with a memory byte", false, commandReadKey, LyraFrame::make(5, hex("062F01")),
            5);
        row("record answered with the count", false, commandReadKey, LyraFrame::make(5, hex("3E281400")), 5);
        row("count answered with a record", false, commandReadCount, record, 5);
        row("count answered with the type", false, commandReadCount, LyraFrame::make(5, hex("0E102C01")), 5);
        row("type answered with the clock's acknowledgement", true, commandType,
            LyraFrame::make(5, hex("2A0000")), 5);
        row("count answered with the closing's acknowledgement", true, commandReadCount,
            LyraFrame::make(5, hex("180000")), 5);
        row("count answered from another register", true, commandReadCount,
            LyraFrame::make(5, hex("3E290A00")), 5);
        // A request that writes is sent once.
        row("record write answered with the closing's acknowledgement", true, commandWriteKey,
            LyraFrame::make(5, hex("180000")), 1);
    }
}

void TestVadazDevice::answersOfAnotherCode()
{
    // A controller that answers a request with a frame of another code (one the operation takes and can
    // do nothing with, or one that answers another command) has the request sent as often as a silent
    // one: the operation ends naming what it answers, instead of asking the same for ever.
    QFETCH(bool, udp);
    QFETCH(bool, write);
    QFETCH(int, command);
    QFETCH(QByteArray, frame);
    QFETCH(int, sends);
    DeviceRig rig;
    rig.sim.setController(controller(5, 10));
    QVERIFY(rig.open(udp));
    rig.answerWith(quint8(command), frame, -1);
    const QByteArray table = SimFixtures::keyTable(10, 11, {{10, simKey("12", 0, 1)}}).encode();
    const Outcome o = rig.run(
        [&] { return write ? rig.device.startWrite({5}, {table}) : rig.device.startRead({5}); }, 15000);
    QCOMPARE(o.events, QStringList({QStringLiteral("error"), QStringLiteral("stop")}));
    const QList<QByteArray> asked = rig.requestsOf(quint8(command));
    QCOMPARE(asked.size(), sends);
    QCOMPARE(o.errors.first(), QStringLiteral("Неверный ответ прибора №5 (%1, %2)")
                                   .arg(QString::fromLatin1(frame.chopped(1).toHex()),
                                        QString::fromLatin1(asked.last().toHex())));
}

void TestVadazDevice::udpHeaderChecks_data()
{
    QTest::addColumn<int>("fault");
    QTest::newRow("first byte 0x11") << int(ControllerFault::UdpBadMark);
    QTest::newRow("length byte") << int(ControllerFault::UdpBadLength);
    QTest::newRow("tail bits") << int(ControllerFault::UdpBadTail);
    QTest::newRow("an earlier sequence") << int(ControllerFault::UdpStaleSequence);
}

void TestVadazDevice::udpHeaderChecks()
{
    // The datagram is ignored: the read waits out its time and asks again.
    QFETCH(int, fault);
    DeviceRig rig;
    const SimDevice device = controller(5, 3);
    rig.sim.setController(device);
    rig.sim.injectFault(ControllerFault(ControllerFault::Kind(fault), 1, commandReadKey));
    QVERIFY(rig.open(true));
    const Outcome o = rig.run([&] { return rig.device.startRead({5}); });
    QVERIFY(o.errors.isEmpty());
    QCOMPARE(o.keys.first().second, keyListOf(device));
    QCOMPARE(rig.requestsOf(commandReadKey).size(), 4);
}

void TestVadazDevice::udpOtherSenderIgnored()
{
    // A datagram from another address, with the right header and sequence, goes first: it is ignored.
    DeviceRig rig;
    rig.sim.setController(controller(5, 2));
    rig.sim.setTurnaround(30);
    QVERIFY(rig.open(true));
    QUdpSocket other;
    QVERIFY(other.bind(QHostAddress(QStringLiteral("127.0.0.3")), 0));
    connect(&rig.sim, &ControllerSimulator::requestReceived, &rig, [&](const QByteArray &request) {
        const auto *udp = qobject_cast<SimUdpTransport *>(rig.sim.transport());
        const QByteArray decoy = LyraFrame::make(5, hex("0E04") + request.mid(4, 2));
        other.writeDatagram(UdpEnvelope::header(int(decoy.size()), udp->lastRequestSequence(), 0) + decoy,
                            QHostAddress::LocalHost, rig.sim.localPort());
    });
    const Outcome o = rig.run([&] { return rig.device.startRead({5}); });
    QVERIFY2(o.errors.isEmpty(), qPrintable(o.errors.join(QLatin1Char('\n'))));
    QCOMPARE(o.keys.size(), 1);
}

void TestVadazDevice::udpConverterNumbers_data()
{
    addConverterRows();
}

void TestVadazDevice::udpConverterNumbers()
{
    // Whatever number the converter's answers carry, the bus is searched, read and written.
    QFETCH(int, numbers);
    QFETCH(int, first);
    DeviceRig rig;
    // A full bus: no silent address slows the search down.
    for (int a = 1; a <= 127; ++a)
        rig.sim.setController(controller(quint8(a), a == 5 ? 12 : 0, quint16(a == 5 ? 102 : 300)));
    rig.sim.setAnswerNumbers(ControllerSimulator::AnswerNumbers(numbers), quint16(first));
    QVERIFY(rig.open(true));
    patientSearch(rig.device, true);

    Outcome o = rig.run([&] { return rig.device.startSearch(); });
    QVERIFY2(o.errors.isEmpty(), qPrintable(o.errors.join(QLatin1Char('\n'))));
    QCOMPARE(o.found.size(), 127);
    QCOMPARE(o.found.at(5), QList<int>({5, 16, 102}));

    const SimDevice before = rig.sim.controller(5);
    o = rig.run([&] { return rig.device.startRead({5}); });
    QCOMPARE(o.events, QStringList({QStringLiteral("keys 5"), QStringLiteral("stop")}));
    QCOMPARE(o.keys.first().second, keyListOf(before));

    // Record 4 replaced, record 13 added.
    const SimKey replaced = simKey("4444", 0x03, 7);
    const SimKey added = simKey("1313", 0x00, 9);
    const QByteArray table = SimFixtures::keyTable(12, 13, {{3, replaced}, {12, added}}).encode();
    o = rig.run([&] { return rig.device.startWrite({5}, {table}); });
    QCOMPARE(o.events, QStringList({QStringLiteral("programmed 5"), QStringLiteral("stop")}));
    const SimDevice after = rig.sim.controller(5);
    QCOMPARE(int(after.keyCount), 13);
    QCOMPARE(after.keys.at(3).code, replaced.code);
    QCOMPARE(after.keys.at(12).code, added.code);
    QCOMPARE(rig.requestsOf(commandWriteKey).size(), 2);
}

void TestVadazDevice::udpLateAnswer_data()
{
    using Numbers = ControllerSimulator::AnswerNumbers;
    QTest::addColumn<int>("numbers");
    QTest::addColumn<int>("first");
    QTest::addColumn<bool>(
        "countLate"); // late: the count's answer (another command follows), else record 3's
    for (const auto &[name, numbers, first] : converters())
        QTest::addRow("%s, record", name) << int(numbers) << first << false;
    // Later than the link waits for what is owed: only the frame's own answer code tells.
    for (const auto &[name, numbers, first] : converters()) {
        if (numbers != Numbers::Echo)
            QTest::addRow("%s, count", name) << int(numbers) << first << true;
    }
}

void TestVadazDevice::udpLateAnswer()
{
    // The first answer to a request comes late, after its repeat was answered, while the next request
    // waits for its slow answer: record 3's while record 4 waits, or (from a converter that does not
    // repeat the number) the key count's, later than the link waits for answers still owed, while
    // record 1 waits. The late answer must not be taken for the next request's.
    QFETCH(int, numbers);
    QFETCH(int, first);
    QFETCH(bool, countLate);
    DeviceRig rig;
    VadazDevice::Timings timings = DeviceRig::quickTimings();
    timings.answerMs = 1000;
    rig.device.setTimings(timings);
    const int slowMs = timings.answerMs / 2;
    const int lateMs = (countLate ? 2 * timings.answerMs : timings.answerMs) + slowMs / 2;
    const SimDevice device = controller(5, 8);
    rig.sim.setController(device);
    rig.sim.setAnswerNumbers(ControllerSimulator::AnswerNumbers(numbers), quint16(first));
    const QString lateRequest = countLate ? QStringLiteral("count") : QStringLiteral("record 3");
    const QString nextRequest = countLate ? QStringLiteral("record 1") : QStringLiteral("record 4");
    QStringList asked;
    connect(&rig.sim, &ControllerSimulator::requestReceived, &rig, [&](const QByteArray &request) {
        const quint8 command = quint8(request.at(3));
        const QString name = command == commandType        ? QStringLiteral("type")
                             : command == commandReadCount ? QStringLiteral("count")
                             : command == commandReadKey
                                 ? QStringLiteral("record %1").arg(recordIndexOf(request))
                                 : QString();
        if (name == lateRequest && !asked.contains(name))
            rig.sim.injectFault(ControllerFault(ControllerFault::Straggler, 1, command, lateMs));
        else if (name == nextRequest && !asked.contains(name))
            rig.sim.injectFault(ControllerFault(ControllerFault::Late, 1, command, slowMs));
        asked << name;
    });
    // Every answer the controller gave was out before the read ended.
    int delivered = 0;
    int deliveredAtStop = -1;
    connect(&rig.sim, &ControllerSimulator::answerWritten, &rig, [&] { ++delivered; });
    connect(&rig.device, &VadazDevice::signalStop, &rig, [&] { deliveredAtStop = delivered; });
    QVERIFY(rig.open(true));
    const Outcome o = rig.run([&] { return rig.device.startRead({5}); });
    QVERIFY2(o.errors.isEmpty(), qPrintable(o.errors.join(QLatin1Char('\n'))));
    QCOMPARE(o.keys.size(), 1);
    QCOMPARE(o.keys.first().second, keyListOf(device));
    // (The count is read once more after the list: this converter's answers carry no number of ours.
    // Nor can a link just started know what is still on its way: every record is asked until two
    // answers agree, and a late answer means the records that do not count yet are asked anew.)
    // A converter that repeats the request's number tells every answer's own: nothing is asked twice
    // to be checked.
    if (numbers == int(ControllerSimulator::AnswerNumbers::Echo)) {
        QCOMPARE(asked.count(lateRequest), 2);
        QCOMPARE(asked.count(nextRequest), 1);
    } else {
        QVERIFY(asked.count(lateRequest) >= (countLate ? 3 : 2));
    }
    QCOMPARE(deliveredAtStop, rig.sim.answers());
}

void TestVadazDevice::uncheckedRead_data()
{
    QTest::addColumn<int>("numbers");
    QTest::addColumn<int>("first");
    QTest::addColumn<QString>("request"); // whose answer the fault strikes
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("param");
    // Twice the link's answer time and more: later than the answers it waits for after a repeat.
    const int lateMs = int(DeviceRig::quickTimings().answerMs * 2.4);
    for (const auto &[name, numbers, first] : converters()) {
        const auto row = [&](const char *what, const char *request, ControllerFault::Kind fault, int param) {
            QTest::addRow("%s, %s", name, what)
                << int(numbers) << first << QString::fromLatin1(request) << int(fault) << param;
        };
        row("record 4 doubled 5 ms apart", "record 4", ControllerFault::Double, 5);
        row("record 4's copy as record 5 is asked", "record 4", ControllerFault::DoubleAtNext, 0);
        row("record 3 late", "record 3", ControllerFault::Straggler, lateMs);
        row("last record doubled", "record 12", ControllerFault::Double, 5);
        // Both halves are answered with the same code: the first half's copy reads as the second.
        row("count's first half doubled", "count high", ControllerFault::DoubleAtNext, 0);
        row("count's second half doubled", "count low", ControllerFault::DoubleAtNext, 0);
    }
}

void TestVadazDevice::uncheckedRead()
{
    // A doubled or late answer over a converter that does not repeat the request's number could stand
    // in for the next request's: the list read is still the controller's, record for record, and its
    // count (a version-102 controller keeps it in two memory bytes, both answered with the same code).
    QFETCH(int, numbers);
    QFETCH(int, first);
    QFETCH(QString, request);
    QFETCH(int, fault);
    QFETCH(int, param);
    DeviceRig rig;
    const SimDevice device = controller(5, 12, 102);
    rig.sim.setController(device);
    rig.sim.setAnswerNumbers(ControllerSimulator::AnswerNumbers(numbers), quint16(first));
    int applied = 0;
    countFaults(rig, &applied);
    faultAt(rig, request, ControllerFault(ControllerFault::Kind(fault), 1, -1, param));
    QVERIFY(rig.open(true));
    const Outcome o = rig.run([&] { return rig.device.startRead({5}); });
    QCOMPARE(applied, 1);
    QVERIFY2(o.errors.isEmpty(), qPrintable(o.errors.join(QLatin1Char('\n'))));
    QCOMPARE(o.events, QStringList({QStringLiteral("keys 5"), QStringLiteral("stop")}));
    QCOMPARE(o.keys.first().second, keyListOf(device));
}

void TestVadazDevice::uncheckableRead()
{
    // Every record answer carries another level (a record rewritten while it is read): a converter that
    // repeats the request's number is read as ever; over any other a link just started asks until two
    // answers agree, which never happens: the read says so, naming the controller, and delivers no list.
    QFETCH(int, numbers);
    QFETCH(int, first);
    DeviceRig rig;
    rig.sim.setController(controller(5, 4, 300));
    rig.sim.setAnswerNumbers(ControllerSimulator::AnswerNumbers(numbers), quint16(first));
    rig.sim.injectFault(ControllerFault(ControllerFault::Unsteady, -1, commandReadKey));
    QVERIFY(rig.open(true));
    const Outcome o = rig.run([&] { return rig.device.startRead({5}); });
    if (ControllerSimulator::AnswerNumbers(numbers) == ControllerSimulator::AnswerNumbers::Echo) {
        QCOMPARE(o.events, QStringList({QStringLiteral("keys 5"), QStringLiteral("stop")}));
    } else {
        QCOMPARE(o.events, QStringList({QStringLiteral("error"), QStringLiteral("stop")}));
        QCOMPARE(o.errors.first(), QStringLiteral("Не удалось проверить ключи, считанные из прибора №5."));
    }
}

void TestVadazDevice::everyAnswerDoubled()
{
    // Every record answer comes twice, the copy ahead of the next answer. Whatever the checks make of it,
    // the read never delivers a list other than the controller's: either that list, or the text that it
    // could not be checked.
    QFETCH(int, numbers);
    QFETCH(int, first);
    DeviceRig rig;
    const SimDevice device = controller(5, 6, 300);
    rig.sim.setController(device);
    rig.sim.setAnswerNumbers(ControllerSimulator::AnswerNumbers(numbers), quint16(first));
    rig.sim.injectFault(ControllerFault(ControllerFault::DoubleAtNext, -1, commandReadKey));
    QVERIFY(rig.open(true));
    const Outcome o = rig.run([&] { return rig.device.startRead({5}); });
    QCOMPARE(o.stops, 1);
    if (o.errors.isEmpty()) {
        QCOMPARE(o.events, QStringList({QStringLiteral("keys 5"), QStringLiteral("stop")}));
        QCOMPARE(o.keys.first().second, keyListOf(device));
    } else {
        QVERIFY(ControllerSimulator::AnswerNumbers(numbers) != ControllerSimulator::AnswerNumbers::Echo);
        QCOMPARE(o.events, QStringList({QStringLiteral("error"), QStringLiteral("stop")}));
        QCOMPARE(o.errors.first(), QStringLiteral("Не удалось проверить ключи, считанные из прибора №5."));
    }
}

void TestVadazDevice::uncheckedWrite_data()
{
    QTest::addColumn<int>("numbers");
    QTest::addColumn<int>("first");
    QTest::addColumn<QString>("request");
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("error"); // empty: the write completes
    const QString notWritten = QStringLiteral("Один из ключей не записан в прибор №5.");
    for (const auto &[name, numbers, first] : converters()) {
        const auto row = [&](const char *what, const char *request, ControllerFault::Kind fault,
                             const QString &error) {
            QTest::addRow("%s, %s", name, what)
                << int(numbers) << first << QString::fromLatin1(request) << int(fault) << error;
        };
        row("record acknowledgement doubled", "write 4", ControllerFault::Double, QString());
        row("record acknowledgement's copy at the next write", "write 4", ControllerFault::DoubleAtNext,
            QString());
        row("count check's first half doubled", "count high", ControllerFault::DoubleAtNext, QString());
        row("count check's second half doubled", "count low", ControllerFault::DoubleAtNext, QString());
        row("closing acknowledgement doubled", "closing", ControllerFault::Double, QString());
        // The new record is refused, and the copy of the acknowledgement before it stands in for the
        // refusal: only reading it back shows that it is missing.
        row("new record refused behind a doubled acknowledgement", "write 4", ControllerFault::DoubleAtNext,
            notWritten);
    }
}

void TestVadazDevice::uncheckedWrite()
{
    // Record 4 replaced and record 13 added on a version-102 controller: the controller counts as
    // programmed only when it holds exactly that, whatever the converter doubles.
    QFETCH(int, numbers);
    QFETCH(int, first);
    QFETCH(QString, request);
    QFETCH(int, fault);
    QFETCH(QString, error);
    DeviceRig rig;
    const SimDevice before = controller(5, 12, 102);
    rig.sim.setController(before);
    rig.sim.setAnswerNumbers(ControllerSimulator::AnswerNumbers(numbers), quint16(first));
    int applied = 0;
    countFaults(rig, &applied);
    faultAt(rig, request, ControllerFault(ControllerFault::Kind(fault), 1, -1, 5));
    const bool refused = !error.isEmpty();
    if (refused)
        faultAt(rig, QStringLiteral("write 65535"), ControllerFault(ControllerFault::RefuseWrite));
    QVERIFY(rig.open(true));
    VadazDevice::Timings timings = DeviceRig::quickTimings();
    timings.answerMs = patientAnswerMs;
    rig.device.setTimings(timings);
    const SimKey replaced = simKey("4444", 0x03, 7);
    const SimKey added = simKey("1313", 0x00, 9);
    const QByteArray table = SimFixtures::keyTable(12, 13, {{3, replaced}, {12, added}}).encode();
    const Outcome o = rig.run([&] { return rig.device.startWrite({5}, {table}); });
    QCOMPARE(applied, refused ? 2 : 1);
    if (!refused) {
        QVERIFY2(o.errors.isEmpty(), qPrintable(o.errors.join(QLatin1Char('\n'))));
        QCOMPARE(o.events, QStringList({QStringLiteral("programmed 5"), QStringLiteral("stop")}));
        QCOMPARE(keyListOf(rig.sim.controller(5)),
                 keyListOf(written(before, {{3, replaced}, {12, added}}, 13)));
    } else {
        QCOMPARE(o.events, QStringList({QStringLiteral("error"), QStringLiteral("stop")}));
        QCOMPARE(o.errors.first(), error);
        QCOMPARE(rig.sim.controller(5).keys.at(3).code, replaced.code);
    }
}

void TestVadazDevice::lateAnswerOfAFailedOperation()
{
    // A write ends at its first record, whose acknowledgement comes after the link gave up on it; the
    // read that follows at once must not take that acknowledgement for one of its answers.
    QFETCH(int, numbers);
    QFETCH(int, first);
    DeviceRig rig;
    rig.sim.setController(controller(5, 6, 300));
    rig.sim.setAnswerNumbers(ControllerSimulator::AnswerNumbers(numbers), quint16(first));
    int applied = 0;
    countFaults(rig, &applied);
    // Held back until the read asks its first question, however long the write takes to give up.
    faultAt(rig, QStringLiteral("write 2"), ControllerFault(ControllerFault::Held));
    QVERIFY(rig.open(true));
    const QByteArray table = SimFixtures::keyTable(6, 6, {{1, simKey("2222", 0x00, 3)}}).encode();
    Outcome o = rig.run([&] { return rig.device.startWrite({5}, {table}); });
    QCOMPARE(o.events, QStringList({QStringLiteral("error"), QStringLiteral("stop")}));
    QCOMPARE(o.errors.first(), QStringLiteral("Ошибка при обмене данными с прибором №5"));
    QCOMPARE(applied, 1);
    QCOMPARE(rig.sim.heldAnswers(), 1);
    // The read's first answer is slow, and the acknowledgement comes ahead of it, while the read waits.
    int released = 0;
    connect(&rig.sim, &ControllerSimulator::requestReceived, &rig, [&](const QByteArray &request) {
        if (released == 0 && requestName(request) == QStringLiteral("type"))
            released = rig.sim.releaseHeld();
    });
    faultAt(rig, QStringLiteral("type"),
            ControllerFault(ControllerFault::Late, 1, -1, DeviceRig::quickTimings().answerMs * 4 / 5));
    bool reading = true;
    bool lateDuringRead = false;
    connect(&rig.sim, &ControllerSimulator::answerWritten, &rig, [&](const QByteArray &bytes) {
        const QByteArray frame = bytes.mid(UdpEnvelope::headerSize);
        lateDuringRead = lateDuringRead || (reading && frame.size() > 2 && quint8(frame.at(2)) == 38);
    });
    connect(&rig.device, &VadazDevice::signalStop, &rig, [&] { reading = false; });
    o = rig.run([&] { return rig.device.startRead({5}); });
    QCOMPARE(released, 1);
    QVERIFY(lateDuringRead);
    QVERIFY2(o.errors.isEmpty(), qPrintable(o.errors.join(QLatin1Char('\n'))));
    QCOMPARE(o.events, QStringList({QStringLiteral("keys 5"), QStringLiteral("stop")}));
    QCOMPARE(o.keys.first().second, keyListOf(rig.sim.controller(5)));
}

void TestVadazDevice::heldAnswerOfAFailedRead_data()
{
    using Numbers = ControllerSimulator::AnswerNumbers;
    QTest::addColumn<bool>("udp");
    QTest::addColumn<int>("numbers");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("releaseAt"); // the record of the next read ahead of whose answer they come
    QTest::addColumn<int>("released");  // of the five held
    struct Way
    {
        const char *name;
        bool udp;
        Numbers numbers;
        int first;
    };
    const Way ways[] = {{"serial line", false, Numbers::Echo, 0},
                        {"converter answering with 0", true, Numbers::Fixed, 0},
                        {"converter numbering its answers its own way", true, Numbers::Own, 40000}};
    for (const Way &way : ways) {
        const auto row = [&](int releaseAt, int released) {
            QTest::addRow("%s, %d ahead of record %d", way.name, released, releaseAt)
                << way.udp << int(way.numbers) << way.first << releaseAt << released;
        };
        row(10, 1); // the key comes at 10, then at its own 30
        row(50, 1); // at 30, then at 50
        row(10, 5);
    }
    QTest::addRow("converter echoing the number, 1 ahead of record 10")
        << true << int(Numbers::Echo) << 0 << 10 << 1;
}

void TestVadazDevice::heldAnswerOfAFailedRead()
{
    // A read of 60 keys ends because record 30's answers do not come; in the next read what it still had
    // coming arrives just ahead of the answer to another record. Over a link whose answers carry no
    // number of ours nothing else tells it from that record's answer: the list read is still the
    // controller's, record for record.
    QFETCH(bool, udp);
    QFETCH(int, numbers);
    QFETCH(int, first);
    QFETCH(int, releaseAt);
    QFETCH(int, released);
    DeviceRig rig;
    const SimDevice device = controller(5, 60);
    rig.sim.setController(device);
    rig.sim.setAnswerNumbers(ControllerSimulator::AnswerNumbers(numbers), quint16(first));
    faultAt(rig, QStringLiteral("record 30"), ControllerFault(ControllerFault::Held, 5));
    QVERIFY(rig.open(udp));
    Outcome o = rig.run([&] { return rig.device.startRead({5}); });
    QCOMPARE(o.events, QStringList({QStringLiteral("error"), QStringLiteral("stop")}));
    QCOMPARE(o.errors.first(), QStringLiteral("Прибор №5 не отвечает."));
    QCOMPARE(rig.sim.heldAnswers(), 5);

    int releasedNow = 0;
    const QString chosen = QStringLiteral("record %1").arg(releaseAt);
    connect(&rig.sim, &ControllerSimulator::requestReceived, &rig, [&](const QByteArray &request) {
        if (releasedNow == 0 && requestName(request) == chosen)
            releasedNow = rig.sim.releaseHeld(released);
    });
    o = rig.run([&] { return rig.device.startRead({5}); });
    QCOMPARE(releasedNow, released);
    QVERIFY2(o.errors.isEmpty(), qPrintable(o.errors.join(QLatin1Char('\n'))));
    QCOMPARE(o.events, QStringList({QStringLiteral("keys 5"), QStringLiteral("stop")}));
    QCOMPARE(o.keys.first().second, keyListOf(device));
}

void TestVadazDevice::lateAnswerOfARemovedKey_data()
{
    using Numbers = ControllerSimulator::AnswerNumbers;
    QTest::addColumn<bool>("udp");
    QTest::addColumn<int>("numbers");
    QTest::addColumn<int>("doubled"); // -1: none, the link object is new instead (a restart)
    QTest::addColumn<int>("released");
    struct Way
    {
        const char *name;
        bool udp;
        Numbers numbers;
    };
    const Way ways[] = {{"serial line", false, Numbers::Echo},
                        {"converter answering with 0", true, Numbers::Fixed},
                        {"converter numbering its answers its own way", true, Numbers::Own}};
    for (const Way &way : ways) {
        const auto row = [&](const char *what, int doubled, int released) {
            QTest::addRow("%s, %s, %d released", way.name, what, released)
                << way.udp << int(way.numbers) << doubled << released;
        };
        row("six answers doubled at the next request", int(ControllerFault::DoubleAtNext), 1);
        row("restarted", -1, 1);
        if (way.numbers == Numbers::Own)
            continue;
        row("six answers doubled 5 ms apart", int(ControllerFault::Double), 5);
        row("restarted", -1, 5);
    }
}

void TestVadazDevice::lateAnswerOfARemovedKey()
{
    // A read of 60 keys fails because record 30's answers are held back. Key 30 then leaves the
    // controller, and in the next read (after doubled answers, or by a link that starts anew as after a
    // restart) what was held comes just ahead of record 10's answer. Nothing else tells key 30's late
    // answer from record 10's: the list read is still the controller's, and the write of the program's
    // 60 keys that follows leaves the controller holding exactly those.
    QFETCH(bool, udp);
    QFETCH(int, numbers);
    QFETCH(int, doubled);
    QFETCH(int, released);
    DeviceRig rig;
    const SimDevice before = controller(5, 60);
    rig.sim.setController(before);
    rig.sim.setAnswerNumbers(ControllerSimulator::AnswerNumbers(numbers), 0);
    faultAt(rig, QStringLiteral("record 30"), ControllerFault(ControllerFault::Held, 5));
    QVERIFY(rig.open(udp));
    Outcome o = rig.run([&] { return rig.device.startRead({5}); });
    QCOMPARE(o.events, QStringList({QStringLiteral("error"), QStringLiteral("stop")}));
    QCOMPARE(o.errors.first(), QStringLiteral("Прибор №5 не отвечает."));
    QCOMPARE(rig.sim.heldAnswers(), 5);

    SimDevice without = before;
    without.keys.removeAt(29);
    without.keyCount = 59;
    rig.sim.setController(without);
    VadazDevice &link = doubled < 0 ? rig.restartLink() : rig.device;
    if (doubled >= 0)
        rig.sim.injectFault(ControllerFault(ControllerFault::Kind(doubled), 6, commandReadKey, 5));
    int releasedNow = 0;
    connect(&rig.sim, &ControllerSimulator::requestReceived, &rig, [&](const QByteArray &request) {
        if (releasedNow == 0 && requestName(request) == QStringLiteral("record 10"))
            releasedNow = rig.sim.releaseHeld(released);
    });
    o = rig.run([&] { return link.startRead({5}); });
    QCOMPARE(releasedNow, released);
    QVERIFY2(o.errors.isEmpty(), qPrintable(o.errors.join(QLatin1Char('\n'))));
    QCOMPARE(o.events, QStringList({QStringLiteral("keys 5"), QStringLiteral("stop")}));
    QCOMPARE(o.keys.first().second, keyListOf(without));

    // The program still wants the 60 keys: key 30 is written back, and nothing else changes.
    DataKeys keys(5);
    QVERIFY(keys.loadDevice(keyListOf(before)));
    QVERIFY(wantWhatIsHeld(keys));
    writeKeyThirtyBack(rig, link, keys, o.keys.first().second, before, without);
}

void TestVadazDevice::cleanWriteKeepsTheDoubt_data()
{
    QTest::addColumn<bool>("udp");
    QTest::addColumn<int>("releaseAt"); // the record of the last read ahead of whose answer it comes
    QTest::addColumn<bool>("passed");   // the longest time an owed answer can take has passed before it
    for (const bool udp : {false, true}) {
        const char *way = udp ? "converter answering with 0" : "serial line";
        for (const int record : {1, 10, 50})
            QTest::addRow("%s, ahead of record %d", way, record) << udp << record << false;
        QTest::addRow("%s, ahead of record 10, held past the time an owed answer can take", way)
            << udp << 10 << true;
    }
}

void TestVadazDevice::cleanWriteKeepsTheDoubt()
{
    // Controllers 5 (60 keys) and 127 (20) are read, and the program raises key 45's level on 5. The
    // next read ends because record 30's answers of 5 are held back; the write of key 45 that follows
    // is answered at every first send. Key 30 then leaves 5 (someone else removed it), and in the next
    // read what was held comes just ahead of another record's answer. The clean write showed nothing
    // of what was still held: the list read is the controller's, and the write of the program after
    // it leaves the controller holding exactly the program's keys. Held longer than an owed answer can
    // take, it comes when the records are asked once: the record's own answer behind it has the records
    // asked again.
    QFETCH(bool, udp);
    QFETCH(int, releaseAt);
    QFETCH(bool, passed);
    DeviceRig rig;
    const SimDevice before = controller(5, 60);
    rig.sim.setController(before);
    rig.sim.setController(controller(127, 20));
    rig.sim.setAnswerNumbers(ControllerSimulator::AnswerNumbers::Fixed, 0);
    QVERIFY(rig.open(udp));
    Outcome o = rig.run([&] { return rig.device.startRead({5, 127}); });
    QCOMPARE(o.events,
             QStringList({QStringLiteral("keys 5"), QStringLiteral("keys 127"), QStringLiteral("stop")}));
    DataKeys keys(5);
    QVERIFY(keys.loadDevice(o.keys.first().second));
    QVERIFY(wantWhatIsHeld(keys));
    const QByteArray raised = keys.deviceKeys().at(44);
    QVERIFY(keys.setKey(raised, 99, 0, false, false, {}, {}));

    faultAt(rig, QStringLiteral("record 30"), ControllerFault(ControllerFault::Held, 5));
    o = rig.run([&] { return rig.device.startRead({5, 127}); });
    QCOMPARE(o.events, QStringList({QStringLiteral("error"), QStringLiteral("stop")}));
    QCOMPARE(o.errors.first(), QStringLiteral("Прибор №5 не отвечает."));
    QCOMPARE(rig.sim.heldAnswers(), 5);

    rig.sim.clearRequests();
    o = rig.run([&] { return rig.device.startWrite({5}, {keys.deviceKeyTable()}); });
    QVERIFY2(o.errors.isEmpty(), qPrintable(o.errors.join(QLatin1Char('\n'))));
    QCOMPARE(o.events, QStringList({QStringLiteral("programmed 5"), QStringLiteral("stop")}));
    QCOMPARE(rig.sim.heldAnswers(), 5);
    QVERIFY(keys.loadDevice(keys.programList()));

    SimDevice without = rig.sim.controller(5);
    QCOMPARE(without.keys.at(44).type, quint8(99)); // the simulators' name for the level
    without.keys.removeAt(29);
    without.keyCount = 59;
    rig.sim.setController(without);
    if (passed) {
        VadazDevice::Timings timings = DeviceRig::quickTimings();
        timings.owedAnswerMs = 300;
        rig.device.setTimings(timings);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.device.answersInDoubt(5), 30000);
    }
    int released = 0;
    connect(&rig.sim, &ControllerSimulator::requestReceived, &rig, [&](const QByteArray &request) {
        if (released == 0 && requestName(request) == QStringLiteral("record %1").arg(releaseAt))
            released = rig.sim.releaseHeld();
    });
    o = rig.run([&] { return rig.device.startRead({5}); });
    QCOMPARE(released, 1);
    QVERIFY2(o.errors.isEmpty(), qPrintable(o.errors.join(QLatin1Char('\n'))));
    QCOMPARE(o.events, QStringList({QStringLiteral("keys 5"), QStringLiteral("stop")}));
    QCOMPARE(o.keys.first().second, keyListOf(without));

    // The program still wants key 30.
    writeKeyThirtyBack(rig, rig.device, keys, o.keys.first().second, before, without);
}

void TestVadazDevice::readRunningARecordBehind()
{
    // A link just started asks every record twice; the converter (answering with 0) passes every record
    // answer on two requests late, so both requests for a record are answered with the record before it
    // and agree, and the two answers still on their way come only ahead of the answers to later requests.
    // No such list is delivered: the read says it could not be checked, naming the controller. Once the
    // converter passes answers on in time, the next read gives the controller's list.
    QFETCH(bool, udp);
    DeviceRig rig;
    const SimDevice device = controller(5, 40);
    rig.sim.setController(device);
    rig.sim.setAnswerNumbers(ControllerSimulator::AnswerNumbers::Fixed, 0);
    rig.sim.injectFault(ControllerFault(ControllerFault::Behind, -1, commandReadKey, 2));
    QVERIFY(rig.open(udp));
    Outcome o = rig.run([&] { return rig.device.startRead({5}); }, 120000);
    QCOMPARE(o.events, QStringList({QStringLiteral("error"), QStringLiteral("stop")}));
    QCOMPARE(o.errors.first(), QStringLiteral("Не удалось проверить ключи, считанные из прибора №5."));

    rig.sim.clearFaults();
    o = rig.run([&] { return rig.device.startRead({5}); });
    QVERIFY2(o.errors.isEmpty(), qPrintable(o.errors.join(QLatin1Char('\n'))));
    QCOMPARE(o.events, QStringList({QStringLiteral("keys 5"), QStringLiteral("stop")}));
    QCOMPARE(o.keys.first().second, keyListOf(device));
}

void TestVadazDevice::keyAtTwoPositions()
{
    // A controller that does hold a key at two positions: both are asked again, the list read keeps it
    // twice. Answers the controller holds back elsewhere cannot then stand in for either.
    QFETCH(bool, udp);
    DeviceRig rig;
    SimDevice device = controller(5, 12);
    device.keys[9] = device.keys.at(2);
    rig.sim.setController(device);
    rig.sim.setAnswerNumbers(ControllerSimulator::AnswerNumbers::Fixed, 0);
    QVERIFY(rig.open(udp));
    const Outcome o = rig.run([&] { return rig.device.startRead({5}); });
    QVERIFY2(o.errors.isEmpty(), qPrintable(o.errors.join(QLatin1Char('\n'))));
    QCOMPARE(o.keys.first().second, keyListOf(device));
    QStringList asked;
    for (const QByteArray &request : rig.requestsOf(commandReadKey))
        asked << requestName(request);
    QVERIFY2(asked.count(QStringLiteral("record 3")) >= 2, qPrintable(asked.join(QLatin1Char(' '))));
    QVERIFY2(asked.count(QStringLiteral("record 10")) >= 2, qPrintable(asked.join(QLatin1Char(' '))));
}

void TestVadazDevice::keysHeldTwice_data()
{
    using Numbers = ControllerSimulator::AnswerNumbers;
    QTest::addColumn<bool>("udp");
    QTest::addColumn<int>("numbers");
    QTest::addColumn<int>("twice"); // keys the controller holds twice
    QTest::addColumn<bool>("read"); // the list can be read over the link
    QTest::newRow("serial line, three") << false << int(Numbers::Echo) << 3 << true;
    QTest::newRow("serial line, four") << false << int(Numbers::Echo) << 4 << false;
    QTest::newRow("converter answering with 0, four") << true << int(Numbers::Fixed) << 4 << false;
    QTest::newRow("converter echoing the number, four") << true << int(Numbers::Echo) << 4 << true;
}

void TestVadazDevice::keysHeldTwice()
{
    // A controller of 16 keys holds records 3 to 2 + N again at records 10 to 9 + N. Over a link that does
    // not number its answers each key that came twice has the list read again from its first place, and
    // comes at both again: three such keys are read as the controller holds them. A fourth is one more
    // than the list may be read again for: the read ends saying why, naming the controller. A write whose
    // count check asks for a new read says that the last read found those keys (what the controller holds
    // now the write cannot tell), writing nothing; once the copies are gone, the read it asks for reads the
    // list. Through a converter that repeats the request's number every answer is its own request's: the
    // list is read.
    QFETCH(bool, udp);
    QFETCH(int, numbers);
    QFETCH(int, twice);
    QFETCH(bool, read);
    DeviceRig rig;
    SimDevice device = controller(5, 16);
    for (int i = 0; i < twice; ++i)
        device.keys[9 + i] = device.keys.at(2 + i);
    rig.sim.setController(device);
    rig.sim.setAnswerNumbers(ControllerSimulator::AnswerNumbers(numbers), 0);
    QVERIFY(rig.open(udp));
    Outcome o = rig.run([&] { return rig.device.startRead({5}); }, 120000);
    if (read) {
        QVERIFY2(o.errors.isEmpty(), qPrintable(o.errors.join(QLatin1Char('\n'))));
        QCOMPARE(o.keys.first().second, keyListOf(device));
        return;
    }
    const QString text =
        QStringLiteral("В приборе №5 больше трёх ключей записаны дважды: по этой связи их не проверить.");
    QCOMPARE(o.events, QStringList({QStringLiteral("error"), QStringLiteral("stop")}));
    QCOMPARE(o.errors.first(), text);

    const QString writeText = QStringLiteral(
        "Не совпадает количество ключей в приборе №5 и ранее считанное количество ключей для этого прибора. "
        "Требуется повторное считывание ключей из прибора. При последнем считывании в нём было больше трёх "
        "ключей, записанных дважды: если они ещё там, по этой связи его ключи не проверить.");
    DataKeys keys(5);
    QVERIFY(keys.setKey(keyCodeText(device.keys.at(0).code), 7, 0, false, false, {}, {}));
    rig.sim.clearRequests();
    o = rig.run([&] { return rig.device.startWrite({5}, {keys.deviceKeyTable()}); });
    QCOMPARE(o.events, QStringList({QStringLiteral("error"), QStringLiteral("stop")}));
    QCOMPARE(o.errors.first(), writeText);
    QVERIFY(rig.requestsOf(commandWriteKey).isEmpty());
    QCOMPARE(keyListOf(rig.sim.controller(5)), keyListOf(device));

    // The copies are removed (another way, say through the server): the write says the same, and the read
    // it asks for delivers the list.
    SimDevice without = device;
    without.keys.remove(9, twice);
    without.keyCount = quint16(without.keys.size());
    rig.sim.setController(without);
    o = rig.run([&] { return rig.device.startWrite({5}, {keys.deviceKeyTable()}); });
    QCOMPARE(o.events, QStringList({QStringLiteral("error"), QStringLiteral("stop")}));
    QCOMPARE(o.errors.first(), writeText);
    QVERIFY(rig.requestsOf(commandWriteKey).isEmpty());
    o = rig.run([&] { return rig.device.startRead({5}); }, 120000);
    QVERIFY2(o.errors.isEmpty(), qPrintable(o.errors.join(QLatin1Char('\n'))));
    QCOMPARE(o.keys.first().second, keyListOf(without));
}

void TestVadazDevice::lineAddsBytesBehindAnswers_data()
{
    QTest::addColumn<bool>("write");
    QTest::addColumn<int>("keys");    // the controller holds
    QTest::addColumn<int>("version"); // its firmware's
    QTest::addColumn<int>("every");   // a byte behind every answer, or every third
    QTest::addColumn<QString>("error");
    const QString cause = QStringLiteral(
        ": линия добавляет байты за каждым его ответом (например, байт переключения направления передачи), а "
        "их не отличить от начала ответа, который ещё в пути. Отключите это в преобразователе линии или "
        "работайте с прибором через сервер («Vintor/Торв в той же папке»).");
    const QString read = QStringLiteral("Не удалось проверить ключи, считанные из прибора №5") + cause;
    QTest::newRow("read") << false << 6 << 300 << 1 << read;
    QTest::newRow("write") << true << 6 << 300 << 1
                           << QStringLiteral("Не удалось проверить количество ключей в приборе №5") + cause;
    // A controller holding no keys, as a new or cleared one: its list is whole at once, and only the
    // count read once the link was quiet checks it. Firmware 1.02 reads its count in two halves. Behind
    // every third answer only, such a count read comes with nothing behind its answers before long, and
    // the empty list is delivered.
    QTest::newRow("read of an empty controller") << false << 0 << 300 << 1 << read;
    QTest::newRow("read of an empty controller of firmware 1.02") << false << 0 << 102 << 1 << read;
    QTest::newRow("read of an empty controller of firmware 1.02, every third answer")
        << false << 0 << 102 << 3 << QString();
}

void TestVadazDevice::lineAddsBytesBehindAnswers()
{
    // A line that adds a byte behind every answer (a line driver's turnaround byte): nothing tells that
    // byte from the first of a frame still on its way, so the controller's answers stay in doubt and
    // nothing read over the line counts. The text names the line for what it is; nothing is delivered,
    // nothing written. Every operation ends, within the checks' limits, whatever the controller holds.
    QFETCH(bool, write);
    QFETCH(int, keys);
    QFETCH(int, version);
    QFETCH(int, every);
    QFETCH(QString, error);
    DeviceRig rig;
    const SimDevice device = controller(5, keys, quint16(version));
    rig.sim.setController(device);
    auto answers = std::make_shared<int>(0);
    connect(&rig.sim, &ControllerSimulator::requestReceived, &rig, [&rig, answers, every] {
        if ((*answers)++ % every == 0)
            rig.sim.injectFault(ControllerFault(ControllerFault::Trailing, 1, -1, 1));
    });
    QVERIFY(rig.open(false));
    const QByteArray table = SimFixtures::keyTable(6, 7, {{6, simKey("12", 0x00, 1)}}).encode();
    const Outcome o = rig.run(
        [&] { return write ? rig.device.startWrite({5}, {table}) : rig.device.startRead({5}); }, 120000);
    if (error.isEmpty()) {
        QCOMPARE(o.events, QStringList({QStringLiteral("keys 5"), QStringLiteral("stop")}));
        QCOMPARE(o.keys.first().second, keyListOf(device));
    } else {
        QCOMPARE(o.events, QStringList({QStringLiteral("error"), QStringLiteral("stop")}));
        QCOMPARE(o.errors.first(), error);
    }
    QVERIFY(rig.requestsOf(commandWriteKey).isEmpty());
    // The checks give up after eleven failures in a row, each a few requests: not the hundreds of a read
    // that goes on.
    const int halves = version == 102 ? 2 : 1;
    QVERIFY2(rig.sim.requests().size() <= 4 * (VadazDevice::recordCheckLimit + 2) * halves,
             qPrintable(QString::number(rig.sim.requests().size())));
}

void TestVadazDevice::lineEchoesRequests_data()
{
    QTest::addColumn<bool>("udp");
    QTest::addColumn<int>("numbers");
    QTest::newRow("pty") << false << 0;
    QTest::newRow("udp, a converter answering with 0")
        << true << int(ControllerSimulator::AnswerNumbers::Fixed);
    QTest::newRow("udp, a converter repeating the request's number")
        << true << int(ControllerSimulator::AnswerNumbers::Echo);
}

void TestVadazDevice::lineEchoesRequests()
{
    // A line that gives every request back as it goes out (a half-duplex adapter hearing itself): the
    // request's own bytes come ahead of the answer and are passed over. A search finds the devices on the
    // bus, each with its type, and nothing where none answered; a read delivers the lists and a write
    // programs the controller, as on a clean line.
    QFETCH(bool, udp);
    QFETCH(int, numbers);
    DeviceRig rig;
    const SimDevice five = controller(5, 6);
    const SimDevice last = controller(127, 3, 102);
    SimDevice other = controller(9, 0, 210);
    other.type = 13; // the type the echo of a type query would claim
    other.keyStore = false;
    for (const SimDevice &d : {five, last, other})
        rig.sim.setController(d);
    rig.sim.setEchoRequests(true);
    rig.sim.setAnswerNumbers(ControllerSimulator::AnswerNumbers(numbers), 0);
    QVERIFY(rig.open(udp));
    // A write gives up on the first answer it misses, and a loaded machine can hold one back.
    VadazDevice::Timings timings = DeviceRig::quickTimings();
    timings.answerMs = patientAnswerMs;
    rig.device.setTimings(timings);

    Outcome o = rig.run([&] { return rig.device.startSearch(); }, 120000);
    QVERIFY2(o.errors.isEmpty(), qPrintable(o.errors.join(QLatin1Char('\n'))));
    // In the order asked, unless a loaded machine took an answer late, behind a later address's.
    std::sort(o.found.begin(), o.found.end());
    QCOMPARE(o.found, (QList<QList<int>>{{5, 16, 300}, {9, 13, 210}, {127, 16, 102}}));

    o = rig.run([&] { return rig.device.startRead({5, 127}); }, 120000);
    QVERIFY2(o.errors.isEmpty(), qPrintable(o.errors.join(QLatin1Char('\n'))));
    QCOMPARE(o.events,
             QStringList({QStringLiteral("keys 5"), QStringLiteral("keys 127"), QStringLiteral("stop")}));
    QCOMPARE(o.keys.at(0).second, keyListOf(five));
    QCOMPARE(o.keys.at(1).second, keyListOf(last));

    const QList<QPair<quint16, SimKey>> changed{{1, simKey("11", 0x00, 1)}, {6, simKey("12", 0x03, 2)}};
    const QByteArray table = SimFixtures::keyTable(6, 7, changed).encode();
    o = rig.run([&] { return rig.device.startWrite({5}, {table}); }, 120000);
    QVERIFY2(o.errors.isEmpty(), qPrintable(o.errors.join(QLatin1Char('\n'))));
    QCOMPARE(o.events, QStringList({QStringLiteral("programmed 5"), QStringLiteral("stop")}));
    QCOMPARE(keyListOf(rig.sim.controller(5)), keyListOf(written(five, changed, 7)));
}

void TestVadazDevice::firstRequestRepeated_data()
{
    QTest::addColumn<bool>("udp");
    QTest::addColumn<bool>("write");
    QTest::addColumn<int>("silent"); // answers to the first request lost
    QTest::addColumn<bool>("heard"); // the converter passed on something else in the operation
    QTest::addColumn<QString>("error");
    const QString controllerSilent = QStringLiteral("Прибор №5 не отвечает.");
    for (const bool udp : {false, true}) {
        for (const bool write : {false, true}) {
            const char *name = udp ? "udp" : "pty";
            const char *operation = write ? "write" : "read";
            QTest::addRow("%s, %s, one lost", name, operation) << udp << write << 1 << false << QString();
            QTest::addRow("%s, %s, four lost", name, operation) << udp << write << 4 << false << QString();
            // Over UDP a converter that passed nothing on in the whole operation is what is silent.
            QTest::addRow("%s, %s, five lost", name, operation)
                << udp << write << 5 << false
                << (udp ? QStringLiteral("Преобразователь 127.0.0.2:%1 не отвечает.") : controllerSilent);
        }
    }
    QTest::addRow("udp, read of a second controller, five lost")
        << true << false << 5 << true << controllerSilent;
}

void TestVadazDevice::firstRequestRepeated()
{
    // The first request of a read or write, the type query, is sent again like any read request: five
    // sends in all before the controller counts as silent.
    QFETCH(bool, udp);
    QFETCH(bool, write);
    QFETCH(int, silent);
    QFETCH(bool, heard);
    QFETCH(QString, error);
    DeviceRig rig;
    const SimDevice device = controller(5, 4);
    rig.sim.setController(device);
    if (heard)
        rig.sim.setController(controller(9, 2));
    ControllerFault lost(ControllerFault::Silence, silent, commandType);
    lost.address = 5;
    rig.sim.injectFault(lost);
    QVERIFY(rig.open(udp));
    const QByteArray table = SimFixtures::keyTable(4, 5, {{4, simKey("12", 0x00, 1)}}).encode();
    const QList<quint8> addresses = heard ? QList<quint8>{9, 5} : QList<quint8>{5};
    const Outcome o = rig.run(
        [&] { return write ? rig.device.startWrite(addresses, {table}) : rig.device.startRead(addresses); });
    // The sends of controller 5's first request (a write in doubt asks the type again later).
    int typeQueries = 0;
    for (const QByteArray &r : rig.sim.requests()) {
        if (quint8(r.at(0)) != 5)
            continue;
        if (quint8(r.at(3)) != commandType)
            break;
        ++typeQueries;
    }
    QCOMPARE(typeQueries, std::min(silent + 1, 5));
    if (error.isEmpty()) {
        QVERIFY2(o.errors.isEmpty(), qPrintable(o.errors.join(QLatin1Char('\n'))));
        if (write) {
            QCOMPARE(o.events, QStringList({QStringLiteral("programmed 5"), QStringLiteral("stop")}));
            QCOMPARE(int(rig.sim.controller(5).keyCount), 5);
        } else {
            QCOMPARE(o.events, QStringList({QStringLiteral("keys 5"), QStringLiteral("stop")}));
            QCOMPARE(o.keys.first().second, keyListOf(device));
        }
    } else {
        QCOMPARE(o.events.mid(o.events.size() - 2),
                 QStringList({QStringLiteral("error"), QStringLiteral("stop")}));
        QCOMPARE(o.errors,
                 QStringList({error.contains(QLatin1Char('%')) ? error.arg(rig.sim.localPort()) : error}));
        QVERIFY(!o.keys.contains(qMakePair(5, keyListOf(device))));
    }
}

void TestVadazDevice::converterCountRunningWithOurs()
{
    // A converter that numbers its answers with a count of its own, which happens to run with the
    // link's: it looks as if it repeated the request's number, until a silent request puts the counts
    // apart and the read fails. The next read does not hold it to the number any more.
    DeviceRig rig;
    const SimDevice device = controller(5, 3, 300);
    rig.sim.setController(device);
    // The link numbers its first datagram 1.
    rig.sim.setAnswerNumbers(ControllerSimulator::AnswerNumbers::Own, 1);
    faultAt(rig, QStringLiteral("record 2"), ControllerFault(ControllerFault::Silence));
    QVERIFY(rig.open(true));
    Outcome o = rig.run([&] { return rig.device.startRead({5}); });
    QCOMPARE(o.events, QStringList({QStringLiteral("error"), QStringLiteral("stop")}));
    QCOMPARE(o.errors.first(), QStringLiteral("Прибор №5 не отвечает."));
    o = rig.run([&] { return rig.device.startRead({5}); });
    QVERIFY2(o.errors.isEmpty(), qPrintable(o.errors.join(QLatin1Char('\n'))));
    QCOMPARE(o.events, QStringList({QStringLiteral("keys 5"), QStringLiteral("stop")}));
    QCOMPARE(o.keys.first().second, keyListOf(device));
}

void TestVadazDevice::portHeldElsewhere()
{
    DeviceRig rig;
    rig.sim.setController(controller(5, 1));
    QVERIFY(rig.open(false));
    QSerialPort holder(rig.sim.where());
    QVERIFY(holder.open(QIODevice::ReadWrite));
    const QString text =
        QStringLiteral("Ошибка при работе с последовательным портом %1: нет доступа к порту: он "
                       "занят другой программой или нет прав на него.")
            .arg(rig.sim.where());
    for (int start = 0; start < 2; ++start) {
        const Outcome o = rig.run([&] { return rig.device.startRead({5}); });
        QCOMPARE(o.events, QStringList({QStringLiteral("error"), QStringLiteral("stop")}));
        QCOMPARE(o.errors.first(), text);
    }
    holder.close();
    QCOMPARE(rig.run([&] { return rig.device.startRead({5}); }).keys.size(), 1);
}

void TestVadazDevice::portFaultsInWords_data()
{
    QTest::addColumn<bool>("notATerminal");
    QTest::addColumn<QString>("reason"); // a pattern
    QTest::newRow("not a serial port")
        << true
        << QStringLiteral("устройство не принимает команды последовательного порта — возможно, это не "
                          "последовательный порт");
    // The read ends without data, or fails: the system tells either.
    QTest::newRow("the other end gone")
        << false
        << QStringLiteral("(не удалось прочитать данные из порта|порт стал недоступен): устройство "
                          "отключено или закрыло связь");
}

void TestVadazDevice::portFaultsInWords()
{
    // The port's error in Russian, naming the port, whatever the system's own text says.
    QFETCH(bool, notATerminal);
    QFETCH(QString, reason);
    DeviceRig rig;
    rig.sim.setController(controller(5, 1));
    QVERIFY(rig.open(false));
    QString port = rig.sim.where();
    QTemporaryDir links;
    if (notATerminal) {
        // A character device that is no terminal, under a name of this test's own (the port's lock file
        // is named after it).
        port = links.filePath(QStringLiteral("null"));
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), port));
        rig.device.setSerialPort(port);
    } else {
        // The simulator's end of the line closes as the first request reaches it.
        connect(&rig.sim, &ControllerSimulator::requestReceived, &rig.sim, &ControllerSimulator::stop,
                Qt::QueuedConnection);
    }
    const Outcome o = rig.run([&] { return rig.device.startRead({5}); });
    QCOMPARE(o.events, QStringList({QStringLiteral("error"), QStringLiteral("stop")}));
    const QRegularExpression expected(
        QStringLiteral("^Ошибка при работе с последовательным портом %1: %2\\.$")
            .arg(QRegularExpression::escape(port), reason));
    QVERIFY2(expected.match(o.errors.first()).hasMatch(), qPrintable(o.errors.first()));
}

void TestVadazDevice::udpPortHeldElsewhere()
{
    // Each operation reports its own failure, also when it is the same as the last one.
    DeviceRig rig;
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress::Any, DeviceRig::freeUdpPort(), QAbstractSocket::DontShareAddress));
    rig.device.setEthernet(QHostAddress(QStringLiteral("127.0.0.2")), holder.localPort());
    const QString prefix = QStringLiteral("Ошибка при работе с UDP портом %1: ").arg(holder.localPort());
    for (int start = 0; start < 2; ++start) {
        const Outcome o = rig.run([&] { return rig.device.startRead({5}); });
        QCOMPARE(o.events, QStringList({QStringLiteral("error"), QStringLiteral("stop")}));
        QVERIFY2(o.errors.first().startsWith(prefix), qPrintable(o.errors.first()));
    }
}

void TestVadazDevice::udpAddressNotIPv4()
{
    DeviceRig rig;
    rig.device.setEthernet(QHostAddress(QStringLiteral("::1")), DeviceRig::freeUdpPort());
    const Outcome o = rig.run([&] { return rig.device.startSearch(); });
    QCOMPARE(o.events, QStringList({QStringLiteral("error"), QStringLiteral("stop")}));
    QCOMPARE(o.errors.first(), QStringLiteral("Адрес ::1 не является адресом IPv4."));
    // Refused before the search began: no address was asked.
    QVERIFY(o.searchProgress.isEmpty());
}

void TestVadazDevice::silentConverter_data()
{
    QTest::addColumn<bool>("write");
    QTest::newRow("read") << false;
    QTest::newRow("write") << true;
}

void TestVadazDevice::silentConverter()
{
    // Something holds the converter's address and port but never answers.
    QFETCH(bool, write);
    const quint16 port = DeviceRig::freeUdpPort();
    QUdpSocket silent;
    QVERIFY(silent.bind(QHostAddress(QStringLiteral("127.0.0.10")), port,
                        QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint));
    DeviceRig rig;
    rig.device.setEthernet(QHostAddress(QStringLiteral("127.0.0.10")), port);
    const QByteArray table = SimFixtures::keyTable(0, 1, {{0, simKey("12", 0, 1)}}).encode();
    const Outcome o =
        rig.run([&] { return write ? rig.device.startWrite({5}, {table}) : rig.device.startRead({5}); });
    QCOMPARE(o.events, QStringList({QStringLiteral("error"), QStringLiteral("stop")}));
    QCOMPARE(o.errors.first(), QStringLiteral("Преобразователь 127.0.0.10:%1 не отвечает.").arg(port));
    QVERIFY(silent.hasPendingDatagrams());
}

void TestVadazDevice::stopEndsWithOneSignal()
{
    QFETCH(bool, udp);
    DeviceRig rig;
    rig.sim.setController(controller(5, 300));
    QVERIFY(rig.open(udp));
    connect(&rig.device, &VadazDevice::signalProgtess2, &rig, [&](qint8 percent) {
        if (percent > 0 && rig.device.isBusy()) {
            // Configuration during a run changes nothing.
            rig.device.setSerialPort(QStringLiteral("/nonexistent/port"));
            rig.device.setEthernet(QHostAddress(QStringLiteral("127.0.0.9")), 1);
            rig.device.stop();
        }
    });
    QVERIFY(!rig.device.isBusy());
    Outcome o = rig.run([&] {
        const bool started = rig.device.startRead({5});
        return started && !rig.device.startSearch(); // a second start while running is refused
    });
    QCOMPARE(o.events, QStringList({QStringLiteral("stop")}));
    QVERIFY(o.keys.isEmpty());
    QVERIFY(rig.requestsOf(commandReadKey).size() < 300);

    disconnect(&rig.device, &VadazDevice::signalProgtess2, &rig, nullptr);
    rig.sim.setController(controller(5, 2));
    o = rig.run([&] { return rig.device.startRead({5}); });
    QCOMPARE(o.events, QStringList({QStringLiteral("keys 5"), QStringLiteral("stop")}));
}

void TestVadazDevice::pacedReadTakesTheWireTime()
{
    // On a line paced at 9600 Bd the read cannot be quicker than its bytes at 10 bits each, plus the
    // link's pause after each answer.
    DeviceRig rig;
    rig.device.setTimings(VadazDevice::Timings());
    const SimDevice device = controller(5, 12);
    rig.sim.setController(device);
    QVERIFY(rig.open(false, true));
    QElapsedTimer clock;
    clock.start();
    const Outcome o = rig.run([&] { return rig.device.startRead({5}); });
    const qint64 elapsedMs = clock.elapsed();
    QCOMPARE(o.keys.first().second, keyListOf(device));
    const qint64 bytes = rig.sim.bytesReceived() + rig.sim.bytesSent();
    const qint64 wireMs = bytes * 10 * 1000 / VadazDevice::baudRate + rig.sim.answers() * 20;
    QVERIFY2(elapsedMs >= wireMs,
             qPrintable(QStringLiteral("%1 ms for %2 ms on the wire").arg(elapsedMs).arg(wireMs)));
    // Type, count, the records, and the count again after them: a serial line's answers carry no number,
    // and a link just started cannot know what answers of an earlier run are still on their way, so
    // each record is asked twice.
    QCOMPARE(rig.sim.answers(), 3 + 2 * 12);
}

QTEST_GUILESS_MAIN(TestVadazDevice)
#include "tst_vadazdevice.moc"
