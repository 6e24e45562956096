/*
 * Checks a console simulator at three levels: a single console handed frames directly, the
 * simulator behind real transports, and the finished program run as a process. The direct tests
 * build a console from testSetup, pass it requests and collect the queued answers with drain, so
 * no transport takes part. The transport tests send raw bytes through ServerEnd and compare what
 * comes back, including faults, pacing and reconnection. The last two tests talk to the program
 * over UDP and its standard streams. The tests keep their objects local, so no console state
 * passes from one to the next.
 */
#include "ConsoleFrame.h"
#include "ConsoleSimulator.h"
#include "ServerEnd.h"
#include "SimConsole.h"
#include "SimLine.h"
#include "SimPtyTransport.h"
#include "SimScenario.h"
#include "SimUdpTransport.h"
#include "TestFolders.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>

// Expected bytes in these tests are written out by hand from the protocol's byte layouts (checksums
// computed apart from the project's code), so a fault in the framing or in the simulator shows.

namespace {

// fromHex skips characters that are not hex digits, so the spaces that group fields in the longer
// strings change nothing.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// The types used with this are 1 for a poll, 5 to acknowledge a data answer and 7 for a command. A
// frame with an empty payload is marked as having no data, which is how polls and acknowledgements
// are made.
ConsoleFrame request(quint8 address, quint8 sequence, quint8 type, const QByteArray &payload = {})
{
    ConsoleFrame f;
    f.address = address;
    f.sequence = sequence;
    f.type = type;
    f.hasData = !payload.isEmpty();
    f.payload = payload;
    return f;
}

// As event date bytes this is 0A 14 1E 05 03 18: hour, minute, second, day, month and the year
// less 2000, so 2024 goes as 0x18.
const QDateTime fixedTime(QDate(2024, 3, 5), QTime(10, 20, 30));

// Console 1 of the tests: an intrusion controller (2), an access controller (5), a relay board (10),
// a keypad (7), a device known to the console but absent (9) and one reported in the second map (17).
SimConsoleSetup testSetup(quint16 version = 0x0104)
{
    SimConsoleSetup c;
    c.address = 1;
    c.model = 3;
    c.version = version;

    // The values differ from each other, so an answer shows which field it was taken from: tamper
    // 152 and power 199 come back as 98 C7, type 2 and version 203 as 02 CB 00.
    SimDevice d2;
    d2.type = 2;
    d2.version = 203;
    d2.tamper = 152;
    d2.power = 199;
    d2.ownAdc = 44;
    // Zones 1 to 8 start with the single state 109 (0x6D). Zone 3 then gets two states, 24 and 3,
    // while zone 4 keeps 109 beside its other values.
    for (int z = 1; z <= 8; ++z)
        d2.zones[quint8(z)].states = QByteArray(1, char(109));
    d2.zones[3].states = hex("1803");
    d2.zones[4].adc = 87;
    // Five distinct bytes, so a wrong byte order would show: the counters row expects them low
    // byte first in six bytes, 05 04 03 02 01 00.
    d2.zones[4].counter = 0x0102030405;
    d2.zones[4].interval = 60;
    d2.zones[4].dust = 12;
    d2.zones[5].partition = 1;
    d2.exits[1] = 15;
    d2.relays[1] = 0;
    d2.relays[2] = 1;
    c.devices[2] = d2;

    SimDevice d5;
    d5.type = 16;
    d5.version = 115;
    d5.readers[1] = 7;
    d5.readers[2] = 0;
    d5.keyStore = true;
    // Code, level, type, first and last day. Codes are held here in reading order and go on the
    // line last byte first; an invalid QDate means no date and goes as FF FF FF.
    d5.keys = {{hex("0000001A2B3C4D01"), 1, 0, QDate(2024, 1, 1), QDate(2030, 12, 31)},
               {hex("0000001A2B3C4D02"), 2, 1, QDate(), QDate()}};
    d5.keyCount = 2;
    c.devices[5] = d5;

    SimDevice d10;
    d10.type = 3;
    d10.relays[1] = 0;
    c.devices[10] = d10;

    SimDevice d7;
    d7.type = 26;
    c.devices[7] = d7;

    SimDevice d9;
    d9.type = 2;
    d9.present = false;
    c.devices[9] = d9;

    SimDevice d17;
    d17.type = 4;
    d17.inSecondMap = true;
    c.devices[17] = d17;

    // Action 2 on a zone gives state 24 and event 24. The relay entry has -1 in place of a state;
    // after action 1 the relay is expected at 1, with event 30 queued.
    c.zoneActions[2] = {24, 24};
    c.relayActions[1] = {-1, 30};
    return c;
}

// An event of console 1 dated fixedTime.
SimEvent makeEvent(quint8 device, quint8 unit, quint8 code, SimEvent::Target target = SimEvent::NoTarget,
                   int state = -1)
{
    // With the default target and a state of -1 the event names no object to change. The kind,
    // extra fields, key and length keep the defaults of SimEvent, and the payload rows set them as
    // they need.
    SimEvent e;
    e.console = 1;
    e.device = device;
    e.unit = unit;
    e.code = code;
    e.target = target;
    e.state = state;
    e.time = fixedTime;
    return e;
}

// Polls the console until it has nothing more, acknowledging every data answer; the payloads.
QList<QByteArray> drain(SimConsole &console)
{
    // Stops at silence or at an answer without data. The acknowledgement must repeat the answer's
    // own sequence, otherwise the console would hand out the same payload again; the limit of 100
    // rounds ends the loop even then.
    QList<QByteArray> out;
    for (int i = 0; i < 100; ++i) {
        const std::optional<ConsoleFrame> a = console.handleRequest(request(console.address(), 0, 1));
        if (!a || !ConsoleFrame::answerHasData(a->type))
            break;
        out.append(a->payload);
        console.handleRequest(request(console.address(), a->sequence, 5));
    }
    return out;
}

// The scenario file s.ini in the folder; its path, empty when it could not be written.
QString writeScenario(const QTemporaryDir &dir, const QByteArray &text)
{
    // The file is closed when f goes out of scope on return, so its text is fully written before a
    // program is started on the path.
    QFile f(dir.filePath(QStringLiteral("s.ini")));
    if (!dir.isValid() || !f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        return QString();
    return f.fileName();
}

} // namespace

// Qt Test calls initTestCase first and then the other slots in the order declared here; a slot
// with a partner ending in _data runs once for each row the partner adds.
class TestConsoleSim : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void workedExamplesOnEachTransport_data();
    void workedExamplesOnEachTransport();
    void dataAnswersWaitForTheirAcknowledgement();
    void lostAcknowledgementsKeepTheAnswer();
    void commandsRunOnceAndAreAcknowledgedEachTime();
    void requestsAreAnswered_data();
    void requestsAreAnswered();
    void clockIsSetAndRead();
    void controlCommandsChangeState();
    void eventPayloads_data();
    void eventPayloads();
    void eventsChangeWhatStateAnswersSay();
    void keyStoreReadsAndWritesKeys();
    void faultsChangeWhatArrives();
    void splitAndLateAnswersKeepTheirTiming();
    void headedUdpChecksHeaders();
    void tcpConnectionDropsAndComesBack();
    void ptyIsPacedAtTheLineRate();
    void scenarioFileDescribesTheInstallation();
    void scenarioErrorsNameTheLine_data();
    void scenarioErrorsNameTheLine();
    void scheduledEventsAreRaised();
    void programRunsAScenario();
    void programRaisesEventsOnCommandAndStampsTheirAnswers();
};

