#include "ArmId.h"
#include "FakeWorkstationInfo.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTest>

// The workstation identifier: what changes it and what does not, the text it is made of, its hex
// form, and the real machine's.
class TestArmId : public QObject
{
    Q_OBJECT
private slots:
    void whatChangesTheIdentifier_data();
    void whatChangesTheIdentifier();
    void textOfProcessorAdaptersAndHost();
    void hexIsLeastSignificantByteFirst_data();
    void hexIsLeastSignificantByteFirst();
    void machineIdStandsInForCpuid();
    void realMachineIsStable();
};

namespace {

constexpr auto upFlags =
    QNetworkInterface::IsUp | QNetworkInterface::IsRunning | QNetworkInterface::CanBroadcast;

quint32 &registerOf(WorkstationInfo::CpuidRegisters &r, int index)
{
    switch (index) {
    case 0:
        return r.eax;
    case 1:
        return r.ebx;
    case 2:
        return r.ecx;
    default:
        return r.edx;
    }
}

} // namespace

void TestArmId::whatChangesTheIdentifier_data()
{
    QTest::addColumn<QString>("adapterName"); // an adapter added after the others; empty: none
    QTest::addColumn<bool>("loopback");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("leaf"); // a register changed; -1: none
    QTest::addColumn<int>("reg");  // 0 EAX, 1 EBX, 2 ECX, 3 EDX
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("changes");

    const QString mac = QStringLiteral("0A:00:27:00:00:05");
    // The five words of virtual adapters, as they stand in adapter names; only that spelling counts.
    QTest::newRow("VirtualBox") << "VirtualBox Host-Only Ethernet Adapter" << false << mac << -1 << 0 << ""
                                << false;
    QTest::newRow("Teredo") << "Microsoft Teredo adapter" << false << mac << -1 << 0 << "" << false;
    QTest::newRow("Tunneling") << "Tunneling adapter 2" << false << mac << -1 << 0 << "" << false;
    QTest::newRow("Pseudo") << "Pseudo-Interface 1" << false << mac << -1 << 0 << "" << false;
    QTest::newRow("isatap") << "isatap.{4F1C2A9B}" << false << mac << -1 << 0 << "" << false;
    QTest::newRow("virtualbox in lower case")
        << "virtualbox host-only" << false << mac << -1 << 0 << "" << true;
    QTest::newRow("TEREDO in capitals") << "TEREDO adapter" << false << mac << -1 << 0 << "" << true;
    QTest::newRow("ISATAP in capitals") << "ISATAP.{4F1C2A9B}" << false << mac << -1 << 0 << "" << true;
    // Loopback never counts, whatever its name and address.
    QTest::newRow("loopback with an address")
        << "Ethernet 7" << true << "52:54:00:12:34:56" << -1 << 0 << "" << false;
    // All-zero addresses (of the first six parts) and empty ones count for nothing.
    QTest::newRow("six 00 parts") << "eth9" << false << "00:00:00:00:00:00" << -1 << 0 << "" << false;
    QTest::newRow("eight parts, first six 00")
        << "ib0" << false << "00:00:00:00:00:00:00:01" << -1 << 0 << "" << false;
    QTest::newRow("no hardware address") << "tun0" << false << "" << -1 << 0 << "" << false;
    QTest::newRow("last part 01") << "eth9" << false << "00:00:00:00:00:01" << -1 << 0 << "" << true;
    QTest::newRow("a real adapter") << "eth9" << false << "52:54:00:12:34:56" << -1 << 0 << "" << true;
    // Leaf 1's EBX names the core the code runs on: it never counts. Every other register does,
    // leaves 2 and 3 included.
    QTest::newRow("leaf 1 EBX") << "" << false << "" << 1 << 1 << "" << false;
    QTest::newRow("leaf 1 EAX") << "" << false << "" << 1 << 0 << "" << true;
    QTest::newRow("leaf 1 ECX") << "" << false << "" << 1 << 2 << "" << true;
    QTest::newRow("leaf 0 EBX") << "" << false << "" << 0 << 1 << "" << true;
    QTest::newRow("leaf 2 EDX") << "" << false << "" << 2 << 3 << "" << true;
    QTest::newRow("leaf 3 EAX") << "" << false << "" << 3 << 0 << "" << true;
    QTest::newRow("host name") << "" << false << "" << -1 << 0 << "arm-dispatch-2" << true;
}

