// The web functions about single objects: the object queries, the zone measurement request, the
// controls with the workstation's console set and the operator's rights, and the event window with
// its live mode and the workstation's event relay group.

#include "ServicesRig.h"
#include "WebTestClient.h"

#include <QJsonArray>
#include <QTest>

namespace {

constexpr quint8 consoleA = ServicesRig::consoleA; // 5
constexpr quint8 consoleB = ServicesRig::consoleB; // 200

// Sends the text and returns what came back before the answer to a request sent behind it.
QStringList exchange(WebTestClient &client, const QString &text)
{
    // What comes back is cut off by the answer to a later request, so an empty list means the text
    // got no reply, and no test has to wait for a timeout to show it.
    client.send(text);
    return ServicesRig::received(client);
}

// The event codes of the records of a getEvents reply, in order.
QList<int> eventCodes(const QJsonObject &reply)
{
    QList<int> codes;
    // A reply without a ret array gives an empty list, and a record without evnt gives 0, so a
    // malformed reply shows up as a failed comparison in the caller.
    const QJsonArray records = reply.value(QStringLiteral("ret")).toArray();
    for (const QJsonValue &record : records)
        codes << record.toObject().value(QStringLiteral("evnt")).toInt();
    return codes;
}

// Both ends are included, so range(1, 12) has twelve values; the list is empty when first is
// greater than last.
QList<int> range(int first, int last)
{
    QList<int> values;
    for (int i = first; i <= last; ++i)
        values << i;
    return values;
}

} // namespace

// Qt Test runs the slots in the order they are declared, and they share one rig, so what a test
// leaves behind reaches the later ones. eventWindow expects exactly 12 events in console 5 and
// must stay ahead of liveEvents, which appends a thirteenth; liveEvents in turn needs the journal
// of console 200 to be empty when it starts. eventRelayGroup changes console 5 again and comes
// last.
class TestWebObjects : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void queries_data();
    void queries();
    void zoneMeasurement();
    void controls_data();
    void controls();
    void relayInversion();
    void eventWindow_data();
    void eventWindow();
    void liveEvents();
    void eventRelayGroup();

private:
    // Created once in initTestCase and kept for the whole run. Queued commands and journal entries
    // therefore survive from one test or data row to the next unless a test takes them out.
    std::unique_ptr<ServicesRig> rig;
};

void TestWebObjects::initTestCase()
{
    rig = std::make_unique<ServicesRig>();
    // A failure in initTestCase makes Qt Test skip the test functions, so they can use the rig
    // without checking it.
    QVERIFY(rig->start(ServicesRig::accessFiles(), true));
    VadazPKU &a = rig->console(consoleA);
    // Object numbers here are two bytes written in hex, while the requests give them in decimal:
    // 0x0101 is 257, 0x0102 is 258 and 0x0201 is 513. The query rows expect exactly these states
    // back, and 0 for a number that gets no state here.
    a.setShState(0x0101, 24);
    a.setRlState(0x0101, 1);
    a.setExState(0x0201, 3);
    a.setRdState(0x0201, 5);
    // The two bytes differ on purpose of the rows that read them: the tamper query expects the
    // high byte, 2, and the power query the low byte, 3.
    a.setDeviceState(1, 0x0203);
    {
        // The block ends the writer's lifetime before the next console is touched.
        VadazState::Writer state(a);
        // This makes devices 1 and 3 detected ones, while device 2 is known from the configuration
        // alone. getDeviceType still expects 255 for device 3, so it does not answer with the 9
        // given here.
        state->deviceTypes = {{1, 2}, {3, 9}};
    }
    VadazPKU &b = rig->console(consoleB);
    // These states steer the inversion rows: zone 258 at 80 is disarmed, relay 513 at 2 is
    // switched on and relay 257 at 3 is switched off. Relay 258 and zone 259 are left without a
    // state because other rows need that case.
    b.setShState(0x0102, 80);
    b.setRlState(0x0201, 2);
    b.setRlState(0x0101, 3);

    // Event codes 1 to 12 of console 5; events of device 7 (codes 4 and 6) are withheld from
    // workstation 2's relay group.
    for (int code = 1; code <= 12; ++code) {
        EventData event;
        event.event = quint8(code);
        event.device = code == 4 || code == 6 ? 7 : 1;
        // append returns the position of the new record, counted from 0, so code n sits at
        // position n - 1. The event tests rely on this offset, and the check also shows that the
        // journal was empty before the loop.
        QVERIFY(a.events.append(event) == code - 1);
    }
    rig->connectPushes();
}

