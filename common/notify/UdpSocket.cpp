#include "UdpSocket.h"

#include <QHostAddress>
#include <QNetworkDatagram>

UdpSocket::UdpSocket(QObject *parent) : QObject(parent)
{
    connect(&socket, &QUdpSocket::readyRead, this, [this] { readPending(); });
}

void UdpSocket::bind(ushort port)
{
    socket.bind(QHostAddress::AnyIPv4, port);
}

void UdpSocket::close()
{
    socket.close();
}

void UdpSocket::writeDatagram(const QString &datagram, const QString &host, ushort port)
{
    const QHostAddress address(host);
    if (address.isNull())
        return;
    socket.writeDatagram(datagram.toUtf8(), address, port);
}

void UdpSocket::readPending()
{
    while (socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket.receiveDatagram();
        if (!datagram.isValid())
            break;
        emit readDatagram(QString::fromUtf8(datagram.data()), datagram.senderAddress().toString());
    }
}
