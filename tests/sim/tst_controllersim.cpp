// The controller bus simulator: its scenario section, the answers it gives on UDP (header and
// sequence) and on an unpaced pty, its counters, and the ControllerSim program run on a scenario file.

#include "ControllerSimulator.h"
#include "LyraFrame.h"
#include "SimScenario.h"
#include "TestFolders.h"
#include "UdpEnvelope.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

namespace {

// fromHex skips characters that are not hex digits, so the spaces in some literals below change
// nothing: "0307 1D0218 01011 9" gives the eight bytes 03 07 1D 02 18 01 01 19.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

const QString converterAddress = QStringLiteral("127.0.0.2");

// A В3000-2 of the version at address 9, alone behind the simulator's converter on 127.0.0.2.
bool startNineOnUdp(ControllerSimulator &sim, quint16 version, QString *error)
{
    SimDevice d;
    d.address = 9;
    d.type = 16;
    d.version = version;
    d.keyStore = true;
    sim.setController(d);
    SimLinkSetup link;
    link.transport = SimLinkSetup::Udp;
    link.address = converterAddress;
    // No port is set above, so callers ask localPort() for the bound one, and only after this has
    // returned true.
    return sim.start(link, error);
}

// Controller 9's type query; askType sends it to the converter in a datagram numbered as given.
const QByteArray typeQuery = LyraFrame::request(9, 13, QByteArray::fromHex("0000"));

// Needs a started simulator, since the destination port is read from it. Nothing is awaited: the
// caller polls its own socket for the answer.
void askType(QUdpSocket &master, const ControllerSimulator &sim, quint16 sequence)
{
    // The header is given the length of the frame alone, 7 for this query. Answers have a
    // five-byte header too, so the tests cut the frame out with mid(5).
    master.writeDatagram(UdpEnvelope::header(int(typeQuery.size()), sequence, UdpEnvelope::requestTail) +
                             typeQuery,
                         QHostAddress(converterAddress), sim.localPort());
}

} // namespace

// Qt Test runs the private slots in the order declared and repeats a test for each row its _data
// slot added. The tests share no simulator: each builds the scenario, simulator or process it
// needs. Sockets are served by the event loop that the QTRY macros and qWait run.
class TestControllerSim : public QObject
{
    Q_OBJECT

private slots:
    void scenarioFileDescribesTheBus();
    void scenarioErrors_data();
    void scenarioErrors();
    void answersOverUdpCarryTheRequestSequence();
    void answersOnAnUnpacedPty();
    void doubledAnswers_data();
    void doubledAnswers();
    void unsteadyRecord();
    void answersPassedOnLate();
    void convertersBusTakesItsTime();
    void programRunsAScenario();
};

void TestControllerSim::scenarioFileDescribesTheBus()
{
    SimScenario s;
    QString error;
    // The directory macro must expand to a string literal, as it is joined to the file name at
    // compile time. The values expected below mirror this file, so editing the scenario means
    // editing them as well.
    QVERIFY2(SimScenario::load(QStringLiteral(TORV_CONTROLLER_SCENARIO_DIR "/controllers.ini"), &s, &error),
             qPrintable(error));
    QCOMPARE(s.link.transport, SimLinkSetup::Udp);
    QCOMPARE(s.link.address, QStringLiteral("127.0.0.2"));
    QCOMPARE(s.link.port, quint16(4002));
    QCOMPARE(s.link.answerDelayMs, 2);
    QVERIFY(s.link.paced);
    QVERIFY(s.consoles.isEmpty());
    QCOMPARE(s.controllers.size(), 2);
    const SimDevice &five = s.controllers.first();
    QCOMPARE(five.address, quint8(5));
    QCOMPARE(five.type, quint8(16));
    QCOMPARE(five.version, quint16(300));
    QCOMPARE(five.keyCapacity, quint16(2000));
    QCOMPARE(five.keyCount, quint16(3));
    QCOMPARE(five.keys.at(1).code, hex("e500000001b81c01"));
    // In a SimDevice key, level and type are the two bytes ahead of the dates in the record, in
    // that order; answersOnAnUnpacedPty sees them on the wire as 03 07.
    QCOMPARE(five.keys.at(1).level, quint8(0x23));
    QCOMPARE(five.keys.at(1).type, quint8(2));
    QCOMPARE(five.keys.at(1).end, QDate(2030, 12, 31));
    QCOMPARE(s.controllers.last().version, quint16(102));
    QCOMPARE(s.controllers.last().keyCount, quint16(0));

    ControllerSimulator sim;
    sim.setScenario(s);
    // Both values are there after setScenario() alone, without a start. The turnaround is the
    // link's answerDelayMs.
    QCOMPARE(sim.addresses(), QList<quint8>({5, 127}));
    QCOMPARE(sim.turnaround(), 2);
}

