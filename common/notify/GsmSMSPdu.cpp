// SMS PDU and USSD coding of GsmSMS (3GPP TS 23.040 and 23.038).
#include "GsmSMS.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <QTimeZone>

namespace {

constexpr int maxNumberDigits = 16;
// A full text of 70 units encodes to 140 octets, so the user-data length that buildSubmitPdu
// writes always fits its single octet.
constexpr int maxUcs2Units = 70;
constexpr char carriageReturn = 0x0D;

enum class Alphabet
{
    Gsm7,
    Data8,
    Ucs2,
    Unknown,
};

// The alphabet of a data coding scheme (TS 23.038 section 4). A message class changes where the
// message is stored, not how its text is read.
Alphabet alphabetOf(quint8 dcs)
{
    const quint8 group = dcs >> 4;
    if (group <= 0x7) {
        if (dcs & 0x20) // compressed
            return Alphabet::Unknown;
        // Bits 3 and 2 select the alphabet here: 0x08 gives 2, so UCS2, while 0x04 gives 1, so
        // 8-bit data.
        switch ((dcs >> 2) & 3) {
        case 0:
            return Alphabet::Gsm7;
        case 1:
            return Alphabet::Data8;
        case 2:
            return Alphabet::Ucs2;
        default:
            return Alphabet::Unknown;
        }
    }
    if (group == 0xC || group == 0xD)
        return Alphabet::Gsm7;
    if (group == 0xE)
        return Alphabet::Ucs2;
    if (group == 0xF)
        return (dcs & 0x04) ? Alphabet::Data8 : Alphabet::Gsm7;
    return Alphabet::Unknown;
}

QString septetsAsText(const QByteArray &septets)
{
    return QString::fromLatin1(septets);
}

// Always returns false, so that a decoding step can store its reason and leave in one statement; a
// caller that wants no reason passes null.
bool fail(QString *whyNot, const char *reason)
{
    if (whyNot)
        *whyNot = QString::fromLatin1(reason);
    return false;
}

} // namespace

// Numbers and timestamps travel with the two digits of each octet exchanged. An odd count is
// filled up with F first: "12345" becomes "12345F" and then "2143F5".
QByteArray GsmSMS::swapSemiOctets(const QByteArray &digits)
{
    QByteArray out = digits;
    if (out.size() % 2)
        out.append('F');
    for (qsizetype i = 0; i + 1 < out.size(); i += 2)
        std::swap(out[i], out[i + 1]);
    return out;
}

QByteArray GsmSMS::buildSubmitPdu(const QByteArray &phone, const QString &msg)
{
    const QByteArray number = phone.startsWith('+') ? phone.mid(1) : phone;
    // Only digits go into the address: anything else would reach the modem inside the PDU text.
    if (number.isEmpty() || number.size() > maxNumberDigits)
        return QByteArray();
    for (const char c : number) {
        if (c < '0' || c > '9')
            return QByteArray();
    }
    QString text = msg.left(maxUcs2Units);
    if (!text.isEmpty() && text.back().isHighSurrogate())
        text.chop(1); // never send half of a surrogate pair
    QStringEncoder encoder(QStringEncoder::Utf16BE);
    const QByteArray userData = encoder.encode(text);

    // Zero service-centre length (the modem uses its stored one), then the SMS-SUBMIT first octet
    // without a validity period, then message reference 0.
    QByteArray pdu("000100");
    // The address length counts digits, not octets, and leaves out the F filler: 11 digits are
    // announced as 0b although they take six octets.
    pdu += QByteArray(1, char(number.size())).toHex();
    pdu += "91";
    pdu += swapSemiOctets(number);
    // Protocol identifier 00, then data coding scheme 08 for UCS2. With that scheme the length
    // that follows counts octets, not characters.
    pdu += "0008";
    pdu += QByteArray(1, char(userData.size())).toHex();
    pdu += userData.toHex();
    return pdu;
}

// Keeps the bits not yet written out in acc, lowest first, and adds one octet per round, so each
// round yields a septet and leaves one more bit over. For E8 32 the first round writes 68 ('h')
// and carries the top bit of E8 into the next septet, 65 ('e').
QByteArray GsmSMS::unpack7bit(const QByteArray &octets)
{
    QByteArray out;
    const qsizetype n = octets.size();
    if (n == 0)
        return out;
    quint16 acc = quint8(octets[0]);
    int shift = 0;
    for (qsizetype i = 1; i < n; ++i) {
        out.append(char(acc & 0x7F));
        ++shift;
        acc = quint16((quint8(octets[i]) << shift) | (acc >> 7));
        // After seven rounds the bits left over make a whole septet of their own. Writing it here
        // keeps acc within 16 bits and restarts the pattern: seven octets hold eight septets.
        if (shift == 7) {
            out.append(char(acc & 0x7F));
            acc >>= 7;
            shift = 0;
        }
    }
    // No length is passed in, so zero bits left at the end count as fill and yield no septet.
    // Otherwise one septet is written, and a second only if bits above the seventh are set.
    if (acc == 0)
        return out;
    out.append(char(acc & 0x7F));
    if (acc >= 128)
        out.append(char(acc >> 7));
    return out;
}

