#include "TcpRelay.h"

#include "RawTcpPeer.h"

TcpRelay::TcpRelay(const QHostAddress &server, quint16 serverPort, QObject *parent)
    : QObject(parent), target(server), targetPort(serverPort)
{
    listener.listen(QHostAddress::LocalHost, 0);
    listenPort = listener.serverPort();
    connect(&listener, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *client = listener.nextPendingConnection()) {
            client->setParent(this);
            clientBytes.clear();
            heldBytes.clear();
            latestClient = client;
            auto *upstream = new QTcpSocket(this);
            // Client bytes wait in the client socket until the server is reached.
            const auto pass = [this, client, upstream] {
                if (upstream->state() != QAbstractSocket::ConnectedState)
                    return;
                const QByteArray bytes = client->readAll();
                clientBytes += bytes;
                upstream->write(bytes);
            };
            connect(client, &QTcpSocket::readyRead, this, pass);
            connect(upstream, &QTcpSocket::connected, this, pass);
            connect(upstream, &QTcpSocket::readyRead, this, [this, client, upstream] {
                if (holding && client == latestClient)
                    heldBytes += upstream->readAll();
                else
                    client->write(upstream->readAll());
            });
            const QPointer<QTcpSocket> c = client;
            const QPointer<QTcpSocket> u = upstream;
            connect(client, &QTcpSocket::disconnected, this, [u] {
                if (u)
                    u->disconnectFromHost();
            });
            connect(upstream, &QTcpSocket::disconnected, this, [c] {
                if (c)
                    c->disconnectFromHost();
            });
            upstream->connectToHost(target, targetPort);
        }
    });
}

namespace {

QList<QByteArray> payloadsOf(const QByteArray &bytes)
{
    QList<QByteArray> list;
    for (const RawTcpPeer::Frame &frame : RawTcpPeer::parseFrames(bytes)) {
        if (!frame.payload.isEmpty())
            list.append(frame.payload);
    }
    return list;
}

} // namespace

QList<QByteArray> TcpRelay::clientMessages() const
{
    return payloadsOf(clientBytes);
}

void TcpRelay::holdServer(bool hold)
{
    holding = hold;
    if (hold)
        return;
    if (latestClient && !heldBytes.isEmpty())
        latestClient->write(heldBytes);
    heldBytes.clear();
}

QList<QByteArray> TcpRelay::heldMessages() const
{
    return payloadsOf(heldBytes);
}