void TestControllerSim::scenarioErrors_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");
    QTest::newRow("address 0") << QByteArray("[controller 0]\n")
                               << QStringLiteral("t.ini:1: a controller address is 1-127");
    QTest::newRow("address 128") << QByteArray("[link]\n[controller 128]\n")
                                 << QStringLiteral("t.ini:2: a controller address is 1-127");
    // The repeated heading is reported, not the first one, although a valid key follows it.
    QTest::newRow("twice") << QByteArray("[controller 5]\n[controller 5]\nversion = 102\n")
                           << QStringLiteral("t.ini:2: controller 5 is described twice");
    QTest::newRow("console keys") << QByteArray("[controller 5]\nzones = 1-4\n")
                                  << QStringLiteral("t.ini:2: unknown key \"zones\"");
    // A bad value fails the parse even with a well-formed controller section after it.
    QTest::newRow("bad pacing") << QByteArray("[link]\npaced = slow\n[controller 5]\n")
                                << QStringLiteral("t.ini:2: bad value \"slow\" for \"paced\"");
}

void TestControllerSim::scenarioErrors()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    SimScenario s;
    QString got;
    QVERIFY(!SimScenario::parse(text, QStringLiteral("t.ini"), &s, &got));
    QCOMPARE(got, error);
}

void TestControllerSim::answersOverUdpCarryTheRequestSequence()
{
    ControllerSimulator sim;
    QString error;
    // 0x0123 has two different bytes, so the answer shows their order: the low byte 23 goes out
    // ahead of 01.
    QVERIFY2(startNineOnUdp(sim, 0x0123, &error), qPrintable(error));
    const SimLinkSetup link = sim.link();

    QUdpSocket master;
    QVERIFY(master.bind(QHostAddress::LocalHost, 0));
    const QByteArray query = typeQuery;
    askType(master, sim, 0x4321);
    QTRY_VERIFY(master.hasPendingDatagrams());
    const QByteArray answer = master.receiveDatagram().data();
    // Length 07 and the sequence as 43 21, high byte first, unlike the version in the frame behind
    // it.
    QCOMPARE(answer.left(5), hex("1007432100"));
    // Address 09, length 06 (which leaves out the CRC byte), function 0E for the request's 0D,
    // type 16 as 10, then the version.
    QCOMPARE(answer.mid(5, 6), hex("09060E102301"));
    QCOMPARE(LyraFrame::checkHead(answer.mid(5)), LyraFrame::Head::Valid);
    QCOMPARE(sim.requests(), QList<QByteArray>({query}));
    // The request log and both counters cover the frames only: 7 bytes in and 7 out, without the
    // UDP headers.
    QCOMPARE(sim.bytesReceived(), qint64(query.size()));
    QCOMPARE(sim.bytesSent(), qint64(7));

    // Another address, and a frame whose CRC fails, get no answer.
    master.writeDatagram(UdpEnvelope::header(int(query.size()), 1, 0x10) +
                             LyraFrame::request(8, 13, hex("0000")),
                         QHostAddress(link.address), sim.localPort());
    QByteArray bad = query;
    // Flipping one bit of the last byte spoils the CRC and leaves address, length and function as
    // they were.
    bad.back() = char(bad.back() ^ 1);
    master.writeDatagram(UdpEnvelope::header(int(bad.size()), 2, 0x10) + bad, QHostAddress(link.address),
                         sim.localPort());
    // The log growing from 1 to 2 shows that the simulator has begun to take in these datagrams;
    // only then does 50 ms of silence mean anything.
    QTRY_COMPARE(sim.requests().size(), 2);
    QTest::qWait(50);
    QVERIFY(!master.hasPendingDatagrams());
    QCOMPARE(sim.answers(), 1);
}

