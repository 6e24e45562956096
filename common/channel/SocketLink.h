#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QObject>

// One numbered sub-channel of the local channel (or of its TCP variant) as a client program's
// consumer sees it. The consumer owns the link (a plain member, no parent) and registers it with the
// channel object under a channel number; the channel object keeps only a guarded pointer to it.
//
// The link has no data and no logic: the channel object emits connected() when the peer offers the
// link's channel, readyRead() with each payload of the channel, and (from its socket) disconnected()
// when the connection ends; the consumer emits sendData() to send a payload on the channel.
class SocketLink : public QObject
{
    Q_OBJECT
public:
    explicit SocketLink(QObject *parent = nullptr) : QObject(parent) {}

signals:
    void connected();
    void disconnected();
    void readyRead(const QByteArray &payload);
    void sendData(const QByteArray &payload);
};

Q_DECLARE_METATYPE(SocketLink *)
