#pragma once

#include <QObject>
#include <QUdpSocket>

// Datagrams of UTF-8 text for scripts (the global "udpSocket"). Bind and send failures are silent:
// a script sees only the datagrams that arrive.
class UdpSocket : public QObject
{
    Q_OBJECT
public:
    explicit UdpSocket(QObject *parent = nullptr);

    // Unbinds the port (the object's script is stopped; its next run binds it again).
    void close();

public slots:
    // Binds to the IPv4 wildcard address and the port; needed only for receiving.
    void bind(ushort port);
    // Sends the text as one datagram; host must be a numeric IPv4 or IPv6 address (no name lookup).
    void writeDatagram(const QString &datagram, const QString &host, ushort port);

signals:
    void readDatagram(QString datagram, QString host);

private:
    void readPending();

    QUdpSocket socket;
};
