#pragma once

#include "TcpFrame.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>

#include <atomic>

// The connecting end of a framed TCP stream (TcpFrame), shared by every program
// that dials a server of the framed protocol: one socket to one peer, its
// incoming bytes cut into frames, frames written with a bound on what may wait
// unsent, keep-alives on an idle link, a watchdog on a silent one, and the
// reconnect after a failure.
//
// The socket sends at once (no coalescing of small segments): a message of a
// few dozen bytes is a request or a push someone waits for, never a piece of a
// bulk stream.
//
// What happens to the stream is the same for every user:
//   - a frame that cannot be read (bad marker, a length above the frame bound,
//   a payload that does not
//     inflate) makes the stream useless: it is aborted and connected again at
//     once;
//   - a connected link that hears nothing for a whole watchdog period is
//   connected again at a tick (a
//     new connection gets a whole period first);
//   - a socket error or a link the peer closes is tried again after the
//   reconnect delay;
//   - a frame that would leave more than the pending bound unsent means the
//   peer no longer reads: the
//     link is closed and tried again after the reconnect delay.
// The subclass hears of each step through the hooks below (to log it, to name
// its connections, to pass payloads on) and decides when to connect and close.
// Nothing here waits.
//
// Lives in one thread, like its socket.
class FramedLink : public QObject
{
    Q_OBJECT
public:
    static constexpr int defaultKeepAliveMs = 14000;
    static constexpr int defaultWatchdogMs = 30000;
    static constexpr int defaultReconnectMs = 1000;

    explicit FramedLink(qint64 maxPendingBytes, QObject *parent = nullptr);
    ~FramedLink() override;

    // The peer; set before the first connection attempt.
    void setPeer(const QHostAddress &address, quint16 port);
    QHostAddress peerAddress() const { return address; }
    quint16 peerPort() const { return port; }

    // Keep-alive and watchdog periods and the pause before a failed link is tried
    // again.
    void setIntervals(int keepAliveMs, int watchdogMs, int reconnectMs);
    int reconnectDelay() const { return reconnectMs; }
    // Unsent bytes the socket may hold; a frame that would pass it closes the
    // link.
    void setMaxPendingBytes(qint64 bytes) { maxPending = bytes; }
    qint64 maxPendingBytes() const { return maxPending; }
    // The bound of every incoming frame, on the wire and inflated
    // (TcpFrame::maxFrameSize by default).
    void setMaxFrameSize(quint32 bytes) { frame.setMaxSize(bytes); }

    bool isConnected() const { return socket.state() == QAbstractSocket::ConnectedState; }
    bool isUnconnected() const { return socket.state() == QAbstractSocket::UnconnectedState; }
    QString errorString() const { return socket.errorString(); }

    // Whole frames, header included, since construction (keep-alives too); they
    // wrap at 2^32.
    // Readable from any thread (a window reads those of a link that runs in a thread of its own).
    quint32 bytesReceived() const { return receivedBytes.load(std::memory_order_relaxed); }
    quint32 bytesSent() const { return sentBytes.load(std::memory_order_relaxed); }

protected:
    // Drops whatever is open (a pending reconnect included) and connects to the
    // peer now.
    void connectNow();
    // Drops whatever is open; stays closed until a connection is asked for or one
    // is pending.
    void closeLink();
    // One connection attempt after ms, unless one is pending already.
    void scheduleReconnect(int ms);
    bool reconnectPending() const { return reconnectTimer.isActive(); }
    // Frames and writes one message; dropped unless connected.
    void sendFrame(const QByteArray &payload, bool compress)
    {
        writeFrame(TcpFrame::encode(payload, compress));
    }
    void writeFrame(const QByteArray &bytes);

    // The socket is connected (its parser fresh, the watchdog's period started).
    virtual void linkUp() = 0;
    // The socket's connection ended; byOwner when closeLink() or connectNow()
    // ended it.
    virtual void linkDown(bool byOwner) = 0;
    // One whole payload, decompressed, never empty. May close or reconnect the
    // link: nothing more of the old stream is handed on then.
    virtual void message(const QByteArray &payload) = 0;
    // What went wrong, before the link is closed or connected again; for the log.
    // The defaults say nothing.
    virtual void attemptFailed(const QString &reason) { Q_UNUSED(reason); }
    virtual void streamRefused(TcpFrame::Result why) { Q_UNUSED(why); }
    virtual void peerSilent() {}
    virtual void peerNotReading(qint64 unsent) { Q_UNUSED(unsent); }

    void timerEvent(QTimerEvent *event) override;

private:
    void socketConnected();
    void socketDisconnected();
    void socketError(QAbstractSocket::SocketError error);
    void readFrames();

    QHostAddress address;
    quint16 port = 0;
    QTcpSocket socket;
    TcpFrame frame;
    QTimer reconnectTimer;
    int reconnectMs = defaultReconnectMs;
    qint64 maxPending;
    int keepAliveTimer = 0;
    int watchdogTimer = 0;
    bool sent = false;
    bool received = false;
    bool closing = false;        // the owner's own abort is under way
    bool attemptReached = false; // the current attempt connected
    quint32 stream = 0;          // counts connections and closes: a handler that ends the
                                 // stream stops the reading
    std::atomic<quint32> receivedBytes{0};
    std::atomic<quint32> sentBytes{0};
};