void TestControllerSim::answersOnAnUnpacedPty()
{
    ControllerSimulator sim;
    SimDevice d;
    d.address = 127;
    d.type = 16;
    d.keyStore = true;
    d.keyCount = 1;
    d.keys.append({hex("a200000001b81c02"), 0x03, 7, QDate(2024, 2, 29), QDate(2025, 1, 1)});
    sim.setController(d);
    SimLinkSetup link;
    link.transport = SimLinkSetup::Pty;
    link.paced = false;
    QString error;
    QVERIFY2(sim.start(link, &error), qPrintable(error));
    QSerialPort port(sim.where());
    QVERIFY(port.open(QIODevice::ReadWrite));

    // The search request of the example, then record 1 asked in two pieces.
    port.write(hex("7F06000D000030"));
    const QByteArray record = LyraFrame::request(127, 29, hex("000100"));
    // The frame is cut after its third byte, so the simulator has to cope with a request that
    // arrives in pieces.
    port.write(record.left(3));
    QVERIFY(port.waitForBytesWritten(1000));
    port.write(record.mid(3));
    QByteArray received;
    // The condition runs again on each try and appends what has arrived since. Expected are 7
    // bytes for the type answer and 21 for the record: its length byte 14 hex is 20, plus the CRC.
    QTRY_VERIFY((received += port.readAll()).size() >= 7 + 21);
    // The last two bytes are the version, which was not set above and reads as 0.
    QCOMPARE(received.left(6), hex("7F060E100000"));
    const QByteArray recordAnswer = received.mid(7, 21);
    QCOMPARE(LyraFrame::checkHead(recordAnswer), LyraFrame::Head::Valid);
    QCOMPARE(recordAnswer.left(4), hex("7F141E0C"));
    // The code travels last byte first: a2 00 00 00 01 b8 1c 02 becomes 02 1c b8 01 00 00 00 a2.
    QCOMPARE(recordAnswer.mid(4, 8), hex("021cb80100000 0a2"));
    // Level 03 and type 07, then each date as day, month and two-digit year in plain binary:
    // 29.02.2024 is 1D 02 18 and 01.01.2025 is 01 01 19.
    QCOMPARE(recordAnswer.mid(12, 8), hex("0307 1D0218 01011 9"));
}

void TestControllerSim::doubledAnswers_data()
{
    using Numbers = ControllerSimulator::AnswerNumbers;
    // The enum travels as an int, which Qt Test can store without the enum being registered as a
    // metatype.
    QTest::addColumn<int>("numbers");
    QTest::addColumn<bool>("atNext"); // the copy comes with the next request's answer, not 5 ms later
    for (const bool atNext : {false, true}) {
        const char *when = atNext ? "copy at the next request" : "copy 5 ms later";
        QTest::addRow("echo, %s", when) << int(Numbers::Echo) << atNext;
        QTest::addRow("fixed, %s", when) << int(Numbers::Fixed) << atNext;
        QTest::addRow("own, %s", when) << int(Numbers::Own) << atNext;
        QTest::addRow("random, %s", when) << int(Numbers::Random) << atNext;
    }
}

void TestControllerSim::doubledAnswers()
{
    // The copy is the answer's datagram again, its number included, whatever numbering the converter
    // uses; the next request's answer follows it.
    using Numbers = ControllerSimulator::AnswerNumbers;
    QFETCH(int, numbers);
    QFETCH(bool, atNext);
    ControllerSimulator sim;
    // What 700 means depends on the numbering: the number of every answer for Fixed, the first
    // number for Own, the seed for Random. Echo takes its number from the request instead.
    sim.setAnswerNumbers(Numbers(numbers), 700);
    QString error;
    QVERIFY2(startNineOnUdp(sim, 102, &error), qPrintable(error));
    // After the kind come how many answers are affected, the function they answer (13, the type
    // query) and a figure whose meaning depends on the kind: milliseconds for Double, requests for
    // Behind.
    sim.injectFault(
        ControllerFault(atNext ? ControllerFault::DoubleAtNext : ControllerFault::Double, 1, 13, 5));

    QUdpSocket master;
    QVERIFY(master.bind(QHostAddress::LocalHost, 0));
    const auto ask = [&](quint16 sequence) { askType(master, sim, sequence); };
    QList<QByteArray> received;
    // Drains the socket and returns the total so far, so QTRY_COMPARE can poll it without losing
    // datagrams between tries.
    const auto take = [&] {
        while (master.hasPendingDatagrams())
            received << master.receiveDatagram().data();
        return received.size();
    };
    ask(0x4321);
    // With DoubleAtNext the copy waits for request 0x4322, so one datagram is due here; with
    // Double both come before that request is sent. Either way the list ends up as answer, copy,
    // second answer.
    QTRY_COMPARE(take(), atNext ? 1 : 2);
    ask(0x4322);
    QTRY_COMPARE(take(), 3);
    QCOMPARE(received.at(1), received.at(0));
    // Both requests were the same query, so behind the five header bytes the answers are equal.
    QCOMPARE(received.at(2).mid(5), received.at(0).mid(5));
    const quint16 first = UdpEnvelope::sequence(received.at(0));
    const quint16 second = UdpEnvelope::sequence(received.at(2));
    switch (Numbers(numbers)) {
    case Numbers::Echo:
        QCOMPARE(first, quint16(0x4321));
        QCOMPARE(second, quint16(0x4322));
        break;
    case Numbers::Fixed:
        QCOMPARE(first, quint16(700));
        QCOMPARE(second, quint16(700));
        break;
    case Numbers::Own:
        QCOMPARE(first, quint16(700));
        // The copy uses up no number: the second answer is 701, not 702.
        QCOMPARE(second, quint16(701));
        break;
    case Numbers::Random: {
        // Chosen from the seed given, so a run repeats.
        QRandomGenerator chosen(700);
        QCOMPARE(first, quint16(chosen.bounded(0x10000)));
        // Two draws for three datagrams, in the order of the answers; a draw spent on the copy
        // would shift this one.
        QCOMPARE(second, quint16(chosen.bounded(0x10000)));
        break;
    }
    }
    // The copy counts as an answer: two requests, three answers. The wait after this shows that no
    // fourth datagram follows.
    QCOMPARE(sim.answers(), 3);
    QTest::qWait(50);
    QCOMPARE(take(), 3);
}