void TestWebObjects::cleanupTestCase()
{
    // The rig goes down while the test run is still active, not later with the test object. If
    // initTestCase failed before creating it, reset on the empty pointer does nothing.
    rig.reset();
}

void TestWebObjects::queries_data()
{
    QTest::addColumn<int>("workstation");
    QTest::addColumn<QString>("request");
    // The reply is compared as raw text, so the order of the keys and the absence of spaces are
    // part of what is tested. A null string stands for no reply.
    QTest::addColumn<QString>("reply");

    // The req text is pasted between the brackets unchanged, which lets a row send an empty list,
    // negative numbers or several values.
    const auto query = [](const char *funct, const char *req, int pku = 5) {
        return QStringLiteral("{\"funct\":\"%1\",\"pku\":%2,\"req\":[%3]}")
            .arg(QLatin1String(funct))
            .arg(pku)
            .arg(QLatin1String(req));
    };
    // The console number is fixed at 5 here, so the row for console 200 spells out its whole
    // reply.
    const auto numbers = [](const char *funct, const char *req, const char *ret) {
        return QStringLiteral("{\"funct\":\"%1\",\"pku\":5,\"req\":[%2],\"ret\":[%3]}")
            .arg(QLatin1String(funct), QLatin1String(req), QLatin1String(ret));
    };
    // The quoted 258 is read as a number and the bare word is dropped without spoiling the rest,
    // so the echoed list has three numbers for four entries. A bare word is not valid JSON, so a
    // strict parser in the request path would break this row.
    QTest::newRow("zone states, a quoted number and a bare word")
        << 1 << QStringLiteral("{\"funct\":\"getShState\",\"pku\":5,\"req\":[257,\"258\",abc,259]}")
        << numbers("getShState", "257,258,259", "24,0,0");
    QTest::newRow("a repeated number is answered twice")
        << 1 << query("getRelayState", "257,257") << numbers("getRelayState", "257,257", "1,1");
    // The number is echoed as 16 bits but the device is its low byte: 257 is 0x0101 and gives
    // device 1, while -1 becomes 65535, 0xFFFF, and gives device 255, which has no partition.
    QTest::newRow("device number 257 is device 1, -1 is 255")
        << 1 << query("getDevicePart", "257,-1") << numbers("getDevicePart", "257,65535", "1,0");
    QTest::newRow("configured device types, 255 for none")
        << 1 << query("getDeviceType", "1,2,3") << numbers("getDeviceType", "1,2,3", "2,4,255");
    QTest::newRow("type text of a type without a name")
        << 1 << query("getDeviceTypeStr", "3")
        << QStringLiteral("{\"funct\":\"getDeviceTypeStr\",\"pku\":5,\"req\":[3],\"ret\":[\"Неизвестный\"]}");
    // Device 1 answers with the high byte of 0x0203. Device 3 is detected but was given no state
    // and answers 152; device 2 is not detected and answers 0, as does number 0, the console
    // itself.
    QTest::newRow("device states: detected, detected without a state, configured only, the console")
        << 1 << query("getDeviceState", "1,3,2,0") << numbers("getDeviceState", "1,3,2,0", "2,152,0,0");
    QTest::newRow("tamper and power bytes")
        << 1 << query("getDeviceTamperState", "1,2") << numbers("getDeviceTamperState", "1,2", "2,0");
    QTest::newRow("power byte") << 1 << query("getDevicePowerState", "1")
                                << numbers("getDevicePowerState", "1", "3");
    QTest::newRow("versions") << 1 << query("getDeviceVersion", "1,9")
                              << numbers("getDeviceVersion", "1,9", "310,0");
    QTest::newRow("device names, the console's own label")
        << 1 << query("getDeviceDescription", "0,1")
        << QStringLiteral("{\"funct\":\"getDeviceDescription\",\"pku\":5,\"req\":[0,1],\"ret\":[\"ПКУ "
                          "0/5\",\"Сигма-20П склад\"]}");
    QTest::newRow("zone names, empty where none")
        << 1 << query("getShDescription", "257,260")
        << QStringLiteral(
               "{\"funct\":\"getShDescription\",\"pku\":5,\"req\":[257,260],\"ret\":[\"Ворота\",\"\"]}");
    QTest::newRow("partition names from either map")
        << 1 << query("getPartDescription", "1,100,7")
        << QStringLiteral("{\"funct\":\"getPartDescription\",\"pku\":5,\"req\":[1,100,7],\"ret\":[\"Склад\","
                          "\"Первый этаж\",\"\"]}");
    QTest::newRow("zone and exit partitions")
        << 1 << query("getShPart", "259") << numbers("getShPart", "259", "2");
    QTest::newRow("exit partition") << 1 << query("getExitPart", "513") << numbers("getExitPart", "513", "2");
    QTest::newRow("exit, reader and partition states")
        << 1 << query("getExitState", "513,514") << numbers("getExitState", "513,514", "3,0");
    QTest::newRow("reader state") << 1 << query("getReaderState", "513")
                                  << numbers("getReaderState", "513", "5");
    QTest::newRow("relay and reader names")
        << 1 << query("getReaderDescription", "513")
        << QStringLiteral("{\"funct\":\"getReaderDescription\",\"pku\":5,\"req\":[513],\"ret\":[\"Вход\"]}");
    QTest::newRow("console 200 for workstation 1")
        << 1 << query("getShState", "258", 200)
        << QStringLiteral("{\"funct\":\"getShState\",\"pku\":200,\"req\":[258],\"ret\":[80]}");
    // The refused requests end in silence and not in an error message, so the client cannot tell a
    // foreign console from an empty list.
    QTest::newRow("console of another workstation: no reply") << 3 << query("getShState", "257") << QString();
    QTest::newRow("console handed to a peer: no reply") << 4 << query("getShState", "257", 7) << QString();
    QTest::newRow("no number: no reply") << 1 << query("getShState", "") << QString();
    QTest::newRow("a single number is no list")
        << 1 << QStringLiteral("{\"funct\":\"getShState\",\"pku\":5,\"req\":257}") << QString();
}

