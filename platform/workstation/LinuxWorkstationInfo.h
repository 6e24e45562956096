#pragma once

#include "WorkstationInfo.h"

// The workstation on Linux: CPUID through <cpuid.h> (none off x86), the machine id of the installed
// system, the host name, and the adapters Qt lists that are backed by a device
// ("<net folder>/<name>/device" exists). Container bridges, tunnels and veth pairs come and go with
// the software that makes them; leaving them out keeps the identifier of the machine stable.
class LinuxWorkstationInfo : public WorkstationInfo
{
public:
    // netFolder: where the kernel lists the network interfaces (a test may point it elsewhere).
    explicit LinuxWorkstationInfo(const QString &netFolder = QStringLiteral("/sys/class/net"));

    std::optional<CpuidRegisters> cpuid(quint32 leaf) const override;
    QByteArray machineId() const override;
    QList<Adapter> adapters() const override;
    QString hostName() const override;

private:
    QString netFolder;
};
