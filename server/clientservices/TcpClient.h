#pragma once

#include "FramedLink.h"

#include <atomic>

// The connecting side of the framed TCP protocol: one outgoing link to a peer server (a peer link), a
// FramedLink that connects, cuts the incoming bytes into frames, writes frames, keeps the link alive,
// reconnects a silent link and tries again about once a second while the peer cannot be reached.
//
// Each connection is named by an identifier handed out when it comes up and never again (the same
// numbers as the framed TCP server's connections), carried by connected, readyRead and disconnected.
// A request that names an earlier connection does nothing, so nothing meant for a closed connection
// ever reaches the next one.
//
// Lives in the peer-link thread and is used there only; connectionId() and hostAddress() may be read
// from any thread. Nothing in it waits: a frame is handed to the socket and sent as the peer takes it;
// when more than maxPendingBytes wait to be written the link is closed and connected again (the peer
// resynchronises on a new connection).
class TcpClient : public FramedLink
{
    Q_OBJECT
public:
    static constexpr qint64 maxPendingBytes = 64 * 1024 * 1024;

    TcpClient(const QHostAddress &address, quint16 port, int keepAliveMs = defaultKeepAliveMs,
              int watchdogMs = defaultWatchdogMs, int reconnectMs = defaultReconnectMs,
              QObject *parent = nullptr);
    ~TcpClient() override;

    // The identifier of the live connection, 0 while none is up. Any thread.
    qintptr connectionId() const { return currentId.load(); }
    // The configured peer address. Any thread.
    QHostAddress hostAddress() const { return configuredAddress; }

signals:
    // A frame with a payload arrived (decompressed).
    void readyRead(qintptr id, const QByteArray &payload);
    void connected(qintptr id);
    void disconnected(qintptr id);
    // A connection attempt failed before the link came up; reason is the socket's error text.
    void connectFailed(const QString &reason);

public slots:
    // Writes one frame on connection id; dropped when id is not the live connection.
    void sendData(qintptr id, const QByteArray &data, bool compress);
    // Closes the link; it stays closed until a reconnect is asked for (or one is pending).
    void disConnect();
    // Closes whatever is open and connects again now.
    void reConnect() { connectNow(); }
    // Closes the link and schedules one reconnect after ms (unless one is pending).
    void reConnectTime(int ms);
    // The same two, for the named connection only: nothing when another connection is live.
    void disConnectId(qintptr id);
    void reConnectTimeId(qintptr id, int ms);

protected:
    void linkUp() override;
    void linkDown(bool byOwner) override;
    void message(const QByteArray &payload) override;
    void attemptFailed(const QString &reason) override { emit connectFailed(reason); }
    void streamRefused(TcpFrame::Result why) override;
    void peerNotReading(qint64 unsent) override;

private:
    // The live connection is over: its identifier goes, announced once.
    void endConnection();

    const QHostAddress configuredAddress;
    std::atomic<qintptr> currentId{0};
};
