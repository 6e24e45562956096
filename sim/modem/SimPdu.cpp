/*
 * Encodes and decodes SMS data units and packed USSD text. deliver() builds an incoming message
 * and parseSubmit() takes an outgoing one apart; both rest on the same two codes, septets packed
 * without gaps and decimal digits stored with their halves swapped. packUssd() and unpackUssd()
 * add the carriage return rule that tells a text of 7 characters from one of 8.
 */
#include "SimPdu.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <QTimeZone>

namespace SimPdu {

namespace {

constexpr quint8 carriageReturn = 0x0D;
// The service centre every delivered message names: +79037011111.
const QByteArray serviceCentre = QByteArray::fromHex("07919730071111F1");

QByteArray semiOctets(const QByteArray &digits)
{
    QByteArray text = digits;
    // An odd count is filled up with F: "123" becomes the octets 21 F3. digitsOf() drops that F
    // again.
    if (text.size() % 2)
        text.append('F');
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); i += 2) {
        const QByteArray pair{text.mid(i + 1, 1) + text.mid(i, 1)};
        out.append(QByteArray::fromHex(pair));
    }
    return out;
}

QByteArray digitsOf(const QByteArray &octets)
{
    QByteArray out;
    for (const char c : octets) {
        const QByteArray hex = QByteArray(1, c).toHex().toUpper();
        out.append(hex[1]);
        if (hex[0] != 'F')
            out.append(hex[0]);
    }
    return out;
}

quint8 bcd(int value)
{
    // The units go in the high half, so 25 gives 0x52. Values must lie in 0 to 99.
    return quint8(((value % 10) << 4) | (value / 10));
}

} // namespace

QByteArray pack7(const QByteArray &septets, int fillBits)
{
    const qsizetype bits = fillBits + 7 * septets.size();
    QByteArray out((bits + 7) / 8, '\0');
    for (qsizetype i = 0; i < septets.size(); ++i) {
        for (int b = 0; b < 7; ++b) {
            if (!(quint8(septets[i]) & (1 << b)))
                continue;
            // Bits are laid lowest first from the bottom of each octet: for "hi" the lowest bit of
            // "i" lands in bit 7 of the first octet, giving E8 34.
            const qsizetype at = fillBits + 7 * i + b;
            out[at / 8] = char(quint8(out[at / 8]) | (1 << (at % 8)));
        }
    }
    return out;
}

QByteArray unpack7(const QByteArray &octets, int count, int fillBits)
{
    QByteArray out;
    for (int i = 0; i < count; ++i) {
        quint8 value = 0;
        for (int b = 0; b < 7; ++b) {
            const qsizetype at = fillBits + 7 * qsizetype(i) + b;
            // Too few octets end the text early, so the result can be shorter than count.
            if (at / 8 >= octets.size())
                return out;
            if (quint8(octets[at / 8]) & (1 << (at % 8)))
                value |= quint8(1 << b);
        }
        out.append(char(value));
    }
    return out;
}

QByteArray deliver(const QByteArray &sender, const QString &text, Coding coding, const QDateTime &stamp,
                   const Concat *concat, int dcs)
{
    QByteArray pdu = serviceCentre;
    // 0x40 tells the receiver that the user data begins with a header.
    pdu.append(char(0x04 | (concat ? 0x40 : 0)));

    bool digitsOnly = !sender.isEmpty();
    for (const char c : sender.startsWith('+') ? sender.mid(1) : sender)
        digitsOnly = digitsOnly && c >= '0' && c <= '9';
    if (digitsOnly) {
        const bool international = sender.startsWith('+');
        const QByteArray digits = international ? sender.mid(1) : sender;
        pdu.append(char(digits.size()));
        pdu.append(char(international ? 0x91 : 0x81));
        pdu.append(semiOctets(digits));
    } else {
        QByteArray septets = sender;
        for (char &c : septets)
            c = char(c & 0x7F);
        // The length of a sender name counts used half octets, not letters: 5 letters are 35 bits,
        // hence 9, though they fill 5 octets.
        pdu.append(char((septets.size() * 7 + 3) / 4));
        pdu.append(char(0xD0));
        pdu.append(pack7(septets));
    }

    pdu.append('\0'); // protocol identifier
    // A dcs of zero or more replaces only this octet; the text is still encoded by coding.
    pdu.append(char(dcs >= 0 ? dcs : (coding == Coding::Gsm7 ? 0x00 : 0x08)));

    const QDate date = stamp.date();
    const QTime time = stamp.time();
    pdu.append(char(bcd(date.year() % 100)));
    pdu.append(char(bcd(date.month())));
    pdu.append(char(bcd(date.day())));
    pdu.append(char(bcd(time.hour())));
    pdu.append(char(bcd(time.minute())));
    pdu.append(char(bcd(time.second())));
    // The zone is given in quarter hours, with the sign in bit 3: +3 hours is 12, stored as 0x21,
    // and -5 hours is 20, stored as 0x0A.
    const int quarters = stamp.offsetFromUtc() / 900;
    pdu.append(char(bcd(qAbs(quarters)) | (quarters < 0 ? 0x08 : 0)));

    QByteArray header;
    if (concat) {
        if (concat->wideReference) {
            header = QByteArray::fromHex("060804");
            header.append(char(concat->reference >> 8));
            header.append(char(concat->reference & 0xFF));
        } else {
            header = QByteArray::fromHex("050003");
            header.append(char(concat->reference & 0xFF));
        }
        header.append(char(concat->total));
        header.append(char(concat->sequence));
    }

    if (coding == Coding::Gsm7) {
        QByteArray septets = text.toLatin1();
        for (char &c : septets)
            c = char(c & 0x7F);
        // The text must start on a septet boundary after the header. A 6-octet header has 48 bits,
        // so it takes 7 septets with 1 fill bit; the 7-octet one takes exactly 8. The length octet
        // counts these septets too.
        const int skip = int((header.size() * 8 + 6) / 7);
        const int fill = skip * 7 - int(header.size()) * 8;
        pdu.append(char(skip + septets.size()));
        pdu.append(header);
        pdu.append(pack7(septets, fill));
    } else {
        QStringEncoder encoder(QStringEncoder::Utf16BE);
        const QByteArray body = header + QByteArray(encoder.encode(text));
        pdu.append(char(body.size()));
        pdu.append(body);
    }
    return pdu.toHex().toUpper();
}

