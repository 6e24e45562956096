/*
 * Plays the polling side of a link to a simulated console, so that tests can exchange raw bytes
 * with it over a pseudo-terminal, UDP or TCP. Opening starts the simulator and attaches the
 * matching port or socket, whose read signal feeds one shared buffer; the reads take bytes from it
 * in order of arrival. They wait by running the event loop, because the signals that fill the
 * buffer are delivered there. A successful open must come before a send, which writes through the
 * port or socket it made.
 */
#include "ServerEnd.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QTest>

bool ServerEnd::open(ConsoleSimulator &sim, SimLinkSetup::Transport transport, qint32 baud)
{
    kind = transport;
    SimLinkSetup link;
    link.transport = transport;
    link.address = QStringLiteral("127.0.0.2");
    link.baud = baud;
    link.reconnectMs = 100;

    if (transport == SimLinkSetup::TcpClient) {
        // The console dials in on this transport, so the listener must exist before the simulator
        // starts: port 0 lets the system pick a free port, and the link needs the picked number.
        listener = std::make_unique<QTcpServer>();
        if (!listener->listen(QHostAddress::LocalHost, 0))
            return false;
        link.peer = QStringLiteral("127.0.0.1");
        link.port = listener->serverPort();
    }
    QString error;
    if (!sim.start(link, &error)) {
        qWarning("simulator: %s", qPrintable(error));
        return false;
    }
    consoleAddress = QHostAddress(QStringLiteral("127.0.0.2"));
    consolePort = sim.localPort();

    switch (transport) {
    case SimLinkSetup::Pty:
        serial = std::make_unique<QSerialPort>(sim.where());
        serial->setBaudRate(baud);
        if (!serial->open(QIODevice::ReadWrite))
            return false;
        connect(serial.get(), &QSerialPort::readyRead, this, [this] { collect(serial->readAll()); });
        return true;
    case SimLinkSetup::Udp:
    case SimLinkSetup::UdpPlain:
        udp = std::make_unique<QUdpSocket>();
        if (!udp->bind(QHostAddress::LocalHost, 0))
            return false;
        connect(udp.get(), &QUdpSocket::readyRead, this, [this] {
            while (udp->hasPendingDatagrams()) {
                const QByteArray d = udp->receiveDatagram().data();
                datagrams.append(d);
                if (kind == SimLinkSetup::Udp) {
                    // The ten bytes 10 05 00 00 00 FF 01 00 02 17 pass, since length byte 5 plus 5
                    // header bytes is 10. The size test comes first so that the indexed bytes
                    // exist.
                    if (d.size() <= 5 || quint8(d.at(0)) != 0x10 || quint8(d.at(1)) + 5 != d.size() ||
                        (quint8(d.at(4)) & 0x0F) != 0)
                        badHeader = true;
                    collect(d.mid(5));
                } else {
                    collect(d);
                }
            }
        });
        return true;
    case SimLinkSetup::TcpServer:
        tcp = new QTcpSocket(this);
        tcp->connectToHost(consoleAddress, consolePort);
        if (!tcp->waitForConnected(2000))
            return false;
        break;
    case SimLinkSetup::TcpClient: {
        QElapsedTimer waited;
        waited.start();
        while (!listener->hasPendingConnections() && waited.elapsed() < 3000)
            QTest::qWait(10);
    }
        if (!listener->hasPendingConnections())
            return false;
        // This socket belongs to the listener, while the one made for TcpServer is a child of this
        // object; the QPointer turns null if either is deleted.
        tcp = listener->nextPendingConnection();
        break;
    }
    connect(tcp, &QTcpSocket::readyRead, this, [this] { collect(tcp->readAll()); });
    return true;
}

void ServerEnd::collect(const QByteArray &bytes)
{
    buffer.append(bytes);
}

void ServerEnd::send(const QByteArray &bytes)
{
    switch (kind) {
    case SimLinkSetup::Pty:
        serial->write(bytes);
        break;
    case SimLinkSetup::Udp: {
        QByteArray d;
        d.append(char(0x10));
        // The length travels in one byte, so a datagram can describe at most 255 bytes; the
        // sequence follows high byte first.
        d.append(char(bytes.size()));
        d.append(char(sequence >> 8));
        d.append(char(sequence & 0xFF));
        d.append(char(0x10));
        ++sequence;
        udp->writeDatagram(d + bytes, consoleAddress, consolePort);
        break;
    }
    case SimLinkSetup::UdpPlain:
        udp->writeDatagram(bytes, consoleAddress, consolePort);
        break;
    case SimLinkSetup::TcpServer:
    case SimLinkSetup::TcpClient:
        tcp->write(bytes);
        break;
    }
}

// On timeout the result is shorter than `count`; surplus bytes stay buffered for the next read.
QByteArray ServerEnd::read(int count, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (buffer.size() < count && t.elapsed() < timeoutMs)
        QTest::qWait(2);
    const QByteArray out = buffer.left(count);
    buffer.remove(0, out.size());
    return out;
}

// Bytes left over from an earlier read are returned too.
QByteArray ServerEnd::readFor(int ms)
{
    QTest::qWait(ms);
    const QByteArray out = buffer;
    buffer.clear();
    return out;
}
