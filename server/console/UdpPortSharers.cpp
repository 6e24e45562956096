/*
 * Finds which other sockets share a UDP port by reading the kernel's text tables. find() takes its
 * own socket's inode, then runs each table through parseTable(), which keeps the rows for the port
 * as address and inode. Rows for its own socket or a listed console are dropped; for the rest,
 * holderOf() searches the processes' descriptors for the inode. Nothing is cached, so each call
 * sees the tables as they are then.
 */
#include "UdpPortSharers.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace UdpPortSharers {

namespace {

// The kernel writes an address as the hexadecimal of its 32-bit words in the host's byte order.
bool parseAddress(const QByteArray &hex, QHostAddress *address)
{
    if (hex.size() != 8 && hex.size() != 32)
        return false;
    quint8 bytes[16];
    for (qsizetype word = 0; word < hex.size() / 8; ++word) {
        bool ok = false;
        const quint32 value = hex.mid(word * 8, 8).toUInt(&ok, 16);
        if (!ok)
            return false;
        // Copying the value in host order restores the address's network byte order: on a
        // little-endian host "0100007F" becomes the bytes 7F 00 00 01, which is 127.0.0.1.
        std::memcpy(bytes + word * 4, &value, 4);
    }
    if (hex.size() == 8) {
        quint32 ipv4 = 0;
        for (int i = 0; i < 4; ++i)
            ipv4 = (ipv4 << 8) | bytes[i];
        *address = QHostAddress(ipv4);
    } else {
        *address = QHostAddress(bytes);
    }
    return true;
}

// The numbered entries of a folder of /proc (processes, descriptors).
QList<qint64> numbered(const QByteArray &folder)
{
    QList<qint64> numbers;
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return numbers;
    while (const dirent *entry = ::readdir(dir)) {
        bool ok = false;
        // Entries that are not wholly a number, such as "." or "self", fail the conversion and are
        // left out.
        const qint64 n = QByteArray(entry->d_name).toLongLong(&ok);
        if (ok)
            numbers << n;
    }
    ::closedir(dir);
    return numbers;
}

// The process that holds the socket with this inode, with its command line; 0 when none is seen (the
// descriptors of another account's processes are closed to a process that is not root).
qint64 holderOf(quint64 inode, QString *command)
{
    const QByteArray target = "socket:[" + QByteArray::number(inode) + ']';
    for (const qint64 pid : numbered("/proc")) {
        const QByteArray fds = "/proc/" + QByteArray::number(pid) + "/fd";
        for (const qint64 fd : numbered(fds)) {
            char link[64];
            const QByteArray path = fds + '/' + QByteArray::number(fd);
            const ssize_t n = ::readlink(path.constData(), link, sizeof link);
            // readlink() adds no terminating zero, so the length is compared first and bounds the
            // copy; a failed call gives -1 and never matches.
            if (n != target.size() || QByteArray(link, int(n)) != target)
                continue;
            QFile line(QStringLiteral("/proc/%1/cmdline").arg(pid));
            // The arguments are separated by zero bytes, hence the replacement; if the file can't
            // be opened, the pid is still returned and the command stays as it was.
            if (line.open(QIODevice::ReadOnly))
                *command =
                    QString::fromLocal8Bit(line.read(4096)).replace(QChar(0), QLatin1Char(' ')).trimmed();
            return pid;
        }
    }
    return 0;
}

} // namespace

QList<Entry> parseTable(const QByteArray &table, quint16 port)
{
    QList<Entry> entries;
    const QList<QByteArray> lines = table.split('\n');
    // The first line names the columns: "sl local_address rem_address st ... uid timeout inode ...".
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        // Counted in the rows, not the header: a row joins tx_queue:rx_queue and tr:tm->when with
        // colons, so each pair is one field.
        constexpr int inodeField = 9;
        if (fields.size() <= inodeField)
            continue;
        const QList<QByteArray> local = fields.at(1).split(':');
        bool ok = false;
        // The port is hexadecimal, so 2710 matches 10000. Unreadable text converts to 0, and the
        // check of ok keeps it from matching port 0.
        if (local.size() != 2 || local.at(1).toUInt(&ok, 16) != port || !ok)
            continue;
        Entry entry;
        entry.inode = fields.at(inodeField).toULongLong(&ok);
        if (ok && parseAddress(local.at(0), &entry.address))
            entries << entry;
    }
    return entries;
}

QList<Sharer> find(quint16 port, qintptr ownSocket, const QList<QHostAddress> &consoles)
{
    struct stat own;
    const quint64 ownInode = ::fstat(int(ownSocket), &own) == 0 ? quint64(own.st_ino) : 0;
    QList<Sharer> sharers;
    for (const char *path : {"/proc/net/udp", "/proc/net/udp6"}) {
        QFile file{QString::fromLatin1(path)};
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const Entry &entry : parseTable(file.readAll(), port)) {
            if (entry.inode == ownInode)
                continue;
            const bool console = std::any_of(consoles.cbegin(), consoles.cend(), [&](const QHostAddress &at) {
                return at.isEqual(entry.address, QHostAddress::ConvertV4MappedToIPv4);
            });
            if (console)
                continue;
            Sharer sharer;
            sharer.address = entry.address;
            sharer.pid = holderOf(entry.inode, &sharer.command);
            sharers << sharer;
        }
    }
    return sharers;
}

} // namespace UdpPortSharers
