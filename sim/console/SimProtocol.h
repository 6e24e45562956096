#pragma once

#include "SimModel.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>

// Byte layouts of the console protocol as a console speaks it: request types, answer types, payload
// kinds, function numbers and the builders of the answer payloads. Framing (checksums, stuffing) is
// the project's common framing code; everything inside a frame is built here.
namespace SimProtocol {

// Frame types of requests.
constexpr quint8 requestPoll = 1;
constexpr quint8 requestAck = 5;
constexpr quint8 requestData = 7;

// Frame types of answers; bit 7 tells the server that more data is waiting.
constexpr quint8 answerEmpty = 0x02;
constexpr quint8 answerData = 0x04;
constexpr quint8 answerAck = 0x08;
constexpr quint8 answerMoreWaiting = 0x80;

// First byte of a request payload.
constexpr quint8 classPoll = 7;
constexpr quint8 classDevice = 9;

// First byte of an answer payload.
constexpr quint8 kindEvent = 2;
constexpr quint8 kindEventChecked = 4;
constexpr quint8 kindPollAnswer = 8;
constexpr quint8 kindDeviceAnswer = 10;
constexpr quint8 kindDeviceSilent = 12;

// Functions of class 7 requests (the answer repeats the number).
constexpr quint8 pollMode = 1;
constexpr quint8 pollConsoleInfo = 3;
constexpr quint8 pollSetClock = 4;
constexpr quint8 pollClock = 5;
constexpr quint8 pollDeviceList = 6;
constexpr quint8 pollDeviceInfo = 7;

// Functions of class 9 requests (device commands) and of their answers.
constexpr quint8 fnReadMemory = 5;
constexpr quint8 fnWriteMemory = 9;
constexpr quint8 answerMemory = 6;
constexpr quint8 fnDescribe = 0x0D;
constexpr quint8 answerDescription = 14;
constexpr quint8 fnZoneControl = 0x13;
constexpr quint8 fnRelayControl = 0x15;
constexpr quint8 fnZoneState = 0x19;
constexpr quint8 answerZoneState = 26;
constexpr quint8 fnMeasure = 0x1B;
constexpr quint8 answerMeasure = 28;
constexpr quint8 fnKeysDone = 23;
constexpr quint8 answerKeysDone = 24;
constexpr quint8 fnReadKey = 29;
constexpr quint8 answerReadKey = 30;
constexpr quint8 fnReaderControl = 0x23;
constexpr quint8 fnDisplay = 0x2B;
constexpr quint8 fnWriteKey = 37;
constexpr quint8 answerWriteKey = 38;
constexpr quint8 fnExitState = 0x39;
constexpr quint8 answerExitState = 58;
constexpr quint8 fnWriteCount = 61;
constexpr quint8 fnReadCount = 63;
constexpr quint8 answerCount = 62;
constexpr quint8 fnReaderState = 0x47;
constexpr quint8 answerReaderState = 72;
constexpr quint8 fnGroupRead = 0x57;
constexpr quint8 answerGroupRead = 88;

// Sub-functions and tags inside device commands.
constexpr quint8 displayBeep = 11;
constexpr quint8 displayText = 12;
constexpr int displayTextMax = 16;
constexpr quint8 exitQueryTag = 7;
constexpr quint8 zoneActionTest = 9; // zone action followed by three more bytes
constexpr quint8 keyRecordTag = 12;
constexpr quint8 keyCountRegister = 40;
constexpr quint8 keyCountLowByte = 46; // memory addresses of the count on single-byte controllers
constexpr quint8 keyCountHighByte = 47;
constexpr quint16 keyRecordNew = 0xFFFF;
constexpr quint16 keyCapacityDefault = 4096;
constexpr quint8 keyWriteOk = 1;
constexpr quint8 deviceSilentReason = 1;

// Classes of the extended read (function 0x57 and its answer 88).
constexpr quint8 groupZones = 2;
constexpr quint8 groupAdc = 4;
constexpr quint8 groupExits = 6;
constexpr quint8 groupCounters = 7;
constexpr quint8 groupIntervals = 8;
constexpr quint8 groupDust = 10;
constexpr quint8 groupRelays = 12;
constexpr quint8 groupRecordSubType = 1;
// Consoles below this version ask for relay ranges [first, last] instead of lists.
constexpr quint16 relayListVersion = 200;

// Tamper and power codes of a device.
constexpr quint8 tamperCodeA = 149;
constexpr quint8 tamperCodeB = 152;
constexpr quint8 powerCodeA = 198;
constexpr quint8 powerCodeB = 199;

// Event payloads hold 10 to 255 bytes; the last six are the date and time.
constexpr int eventMinLength = 10;
constexpr int answerPayloadMax = 255;

// The byte at i as a number; 0 outside the bytes.
int byteAt(const QByteArray &bytes, int i);

// hour, minute, second, day, month, year - 2000
QByteArray clockBytes(const QDateTime &time);
// The time given by clockBytes' layout at `bytes`; invalid when the bytes name no date.
QDateTime clockFromBytes(const QByteArray &bytes, int offset);

// The payload length an event takes when none is given: from its key, other1 and other2 fields.
int eventLength(const SimEvent &event);
// The event's answer payload (kind, device, code, unit, extra bytes, date and time). `now` is the
// console's clock, used when the event carries no time of its own.
QByteArray eventPayload(const SimEvent &event, const QDateTime &now);

// The two 128-bit presence maps of the device list answer (32 bytes, one bit per address).
QByteArray presenceMaps(const QMap<quint8, SimDevice> &devices);

// A key code as it travels: padded with zero bytes or cut to 8 bytes, then last byte first.
QByteArray keyWireBytes(const QByteArray &code);
// The inverse of keyWireBytes for 8 wire bytes.
QByteArray keyFromWire(const QByteArray &wire);
// Date bytes of a key record: day, month, year - 2000; 0xFF 0xFF 0xFF for an invalid date.
QByteArray keyDateBytes(const QDate &date);

} // namespace SimProtocol