// Collects septets in acc, lowest bits first, and writes an octet whenever eight bits are there.
// The five characters "*100#" make 35 bits: four full octets and a fifth holding the last three,
// AA 18 0C 36 02.
QByteArray GsmSMS::packUssd(const QByteArray &septets)
{
    QByteArray values = septets;
    for (char &c : values)
        c = char(c & 0x7F);
    // A wanted CR that ends exactly on an octet boundary would read as padding: add another.
    if (!values.isEmpty() && values.size() % 8 == 0 && values.back() == carriageReturn)
        values.append(carriageReturn);

    QByteArray out;
    quint32 acc = 0;
    int bits = 0;
    for (const char c : values) {
        acc |= quint32(quint8(c)) << bits;
        bits += 7;
        while (bits >= 8) {
            out.append(char(acc & 0xFF));
            acc >>= 8;
            bits -= 8;
        }
    }
    if (bits > 0) {
        // Seven spare bits would read as a trailing '@': they carry a CR instead.
        if (bits == 1)
            acc |= quint32(carriageReturn) << 1;
        out.append(char(acc & 0xFF));
    }
    return out;
}

QByteArray GsmSMS::ussdCommand(const QByteArray &request)
{
    return "AT+CUSD=1,\"" + packUssd(request).toHex() + "\",15\r\n";
}

QString GsmSMS::decodeUcs2(const QByteArray &octets)
{
    QStringDecoder decoder(QStringDecoder::Utf16BE);
    return decoder.decode(octets);
}

// Every coding other than 72 is read as packed 7-bit text.
QString GsmSMS::decodeUssd(const QByteArray &hex, int coding)
{
    const QByteArray octets = QByteArray::fromHex(hex);
    if (coding == 72)
        return decodeUcs2(octets);
    QByteArray septets = unpack7bit(octets);
    // A CR in the last septet of a whole number of octets is the padding of seven spare bits.
    if (octets.size() % 7 == 0 && septets.size() == octets.size() * 8 / 7 && septets.endsWith(carriageReturn))
        septets.chop(1);
    return septetsAsText(septets);
}

// The header comes without its own length octet. Only its first information element is examined:
// 00 03 2A 02 01 means reference 42, part 1 of 2. False makes decodePdu treat the message as a
// single one.
bool GsmSMS::parseConcatHeader(const QByteArray &header, quint16 &reference, quint8 &total, quint8 &sequence)
{
    if (header.isEmpty())
        return false;
    const quint8 id = quint8(header[0]);
    if (id == 0 && header.size() >= 5) {
        reference = quint8(header[2]);
        total = quint8(header[3]);
        sequence = quint8(header[4]);
        return true;
    }
    if (id == 8 && header.size() >= 6) {
        reference = quint16(quint8(header[2]) + 256 * quint8(header[3]));
        total = quint8(header[4]);
        sequence = quint8(header[5]);
        return true;
    }
    return false;
}

