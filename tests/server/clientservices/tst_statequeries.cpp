// State queries and the configuration an operator client copies: the console list, the stamps, the
// parts of a console's description and the device table, read over the protocol from a running server.

#include "ConsoleRequests.h"
#include "DataFixtures.h"
#include "ServicesRig.h"

#include <QTest>

namespace {

// QDataStream writes a qint64 as eight big-endian bytes, so the result has 16 digits:
// 1700000000005 becomes 0000018bcfe56805.
QByteArray stampHex(qint64 stamp)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << stamp;
    return bytes.toHex();
}

} // namespace

// Each test logs in as a numbered workstation, sends a request to the running server and compares
// the reply with the state it put into the console. The server and its consoles live through the
// whole class, so a change made by one test stays for the next unless init resets it.
class TestStateQueries : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void queries_data();
    void queries();
    void queriesFollowTheLiveState();
    void infoAndOccupancy();
    void refusedConsoles();
    void consoleList_data();
    void consoleList();
    void stamps();
    void descriptionParts();
    void deviceTable_data();
    void deviceTable();

private:
    std::unique_ptr<ServicesRig> rig;
};

void TestStateQueries::initTestCase()
{
    rig = std::make_unique<ServicesRig>();
    QVERIFY(rig->start());
}

void TestStateQueries::cleanupTestCase()
{
    rig.reset();
}

// Qt Test calls this before each test function and each data row, so every query starts from the
// same small tables on console B, which is number 200 (c8 in the requests).
void TestStateQueries::init()
{
    VadazState::Writer b(rig->console(ServicesRig::consoleB));
    // Drops what the previous test or row wrote, so the counts expected in the replies hold
    // exactly the entries below.
    b.maps() = VadazStateMaps();
    b->deviceWord.insert(3, 0x0152);
    b->shState.insert(0x0101, 2);
    // 24 is the 18 in the hexadecimal replies.
    b->shState.insert(0x0102, 24);
    b->rlState.insert(0x0101, 4);
    b->exState.insert(0x0201, 9);
    b->rdState.insert(0x0201, 1);
}

// Requests and replies are hexadecimal text; the spaces only set the fields apart, as fromHex
// skips them. A request starts with its command and console number, and the reply repeats the
// number under the command plus one.
void TestStateQueries::queries_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");

    QTest::newRow("device word") << QByteArray("17 c8 03") << QByteArray("18 c8 03 0152");
    // Console 5 has no word for device 4 and still answers, with zero; a missing key is not an
    // error.
    QTest::newRow("device without a word") << QByteArray("17 05 04") << QByteArray("18 05 04 0000");
    QTest::newRow("zone") << QByteArray("1b c8 0102") << QByteArray("1c c8 0102 18");
    QTest::newRow("zone the table lacks") << QByteArray("1b c8 0109") << QByteArray("1c c8 0109 00");
    QTest::newRow("relay") << QByteArray("1f c8 0101") << QByteArray("20 c8 0101 04");
    QTest::newRow("exit") << QByteArray("23 c8 0201") << QByteArray("24 c8 0201 09");
    QTest::newRow("reader") << QByteArray("3d c8 0201") << QByteArray("3e c8 0201 01");
    // The tables travel as a 32-bit entry count followed by key and value pairs: one entry, device
    // 03, word 0152.
    QTest::newRow("all devices") << QByteArray("19 c8") << QByteArray("1a c8 00000001 03 0152");
    // The entries come in ascending key order, 0101 before 0102.
    QTest::newRow("all zones") << QByteArray("1d c8") << QByteArray("1e c8 00000002 0101 02 0102 18");
    QTest::newRow("all zones of a console with none") << QByteArray("1d 05") << QByteArray("1e 05 00000000");
    QTest::newRow("all relays") << QByteArray("21 c8") << QByteArray("22 c8 00000001 0101 04");
    QTest::newRow("all exits") << QByteArray("25 c8") << QByteArray("26 c8 00000001 0201 09");
    QTest::newRow("all readers") << QByteArray("3f c8") << QByteArray("40 c8 00000001 0201 01");
    QTest::newRow("poll not finished") << QByteArray("35 c8") << QByteArray("36 c8 00");
    // Two empty tables, each just a zero count of four bytes.
    QTest::newRow("occupancy of a console without passages")
        << QByteArray("43 05") << QByteArray("44 05 00000000 00000000");
}

void TestStateQueries::queries()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    const auto client = rig->login(1);
    QVERIFY(client);
    const auto message = ServicesRig::message(request);
    const QByteArray expected = QByteArray::fromHex(reply);
    // The first expected byte is the reply's command, which tells ask what to wait for. Comparing
    // spaced hexadecimal text makes a failure readable byte by byte.
    QCOMPARE(ServicesRig::ask(*client, *message, quint8(expected.at(0))).toHex(' '), expected.toHex(' '));
}