void TestArmId::whatChangesTheIdentifier()
{
    QFETCH(QString, adapterName);
    QFETCH(bool, loopback);
    QFETCH(QString, address);
    QFETCH(int, leaf);
    QFETCH(int, reg);
    QFETCH(QString, host);
    QFETCH(bool, changes);

    FakeWorkstationInfo info;
    const quint32 before = armId(info);
    if (!adapterName.isEmpty()) {
        const auto flags =
            loopback ? (upFlags | QNetworkInterface::IsLoopBack) : QNetworkInterface::InterfaceFlags(upFlags);
        info.list.append({QStringLiteral("if%1").arg(info.list.size()), adapterName, flags, address});
    }
    if (leaf >= 0) {
        WorkstationInfo::CpuidRegisters r = info.leaves.value(quint32(leaf));
        registerOf(r, reg) ^= 0x00010001;
        info.leaves.insert(quint32(leaf), r);
    }
    if (!host.isEmpty())
        info.host = host;
    QCOMPARE(armId(info) != before, changes);
}

// The hashed text, spelled out: each register as a signed decimal (leaf 1's EBX as 0), the adapters'
// addresses with their colons, the host name; the digest's five words folded by XOR, shown byte by byte.
void TestArmId::textOfProcessorAdaptersAndHost()
{
    FakeWorkstationInfo info;
    info.leaves.clear();
    info.leaves.insert(0, {1, 2, 3, 4});
    info.leaves.insert(1, {5, 0xDEAD, 0xFFFFFFFF, 0x80000000});
    info.leaves.insert(3, {7, 8, 9, 10}); // leaf 2 reads as zeros
    info.list = {
        {QStringLiteral("eth0"), QStringLiteral("eth0"), upFlags, QStringLiteral("AA:BB:CC:DD:EE:FF")},
        {QStringLiteral("lo"), QStringLiteral("lo"), upFlags | QNetworkInterface::IsLoopBack,
         QStringLiteral("00:00:00:00:00:00")},
        {QStringLiteral("eth1"), QStringLiteral("eth1"), upFlags, QStringLiteral("00:00:00:00:00:01")}};
    info.host = QStringLiteral("пост-1");

    const QByteArray text = QStringLiteral("1234"
                                           "50-1-2147483648"
                                           "0000"
                                           "78910"
                                           "AA:BB:CC:DD:EE:FF"
                                           "00:00:00:00:00:01"
                                           "пост-1")
                                .toUtf8();
    const QByteArray digest = QCryptographicHash::hash(text, QCryptographicHash::Sha1);
    QByteArray folded(4, 0);
    for (int j = 0; j < 4; ++j) {
        for (int k = j; k < 20; k += 4)
            folded[j] = char(folded[j] ^ digest[k]);
    }
    QCOMPARE(armIdHex(armId(info)), QString::fromLatin1(folded.toHex()));
}

void TestArmId::hexIsLeastSignificantByteFirst_data()
{
    QTest::addColumn<quint32>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("12345678") << quint32(0x12345678) << "78563412";
    QTest::newRow("leading zeros kept") << quint32(0x0000000A) << "0a000000";
    QTest::newRow("zero") << quint32(0) << "00000000";
    QTest::newRow("all set") << quint32(0xFFFFFFFF) << "ffffffff";
    QTest::newRow("lower case") << quint32(0xABCDEF01) << "01efcdab";
}

void TestArmId::hexIsLeastSignificantByteFirst()
{
    QFETCH(quint32, value);
    QFETCH(QString, text);
    QCOMPARE(armIdHex(value), text);
}

// Without the processor identification instruction, the machine id is the processor's piece.
void TestArmId::machineIdStandsInForCpuid()
{
    FakeWorkstationInfo withCpuid;
    const quint32 cpuidBased = armId(withCpuid);
    withCpuid.machine = QByteArrayLiteral("0123456789abcdef0123456789abcdef");
    QCOMPARE(armId(withCpuid), cpuidBased);

    FakeWorkstationInfo without;
    without.hasCpuid = false;
    const quint32 machineBased = armId(without);
    QVERIFY(machineBased != cpuidBased);
    QCOMPARE(armId(without), machineBased);
    without.machine = QByteArrayLiteral("0123456789abcdef0123456789abcdef");
    QVERIFY(armId(without) != machineBased);
}

void TestArmId::realMachineIsStable()
{
    const QString first = armIdHex(armId());
    const QString second = armIdHex(armId());
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{8}$")).match(first).hasMatch(), qPrintable(first));
    QCOMPARE(second, first);
}

QTEST_GUILESS_MAIN(TestArmId)
#include "tst_armid.moc"