void TestWebObjects::queries()
{
    QFETCH(int, workstation);
    QFETCH(QString, request);
    QFETCH(QString, reply);
    const auto client = rig->webLogin(quint8(workstation));
    QVERIFY(client);
    // isNull separates the two cases: QString() expects no message, whereas a non-null empty
    // string would expect one empty message.
    QCOMPARE(exchange(*client, request), reply.isNull() ? QStringList{} : QStringList{reply});
}

// getShADC answers nothing and asks the console; the value comes later as a push.
void TestWebObjects::zoneMeasurement()
{
    const auto client = rig->webLogin(1);
    QVERIFY(client);
    VadazPKU &console = rig->console(consoleB);
    QCOMPARE(exchange(*client, QStringLiteral("{\"funct\":\"getShADC\",\"pku\":200,\"req\":[258,259]}")),
             QStringList{});
    {
        // The map is read under the console's paramMutex, and the block releases it before the
        // signal below is emitted, so no receiver runs while the test holds the lock.
        const std::lock_guard<std::mutex> lock(console.paramMutex);
        // Requests are grouped by the high byte of the zone number: 258 and 259 are 0x0102 and
        // 0x0103, which gives key 1 with the low bytes 02 and 03.
        QCOMPARE(console.adcRequests, (QMap<quint8, QByteArray>{{1, QByteArray::fromHex("0203")}}));
    }
    // The test plays the console's part by emitting the signal itself. Zone 0x0103 must arrive as
    // 259 in sh, with the value in ret.
    emit console.adc.signalUpdateADC(consoleB, 0x0103, uchar(99));
    const QStringList pushed = ServicesRig::received(*client);
    QCOMPARE(pushed.size(), 1);
    const QJsonObject value = WebTestClient::json(pushed.first());
    QCOMPARE(value.value(QStringLiteral("sh")).toInt(), 0x0103);
    QCOMPARE(value.value(QStringLiteral("ret")).toInt(), 99);
    QCOMPARE(value.value(QStringLiteral("pku")).toInt(), 200);
}

