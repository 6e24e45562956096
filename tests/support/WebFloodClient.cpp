/*
 * Speaks WebSocket by hand over a loopback socket, plain or through OpenSSL, to test how a server
 * treats a client that floods it or stalls. open() connects, does the TLS handshake if asked and
 * upgrades; stall() leaves out the upgrade. Application bytes pass through transfer(), which makes
 * one attempt and names the event to poll for, while its callers loop until their deadline. Bytes
 * received by fill() gather in input until upgrade() or request() cuts them off. shutdown() marks
 * the connection ended, which makes transfer() answer Closed until close() resets everything.
 */
#include "WebFloodClient.h"

#include "LoopbackSocket.h"

#include <QDeadlineTimer>
#include <QtEndian>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using LoopbackSocket::waitFor;

namespace {

constexpr char handshakeEnd[] = "\r\n\r\n";
// The greatest payload of a frame's one-byte length, and the markers of its two longer forms.
constexpr qsizetype shortPayload = 125;
constexpr quint8 twoByteLength = 126;
constexpr quint8 eightByteLength = 127;

} // namespace

WebFloodClient::~WebFloodClient()
{
    close();
}

bool WebFloodClient::open(quint16 port, bool useTls, int receiveBuffer, int timeoutMs)
{
    close();
    // One deadline covers all the steps: of 1000 ms with 300 spent on connecting, about 700 are
    // left for the handshake and the upgrade together.
    const QDeadlineTimer deadline(timeoutMs);
    fd = LoopbackSocket::connectTo(port, receiveBuffer, timeoutMs);
    if (fd < 0)
        return false;
    if (useTls && !tlsHandshake(int(qMax<qint64>(0, deadline.remainingTime())))) {
        close();
        return false;
    }
    if (!upgrade(int(qMax<qint64>(0, deadline.remainingTime())))) {
        close();
        return false;
    }
    return true;
}

bool WebFloodClient::stall(quint16 port, bool useTls, const QByteArray &first, int timeoutMs)
{
    close();
    const QDeadlineTimer deadline(timeoutMs);
    fd = LoopbackSocket::connectTo(port, 4096, timeoutMs);
    if (fd < 0)
        return false;
    // The bytes of first go out as they are, with no frame around them. When first is empty the
    // connection just stays silent after the connect or the TLS handshake.
    if ((useTls && !tlsHandshake(int(qMax<qint64>(0, deadline.remainingTime())))) ||
        (!first.isEmpty() && !send(first, int(qMax<qint64>(0, deadline.remainingTime()))))) {
        close();
        return false;
    }
    return true;
}

void WebFloodClient::close()
{
    // SSL_free() sends no closing alert and leaves the descriptor open, since SSL_set_fd() does
    // not hand it over; the socket is therefore closed separately below.
    if (tls)
        SSL_free(tls);
    tls = nullptr;
    if (context)
        SSL_CTX_free(context);
    context = nullptr;
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    input.clear();
    ended = false;
}

bool WebFloodClient::tlsHandshake(int timeoutMs)
{
    // A failure from here on leaves context and tls as they are; open() and stall() then call
    // close(), which frees them.
    context = SSL_CTX_new(TLS_client_method());
    if (!context)
        return false;
    // Key updates exist from TLS 1.3 on, so a server that offers less fails the handshake here.
    SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
    // Accepts whatever certificate the server shows, so a test need not supply a CA.
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    tls = SSL_new(context);
    if (!tls || SSL_set_fd(tls, fd) != 1)
        return false;
    // A write the socket takes only in part is carried on with the same bytes from wherever they are.
    SSL_set_mode(tls, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // SSL_get_error() also looks at the thread's error queue; an old entry there would make a
        // mere "try again" look like a failure.
        ERR_clear_error();
        const int result = SSL_connect(tls);
        if (result == 1)
            return true;
        const int error = SSL_get_error(tls, result);
        if (error == SSL_ERROR_WANT_READ)
            waitFor(fd, POLLIN, deadline);
        else if (error == SSL_ERROR_WANT_WRITE)
            waitFor(fd, POLLOUT, deadline);
        else
            return false;
    }
    return false;
}