void TestConsoleSim::initTestCase()
{
    // QSignalSpy stores signal arguments by their meta types, and the event payload table has a
    // SimEvent column, so the types are registered before the tests that need them.
    qRegisterMetaType<SimCommand>();
    qRegisterMetaType<SimEvent>();
    qRegisterMetaType<ConsoleFrame>();
}

void TestConsoleSim::workedExamplesOnEachTransport_data()
{
    // The enum travels as int, a type Qt Test can already store and print, and the test casts it
    // back.
    QTest::addColumn<int>("transport");
    QTest::newRow("pty") << int(SimLinkSetup::Pty);
    QTest::newRow("udp with header") << int(SimLinkSetup::Udp);
    QTest::newRow("udp plain") << int(SimLinkSetup::UdpPlain);
    QTest::newRow("tcp server") << int(SimLinkSetup::TcpServer);
    QTest::newRow("tcp client") << int(SimLinkSetup::TcpClient);
}

void TestConsoleSim::workedExamplesOnEachTransport()
{
    QFETCH(int, transport);
    // In the bytes below a frame is FF, address, sequence, type and a one-byte header CRC; with
    // data, a length, the payload and a CRC-16, low byte first, follow. After the leading FF, a
    // byte FF goes as FE 01 and FE as FE 02. In FF 01 05 07 D7 03 07 01 01 71 D5 the length 3
    // covers 07 01 01.
    ConsoleSimulator sim;
    for (quint8 address : {1, 2, 5}) {
        SimConsoleSetup c;
        c.address = address;
        c.model = 3;
        c.version = 0x0104;
        sim.addConsole(c);
    }
    ServerEnd server;
    QVERIFY(server.open(sim, SimLinkSetup::Transport(transport)));

    // A command to console 1 (frame sequence 5, command sequence 1, function 1): acknowledged.
    server.send(hex("FF010507D70307010171D5"));
    QCOMPARE(server.read(5).toHex(' '), hex("FF01050896").toHex(' '));

    // The stuffed example to console 2 (sequence FE, payload 07 FF 03: the console's model and
    // version). The acknowledgement repeats the stuffed sequence and says that data is waiting.
    server.send(hex("FF02FE0207890307FE0103B074"));
    QCOMPARE(server.read(6).toHex(' '), hex("FF02FE028844").toHex(' '));

    // The idle poll gets the answer (its 0xFF is stuffed), and again while it is not acknowledged.
    const QByteArray data = hex("FF020104EA0608FE01030304014018");
    // The length 06 counts 08 FF 03 03 04 01 before stuffing; with FF sent as two bytes the whole
    // frame takes 15 bytes, the number to read. Model 3 is followed by version 0x0104, low byte
    // first.
    server.send(hex("FF02000111"));
    QCOMPARE(server.read(int(data.size())).toHex(' '), data.toHex(' '));
    server.send(hex("FF02000111"));
    QCOMPARE(server.read(int(data.size())).toHex(' '), data.toHex(' '));

    // Acknowledgement and the next poll in one write: nothing more to report.
    server.send(hex("FF020105B4") + hex("FF02000111"));
    // Five bytes are expected for two requests, because an acknowledgement gets no reply of its
    // own.
    QCOMPARE(server.read(5).toHex(' '), hex("FF020002F3").toHex(' '));

    // The idle poll of console 5.
    server.send(hex("FF0500016B"));
    QCOMPARE(server.read(5).toHex(' '), hex("FF05000289").toHex(' '));

    // A console that is not on the line stays silent.
    server.send(hex("FF030001BA"));
    QCOMPARE(server.readFor(100), QByteArray());
    // On transports without datagram headers this flag keeps its initial false. The eight requests
    // counted below are two commands, five polls and one acknowledgement, with the poll for the
    // absent console 3 included.
    QVERIFY(!server.badHeader);
    // Silence is no sign that the simulator has read the request: wait until it has.
    QTRY_COMPARE(sim.requests().size(), 8);
}

void TestConsoleSim::dataAnswersWaitForTheirAcknowledgement()
{
    SimConsole console(testSetup());
    QSignalSpy acknowledged(&console, &SimConsole::answerAcknowledged);
    console.raiseEvent(makeEvent(2, 3, 3));
    console.raiseEvent(makeEvent(2, 3, 4));
    QCOMPARE(console.waitingAnswers(), 2);

    // The polls go out with sequence 0, while a data answer carries a sequence of the console's
    // own; an acknowledgement has to name that one.
    auto poll = [&console] { return *console.handleRequest(request(1, 0, 1)); };
    const ConsoleFrame first = poll();
    QCOMPARE(first.type, quint8(0x84)); // a second answer is waiting
    // Kind 2, device 2, code 3, unit 3, then the six date bytes.
    QCOMPARE(first.payload, hex("020203030A141E050318"));
    // Without an acknowledgement, or with one for another sequence, the same answer comes again.
    QCOMPARE(poll().sequence, first.sequence);
    // A mismatched acknowledgement yields no frame and leaves the answer at the head of the queue.
    // The cast keeps the changed sequence within one byte.
    QVERIFY(!console.handleRequest(request(1, quint8(first.sequence + 1), 5)));
    const ConsoleFrame again = poll();
    QCOMPARE(again.sequence, first.sequence);
    QCOMPARE(again.payload, first.payload);
    QCOMPARE(acknowledged.size(), 0);

    console.handleRequest(request(1, first.sequence, 5));
    const ConsoleFrame second = poll();
    QCOMPARE(second.type, quint8(0x04));
    QVERIFY(second.sequence != first.sequence);
    // Byte 2 is the event code, which comes before the unit: 4 for the second event.
    QCOMPARE(quint8(second.payload.at(2)), quint8(4));
    console.handleRequest(request(1, second.sequence, 5));
    QCOMPARE(acknowledged.size(), 2);

    // Nothing left: an empty answer carrying the poll's sequence.
    const ConsoleFrame empty = poll();
    QCOMPARE(empty.type, quint8(0x02));
    QCOMPARE(empty.sequence, quint8(0));
    QVERIFY(empty.payload.isEmpty());
}

// Acknowledgements lost on the way: the answer stays and comes again, under its sequence, until one
// arrives.
void TestConsoleSim::lostAcknowledgementsKeepTheAnswer()
{
    SimConsole console(testSetup());
    QSignalSpy acknowledged(&console, &SimConsole::answerAcknowledged);
    console.raiseEvent(makeEvent(2, 3, 3));
    auto poll = [&console] { return *console.handleRequest(request(1, 0, 1)); };
    const ConsoleFrame first = poll();
    // The answer is already out when the loss begins, so the acknowledgement that follows names
    // the right sequence and still has no effect.
    console.setAcknowledgementsLost(true);
    QVERIFY(!console.handleRequest(request(1, first.sequence, 5)));
    const ConsoleFrame again = poll();
    QCOMPARE(again.sequence, first.sequence);
    QCOMPARE(again.payload, first.payload);
    QCOMPARE(console.waitingAnswers(), 1);
    QCOMPARE(acknowledged.size(), 0);

    console.setAcknowledgementsLost(false);
    console.handleRequest(request(1, first.sequence, 5));
    QCOMPARE(acknowledged.size(), 1);
    QCOMPARE(console.waitingAnswers(), 0);
    QCOMPARE(poll().type, quint8(0x02));
}

