/*
 * Packs local date-times into 32-bit words, unpacks them and writes them as text. Words come from
 * a QDateTime, the clock or the tail of a console message; the text functions take the fields
 * straight from the word without checking that the date exists. Shifts and masks must agree in all
 * of them.
 */
#include "PackedDateTime.h"

quint32 packDateTime(const QDateTime &dateTime)
{
    if (!dateTime.isValid())
        return 0;
    const QDate date = dateTime.date();
    const QTime time = dateTime.time();
    const int year = date.year() < 2001 ? 2000 : date.year();
    // Milliseconds are dropped. 2024 gives 24 in the year field.
    return (quint32(year % 100) << 26) | (quint32(date.month()) << 22) | (quint32(date.day()) << 17) |
           (quint32(time.hour()) << 12) | (quint32(time.minute()) << 6) | quint32(time.second());
}

QDateTime unpackDateTime(quint32 packed)
{
    QDateTime result;
    // Packed 0 has month 0 and day 0, so the result is invalid and packs to 0 again.
    result.setDate(QDate(2000 + int(packed >> 26), int((packed >> 22) & 15), int((packed >> 17) & 31)));
    result.setTime(QTime(int((packed >> 12) & 31), int((packed >> 6) & 63), int(packed & 63), 0));
    return result;
}

quint32 currentPackedDateTime()
{
    return packDateTime(QDateTime::currentDateTime());
}

quint32 packedDateTimeFromBytes(const uchar *bytes, qsizetype length)
{
    // A length of 262 counts as 6, so bytes 0 to 5 are read.
    const int n = int(length & 0xFF);
    if (n < 6)
        return 0;
    // The year byte needs no mask: the shift pushes out its bits above the sixth, so 100 becomes
    // 36.
    return (quint32(bytes[n - 1]) << 26) | (quint32(bytes[n - 2] & 0x0F) << 22) |
           (quint32(bytes[n - 3] & 0x1F) << 17) | (quint32(bytes[n - 6] & 0x1F) << 12) |
           (quint32(bytes[n - 5] & 0x3F) << 6) | quint32(bytes[n - 4] & 0x3F);
}

namespace {

void appendTwoDigits(QString &out, quint32 value)
{
    // Keeps the last two decimal digits, with a leading zero: 5 gives "05".
    const char16_t digits[2] = {char16_t(u'0' + value / 10 % 10), char16_t(u'0' + value % 10)};
    out.append(QStringView(digits, 2));
}

} // namespace

void appendPackedDateText(QString &out, quint32 packed)
{
    static const QString months[] = {QStringLiteral("янв"), QStringLiteral("фев"), QStringLiteral("мар"),
                                     QStringLiteral("апр"), QStringLiteral("май"), QStringLiteral("июн"),
                                     QStringLiteral("июл"), QStringLiteral("авг"), QStringLiteral("сен"),
                                     QStringLiteral("окт"), QStringLiteral("ноя"), QStringLiteral("дек")};
    const quint32 month = (packed >> 22) & 15;
    appendTwoDigits(out, (packed >> 17) & 31);
    out += QLatin1Char(' ');
    // The four-bit field can also hold 0 and 13 to 15, which would index outside the table.
    if (month >= 1 && month <= 12)
        out += months[month - 1];
    out += QLatin1Char(' ');
    const quint32 year = 2000 + (packed >> 26);
    // 2024 is written as 20, then 24.
    appendTwoDigits(out, year / 100);
    appendTwoDigits(out, year % 100);
}

void appendPackedTimeText(QString &out, quint32 packed)
{
    appendTwoDigits(out, (packed >> 12) & 31);
    out += QLatin1Char(':');
    appendTwoDigits(out, (packed >> 6) & 63);
    out += QLatin1Char(':');
    appendTwoDigits(out, packed & 63);
}

QString packedDateText(quint32 packed)
{
    QString text;
    text.reserve(11);
    appendPackedDateText(text, packed);
    return text;
}

QString packedTimeText(quint32 packed)
{
    QString text;
    text.reserve(8);
    appendPackedTimeText(text, packed);
    return text;
}