bool WebFloodClient::upgrade(int timeoutMs)
{
    // The key can be fixed because the server's Sec-WebSocket-Accept answer is not checked, just
    // the status line.
    const QByteArray handshake = "GET / HTTP/1.1\r\n"
                                 "Host: 127.0.0.1\r\n"
                                 "Upgrade: websocket\r\n"
                                 "Connection: Upgrade\r\n"
                                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                 "Sec-WebSocket-Version: 13\r\n\r\n";
    const QDeadlineTimer deadline(timeoutMs);
    if (!send(handshake, timeoutMs))
        return false;
    while (!input.contains(handshakeEnd)) {
        // Asks for at least one byte more than there is, so the search runs again after whatever
        // arrives.
        if (!fill(input.size() + 1, int(qMax<qint64>(0, deadline.remainingTime()))))
            return false;
    }
    // sizeof counts the closing zero, 5 in all, hence the 1 taken off: an end mark at index 120
    // gives 124. What follows it stays in input, as it may be the start of the first frame.
    const qsizetype end = input.indexOf(handshakeEnd) + qsizetype(sizeof handshakeEnd) - 1;
    const bool accepted = input.startsWith("HTTP/1.1 101");
    input.remove(0, end);
    return accepted;
}

WebFloodClient::Io WebFloodClient::transfer(bool write, char *data, qsizetype size, qsizetype &done,
                                            short &waitEvents)
{
    // Both results are set before the first return, so callers can add done without looking at the
    // outcome.
    done = 0;
    waitEvents = write ? POLLOUT : POLLIN;
    if (fd < 0 || ended)
        return Io::Closed;
    if (!tls) {
        // Without MSG_NOSIGNAL, writing to a connection the server has dropped would raise SIGPIPE
        // and end the test program.
        const ssize_t n =
            write ? ::send(fd, data, size_t(size), MSG_NOSIGNAL) : ::recv(fd, data, size_t(size), 0);
        if (n > 0) {
            done = n;
            return Io::Done;
        }
        // A recv() of 0 is the server's orderly end and counts as Closed; errno means something
        // just for a negative result.
        return n < 0 && (errno == EAGAIN || errno == EINTR) ? Io::Again : Io::Closed;
    }
    ERR_clear_error();
    // The OpenSSL calls take an int, so one call is given at most 1 MiB. The callers come back for
    // the rest.
    const int chunk = int(qMin<qsizetype>(size, 1 << 20));
    const int n = write ? SSL_write(tls, data, chunk) : SSL_read(tls, data, chunk);
    if (n > 0) {
        done = n;
        return Io::Done;
    }
    // TLS may need to read in order to write, or the other way round.
    switch (SSL_get_error(tls, n)) {
    case SSL_ERROR_WANT_READ:
        waitEvents = POLLIN;
        return Io::Again;
    case SSL_ERROR_WANT_WRITE:
        waitEvents = POLLOUT;
        return Io::Again;
    default:
        return Io::Closed;
    }
}

bool WebFloodClient::fill(qsizetype bytes, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (input.size() < bytes) {
        char buffer[16384];
        qsizetype done = 0;
        short events = 0;
        // May read past the bytes asked for; the surplus stays in input for the next call. The
        // deadline is looked at when nothing is waiting, so data already there is taken even with
        // a time-out of 0.
        const Io io = transfer(false, buffer, sizeof buffer, done, events);
        if (io == Io::Closed)
            return false;
        if (io == Io::Done) {
            input.append(buffer, done);
            continue;
        }
        if (deadline.hasExpired())
            return false;
        waitFor(fd, events, deadline);
    }
    return true;
}

bool WebFloodClient::send(const QByteArray &bytes, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    qsizetype written = 0;
    while (written < bytes.size()) {
        qsizetype done = 0;
        short events = 0;
        // transfer() has one pointer for both directions and only reads through it when writing,
        // so the cast does not alter the caller's bytes.
        const Io io = transfer(true, const_cast<char *>(bytes.constData()) + written, bytes.size() - written,
                               done, events);
        if (io == Io::Closed)
            return false;
        // done is 0 after Again, so the next try starts at the same byte.
        written += done;
        if (io == Io::Again) {
            if (deadline.hasExpired())
                return false;
            if (waitFor(fd, events, deadline) & POLLERR)
                return false;
        }
    }
    return true;
}