void TestConsoleSim::commandsRunOnceAndAreAcknowledgedEachTime()
{
    SimConsole console(testSetup());
    QSignalSpy received(&console, &SimConsole::commandReceived);
    // Kind 09, command sequence 05, device 2, function 0x19, parameters 03 00. The command
    // sequence inside the payload tells a repeat from a new request; the frame sequence outside it
    // is new with each sending.
    const QByteArray stateRequest = hex("090502190300");

    std::optional<ConsoleFrame> ack = console.handleRequest(request(1, 10, 7, stateRequest));
    QVERIFY(ack);
    QCOMPARE(ack->sequence, quint8(10));
    QCOMPARE(ack->type, quint8(0x88)); // its answer is waiting
    QVERIFY(ack->payload.isEmpty());

    // The acknowledgement was lost: the same request comes again under a new frame sequence.
    ack = console.handleRequest(request(1, 11, 7, stateRequest));
    QCOMPARE(ack->sequence, quint8(11));
    QCOMPARE(console.waitingAnswers(), 1);
    // A new command sequence is a new request.
    console.handleRequest(request(1, 12, 7, hex("090602190300")));
    QCOMPARE(console.waitingAnswers(), 2);

    // A repeat is still signalled and logged, with its mark; what it does not do is queue a second
    // answer. So three commands received leave two answers, for sequences 05 and 06.
    QCOMPARE(received.size(), 3);
    const QList<SimCommand> log = console.commands();
    QCOMPARE(log.size(), 3);
    QVERIFY(!log.at(0).repeated);
    QVERIFY(log.at(1).repeated);
    QVERIFY(!log.at(2).repeated);
    QCOMPARE(log.at(0).device, quint8(2));
    QCOMPARE(log.at(0).function, quint8(0x19));
    QCOMPARE(log.at(0).params, hex("0300"));

    const QList<QByteArray> answers = drain(console);
    QCOMPARE(answers, QList<QByteArray>({hex("0A05021A031803"), hex("0A06021A031803")}));
    // With nothing waiting the acknowledgement has bit 7 clear.
    QCOMPARE(console.handleRequest(request(1, 13, 7, hex("070701035F")))->type, quint8(0x08));
}

void TestConsoleSim::requestsAreAnswered_data()
{
    // Payloads start with the kind and the command sequence; kind 07 goes on with the function,
    // kind 09 with the device and then the function. An ordinary answer has the next kind, 08 or
    // 0A, and repeats the sequence.
    QTest::addColumn<int>("consoleVersion");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("answer"); // empty: acknowledged only

    const int v = 0x0104;
    QTest::newRow("console model and version") << v << hex("072103") << hex("082103030401");
    // Two maps of 16 bytes, one bit for each device number, lowest bit first. A4 sets bits 2, 5
    // and 7, and 04 in the next byte is device 8 + 2 = 10; the absent device 9 is left out. In the
    // second map 02 in byte 2 is device 16 + 1 = 17.
    QTest::newRow("device list")
        << v << hex("072206")
        << hex("082206 A4040000000000000000000000000000 00000200000000000000000000000000");
    // Version 203 is 0x00CB, sent low byte first as CB 00. The absent device in the next row still
    // gets an answer, with type and version zero.
    QTest::newRow("device information") << v << hex("07230702") << hex("0823070202CB00");
    QTest::newRow("absent device information") << v << hex("07240709") << hex("08240709000000");
    QTest::newRow("mode request") << v << hex("0725015F") << QByteArray();
    QTest::newRow("device description") << v << hex("0926020D0000") << hex("0A26020E02CB00");
    QTest::newRow("zone state") << v << hex("092702190300") << hex("0A27021A031803");
    // Number 0 stands for the device itself, so the answer is tamper and power, 152 and 199. An
    // unknown zone, 0x0C in the next row, gets its number back with no state after it.
    QTest::newRow("device state") << v << hex("092802190000") << hex("0A28021A0098C7");
    QTest::newRow("state of an unknown zone") << v << hex("092902190C00") << hex("0A29021A0C");
    // Zone 4 measures 87, which is 0x57; number 0 in the next row asks for the device's own
    // reading, 44 or 0x2C.
    QTest::newRow("measured value") << v << hex("092A021B0400") << hex("0A2A021C0457");
    QTest::newRow("device's own value") << v << hex("092B021B0000") << hex("0A2B021C002C");
    QTest::newRow("exit state") << v << hex("092C02390107") << hex("0A2C023A070F");
    QTest::newRow("reader state") << v << hex("092D05470100") << hex("0A2D05480107");
    // An entry is the object number, 01, a length and the value: 03 01 02 18 03 gives zone 3 its
    // two states. Zone 0x0C is asked for as well but adds no entry.
    QTest::newRow("zone states, unknown zone left out")
        << v << hex("092E025702000303040C") << hex("0A2E025802 0301021803 0401016D");
    QTest::newRow("measured values") << v << hex("092F02570400020400") << hex("0A2F025804 04010157 0001012C");
    // The length byte in an entry varies with the value: 06 for a counter, 04 for an interval (60
    // as 3C 00 00 00) and 01 for dust.
    QTest::newRow("counters") << v << hex("0930025707000104") << hex("0A30025807 040106050403020100");
    QTest::newRow("intervals") << v << hex("0931025708000104") << hex("0A31025808 0401043C000000");
    QTest::newRow("dust") << v << hex("093202570A000104") << hex("0A3202580A 0401010C");
    QTest::newRow("exits") << v << hex("0933025706000101") << hex("0A33025806 0101010F");
    QTest::newRow("relays by list") << v << hex("093402570C00020102") << hex("0A3402580C 01010100 02010101");
    // With version 180 the bytes 02 02 are taken as bounds, from 2 to 2, and bring one entry for
    // relay 2; in the row above, 01 02 is a list and brings two.
    QTest::newRow("relays by range on an older console")
        << 180 << hex("093502570C00020202") << hex("0A3502580C 02010101");
    // An absent device is reported by kind 0C, the sequence and 01 in place of an ordinary answer.
    // The unknown function in the next row is acknowledged and brings nothing more.
    QTest::newRow("absent device") << v << hex("093609190100") << hex("0C3601");
    QTest::newRow("unknown device function") << v << hex("0937027E00") << QByteArray();
}

void TestConsoleSim::requestsAreAnswered()
{
    QFETCH(int, consoleVersion);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, answer);

    // The acknowledgement must repeat frame sequence 0x40, and its type already tells whether an
    // answer is queued: 0x88 if so, 0x08 if not.
    SimConsole console(testSetup(quint16(consoleVersion)));
    const std::optional<ConsoleFrame> ack = console.handleRequest(request(1, 0x40, 7, payload));
    QVERIFY(ack);
    QCOMPARE(ack->address, quint8(1));
    QCOMPARE(ack->sequence, quint8(0x40));
    QCOMPARE(ack->type, quint8(answer.isEmpty() ? 0x08 : 0x88));
    const QList<QByteArray> answers = drain(console);
    // The count is checked before first() is called, which needs a list that is not empty; a
    // failed QCOMPARE leaves the function here.
    QCOMPARE(answers.size(), answer.isEmpty() ? 0 : 1);
    if (!answer.isEmpty())
        QCOMPARE(answers.first().toHex(' '), answer.toHex(' '));
}