// The same client repeats one request around a change, so the second reply must come from the
// console's present state and not from what held at login.
void TestStateQueries::queriesFollowTheLiveState()
{
    const auto client = rig->login(1);
    QVERIFY(client);
    VadazPKU &console = rig->console(ServicesRig::consoleB);
    const auto zone = ServicesRig::message("1b c8 0102");
    QCOMPARE(ServicesRig::ask(*client, *zone, 0x1C).toHex(), QByteArray("1cc8010218"));
    // 109 is 6d in the second reply.
    console.setShState(0x0102, 109);
    QCOMPARE(ServicesRig::ask(*client, *zone, 0x1C).toHex(), QByteArray("1cc801026d"));

    // The exact threshold is enough to turn the answer from 00 to 01. The row in queries that
    // expects 00 is declared earlier and so runs before this change.
    console.emptyAnswerCount = VadazPKU::pollFinishedCount;
    const auto poll = ServicesRig::message("35 c8");
    QCOMPARE(ServicesRig::ask(*client, *poll, 0x36).toHex(), QByteArray("36c801"));
}

void TestStateQueries::infoAndOccupancy()
{
    VadazPKU &console = rig->console(ServicesRig::consoleB);
    console.setInfo(QStringLiteral("В3000М версия 2.10"));
    {
        // The braces end the writer before the client logs in and asks.
        VadazState::Writer state(console);
        state->personReader.insert(QStringLiteral("Смирнов"), 0x0201);
        state->personZone.insert(QStringLiteral("Смирнов"), 4);
        state->personReader.insert(QStringLiteral("Алексеев"), 0x0202);
        state->personZone.insert(QStringLiteral("Алексеев"), 2);
    }
    const auto client = rig->login(1);
    QVERIFY(client);

    ClientMessage info(ConsoleRequest::InfoItem);
    info << quint8(200) << quint8(1);
    ClientMessage text(ServicesRig::ask(*client, info, ConsoleRequest::InfoItem + 1));
    quint8 number = 0;
    quint8 item = 0;
    QVariant value;
    text >> number >> item >> value;
    // Requiring the end of the message as well catches a reply with extra fields behind the
    // expected ones.
    QVERIFY(text.isValid() && text.atEnd());
    QCOMPARE(number, quint8(200));
    QCOMPARE(item, quint8(1));
    QCOMPARE(value, QVariant(QStringLiteral("В3000М версия 2.10")));

    ClientMessage other(ConsoleRequest::InfoItem);
    // Item 2 was not set. The server still answers, with an invalid QVariant, so a client can tell
    // an empty item from a refused console, which gets silence.
    other << quint8(200) << quint8(2);
    ClientMessage none(ServicesRig::ask(*client, other, ConsoleRequest::InfoItem + 1));
    none >> number >> item >> value;
    QVERIFY(none.isValid() && none.atEnd());
    QCOMPARE(item, quint8(2));
    // The variable held the text of item 1 until here, so this also shows that the second reply
    // replaced it.
    QVERIFY(!value.isValid());

    ClientMessage occupancy(ConsoleRequest::Occupancy);
    occupancy << quint8(200);
    ClientMessage reply(ServicesRig::ask(*client, occupancy, ConsoleRequest::Occupancy + 1));
    QMap<QString, quint16> byReader;
    QMap<QString, quint16> byZone;
    // Both tables have the same type, so only their order tells them apart; the reader numbers
    // (513 and 514) and the zones (4 and 2) differ enough to expose a swap.
    reply >> number >> byReader >> byZone;
    QVERIFY(reply.isValid() && reply.atEnd());
    QCOMPARE(byReader, (QMap<QString, quint16>{{QStringLiteral("Смирнов"), 0x0201},
                                               {QStringLiteral("Алексеев"), 0x0202}}));
    QCOMPARE(byZone,
             (QMap<QString, quint16>{{QStringLiteral("Смирнов"), 4}, {QStringLiteral("Алексеев"), 2}}));
}

