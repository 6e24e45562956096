#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// The modem side of the SMS and USSD codings (3GPP TS 23.040 and 23.038): SMS-DELIVER PDUs as a
// network hands them to a modem, SMS-SUBMIT PDUs as a terminal gives them, and USSD strings.
// Written as bit streams, independently of the terminal's coder, so that each checks the other.
namespace SimPdu {

enum class Coding
{
    Gsm7,
    Ucs2,
};

struct Concat
{
    quint16 reference = 0;
    quint8 total = 0;
    quint8 sequence = 0;
    bool wideReference = false; // information element 8 (16-bit reference) instead of 0
};

// Septet values (one per byte) packed from bit `fillBits` of the first octet on.
QByteArray pack7(const QByteArray &septets, int fillBits = 0);
// `count` septets read from bit `fillBits` of the first octet on.
QByteArray unpack7(const QByteArray &octets, int count, int fillBits = 0);

// An SMS-DELIVER in upper-case hexadecimal, with a service-centre address in front. The sender is
// "+digits" (international), "digits" (unknown type) or a name (alphanumeric). The time stamp's
// offset from UTC is taken from `stamp`. The data coding scheme is 0x00 or 0x08 unless `dcs` is
// given (0-255).
QByteArray deliver(const QByteArray &sender, const QString &text, Coding coding, const QDateTime &stamp,
                   const Concat *concat = nullptr, int dcs = -1);

struct Submit
{
    bool ok = false;
    QByteArray number; // with '+' for an international number
    QString text;
    int tpduLength = 0; // octets after the service-centre field
};
Submit parseSubmit(const QByteArray &hex);

// USSD strings in GSM 7-bit with the standard's CR padding.
QByteArray packUssd(const QByteArray &text);
QByteArray unpackUssd(const QByteArray &octets);

} // namespace SimPdu
