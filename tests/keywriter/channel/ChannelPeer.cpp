/*
 * Plays the remote side of a channel client: the listener chosen by the kind accepts sockets, and
 * each one gets the next index in two parallel lists, one of sockets and one of the bytes read
 * from them. Those lists only grow, so a connection keeps its number after it drops or the peer is
 * closed and listens again. Received bytes stay raw and are parsed into frames on request, while
 * outgoing frames all pass through one write to the newest socket. Listening has to come before
 * making a client, which copies the port or name chosen there.
 */
#include "ChannelPeer.h"

#include "../../support/TestPeers.h"
#include "CanalLocalSocket.h"
#include "CanalTcpSocket.h"
#include "ChannelControl.h"
#include "LocalFrame.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QLocalSocket>
#include <QTcpSocket>
#include <QTest>

ChannelPeer::ChannelPeer(Kind kind, QObject *parent) : QObject(parent), peerKind(kind)
{
    connect(&local, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = local.nextPendingConnection())
            accept(socket);
    });
    connect(&tcp, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = tcp.nextPendingConnection())
            accept(socket);
    });
}

ChannelPeer::~ChannelPeer()
{
    // Drops the sockets while the lists their readyRead handlers use still exist; the listeners
    // own the sockets and free them later.
    close();
}

bool ChannelPeer::listen()
{
    // Listening again takes the same port or name, as a restarted peer would. The port is this test
    // process's own: no client of another test finds it, not even one that retries a port it once had.
    if (peerKind == Tcp) {
        if (tcpPort == 0)
            tcpPort = freeTcpPort();
        return tcpPort != 0 && tcp.listen(QHostAddress::LocalHost, tcpPort);
    }
    static int counter = 0;
    // The process id separates test processes and the counter separates peers within one, so a
    // second local peer in process 4711 gets torv-channel-peer-4711-2.
    if (localName.isEmpty())
        localName =
            QStringLiteral("torv-channel-peer-%1-%2").arg(QCoreApplication::applicationPid()).arg(++counter);
    // On Unix a socket file left by a crashed process would make listen() fail.
    QLocalServer::removeServer(localName);
    return local.listen(localName);
}

void ChannelPeer::close()
{
    local.close();
    tcp.close();
    // A socket already deleted reads as null here, fails both casts and is skipped.
    for (const QPointer<QIODevice> &socket : std::as_const(sockets)) {
        if (auto *l = qobject_cast<QLocalSocket *>(socket.data()))
            l->abort();
        else if (auto *t = qobject_cast<QTcpSocket *>(socket.data()))
            t->abort();
    }
}

std::unique_ptr<CanalClient> ChannelPeer::makeClient() const
{
    if (peerKind == Tcp) {
        auto client = std::make_unique<CanalTcpSocket>();
        client->setPeer(QHostAddress(QHostAddress::LocalHost), tcpPort);
        client->openLog(QStringLiteral("CanalTcpSocket.log"));
        return client;
    }
    auto client = std::make_unique<CanalLocalSocket>();
    client->setServerName(localName);
    client->openLog(QStringLiteral("CanalLocalSocket.log"));
    return client;
}

void ChannelPeer::accept(QIODevice *socket)
{
    const int i = int(sockets.size());
    sockets.append(socket);
    received.append(QByteArray());
    connect(socket, &QIODevice::readyRead, this, [this, i] {
        if (sockets.at(i))
            received[i] += sockets.at(i)->readAll();
    });
}

bool ChannelPeer::waitForConnections(int count, int timeoutMs)
{
    return QTest::qWaitFor([&] { return connections() >= count; }, timeoutMs);
}

bool ChannelPeer::isConnected(int connection) const
{
    const QIODevice *socket = sockets.value(index(connection));
    if (const auto *l = qobject_cast<const QLocalSocket *>(socket))
        return l->state() == QLocalSocket::ConnectedState;
    if (const auto *t = qobject_cast<const QTcpSocket *>(socket))
        return t->state() == QAbstractSocket::ConnectedState;
    return false;
}

bool ChannelPeer::waitForDisconnected(int connection, int timeoutMs)
{
    // Fixed before the wait: with -1, a client that reconnects meanwhile would otherwise move the
    // check to its new connection.
    const int i = index(connection);
    return QTest::qWaitFor([&] { return !isConnected(i); }, timeoutMs);
}

void ChannelPeer::write(const QByteArray &bytes)
{
    if (QIODevice *socket = sockets.value(index(-1)))
        socket->write(bytes);
}

void ChannelPeer::sendFrame(quint8 channel, const QByteArray &payload)
{
    write(LocalFrame::encode(channel, payload));
}

void ChannelPeer::announce(const QSet<quint8> &channels, qint32 periodMs)
{
    ChannelControl control;
    control.channels = channels;
    control.keepAlivePeriodMs = periodMs;
    sendFrame(ChannelControl::controlChannel, control.encode());
}

QByteArray ChannelPeer::bytes(int connection) const
{
    return received.value(index(connection));
}

QList<ChannelPeer::Frame> ChannelPeer::frames(int connection) const
{
    QByteArray data = bytes(connection);
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    LocalFrame reader;
    QList<Frame> out;
    // Stops at the first result that is not a whole frame. After a 13-byte registration and 5
    // bytes of an 8-byte frame, only the registration is returned; once all 21 bytes are in, a new
    // call returns both.
    while (reader.read(buffer) == LocalFrame::Result::Frame)
        out.append({reader.channel(), reader.payload()});
    return out;
}

QList<QByteArray> ChannelPeer::payloads(quint8 channel, int connection) const
{
    QList<QByteArray> out;
    for (const Frame &frame : frames(connection)) {
        if (frame.first == channel)
            out.append(frame.second);
    }
    return out;
}

bool ChannelPeer::waitForPayloads(quint8 channel, int count, int connection, int timeoutMs) const
{
    // Here -1 is resolved anew at each poll, so the count follows a reconnect and starts over with
    // it.
    return QTest::qWaitFor([&] { return payloads(channel, connection).size() >= count; }, timeoutMs);
}
