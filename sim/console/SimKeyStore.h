#pragma once

#include "SimModel.h"

#include <QByteArray>

// The key memory of an access controller behind the console: the device commands that read and
// write its key count, its key records and single memory bytes. The console forwards these
// commands to the controller and hands its answer back as a device answer.
class SimKeyStore
{
public:
    // True when `function` is one of the key commands.
    static bool handles(quint8 function);

    // Runs one key command on the controller's memory and returns the answer payload
    // ([10][sequence][address][answer code][data]); `changed` is set when the memory changed.
    static QByteArray execute(SimDevice &device, quint8 sequence, quint8 function, const QByteArray &params,
                              bool *changed);

    // The capacity the controller reports (its configured one, 4096 when none is set).
    static quint16 capacity(const SimDevice &device);

private:
    static QByteArray countAnswer(const SimDevice &device);
    static QByteArray readRecord(const SimDevice &device, quint16 number);
    static bool writeRecord(SimDevice &device, quint16 number, const QByteArray &record);
    static void setCount(SimDevice &device, quint16 count);
};
