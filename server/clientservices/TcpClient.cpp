/*
 * Runs one outgoing connection on top of FramedLink and names each successful connect with a fresh
 * id. linkUp publishes the id in currentId, message tags incoming payloads with it, and
 * endConnection resets it to 0. sendData and disConnectId ignore an id that is no longer current,
 * so a late call cannot touch a successor connection.
 */
#include "TcpClient.h"

#include "ConnectionId.h"

TcpClient::TcpClient(const QHostAddress &address, quint16 port, int keepAliveMs, int watchdogMs,
                     int reconnectMs, QObject *parent)
    : FramedLink(maxPendingBytes, parent), configuredAddress(address)
{
    setPeer(address, port);
    setIntervals(keepAliveMs, watchdogMs, reconnectMs);
}

TcpClient::~TcpClient() = default;

void TcpClient::endConnection()
{
    // The swap hands the id to the first caller only, so disconnected is emitted once even if
    // disConnect and linkDown both get here.
    const qintptr id = currentId.exchange(0);
    if (id != 0)
        emit disconnected(id);
}

void TcpClient::disConnect()
{
    closeLink();
    endConnection();
}

void TcpClient::reConnectTime(int ms)
{
    disConnect();
    scheduleReconnect(ms);
}

void TcpClient::disConnectId(qintptr id)
{
    if (id == currentId.load())
        disConnect();
}

void TcpClient::reConnectTimeId(qintptr id, int ms)
{
    // Both tests below use this one load. A stale id while a newer connection is live matches
    // neither, and that connection stays up.
    const qintptr live = currentId.load();
    if (live == id) {
        reConnectTime(ms);
        return;
    }
    // The connection is gone and no attempt is under way: try again after ms.
    if (live == 0 && isUnconnected())
        scheduleReconnect(ms);
}

void TcpClient::linkUp()
{
    const qintptr id = ConnectionId::next();
    // Stored before the signal, so a directly connected slot can already call sendData with the
    // id.
    currentId.store(id);
    emit connected(id);
}

void TcpClient::linkDown(bool)
{
    endConnection();
}

void TcpClient::message(const QByteArray &payload)
{
    const qintptr id = currentId.load();
    if (id != 0)
        emit readyRead(id, payload);
}

void TcpClient::streamRefused(TcpFrame::Result why)
{
    const QByteArray peer = peerAddress().toString().toUtf8();
    switch (why) {
    case TcpFrame::Result::BadMarker:
        qCritical("[TcpClient] Bad magic bytes, IP: %s", peer.constData());
        break;
    case TcpFrame::Result::TooLarge:
        qCritical("[TcpClient] Frame too large, IP: %s", peer.constData());
        break;
    default:
        qCritical("[TcpClient] Bad data, IP: %s", peer.constData());
        break;
    }
}

void TcpClient::sendData(qintptr id, const QByteArray &data, bool compress)
{
    // With no connection currentId is 0 too, so an id of 0 would match without the first test.
    if (id != 0 && id == currentId.load())
        sendFrame(data, compress);
}

void TcpClient::peerNotReading(qint64)
{
    qCritical("[TcpClient] The peer does not take its data, link closed, IP: %s",
              qUtf8Printable(peerAddress().toString()));
}
