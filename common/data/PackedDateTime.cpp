#include "PackedDateTime.h"

namespace {

QString twoDigits(quint32 value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

quint32 packDateTime(const QDateTime &dateTime)
{
    if (!dateTime.isValid())
        return 0;
    const QDate date = dateTime.date();
    const QTime time = dateTime.time();
    const int year = date.year() < 2001 ? 2000 : date.year();
    return (quint32(year % 100) << 26) | (quint32(date.month()) << 22) | (quint32(date.day()) << 17) |
           (quint32(time.hour()) << 12) | (quint32(time.minute()) << 6) | quint32(time.second());
}

QDateTime unpackDateTime(quint32 packed)
{
    QDateTime result;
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
    const int n = int(length & 0xFF);
    if (n < 6)
        return 0;
    return (quint32(bytes[n - 1]) << 26) | (quint32(bytes[n - 2] & 0x0F) << 22) |
           (quint32(bytes[n - 3] & 0x1F) << 17) | (quint32(bytes[n - 6] & 0x1F) << 12) |
           (quint32(bytes[n - 5] & 0x3F) << 6) | quint32(bytes[n - 4] & 0x3F);
}

QString packedDateText(quint32 packed)
{
    static const char *const months[] = {"янв", "фев", "мар", "апр", "май", "июн",
                                         "июл", "авг", "сен", "окт", "ноя", "дек"};
    const quint32 month = (packed >> 22) & 15;
    const QString name = month >= 1 && month <= 12 ? QString::fromUtf8(months[month - 1]) : QString();
    return QStringLiteral("%1 %2 %3").arg(twoDigits((packed >> 17) & 31), name).arg(2000 + (packed >> 26));
}

QString packedTimeText(quint32 packed)
{
    return QStringLiteral("%1:%2:%3")
        .arg(twoDigits((packed >> 12) & 31), twoDigits((packed >> 6) & 63), twoDigits(packed & 63));
}