void TestWebObjects::controls_data()
{
    QTest::addColumn<int>("workstation");
    // This is the operator's number, not the level: operator 1 has level 1, operator 2 has level
    // 3, operator 3 has level 0, and 0 logs in without an operator.
    QTest::addColumn<int>("op");
    QTest::addColumn<int>("console");
    QTest::addColumn<QString>("request");
    // A queued command reads as a four-digit code, a colon and the payload in hex, in some cases
    // with a second payload after another colon. An empty list means the control must be dropped.
    QTest::addColumn<QStringList>("queued");

    const QStringList none;
    const auto control = [](const char *funct, int pku, const char *rest) {
        return QStringLiteral("{\"funct\":\"%1\",\"pku\":%2,%3}")
            .arg(QLatin1String(funct))
            .arg(pku)
            .arg(QLatin1String(rest));
    };
    // Zone 257 is 0x0101, so the payload is 01 01 followed by 02 for arming; disarming puts 00 in
    // the last place.
    QTest::newRow("arm, level 1") << 1 << 1 << 200 << control("controlSh_Arm", 200, "\"sh\":257")
                                  << QStringList{"0913:010102"};
    QTest::newRow("disarm, level 1") << 1 << 1 << 200 << control("controlSh_DisArm", 200, "\"sh\":257")
                                     << QStringList{"0913:010100"};
    QTest::newRow("invert a zone in state 80 disarms")
        << 1 << 1 << 200 << control("controlSh_Inv", 200, "\"sh\":258") << QStringList{"0913:010200"};
    QTest::newRow("invert a zone without a state arms")
        << 1 << 1 << 200 << control("controlSh_Inv", 200, "\"sh\":259") << QStringList{"0913:010302"};
    // A partition control is split into one zone command per zone, here 0x0101 and 0x0102, in that
    // order.
    QTest::newRow("arm a partition, level 1") << 1 << 1 << 5 << control("controlPart_Arm", 5, "\"part\":1")
                                              << QStringList{"0913:010102", "0913:010202"};
    QTest::newRow("partition without zones")
        << 1 << 1 << 5 << control("controlPart_Arm", 5, "\"part\":9") << none;
    QTest::newRow("level 3 arms with the arming right")
        << 1 << 2 << 200 << control("controlSh_Arm", 200, "\"sh\":257") << QStringList{"0913:010102"};
    QTest::newRow("level 3 may not disarm without the right")
        << 1 << 2 << 200 << control("controlSh_DisArm", 200, "\"sh\":257") << none;
    QTest::newRow("level 3 disarms a partition where allowed")
        << 1 << 2 << 200 << control("controlPart_DisArm", 200, "\"part\":1") << QStringList{"0913:010200"};
    QTest::newRow("level 0") << 1 << 3 << 200 << control("controlSh_Arm", 200, "\"sh\":257") << none;
    QTest::newRow("no operator") << 1 << 0 << 200 << control("controlSh_Arm", 200, "\"sh\":257") << none;
    QTest::newRow("console outside the workstation's set")
        << 2 << 1 << 200 << control("controlSh_Arm", 200, "\"sh\":257") << none;
    QTest::newRow("console outside the set, relay")
        << 2 << 1 << 200 << control("controlRelay", 200, "\"prog\":1,\"rl\":257") << none;
    QTest::newRow("console inside the set")
        << 2 << 1 << 5 << control("controlSh_Arm", 5, "\"sh\":257") << QStringList{"0913:010102"};
    QTest::newRow("console handed to a peer")
        << 4 << 1 << 7 << control("controlSh_Arm", 7, "\"sh\":257") << none;

    // Without a mask the delay and time from the request are ignored and all five trailing bytes
    // are 0. The first payload is relay 0x0102 and code 3.
    QTest::newRow("relay without mask: program and times 0")
        << 1 << 1 << 200 << control("controlRelay", 200, "\"prog\":3,\"rl\":258,\"delay\":5,\"time\":6")
        << QStringList{"0915:010203:0000000000"};
    // With a mask the trailing bytes are filled: 257 is cut to its low byte 01, then delay 5 and
    // time 6 follow as two bytes each, 0005 and 0006.
    QTest::newRow("relay with mask 257: program byte 1")
        << 1 << 1 << 200
        << control("controlRelay", 200, "\"prog\":3,\"rl\":258,\"mask\":257,\"delay\":5,\"time\":6")
        << QStringList{"0915:010203:0100050006"};
    QTest::newRow("relay code 9") << 1 << 1 << 200 << control("controlRelay", 200, "\"prog\":9,\"rl\":258")
                                  << none;
    QTest::newRow("relay code -1") << 1 << 1 << 200 << control("controlRelay", 200, "\"prog\":-1,\"rl\":258")
                                   << none;
    QTest::newRow("relay without the right, level 3")
        << 1 << 2 << 200 << control("controlRelay", 200, "\"prog\":1,\"rl\":258") << none;
    // Code 7 is still accepted and code 8, two rows down, is refused even for operator 1, so the
    // pair marks the upper limit for readers.
    QTest::newRow("reader with the right, level 3")
        << 1 << 2 << 200 << control("controlReader", 200, "\"prog\":7,\"rd\":513")
        << QStringList{"0923:020107"};
    QTest::newRow("reader code 8") << 1 << 1 << 200 << control("controlReader", 200, "\"prog\":8,\"rd\":513")
                                   << none;
    QTest::newRow("beep code 4 passed on")
        << 1 << 2 << 200 << control("sendDeviceBeep", 200, "\"prog\":4,\"dev\":3")
        << QStringList{"092b:030b04"};
    QTest::newRow("beep code 6") << 1 << 1 << 200 << control("sendDeviceBeep", 200, "\"prog\":6,\"dev\":3")
                                 << none;
    QTest::newRow("beep at level 0") << 1 << 3 << 200
                                     << control("sendDeviceBeep", 200, "\"prog\":1,\"dev\":3") << none;
    // Device 3 comes first in the payload, and the text follows as its own part: A and B are 41
    // and 42.
    QTest::newRow("text") << 1 << 1 << 200 << control("sendDeviceText", 200, "\"dev\":3,\"text\":\"AB\"")
                          << QStringList{"092b:030c00:4142"};
    QTest::newRow("text without operator")
        << 1 << 0 << 200 << control("sendDeviceText", 200, "\"dev\":3,\"text\":\"AB\"") << none;
}

