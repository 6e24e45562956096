#include "KernelTables.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// The kernel answers at once; a bound keeps a caller from hanging on a netlink socket that never does.
constexpr int diagTimeoutMs = 1000;

// The inode number of the host's own PID namespace, the same on every Linux since 3.8 (the kernel's
// PROC_PID_INIT_INO); every other PID namespace gets another.
constexpr quint64 hostPidNamespaceInode = 0xEFFFFFFCu;

// Closes a descriptor when it goes out of scope.
struct Descriptor
{
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The listening local sockets' bound files, as (device, inode) the kernel gives (the device in its own
// encoding: the major number above the lower 20 bits); false when the kernel could not be asked.
bool listeningFiles(QList<QPair<quint32, quint32>> *files)
{
    const Descriptor diag{::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
    if (diag.fd < 0)
        return false;
    timeval timeout{diagTimeoutMs / 1000, (diagTimeoutMs % 1000) * 1000};
    ::setsockopt(diag.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    struct
    {
        nlmsghdr header;
        unix_diag_req request;
    } ask;
    std::memset(&ask, 0, sizeof ask);
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = AF_UNIX;
    ask.request.udiag_states = 1u << TCP_LISTEN;
    ask.request.udiag_show = UDIAG_SHOW_VFS;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag.fd, &ask, sizeof ask, 0, reinterpret_cast<const sockaddr *>(&kernel), sizeof kernel) !=
        ssize_t(sizeof ask))
        return false;
    alignas(nlmsghdr) char buffer[32768];
    for (;;) {
        const ssize_t received = ::recv(diag.fd, buffer, sizeof buffer, 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            return false;
        int left = int(received);
        for (auto *message = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(message, left);
             message = NLMSG_NEXT(message, left)) {
            if (message->nlmsg_type == NLMSG_DONE)
                return true;
            if (message->nlmsg_type == NLMSG_ERROR)
                return false;
            if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                message->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg)))
                continue;
            const auto *socket = static_cast<const unix_diag_msg *>(NLMSG_DATA(message));
            int attributesLeft = int(message->nlmsg_len - NLMSG_LENGTH(sizeof *socket));
            for (auto *attribute = reinterpret_cast<rtattr *>(const_cast<unix_diag_msg *>(socket + 1));
                 RTA_OK(attribute, attributesLeft); attribute = RTA_NEXT(attribute, attributesLeft)) {
                if (attribute->rta_type != UNIX_DIAG_VFS || RTA_PAYLOAD(attribute) < sizeof(unix_diag_vfs))
                    continue;
                unix_diag_vfs vfs;
                std::memcpy(&vfs, RTA_DATA(attribute), sizeof vfs);
                files->append({vfs.udiag_vfs_dev, vfs.udiag_vfs_ino});
            }
        }
    }
}

} // namespace

namespace KernelTables {

qint64 lockHolder(const QString &path, Sight *sight)
{
    Sight seen = Sight::Whole;
    qint64 holder = 0;
    struct stat file;
    QFile table(QStringLiteral("/proc/locks"));
    if (::stat(QFile::encodeName(path).constData(), &file) != 0) {
        if (errno != ENOENT)
            seen = Sight::Blind;
    } else if (!table.open(QIODevice::ReadOnly)) {
        seen = Sight::Blind;
    } else {
        holder = lockHolder(table.readAll(), ::major(file.st_dev), ::minor(file.st_dev), quint64(file.st_ino),
                            lockTableShowsAll(), &seen);
    }
    if (sight)
        *sight = seen;
    return holder;
}

qint64 lockHolder(const QByteArray &table, unsigned major, unsigned minor, quint64 inode, bool showsAll,
                  Sight *sight)
{
    // "1: POSIX  ADVISORY  WRITE 4321 fe:00:1234567 0 EOF"; a waiter's line has "->" after the number.
    const QByteArray where = QByteArray::number(major, 16).rightJustified(2, '0') + ':' +
                             QByteArray::number(minor, 16).rightJustified(2, '0') + ':' +
                             QByteArray::number(inode);
    for (const QByteArray &line : table.split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() < 6 || words.at(1) == "->" || words.at(5) != where)
            continue;
        if (words.at(1) != "POSIX" && words.at(1) != "OFDLCK")
            continue;
        bool ok = false;
        const qint64 pid = words.at(4).toLongLong(&ok);
        // An open file description's lock has no process (-1); one in a PID namespace this process
        // cannot see shows as 0 where the kernel lists it at all.
        if (sight)
            *sight = ok && pid == 0 ? Sight::Outside : Sight::Whole;
        return ok && pid > 0 ? pid : -1;
    }
    if (sight)
        *sight = showsAll ? Sight::Whole : Sight::Partial;
    return 0;
}

bool lockTableShowsAll()
{
    // The table is that of the PID namespace /proc was mounted for: a process of the host's own
    // namespace reads the host's. One in a namespace of its own is taken to read its own, as in a
    // container; where it reads an outer one after all, a holder the table lacks is only called
    // possible, never missed.
    return seesEveryProcess();
}

quint64 pidNamespace()
{
    struct stat own;
    return ::stat("/proc/self/ns/pid", &own) == 0 ? quint64(own.st_ino) : 0;
}

bool seesEveryProcess()
{
    return pidNamespace() == hostPidNamespaceInode;
}

qint64 processInNamespace(quint64 namespaceInode, qint64 pid)
{
    // Each process's status names its PID in every namespace from this /proc's down to its own
    // ("NSpid:\t4321\t7"): the last one is the PID its own namespace knows it by.
    const QByteArray wanted = QByteArray::number(pid);
    qint64 found = 0;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 here = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile status(proc.filePath(entry) + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        QByteArray ids;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("NSpid:")) {
                ids = line.mid(6).simplified();
                break;
            }
        }
        const QList<QByteArray> chain = ids.split(' ');
        // One PID only: the process lives in this process's namespace (or one above it).
        if (chain.size() < 2 || chain.last() != wanted)
            continue;
        struct stat space;
        const QByteArray link = QFile::encodeName(proc.filePath(entry) + QStringLiteral("/ns/pid"));
        if (::stat(link.constData(), &space) != 0) {
            // Another account's process: it may be that one.
            if (errno == EACCES || errno == EPERM)
                found = -1;
            continue;
        }
        if (quint64(space.st_ino) == namespaceInode)
            return here;
    }
    return found;
}

Listener socketListener(const QString &path)
{
    struct stat file;
    if (::lstat(QFile::encodeName(path).constData(), &file) != 0 || !S_ISSOCK(file.st_mode))
        return Listener::Unknown;
    QList<QPair<quint32, quint32>> files;
    if (!listeningFiles(&files))
        return Listener::Unknown;
    for (const auto &[device, inode] : std::as_const(files)) {
        if (quint32(file.st_ino) == inode && (device >> 20) == ::major(file.st_dev) &&
            (device & 0xfffffu) == ::minor(file.st_dev))
            return Listener::Listening;
    }
    return Listener::None;
}

} // namespace KernelTables
