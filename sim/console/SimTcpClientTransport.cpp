/*
 * Keeps one outgoing TCP connection going: open() checks the target and starts the first attempt,
 * then the signals of the socket and a single-shot timer drive the rest. A failed or ended
 * connection goes through lost(), which arms the timer, and the timer calls connectNow() to build
 * a fresh socket. A true from open() means the attempts have begun; connectionChanged(true) tells
 * of success later.
 */
#include "SimTcpClientTransport.h"

#include <QNetworkProxy>
#include <QTcpSocket>

#include <algorithm>

SimTcpClientTransport::SimTcpClientTransport(const SimLinkSetup &s, QObject *parent)
    : SimTransport(parent), setup(s)
{
    retry.setSingleShot(true);
    connect(&retry, &QTimer::timeout, this, &SimTcpClientTransport::connectNow);
}

SimTcpClientTransport::~SimTcpClientTransport()
{
    close();
}

bool SimTcpClientTransport::open(QString *error)
{
    close();
    const QHostAddress server(setup.peer);
    // QHostAddress parses literal addresses only, so a host name in peer is refused here as well.
    if (server.isNull() || setup.port == 0) {
        if (error)
            *error = QStringLiteral("TCP client: no server address and port (%1:%2)")
                         .arg(setup.peer)
                         .arg(setup.port);
        return false;
    }
    connectNow();
    return true;
}

void SimTcpClientTransport::close()
{
    retry.stop();
    if (socket) {
        // Disconnecting first keeps abort() from reaching lost(), which would start the stopped
        // timer again.
        socket->disconnect(this);
        socket->abort();
        delete socket;
        socket = nullptr;
    }
    if (wasConnected) {
        wasConnected = false;
        emit connectionChanged(false);
    }
}

void SimTcpClientTransport::connectNow()
{
    if (socket) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    socket = new QTcpSocket(this);
    socket->setProxy(QNetworkProxy::NoProxy);
    // The server tells consoles apart by the address they connect from.
    if (!setup.address.isEmpty())
        socket->bind(QHostAddress(setup.address), 0);
    connect(socket, &QTcpSocket::connected, this, [this] {
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        wasConnected = true;
        emit connectionChanged(true);
    });
    connect(socket, &QTcpSocket::readyRead, this, [this] { emit received(socket->readAll()); });
    connect(socket, &QTcpSocket::disconnected, this, &SimTcpClientTransport::lost);
    // A refused attempt ends without a disconnected signal, so it is caught here; an error while
    // still connected is left to disconnected.
    connect(socket, &QTcpSocket::errorOccurred, this, [this] {
        if (socket->state() != QAbstractSocket::ConnectedState)
            lost();
    });
    socket->connectToHost(QHostAddress(setup.peer), setup.port);
}

void SimTcpClientTransport::lost()
{
    if (wasConnected) {
        wasConnected = false;
        emit connectionChanged(false);
    }
    // One loss can arrive twice: in dropConnection() abort() emits disconnected, then lost() is
    // called directly. The running timer and the cleared wasConnected turn the second call into a
    // no-op.
    if (!retry.isActive())
        retry.start(std::max(1, setup.reconnectMs));
}

void SimTcpClientTransport::write(const QByteArray &bytes)
{
    if (isConnected())
        socket->write(bytes);
}

bool SimTcpClientTransport::dropConnection()
{
    if (!isConnected())
        return false;
    socket->abort();
    lost();
    return true;
}

bool SimTcpClientTransport::isConnected() const
{
    return socket && socket->state() == QAbstractSocket::ConnectedState;
}

QString SimTcpClientTransport::where() const
{
    return QStringLiteral("%1 -> %2:%3").arg(setup.address, setup.peer).arg(setup.port);
}

quint16 SimTcpClientTransport::localPort() const
{
    return socket ? socket->localPort() : 0;
}