QString WebFloodClient::request(const QString &text, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    if (!send(frame(Text, text.toUtf8()), timeoutMs))
        return QString();
    QByteArray message;
    const auto left = [&deadline]() { return int(qMax<qint64>(0, deadline.remainingTime())); };
    for (;;) {
        // A server's frame: no mask; a length of one, two or eight bytes.
        if (!fill(2, left()))
            return QString();
        // The low four bits are the opcode and the top bit marks the last frame of a message.
        const auto code = quint8(input.at(0)) & 0x0f;
        const bool final = (quint8(input.at(0)) & 0x80) != 0;
        qsizetype header = 2;
        quint64 length = quint8(input.at(1)) & 0x7f;
        if (length == twoByteLength) {
            header = 4;
            if (!fill(header, left()))
                return QString();
            // A second byte of 126 followed by 0x01 0x00 means 256 bytes of payload, so 260 with
            // the header.
            length = qFromBigEndian<quint16>(input.constData() + 2);
        } else if (length == eightByteLength) {
            header = 10;
            if (!fill(header, left()))
                return QString();
            length = qFromBigEndian<quint64>(input.constData() + 2);
        }
        // The frame is cut from input only when it is there in full, which keeps input starting at
        // a frame's first byte.
        if (!fill(header + qsizetype(length), left()))
            return QString();
        const QByteArray payload = input.mid(header, qsizetype(length));
        input.remove(0, header + qsizetype(length));
        if (code == Close)
            return QString();
        // Control frames may stand between the parts of a message. They are dropped without an
        // answer, and so are binary frames.
        if (code != Text && code != Continuation)
            continue;
        // "Hel" in an unfinished text frame and "lo" in a final continuation give "Hello".
        // Decoding waits for the last part because a UTF-8 character may be split between two
        // frames.
        message += payload;
        if (final)
            return QString::fromUtf8(message);
    }
}

bool WebFloodClient::floodUntilClosed(const QByteArray &bytes, int timeoutMs, std::atomic<qint64> *sent)
{
    const QDeadlineTimer deadline(timeoutMs);
    qsizetype written = 0;
    while (!deadline.hasExpired()) {
        qsizetype done = 0;
        short events = 0;
        const Io io = transfer(true, const_cast<char *>(bytes.constData()) + written, bytes.size() - written,
                               done, events);
        // Closed also follows from our own shutdown(), which must not count as the server's doing.
        if (io == Io::Closed)
            return !ended;
        // The counter is atomic so that another thread can watch the flood while it runs.
        if (sent)
            *sent += done;
        // Goes round the block without a break, so a write that stopped inside a frame is carried
        // on there and the stream stays well-formed. bytes must not be empty, as its size is the
        // divisor.
        written = (written + done) % bytes.size();
        // The server reads no more for now: wait until it takes bytes again or drops the connection.
        if (io == Io::Again && (waitFor(fd, events, deadline) & (POLLERR | POLLHUP)))
            return true;
    }
    return LoopbackSocket::wasReset(fd);
}

bool WebFloodClient::keyUpdatesUntilClosed(int timeoutMs, std::atomic<qint64> *sent, KeyUpdates kind)
{
    if (!tls)
        return false;
    // The other kinds leave the server's data unread, including the key updates it sends back when
    // asked for one.
    const bool reads = kind == KeyUpdates::RequestedWithPings;
    // The ping sent after each key update, and what of it is still to be written.
    const QByteArray ping = frame(Ping, QByteArray(shortPayload, 'p'));
    qsizetype pingLeft = 0;
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired() && !ended) {
        // What came back is thrown away.
        while (reads) {
            char buffer[16384];
            qsizetype done = 0;
            short events = 0;
            const Io io = transfer(false, buffer, sizeof buffer, done, events);
            if (io == Io::Closed)
                return !ended;
            if (io == Io::Again)
                break;
        }
        // One key update at a time: the next is made once the last (and its ping) has gone out.
        if (pingLeft == 0 && SSL_get_key_update_type(tls) == SSL_KEY_UPDATE_NONE) {
            const int type = kind == KeyUpdates::NotRequested ? SSL_KEY_UPDATE_NOT_REQUESTED : SSL_KEY_UPDATE_REQUESTED;
            // Refused only on a connection TLS has given up (the server went).
            if (SSL_key_update(tls, type) != 1)
                return !ended;
            if (sent)
                ++*sent;
            if (reads)
                pingLeft = ping.size();
        }
        ERR_clear_error();
        // Returns 1 at once when no update is pending, which lets a half-written ping go on. If
        // the socket is full, the next round calls it again.
        const int result = SSL_do_handshake(tls);
        short wait = 0;
        if (result != 1) {
            const int error = SSL_get_error(tls, result);
            if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ)
                return !ended;
            wait = error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
        } else if (pingLeft > 0) {
            qsizetype done = 0;
            short events = 0;
            // pingLeft counts from the end: with 31 of the 131 bytes left, writing goes on at byte
            // 100.
            const Io io = transfer(true, const_cast<char *>(ping.constData()) + ping.size() - pingLeft, pingLeft,
                                   done, events);
            if (io == Io::Closed)
                return !ended;
            pingLeft -= done;
            if (io == Io::Again)
                wait = events;
        }
        // A round that was not held up starts the next without waiting. When reading, POLLIN is
        // added so that arriving data also ends the wait and gets drained; a server stuck on its
        // own writes might otherwise never read again.
        if (wait != 0 && (waitFor(fd, short(wait | (reads ? POLLIN : 0)), deadline) & (POLLERR | POLLHUP)))
            return true;
    }
    return LoopbackSocket::wasReset(fd);
}

