#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkInterface>
#include <QString>
#include <QtGlobal>

#include <optional>

// What the operator client's workstation identifier is made of: the processor's identification values,
// the machine's network adapters and its host name. The client reaches them only through this
// interface; the process uses a LinuxWorkstationInfo, tests a FakeWorkstationInfo.
class WorkstationInfo
{
public:
    struct CpuidRegisters
    {
        quint32 eax = 0;
        quint32 ebx = 0;
        quint32 ecx = 0;
        quint32 edx = 0;
    };

    struct Adapter
    {
        QString name;              // the system's name ("enp3s0")
        QString humanReadableName; // the name shown to users
        QNetworkInterface::InterfaceFlags flags;
        QString hardwareAddress; // Qt's text form: upper-case hex pairs joined by ':'; may be empty
    };

    WorkstationInfo() = default;
    virtual ~WorkstationInfo();
    WorkstationInfo(const WorkstationInfo &) = delete;
    WorkstationInfo &operator=(const WorkstationInfo &) = delete;

    // The four output registers of the processor identification instruction for a leaf (sub-leaf 0),
    // whatever the processor's highest leaf; nothing where the processor has no such instruction.
    virtual std::optional<CpuidRegisters> cpuid(quint32 leaf) const = 0;
    // A stable identity of the installed system, for machines without that instruction.
    virtual QByteArray machineId() const = 0;
    // The network adapters in the order the system lists them.
    virtual QList<Adapter> adapters() const = 0;
    virtual QString hostName() const = 0;

    // The machine this process runs on (a LinuxWorkstationInfo).
    static const WorkstationInfo &system();
};
