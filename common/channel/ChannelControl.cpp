/*
 * Converts channel announcements to and from bytes with QDataStream at a fixed version, using the
 * stream's status on reading to decide how much of the result is kept.
 */
#include "ChannelControl.h"

#include <QDataStream>
#include <QIODevice>
#include <QList>

#include <algorithm>

// The header gives the version as a plain number, without including QDataStream; this ties the two
// together.
static_assert(ChannelControl::streamVersion == QDataStream::Qt_5_12);

QByteArray ChannelControl::encode() const
{
    QList<quint8> sorted(channels.cbegin(), channels.cend());
    std::sort(sorted.begin(), sorted.end());
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(streamVersion);
    // Channels {3, 1} without a period give the bytes 03 00 00 00 02 01 03.
    out << code << quint32(sorted.size());
    for (const quint8 channel : std::as_const(sorted))
        out << channel;
    if (keepAlivePeriodMs != 0)
        out << keepAlivePeriodMs;
    return payload;
}

ChannelControl ChannelControl::decode(const QByteArray &payload)
{
    ChannelControl control;
    QDataStream in(payload);
    in.setVersion(streamVersion);
    in >> control.code;
    if (in.status() != QDataStream::Ok) {
        control.code = 0;
        return control;
    }
    quint32 count = 0;
    in >> count;
    // Each element is one byte, so the count can never exceed what is left of the payload.
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        quint8 channel = 0;
        in >> channel;
        if (in.status() == QDataStream::Ok)
            control.channels.insert(channel);
    }
    // With a count of 5 and two bytes left, the third read fails and the partial set is dropped;
    // the code stays as read.
    if (in.status() != QDataStream::Ok) {
        control.channels.clear();
        return control;
    }
    qint32 period = 0;
    in >> period;
    if (in.status() == QDataStream::Ok)
        control.keepAlivePeriodMs = period;
    return control;
}

QByteArray ChannelControl::keepAliveMessage()
{
    return QByteArray(1, char(keepAlive));
}
