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
    ~UdpSocket() override;

    // Unbinds the port (the object's script is stopped; its next run binds it again).
    void close();

    // Any thread: the ports that the objects living in thread have bound are let go at once, and those
    // objects bind nothing more. For a thread that is given up while it is still inside a call: the
    // scripts of the thread that replaces it bind the same ports. The objects' descriptors then refer
    // to an unbound socket, so whatever the given-up thread still does with them touches nothing else.
    static void releasePortsOf(QThread *thread);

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
    // Guarded by the registry's lock (releasePortsOf runs in another thread).
    qintptr boundDescriptor = -1;
    bool released = false;
};
