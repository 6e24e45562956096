#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <initializer_list>

// The commands of a В3000-2 access controller and the codes of its answers, as the key programmer's
// direct link sends them and as the server has an access-control console forward them.
namespace ControllerBus {

// Commands, each with the code of its answer.
constexpr quint8 readMemory = 5; // a memory byte: [address low, address high]
constexpr quint8 answerMemory = 6;
constexpr quint8 writeMemory = 9; // [address low, address high, value]
constexpr quint8 describe = 13;   // type and firmware version
constexpr quint8 answerDescribe = 14;
constexpr quint8 answerDescribeOld = 0;
constexpr quint8 keysDone = 23; // closes a key write
constexpr quint8 answerKeysDone = 24;
constexpr quint8 readKey = 29; // [0, record low, record high]
constexpr quint8 answerReadKey = 30;
constexpr quint8 writeKey = 37; // [tag, record low, record high, key record]
constexpr quint8 answerWriteKey = 38;
constexpr quint8 setClock = 41; // [hour, minute, second, day, month, year % 100]
constexpr quint8 answerClockSet = 42;
constexpr quint8 writeCount = 61; // [register, count low, count high]
constexpr quint8 answerCount = 62;
constexpr quint8 readCount = 63; // [register, 0]

constexpr quint8 countRegister = 40;
// Firmware 1.02 keeps its key count in two memory bytes.
constexpr quint16 singleByteCountVersion = 102;
constexpr quint8 countLowByte = 46;
constexpr quint8 countHighByte = 47;
constexpr quint8 keyRecordTag = 12;
constexpr quint8 keyWritten = 1; // status of a stored record
constexpr quint16 newRecord = 0xFFFF;

constexpr quint8 controllerType = 16; // В3000-2
// The capacity of a controller that does not report one.
constexpr quint16 defaultKeyCapacity = 4096;

// True when `code` is a code the controller answers `command` with.
constexpr bool answers(quint8 command, quint8 code)
{
    switch (command) {
    case describe:
        return code == answerDescribe || code == answerDescribeOld;
    case readMemory:
    case writeMemory:
        return code == answerMemory;
    case keysDone:
        return code == answerKeysDone;
    case readKey:
        return code == answerReadKey;
    case writeKey:
        return code == answerWriteKey;
    case setClock:
        return code == answerClockSet;
    case readCount:
    case writeCount:
        return code == answerCount;
    default:
        return false;
    }
}

// True when `command` only reads from the controller: sent twice, it changes nothing.
constexpr bool onlyReads(quint8 command)
{
    return command == describe || command == readMemory || command == readKey || command == readCount;
}

// A command's bytes from their values (each taken modulo 256).
inline QByteArray bytesOf(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int value : values)
        out.append(char(value & 0xFF));
    return out;
}

} // namespace ControllerBus
