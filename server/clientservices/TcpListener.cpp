#include "TcpListener.h"

#include "AdmissionPolicy.h"

#include <QTcpSocket>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A plain accepted socket.
using AcceptedSocket = PeerKeepingSocket<QTcpSocket>;

// The process's descriptor limit and the descriptors open below it, asked one by one: with none left,
// not even the list of them can be opened.
QString descriptorsText()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return QStringLiteral("предел открытых файлов не прочитан");
    // (The system lets no process open more than a million by default.)
    const rlim_t probed = qMin<rlim_t>(limit.rlim_cur, rlim_t(1) << 20);
    qint64 open = 0;
    for (rlim_t fd = 0; fd < probed; ++fd)
        open += ::fcntl(int(fd), F_GETFD) != -1 ? 1 : 0;
    return QStringLiteral("открыто %1 при пределе %2").arg(open).arg(qulonglong(limit.rlim_cur));
}

// Why accept failed, in the installer's language.
QString failureText(int error)
{
    switch (error) {
    case EMFILE:
        return QStringLiteral("у сервера нет свободных дескрипторов");
    case ENFILE:
        return QStringLiteral("в системе нет свободных дескрипторов");
    case ENOBUFS:
    case ENOMEM:
        return QStringLiteral("системе не хватает памяти");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

// A failure of one connection only (its client gave up, the network said no): the next is taken.
bool failedAlone(int error)
{
    switch (error) {
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EINTR:
        return true;
    default:
        return false;
    }
}

} // namespace

TcpListener::TcpListener(QObject *parent) : QTcpServer(parent)
{
    resume.setSingleShot(true);
    connect(&resume, &QTimer::timeout, this, [this]() {
        if (waiting)
            waiting->setEnabled(true);
    });
    roomCheck.setSingleShot(true);
    connect(&roomCheck, &QTimer::timeout, this, &TcpListener::roomFree);
}

TcpListener::~TcpListener()
{
    close();
}

bool TcpListener::listen(const QHostAddress &address, quint16 port)
{
    close();
    if (!QTcpServer::listen(address, port))
        return false;
    // QTcpServer's own accepting stays off: this listener takes the connections.
    pauseAccepting();
    waiting = new QSocketNotifier(socketDescriptor(), QSocketNotifier::Read, this);
    connect(waiting, &QSocketNotifier::activated, this, &TcpListener::acceptWaiting);
    return true;
}

void TcpListener::close()
{
    // The notifier goes before its descriptor does.
    delete waiting;
    waiting = nullptr;
    resume.stop();
    roomCheck.stop();
    AdmissionPolicy::stopWaiting(this);
    failing.invalidate();
    attempts = 0;
    QTcpServer::close();
}

QTcpSocket *TcpListener::nextPendingConnection()
{
    QTcpSocket *socket = QTcpServer::nextPendingConnection();
    // (QTcpServer turns its own accepting on again here.)
    if (isListening())
        pauseAccepting();
    return socket;
}

QTcpSocket *TcpListener::newSocket()
{
    return new AcceptedSocket(this);
}

void TcpListener::acceptWaiting()
{
    if (!waiting)
        return;
    const int listening = int(socketDescriptor());
    for (int turn = 0; turn < acceptsPerTurn; ++turn) {
        // A stranger's place first: at the bound room is made, and the connections wait in the system's
        // queue until a place is free (their descriptors are not taken meanwhile).
        if (!AdmissionPolicy::roomToAccept(this, [this]() { roomFree(); })) {
            waiting->setEnabled(false);
            roomCheck.start(roomCheckMs);
            return;
        }
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        const int descriptor =
            ::accept4(listening, reinterpret_cast<sockaddr *>(&peer), &size, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (descriptor < 0) {
            AdmissionPolicy::roomNotTaken();
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK)
                break;
            if (failedAlone(error))
                continue;
            rest(error);
            break;
        }
        if (failing.isValid()) {
            emit acceptingAgain(failing.elapsed(), attempts);
            failing.invalidate();
            attempts = 0;
        }
        QHostAddress address;
        quint16 port = 0;
        if (peer.ss_family == AF_INET) {
            address.setAddress(reinterpret_cast<const sockaddr *>(&peer));
            port = ntohs(reinterpret_cast<const sockaddr_in *>(&peer)->sin_port);
        } else if (peer.ss_family == AF_INET6) {
            address.setAddress(reinterpret_cast<const sockaddr *>(&peer));
            port = ntohs(reinterpret_cast<const sockaddr_in6 *>(&peer)->sin6_port);
        }
        // Each connection takes its place before the next is accepted.
        if (take(descriptor, address, port))
            emit newConnection();
        else
            AdmissionPolicy::roomNotTaken();
    }
}

void TcpListener::roomFree()
{
    roomCheck.stop();
    // (Not while accepting rests for want of descriptors.)
    if (waiting && !resume.isActive())
        waiting->setEnabled(true);
}

bool TcpListener::take(int descriptor, const QHostAddress &peer, quint16 peerPort)
{
    QTcpSocket *socket = newSocket();
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        ::close(descriptor);
        return false;
    }
    if (auto *keeping = dynamic_cast<PeerKeeping *>(socket))
        keeping->keepPeer(peer, peerPort);
    addPendingConnection(socket);
    return true;
}

void TcpListener::rest(int error)
{
    ++attempts;
    if (!failing.isValid()) {
        failing.start();
        emit acceptFailing(QStringLiteral("%1 (%2)").arg(failureText(error), descriptorsText()));
    }
    waiting->setEnabled(false);
    resume.start(acceptPauseMs);
}
