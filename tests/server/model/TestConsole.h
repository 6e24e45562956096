#pragma once

#include "VadazBD.h"

// The most-derived console object of the model tests: state, journals and signals as the console
// objects have them. The controls belong to the console object proper and do nothing here.
class TestConsole : public VadazBD
{
public:
    explicit TestConsole(quint16 number = 0) { pku = number; }
    void controlRelay(quint16, quint8, quint8, quint16, quint16) override {}
    void controlReader(quint16, quint8) override {}
    void controlShs(const QSet<quint16> &, quint8) override {}
    void controlParts(const QSet<quint16> &, quint8) override {}
    void sendDeviceBeep(quint8, quint8) override {}
    void sendDeviceText(quint8, const QString &) override {}
};
