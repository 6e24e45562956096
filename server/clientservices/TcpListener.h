#pragma once

#include <QElapsedTimer>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>

// A socket that can be given its peer from outside, where it no longer finds it itself.
class PeerKeeping
{
public:
    virtual ~PeerKeeping() = default;
    virtual void keepPeer(const QHostAddress &address, quint16 port) = 0;
};

template <typename Socket> class PeerKeepingSocket : public Socket, public PeerKeeping
{
public:
    using Socket::Socket;

    void keepPeer(const QHostAddress &address, quint16 port) override
    {
        if (!this->peerAddress().isNull() || address.isNull())
            return;
        this->setPeerAddress(address);
        this->setPeerPort(port);
    }
};

// The listening socket of the server's ports. It listens as QTcpServer does, but takes the connections
// itself, for what QTcpServer (Qt 6.4) does not do:
// - each connection keeps the peer address the system gave with it (accept's), even when the peer reset
//   the connection before it was taken over: the socket's own question (getpeername) no longer answers
//   then, so a connection reset at once would be logged with no address at all;
// - a connection that cannot be accepted (no descriptor left, the system out of memory) neither ends the
//   listening nor makes it spin. (QTcpServer takes such a failure for a passing one once any accept has
//   found nothing waiting, and asks again at once, for as long as it lasts: a whole core.) Accepting
//   rests for acceptPauseMs (the connections that come meanwhile wait in the system's queue) and is
//   tried again, until it works; the first failure of such a spell is told (acceptFailing, with the
//   descriptors open and the limit), and so is its end;
// - a connection is taken only into a free place among the strangers (AdmissionPolicy::roomToAccept): at
//   their bound room is made first, and the connections wait in the system's queue until a place is free,
//   so strangers never hold more descriptors than their bound, those being reset included. Each one
//   taken is handed on (newConnection) before the next is accepted.
// Use listen() and close() of this class (they hide QTcpServer's).
class TcpListener : public QTcpServer
{
    Q_OBJECT
public:
    static constexpr int acceptPauseMs = 500;
    // Connections taken at one turn of the thread's loop, so that the connections already taken are
    // served between turns.
    static constexpr int acceptsPerTurn = 16;
    // While waiting for a place among the strangers, the listener looks again after this at the latest.
    static constexpr int roomCheckMs = 500;

    explicit TcpListener(QObject *parent = nullptr);
    ~TcpListener() override;

    bool listen(const QHostAddress &address, quint16 port);
    void close();
    QTcpSocket *nextPendingConnection() override;

signals:
    // Accepting failed and rests: the first failure of a spell, with the reason, the descriptors open and
    // the limit.
    void acceptFailing(const QString &reason);
    // Accepting works again after failing for ms, tried attempts times.
    void acceptingAgain(qint64 ms, int attempts);

protected:
    // A socket for a connection being accepted, before it takes its descriptor: a PeerKeeping one.
    virtual QTcpSocket *newSocket();

private:
    void acceptWaiting();
    // A place among the strangers is free: accepting goes on.
    void roomFree();
    bool take(int descriptor, const QHostAddress &peer, quint16 peerPort);
    // Accepting failed for want of something (error: errno): rests, and says so once a spell.
    void rest(int error);

    QSocketNotifier *waiting = nullptr; // the listening socket has connections to accept
    QTimer resume;
    QTimer roomCheck;
    QElapsedTimer failing; // valid during a spell of failures
    int attempts = 0;
};
