/*
 * Opens and watches TCP connections to the loopback address with plain system calls. Sockets are
 * non-blocking, and waiting is done by poll() in slices of at most 100 ms, with the callers
 * looping until their deadline. The caller owns the descriptor that a successful connection
 * returns and has to close it.
 */
#include "LoopbackSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace LoopbackSocket {

int connectTo(quint16 port, int receiveBuffer, int timeoutMs)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A non-blocking connect usually returns at once with EINPROGRESS; its end shows later as the
    // socket becoming writable.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 || errno == EINPROGRESS) {
        const QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            const short events = waitFor(fd, POLLOUT, deadline);
            if (events & (POLLERR | POLLHUP))
                break;
            if (events & POLLOUT) {
                // Being writable says only that the attempt is over, so SO_ERROR tells whether it
                // succeeded.
                int error = 0;
                socklen_t size = sizeof error;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
                if (error == 0)
                    return fd;
                break;
            }
        }
    }
    ::close(fd);
    return -1;
}

short waitFor(int fd, short events, const QDeadlineTimer &deadline)
{
    pollfd p{fd, events, 0};
    const qint64 left = deadline.remainingTime();
    // With 250 ms left this waits 100, with 30 left it waits 30, and at 0 it only looks. A
    // deadline that never expires reports -1 and gets slices of 100.
    const qint64 wait = left < 0 ? 100 : qMin<qint64>(left, 100);
    const int n = ::poll(&p, 1, int(wait));
    return n > 0 ? p.revents : 0;
}

bool wasReset(int fd)
{
    // Reading SO_ERROR also clears it, so a second call may no longer see the same reset.
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
    return error == ECONNRESET || error == EPIPE;
}

bool waitReset(int fd, int timeoutMs)
{
    // A reset ends both directions (POLLHUP), which an end of the peer's stream alone does not; it stays so
    // after a write has taken the error the reset left.
    const QDeadlineTimer deadline(timeoutMs);
    do {
        // No events are asked for, as poll() reports POLLERR and POLLHUP regardless; unread data
        // therefore does not end the wait.
        if (waitFor(fd, 0, deadline) & (POLLERR | POLLHUP))
            return true;
    } while (!deadline.hasExpired());
    return wasReset(fd);
}

} // namespace LoopbackSocket
