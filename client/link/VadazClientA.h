#pragma once

#include <QSet>
#include <QString>
#include <QtGlobal>

// The device-command interface of one server link: console objects, plan scenes and views send their
// operators' commands through it and ask it what the operator may do. Every command is one request to
// the server, which checks the rights again; nothing is answered, the effect comes back as a state
// change. A command made while the link is down is lost.
//
// Object numbers are device address << 8 | element number.
class VadazClientA
{
public:
    // The operator logged in on the server; empty when none.
    virtual QString operatorName() const = 0;
    // Whether the operator may arm (1) or disarm (2) a zone, control a relay (3) or a reader (4).
    virtual bool checkAccess1(quint8 console, quint16 zone) const = 0;
    virtual bool checkAccess2(quint8 console, quint16 zone) const = 0;
    virtual bool checkAccess3(quint8 console, quint16 relay) const = 0;
    virtual bool checkAccess4(quint8 console, quint16 reader) const = 0;
    // Relay action (1 on, 2 off) with a program and its two times.
    virtual void controlRelay(quint8 console, quint16 relay, quint8 action, quint8 program, quint16 time1,
                              quint16 time2) = 0;
    // Reader action 0-7 (door, reader and exit button modes).
    virtual void controlReader(quint8 console, quint16 reader, quint8 action) = 0;
    // Zone code for a set of zones (0 disarm, 2 arm, 9 fire test, 10 its end).
    virtual void controlObjectSet(quint8 console, const QSet<quint16> &zones, quint8 code) = 0;
    // The size of a zone's measurement history on the server.
    virtual void requestAdcHistorySize(quint8 console, quint16 zone) = 0;
    // Current values of a kind (0 measured value, 7 counter, 8 interval, 10 dust level).
    virtual void requestValues(quint8 console, const QSet<quint16> &zones, quint8 kind) = 0;
    virtual void sendDeviceBeep(quint8 console, quint8 device, quint8 action) = 0;
    virtual void sendDeviceText(quint8 console, quint8 device, const QString &text) = 0;
    virtual void addNote(quint8 console, quint16 partition, const QString &text) = 0;

protected:
    // Never deleted through the interface: the link owns itself.
    ~VadazClientA() = default;
};
