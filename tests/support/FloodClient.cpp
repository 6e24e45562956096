/*
 * Drives a client connection on a bare socket with poll, send and recv, each operation bounded by
 * a deadline. Login reads frames through a buffer that keeps whatever arrives beyond the current
 * frame; the later operations work on the socket directly and leave that buffer alone. release()
 * hands both the socket and the leftover bytes to the caller. Apart from shutdown(), which another
 * thread may call to end a blocked operation, the calls are meant for one thread at a time.
 */
#include "FloodClient.h"

#include "ClientMessage.h"
#include "LoopbackSocket.h"
#include "TcpFrame.h"

#include <QDeadlineTimer>
#include <QtEndian>

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

using LoopbackSocket::waitFor;

FloodClient::~FloodClient()
{
    close();
}

bool FloodClient::connectTo(quint16 port, int receiveBuffer, int timeoutMs)
{
    close();
    fd = LoopbackSocket::connectTo(port, receiveBuffer, timeoutMs);
    return fd >= 0;
}

void FloodClient::close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    // Leftover bytes of the old connection would otherwise be parsed as the first frame of the
    // next one.
    input.clear();
}

int FloodClient::release(QByteArray &unread)
{
    unread = std::exchange(input, QByteArray());
    // With fd back at -1 the destructor closes nothing; closing the socket is now up to the
    // caller.
    return std::exchange(fd, -1);
}

bool FloodClient::readPayload(QByteArray &payload, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Frames already buffered are served before the deadline is looked at, so a limit of 0
        // still returns one that has arrived whole. The first byte holds the flags, bit 0 meaning
        // compressed, and the payload length follows in little-endian order. Bytes behind the
        // frame stay in input for the next call.
        if (input.size() >= TcpFrame::headerSize) {
            const quint32 length = qFromLittleEndian<quint32>(input.constData() + 1);
            if (input.size() >= TcpFrame::headerSize + qsizetype(length)) {
                const bool compressed = (quint8(input.at(0)) & 1) != 0;
                payload = input.mid(TcpFrame::headerSize, length);
                input.remove(0, TcpFrame::headerSize + length);
                if (length == 0)
                    continue; // keep-alive
                if (compressed)
                    payload = qUncompress(payload);
                return true;
            }
        }
        if (deadline.hasExpired())
            return false;
        // A time-out sets none of these bits, and the next pass then ends at the deadline check.
        // Hang-up and error go on to recv(), which reports them.
        if (!(waitFor(fd, POLLIN, deadline) & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char buffer[16384];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return false;
        if (n > 0)
            input.append(buffer, n);
    }
}

bool FloodClient::login(const QString &armid, const QByteArray &secret, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    ClientMessage identify(ClientMessage::Identify);
    identify << armid;
    if (!send(TcpFrame::encode(identify.bytes(), false), timeoutMs))
        return false;
    QByteArray payload;
    // Each read gets only what remains of the login's time, so a stream of other messages cannot
    // prolong it. Commands other than the two handled here are skipped, and a refusal shows only
    // as a closed connection or a time-out.
    while (readPayload(payload, int(qMax<qint64>(0, deadline.remainingTime())))) {
        ClientMessage in(payload);
        if (in.command() == ClientMessage::Challenge) {
            qint32 challenge = 0;
            in >> challenge;
            ClientMessage answer(ClientMessage::LoginAnswer);
            answer << ClientMessage::answerDigest(challenge, secret);
            if (!send(TcpFrame::encode(answer.bytes(), false), timeoutMs))
                return false;
        } else if (in.command() == ClientMessage::LoginAccepted) {
            return true;
        }
    }
    return false;
}

bool FloodClient::closedByServer() const
{
    return LoopbackSocket::wasReset(fd);
}

bool FloodClient::send(const QByteArray &bytes, int timeoutMs)
{
    if (fd < 0)
        return false;
    const QDeadlineTimer deadline(timeoutMs);
    qsizetype done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a closed connection return EPIPE instead of raising SIGPIPE, which
        // would end the test process. A partial write continues from done.
        const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (deadline.hasExpired())
            return false;
        if (waitFor(fd, POLLOUT, deadline) & POLLERR)
            return false;
    }
    return true;
}

bool FloodClient::floodUntilClosed(const QByteArray &frame, int timeoutMs, std::atomic<int> *sent)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // A frame cut short by a full socket buffer is resumed at done, so the server sees whole
        // frames in a row. An own shutdown() from another thread ends the flood with true as well.
        qsizetype done = 0;
        while (done < frame.size() && !deadline.hasExpired()) {
            const ssize_t n = ::send(fd, frame.constData() + done, size_t(frame.size() - done), MSG_NOSIGNAL);
            if (n > 0) {
                done += n;
                continue;
            }
            if (n < 0 && (errno == EPIPE || errno == ECONNRESET))
                return true;
            // The server reads no more for now: wait until it takes bytes again or drops the connection.
            const short events = waitFor(fd, POLLOUT, deadline);
            if (events & (POLLERR | POLLHUP))
                return true;
        }
        // The inner loop can also end on the deadline with part of a frame written, which must not
        // be counted.
        if (done == frame.size() && sent)
            ++*sent;
    }
    return closedByServer();
}

bool FloodClient::waitResetByServer(int timeoutMs)
{
    return LoopbackSocket::waitReset(fd, timeoutMs);
}

void FloodClient::shutdown()
{
    // The descriptor stays open and fd unchanged: closing it here could let the system reuse the
    // number while another thread still polls it.
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

bool FloodClient::waitClosedByServer(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // A reset shows as an error; a close as the end of the stream, which is only seen once the
        // bytes before it are read: they are read and thrown away here.
        const short events = waitFor(fd, POLLIN | POLLRDHUP, deadline);
        if (events & (POLLERR | POLLHUP | POLLRDHUP))
            return true;
        if (events & POLLIN) {
            // Reading makes room in the receive buffer, so a server that still has data to send
            // can get through it and close.
            char buffer[65536];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return true;
        }
    }
    return false;
}
