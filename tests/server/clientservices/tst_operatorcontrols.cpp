// Operator controls: what each request queues on the console object, with whose name, under the
// operator's access level and rights; requests for measured values and the exchange statistics.

#include "ConsoleRequests.h"
#include "ServicesRig.h"

#include <QTest>

namespace {

// The part of a queued command before the colon tells which kind of object it addresses. Whatever
// is neither relay nor reader counts as a zone, so the caller has to drop the 092b commands before
// asking.
OriginKind originKindOf(const QString &command)
{
    if (command.startsWith(QLatin1String("0915")))
        return OriginKind::Relay;
    if (command.startsWith(QLatin1String("0923")))
        return OriginKind::Reader;
    return OriginKind::Zone;
}

} // namespace

// One rig serves every test and every data row here, so a row starts with whatever earlier rows
// left on the consoles. The queues therefore have to be emptied before each request.
class TestOperatorControls : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void controls_data();
    void controls();
    void measurementRequests();
    void exchangeCounts();

private:
    std::unique_ptr<ServicesRig> rig;
};

// A failed check here makes Qt Test skip all the tests of the class, so they can use the rig
// without testing the pointer.
void TestOperatorControls::initTestCase()
{
    rig = std::make_unique<ServicesRig>();
    QVERIFY(rig->start());
}

void TestOperatorControls::cleanupTestCase()
{
    rig.reset();
}

// Requests are written as hex in the order of the message. In the first row 52 is the request, c8
// the console, 02 the control code, 00000002 the number of zones, then zones 0101 and 0102. Each
// zone gives its own command, object first and code last: 0913:010102 and 0913:010202.
void TestOperatorControls::controls_data()
{
    QTest::addColumn<int>("workstation");
    QTest::addColumn<int>("op");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QStringList>("queued");

    const QStringList none;
    // Full control: every zone of the set, whatever the rights tables say.
    QTest::newRow("level 1 arms a zone set")
        << 1 << 1 << QByteArray("52 c8 02 00000002 0101 0102") << QStringList{"0913:010102", "0913:010202"};
    QTest::newRow("level 1 ignores the rights, code 5")
        << 1 << 4 << QByteArray("52 c8 05 00000001 0104") << QStringList{"0913:010405"};
    QTest::newRow("level 1, code 11") << 1 << 1 << QByteArray("52 c8 0b 00000001 0101") << none;
    QTest::newRow("level 1, code 0xff") << 1 << 1 << QByteArray("52 c8 ff 00000001 0101") << none;
    QTest::newRow("empty set") << 1 << 1 << QByteArray("52 c8 02 00000000") << none;
    // Level 3: zone 0x0101 arm only, 0x0102 both, 0x0103 disarm only; 0x0104 only under console 5.
    QTest::newRow("level 3 arms with the arming right")
        << 1 << 2 << QByteArray("52 c8 02 00000001 0101") << QStringList{"0913:010102"};
    QTest::newRow("level 3 may not disarm without the right")
        << 1 << 2 << QByteArray("52 c8 00 00000001 0101") << none;
    QTest::newRow("level 3 disarms where allowed, skips the rest")
        << 1 << 2 << QByteArray("52 c8 00 00000003 0101 0102 0103")
        << QStringList{"0913:010200", "0913:010300"};
    // Zone 0101 has just the arming right and drops out, while 0103 may be disarmed and gets code
    // 09. A zone without the right does not stop the others in the set.
    QTest::newRow("level 3, fire test start needs the disarming right")
        << 1 << 2 << QByteArray("52 c8 09 00000002 0101 0103") << QStringList{"0913:010309"};
    QTest::newRow("level 3, code 5 never") << 1 << 2 << QByteArray("52 c8 05 00000001 0102") << none;
    QTest::newRow("level 3, rights of another console")
        << 1 << 2 << QByteArray("52 c8 02 00000001 0104") << none;
    QTest::newRow("level 0") << 1 << 3 << QByteArray("52 c8 02 00000001 0101") << none;
    QTest::newRow("no operator") << 1 << 0 << QByteArray("52 c8 02 00000001 0101") << none;
    // 130 does not fit a signed byte, so this row also covers numbers above 127.
    QTest::newRow("workstation 130") << 130 << 1 << QByteArray("52 c8 02 00000001 0101")
                                     << QStringList{"0913:010102"};

    // The request carries the code before the relay number, the command after it: 03 0102 becomes
    // 010203. The program 07 and the times 0102 and 0304 follow the second colon unchanged.
    QTest::newRow("relay with program and times, level 1")
        << 1 << 1 << QByteArray("53 c8 03 0102 07 0102 0304") << QStringList{"0915:010203:0701020304"};
    QTest::newRow("relay with the right, level 3")
        << 1 << 2 << QByteArray("53 c8 01 0101 00 0000 0000") << QStringList{"0915:010101:0000000000"};
    QTest::newRow("relay without the right, level 3")
        << 1 << 2 << QByteArray("53 c8 01 0102 00 0000 0000") << none;
    QTest::newRow("relay code 9") << 1 << 1 << QByteArray("53 c8 09 0101 00 0000 0000") << none;
    QTest::newRow("relay without operator") << 1 << 0 << QByteArray("53 c8 01 0101 00 0000 0000") << none;

    QTest::newRow("reader with the right, level 3")
        << 1 << 2 << QByteArray("54 c8 07 0201") << QStringList{"0923:020107"};
    QTest::newRow("reader without the right") << 1 << 2 << QByteArray("54 c8 01 0202") << none;
    QTest::newRow("reader code 8") << 1 << 1 << QByteArray("54 c8 08 0201") << none;

    QTest::newRow("beep code 4 passed on")
        << 1 << 2 << QByteArray("55 c8 03 04") << QStringList{"092b:030b04"};
    QTest::newRow("beep code 6") << 1 << 1 << QByteArray("55 c8 03 06") << none;
    QTest::newRow("beep at level 0") << 1 << 3 << QByteArray("55 c8 03 01") << none;
    // The 00000004 counts bytes, not characters: two UTF-16 units, 0041 and 0042. They are queued
    // as the single bytes 41 and 42.
    QTest::newRow("text") << 1 << 1 << QByteArray("56 c8 03 00000004 0041 0042")
                          << QStringList{"092b:030c00:4142"};
    QTest::newRow("text without operator") << 1 << 0 << QByteArray("56 c8 03 00000004 0041 0042") << none;
    // This request names console 05 and not c8, so the check of consoleA in controls() matters
    // here as well.
    QTest::newRow("console the workstation may not see")
        << 3 << 1 << QByteArray("52 05 02 00000001 0101") << none;
}

