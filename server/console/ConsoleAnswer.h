#pragma once

#include "DeviceTexts.h"

#include <QByteArray>
#include <QMap>
#include <QtGlobal>

// What a console's data answers carry: their kinds, the function numbers of poll and control answers,
// and the readers of their bytes. An answer is taken as long as it is long enough for what it is used
// for; a byte past its end reads as 0.
namespace ConsoleAnswer {

// Kinds of a data answer (payload byte 0).
constexpr quint8 kindEvent = 2;
constexpr quint8 kindEventDateChecked = 4;
constexpr quint8 kindPoll = 8;     // [8, command sequence, function, data...]
constexpr quint8 kindControl = 10; // [10, command sequence, device, function, data...]

// Functions of poll answers (payload byte 2).
constexpr quint8 pollConsoleInfo = 3; // model, version (low byte first)
constexpr quint8 pollClock = 5;       // the console's date and time in the last six bytes
constexpr quint8 pollDeviceList = 6;  // two maps of 16 bytes, one bit per device address
constexpr quint8 pollDevice = 7;      // address, type, version (low byte first)
constexpr int deviceMapSize = 16;
constexpr int firstDeviceMap = 3;
constexpr int secondDeviceMap = firstDeviceMap + deviceMapSize;
constexpr int polledAddresses = 128;

// Functions of control answers (payload byte 3).
constexpr quint8 answerDescription = 0; // as answerDescribed
constexpr quint8 answerDescribed = 14;  // type, version (low byte first)
constexpr quint8 answerState = 26;      // zone (0: the device), state codes
constexpr quint8 answerValue = 28;      // zone, measured value
constexpr quint8 answerExit = 58;       // exitStateTag, exit state
constexpr quint8 answerReader = 72;     // reader, reader state
constexpr quint8 answerObjects = 88;    // object class, object records
constexpr quint8 exitStateTag = 7;
constexpr int controlMinSize = 4;      // shorter: a description of type 0, version 0
constexpr int zoneStateMinSize = 6;    // a zone state answer with at least one code
constexpr int objectRecordsFrom = 5;   // first object record of function 88
constexpr int objectAnswerMinSize = 9; // an object answer shorter than this is ignored
constexpr int objectRecordHeader = 3;  // object number, sub-type, count of data bytes

// Device state codes: tamper (high byte of the device state word) and power (low byte).
constexpr quint8 tamperOpened = 149;
constexpr quint8 tamperClosed = 152;
constexpr quint8 powerMainFault = 198;
constexpr quint8 powerReserveFault = 199;
inline bool isTamperCode(quint8 code)
{
    return code == tamperOpened || code == tamperClosed;
}
inline bool isPowerCode(quint8 code)
{
    return code == powerMainFault || code == powerReserveFault;
}

// Bits of codeFlags: the device's tamper or power code came from a state answer.
constexpr quint8 tamperFromState = 0x01;
constexpr quint8 powerFromState = 0x02;

// Devices that report their readers and door exits.
using ::hasReaders;

inline quint8 byteAt(const QByteArray &bytes, qsizetype index)
{
    return index >= 0 && index < bytes.size() ? quint8(bytes.at(index)) : 0;
}

// Two bytes, low byte first.
inline quint16 wordAt(const QByteArray &bytes, qsizetype index)
{
    return quint16(byteAt(bytes, index) | byteAt(bytes, index + 1) << 8);
}

inline quint16 objectKey(quint8 device, quint8 number)
{
    return quint16(device << 8 | number);
}

// Stores a device or exit code the console reported; true when the map changed (and must be saved).
template <typename Key> bool storeCode(QMap<Key, quint8> &codes, Key key, quint8 code)
{
    const auto stored = codes.constFind(key);
    if (stored != codes.constEnd() && stored.value() == code)
        return false;
    codes.insert(key, code);
    return true;
}

} // namespace ConsoleAnswer
