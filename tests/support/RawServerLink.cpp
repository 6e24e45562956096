/*
 * Plays the server's half of a login against a real client link, then writes it whatever frames a
 * test asks for. runLogin() waits for each message of the link before it sends the answer, and the
 * first wait to time out ends the login with false. connectOnly(), establish(), logIn() and
 * connect() are runs of these steps of different length.
 */
#include "RawServerLink.h"

#include "TcpFrame.h"

#include <QTest>

QByteArray RawServerLink::secret()
{
    return ClientMessage::passwordDigest(QStringLiteral("arm-3"));
}

RawServerLink::RawServerLink()
{
    client.setServer(serverIndex, QStringLiteral("Пост охраны"));
    client.setServerSecret(secret());
    // The link gets a pointer to a member declared before it, which therefore outlives it.
    client.setWorkstation(&workstation);
    client.connection().setIntervals(60000, 60000, 60000);
    // The peer began to listen in its own constructor, so its port is known by now.
    client.setPeer(QHostAddress(QHostAddress::LocalHost), peer.port());
}

bool RawServerLink::connectOnly()
{
    client.connection().reConnect();
    return peer.waitForConnections(1) && QTest::qWaitFor([&] { return client.connection().isConnected(); });
}

bool RawServerLink::connect()
{
    return connectOnly() && logIn();
}

bool RawServerLink::logIn()
{
    return runLogin() && !peer.waitForMessage(ClientMessage::PlanList).isEmpty();
}

bool RawServerLink::establish()
{
    return connectOnly() && runLogin();
}

bool RawServerLink::runLogin()
{
    // The wait searches all that the latest connection has sent, so a message that came before the
    // call is found too.
    if (peer.waitForMessage(ClientMessage::Identify).isEmpty())
        return false;
    ClientMessage c(ClientMessage::Challenge);
    c << challenge;
    serverSends(c.bytes(), true);
    if (peer.waitForMessage(ClientMessage::LoginAnswer).isEmpty())
        return false;
    serverSends(ClientMessage(ClientMessage::LoginAccepted).bytes(), true);
    if (peer.waitForMessage(ClientMessage::Version).isEmpty())
        return false;
    ClientMessage v(ClientMessage::VersionReply);
    v << quint16(0x020F);
    serverSends(v.bytes());
    return QTest::qWaitFor([&] { return client.isEstablished(); });
}

void RawServerLink::serverSends(const QByteArray &payload, bool compress)
{
    peer.write(TcpFrame::encode(payload, compress));
}

bool RawServerLink::deliver(const QByteArray &payload, bool compress)
{
    const QByteArray frame = TcpFrame::encode(payload, compress);
    // The counter must be read before the write, or bytes already taken in would be counted twice.
    // The test is for equality, so nothing else may be on its way to the link meanwhile.
    const quint32 expected =
        client.connection().bytesReceived() + quint32(frame.size() + TcpFrame::keepAlive().size());
    peer.write(frame + TcpFrame::keepAlive());
    return QTest::qWaitFor([&] { return client.connection().bytesReceived() == expected; });
}

QByteArray RawServerLink::rightsMessage(const QString &name, bool full, const ClientMessage::RightsMap &zones,
                                        const ClientMessage::RightsMap &relays,
                                        const ClientMessage::RightsMap &readers)
{
    ClientMessage m(ClientMessage::OperatorReply);
    m << name << full;
    ClientMessage::writeRights(m.stream(), zones);
    ClientMessage::writeRights(m.stream(), relays);
    ClientMessage::writeRights(m.stream(), readers);
    return m.bytes();
}

ClientMessage::RightsMap RawServerLink::rights(quint8 console, const QMap<quint16, quint8> &objects)
{
    ClientMessage::RightsMap map;
    map.insert(console, objects);
    return map;
}