Submit parseSubmit(const QByteArray &hex)
{
    Submit result;
    const QByteArray b = QByteArray::fromHex(hex);
    qsizetype p = 0;
    // Moves on by n even when fewer octets are left, so the next bounds check notices a PDU cut
    // short.
    auto take = [&](qsizetype n) {
        const QByteArray out = b.mid(p, n);
        p += n;
        return out;
    };
    if (b.isEmpty())
        return result;
    const int smscLength = quint8(b[0]);
    take(1 + smscLength);
    if (p + 4 > b.size())
        return result;
    const quint8 first = quint8(take(1)[0]);
    if ((first & 0x03) != 0x01)
        return result;
    take(1); // message reference
    const int digits = quint8(take(1)[0]);
    const quint8 type = quint8(take(1)[0]);
    const QByteArray address = take((digits + 1) / 2);
    if (p + 3 > b.size())
        return result;
    result.number = (type == 0x91 ? QByteArray("+") : QByteArray()) + digitsOf(address).left(digits);
    take(1); // protocol identifier
    const quint8 dcs = quint8(take(1)[0]);
    const int validity = (first >> 3) & 3;
    // Format 2 has one octet of validity period, 1 and 3 have seven, and 0 has none.
    take(validity == 2 ? 1 : validity ? 7 : 0);
    if (p >= b.size())
        return result;
    const int length = quint8(take(1)[0]);
    const QByteArray data = b.mid(p);
    if (dcs == 0x08) {
        if (data.size() != length)
            return result;
        QStringDecoder decoder(QStringDecoder::Utf16BE);
        result.text = decoder.decode(data);
    } else if (dcs == 0x00) {
        // The length counts septets here: 10 of them need exactly 9 octets. Missing or surplus
        // octets leave ok false.
        if (data.size() != (length * 7 + 7) / 8)
            return result;
        result.text = QString::fromLatin1(unpack7(data, length));
    } else {
        return result;
    }
    result.tpduLength = int(b.size()) - 1 - smscLength;
    result.ok = true;
    return result;
}

QByteArray packUssd(const QByteArray &text)
{
    QByteArray septets = text;
    for (char &c : septets)
        c = char(c & 0x7F);
    // Eight septets fill 7 octets exactly, and unpackUssd() would take a real final carriage
    // return there for filler; a second one avoids that.
    if (!septets.isEmpty() && septets.size() % 8 == 0 && quint8(septets.back()) == carriageReturn)
        septets.append(char(carriageReturn));
    QByteArray out = pack7(septets);
    // After 7 septets the last octet has 7 spare bits, which as zeros would read as an eighth
    // character. A carriage return is put there instead, above the one bit in use.
    if ((septets.size() * 7) % 8 == 1)
        out.back() = char(quint8(out.back()) | (carriageReturn << 1));
    return out;
}

QByteArray unpackUssd(const QByteArray &octets)
{
    QByteArray septets = unpack7(octets, int(octets.size() * 8 / 7));
    // Only a multiple of 7 octets can hold such a filler: 7 octets unpack to 8 septets, and a
    // final carriage return is dropped.
    if (octets.size() % 7 == 0 && !septets.isEmpty() && quint8(septets.back()) == carriageReturn)
        septets.chop(1);
    return septets;
}

} // namespace SimPdu
