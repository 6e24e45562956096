#pragma once

#include "ClientMessage.h"
#include "FakeWorkstationInfo.h"
#include "RawTcpPeer.h"
#include "VadazClient.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

// A server link (VadazClient, server index 3) whose server is a RawTcpPeer: the test plays the server
// with crafted messages and reads every byte the link writes. For what ServerTorv itself never sends
// (damaged messages, edge values); the real server is ClientRig's.
struct RawServerLink
{
    static constexpr quint8 serverIndex = 3;
    static constexpr qint32 challenge = 0x01020304;
    // The server secret the link answers the challenge with.
    static QByteArray secret();

    RawTcpPeer peer;
    FakeWorkstationInfo workstation;
    VadazClient client;

    RawServerLink();

    // The link connects to the peer; true once both ends see the connection. Its identification
    // (message 1) follows a moment later, on the link's own timer.
    bool connectOnly();
    // connectOnly() and the login up to message 6, run as a server would; true once the link says it is
    // established.
    bool establish();
    // establish() and the requests the login's end sends (console list, plan list): true once the peer
    // has them, so that whatever the test counts from then on is what the test itself made the link
    // send. A link sends the window's requests only once its login has ended.
    bool connect();
    // The login and those requests on the latest connection, made by the link itself (a reconnection).
    bool logIn();
    void serverSends(const QByteArray &payload, bool compress = false);
    // Sends the payload and a keep-alive behind it; true once the link has read both, so the payload
    // was handled.
    bool deliver(const QByteArray &payload, bool compress = false);
    // The messages the client sent, from the index-th on.
    QList<QByteArray> sentFrom(int index) const { return peer.messages().mid(index); }

    // Message 81: the operator, full access and the zone, relay and reader rights.
    static QByteArray rightsMessage(const QString &name, bool full, const ClientMessage::RightsMap &zones,
                                    const ClientMessage::RightsMap &relays,
                                    const ClientMessage::RightsMap &readers);
    static ClientMessage::RightsMap rights(quint8 console, const QMap<quint16, quint8> &objects);

    // A message of the server about one console: the command, the console number, the fields.
    template <typename... Fields>
    static QByteArray consoleMessage(quint8 command, quint8 console, const Fields &...fields)
    {
        ClientMessage m(command);
        m << console;
        (m << ... << fields);
        return m.bytes();
    }

private:
    // The login on the latest connection, from the link's identification to its being established.
    bool runLogin();
};
