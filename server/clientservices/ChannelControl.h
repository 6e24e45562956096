#pragma once

#include <QByteArray>
#include <QSet>
#include <QtGlobal>

// The payload of a frame on channel 0 of the local channel: a channel announcement, the set of
// channels for which the sender has a registered endpoint. The server sends its own when a client
// connects and again whenever an endpoint registers; a client announces the channels it speaks.
//
// Layout (QDataStream version 18, big-endian): qint8 code; quint32 count; one byte per channel.
struct ChannelControl
{
    static constexpr quint8 controlChannel = 0;
    static constexpr qint8 announcement = 3;
    static constexpr int streamVersion = 18;

    qint8 code = announcement;
    QSet<quint8> channels;

    // The channels are written in ascending order.
    QByteArray encode() const;
    // A payload whose code cannot be read gives code 0; a set that cannot be read completely gives an
    // empty set.
    static ChannelControl decode(const QByteArray &payload);
};
