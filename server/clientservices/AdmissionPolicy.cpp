#include "AdmissionPolicy.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QTimer>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

// The timer of a connection's deadline, a child of the connection.
const QString deadlineName = QStringLiteral("admissionDeadline");

void setSystemBuffer(QAbstractSocket *socket, int option, int bytes)
{
    const qintptr descriptor = socket->socketDescriptor();
    if (descriptor >= 0)
        ::setsockopt(int(descriptor), SOL_SOCKET, option, &bytes, sizeof bytes);
}

void setLinger(QAbstractSocket *socket, bool resetOnClose)
{
    const qintptr descriptor = socket->socketDescriptor();
    const linger setting{resetOnClose ? 1 : 0, 0};
    if (descriptor >= 0)
        ::setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &setting, sizeof setting);
}

} // namespace

void AdmissionPolicy::welcome(QAbstractSocket *socket)
{
    setSystemBuffer(socket, SO_SNDBUF, strangerSystemSendBytes);
    setSystemBuffer(socket, SO_RCVBUF, systemReadBytes);
    setLinger(socket, true);
}

void AdmissionPolicy::admit(QAbstractSocket *socket)
{
    endDeadline(socket);
    setSystemBuffer(socket, SO_SNDBUF, admittedSystemSendBytes);
    setLinger(socket, false);
}

void AdmissionPolicy::setDeadline(QObject *connection, int ms, const std::function<void()> &timeUp)
{
    auto *timer = connection->findChild<QTimer *>(deadlineName, Qt::FindDirectChildrenOnly);
    if (timer) {
        timer->disconnect();
    } else {
        timer = new QTimer(connection);
        timer->setObjectName(deadlineName);
        timer->setSingleShot(true);
    }
    QObject::connect(timer, &QTimer::timeout, connection, timeUp);
    timer->start(qMax(0, ms));
}

void AdmissionPolicy::endDeadline(QObject *connection)
{
    delete connection->findChild<QTimer *>(deadlineName, Qt::FindDirectChildrenOnly);
}

void AdmissionPolicy::resetNow(QAbstractSocket *socket)
{
    endDeadline(socket);
    setLinger(socket, true);
    socket->abort();
}

void AdmissionPolicy::resetOnClose(int descriptor)
{
    const linger now{1, 0};
    ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &now, sizeof now);
}

bool AdmissionPolicy::isResetOnClose(int descriptor)
{
    linger setting{};
    socklen_t size = sizeof setting;
    return ::getsockopt(descriptor, SOL_SOCKET, SO_LINGER, &setting, &size) == 0 && setting.l_onoff != 0 &&
           setting.l_linger == 0;
}

int AdmissionPolicy::systemUnsent(int descriptor)
{
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 || info.tcpi_state == TCP_CLOSE)
        return 0;
    int unsent = 0;
    return ::ioctl(descriptor, SIOCOUTQ, &unsent) == 0 ? unsent : 0;
}

void AdmissionPolicy::dropped(const char *transport, const QString &reason, const QHostAddress &peer)
{
    qCritical("[%s] %s, reset, IP: %s", transport, qUtf8Printable(reason), qUtf8Printable(peer.toString()));
}

AdmissionPolicy::RateLimit::RateLimit(int most, qint64 windowMs) : most(qMax(1, most)), windowMs(windowMs)
{
    times.reserve(this->most);
}

bool AdmissionPolicy::RateLimit::exceededBy(qint64 nowMs)
{
    // With `most` taken already, this one is one too many when the oldest of them lies within the window.
    if (times.size() < most) {
        times.append(nowMs);
        return exceeded;
    }
    exceeded = exceeded || nowMs - times.at(oldest) < windowMs;
    times[oldest] = nowMs;
    oldest = (oldest + 1) % most;
    return exceeded;
}
