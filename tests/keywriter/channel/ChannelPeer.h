#pragma once

#include <QByteArray>
#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QTcpServer>

#include <memory>

class CanalClient;
class QIODevice;

// The far end of a channel client for tests of what no real server or Vintor sends: a named local
// socket or a loopback TCP listener that accepts every connection, keeps the bytes each one sends and
// writes whatever bytes the test crafts. Waits spin the caller's event loop.
class ChannelPeer : public QObject
{
public:
    enum Kind
    {
        Local,
        Tcp
    };
    using Frame = QPair<quint8, QByteArray>; // channel, payload

    explicit ChannelPeer(Kind kind, QObject *parent = nullptr);
    ~ChannelPeer() override;

    Kind kind() const { return peerKind; }
    bool listen();
    // Stops listening and drops every connection.
    void close();
    QString serverName() const { return localName; }
    quint16 port() const { return tcpPort; }

    // A client of the peer's kind pointed at it (not connected yet), its log opened.
    std::unique_ptr<CanalClient> makeClient() const;

    int connections() const { return int(sockets.size()); }
    bool waitForConnections(int count, int timeoutMs = 5000);
    bool isConnected(int connection = -1) const;
    bool waitForDisconnected(int connection = -1, int timeoutMs = 5000);

    // Writes to the latest connection.
    void write(const QByteArray &bytes);
    void sendFrame(quint8 channel, const QByteArray &payload);
    // Channel 0: code 3, the channels, and the period when it is not 0.
    void announce(const QSet<quint8> &channels, qint32 periodMs = 0);

    // What the connection sent (-1: the latest): its bytes, and those bytes as whole frames.
    QByteArray bytes(int connection = -1) const;
    QList<Frame> frames(int connection = -1) const;
    QList<QByteArray> payloads(quint8 channel, int connection = -1) const;
    bool waitForPayloads(quint8 channel, int count, int connection = -1, int timeoutMs = 5000) const;

private:
    void accept(QIODevice *socket);
    int index(int connection) const { return connection < 0 ? int(sockets.size()) - 1 : connection; }

    Kind peerKind;
    QLocalServer local;
    QTcpServer tcp;
    QString localName;
    quint16 tcpPort = 0;
    QList<QPointer<QIODevice>> sockets;
    QList<QByteArray> received;
};
