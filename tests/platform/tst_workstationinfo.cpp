#include "LinuxWorkstationInfo.h"

#include <QDir>
#include <QFile>
#include <QNetworkInterface>
#include <QTemporaryDir>
#include <QTest>

// The Linux workstation layer: the adapters it lists are exactly the interfaces the kernel backs by a
// device, in the system's order; the processor answers CPUID on x86; the machine id and host name
// are the system's.
class TestWorkstationInfo : public QObject
{
    Q_OBJECT
private slots:
    void listsOnlyDeviceBackedInterfaces();
    void processorIdentifiesItself();
    void identityIsTheSystems();
};

void TestWorkstationInfo::listsOnlyDeviceBackedInterfaces()
{
    const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
    QVERIFY(!all.isEmpty());

    // A net folder of our own: every second interface of the system is backed by a device.
    QTemporaryDir net;
    QVERIFY(net.isValid());
    QStringList backed;
    for (int i = 0; i < all.size(); ++i) {
        QVERIFY(QDir().mkpath(net.filePath(all.at(i).name())));
        if (i % 2 == 0) {
            QVERIFY(QDir().mkpath(net.filePath(all.at(i).name() + QStringLiteral("/device"))));
            backed << all.at(i).name();
        }
    }
    QStringList listed;
    const LinuxWorkstationInfo info(net.path());
    for (const WorkstationInfo::Adapter &a : info.adapters()) {
        listed << a.name;
        const QNetworkInterface real = QNetworkInterface::interfaceFromName(a.name);
        QCOMPARE(a.hardwareAddress, real.hardwareAddress());
        QCOMPARE(a.humanReadableName, real.humanReadableName());
        QCOMPARE(a.flags, real.flags());
    }
    QCOMPARE(listed, backed);

    // Nothing backed: nothing listed (loopback, bridges, tunnels and veth pairs have no device).
    QTemporaryDir empty;
    QVERIFY(LinuxWorkstationInfo(empty.path()).adapters().isEmpty());
}

void TestWorkstationInfo::processorIdentifiesItself()
{
    const LinuxWorkstationInfo info;
#if defined(__i386__) || defined(__x86_64__)
    const auto leaf0 = info.cpuid(0);
    QVERIFY(leaf0.has_value());
    // EBX, EDX, ECX spell the vendor in twelve printable characters.
    QByteArray vendor;
    for (const quint32 r : {leaf0->ebx, leaf0->edx, leaf0->ecx})
        vendor.append(reinterpret_cast<const char *>(&r), 4);
    for (const char c : vendor)
        QVERIFY2(c >= 0x20 && c < 0x7F, vendor.toHex().constData());
    // Asked twice, a leaf answers the same (leaf 1's EBX names the core and may differ).
    const auto leaf0again = info.cpuid(0);
    QCOMPARE(leaf0again->eax, leaf0->eax);
    QCOMPARE(leaf0again->ebx, leaf0->ebx);
    QVERIFY(info.cpuid(3).has_value());
#else
    QVERIFY(!info.cpuid(0).has_value());
#endif
}

// The machine id and host name are the system's own.
void TestWorkstationInfo::identityIsTheSystems()
{
    const LinuxWorkstationInfo info;
    QFile hostFile(QStringLiteral("/proc/sys/kernel/hostname"));
    QVERIFY(hostFile.open(QIODevice::ReadOnly));
    QCOMPARE(info.hostName(), QString::fromUtf8(hostFile.readAll().trimmed()));
    QFile idFile(QStringLiteral("/etc/machine-id"));
    if (!idFile.open(QIODevice::ReadOnly))
        QSKIP("this system has no /etc/machine-id");
    QCOMPARE(info.machineId(), idFile.readAll().trimmed());
}

QTEST_GUILESS_MAIN(TestWorkstationInfo)
#include "tst_workstationinfo.moc"