bool WebFloodClient::floodUntilClosed(Flood flood, int timeoutMs, std::atomic<qint64> *sent)
{
    switch (flood) {
    case Flood::Pings:
        // A frame is 2 bytes of header, 4 of mask and 125 of payload, 131 in all, so the block
        // holds 8384 bytes. 125 is the most the protocol allows a ping to carry.
        return floodUntilClosed(frame(Ping, QByteArray(shortPayload, 'p')).repeated(64), timeoutMs, sent);
    case Flood::KeyUpdates:
        return keyUpdatesUntilClosed(timeoutMs, sent, KeyUpdates::Requested);
    case Flood::KeyUpdatesWithPings:
        return keyUpdatesUntilClosed(timeoutMs, sent, KeyUpdates::RequestedWithPings);
    case Flood::KeyUpdatesAskingNothing:
        return keyUpdatesUntilClosed(timeoutMs, sent, KeyUpdates::NotRequested);
    }
    return false;
}

bool WebFloodClient::waitClosedByServer(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        char buffer[65536];
        qsizetype done = 0;
        short events = 0;
        // What the server sent before closing must be read away first, as the end of the stream
        // shows only after it.
        const Io io = transfer(false, buffer, sizeof buffer, done, events);
        if (io == Io::Closed)
            return true;
        // POLLRDHUP just ends the wait when the server closes its side; the next read then finds
        // the end and returns Closed.
        if (io == Io::Again && (waitFor(fd, events | POLLRDHUP, deadline) & (POLLERR | POLLHUP)))
            return true;
    }
    return false;
}

bool WebFloodClient::waitResetByServer(int timeoutMs)
{
    return LoopbackSocket::waitReset(fd, timeoutMs);
}

void WebFloodClient::shutdown()
{
    // Set before the socket is shut down, so that a transfer failing because of it finds the mark
    // in place. The descriptor stays open until close().
    ended = true;
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

quint16 WebFloodClient::localPort() const
{
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    // 0 stands for no connection. The address is kept in a sockaddr_storage, which has room for
    // either family.
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        return 0;
    if (address.ss_family == AF_INET)
        return qFromBigEndian(reinterpret_cast<const sockaddr_in *>(&address)->sin_port);
    if (address.ss_family == AF_INET6)
        return qFromBigEndian(reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_port);
    return 0;
}

QByteArray WebFloodClient::frame(OpCode code, const QByteArray &payload, bool final)
{
    QByteArray bytes;
    // A final ping starts with 0x89: 0x80 for final and 9 for the opcode.
    bytes.append(char((final ? 0x80 : 0x00) | code));
    const qsizetype size = payload.size();
    if (size <= shortPayload) {
        // The top bit of the length byte says that a mask follows, which the protocol demands of a
        // client.
        bytes.append(char(0x80 | size));
    } else if (size <= 0xffff) {
        bytes.append(char(0x80 | twoByteLength));
        // High byte first: 300 is written as 0x01 0x2c.
        bytes.append(char(size >> 8)).append(char(size & 0xff));
    } else {
        bytes.append(char(0x80 | eightByteLength));
        for (int shift = 56; shift >= 0; shift -= 8)
            bytes.append(char((quint64(size) >> shift) & 0xff));
    }
    // The server undoes the mask with these same four bytes, so a fixed one works as well as a
    // random one.
    const char mask[4] = {0x37, char(0xfa), 0x21, 0x3d};
    bytes.append(mask, 4);
    // The mask repeats every four bytes: payload byte 5 is combined with mask[1].
    for (qsizetype i = 0; i < size; ++i)
        bytes.append(char(payload.at(i) ^ mask[i % 4]));
    return bytes;
}
