#pragma once

#include <QByteArray>

#include <cerrno>

#include <unistd.h>

// Writes bytes to a descriptor until all are written or it takes no more (a full disk, a closed peer);
// an interrupted call is made again. Returns how many bytes were written.
inline qsizetype writeToFd(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}
