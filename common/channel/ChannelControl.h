#pragma once

#include <QByteArray>
#include <QSet>
#include <QtGlobal>

// The payload of a frame on channel 0 of the local channel: a channel announcement, the set of
// channels for which the sender has a registered endpoint. The server sends its own when a client
// connects and again whenever an endpoint registers; a client announces the channels it speaks.
//
// Layout (QDataStream version 18, big-endian): qint8 code; quint32 count; one byte per channel.
//
// The same framing over TCP (the key programmer's link to Vintor) adds two things: the peer's
// announcement may end with a qint32 keep-alive period in milliseconds, and either side sends the
// single code 0 as a keep-alive. Neither changes the bytes of the local channel's announcement.
struct ChannelControl
{
    static constexpr quint8 controlChannel = 0;
    static constexpr qint8 keepAlive = 0;
    static constexpr qint8 announcement = 3;
    static constexpr int streamVersion = 18;

    qint8 code = announcement;
    QSet<quint8> channels;
    // TCP variant: the sender's keep-alive period; 0 when the announcement carries none.
    qint32 keepAlivePeriodMs = 0;

    // The channels are written in ascending order; the period follows only when it is not 0.
    QByteArray encode() const;
    // A payload whose code cannot be read gives code 0; a set that cannot be read completely gives an
    // empty set; a missing or torn period gives 0.
    static ChannelControl decode(const QByteArray &payload);
    // The keep-alive payload: the single byte 0.
    static QByteArray keepAliveMessage();
};
