#include "TcpRelay.h"

#include "RawTcpPeer.h"

#include <QTimer>

#include <memory>

namespace {

QList<QByteArray> payloads(const QByteArray &bytes)
{
    QList<QByteArray> list;
    for (const RawTcpPeer::Frame &frame : RawTcpPeer::parseFrames(bytes)) {
        if (!frame.payload.isEmpty())
            list.append(frame.payload);
    }
    return list;
}

} // namespace

TcpRelay::TcpRelay(const QHostAddress &server, quint16 serverPort, QObject *parent)
    : QObject(parent), target(server), targetPort(serverPort)
{
    listener.listen(QHostAddress::LocalHost, 0);
    listenPort = listener.serverPort();
    connect(&listener, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *client = listener.nextPendingConnection()) {
            client->setParent(this);
            heldBytes.clear();
            latestClient = client;
            const qsizetype index = connectionBytes.size();
            connectionBytes.append(QByteArray());
            auto *upstream = new QTcpSocket(this);
            // Client bytes are kept as they come and wait for the server to be reached.
            const auto waiting = std::make_shared<QByteArray>();
            const auto pass = [upstream, waiting] {
                if (upstream->state() != QAbstractSocket::ConnectedState || waiting->isEmpty())
                    return;
                upstream->write(*waiting);
                waiting->clear();
            };
            connect(client, &QTcpSocket::readyRead, this, [this, client, index, waiting, pass] {
                const QByteArray bytes = client->readAll();
                connectionBytes[index] += bytes;
                *waiting += bytes;
                pass();
            });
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
            connect(upstream, &QTcpSocket::disconnected, this, [this, c] {
                QTimer::singleShot(closeDelayMs, this, [c] {
                    if (c)
                        c->disconnectFromHost();
                });
            });
            upstream->connectToHost(target, targetPort);
        }
    });
}

QList<QByteArray> TcpRelay::clientMessages() const
{
    return connectionBytes.isEmpty() ? QList<QByteArray>() : payloads(connectionBytes.last());
}

QList<QByteArray> TcpRelay::allClientMessages() const
{
    QList<QByteArray> list;
    for (const QByteArray &bytes : connectionBytes)
        list += payloads(bytes);
    return list;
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
    return payloads(heldBytes);
}