void TestControllerSim::unsteadyRecord()
{
    // A record rewritten while it is read: each answer to the record carries another level byte, the
    // rest of the record and of the memory as they are.
    ControllerSimulator sim;
    SimDevice d;
    d.address = 5;
    d.type = 16;
    d.keyStore = true;
    d.keyCount = 1;
    d.keys.append({hex("a200000001b81c02"), 0x03, 7, QDate(), QDate()});
    sim.setController(d);
    SimLinkSetup link;
    link.transport = SimLinkSetup::Pty;
    link.paced = false;
    QString error;
    QVERIFY2(sim.start(link, &error), qPrintable(error));
    // Two answers to function 29 are altered, so the third shows the stored byte again.
    sim.injectFault(ControllerFault(ControllerFault::Unsteady, 2, 29));
    QSerialPort port(sim.where());
    QVERIFY(port.open(QIODevice::ReadWrite));
    const QByteArray record = LyraFrame::request(5, 29, hex("000100"));
    QList<QByteArray> answers;
    for (int i = 0; i < 3; ++i) {
        port.write(record);
        QByteArray received;
        QTRY_VERIFY((received += port.readAll()).size() >= 21);
        // Holds for the altered answers too: the frame around the changed byte is still well
        // formed.
        QCOMPARE(LyraFrame::checkHead(received), LyraFrame::Head::Valid);
        answers << received.left(21);
    }
    // The level is the record's byte before the period (byte 13 of the answer).
    QVERIFY(answers.at(0).at(13) != answers.at(1).at(13));
    QCOMPARE(answers.at(2).at(13), char(7));
    for (const QByteArray &answer : std::as_const(answers))
        QCOMPARE(answer.left(13), answers.at(2).left(13));
    // The fault touches the answers alone; the stored key keeps its 7, in the field SimDevice
    // calls type.
    QCOMPARE(sim.controller(5).keys.first().type, quint8(7));
}

void TestControllerSim::answersPassedOnLate()
{
    // The first two answers are passed on two requests late, each ahead of that request's answer: four
    // requests are answered 1, 3, 2, 4 (the converter repeats the request's number).
    ControllerSimulator sim;
    QString error;
    QVERIFY2(startNineOnUdp(sim, 300, &error), qPrintable(error));
    // Requests 1 and 2 bring nothing at once. Request 3 brings answer 1 and then 3, request 4
    // brings 2 and then 4, the fault's count of two being used up by then.
    sim.injectFault(ControllerFault(ControllerFault::Behind, 2, 13, 2));
    QUdpSocket master;
    QVERIFY(master.bind(QHostAddress::LocalHost, 0));
    // Sent without waiting in between, as a wait after request 1 would run into its timeout.
    for (quint16 sequence = 1; sequence <= 4; ++sequence)
        askType(master, sim, sequence);
    QList<quint16> numbers;
    QTRY_COMPARE(([&] {
                     while (master.hasPendingDatagrams())
                         numbers << UdpEnvelope::sequence(master.receiveDatagram().data());
                     return numbers.size();
                 }()),
                 4);
    QCOMPARE(numbers, QList<quint16>({1, 3, 2, 4}));
}

