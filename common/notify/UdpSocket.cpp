#include "UdpSocket.h"

#include <QHostAddress>
#include <QMutex>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QSet>
#include <QThread>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// Every object, so that a thread's bound ports can be let go from another thread. The lock is held
// wherever an object's descriptor is made or closed.
QMutex registryLock;

QSet<UdpSocket *> &registry()
{
    static QSet<UdpSocket *> all;
    return all;
}

} // namespace

UdpSocket::UdpSocket(QObject *parent) : QObject(parent)
{
    // Local datagrams: no proxy is looked up before the first one (the look-up may block the thread).
    socket.setProxy(QNetworkProxy::NoProxy);
    connect(&socket, &QUdpSocket::readyRead, this, [this] { readPending(); });
    QMutexLocker lock(&registryLock);
    registry().insert(this);
}

UdpSocket::~UdpSocket()
{
    QMutexLocker lock(&registryLock);
    registry().remove(this);
    socket.close();
}

void UdpSocket::bind(ushort port)
{
    QMutexLocker lock(&registryLock);
    if (released)
        return;
    socket.bind(QHostAddress::AnyIPv4, port);
    boundDescriptor = socket.socketDescriptor();
}

void UdpSocket::close()
{
    QMutexLocker lock(&registryLock);
    socket.close();
    boundDescriptor = -1;
}

void UdpSocket::releasePortsOf(QThread *thread)
{
    QMutexLocker lock(&registryLock);
    for (UdpSocket *object : std::as_const(registry())) {
        if (object->thread() != thread)
            continue;
        object->released = true;
#ifdef Q_OS_LINUX
        // The bound socket is replaced under its descriptor number by an unbound one: the port is free
        // at once, and the number stays the object's until it closes it.
        if (object->boundDescriptor >= 0) {
            const int unbound = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (unbound >= 0) {
                ::dup3(unbound, int(object->boundDescriptor), O_CLOEXEC);
                ::close(unbound);
            }
        }
#endif
        object->boundDescriptor = -1;
    }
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
