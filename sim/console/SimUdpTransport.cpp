/*
 * Exchanges datagrams on one bound socket, with or without an envelope around the data. There is
 * no connection: readPending() takes the sender of the latest accepted datagram as the peer, and
 * write() and writeRaw() send there. Until a first datagram has been accepted, both drop what they
 * are given.
 */
#include "SimUdpTransport.h"

#include "UdpEnvelope.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

namespace {

// The header's length byte bounds the frame bytes of one datagram.
constexpr int maxFrameBytesPerDatagram = 255;

} // namespace

SimUdpTransport::SimUdpTransport(const SimLinkSetup &s, bool withHeader, QObject *parent)
    : SimTransport(parent), setup(s), headed(withHeader)
{}

SimUdpTransport::~SimUdpTransport()
{
    close();
}

bool SimUdpTransport::open(QString *error)
{
    close();
    socket = new QUdpSocket(this);
    // The server binds the same port on every address; sharing lets the console take its own
    // address beside it.
    if (!socket->bind(QHostAddress(setup.address), setup.port,
                      QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        if (error)
            *error =
                QStringLiteral("UDP %1:%2: %3").arg(setup.address).arg(setup.port).arg(socket->errorString());
        delete socket;
        socket = nullptr;
        return false;
    }
    connect(socket, &QUdpSocket::readyRead, this, &SimUdpTransport::readPending);
    sequence = 0;
    return true;
}

void SimUdpTransport::close()
{
    if (!socket)
        return;
    socket->close();
    delete socket;
    socket = nullptr;
    // Forgetting the peer keeps a reopened socket silent until someone has sent to it again.
    peerAddress.clear();
    peerPort = 0;
}

void SimUdpTransport::readPending()
{
    while (socket && socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket->receiveDatagram();
        if (!datagram.isValid())
            continue;
        QByteArray data = datagram.data();
        if (headed) {
            // A datagram failing the check is counted and dropped before the peer is updated, so
            // it cannot redirect the answers.
            if (!UdpEnvelope::valid(data)) {
                ++rejected;
                continue;
            }
            requestSequence = UdpEnvelope::sequence(data);
            data.remove(0, UdpEnvelope::headerSize);
        }
        bool ok = false;
        const quint32 v4 = datagram.senderAddress().toIPv4Address(&ok);
        peerAddress = ok ? QHostAddress(v4) : datagram.senderAddress();
        peerPort = quint16(datagram.senderPort());
        emit received(data);
    }
}

void SimUdpTransport::write(const QByteArray &bytes)
{
    if (!socket || peerAddress.isNull())
        return;
    if (!headed) {
        socket->writeDatagram(bytes, peerAddress, peerPort);
        return;
    }
    // Every piece gets its own header and the next sequence number: 600 bytes leave as datagrams
    // of 255, 255 and 90 frame bytes. Empty input sends nothing here, whereas the branch without
    // headers sends an empty datagram.
    for (qsizetype at = 0; at < bytes.size(); at += maxFrameBytesPerDatagram) {
        const QByteArray piece = bytes.mid(at, maxFrameBytesPerDatagram);
        socket->writeDatagram(UdpEnvelope::header(int(piece.size()), sequence++, UdpEnvelope::answerTail) +
                                  piece,
                              peerAddress, peerPort);
    }
}

// Skips both envelope and splitting and leaves sequence untouched, so the numbering of later
// write() calls has no gap.
void SimUdpTransport::writeRaw(const QByteArray &bytes)
{
    if (socket && !peerAddress.isNull())
        socket->writeDatagram(bytes, peerAddress, peerPort);
}

QString SimUdpTransport::where() const
{
    return QStringLiteral("%1:%2").arg(setup.address).arg(localPort());
}

quint16 SimUdpTransport::localPort() const
{
    return socket ? socket->localPort() : setup.port;
}
