/*
 * Builds and reads the byte groups inside console frames. eventPayload does the largest share:
 * eventLength picks the size, the size selects which extra fields are written, keyWireBytes lays
 * out a key, and clockBytes supplies the closing six bytes, in which unknown parts are then
 * marked. The functions keep no state, so they can be called in any order.
 */
#include "SimProtocol.h"

#include <algorithm>

namespace SimProtocol {

namespace {

// Low byte first: 0x1234 goes out as 34 12. Bits above the sixteenth are dropped.
void appendU16(QByteArray &out, int value)
{
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

quint8 yearByte(int year)
{
    // The remainder of a negative number is negative in C++, hence the second modulo: 1999 gives
    // -1, then 255.
    return quint8(((year - 2000) % 256 + 256) % 256);
}

} // namespace

int byteAt(const QByteArray &bytes, int i)
{
    return i >= 0 && i < bytes.size() ? int(quint8(bytes.at(i))) : 0;
}

QByteArray clockBytes(const QDateTime &time)
{
    const QDate d = time.date();
    const QTime t = time.time();
    QByteArray out;
    out.append(char(t.hour()));
    out.append(char(t.minute()));
    out.append(char(t.second()));
    out.append(char(d.day()));
    out.append(char(d.month()));
    out.append(char(yearByte(d.year())));
    return out;
}

QDateTime clockFromBytes(const QByteArray &bytes, int offset)
{
    if (offset < 0 || bytes.size() < offset + 6)
        return QDateTime();
    auto at = [&](int i) { return int(quint8(bytes.at(offset + i))); };
    const QDate date(2000 + at(5), at(4), at(3));
    const QTime time(at(0), at(1), at(2));
    // A zero day or month fails here, and so does an hour that carries eventPayload's 0x80 or 0x40
    // mark.
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time);
}

int eventLength(const SimEvent &event)
{
    if (event.length != 0)
        return event.length;
    // A key decides the length before the number fields do. Without one, other2 = 7 alone gives
    // 11, with other1 also set 13, and other2 = 300 needs two bytes and gives 14.
    if (!event.key.isEmpty())
        return event.other2 >= 0 ? 21 : 20;
    if (event.other2 > 255)
        return 14;
    if (event.other2 >= 0)
        return event.other1 >= 0 ? 13 : 11;
    if (event.other1 >= 0)
        return 12;
    return eventMinLength;
}

QByteArray eventPayload(const SimEvent &event, const QDateTime &now)
{
    // Four leading bytes and six clock bytes make up the minimum of 10, so the default branch
    // cannot get a negative filler size. A length of 30 gets 20 zero bytes.
    const int length = std::clamp(eventLength(event), eventMinLength, answerPayloadMax);
    const int other1 = std::max(event.other1, 0);
    const int other2 = std::max(event.other2, 0);

    QByteArray out;
    out.append(char(event.kind));
    out.append(char(event.device));
    out.append(char(event.code));
    out.append(char(event.unit));

    // The extra bytes between the unit and the date, by payload length.
    switch (length) {
    case 11:
        out.append(char(other2));
        break;
    case 12:
        appendU16(out, other1);
        break;
    case 13:
        out.append(char(other2));
        appendU16(out, other1);
        break;
    case 14:
        appendU16(out, other2);
        appendU16(out, other1);
        break;
    case 20:
        out.append(keyWireBytes(event.key));
        appendU16(out, other1);
        break;
    case 21:
        out.append(char(other2));
        out.append(keyWireBytes(event.key));
        appendU16(out, other1);
        break;
    default:
        out.append(QByteArray(length - eventMinLength, '\0'));
        break;
    }

    QByteArray when = clockBytes(event.time.isValid() ? event.time : now);
    if (event.kind == kindEventChecked) {
        // This form marks what is unknown by zero bytes: the year (and day and month) for the date,
        // and with it the minute (and hour and second) for the time.
        if (event.unknownDate) {
            when[3] = when[4] = when[5] = 0;
        }
        if (event.unknownTime) {
            when[0] = when[1] = when[2] = 0;
        }
    } else {
        if (event.unknownDate) {
            when[3] = when[4] = when[5] = 0;
            when[0] = char(quint8(when.at(0)) | 0x80);
        }
        // Must follow the date branch, because it replaces the hour: 14 h with an unknown date is
        // 0x8E, with both unknown 0xC0.
        if (event.unknownTime) {
            when[0] = char((event.unknownDate ? 0x80 : 0) | 0x40);
            when[1] = when[2] = 0;
        }
    }
    out.append(when);
    return out;
}

QByteArray presenceMaps(const QMap<quint8, SimDevice> &devices)
{
    QByteArray maps(32, '\0');
    for (const SimDevice &d : devices) {
        if (!d.present || d.address >= 128)
            continue;
        // Address 19 is bit 3 of byte 2, or of byte 18 in the second map.
        const int index = (d.inSecondMap ? 16 : 0) + d.address / 8;
        maps[index] = char(quint8(maps.at(index)) | (1 << (d.address % 8)));
    }
    return maps;
}

// Padding precedes the reversal, so 01 02 03 travels as five zero bytes, then 03 02 01.
QByteArray keyWireBytes(const QByteArray &code)
{
    QByteArray padded = code.left(8);
    padded.append(QByteArray(8 - padded.size(), '\0'));
    std::reverse(padded.begin(), padded.end());
    return padded;
}

// Padding is not stripped: a short code comes back with trailing zero bytes.
QByteArray keyFromWire(const QByteArray &wire)
{
    QByteArray code = wire.left(8);
    std::reverse(code.begin(), code.end());
    return code;
}

QByteArray keyDateBytes(const QDate &date)
{
    if (!date.isValid())
        return QByteArray(3, char(0xFF));
    QByteArray out;
    out.append(char(date.day()));
    out.append(char(date.month()));
    out.append(char(yearByte(date.year())));
    return out;
}

} // namespace SimProtocol