// What each control queues, with whose name; a control never gets a reply.
void TestWebObjects::controls()
{
    QFETCH(int, workstation);
    QFETCH(int, op);
    QFETCH(int, console);
    QFETCH(QString, request);
    QFETCH(QStringList, queued);
    const auto client = rig->webLogin(quint8(workstation), quint8(op));
    QVERIFY(client);
    // Earlier rows and tests share these queues, so they are emptied first; otherwise an old
    // command would be counted as this row's result.
    for (const quint8 n : {consoleA, consoleB, ServicesRig::peerConsole})
        ServicesRig::takeQueued(rig->console(n));

    // Besides showing that no reply came, this puts the answer to a later request behind the
    // control, so the queues can be read straight away.
    QCOMPARE(exchange(*client, request), QStringList{});
    VadazPKU &target = rig->console(quint8(console));
    const QStringList commands = ServicesRig::takeQueued(target);
    QCOMPARE(commands, queued);
    // The target was emptied just above, so this shows that no command went to one of the other
    // consoles by mistake.
    for (const quint8 n : {consoleA, consoleB, ServicesRig::peerConsole})
        QVERIFY(ServicesRig::takeQueued(rig->console(n)).isEmpty());

    const AccessFiles files = ServicesRig::accessFiles();
    // The origin text joins the operator's name and the workstation's name, both looked up in the
    // same access files the rig was started with.
    const QString who =
        QStringLiteral("%1, [АРМ]: %2")
            .arg(files.operatorNames.value(quint8(op)), files.workstationNames.value(quint8(workstation)));
    for (const QString &command : commands) {
        // Beep and text commands go to a device and have no zone, relay or reader origin to
        // compare.
        if (command.startsWith(QLatin1String("092b")))
            continue;
        const OriginKind kind = command.startsWith(QLatin1String("0915"))   ? OriginKind::Relay
                                : command.startsWith(QLatin1String("0923")) ? OriginKind::Reader
                                                                            : OriginKind::Zone;
        // Five characters are skipped, the code and its colon, and the next four hex digits are
        // the object number: 0913:010200 gives 0102, which is zone 258.
        QCOMPARE(target.originText(kind, quint16(command.mid(5, 4).toUInt(nullptr, 16))), who);
    }
}