void TestConsoleSim::clockIsSetAndRead()
{
    SimConsole console(testSetup());
    QSignalSpy changed(&console, &SimConsole::clockChanged);
    // Set the clock to 23:59:58 on 31.12.2023 (year as two digits), then read it back.
    console.handleRequest(request(1, 1, 7, hex("070104173B3A1F0C17")));
    QCOMPARE(changed.size(), 1);
    console.handleRequest(request(1, 2, 7, hex("070205")));
    const QList<QByteArray> answers = drain(console);
    QCOMPARE(answers.size(), 2);
    QCOMPARE(answers.at(0), hex("080104")); // the set command's answer carries no data
    const QByteArray &clock = answers.at(1);
    QCOMPARE(clock.size(), 9);
    QCOMPARE(clock.left(3), hex("080205"));
    // Bytes 3 to 5 are hour, minute and second, bytes 6 to 8 day, month and year; the size check
    // above makes these indexes valid. A year byte of 0x17 gives 2023.
    const QDateTime read(QDate(2000 + quint8(clock.at(8)), clock.at(7), clock.at(6)),
                         QTime(clock.at(3), clock.at(4), clock.at(5)));
    // The console's clock runs on after it is set, so the reading may already be 23:59:59; a
    // difference of one second is accepted.
    const QDateTime set(QDate(2023, 12, 31), QTime(23, 59, 58));
    QVERIFY2(qAbs(set.secsTo(read)) <= 1, qPrintable(read.toString()));
    QCOMPARE(console.commands().first().params, hex("173B3A1F0C17"));
}

void TestConsoleSim::controlCommandsChangeState()
{
    SimConsole console(testSetup());
    QSignalSpy changed(&console, &SimConsole::objectChanged);

    // Arm zone 5 of device 2 (action 2): the action table gives state 24 and event 24, which
    // carries the zone's partition.
    console.handleRequest(request(1, 1, 7, hex("090102130502")));
    // An object number joins device and unit, with the device in the high byte: 0x0205 is zone 5
    // of device 2.
    QCOMPARE(console.zoneStates(0x0205), QByteArray(1, char(24)));
    // Relay 1 of device 10: action 1, program 3, times 0x0102 and 0x0304 (low byte first).
    console.handleRequest(request(1, 2, 7, hex("09020A1501010302010403")));
    QCOMPARE(console.relayState(0x0A01), 1);
    // Reader 2 of device 5: the action (4) comes before the reader number.
    console.handleRequest(request(1, 3, 7, hex("090305230402")));
    QCOMPARE(console.readerState(0x0502), 4);
    // Beep and text on device 7 (the text is cut to 16 bytes by the sender).
    console.handleRequest(request(1, 4, 7, hex("0904072B0B05")));
    const QByteArray text = QByteArrayLiteral("0123456789ABCDEF");
    console.handleRequest(request(1, 5, 7, hex("0905072B0C10") + text));
    // For function 0x2B the byte 0B is followed by the beep value, and 0C by a length, here 0x10,
    // and the text.
    QCOMPARE(console.device(7).beep, 5);
    QCOMPARE(console.device(7).displayText, text);
    // An action the table does not know leaves the zone as it is; its extra bytes are taken.
    console.handleRequest(request(1, 6, 7, hex("090602130309100E00")));
    QCOMPARE(console.zoneStates(0x0203), hex("1803"));

    // Three objects changed: the zone, the relay and the reader. Two events were queued, for
    // devices 2 and 10, since the reader's change brings none.
    QCOMPARE(changed.size(), 3);
    const QList<QByteArray> events = drain(console);
    QCOMPARE(events.size(), 2);
    // Four bytes of head, two of partition, low byte first, and six of date make 12. The
    // comparison stops before the date, which this test does not fix. The relay's event has one
    // extra byte, so 4 + 1 + 6 is 11.
    QCOMPARE(events.at(0).size(), 12);
    QCOMPARE(events.at(0).left(6).toHex(' '), hex("020218050100").toHex(' '));
    QCOMPARE(events.at(1).size(), 11);
    QCOMPARE(events.at(1).left(5).toHex(' '), hex("020A1E0101").toHex(' '));
}

void TestConsoleSim::eventPayloads_data()
{
    QTest::addColumn<SimEvent>("event");
    QTest::addColumn<QByteArray>("payload");

    // The shortest payload is 4 bytes of head and 6 of date. Extra fields that are not set take no
    // room, so the rows show how each one lengthens it; assigning base to e again drops what
    // earlier rows had set.
    const SimEvent base = makeEvent(2, 3, 3); // dated 0A 14 1E 05 03 18
    const QByteArray date = hex("0A141E050318");

    QTest::newRow("10 bytes") << base << hex("02020303") + date;
    SimEvent e = base;
    e.other2 = 7;
    QTest::newRow("11 bytes") << e << hex("0202030307") + date;
    e = base;
    // other1 takes two bytes, low byte first: 0x0102 goes as 02 01. other2 stands before it, in
    // one byte for 9 (4 + 1 + 2 + 6 = 13) and in two for 0x0506, which makes 14.
    e.other1 = 0x0102;
    QTest::newRow("12 bytes") << e << hex("020203030201") + date;
    e.other2 = 9;
    QTest::newRow("13 bytes") << e << hex("02020303090201") + date;
    e.other2 = 0x0506;
    e.other1 = 0x0708;
    QTest::newRow("14 bytes") << e << hex("0202030306050807") + date;
    e = base;
    // The eight key bytes stand before the two of other1: 4 + 8 + 2 + 6 = 20. A one-byte other2
    // goes ahead of the key and makes 21.
    e.key = hex("0102030405060708");
    e.other1 = 9;
    QTest::newRow("20 bytes: key last byte first") << e << hex("0202030308070605040302010900") + date;
    e.other2 = 5;
    QTest::newRow("21 bytes") << e << hex("020203030508070605040302010900") + date;
    e = base;
    // A fixed length with no extra fields fills the gap between head and date with zeros: 16 - 10
    // = 6 bytes.
    e.length = 16;
    QTest::newRow("16 bytes") << e << hex("02020303000000000000") + date;
    e = base;
    // Kind 2 marks unknown parts in the top bits of the hour and sends the parts themselves as
    // zero: 0A becomes 8A with bit 7 set, and the byte is C0, bits 7 and 6, when the time is
    // unknown too.
    e.unknownDate = true;
    QTest::newRow("kind 2, date unknown") << e << hex("020203038A141E000000");
    e.unknownTime = true;
    QTest::newRow("kind 2, date and time unknown") << e << hex("02020303C00000000000");
    e = base;
    // Kind 4 carries no such marks; its unknown parts are plain zeros.
    e.kind = 4;
    e.unknownDate = true;
    QTest::newRow("kind 4, date unknown") << e << hex("040203030A141E000000");
    e.unknownTime = true;
    QTest::newRow("kind 4, date and time unknown") << e << hex("04020303000000000000");
}

void TestConsoleSim::eventPayloads()
{
    QFETCH(SimEvent, event);
    QFETCH(QByteArray, payload);
    SimConsole console(testSetup());
    QSignalSpy queued(&console, &SimConsole::eventQueued);
    console.raiseEvent(event);
    QCOMPARE(queued.size(), 1);
    const QList<QByteArray> answers = drain(console);
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.first().toHex(' '), payload.toHex(' '));
}

