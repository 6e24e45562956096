#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

// The other UDP sockets of this host bound to a port that a polling thread holds shared (the kernel
// lets several sockets bind it, and hands a console's answers to one of them): read from the kernel's
// socket tables (/proc/net/udp, /proc/net/udp6), with the process that holds each where it can be seen.
namespace UdpPortSharers {

struct Sharer
{
    QHostAddress address; // the address it is bound to; Any for every address
    qint64 pid = 0;       // 0: its process is not known (another account's, say)
    QString command;      // that process's command line
};

// Every UDP socket bound to port but the one open as ownSocket (a descriptor of this process) and
// those bound to one of the addresses in consoles (a console simulated on this host stands there).
QList<Sharer> find(quint16 port, qintptr ownSocket, const QList<QHostAddress> &consoles);

// The sockets' tables parsed: each socket bound to port, as its address and its inode. For tests.
struct Entry
{
    QHostAddress address;
    quint64 inode = 0;
};
QList<Entry> parseTable(const QByteArray &table, quint16 port);

} // namespace UdpPortSharers
