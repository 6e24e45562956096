/*
 * Builds the payload bytes of one console request from a queued command, or an empty array when
 * the command cannot be sent. A common head is written first, then a switch on the code adds that
 * command's arguments, with two helpers for the clock time and the relay block. No state is kept
 * between calls: the sequence number and the time come from the caller.
 */
#include "PkuCommand.h"

#include "ConsoleFrame.h"

#include <QDataStream>

void appendClockBytes(QByteArray &bytes, const QDateTime &localTime)
{
    const QDate date = localTime.date();
    const QTime time = localTime.time();
    bytes.append(char(time.hour()));
    bytes.append(char(time.minute()));
    bytes.append(char(time.second()));
    bytes.append(char(date.day()));
    bytes.append(char(date.month()));
    bytes.append(char(date.year() % 100));
}

// The relay block: program, time 1, time 2 as the interface streams them (big-endian); the console
// takes the program first and each time low byte first. Missing bytes read as 0.
static void appendRelayBlock(QByteArray &payload, const QByteArray &data)
{
    // QDataStream reads big-endian by default, so data 01 01 2C 00 05 gives program 1 and times
    // 300 and 5, and goes out as 01 2C 01 05 00.
    QDataStream in(data);
    qint8 program = 0;
    qint16 time1 = 0;
    qint16 time2 = 0;
    in >> program >> time1 >> time2;
    payload.append(char(program));
    payload.append(char(quint16(time1) & 0xFF));
    payload.append(char(quint16(time1) >> 8));
    payload.append(char(quint16(time2) & 0xFF));
    payload.append(char(quint16(time2) >> 8));
}

QByteArray encodeCommandPayload(const PkuCommand &command, quint8 commandSequence, const QDateTime &localTime)
{
    QByteArray payload;
    payload.append(char(command.commandClass()));
    payload.append(char(commandSequence));
    // Class 9 takes param1 ahead of the function number, so its cases below must not add it again;
    // ReadDevice is class 7 and appends param1 itself.
    if (command.commandClass() == PkuCommand::controlClass)
        payload.append(char(command.param1));
    payload.append(char(command.function()));

    switch (command.code) {
    case PkuCommand::PollGeneral:
        payload.append(char(0x5F));
        break;
    case PkuCommand::ReadConsoleInfo:
    case PkuCommand::ReadConsoleClock:
    case PkuCommand::ReadDeviceList:
        break;
    case PkuCommand::SetConsoleClock:
        appendClockBytes(payload, localTime);
        break;
    case PkuCommand::ReadDevice:
        payload.append(char(command.param1));
        break;
    case PkuCommand::DescribeDevice:
        payload.append(2, char(0));
        break;
    case PkuCommand::ControlZone:
        payload.append(char(command.param2));
        payload.append(char(command.param3));
        // The tail ends in a zero byte, so its length is passed explicitly; an append that stops
        // at the terminator would drop that byte.
        if (command.param3 == PkuCommand::zoneActionWithTail)
            payload.append("\x10\x0E\x00", 3);
        break;
    case PkuCommand::ControlRelay:
        payload.append(char(command.param2));
        payload.append(char(command.param3));
        if (!command.data.isEmpty())
            appendRelayBlock(payload, command.data);
        break;
    case PkuCommand::ReadZoneState:
    case PkuCommand::ReadValue:
    case PkuCommand::ReadReaderState:
        payload.append(char(command.param2));
        payload.append(char(0));
        break;
    case PkuCommand::ControlReader:
        // The action precedes the reader number here, the reverse of the zone and relay commands.
        payload.append(char(command.param3));
        payload.append(char(command.param2));
        break;
    case PkuCommand::DeviceOutput:
        payload.append(char(command.param2));
        if (command.param2 == PkuCommand::beepFunction) {
            payload.append(char(command.param3));
        } else if (command.param2 == PkuCommand::textFunction) {
            // Cut before the length byte is written, so the two agree: 20 bytes of text go out as
            // 16 and the first 16 bytes.
            const QByteArray text = command.data.left(PkuCommand::maxTextLength);
            payload.append(char(text.size()));
            payload.append(text);
        } else {
            return {};
        }
        break;
    case PkuCommand::ReadExitState:
        payload.append(char(command.param2));
        payload.append(char(command.param3));
        break;
    case PkuCommand::ReadObjects:
        payload.append(char(command.param2));
        payload.append(char(command.param3));
        // Each unit number is one byte, so the size is also the unit count: units 1, 2 and 5 go
        // out as 03 01 02 05.
        payload.append(char(command.data.size()));
        payload.append(command.data);
        break;
    default:
        return {};
    }
    // ReadObjects data is not cut above, so the limit is tested on the finished payload; exactly
    // maxPayload bytes still pass.
    if (payload.size() > ConsoleFrame::maxPayload)
        return {};
    return payload;
}
