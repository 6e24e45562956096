#pragma once

#include "ConsoleSimulator.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QSerialPort>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <memory>

// The server's end of a simulated console's transport, made of plain Qt sockets and a serial port:
// it writes hand-built request bytes and collects what the console sends back.
class ServerEnd : public QObject
{
    Q_OBJECT
public:
    // Starts the simulator on the transport (loopback, console at 127.0.0.2) and connects to it.
    bool open(ConsoleSimulator &sim, SimLinkSetup::Transport transport, qint32 baud = 115200);

    // One write (one datagram on UDP; the 5-byte header is added on the headed transport).
    void send(const QByteArray &bytes);
    // Waits until `count` bytes have come (frame bytes; datagram headers are checked and removed).
    QByteArray read(int count, int timeoutMs = 2000);
    // Everything that comes within `ms`.
    QByteArray readFor(int ms);

    // Datagrams received, headers included (UDP only).
    QList<QByteArray> datagrams;
    // A received datagram header was wrong.
    bool badHeader = false;

private:
    void collect(const QByteArray &bytes);

    SimLinkSetup::Transport kind = SimLinkSetup::UdpPlain;
    QByteArray buffer;
    std::unique_ptr<QUdpSocket> udp;
    std::unique_ptr<QSerialPort> serial;
    std::unique_ptr<QTcpServer> listener;
    QPointer<QTcpSocket> tcp;
    QHostAddress consoleAddress;
    quint16 consolePort = 0;
    quint16 sequence = 0;
};
