/*
 * Answers each query from the compiler's CPUID header, Qt or the kernel's interface folder, whose
 * path is the only state an object keeps.
 */
#include "LinuxWorkstationInfo.h"

#include <QFileInfo>
#include <QHostInfo>
#include <QSysInfo>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#define TORV_HAS_CPUID 1
#endif

LinuxWorkstationInfo::LinuxWorkstationInfo(const QString &folder) : netFolder(folder) {}

std::optional<WorkstationInfo::CpuidRegisters> LinuxWorkstationInfo::cpuid(quint32 leaf) const
{
#ifdef TORV_HAS_CPUID
    // __get_cpuid would refuse leaves above the processor's highest; the identifier reads them anyway.
    if (__get_cpuid_max(0, nullptr) == 0)
        return std::nullopt;
    unsigned int a = 0, b = 0, c = 0, d = 0;
    // This macro does no range check, so the test above only shows that CPUID exists; sub-leaf 0
    // is fixed because some leaves, such as 4, answer per sub-leaf.
    __cpuid_count(leaf, 0, a, b, c, d);
    return CpuidRegisters{a, b, c, d};
#else
    Q_UNUSED(leaf);
    return std::nullopt;
#endif
}

QByteArray LinuxWorkstationInfo::machineId() const
{
    return QSysInfo::machineUniqueId();
}

QList<WorkstationInfo::Adapter> LinuxWorkstationInfo::adapters() const
{
    QList<Adapter> list;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &i : interfaces) {
        // With the default folder, enp3s0 stays if /sys/class/net/enp3s0/device exists; the
        // loopback lo has no such entry and is skipped.
        if (!QFileInfo::exists(QStringLiteral("%1/%2/device").arg(netFolder, i.name())))
            continue;
        list.append(Adapter{i.name(), i.humanReadableName(), i.flags(), i.hardwareAddress()});
    }
    return list;
}

QString LinuxWorkstationInfo::hostName() const
{
    return QHostInfo::localHostName();
}