void TestOperatorControls::controls()
{
    QFETCH(int, workstation);
    QFETCH(int, op);
    QFETCH(QByteArray, request);
    QFETCH(QStringList, queued);
    const auto client = rig->login(quint8(workstation), quint8(op));
    QVERIFY(client);
    VadazPKU &console = rig->console(ServicesRig::consoleB);
    // The result is dropped on purpose: this just empties the queue, so that what is read after
    // the request comes from this row alone.
    ServicesRig::takeQueued(console);
    ServicesRig::takeQueued(rig->console(ServicesRig::consoleA));

    const auto message = ServicesRig::message(request);
    // A control request gets no answer, accepted or not; the queue is the one place where the rows
    // differ.
    QVERIFY(ServicesRig::silent(*client, *message));
    const QStringList commands = ServicesRig::takeQueued(console);
    QCOMPARE(commands, queued);
    QVERIFY(ServicesRig::takeQueued(rig->console(ServicesRig::consoleA)).isEmpty());

    // Each controlled object names who commanded it.
    const AccessFiles files = ServicesRig::accessFiles();
    const QString who =
        QStringLiteral("%1, [АРМ]: %2")
            .arg(files.operatorNames.value(quint8(op)), files.workstationNames.value(quint8(workstation)));
    // Rows that expect nothing queued skip this loop, so the name built for operator 0 is not
    // compared with anything.
    for (const QString &command : commands) {
        // In 092b:030b04 the four digits after the colon are no object number; without this skip
        // 030b would be looked up as a zone.
        if (command.startsWith(QLatin1String("092b")))
            continue;
        // Four digits from position 5, just after the colon: 0913:010102 gives 0101, read as hex
        // 0x0101.
        const quint16 object = quint16(command.mid(5, 4).toUInt(nullptr, 16));
        QCOMPARE(console.originText(originKindOf(command), object), who);
    }
}

// Each entry is a two-byte address whose high byte becomes the map key and whose low byte is added
// to that key's list. Thus 0302 and 0101 with kind 07 give {1: 01, 3: 02} among the counters, and
// 0105 with kind 00 gives {1: 05} among the ADC requests.
void TestOperatorControls::measurementRequests()
{
    VadazPKU &console = rig->console(ServicesRig::consoleB);
    const auto client = rig->login(3);
    QVERIFY(client);
    const auto counters = ServicesRig::message("2b c8 00000002 0302 0101 07");
    QVERIFY(ServicesRig::silent(*client, *counters));
    const auto values = ServicesRig::message("2b c8 00000001 0105 00");
    QVERIFY(ServicesRig::silent(*client, *values));
    // Kind 3 is no value kind: nothing is asked.
    const auto other = ServicesRig::message("2b c8 00000001 0106 03");
    QVERIFY(ServicesRig::silent(*client, *other));

    // The request maps are read under the console's own mutex, held until all four have been
    // compared.
    const std::lock_guard<std::mutex> lock(console.paramMutex);
    QCOMPARE(console.counterRequests,
             (QMap<quint8, QByteArray>{{1, QByteArray::fromHex("01")}, {3, QByteArray::fromHex("02")}}));
    // Had the kind 3 request been taken for an ADC request, 06 would stand beside 05 here.
    QCOMPARE(console.adcRequests, (QMap<quint8, QByteArray>{{1, QByteArray::fromHex("05")}}));
    QVERIFY(console.intervalRequests.isEmpty());
    QVERIFY(console.dustRequests.isEmpty());
}

// The answer is 2e, the console c8 and eight zero bytes. The commands that controls() queued
// earlier on the same rig do not raise the counts.
void TestOperatorControls::exchangeCounts()
{
    const auto client = rig->login(1);
    QVERIFY(client);
    const auto message = ServicesRig::message("2d c8");
    QCOMPARE(ServicesRig::ask(*client, *message, 0x2E).toHex(), QByteArray("2ec80000000000000000"));
}

QTEST_GUILESS_MAIN(TestOperatorControls)
#include "tst_operatorcontrols.moc"
