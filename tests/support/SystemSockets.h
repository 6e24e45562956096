#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

// The system's own view of the host's TCP connections, for tests that bound what a client makes the
// system hold, not only the server: the kernel's TCP tables (/proc/net/tcp and tcp6), the socket memory
// ss reports, and the host's totals in /proc/net/sockstat.
namespace SystemSockets {

// States as the kernel's TCP tables number them.
enum State
{
    Established = 0x01,
    FinWait1 = 0x04,
    FinWait2 = 0x05,
    TimeWait = 0x06,
    Close = 0x07,
    Listen = 0x0A
};

// One row of the TCP tables.
struct Row
{
    quint16 localPort = 0;
    quint16 remotePort = 0;
    int state = 0;
    // Bytes the socket holds for its peer (sent or not, not yet acknowledged) and bytes it received that
    // were not read.
    qint64 sendQueue = 0;
    qint64 receiveQueue = 0;
    QByteArray inode;
};

// Every TCP socket of the host (IPv4 and IPv6).
QList<Row> tcpTable();
// The sockets of the host on the port, either end of a connection (both ends of a loopback connection).
QList<Row> onPort(quint16 port);

// The sockets whose own port it is (a server's) that still hold a connection: all but the listener and
// those whose peer acknowledged everything they sent, the end included (FIN-WAIT-2, TIME-WAIT, CLOSE).
QList<Row> heldOnPort(quint16 port);

// Which ends of the connections on a port.
enum class Ends
{
    Local, // the sockets whose own port it is (a server's)
    Both   // and their peers (the clients', on this host)
};
// The memory the system holds for the sockets on the port, as ss reports it for each: what it received
// and sent and keeps in reserve for it; -1 when ss cannot be run.
qint64 memoryOnPort(quint16 port, Ends ends = Ends::Both);

// The host's TCP memory in bytes ("TCP: ... mem N" pages of /proc/net/sockstat) and its orphaned TCP
// connections (closed by their program, still held by the system); -1 when unreadable. The totals are the
// whole host's (other programs' sockets included), and the system updates the memory in steps.
qint64 hostTcpMemoryBytes();
int hostTcpOrphans();

} // namespace SystemSockets
