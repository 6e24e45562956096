#pragma once

#include "WorkstationInfo.h"

#include <QMap>

// A workstation for tests: the processor's values, the adapters and the host name are whatever the
// test sets. It starts as a plausible office computer with one wired and one wireless adapter, so
// every test that uses it unchanged gets the same identifier.
class FakeWorkstationInfo : public WorkstationInfo
{
public:
    FakeWorkstationInfo()
    {
        leaves.insert(0, {0x16, 0x756E6547, 0x6C65746E, 0x49656E69}); // "GenuineIntel"
        leaves.insert(1, {0x000906EA, 0x04100800, 0x7FFAFBBF, 0xBFEBFBFF});
        leaves.insert(2, {0x00FEFF01, 0x000000F0, 0x00000000, 0x00C30000});
        leaves.insert(3, {0x00000000, 0x00000000, 0x00000000, 0x00000000});
        const auto up = QNetworkInterface::IsUp | QNetworkInterface::IsRunning |
                        QNetworkInterface::CanBroadcast | QNetworkInterface::CanMulticast;
        list.append(
            {QStringLiteral("enp3s0"), QStringLiteral("enp3s0"), up, QStringLiteral("3C:7C:3F:1E:A4:52")});
        list.append(
            {QStringLiteral("wlp4s0"), QStringLiteral("wlp4s0"), up, QStringLiteral("9C:B6:D0:0F:33:E1")});
        host = QStringLiteral("arm-dispatch-1");
        machine = QByteArrayLiteral("4f1c2a9be07d4c6b8a3e51f0d2c7b914");
    }

    std::optional<CpuidRegisters> cpuid(quint32 leaf) const override
    {
        if (!hasCpuid)
            return std::nullopt;
        return leaves.value(leaf);
    }
    QByteArray machineId() const override { return machine; }
    QList<Adapter> adapters() const override { return list; }
    QString hostName() const override { return host; }

    bool hasCpuid = true;
    QMap<quint32, CpuidRegisters> leaves; // a leaf not listed reads as zeros
    QByteArray machine;
    QList<Adapter> list;
    QString host;
};
