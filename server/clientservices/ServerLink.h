#pragma once

#include <QByteArray>
#include <QObject>

// One sub-channel endpoint of the local channel. A server component owns one link per sub-channel it
// serves and registers it with the local channel server: requests arrive as readyRead, the close of a
// local connection as delConnection, and the owner sends a payload to a connection by emitting sendData.
// The link has no logic of its own.
class ServerLink : public QObject
{
    Q_OBJECT
public:
    explicit ServerLink(QObject *parent = nullptr) : QObject(parent) {}

signals:
    // A local connection now speaks this link's channel.
    void newConnection(qintptr id);
    // A local connection has closed (sent to every link, whatever channels the client spoke).
    void delConnection(qintptr id);
    // A frame for this link's channel arrived on the connection (its payload only).
    void readyRead(qintptr id, const QByteArray &payload);
    // Emitted by the owner: send the payload to the connection on this link's channel.
    void sendData(qintptr id, const QByteArray &payload);
};
