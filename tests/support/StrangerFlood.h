#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <thread>
#include <vector>

// Connections that never become known clients, from many loopback addresses (127.0.0.2 and on, through
// 127.0.1.x and further past 254 of them; the server's workstation is 127.0.0.1, which a flood from the
// workstation's own address begins with), each opened again as soon as the server ends it or it fails: a
// flood that keeps its count up however the server resets. Each sends the given first bytes once
// connected (none: nothing) and then waits. Runs in a thread of its own between start() and stop() on
// plain non-blocking sockets, so the test's own event loop and clients go on beside it.
class StrangerFlood
{
public:
    // The loopback addresses of a flood: 127.0.0.2 and on, or the workstation's 127.0.0.1 and on.
    static constexpr quint32 othersAddress = 0x7f000002;
    static constexpr quint32 workstationAddress = 0x7f000001;

    StrangerFlood(quint16 port, int connections, int addresses, const QByteArray &first = QByteArray(),
                  quint32 firstAddress = othersAddress);
    ~StrangerFlood();
    StrangerFlood(const StrangerFlood &) = delete;
    StrangerFlood &operator=(const StrangerFlood &) = delete;

    // What floods that look like clients send first: an identification naming a workstation that does not
    // exist (the operator clients' framed Identify); a whole WebSocket upgrade request; the first part of a
    // TLS ClientHello (its record says more is to come); an identification of armid followed at once by
    // an answer to the challenge that is not the one due (a wrong password).
    static QByteArray unknownIdentify();
    static QByteArray upgradeRequest();
    static QByteArray partialClientHello();
    static QByteArray wrongPassword(const QString &armid);

    void start();
    // Ends the flood and closes every connection.
    void stop();

    // Connections that were accepted, in all; connections the server ended (a reset or a close).
    qint64 connected() const { return connectedCount; }
    qint64 ended() const { return endedCount; }

private:
    struct Link
    {
        int fd = -1;
        bool connecting = false;
        qint64 openedMs = 0;
    };
    void run();
    void open(Link &link, int index);
    void close(Link &link);

    quint16 port;
    int addresses;
    quint32 firstAddress;
    QByteArray first;
    std::vector<Link> links;
    std::thread thread;
    std::atomic<bool> running{false};
    std::atomic<qint64> connectedCount{0};
    std::atomic<qint64> endedCount{0};
};
