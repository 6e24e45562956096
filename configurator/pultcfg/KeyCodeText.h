#pragma once

#include <QByteArray>
#include <QtGlobal>

// The text form of a key code, the 8 bytes in which a console holds a user's electronic key or
// password (and a duress code):
//   key       byte 0 the family code, bytes 1-6 the serial number (least significant first), byte 7
//             the CRC-8 of bytes 0-6; written as 16 hexadecimal digits of the bytes in reverse order
//             (the CRC first), upper case;
//   password  byte 0 0xF0, then the digits packed two per byte from the last one (an odd count puts an
//             'F' in front of the first digit), 0xFF up to byte 6, byte 7 the CRC-8; written as its
//             1-12 decimal digits.

// The CRC-8 (1-Wire) of the first seven bytes of a code.
quint8 keyCodeCrc(const QByteArray &code);

// The code of a text (its Latin-1 bytes): exactly 16 hexadecimal digits (either case; the CRC byte is
// taken as written, as a key carries it) or 1-12 decimal digits (a password, CRC computed). An empty
// result for any other text, the empty text included.
QByteArray keyCodeFromText(const QByteArray &text);

// The text of a code: empty for a code shorter than 8 bytes or of eight 0xFF bytes; the password's
// digits when byte 0 is 0xF0 and those digits convert back to the same 8 bytes; otherwise the 16
// hexadecimal digits. Bytes after the eighth are ignored.
QByteArray keyCodeToText(const QByteArray &code);
