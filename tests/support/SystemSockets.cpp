/*
 * Looks at the host's TCP sockets through what Linux publishes, independently of the program under
 * test. tcpTable() parses the kernel's tables into rows, and onPort() and heldOnPort() filter a
 * fresh reading on each call, so two calls are two snapshots that may differ. Memory per port
 * comes from running ss, and the host's totals from sockstat.
 */
#include "SystemSockets.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <unistd.h>

namespace SystemSockets {

namespace {

// A field of the "TCP:" line of /proc/net/sockstat; -1 when unreadable.
qint64 sockstatField(const QByteArray &name)
{
    QFile file(QStringLiteral("/proc/net/sockstat"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.startsWith("TCP:"))
            continue;
        // After the label, names and values alternate: in "TCP: inuse 5 orphan 0 tw 2" the names
        // stand at 1, 3 and 5, each with its value one further. The loop bound skips a name
        // without a value.
        const QList<QByteArray> fields = line.simplified().split(' ');
        for (qsizetype i = 1; i + 1 < fields.size(); i += 2) {
            if (fields.at(i) == name)
                return fields.at(i + 1).toLongLong();
        }
    }
    return -1;
}

quint16 portOf(const QByteArray &address)
{
    // The port is the hexadecimal part after the last colon: "00000000:1F90" gives 8080.
    return quint16(address.mid(address.lastIndexOf(':') + 1).toUInt(nullptr, 16));
}

} // namespace

QList<Row> tcpTable()
{
    QList<Row> table;
    for (const char *path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(path));
        // A table that cannot be opened is passed over, as on a host without IPv6, so an empty
        // result does not prove that there are no sockets.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
            const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
            // The inode is field 9, so ten fields are needed. This also drops the empty piece
            // after the last newline.
            if (fields.size() < 10)
                continue;
            const QList<QByteArray> queues = fields.at(4).split(':');
            Row row;
            row.localPort = portOf(fields.at(1));
            row.remotePort = portOf(fields.at(2));
            row.state = fields.at(3).toInt(nullptr, 16);
            row.sendQueue = queues.value(0).toLongLong(nullptr, 16);
            row.receiveQueue = queues.value(1).toLongLong(nullptr, 16);
            row.inode = fields.at(9);
            table.append(row);
        }
    }
    return table;
}

QList<Row> onPort(quint16 port)
{
    QList<Row> rows;
    for (const Row &row : tcpTable()) {
        if (row.localPort == port || row.remotePort == port)
            rows.append(row);
    }
    return rows;
}

QList<Row> heldOnPort(quint16 port)
{
    QList<Row> held;
    for (const Row &row : tcpTable()) {
        // States missing from the enum still count as held, such as CLOSE-WAIT (8), where the peer
        // has closed but this end has not.
        if (row.localPort == port && row.state != Listen && row.state != FinWait2 && row.state != TimeWait &&
            row.state != Close)
            held.append(row);
    }
    return held;
}

qint64 memoryOnPort(quint16 port, Ends ends)
{
    QProcess ss;
    const QString filter = ends == Ends::Local ? QStringLiteral("( sport = :%1 )")
                                               : QStringLiteral("( sport = :%1 or dport = :%1 )");
    ss.start(QStringLiteral("ss"), {QStringLiteral("-tmnaH"), filter.arg(port)});
    // An ss that cannot be started also ends here. The -1 keeps that apart from 0, which means
    // that no matching socket held memory.
    if (!ss.waitForFinished(10000) || ss.exitStatus() != QProcess::NormalExit || ss.exitCode() != 0)
        return -1;
    // Each socket's "skmem:(r..,rb..,t..,tb..,f..,w..,o..,bl..,d..)": what it received (r), queued to
    // send (w) and holds in reserve (f) is what the system charges to TCP for it.
    static const QRegularExpression skmem(QStringLiteral("skmem:\\(r(\\d+),rb\\d+,t\\d+,tb\\d+,f(\\d+),w(\\d+)"));
    qint64 bytes = 0;
    auto matches = skmem.globalMatch(QString::fromLatin1(ss.readAllStandardOutput()));
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        // The captures are r, f and w in that order: "r0,rb131072,t0,tb16384,f4096,w1280" adds 0 +
        // 4096 + 1280 = 5376.
        bytes += match.captured(1).toLongLong() + match.captured(2).toLongLong() + match.captured(3).toLongLong();
    }
    return bytes;
}

qint64 hostTcpMemoryBytes()
{
    const qint64 pages = sockstatField("mem");
    // The failure value must not be multiplied, or it would come out as minus one page. With pages
    // of 4096 bytes, a count of 3 gives 12288.
    return pages < 0 ? -1 : pages * ::sysconf(_SC_PAGESIZE);
}

int hostTcpOrphans()
{
    return int(sockstatField("orphan"));
}

} // namespace SystemSockets
