/*
 * Accepts loopback connections, gathers the bytes of each one and cuts them into frames only when
 * asked. The lists of sockets, bytes and accept times grow together, so one index names the same
 * connection in all three. frames(), messages() and waitForMessage() build on parseFrames() and
 * read the gathered bytes anew each time, so no parsing state is kept.
 */
#include "RawTcpPeer.h"

#include "TcpFrame.h"
#include "TestPeers.h"

#include <QTest>
#include <QtEndian>

RawTcpPeer::RawTcpPeer(QObject *parent) : QObject(parent)
{
    clock.start();
    // A port of this test process's own: listening again after close() finds it free, and no client of
    // another test that retries a port it once had connects here.
    server.listen(QHostAddress::LocalHost, freeTcpPort());
    // Kept apart because the server reports port 0 once it is closed, and listenAgain() needs the
    // old one.
    listenPort = server.serverPort();
    connect(&server, &QTcpServer::newConnection, this, [this] {
        // One signal can stand for several waiting connections.
        while (QTcpSocket *s = server.nextPendingConnection()) {
            s->setParent(this);
            s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            const int index = int(sockets.size());
            sockets.append(s);
            received.append(QByteArray());
            acceptedMs.append(clock.elapsed());
            // With no reader attached, the socket's buffer fills to the limit and stays full, so
            // the sender's data backs up. The connection's entry in received stays empty.
            if (readLimit > 0) {
                s->setReadBufferSize(readLimit);
                continue;
            }
            connect(s, &QTcpSocket::readyRead, this, [this, s, index] { received[index] += s->readAll(); });
        }
    });
}

bool RawTcpPeer::listenAgain()
{
    // A server that is still listening would refuse to listen again.
    server.close();
    return server.listen(QHostAddress::LocalHost, listenPort);
}

bool RawTcpPeer::waitForConnections(int count, int timeoutMs)
{
    return QTest::qWaitFor([&] { return connections() >= count; }, timeoutMs);
}

void RawTcpPeer::write(const QByteArray &bytes)
{
    if (sockets.isEmpty() || !sockets.last())
        return;
    sockets.last()->write(bytes);
    sockets.last()->flush();
}

QByteArray RawTcpPeer::bytes(int connection) const
{
    return received.value(connection < 0 ? int(received.size()) - 1 : connection);
}

QList<RawTcpPeer::Frame> RawTcpPeer::frames(int connection) const
{
    return parseFrames(bytes(connection));
}

QList<RawTcpPeer::Frame> RawTcpPeer::parseFrames(const QByteArray &all)
{
    QList<Frame> list;
    qsizetype at = 0;
    while (all.size() - at >= TcpFrame::headerSize) {
        const quint32 length = qFromLittleEndian<quint32>(all.constData() + at + 1);
        // Compared as 64-bit numbers, so a length above 2^31 does not turn negative; it reads as a
        // frame not yet complete and ends the loop.
        if (all.size() - at - TcpFrame::headerSize < qint64(length))
            break;
        Frame frame;
        frame.marker = quint8(all.at(at));
        const QByteArray body = all.mid(at + TcpFrame::headerSize, length);
        // A compressed body that cannot be inflated gives an empty payload, which messages() then
        // leaves out like a keep-alive.
        frame.payload =
            frame.marker == TcpFrame::markerCompressed && !body.isEmpty() ? qUncompress(body) : body;
        list.append(frame);
        at += TcpFrame::headerSize + length;
    }
    return list;
}

QList<QByteArray> RawTcpPeer::messages(int connection) const
{
    QList<QByteArray> list;
    for (const Frame &frame : frames(connection)) {
        if (!frame.payload.isEmpty())
            list.append(frame.payload);
    }
    return list;
}

QByteArray RawTcpPeer::waitForMessage(quint8 command, int timeoutMs) const
{
    QByteArray found;
    const bool seen = QTest::qWaitFor(
        [&] {
            for (const QByteArray &m : messages()) {
                // messages() drops empty payloads, so there is a first byte to look at.
                if (quint8(m.at(0)) == command) {
                    found = m;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return seen ? found : QByteArray();
}
