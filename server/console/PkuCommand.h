#pragma once

#include "CommandRequester.h"

#include <QByteArray>
#include <QDateTime>
#include <QtGlobal>

// One command waiting for a console: what the command interface queues and the polling thread frames.
//
// code: bits 8-15 the class (7 a poll request, 9 a control command), bits 0-7 the function number the
// console receives; 0 means no command. A 16-bit object key (zone, relay, reader, exit) is
// (device address << 8) | number on the device and travels as param1 = high byte, param2 = low byte.
struct PkuCommand
{
    // The codes the server queues. The argument columns say what param1, param2, param3 and data hold.
    enum Code : quint32
    {
        None = 0,
        PollGeneral = 0x0701,      // -
        ReadConsoleInfo = 0x0703,  // - (console model and version)
        SetConsoleClock = 0x0704,  // - (the host's local time goes out as six bytes)
        ReadConsoleClock = 0x0705, // -
        ReadDeviceList = 0x0706,   // - (device presence maps)
        ReadDevice = 0x0707,       // device
        DescribeDevice = 0x090D,   // device
        ControlZone = 0x0913,      // zone high, zone low, action
        ControlRelay = 0x0915,    // relay high, relay low, action; data: program, time 1, time 2 (big-endian)
        ReadZoneState = 0x0919,   // device, zone (0: the device itself)
        ReadValue = 0x091B,       // device, zone (0: the device's own value)
        ControlReader = 0x0923,   // reader high, reader low, action
        DeviceOutput = 0x092B,    // device, sub-function (beepFunction: action; textFunction: data = text)
        ReadExitState = 0x0939,   // device, exit, exitQueryKind
        ReadReaderState = 0x0947, // device, reader
        ReadObjects = 0x0957      // device, ObjectClass; data: one unit number per byte
    };

    static constexpr quint8 pollClass = 7;
    static constexpr quint8 controlClass = 9;

    // Sub-functions of DeviceOutput.
    static constexpr quint8 beepFunction = 11;
    static constexpr quint8 textFunction = 12;
    // The longest text a device display takes; longer texts are cut.
    static constexpr int maxTextLength = 16;
    // param3 of ReadExitState.
    static constexpr quint8 exitQueryKind = 7;
    // A zone command with this action carries three more bytes.
    static constexpr quint8 zoneActionWithTail = 9;

    // Object classes of ReadObjects (the console answers with the same class).
    enum ObjectClass : quint8
    {
        ZoneStates = 2,
        ZoneValues = 4,
        ExitStates = 6,
        ZoneCounters = 7,
        ZoneIntervals = 8,
        ZoneDust = 10,
        RelayStates = 12
    };

    quint32 code = None;
    quint8 param1 = 0;
    quint8 param2 = 0;
    quint8 param3 = 0;
    QByteArray data;
    // Who asked for an operator's control (told when it is refused); not part of the command's identity.
    CommandRequester requester;

    PkuCommand() = default;
    PkuCommand(quint32 code, quint8 param1 = 0, quint8 param2 = 0, quint8 param3 = 0, QByteArray data = {})
        : code(code), param1(param1), param2(param2), param3(param3), data(std::move(data))
    {}

    bool isEmpty() const { return code == None; }
    quint8 commandClass() const { return quint8(code >> 8); }
    quint8 function() const { return quint8(code); }
    // param1 and param2 read as one object key.
    quint16 objectKey() const { return quint16(param1 << 8 | param2); }

    friend bool operator==(const PkuCommand &a, const PkuCommand &b)
    {
        return a.code == b.code && a.param1 == b.param1 && a.param2 == b.param2 && a.param3 == b.param3 &&
               a.data == b.data;
    }
    friend bool operator!=(const PkuCommand &a, const PkuCommand &b) { return !(a == b); }
};

// Appends the local time as the console clock takes it: hour, minute, second, day, month, year % 100,
// one plain binary byte each.
void appendClockBytes(QByteArray &bytes, const QDateTime &localTime);

// The payload of the request frame that carries the command:
//
//   [class][commandSequence] then [param1][function] for class 9, [function] for class 7,
//   then the bytes of the code.
//
// localTime is what SetConsoleClock sends. An empty result means the command is not sent at all: an
// unknown code, PollUnused, a DeviceOutput with another sub-function, or a payload too long for one
// frame. Rules that depend on the console (a value request to a device without a value of its own,
// pending state marks) are the console object's (VadazPKU::commandPayload).
QByteArray encodeCommandPayload(const PkuCommand &command, quint8 commandSequence,
                                const QDateTime &localTime);
