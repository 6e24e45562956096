/*
 * Joins each accepted client to a socket of its own towards the server and records both
 * directions, driven by the handlers the constructor connects. Client bytes are recorded per
 * connection and wait until the server is reached. Server bytes are recorded and then held, sorted
 * by passPicked() or written straight on, with holding going before picking. The buffers for
 * server bytes exist once and serve the latest connection; older connections bypass them.
 */
#include "TcpRelay.h"

#include "RawTcpPeer.h"
#include "TcpFrame.h"

#include <QTimer>
#include <QtEndian>

#include <memory>

namespace {

QList<QByteArray> payloads(const QByteArray &bytes)
{
    QList<QByteArray> list;
    for (const RawTcpPeer::Frame &frame : RawTcpPeer::parseFrames(bytes)) {
        // Frames with an empty payload are the keep-alives, so dropping them here leaves them out
        // of every message list.
        if (!frame.payload.isEmpty())
            list.append(frame.payload);
    }
    return list;
}

} // namespace

TcpRelay::TcpRelay(const QHostAddress &server, quint16 serverPort, QObject *parent)
    : QObject(parent), target(server), targetPort(serverPort)
{
    // Port 0 lets the system choose a free port, which can be read only once the listener is up.
    listener.listen(QHostAddress::LocalHost, 0);
    listenPort = listener.serverPort();
    connect(&listener, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several pending connections, so the queue is emptied here.
        while (QTcpSocket *client = listener.nextPendingConnection()) {
            client->setParent(this);
            if (cutting) {
                client->abort();
                client->deleteLater();
                continue;
            }
            // What waited for the former client is dropped: its frames, or the tail of a half-read
            // one, would corrupt the new client's stream.
            heldBytes.clear();
            pickedBytes.clear();
            unreadBytes.clear();
            serverBytes.clear();
            latestClient = client;
            // The handlers keep an index because the list may move its elements as it grows. It
            // stays valid since entries are never removed; clear() only empties them.
            const qsizetype index = connectionBytes.size();
            connectionBytes.append(QByteArray());
            auto *upstream = new QTcpSocket(this);
            joined.append(std::pair(QPointer<QTcpSocket>(client), QPointer<QTcpSocket>(upstream)));
            // Client bytes are kept as they come and wait for the server to be reached.
            const auto waiting = std::make_shared<QByteArray>();
            // Called both when client bytes come and when the server is reached. If the client
            // sends 10 and then 20 bytes before that, the 30 go out in one write, in order.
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
                const QByteArray bytes = upstream->readAll();
                if (client == latestClient)
                    serverBytes += bytes;
                if (holding && client == latestClient)
                    heldBytes += bytes;
                else if (picking && client == latestClient)
                    passPicked(client, bytes);
                else
                    client->write(bytes);
            });
            // Either socket may be deleted before the other's signal or the delayed close arrives,
            // so these handlers hold guarded pointers and test them.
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

void TcpRelay::cutClients(bool cut)
{
    cutting = cut;
    if (!cut)
        return;
    // The member list is emptied before the loop. abort() emits disconnected() at once, so
    // handlers run in between; the client is aborted directly because the upstream's handler would
    // close it only after the close delay.
    for (const auto &[client, upstream] : std::exchange(joined, {})) {
        if (upstream)
            upstream->abort();
        if (client)
            client->abort();
    }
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
    return payloads(heldBytes + pickedBytes);
}

void TcpRelay::passPicked(QTcpSocket *client, const QByteArray &bytes)
{
    unreadBytes += bytes;
    while (unreadBytes.size() >= TcpFrame::headerSize) {
        // The length is a little-endian 32-bit number after the first header byte: 05 00 00 00
        // there makes a frame of headerSize + 5 bytes. A frame not yet complete stays in
        // unreadBytes for the next call.
        const qsizetype size =
            TcpFrame::headerSize + qsizetype(qFromLittleEndian<quint32>(unreadBytes.constData() + 1));
        if (unreadBytes.size() < size)
            return;
        const QByteArray frame = unreadBytes.left(size);
        unreadBytes.remove(0, size);
        const QList<QByteArray> payload = payloads(frame);
        // A keep-alive has no payload to judge, so it is never offered to the pick and goes
        // straight on.
        if (!payload.isEmpty() && picking(payload.first()))
            pickedBytes += frame;
        else
            client->write(frame);
    }
}

void TcpRelay::holdServerMessages(std::function<bool(const QByteArray &payload)> pick)
{
    // Replacing one pick with another leaves the waiting frames where they are; only an empty one
    // releases them.
    picking = std::move(pick);
    if (picking)
        return;
    // The unfinished tail has to go last, because the rest of its frame will follow by the direct
    // path.
    if (latestClient && !(pickedBytes.isEmpty() && unreadBytes.isEmpty()))
        latestClient->write(pickedBytes + unreadBytes);
    pickedBytes.clear();
    unreadBytes.clear();
}

QList<QByteArray> TcpRelay::serverMessages() const
{
    return payloads(serverBytes);
}
