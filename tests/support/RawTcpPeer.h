#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

// The far end of a client link for tests of what no real server sends: a loopback TCP listener that
// accepts every connection, keeps the bytes each one sends and writes whatever bytes the test crafts.
// Waits spin the caller's event loop.
class RawTcpPeer : public QObject
{
public:
    // One frame of the client protocol as it travelled: its marker and its payload, inflated when the
    // marker says so (empty for a keep-alive).
    struct Frame
    {
        quint8 marker = 0;
        QByteArray payload;
    };

    explicit RawTcpPeer(QObject *parent = nullptr);

    quint16 port() const { return listenPort; }
    // Stops and starts listening on the same port.
    void close() { server.close(); }
    bool listenAgain();

    // Connections accepted so far, and when (ms since the peer was made).
    int connections() const { return int(sockets.size()); }
    bool waitForConnections(int count, int timeoutMs = 5000);
    qint64 acceptedAt(int connection) const { return acceptedMs.value(connection); }
    QTcpSocket *socket(int connection) const { return sockets.value(connection); }

    // Writes to the latest connection.
    void write(const QByteArray &bytes);
    // Bytes the connection sent (-1: the latest).
    QByteArray bytes(int connection = -1) const;
    // Those bytes as frames; keep-alives kept, a torn last frame left out.
    QList<Frame> frames(int connection = -1) const;
    static QList<Frame> parseFrames(const QByteArray &bytes);
    // The payloads (keep-alives left out) of the connection.
    QList<QByteArray> messages(int connection = -1) const;
    // Waits until the latest connection has sent a message whose first byte is the command; returns
    // the first such message (empty on time-out).
    QByteArray waitForMessage(quint8 command, int timeoutMs = 5000) const;

    // From the next connection on, take only this many bytes and then stop reading, like a server that
    // no longer reads (0: read everything).
    void setReadLimit(qint64 bytes) { readLimit = bytes; }

private:
    QTcpServer server;
    quint16 listenPort = 0;
    QList<QPointer<QTcpSocket>> sockets;
    QList<QByteArray> received;
    QList<qint64> acceptedMs;
    QElapsedTimer clock;
    qint64 readLimit = 0;
};