void TestConsoleSim::eventsChangeWhatStateAnswersSay()
{
    SimConsole console(testSetup());
    // This event has no target and no state, yet code 149 replaces the device's tamper state: the
    // answer below has 95 where it had 98, and the power byte C7 stays.
    console.raiseEvent(makeEvent(2, 0, 149));                    // case opened
    console.raiseEvent(makeEvent(2, 6, 3, SimEvent::Zone, 3));   // a zone in alarm
    console.raiseEvent(makeEvent(2, 1, 27, SimEvent::Exit, 27)); // door open
    QCOMPARE(drain(console).size(), 3);

    // The three requests read back what the events changed: zone 6 went from 109 to 3, and exit 1
    // from 15 to 27, which is 0x1B.
    console.handleRequest(request(1, 1, 7, hex("090102190000")));
    console.handleRequest(request(1, 2, 7, hex("090202190600")));
    console.handleRequest(request(1, 3, 7, hex("090302390107")));
    QCOMPARE(drain(console),
             QList<QByteArray>({hex("0A01021A0095C7"), hex("0A02021A0603"), hex("0A03023A071B")}));
}

void TestConsoleSim::keyStoreReadsAndWritesKeys()
{
    SimConsole console(testSetup());
    QSignalSpy changed(&console, &SimConsole::deviceChanged);
    int s = 0;
    // Each call needs a fresh command sequence, because a repeated one would be acknowledged
    // without being run. Draining empties the queue every time, so the first payload is the answer
    // to this call.
    auto run = [&](const QByteArray &afterSequence) {
        ++s;
        console.handleRequest(request(1, quint8(s), 7, QByteArray(1, char(9)) + char(s) + afterSequence));
        const QList<QByteArray> a = drain(console);
        return a.isEmpty() ? QByteArray() : a.first().mid(2); // without kind and sequence
    };

    // The count (register 40) with the capacity; single-byte memory reads of the count.
    QCOMPARE(run(hex("053F2800")).toHex(' '), hex("053E2802000010").toHex(' '));
    // In the answer above, 02 00 is the count and 00 10 the capacity, 4096. Address 47 (2F) holds
    // the high byte of the count and 46 (2E) the low byte.
    QCOMPARE(run(hex("05052F00")).toHex(' '), hex("05062F00").toHex(' '));
    QCOMPARE(run(hex("05052E00")).toHex(' '), hex("05062E02").toHex(' '));
    // Record 1: its code last byte first, level, type, dates; record 2 has no dates.
    QCOMPARE(run(hex("051D000100")).toHex(' '), hex("051E0C014D3C2B1A0000000100 010118 1F0C1E").toHex(' '));
    QCOMPARE(run(hex("051D000200")).toHex(' '), hex("051E0C024D3C2B1A0000000201 FFFFFF FFFFFF").toHex(' '));
    QCOMPARE(run(hex("051D000300")).toHex(' '), hex("051E00").toHex(' ')); // past the count

    // A new record (FFFF) with a 6-byte code: two zero bytes, then the code reversed.
    const QByteArray record = hex("0000C6C5C4C3C2C1 0301 010218 FFFFFF");
    // The record is accepted, answer 01, and joins the stored keys, but the count stays at 2 until
    // it is written. Record 3 therefore cannot be read before the command that writes 03 00, and
    // can be read after it.
    QCOMPARE(run(hex("05250CFFFF") + record).toHex(' '), hex("052601").toHex(' '));
    QCOMPARE(console.device(5).keys.size(), 3);
    // The six-byte code is kept as eight bytes with the zeros at its end, the reverse of the order
    // on the line.
    QCOMPARE(console.device(5).keys.at(2).code, hex("C1C2C3C4C5C60000"));
    QCOMPARE(console.device(5).keys.at(2).start, QDate(2024, 2, 1));
    QVERIFY(!console.device(5).keys.at(2).end.isValid());
    QCOMPARE(run(hex("051D000300")).toHex(' '), hex("051E00").toHex(' ')); // not counted yet
    QCOMPARE(run(hex("053D280300")).toHex(' '), hex("053E2803000010").toHex(' '));
    QCOMPARE(run(hex("051D000300")).toHex(' '), (hex("051E0C") + record).toHex(' '));

    // Overwriting record 1 works; a record number past the count is refused.
    QCOMPARE(run(hex("05250C0100") + record).toHex(' '), hex("052601").toHex(' '));
    QCOMPARE(console.device(5).keys.at(0).code, hex("C1C2C3C4C5C60000"));
    // The count is 3 here, so record 9 is refused with 00.
    QCOMPARE(run(hex("05250C0900") + record).toHex(' '), hex("052600").toHex(' '));

    // Single-byte count writes (addresses 46 and 47); a counted record never written reads blank.
    QCOMPARE(run(hex("05092E0005")).toHex(' '), hex("05062E05").toHex(' '));
    QCOMPARE(run(hex("05092F0000")).toHex(' '), hex("05062F00").toHex(' '));
    // Low byte 5 and high byte 0 give a count of 5 while three records exist. Record 4 is then
    // within the count and reads as ten zero bytes and six FF.
    QCOMPARE(console.device(5).keyCount, quint16(5));
    QCOMPARE(run(hex("051D000400")).toHex(' '), hex("051E0C00000000000000000000FFFFFFFFFFFF").toHex(' '));
    QCOMPARE(run(hex("05170000")).toHex(' '), hex("05180000").toHex(' '));

    // A full controller refuses new records.
    SimDevice small = console.device(5);
    // The device is fetched, changed and put back whole. With the count at 5, a capacity of 5
    // leaves no room, so the append is answered with 00.
    small.keyCapacity = 5;
    console.setDevice(small);
    QCOMPARE(run(hex("05250CFFFF") + record).toHex(' '), hex("052600").toHex(' '));
    QCOMPARE(run(hex("053F2800")).toHex(' '), hex("053E2805000500").toHex(' '));

    // A controller that is not there: the console says the device does not answer.
    console.setDevicePresent(5, false);
    // The request is written out here because run() would cut off the kind and the sequence, and
    // this check needs both: kind 12, the sequence and 01.
    ++s;
    console.handleRequest(request(1, quint8(s), 7, QByteArray(1, char(9)) + char(s) + hex("053F2800")));
    QCOMPARE(drain(console), QList<QByteArray>({QByteArray(1, char(12)) + char(s) + char(1)}));
    QVERIFY(changed.size() >= 6);
}

