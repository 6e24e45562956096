#pragma once

#include "FramedLink.h"

// The operator client's transport to one server: a framed link (FramedLink) whose every non-empty
// payload is handed on as one message. An idle link sends a keep-alive, a silent one is connected
// again, and a link the server refuses or drops is tried again after the reconnect delay, for as long
// as the owner keeps the object. Each reset of the stream is logged with the server's address.
//
// Lives in the client's main thread, like its owner.
class TcpClient : public FramedLink
{
    Q_OBJECT
public:
    // Requests are small; a backlog this large means the server has stopped reading.
    static constexpr qint64 defaultMaxPendingBytes = 8 * 1024 * 1024;

    explicit TcpClient(QObject *parent = nullptr);
    ~TcpClient() override;

    // Frames and writes one message (qCompress'ed when compress); dropped unless connected.
    void send(const QByteArray &payload, bool compress) { sendFrame(payload, compress); }

signals:
    // One whole payload, decompressed; never empty.
    void readyRead(const QByteArray &data);
    void connected();
    void disconnected();

public slots:
    // Drops whatever is open and connects to the peer now.
    void reConnect() { connectNow(); }

protected:
    void linkUp() override { emit connected(); }
    void linkDown(bool) override { emit disconnected(); }
    void message(const QByteArray &payload) override { emit readyRead(payload); }
    void streamRefused(TcpFrame::Result why) override;
    void peerSilent() override;
    void peerNotReading(qint64 unsent) override;

private:
    void logReset(const char *why);
};
