/*
 * Converts between key fields and the 16-byte controller record. encode and decode both reverse
 * the code, so an 8-byte code survives the round trip, while a shorter one comes back with its
 * zero padding.
 */
#include "KeyRecord.h"

#include <algorithm>

namespace KeyRecord {

namespace {

int byteAt(const QByteArray &bytes, int i)
{
    return i >= 0 && i < bytes.size() ? int(quint8(bytes.at(i))) : 0;
}

void appendDate(QByteArray &out, const QDate &date)
{
    out.append(char(date.day()));
    out.append(char(date.month()));
    out.append(char(date.year() - firstYear));
}

QDate dateAt(const QByteArray &bytes, int offset)
{
    const int day = std::max(byteAt(bytes, offset), 1);
    const int month = std::max(byteAt(bytes, offset + 1), 1);
    // Six 0xFF bytes arrive here as day 255 and month 255, which QDate turns into an invalid date.
    return QDate(firstYear + byteAt(bytes, offset + 2), month, day);
}

} // namespace

bool isStorableDate(const QDate &date)
{
    return date.isValid() && date.year() >= firstYear && date.year() <= lastYear;
}

QByteArray encode(const QByteArray &code, quint8 typeByte, quint8 level, const QDate &start, const QDate &end)
{
    QByteArray out = code.left(codeSize);
    // left() has capped the size at 8, so the count is never negative. Padding must precede the
    // reversal: "AB" becomes six zero bytes, then B, then A.
    out.append(QByteArray(codeSize - out.size(), '\0'));
    std::reverse(out.begin(), out.end());
    out.append(char(typeByte));
    out.append(char(level));
    if (isStorableDate(start) && isStorableDate(end)) {
        appendDate(out, start);
        appendDate(out, end);
    } else {
        out.append(QByteArray(6, char(0xFF)));
    }
    return out;
}

Fields decode(const QByteArray &bytes, int offset)
{
    Fields f;
    for (int i = codeSize - 1; i >= 0; --i)
        f.code.append(char(byteAt(bytes, offset + i)));
    // The offsets from here on mirror the order in which encode appends.
    f.typeByte = quint8(byteAt(bytes, offset + 8));
    f.level = quint8(byteAt(bytes, offset + 9));
    f.start = dateAt(bytes, offset + 10);
    f.end = dateAt(bytes, offset + 13);
    return f;
}

} // namespace KeyRecord
