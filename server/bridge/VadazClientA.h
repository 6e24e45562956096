#pragma once

#include <QSet>
#include <QString>
#include <QtGlobal>

// What a network console asks of its bridge client: every operation sends one request to the server
// that polls the console (the connector). Each operation that sends takes the connector's console
// number first; the network console passes remoteConsole().
//
// The operations take no lock and may be called from any thread; they only build the request and hand
// it on. Nothing waits for an answer: results come back as state changes the connector reports.
class VadazClientA
{
public:
    virtual ~VadazClientA() = default;

    // Zone command for a set of zones (request 0x80).
    virtual void controlObjectSet(quint8 console, const QSet<quint16> &zones, quint8 action) = 0;
    // Relay command with its program and two times (0x81).
    virtual void controlRelay(quint8 console, quint16 relay, quint8 action, quint8 program, quint16 time1,
                              quint16 time2) = 0;
    // Reader command (0x82).
    virtual void controlReader(quint8 console, quint16 reader, quint8 action) = 0;
    // The size of an object's measurement history, and a fresh measurement (0x29).
    virtual void requestAdcHistorySize(quint8 console, quint16 object) = 0;
    // Values of a kind for a set of zones (0x2B).
    virtual void requestValues(quint8 console, const QSet<quint16> &objects, quint8 kind) = 0;
    // Device buzzer (0x83) and display text (0x84).
    virtual void sendDeviceBeep(quint8 console, quint8 device, quint8 action) = 0;
    virtual void sendDeviceText(quint8 console, quint8 device, const QString &text) = 0;
    // The connector's exchange count of the console (0x2D).
    virtual void requestExchangeCount(quint8 console) = 0;
    // The connector's number of the console.
    virtual quint8 remoteConsole() const = 0;
    // Who issued the next command on a relay (0x86), a reader (0x87), a zone or a set of zones (0x85).
    virtual void sendRlOrigin(quint8 console, quint16 relay, quint16 origin) = 0;
    virtual void sendRdOrigin(quint8 console, quint16 reader, quint16 origin) = 0;
    virtual void sendShOrigin(quint8 console, quint16 zone, quint16 origin) = 0;
    virtual void sendShOrigins(quint8 console, const QSet<quint16> &zones, quint16 origin) = 0;
};
