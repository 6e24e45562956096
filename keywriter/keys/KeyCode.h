#pragma once

#include "ConsoleCrc.h"

#include <QByteArray>
#include <QChar>
#include <QHash>
#include <QString>

#include <array>

// Key codes. A code has a text form (lower-case hex: what the user types and sees, what keys.csv and
// the SQL tables hold, the key of every per-controller map) and an 8-byte form (what key lists, key
// files, device messages and controller records carry), byte 0 being the value of text digits 1-2.
//
//   full code  16 hex digits: CRC byte, 48-bit serial number, family byte (a 1-Wire number)
//   short code 0-12 hex digits, kept under family 0xF0: [CRC, the digits padded on the left with "f"
//              to 12, 0xF0]; "f" is the padding, so a short code holding "f" does not come back
//
// Both byte forms are valid 1-Wire numbers: the CRC-8 over the 8 bytes in reverse order is 0.

// The 1-Wire CRC-8 (reflected 0x8C, initial 0, no final inversion) is the console link's crc8.
inline constexpr const std::array<quint8, 256> &keyCrcTable = crc8Table;

namespace KeyCode {

constexpr int byteSize = 8;
constexpr int fullDigits = 16;
constexpr int shortDigits = 12;
constexpr quint8 shortFamily = 0xF0;
// Entries of ten digits are completed to a full code of this family.
constexpr int completedInputDigits = 10;
constexpr quint8 completedFamily = 0x01;

} // namespace KeyCode

// The CRC-8 over the bytes taken last byte first (the 1-Wire order of a code in text order).
quint8 keyCrcReversed(const QByteArray &bytes);

// True when every character of the text is a lower-case hex digit.
bool allLowerHex(const QByteArray &text);

// True when the text is 16 hex digits whose bytes, read in reverse, have a CRC-8 of 0.
bool checkKeyCode(const QByteArray &text);

// The text form of an 8-byte code. Other lengths are taken as the controller writers send them:
// padded with zero bytes at the end, or cut to 8.
QByteArray keyCodeText(const QByteArray &bytes);

// The 8-byte form of a full code (16 characters) or a short code (any other length; cut to 12).
QByteArray keyCodeBytes(const QByteArray &text);

// The code text a typed entry gives: white space simplified, lower case, Cyrillic letters on the hex
// keys of the Russian layout taken as those hex letters, other characters outside Latin-1 as byte 0;
// ten hex digits completed to a full code when autoComplete is on; 17 or more characters cut to 16,
// 13-15 to 12, which sets *cut (a cut entry names another key: the key table refuses it). The caller
// checks the result with keyCodeWellFormed (and a full code with checkKeyCode).
QByteArray keyCodeFromInput(const QString &typed, bool autoComplete, bool *cut = nullptr);

// Sort order of code texts: shorter first, then byte by byte (unsigned).
bool keyCodeLess(const QByteArray &a, const QByteArray &b);

// True for the texts that come back unchanged from their byte form: 16 lower-case hex digits with a
// family byte other than f0, or 1-12 lower-case hex digits without "f". Typing, key files and SQL
// accept only these.
bool keyCodeWellFormed(const QByteArray &text);

// The Cyrillic letters that share a key with a Latin hex letter on the Russian layout.
const QHash<QChar, char> &cyrillicHexLetters();
