/*
 * Converts a record to and from its 16-byte image field by field, so neither struct padding nor
 * the host's byte order reaches the image. Both directions must use the same offsets and widths.
 */
#include "EventRecord.h"

#include <QtEndian>

QByteArray EventRecord::toBytes() const
{
    QByteArray out(size, '\0');
    uchar *p = reinterpret_cast<uchar *>(out.data());
    qToLittleEndian<quint32>(cdate, p + CDate);
    qToLittleEndian<quint32>(data.date, p + Date);
    p[Flags] = data.flags;
    p[Event] = data.event;
    p[Device] = data.device;
    p[Unit] = data.unit;
    qToLittleEndian<quint16>(data.other1, p + Other1);
    qToLittleEndian<quint16>(data.other2, p + Other2);
    return out;
}

EventRecord EventRecord::fromBytes(const QByteArray &bytes)
{
    QByteArray image = bytes.left(size);
    // Keeps the fixed-offset reads below inside the buffer: a 10-byte input gains 6 zeros, so
    // device, unit, other1 and other2 read as 0.
    image.append(size - image.size(), '\0');
    const uchar *p = reinterpret_cast<const uchar *>(image.constData());
    EventRecord r;
    r.cdate = qFromLittleEndian<quint32>(p + CDate);
    r.data.date = qFromLittleEndian<quint32>(p + Date);
    r.data.flags = p[Flags];
    r.data.event = p[Event];
    r.data.device = p[Device];
    r.data.unit = p[Unit];
    r.data.other1 = qFromLittleEndian<quint16>(p + Other1);
    r.data.other2 = qFromLittleEndian<quint16>(p + Other2);
    return r;
}

bool EventRecord::operator==(const EventRecord &o) const
{
    // The storing time counts too: the same event stored at two times compares unequal.
    return cdate == o.cdate && data.date == o.data.date && data.flags == o.data.flags &&
           data.event == o.data.event && data.device == o.data.device && data.unit == o.data.unit &&
           data.other1 == o.data.other1 && data.other2 == o.data.other2;
}