void TestConsoleSim::faultsChangeWhatArrives()
{
    ConsoleSimulator sim;
    sim.addConsole(testSetup());
    // Plain UDP keeps the borders between writes visible, which the merge check needs, without
    // adding a header to the expected bytes.
    ServerEnd server;
    QVERIFY(server.open(sim, SimLinkSetup::UdpPlain));
    QSignalSpy applied(&sim, &ConsoleSimulator::faultApplied);
    const QByteArray poll = hex("FF010001F5");
    const QByteArray empty = hex("FF01000217");

    // The arguments of a fault are its kind, how many times it applies (-1 until cleared), the
    // console address (-1 for no particular one) and a value that depends on the kind. With the
    // kind alone it applies once.
    sim.injectFault(SimFault(SimFault::Silence, 2));
    server.send(poll);
    server.send(poll);
    QCOMPARE(server.readFor(100), QByteArray());
    server.send(poll);
    QCOMPARE(server.read(5).toHex(' '), empty.toHex(' '));

    SimFault noise(SimFault::Noise);
    noise.bytes = hex("AABBFF00");
    sim.injectFault(noise);
    server.send(poll);
    QCOMPARE(server.read(9).toHex(' '), (hex("AABBFF00") + empty).toHex(' '));

    // Both CRC faults alter one byte by XOR with 0x5A: here 17 becomes 4D in the header, and below
    // the low byte of the CRC-16 goes from FF to A5.
    sim.injectFault(SimFault(SimFault::BadHeaderCrc));
    server.send(poll);
    QCOMPARE(server.read(5).toHex(' '), hex("FF0100024D").toHex(' '));

    // A data answer with a wrong CRC-16; the console repeats it with the right one.
    QVERIFY(sim.raiseEvent(makeEvent(2, 0, 3)));
    // The CRC-16 of this answer is 1DFF: its low byte goes stuffed (FE 01); the wrong one needs no
    // stuffing, so the bad frame is a byte shorter.
    const QByteArray good = hex("FF0101040E0A020203000A141E050318FE011D");
    const QByteArray bad = hex("FF0101040E0A020203000A141E050318A51D");
    sim.injectFault(SimFault(SimFault::BadDataCrc));
    server.send(poll);
    QCOMPARE(server.read(int(bad.size())).toHex(' '), bad.toHex(' '));
    // The bad frame was not acknowledged, so this poll brings the same answer again under the same
    // sequence.
    server.send(poll);
    QCOMPARE(server.read(int(good.size())).toHex(' '), good.toHex(' '));

    // Merged: the answer is held back and comes in one datagram with the next one.
    server.datagrams.clear();
    // The acknowledgement in the next write removes the data answer. Without it the two merged
    // answers would repeat the event instead of being empty ones of 5 bytes each.
    sim.injectFault(SimFault(SimFault::Merge));
    server.send(hex("FF01010550") + poll); // acknowledges the data answer, then polls
    QCOMPARE(server.readFor(100), QByteArray());
    server.send(poll);
    QCOMPARE(server.read(10).toHex(' '), (empty + empty).toHex(' '));
    QCOMPARE(server.datagrams.size(), 1);

    // Faults for another console leave console 1 alone; a lasting one stays until cleared.
    sim.injectFault(SimFault(SimFault::Silence, -1, 7));
    // The fault for console 7 is still pending here and must not touch this answer; clearFaults
    // below removes it along with the lasting one.
    server.send(poll);
    QCOMPARE(server.read(5).toHex(' '), empty.toHex(' '));
    sim.injectFault(SimFault(SimFault::Silence, -1, 1));
    server.send(poll);
    server.send(poll);
    QCOMPARE(server.readFor(100), QByteArray());
    sim.clearFaults();
    server.send(poll);
    QCOMPARE(server.read(5).toHex(' '), empty.toHex(' '));
    // Counted by affected answers: two silences, noise, header CRC, data CRC and merge make six,
    // and the lasting silence adds two. The fault for console 7 never applied.
    QCOMPARE(applied.size(), 8);
}

