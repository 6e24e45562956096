#pragma once

#include "VadazPKUnetS.h"

// A console object with configuration and live state as the real ones have them, whose commands go
// nowhere and which polls nothing. Tests and benchmarks that need only a console's model derive from it.
// (Header only: its users link the server library.)
class QuietConsole : public VadazPKUnetS
{
public:
    void setRlOrigin(quint16, CommandOrigin) override {}
    void setRdOrigin(quint16, CommandOrigin) override {}
    void setShOrigin(quint16, CommandOrigin) override {}
    void setShOrigins(const QSet<quint16> &, CommandOrigin) override {}
    quint32 takeExchangeCount() override { return 0; }
    void controlSh(quint16, quint8) override {}
    void controlShs(const QSet<quint16> &, quint8) override {}
    void controlRelay(quint16, quint8, quint8, quint16, quint16) override {}
    void controlReader(quint16, quint8) override {}
    void queryADC(quint16) override {}
    void requestParam(quint16, quint8) override {}
    void requestParams(const QSet<quint16> &, quint8) override {}
    void sendDeviceBeep(quint8, quint8) override {}
    void sendDeviceText(quint8, const QString &) override {}
};