// The inversion of a relay without a state follows what the web last did to it; a refused command
// leaves that memory as it was.
void TestWebObjects::relayInversion()
{
    const auto level3 = rig->webLogin(1, 2);
    const auto level1 = rig->webLogin(1, 1);
    QVERIFY(level3 && level1);
    VadazPKU &console = rig->console(consoleB);
    // The controls rows have already sent code 3 to relay 258 of this console, and the first
    // inversion below still expects code 1. A new row there that leaves this relay switched on may
    // change that.
    ServicesRig::takeQueued(console);
    const QString invert = QStringLiteral("{\"funct\":\"controlRelay_Inv\",\"pku\":200,\"rl\":258}");

    // Operator 2 has no right on relay 0x0102: nothing is sent and nothing remembered.
    QCOMPARE(exchange(*level3, invert), QStringList{});
    QCOMPARE(ServicesRig::takeQueued(console), QStringList{});
    QCOMPARE(exchange(*level1, invert), QStringList{});
    // Code 1 shows that the refused attempt left no trace: had it been remembered as switched on,
    // this command would carry code 2. The next two inversions then alternate, 2 and 1.
    QCOMPARE(ServicesRig::takeQueued(console), QStringList{"0915:010201:0000000000"});
    QCOMPARE(exchange(*level1, invert), QStringList{});
    QCOMPARE(ServicesRig::takeQueued(console), QStringList{"0915:010202:0000000000"});
    QCOMPARE(exchange(*level1, invert), QStringList{});
    QCOMPARE(ServicesRig::takeQueued(console), QStringList{"0915:010201:0000000000"});

    // Relays with a state: 2 switches on, any other off; without "rl" nothing.
    QCOMPARE(exchange(*level1, QStringLiteral("{\"funct\":\"controlRelay_Inv\",\"pku\":200,\"rl\":513}")),
             QStringList{});
    QCOMPARE(ServicesRig::takeQueued(console), QStringList{"0915:020101:0000000000"});
    QCOMPARE(exchange(*level1, QStringLiteral("{\"funct\":\"controlRelay_Inv\",\"pku\":200,\"rl\":257}")),
             QStringList{});
    QCOMPARE(ServicesRig::takeQueued(console), QStringList{"0915:010102:0000000000"});
    QCOMPARE(exchange(*level1, QStringLiteral("{\"funct\":\"controlRelay_Inv\",\"pku\":200}")),
             QStringList{});
    // A missing relay number drops the request; it is not taken as relay 0.
    QCOMPARE(ServicesRig::takeQueued(console), QStringList{});
}

void TestWebObjects::eventWindow_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("replyFirst");
    QTest::addColumn<QList<int>>("codes");

    // Position 10 is the eleventh of 12 records, so two are left and the window is cut short, not
    // moved back to hold five.
    QTest::newRow("window at the end") << 10 << 5 << 10 << QList<int>{11, 12};
    // A negative first asks for the newest records, so the window starts at the total less the
    // count: 12 - 1 = 11 here. With 5000 in the next row the start stops at 0.
    QTest::newRow("newest, count 0 reads as 1") << -1 << 0 << 11 << QList<int>{12};
    QTest::newRow("newest, more than there are") << -1 << 5000 << 0 << range(1, 12);
    // Position 12 is one past the last record and is treated like -1, so the window starts at 12 -
    // 3 = 9.
    QTest::newRow("first at the total is the newest") << 12 << 3 << 9 << QList<int>{10, 11, 12};
    QTest::newRow("from the start") << 0 << 3 << 0 << QList<int>{1, 2, 3};
}

void TestWebObjects::eventWindow()
{
    QFETCH(int, first);
    QFETCH(int, count);
    QFETCH(int, replyFirst);
    QFETCH(QList<int>, codes);
    const auto client = rig->webLogin(1);
    QVERIFY(client);
    const QStringList replies =
        exchange(*client, QStringLiteral("{\"funct\":\"getEvents\",\"pku\":5,\"first\":%1,\"count\":%2}")
                              .arg(first)
                              .arg(count));
    QCOMPARE(replies.size(), 1);
    // The count in the reply is the number of records sent, not the number asked for, and total is
    // the size of the journal. The text is checked up to the first date, whose value depends on
    // when the test runs.
    QVERIFY(replies.first().startsWith(
        QStringLiteral(
            "{\"funct\":\"getEvents\",\"pku\":5,\"first\":%1,\"count\":%2,\"total\":12,\"ret\":[{\"date\":\"")
            .arg(replyFirst)
            .arg(codes.size())));
    const QJsonObject reply = WebTestClient::json(replies.first());
    QCOMPARE(eventCodes(reply), codes);
    const QJsonObject record = reply.value(QStringLiteral("ret")).toArray().first().toObject();
    VadazEvents &events = rig->console(consoleA).events;
    // The first record must be the one at replyFirst, so its texts are compared with what the
    // journal itself gives for that position.
    QCOMPARE(record.value(QStringLiteral("dscr")).toString(), events.eventDescription(replyFirst));
    QCOMPARE(record.value(QStringLiteral("addr")).toString(), events.eventAddress(replyFirst));
    // A record without rvnt and one with an empty rvnt both pass, since toString gives an empty
    // string in either case.
    QCOMPARE(record.value(QStringLiteral("rvnt")).toString(), QString());
}

