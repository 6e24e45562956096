/*
 * Sends one state message as a datagram to the Unix socket named in the environment, opening and
 * closing a socket for each call.
 */
#include "SystemdNotify.h"

#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace SystemdNotify {

bool notify(const QByteArray &state)
{
    const QByteArray name = qgetenv(socketVariable);
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // An absolute path, or "@" for a name in the abstract namespace (a leading NUL byte).
    if (name.size() < 2 || size_t(name.size()) >= sizeof address.sun_path ||
        (name.front() != '/' && name.front() != '@'))
        return false;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    if (name.front() == '@')
        address.sun_path[0] = '\0';
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Counts exactly the name's bytes: in the abstract namespace trailing zero bytes would belong
    // to the name, and the full structure size would address another socket.
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(name.size()));
    const ssize_t sent = ::sendto(fd, state.constData(), size_t(state.size()), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr *>(&address), length);
    ::close(fd);
    return sent == state.size();
}

} // namespace SystemdNotify
