#pragma once

#include <QTcpServer>

// The listening socket of the framed TCP servers. It accepts as QTcpServer does, and keeps each
// connection's peer address even when the peer reset the connection before it was taken over: the
// system still knows the address then, but no longer gives it by the usual question (getpeername), so a
// connection reset at once would be logged with no address at all.
class TcpListener : public QTcpServer
{
    Q_OBJECT
public:
    explicit TcpListener(QObject *parent = nullptr);

protected:
    void incomingConnection(qintptr descriptor) override;
};