// The outputs are filled in as decoding proceeds, so they count only when true is returned. A
// false result with an empty whyNot means the part was stored and others are still awaited.
bool GsmSMS::decodePdu(const QByteArray &pdu, QByteArray &sender, QDateTime &dateTime, QString &text,
                       PartialTexts &partial, QString *whyNot)
{
    const qsizetype size = pdu.size();
    auto octet = [&pdu](qsizetype i) { return quint8(pdu[i]); };
    if (size < 1)
        return fail(whyNot, "empty PDU");
    // The service-centre address comes first with its length in octets, so every later offset is
    // relative to l. The check below covers the reads up to l + 3.
    const qsizetype l = octet(0);
    if (size < l + 4)
        return fail(whyNot, "PDU too short");
    const quint8 first = octet(l + 1);
    if (first & 0x03)
        return fail(whyNot, "not an SMS-DELIVER");
    const quint8 n = octet(l + 2);
    // The sender's length counts semi-octets, so an odd number of digits takes one more half
    // octet: 11 digits occupy six octets.
    const qsizetype a = (n + 1) / 2;
    const int typeOfNumber = (octet(l + 3) >> 4) & 7;
    const qsizetype headerEnd = l + 14 + a; // offset of the user data
    if (size < headerEnd)
        return fail(whyNot, "PDU too short");
    const QByteArray address = pdu.mid(l + 4, a);
    // Type 5 is an alphanumeric sender, a name packed as 7-bit text instead of digits.
    if (typeOfNumber == 5) {
        sender = unpack7bit(address);
    } else {
        QByteArray digits = swapSemiOctets(address.toHex());
        if (digits.endsWith('F') || digits.endsWith('f'))
            digits.chop(1);
        sender = typeOfNumber == 1 ? '+' + digits : digits;
    }

    const quint8 dcs = octet(l + 5 + a);
    const QByteArray stamp = "20" + swapSemiOctets(pdu.mid(l + 6 + a, 7).toHex());
    bool zoneOk = false;
    // The zone is in quarter hours, with the sign in the top bit after the swap. An octet 21
    // becomes "12", 12 quarters or +10800 seconds; 0A becomes "A0", minus 20 quarters or -18000
    // seconds.
    const int zone = stamp.mid(14, 2).toInt(&zoneOk, 16);
    const int quarters = (zone & 0x0F) + ((zone >> 4) & 7) * 10;
    const int offset = (zone & 0x80 ? -1 : 1) * quarters * 15 * 60;
    dateTime = QDateTime::fromString(QString::fromLatin1(stamp.left(14)), QStringLiteral("yyyyMMddhhmmss"));
    // Sets the zone without moving the clock time, which the stamp gives as local time. An
    // unreadable stamp leaves dateTime invalid but does not reject the message.
    if (dateTime.isValid() && zoneOk)
        dateTime.setTimeZone(QTimeZone(offset));

    qsizetype start = headerEnd;
    int length = octet(l + 13 + a);
    bool concatenated = false;
    quint16 reference = 0;
    quint8 total = 0;
    quint8 sequence = 0;
    const bool hasHeader = first & 0x40;
    qsizetype headerLength = 0;
    if (hasHeader) {
        if (size <= start)
            return fail(whyNot, "user-data header missing");
        headerLength = octet(start);
        if (size < start + 1 + headerLength)
            return fail(whyNot, "user-data header cut off");
        concatenated = parseConcatHeader(pdu.mid(start + 1, headerLength), reference, total, sequence);
    }

    switch (alphabetOf(dcs)) {
    case Alphabet::Ucs2:
        if (hasHeader) {
            // For UCS2 the length counts octets and includes the header with its length octet, so
            // both are taken off before the text is read.
            if (length < headerLength + 1)
                return fail(whyNot, "user-data header longer than the user data");
            start += headerLength + 1;
            length -= int(headerLength + 1);
        }
        if (size < start + length)
            return fail(whyNot, "user data cut off");
        text = decodeUcs2(pdu.mid(start, length));
        break;
    case Alphabet::Gsm7: {
        // For 7-bit text the length counts septets, and the text starts on a septet boundary after
        // the header. A 5-octet header plus its length octet is 48 bits, rounded up to 7 septets.
        // Unpacking therefore starts at the header, and those septets are dropped afterwards.
        const qsizetype skip = hasHeader ? ((headerLength + 1) * 8 + 6) / 7 : 0;
        const qsizetype octets = (qsizetype(length) * 7 + 7) / 8;
        if (size < start + octets)
            return fail(whyNot, "user data cut off");
        QByteArray septets = unpack7bit(pdu.mid(start, octets));
        septets.remove(0, skip);
        text = septetsAsText(septets);
        break;
    }
    case Alphabet::Data8:
        return fail(whyNot, "8-bit data");
    case Alphabet::Unknown:
        return fail(whyNot, "unknown data coding scheme");
    }

    // A part numbered 0 or past its total is read as a message of its own (TS 23.040 9.2.3.24.1).
    if (!concatenated || total == 0 || sequence == 0 || sequence > total)
        return true;
    if (total == 1)
        return true;

    const PartialKey key(sender, reference);
    auto it = partial.find(key);
    // A different total under the same sender and reference means the reference was used again for
    // a new message, so the old parts are dropped rather than mixed in.
    if (it == partial.end() || it->total != total) {
        if (it != partial.end())
            partial.erase(it);
        // A message whose other parts never come must not hold memory for ever: past the bound the
        // oldest reassembly is given up.
        quint64 latest = 0;
        auto oldest = partial.begin();
        for (auto i = partial.begin(); i != partial.end(); ++i) {
            latest = std::max(latest, i->order);
            if (i->order < oldest->order)
                oldest = i;
        }
        if (partial.size() >= maxPartialTexts) {
            qInfo("GSM modem: an unfinished concatenated message (%d of %d parts) was given up",
                  int(oldest->parts.size()), int(oldest->total));
            partial.erase(oldest);
        }
        PartialText fresh;
        fresh.total = total;
        fresh.order = latest + 1;
        it = partial.insert(key, fresh);
    }
    // A repeated part replaces the earlier copy and does not raise the count. As sequence lies
    // within 1..total, the count reaches total only when every part is there.
    it->parts.insert(sequence, text);
    if (it->parts.size() < total) {
        if (whyNot)
            whyNot->clear();
        return false;
    }
    text.clear();
    // The map is ordered by sequence number, so the text comes out right whatever order the parts
    // arrived in.
    for (const QString &part : std::as_const(it->parts))
        text += part;
    partial.erase(it);
    return true;
}