// Following the newest events: every new event sends the window again, until a window with a
// position in the journal ends it.
void TestWebObjects::liveEvents()
{
    const auto follower = rig->webLogin(1);
    const auto other = rig->webLogin(1);
    QVERIFY(follower && other);
    VadazEvents &events = rig->console(consoleB).events;
    // An empty journal: no reply, but the connection follows it.
    QCOMPARE(
        exchange(*follower, QStringLiteral("{\"funct\":\"getEvents\",\"pku\":200,\"first\":-1,\"count\":2}")),
        QStringList{});
    EventData event;
    event.device = 1;
    for (int code = 1; code <= 3; ++code) {
        event.event = quint8(code);
        events.append(event);
        const QStringList pushed = ServicesRig::received(*follower);
        QCOMPARE(pushed.size(), 1);
        // The follower asked for two records, so the windows are 1, then 1 and 2, then 2 and 3;
        // qMax covers the first event, when there is just one to show.
        QCOMPARE(eventCodes(WebTestClient::json(pushed.first())), range(qMax(1, code - 1), code));
    }
    // The second client is logged in at the same workstation but has asked for no window, which
    // shows that following belongs to the connection.
    QCOMPARE(ServicesRig::received(*other), QStringList{});

    // An event of another console the workstation may see sends that console's window.
    EventData onA;
    onA.event = 13;
    onA.device = 1;
    rig->console(consoleA).events.append(onA);
    // The follower named console 200 in its request, yet the push carries console 5: following
    // covers more than the console it was started with.
    const QStringList pushed = ServicesRig::received(*follower);
    QCOMPARE(pushed.size(), 1);
    QCOMPARE(WebTestClient::json(pushed.first()).value(QStringLiteral("pku")).toInt(), 5);

    // A window inside the journal ends it.
    QCOMPARE(
        exchange(*follower, QStringLiteral("{\"funct\":\"getEvents\",\"pku\":200,\"first\":0,\"count\":1}"))
            .size(),
        1);
    // The record is reused and still holds code 3; what counts is that this append no longer
    // reaches the follower.
    events.append(event);
    QCOMPARE(ServicesRig::received(*follower), QStringList{});
}

// A workstation's event relay group holds back the same records from the web window, live or not, as
// from the journal blocks.
void TestWebObjects::eventRelayGroup()
{
    const auto groupFive = rig->webLogin(2); // withholds device 7 of console 5
    QVERIFY(groupFive);
    VadazEvents &events = rig->console(consoleA).events;
    // Read from the journal instead of written as 12, because liveEvents has added to this console
    // if it ran before.
    const int total = events.count();
    const QStringList replies =
        exchange(*groupFive, QStringLiteral("{\"funct\":\"getEvents\",\"pku\":5,\"first\":0,\"count\":12}"));
    QCOMPARE(replies.size(), 1);
    // Codes 4 and 6 are left out and not made up for: twelve positions give ten records, and later
    // events are not pulled in to fill the window.
    QCOMPARE(eventCodes(WebTestClient::json(replies.first())), (QList<int>{1, 2, 3, 5, 7, 8, 9, 10, 11, 12}));

    // Live: a withheld event changes nothing in the window that is sent.
    QCOMPARE(
        exchange(*groupFive, QStringLiteral("{\"funct\":\"getEvents\",\"pku\":5,\"first\":-1,\"count\":3}"))
            .size(),
        1);
    EventData withheld;
    withheld.event = 20;
    withheld.device = 7;
    events.append(withheld);
    const QStringList pushed = ServicesRig::received(*groupFive);
    QCOMPARE(pushed.size(), 1);
    const QJsonObject window = WebTestClient::json(pushed.first());
    // The withheld event still triggers a push and still counts in total; its record is what stays
    // out of the window.
    QCOMPARE(window.value(QStringLiteral("total")).toInt(), total + 1);
    QVERIFY(!eventCodes(window).contains(20));
}

// The main made here runs on a QCoreApplication, so the test needs no display. The moc output is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestWebObjects)
#include "tst_webobjects.moc"