void TestControllerSim::convertersBusTakesItsTime()
{
    // Behind a converter whose bus runs at 9600 Bd, what it passes on leaves once its bytes have crossed
    // the bus: the answer to the first type query (7 bytes each way) no sooner than 14 byte times after
    // the request; the first answer passed on late, ahead of the second request's answer, both behind
    // that request, no sooner than 21 byte times after it. The order stays 1, 2.
    ControllerSimulator sim;
    QString error;
    QVERIFY2(startNineOnUdp(sim, 300, &error), qPrintable(error));
    sim.setConverterBus(9600);
    QUdpSocket master;
    QVERIFY(master.bind(QHostAddress::LocalHost, 0));
    // Ten bit times a byte, about 1.04 ms. The limits of 14.58 and 21.875 ms are cut to 14 and 21,
    // in line with elapsed(), which counts whole milliseconds.
    const double byteMs = 10 * 1000.0 / 9600;
    QList<quint16> numbers;
    const auto take = [&] {
        while (master.hasPendingDatagrams())
            numbers << UdpEnvelope::sequence(master.receiveDatagram().data());
        return numbers.size();
    };
    QElapsedTimer clock;
    // Started before the request is sent, so a delay in the test can only lengthen the reading and
    // never break the lower limit.
    clock.start();
    askType(master, sim, 7);
    QTRY_COMPARE(take(), 1);
    QVERIFY2(clock.elapsed() >= qint64(14 * byteMs), qPrintable(QString::number(clock.elapsed())));

    // Injected after the first exchange, so that answer 7 is not the one held back.
    sim.injectFault(ControllerFault(ControllerFault::Behind, 1, 13, 1));
    askType(master, sim, 1);
    // The answer to request 1 is held, so there is no datagram to wait for; the request log is
    // polled instead, to have it taken in before the clock restarts.
    QTRY_COMPARE(sim.requests().size(), 2);
    clock.restart();
    askType(master, sim, 2);
    QTRY_COMPARE(take(), 3);
    QVERIFY2(clock.elapsed() >= qint64(21 * byteMs), qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(numbers, QList<quint16>({7, 1, 2}));
}

void TestControllerSim::programRunsAScenario()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("bus.ini"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Port 0 leaves the choice of a free port to the system, so the number is read back from the
    // line the program prints.
    f.write("[link]\ntransport = udp\naddress = 127.0.0.2\nport = 0\n[controller 9]\nversion = 102\n");
    f.close();

    QProcess program;
    program.start(binPath(QStringLiteral("ControllerSim")), {path});
    QVERIFY(program.waitForStarted());
    QTRY_VERIFY(program.canReadLine());
    const QString line = QString::fromUtf8(program.readLine());
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("controller 9 on udp 127\\.0\\.0\\.2:(\\d+);")).match(line);
    QVERIFY2(m.hasMatch(), qPrintable(line));

    QUdpSocket master;
    QVERIFY(master.bind(QHostAddress::LocalHost, 0));
    const QByteArray query = LyraFrame::request(9, 13, hex("0000"));
    master.writeDatagram(UdpEnvelope::header(int(query.size()), 7, UdpEnvelope::requestTail) + query,
                         QHostAddress(QStringLiteral("127.0.0.2")), quint16(m.captured(1).toUInt()));
    QTRY_VERIFY(master.hasPendingDatagrams());
    // Version 102 is 66 hex, sent low byte first as 66 00.
    QCOMPARE(master.receiveDatagram().data().mid(5, 6), hex("09060E106600"));

    // On Unix this sends SIGTERM, whose default action would show up as a crash exit. NormalExit
    // with code 0 needs the program to handle the signal and leave by itself.
    program.terminate();
    QVERIFY(program.waitForFinished(5000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);

    // A scenario without controllers, or one that cannot be read, ends the program with its reason.
    const QString consoles = dir.filePath(QStringLiteral("consoles.ini"));
    QFile c(consoles);
    QVERIFY(c.open(QIODevice::WriteOnly));
    c.write("[console 1]\n");
    c.close();
    // One file is readable but describes no controller, the other does not exist; both must give
    // exit code 1 and the file's name on standard error.
    for (const QString &scenario : {consoles, dir.filePath(QStringLiteral("missing.ini"))}) {
        QProcess bad;
        bad.start(binPath(QStringLiteral("ControllerSim")), {scenario});
        QVERIFY(bad.waitForFinished(5000));
        QCOMPARE(bad.exitCode(), 1);
        QVERIFY(bad.readAllStandardError().contains(QFileInfo(scenario).fileName().toUtf8()));
    }
}

// Creates a QCoreApplication, which is enough for sockets, timers and processes, so no display is
// needed.
QTEST_GUILESS_MAIN(TestControllerSim)
#include "tst_controllersim.moc"