// A console the workstation may not reach, or that this server does not run, is met with silence
// and not with an error reply. Each of the three pairs is tried with the whole list of commands.
void TestStateQueries::refusedConsoles()
{
    // Workstation 2 sees console 5 only; workstation 4 lists 7 (handed to a peer server) and 9 (absent).
    const QList<QByteArray> requests = {"09", "0d", "0f", "13", "15", "17", "19", "1b", "1d", "1f", "21",
                                        "23", "25", "29", "2d", "35", "37", "3a", "3d", "3f", "43"};
    const QList<QPair<int, QByteArray>> refused = {{2, "c8"}, {4, "07"}, {4, "09"}};
    for (const auto &[workstation, console] : refused) {
        // A fresh login for each pair keeps one pair's requests from affecting the next.
        const auto client = rig->login(quint8(workstation));
        QVERIFY(client);
        for (const QByteArray &command : requests) {
            // The bytes after the console number: 13 is sent a byte and two 32-bit numbers, 0d
            // asks for part 0, which a reachable console does answer, and the others share a
            // single byte.
            const QByteArray body = command == "13"   ? " 01 00000000 00000000"
                                    : command == "0d" ? " 00"
                                                      : " 01";
            const auto message = ServicesRig::message(command + ' ' + console + body);
            QVERIFY2(ServicesRig::silent(*client, *message), command + ' ' + console);
        }
    }
    // A request without its console number asks about console 0, which no server has.
    const auto client = rig->login(1);
    QVERIFY(client);
    const auto message = ServicesRig::message("1d");
    QVERIFY(ServicesRig::silent(*client, *message));
}

void TestStateQueries::consoleList_data()
{
    QTest::addColumn<int>("workstation");
    QTest::addColumn<QByteArray>("reply");

    // One list entry is nine bytes, the console number and its 64-bit stamp, so the reply with two
    // consoles has 1 + 4 + 9 + 9 = 23 bytes.
    const QByteArray a = "05" + stampHex(1700000000005);
    const QByteArray b = "c8" + stampHex(1700000000200);
    QTest::newRow("two consoles") << 1 << "08 00000002" + a + b;
    QTest::newRow("one console") << 3 << "08 00000001" + b;
    // Consoles it may not reach are not listed: the peer's and the one this server lacks.
    QTest::newRow("only the reachable") << 4 << "08 00000001" + a;
}

void TestStateQueries::consoleList()
{
    QFETCH(int, workstation);
    QFETCH(QByteArray, reply);
    const auto client = rig->login(quint8(workstation));
    QVERIFY(client);
    const ClientMessage list(ConsoleRequest::ConsoleList);
    QCOMPARE(ServicesRig::ask(*client, list, 0x08).toHex(), QByteArray::fromHex(reply).toHex());
}

// The stamps set here differ in their last digit, 1 to 5, so a reply with two fields exchanged
// fails.
void TestStateQueries::stamps()
{
    VadazPKU &console = rig->console(ServicesRig::consoleB);
    console.events.setUserName(3, QStringLiteral("Смирнов"), 1710000000001);
    console.alarms.operatorIndex(QStringLiteral("Иванов, [АРМ]: АРМ 1"), 0, 1710000000002);
    console.alarms.reasonIndex(QStringLiteral("Ложная"), 0, 1710000000003);
    console.alarms.measureIndex(QStringLiteral("Выезд"), 0, 1710000000004);
    EventData alarm;
    alarm.event = 3;
    // Position 0 means the console held no alarm before this one; a test that adds one earlier
    // would break this line.
    QCOMPARE(console.alarms.append(alarm), 0);
    QVERIFY(console.alarms.setReason(0, 1, 1, 5, 1710000000005));

    const auto client = rig->login(1);
    QVERIFY(client);
    ClientMessage request(ConsoleRequest::Stamps);
    request << quint8(200);
    ClientMessage reply(ServicesRig::ask(*client, request, ConsoleRequest::Stamps + 1));
    quint8 number = 0;
    // The reply carries ten stamps in a fixed order behind the console number, with nothing to
    // name them.
    qint64 fields[10] = {};
    reply >> number;
    for (qint64 &field : fields)
        reply >> field;
    QVERIFY(reply.isValid() && reply.atEnd());
    QCOMPARE(number, quint8(200));
    // This stamp is not set by the test, so it is compared with the console's own value; the check
    // for more than zero keeps two empty values from passing as equal.
    QCOMPARE(fields[0], console.events.timeStampAt(0));
    QVERIFY(fields[0] > 0);
    QCOMPARE(fields[1], console.alarms.timeStampAt(0));
    QCOMPARE(fields[2], 1710000000001);
    QCOMPARE(fields[3], 1710000000002);
    QCOMPARE(fields[4], 1710000000003);
    QCOMPARE(fields[5], 1710000000004);
    QCOMPARE(fields[6], 1710000000005);
    QCOMPARE(fields[7], qint64(0)); // no measures recorded yet
    // The workstation's treated list now exists, stamped when it was made.
    QCOMPARE(fields[8], console.alarms.treatedTime(1));
    // What the workstation sees of the console: every record (it is in no relay group).
    QCOMPARE(fields[9], qint64(0));
}

