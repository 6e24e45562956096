/*
 * Keeps a fixed number of loopback connections pressing on a server from one background thread.
 * The static builders make the bytes a connection may send first; start() launches run(), which
 * opens the links, waits in poll() and opens a link again in the round after it failed or ended.
 * The links belong to that thread while it runs, and stop() touches them only after the join, so
 * they need no lock. The running flag and the two counters are atomic because the caller's thread
 * uses them meanwhile.
 */
#include "StrangerFlood.h"

#include "ClientMessage.h"
#include "TcpFrame.h"

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A connection the server has not taken within this long (its queue full) is given up and opened again.
constexpr qint64 connectGiveUpMs = 3000;

} // namespace

// The address count is clamped to 1 to 65536, so the modulo in open() never divides by zero. A
// negative connection count gives no links at all.
StrangerFlood::StrangerFlood(quint16 port, int connections, int addresses, const QByteArray &first,
                             quint32 firstAddress)
    : port(port), addresses(qBound(1, addresses, 1 << 16)), firstAddress(firstAddress), first(first),
      links(std::size_t(qMax(0, connections)))
{}

QByteArray StrangerFlood::unknownIdentify()
{
    ClientMessage identify(ClientMessage::Identify);
    identify << QStringLiteral("NOPE9");
    return TcpFrame::encode(identify.bytes(), false);
}

QByteArray StrangerFlood::wrongPassword(const QString &armid)
{
    ClientMessage identify(ClientMessage::Identify);
    identify << armid;
    ClientMessage answer(ClientMessage::LoginAnswer);
    answer << QByteArray(20, 'x');
    return TcpFrame::encode(identify.bytes(), false) + TcpFrame::encode(answer.bytes(), false);
}

QByteArray StrangerFlood::upgradeRequest()
{
    return QByteArrayLiteral(
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
}

// The length 11 is spelled out because the literal holds zero bytes, where a C-string conversion
// would stop. The result is 43 bytes of the 517 announced (5 of record header and 512 of content),
// so 474 stay outstanding.
QByteArray StrangerFlood::partialClientHello()
{
    // A handshake record of 512 bytes holding a ClientHello of 508, of which the version and the random
    // come.
    return QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + QByteArray(32, '\x5a');
}

StrangerFlood::~StrangerFlood()
{
    stop();
}

void StrangerFlood::start()
{
    // A second start() while running must do nothing: assigning to a std::thread that is still
    // joinable terminates the program.
    if (running.exchange(true))
        return;
    thread = std::thread([this]() { run(); });
}

void StrangerFlood::stop()
{
    // The flag has to fall before the join, or run() would never return. It is tested once a
    // round, and a round waits at most 50 ms in poll().
    running = false;
    if (thread.joinable())
        thread.join();
    for (Link &link : links)
        close(link);
}

void StrangerFlood::close(Link &link)
{
    if (link.fd >= 0)
        ::close(link.fd);
    // The -1 marks the link as closed, which makes a repeated close() harmless and tells run() to
    // open it again.
    link.fd = -1;
    link.connecting = false;
}

// On any failure the link is left at -1, so the caller needs no result: run() simply tries again
// in its next round.
void StrangerFlood::open(Link &link, int index)
{
    close(link);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // The port is chosen at the connect, per destination: the addresses' ports do not run out.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Links share the addresses in turn: with 3 addresses, links 0 to 4 get offsets 0, 1, 2, 0, 1.
    // The sum is made in host byte order and only then converted.
    local.sin_addr.s_addr = htonl(firstAddress + quint32(index % addresses));
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A non-blocking connect usually reports EINPROGRESS, which is no failure. An immediate
    // success is marked as connecting too, so run() finishes both the same way.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
        (::connect(fd, reinterpret_cast<sockaddr *>(&server), sizeof server) != 0 && errno != EINPROGRESS)) {
        ::close(fd);
        return;
    }
    link.fd = fd;
    link.connecting = true;
}

void StrangerFlood::run()
{
    QElapsedTimer clock;
    clock.start();
    std::vector<pollfd> polled(links.size());
    while (running) {
        for (std::size_t i = 0; i < links.size(); ++i) {
            Link &link = links[i];
            if (link.fd < 0) {
                open(link, int(i));
                link.openedMs = clock.elapsed();
            } else if (link.connecting && clock.elapsed() - link.openedMs > connectGiveUpMs) {
                open(link, int(i));
                link.openedMs = clock.elapsed();
            }
            // While connecting, writability announces the outcome; afterwards data or the peer's
            // close does. poll() skips a negative descriptor and sets its revents to 0, so links
            // that failed to open can stay in the array and keep their index.
            polled[i] = {link.fd, short(link.connecting ? POLLOUT : POLLIN | POLLRDHUP), 0};
        }
        if (::poll(polled.data(), nfds_t(polled.size()), 50) <= 0)
            continue;
        for (std::size_t i = 0; i < links.size(); ++i) {
            Link &link = links[i];
            const short events = polled[i].revents;
            if (link.fd < 0 || events == 0)
                continue;
            if (link.connecting) {
                // A refused connect also wakes the poll, so SO_ERROR has to tell success from
                // failure. A failure here raises neither counter.
                int error = 0;
                socklen_t size = sizeof error;
                ::getsockopt(link.fd, SOL_SOCKET, SO_ERROR, &error, &size);
                if (error != 0 || (events & (POLLERR | POLLHUP))) {
                    close(link);
                    continue;
                }
                link.connecting = false;
                ++connectedCount;
                if (!first.isEmpty())
                    ::send(link.fd, first.constData(), size_t(first.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
                continue;
            }
            // The server ended it (what it may have answered is not read): at once again.
            if (events & (POLLERR | POLLHUP | POLLRDHUP | POLLIN)) {
                char discard[512];
                // Plain data is thrown away, up to 512 bytes a round; poll() reports what is left
                // again in the next one. A recv() result of 0 or less falls through and counts as
                // an end.
                if ((events & POLLIN) && !(events & (POLLERR | POLLHUP | POLLRDHUP)) &&
                    ::recv(link.fd, discard, sizeof discard, MSG_DONTWAIT) > 0)
                    continue;
                ++endedCount;
                close(link);
            }
        }
    }
}