void TestConsoleSim::splitAndLateAnswersKeepTheirTiming()
{
    ConsoleSimulator sim;
    sim.addConsole(testSetup());
    ServerEnd server;
    QVERIFY(server.open(sim, SimLinkSetup::UdpPlain));
    const QByteArray poll = hex("FF010001F5");

    // Here the value 2 is the number of parts, with 80 ms between them; for the late answer below,
    // 150 is the delay in milliseconds. The limits of 70 and 140 leave 10 ms for timers that fire
    // a little early.
    SimFault split(SimFault::Split, 1, -1, 2);
    split.gapMs = 80;
    sim.injectFault(split);
    QElapsedTimer t;
    t.start();
    server.send(poll);
    QCOMPARE(server.read(5).toHex(' '), hex("FF01000217").toHex(' '));
    QVERIFY2(t.elapsed() >= 70, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(server.datagrams.size(), 2);
    // Only the sum is checked, so the place of the cut within the frame is left open.
    QCOMPARE(server.datagrams.at(0).size() + server.datagrams.at(1).size(), 5);

    SimFault late(SimFault::Late, 1, -1, 150);
    sim.injectFault(late);
    t.restart();
    server.send(poll);
    QCOMPARE(server.read(5).size(), 5);
    QVERIFY2(t.elapsed() >= 140, qPrintable(QString::number(t.elapsed())));
}

void TestConsoleSim::headedUdpChecksHeaders()
{
    ConsoleSimulator sim;
    sim.addConsole(testSetup());
    ServerEnd server;
    QVERIFY(server.open(sim, SimLinkSetup::Udp));
    // The cast reaches the counter of rejected datagrams, which belongs to this one transport; it
    // gives null if the simulator runs another.
    auto *udp = qobject_cast<SimUdpTransport *>(sim.transport());
    QVERIFY(udp);

    // A datagram whose length byte is wrong is dropped; a good one is answered with the header.
    QUdpSocket raw;
    QVERIFY(raw.bind(QHostAddress::LocalHost, 0));
    // The header announces 6 bytes and 5 follow, so 6 + 5 does not match the size of 10. It takes
    // a socket of its own, because ServerEnd::send writes a matching length.
    raw.writeDatagram(hex("1006000010FF010001F5"), QHostAddress(QStringLiteral("127.0.0.2")),
                      sim.localPort());
    QTRY_COMPARE(udp->rejectedDatagrams(), 1);
    server.send(hex("FF010001F5"));
    server.send(hex("FF010001F5"));
    QCOMPARE(server.read(10).size(), 10);
    QCOMPARE(server.datagrams.size(), 2);
    // The rejected datagram got no answer and used up no number: the first answer has sequence 0
    // and the second 1, both with length 5.
    QCOMPARE(server.datagrams.at(0).toHex(' '), hex("1005000000FF01000217").toHex(' '));
    QCOMPARE(server.datagrams.at(1).left(5).toHex(' '), hex("1005000100").toHex(' '));
    QVERIFY(!server.badHeader);
}

void TestConsoleSim::tcpConnectionDropsAndComesBack()
{
    ConsoleSimulator sim;
    sim.addConsole(testSetup());
    ServerEnd server;
    QVERIFY(server.open(sim, SimLinkSetup::TcpClient));
    // The spy is made after the connection is up, so the drop is the first change it records and
    // the renewed connection the last.
    QSignalSpy connection(&sim, &ConsoleSimulator::connectionChanged);
    server.send(hex("FF010001F5"));
    QCOMPARE(server.read(5).size(), 5);

    // The console drops the connection instead of answering, then connects again from its address.
    sim.injectFault(SimFault(SimFault::Disconnect));
    server.send(hex("FF010001F5"));
    QTRY_VERIFY(connection.size() >= 2);
    QCOMPARE(connection.first().first().toBool(), false);
    QCOMPARE(connection.last().first().toBool(), true);

    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    SimLinkSetup link = sim.link();
    link.port = listener.serverPort();
    QVERIFY(sim.start(link));
    QTRY_VERIFY(listener.hasPendingConnections());
    QTcpSocket *peer = listener.nextPendingConnection();
    QCOMPARE(peer->peerAddress(), QHostAddress(QStringLiteral("127.0.0.2")));
}

void TestConsoleSim::ptyIsPacedAtTheLineRate()
{
    ConsoleSimulator sim;
    sim.addConsole(testSetup());
    ServerEnd server;
    QVERIFY(server.open(sim, SimLinkSetup::Pty, 9600));
    auto *pty = qobject_cast<SimPtyTransport *>(sim.transport());
    QVERIFY(pty);
    // Ten bits at 9600 Bd last 10 x 10^9 / 9600 = 1041666.67 ns, cut to whole nanoseconds.
    QCOMPARE(pty->byteTimeNs(), qint64(1041666));

    // 1000 bytes of 10 bits at 9600 Bd: 1.042 s on the line.
    QElapsedTimer t;
    t.start();
    sim.sendRaw(QByteArray(1000, char(0x55)));
    // The timeout is well above the expected 1.04 s, so pacing that is somewhat slow shows in the
    // elapsed time and not as missing bytes.
    const QByteArray got = server.read(1000, 3000);
    const qint64 elapsed = t.elapsed();
    QCOMPARE(got.size(), 1000);
    QVERIFY2(elapsed >= 1000 && elapsed <= 1300, qPrintable(QStringLiteral("%1 ms").arg(elapsed)));
}

void TestConsoleSim::scenarioFileDescribesTheInstallation()
{
    SimScenario s;
    QString error;
    QVERIFY2(SimScenario::load(QStringLiteral(TORV_SCENARIO_DIR "/demo.ini"), &s, &error), qPrintable(error));
    QCOMPARE(s.link.transport, SimLinkSetup::Udp);
    QCOMPARE(s.link.address, QStringLiteral("127.0.0.2"));
    QCOMPARE(s.link.port, quint16(4001));
    QCOMPARE(s.consoles.size(), 1);
    const SimConsoleSetup &c = s.consoles.first();
    QCOMPARE(c.address, quint8(1));
    QCOMPARE(c.version, quint16(260));
    // value() gives a default device when the number is not in the map, so a device missing from
    // the file fails a comparison below.
    const SimDevice d2 = c.devices.value(2);
    // Eight loops and the two supply inputs, with the device's own voltage.
    QCOMPARE(d2.zones.size(), 10);
    QCOMPARE(d2.zones.value(21).states, QByteArray(1, char(152)));
    QCOMPARE(d2.zones.value(22).adc, quint8(102));
    QCOMPARE(d2.ownAdc, quint8(100));
    QCOMPARE(d2.zones.value(1).states, QByteArray(1, char(24)));
    QCOMPARE(d2.zones.value(2).states, QByteArray(1, char(109)));
    QCOMPARE(d2.zones.value(3).partition, quint16(1));
    QCOMPARE(d2.zones.value(6).partition, quint16(2));
    QCOMPARE(d2.zones.value(4).counter, quint64(123456));
    QVERIFY(d2.relays.isEmpty());
    // The names the installation gives, which only its configuration carries.
    QCOMPARE(c.name, QStringLiteral("Главный корпус"));
    QCOMPARE(d2.typeName, QStringLiteral("Сигма-20П"));
    QCOMPARE(d2.zones.value(1).name, QStringLiteral("Ворота склада"));
    QCOMPARE(c.partitionNames.value(2), QStringLiteral("Офис"));
    const SimDevice d3 = c.devices.value(3);
    QCOMPARE(d3.relays.keys(), QList<quint8>({1, 2, 3, 4}));
    QCOMPARE(d3.relays.value(1), quint8(2));
    QCOMPARE(d3.relayNames.value(2), QStringLiteral("Табло «Выход»"));
    const SimDevice d5 = c.devices.value(5);
    QVERIFY(d5.keyStore);
    QCOMPARE(d5.keyCount, quint16(3));
    QCOMPARE(d5.keys.at(1).code, hex("1C00004433221201"));
    QCOMPARE(d5.keys.at(1).level, quint8(2));
    QCOMPARE(d5.keys.at(0).end, QDate(2030, 12, 31));
    QVERIFY(!d5.keys.at(2).start.isValid());
    QCOMPARE(c.zoneActions.value(2).state, 24);
    QCOMPARE(c.zoneActions.value(0).event, 109);
    QCOMPARE(s.events.size(), 7);
    const SimScheduledEvent &forced = s.events.first();
    QCOMPARE(forced.name, QStringLiteral("door-forced"));
    QCOMPARE(forced.atMs, qint64(30000));
    QCOMPARE(forced.everyMs, qint64(300000));
    QCOMPARE(forced.event.target, SimEvent::Exit);
    QCOMPARE(forced.event.code, quint8(33));
    // The passage event's key has to equal the code of the first stored key, in the same byte
    // order, with other1 at 1.
    const SimScheduledEvent &passage = s.events.last();
    QCOMPARE(passage.event.key, d5.keys.at(0).code);
    QCOMPARE(passage.event.other1, 1);
}

void TestConsoleSim::scenarioErrorsNameTheLine_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");
    QTest::newRow("unknown key") << QByteArray("[console 1]\nmodel = 3\ncolour = red\n")
                                 << QStringLiteral("t.ini:3: unknown key \"colour\"");
    QTest::newRow("bad number") << QByteArray("[console 1]\n\nversion = 70000\n")
                                << QStringLiteral("t.ini:3: bad value \"70000\" for \"version\"");
    QTest::newRow("unknown section") << QByteArray("[console 1]\n[panel 2]\n")
                                     << QStringLiteral("t.ini:2: unknown section \"panel\"");
    QTest::newRow("zone of no device") << QByteArray("[console 1]\n[zone 1.4.2]\nstate = 3\n")
                                       << QStringLiteral("t.ini:2: device 1.4 is not described");
    QTest::newRow("line without a key")
        << QByteArray("[link]\nudp\n") << QStringLiteral("t.ini:2: expected \"key = value\"");
    QTest::newRow("event without code") << QByteArray("[console 1]\n[event x]\nat = 2s\n")
                                        << QStringLiteral("t.ini:2: an event needs its code");
    QTest::newRow("no console") << QByteArray("[link]\ntransport = pty\n")
                                << QStringLiteral("t.ini:1: no console or controller is described");
    QTest::newRow("device header without console")
        << QByteArray("[console 1]\n[device 2]\n")
        << QStringLiteral("t.ini:2: a device section needs its address: [device 1.2]");
    // No console section comes before this device, yet the error is about the flag: the address in
    // the header is enough to place the device.
    QTest::newRow("bad flag") << QByteArray("[device 1.2]\npresent = maybe\n")
                              << QStringLiteral("t.ini:2: bad value \"maybe\" for \"present\"");
    QTest::newRow("bad key code") << QByteArray("[device 1.5]\nkey 1 = 0102XY, level 1\n")
                                  << QStringLiteral("t.ini:2: bad value \"0102XY, level 1\" for \"key 1\"");
}

void TestConsoleSim::scenarioErrorsNameTheLine()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    SimScenario s;
    s.link.port = 77;
    QString got;
    QVERIFY(!SimScenario::parse(text, QStringLiteral("t.ini"), &s, &got));
    QCOMPARE(got, error);
    QCOMPARE(s.link.port, quint16(77)); // a failed read changes nothing
}

