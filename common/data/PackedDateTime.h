#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

// The packed date-time of the journals and the consoles: local time in one 32-bit word,
//
//   bits 31-26 year - 2000 (2000-2063), 25-22 month, 21-17 day, 16-12 hour, 11-6 minute, 5-0 second.
//
// The fields run from the year down to the second, so packed values compare as unsigned integers in
// the order of the moments they stand for. 0 stands for no date at all. All functions are stateless.

// Years up to 2000 pack as 0 in the year field; a year whose remainder mod 100 is above 63 loses the
// bits past the 32nd (2064 packs as year 0). An invalid date-time packs as 0, no date.
quint32 packDateTime(const QDateTime &dateTime);

// Local date-time of the fields, as Qt makes it of them: invalid for a month outside 1-12, for
// example; an hour or minute out of range gives midnight of that date.
QDateTime unpackDateTime(quint32 packed);

quint32 currentPackedDateTime();

// The time stamp in the last six bytes of a console message, in binary: hour, minute, second, day,
// month, year (two digits). A message is at most 255 bytes, so its length counts modulo 256; fewer
// than 6 bytes give 0.
quint32 packedDateTimeFromBytes(const uchar *bytes, qsizetype length);
inline quint32 packedDateTimeFromBytes(QByteArrayView message)
{
    return packedDateTimeFromBytes(reinterpret_cast<const uchar *>(message.data()), message.size());
}

// "dd mmm yyyy" with the Russian three-letter month name: "05 мар 2024". A month outside 1-12 gives an
// empty name, so the packed value 0 reads "00  2000".
QString packedDateText(quint32 packed);

// "hh:mm:ss": "07:04:09".
QString packedTimeText(quint32 packed);

// The same texts appended to out.
void appendPackedDateText(QString &out, quint32 packed);
void appendPackedTimeText(QString &out, quint32 packed);
