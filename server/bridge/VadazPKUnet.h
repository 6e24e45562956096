#pragma once

#include "VadazPKUnetC.h"
#include "VadazPKUnetS.h"
#include "VadazPaswd.h"

// A console that another server polls and this server shows: the same configuration, password record,
// live state, journals and measurement history as a polled console, and the same command interface,
// so the client services and the scripts use it like any other console. Its state is written by its
// bridge client from what the connector reports; every command becomes one request of the bridge
// client to the connector, which carries it out on the real console.
//
// Origin words go to the connector with bit 15 set: the connector names such an origin from the
// workstation and operator names this server sent it.
//
// The forwarding operations run on the caller's thread and take no lock. While no bridge client is
// attached (a short window during start-up) a command is refused with a log line. While the bridge
// client has no connection its requests are dropped by the bridge server.
class VadazPKUnet : public virtual VadazPKUnetC, public virtual VadazPKUnetS, public virtual VadazPaswd
{
public:
    // Bit 15 of an origin word: the words of this server's operators as the connector sees them.
    static constexpr quint16 peerOriginBit = 0x8000;

    VadazPKUnet();
    ~VadazPKUnet() override;

    void setRlOrigin(quint16 relay, CommandOrigin origin) override;
    void setRdOrigin(quint16 reader, CommandOrigin origin) override;
    void setShOrigin(quint16 zone, CommandOrigin origin) override;
    void setShOrigins(const QSet<quint16> &zones, CommandOrigin origin) override;
    // Asks the connector for its count and returns the count it reported last (not cleared).
    quint32 takeExchangeCount() override;
    void controlSh(quint16 zone, quint8 action) override;
    void controlShs(const QSet<quint16> &zones, quint8 action) override;
    void controlRelay(quint16 relay, quint8 action, quint8 program, quint16 time1, quint16 time2) override;
    void controlReader(quint16 reader, quint8 action) override;
    void queryADC(quint16 object) override;
    void requestParam(quint16 object, quint8 kind) override;
    void requestParams(const QSet<quint16> &objects, quint8 kind) override;
    void sendDeviceBeep(quint8 device, quint8 action) override;
    void sendDeviceText(quint8 device, const QString &text) override;

private:
    // The attached bridge client, or null after logging the refusal of the command.
    VadazClientA *client(const char *command) const;
};