void TestStateQueries::descriptionParts()
{
    VadazPKU &console = rig->console(ServicesRig::consoleB);
    console.events.setUserName(3, QStringLiteral("Смирнов"), 1710000000001);
    // The stamps test has already put these same texts and stamps into the same console. The
    // tables below expect a single entry for each, so the two tests must keep using the same
    // values.
    console.alarms.operatorIndex(QStringLiteral("Иванов, [АРМ]: АРМ 1"), 0, 1710000000002);
    console.alarms.reasonIndex(QStringLiteral("Ложная"), 0, 1710000000003);
    console.alarms.measureIndex(QStringLiteral("Выезд"), 0, 1710000000004);
    const auto client = rig->login(1);
    QVERIFY(client);

    // Part 0: the configuration record, equal to the server's.
    ClientMessage part0(ConsoleRequest::DescriptionPart);
    part0 << quint8(200) << quint8(0);
    ClientMessage record(ServicesRig::ask(*client, part0, 0x0E));
    quint8 number = 0;
    quint8 part = 0;
    qint64 stamp = 0;
    VadazData received;
    record >> number >> part >> stamp;
    // The record is read straight from the message's stream, behind the fields taken above; the
    // check that follows covers both.
    record.stream() >> received;
    QVERIFY(record.isValid() && record.atEnd());
    // The same stamp that the console list gives for console 200.
    QCOMPARE(stamp, 1700000000200);
    // Compares the records by their streamed bytes, which covers whatever the stream carries
    // without naming each field.
    QCOMPARE(ServicesRig::streamed(received), ServicesRig::streamed<VadazData>(console));
    // Equal bytes alone would also pass for two blank records; the name ties them to the fixture.
    QCOMPARE(received.namePKU, DataFixtures::sampleConsole().namePKU);

    // The entry at n - 1 belongs to part n. The user name keeps the number 3 it was given, while
    // the other three texts are numbered from 1.
    const QList<QPair<qint64, QMap<quint16, QString>>> tables = {
        {1710000000001, {{3, QStringLiteral("Смирнов")}}},
        {1710000000002, {{1, QStringLiteral("Иванов, [АРМ]: АРМ 1")}}},
        {1710000000003, {{1, QStringLiteral("Ложная")}}},
        {1710000000004, {{1, QStringLiteral("Выезд")}}}};
    for (quint8 n = 1; n <= 4; ++n) {
        ClientMessage request(ConsoleRequest::DescriptionPart);
        request << quint8(200) << n;
        ClientMessage reply(ServicesRig::ask(*client, request, 0x0E));
        QMap<quint16, QString> table;
        reply >> number >> part >> stamp >> table;
        QVERIFY(reply.isValid() && reply.atEnd());
        QCOMPARE(part, n);
        QCOMPARE(stamp, tables.at(n - 1).first);
        QCOMPARE(table, tables.at(n - 1).second);
    }

    // 5 is the first number past the last part and 255 the largest a byte can hold; both get
    // silence and not an empty table.
    for (const quint8 n : {quint8(5), quint8(255)}) {
        ClientMessage other(ConsoleRequest::DescriptionPart);
        other << quint8(200) << n;
        QVERIFY(ServicesRig::silent(*client, other));
    }
}

void TestStateQueries::deviceTable_data()
{
    QTest::addColumn<int>("link");
    QTest::addColumn<QByteArray>("reply");

    // Two tables of one entry for device 3: its type 02 in one byte, then its version 310 in two,
    // 0136.
    const QByteArray devices = "00000001 03 02 00000001 03 0136";
    // The byte after the console number is the low byte of the link word, and the whole word
    // closes the reply: 0x0102 gives 02 and 0102. In the next row both hold ff.
    QTest::newRow("word 0x0102") << 0x0102 << "16 c8 02" + devices + "0102";
    QTest::newRow("word 0x00ff") << 0x00FF << "16 c8 ff" + devices + "00ff";
    // With a link word of zero both tables are expected empty, yet the reply keeps its full
    // layout.
    QTest::newRow("link down") << 0 << QByteArray("16 c8 00 00000000 00000000 0000");
}

void TestStateQueries::deviceTable()
{
    QFETCH(int, link);
    QFETCH(QByteArray, reply);
    {
        VadazState::Writer state(rig->console(ServicesRig::consoleB));
        state->pkuVersion = quint16(link);
        // The row with the link down leaves both tables unfilled.
        if (link != 0) {
            state->deviceTypes.insert(3, 2);
            state->deviceVersions.insert(3, 310);
        }
    }
    const auto client = rig->login(1);
    QVERIFY(client);
    ClientMessage request(ConsoleRequest::DeviceTable);
    request << quint8(200);
    QCOMPARE(ServicesRig::ask(*client, request, 0x16).toHex(' '), QByteArray::fromHex(reply).toHex(' '));
}

QTEST_GUILESS_MAIN(TestStateQueries)
#include "tst_statequeries.moc"
