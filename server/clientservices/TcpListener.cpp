#include "TcpListener.h"

#include <QTcpSocket>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A socket whose peer is given from outside where the socket itself no longer finds it.
class AcceptedSocket : public QTcpSocket
{
public:
    using QTcpSocket::QTcpSocket;

    void keepPeer(const QHostAddress &address, quint16 port)
    {
        if (!peerAddress().isNull() || address.isNull())
            return;
        setPeerAddress(address);
        setPeerPort(port);
    }
};

// The peer as the system recorded it at the connection: SO_PEERNAME answers also for a connection the
// peer has reset already, where getpeername says it is not connected. It takes a buffer no longer than
// the address, whose family the local end tells.
bool recordedPeer(qintptr descriptor, QHostAddress *address, quint16 *port)
{
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    if (::getsockname(int(descriptor), reinterpret_cast<sockaddr *>(&local), &size) != 0)
        return false;
    if (local.ss_family == AF_INET) {
        sockaddr_in peer{};
        size = sizeof peer;
        if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERNAME, &peer, &size) != 0)
            return false;
        address->setAddress(reinterpret_cast<const sockaddr *>(&peer));
        *port = ntohs(peer.sin_port);
    } else if (local.ss_family == AF_INET6) {
        sockaddr_in6 peer{};
        size = sizeof peer;
        if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERNAME, &peer, &size) != 0)
            return false;
        address->setAddress(reinterpret_cast<const sockaddr *>(&peer));
        *port = ntohs(peer.sin6_port);
    }
    return !address->isNull();
}

} // namespace

TcpListener::TcpListener(QObject *parent) : QTcpServer(parent) {}

void TcpListener::incomingConnection(qintptr descriptor)
{
    QHostAddress address;
    quint16 port = 0;
    const bool recorded = recordedPeer(descriptor, &address, &port);
    auto *socket = new AcceptedSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        ::close(int(descriptor));
        return;
    }
    if (recorded)
        socket->keepPeer(address, port);
    addPendingConnection(socket);
}