void TestConsoleSim::scheduledEventsAreRaised()
{
    SimScenario s;
    // The first raising is due at 30 ms and the next at 70 ms. The event names device 2 without a
    // console, and it lands on console 1, the one described.
    QVERIFY(SimScenario::parse(
        "[console 1]\n[device 1.2]\nzones = 1-2\n"
        "[event alarm]\nat = 30ms\nevery = 40ms\ndevice = 2\nunit = 2\ncode = 3\nstate = 3\n",
        QStringLiteral("t.ini"), &s, nullptr));
    s.link.transport = SimLinkSetup::UdpPlain;
    ConsoleSimulator sim;
    sim.setScenario(s);
    QSignalSpy raised(&sim, &ConsoleSimulator::eventRaised);
    QVERIFY(sim.start());
    QTRY_VERIFY(raised.size() >= 2);
    QCOMPARE(raised.first().first().toString(), QStringLiteral("alarm"));
    QCOMPARE(sim.console(1)->zoneStates(0x0202), QByteArray(1, char(3)));
    // Nothing polls this simulator, so the answers pile up in the queue.
    QVERIFY(sim.console(1)->waitingAnswers() >= 2);
}

void TestConsoleSim::programRunsAScenario()
{
    QTemporaryDir dir;
    // Port 0 leaves the choice to the system, so the number has to be read from the program's
    // first line before it can be polled.
    const QString path =
        writeScenario(dir, "[link]\ntransport = udp-plain\naddress = 127.0.0.2\nport = 0\n[console 3]\n");
    QVERIFY(!path.isEmpty());

    QProcess program;
    program.start(binPath(QStringLiteral("ConsoleSim")), {path});
    QVERIFY(program.waitForStarted());
    QTRY_VERIFY(program.canReadLine());
    const QString line = QString::fromUtf8(program.readLine());
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("console 3 on udp-plain 127\\.0\\.0\\.2:(\\d+);")).match(line);
    QVERIFY2(m.hasMatch(), qPrintable(line));

    QUdpSocket udp;
    QVERIFY(udp.bind(QHostAddress::LocalHost, 0));
    // Frames are built with the project's packFrame in the program tests; the byte layout itself
    // is held to hand-written bytes in the tests above.
    const QByteArray poll = packFrame(3, 0, 1);
    udp.writeDatagram(poll, QHostAddress(QStringLiteral("127.0.0.2")), quint16(m.captured(1).toUInt()));
    QTRY_VERIFY(udp.hasPendingDatagrams());
    QCOMPARE(udp.receiveDatagram().data(), packFrame(3, 0, 2));

    // terminate() asks the program to end. A normal exit with code 0 shows that it handles the
    // request and is not simply killed by it.
    program.terminate();
    QVERIFY(program.waitForFinished(5000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);

    // A scenario that cannot be read ends the program with its reason.
    QProcess bad;
    bad.start(binPath(QStringLiteral("ConsoleSim")), {dir.filePath(QStringLiteral("missing.ini"))});
    QVERIFY(bad.waitForFinished(5000));
    QCOMPARE(bad.exitCode(), 1);
    QVERIFY(bad.readAllStandardError().contains("missing.ini"));
}

// With -c the scenario's events wait for "raise NAME [COUNT]" on standard input; with -s the first
// writing of each event's answer is stamped on standard output, its repetitions are not.
void TestConsoleSim::programRaisesEventsOnCommandAndStampsTheirAnswers()
{
    QTemporaryDir dir;
    // A time of 0 would raise the event at the start; with -c it has to wait for its command,
    // which the first poll below checks.
    const QString path =
        writeScenario(dir, "[link]\ntransport = udp-plain\naddress = 127.0.0.2\nport = 0\n[console 3]\n"
                           "[device 3.2]\nzones = 1\n[event tamper]\nat = 0\ndevice = 2\ncode = 149\n");
    QVERIFY(!path.isEmpty());

    QProcess program;
    program.start(binPath(QStringLiteral("ConsoleSim")), {QStringLiteral("-c"), QStringLiteral("-s"), path});
    QVERIFY(program.waitForStarted());
    QTRY_VERIFY(program.canReadLine());
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("udp-plain 127\\.0\\.0\\.2:(\\d+);"))
                                          .match(QString::fromUtf8(program.readLine()));
    QVERIFY(m.hasMatch());
    const quint16 port = quint16(m.captured(1).toUInt());
    QUdpSocket udp;
    QVERIFY(udp.bind(QHostAddress::LocalHost, 0));
    // Sends one poll and returns the raw answer, or an empty array if none comes within 5 s.
    const auto poll = [&udp, port]() {
        udp.writeDatagram(packFrame(3, 0, 1), QHostAddress(QStringLiteral("127.0.0.2")), port);
        return QTest::qWaitFor([&udp] { return udp.hasPendingDatagrams(); }, 5000)
                   ? udp.receiveDatagram().data()
                   : QByteArray();
    };
    // The program's stamps are compared with these numbers, so both sides must count microseconds
    // of the same steady clock.
    const auto micros = [] {
        return qint64(std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count());
    };

    // Not raised by its time: the console has nothing to say.
    QCOMPARE(poll(), packFrame(3, 0, 2));

    QList<QByteArray> answers;
    QList<qint64> raised;
    for (int round = 0; round < 2; ++round) {
        // Taken before the command is written, so that the stamp of its answer cannot be earlier.
        raised << micros();
        program.write("raise tamper\n");
        QByteArray answer;
        // The command and the polls travel by different channels, so the first polls may still get
        // the empty answer; polling goes on until something else comes.
        QVERIFY(QTest::qWaitFor(
            [&] {
                answer = poll();
                return answer != packFrame(3, 0, 2);
            },
            5000));
        answers << answer;
        // The same answer again while it is not acknowledged; then the acknowledgement.
        QCOMPARE(poll(), answer);
        // Byte 2 of the raw frame is the sequence, as long as it is below FE and so not stuffed.
        // Without this acknowledgement the second round would get the first answer again.
        udp.writeDatagram(packFrame(3, quint8(answer.at(2)), 5), QHostAddress(QStringLiteral("127.0.0.2")),
                          port);
    }
    const qint64 end = micros();
    // One stamp per event, each between its raising and the next: the repetitions were not stamped.
    QList<qint64> stamps;
    QVERIFY(QTest::qWaitFor(
        [&] {
            // Output arrives in pieces, so the stamps are gathered over several passes; lines that
            // do not read "answer 3 NUMBER" are passed over.
            while (program.canReadLine()) {
                const QList<QByteArray> words = program.readLine().trimmed().split(' ');
                if (words.size() == 3 && words.at(0) == "answer" && words.at(1) == "3")
                    stamps << words.at(2).toLongLong();
            }
            return stamps.size() >= 2;
        },
        5000));
    QCOMPARE(stamps.size(), 2);
    // Had the repetition in round one been stamped, the second stamp would fall before
    // raised.at(1) and the next check would fail.
    QVERIFY(stamps.at(0) >= raised.at(0) && stamps.at(0) <= raised.at(1));
    QVERIFY(stamps.at(1) >= raised.at(1) && stamps.at(1) <= end);

    // The end of the input ends the program.
    program.closeWriteChannel();
    QVERIFY(program.waitForFinished(5000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

// Runs the tests under a QCoreApplication, which gives sockets, timers and processes an event loop
// without needing a display.
QTEST_GUILESS_MAIN(TestConsoleSim)
#include "tst_consolesim.moc"
