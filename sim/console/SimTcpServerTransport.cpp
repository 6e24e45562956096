/*
 * Listens on the configured address and port and passes bytes between the signals and a single
 * current peer. accept() makes the newest connection the peer, and write() drops its bytes while
 * there is none. The peer can end from its own side, through the disconnected handler, or from
 * this side, through dropConnection().
 */
#include "SimTcpServerTransport.h"

#include <QTcpServer>
#include <QTcpSocket>

SimTcpServerTransport::SimTcpServerTransport(const SimLinkSetup &s, QObject *parent)
    : SimTransport(parent), setup(s)
{}

SimTcpServerTransport::~SimTcpServerTransport()
{
    close();
}

bool SimTcpServerTransport::open(QString *error)
{
    close();
    server = new QTcpServer(this);
    if (!server->listen(QHostAddress(setup.address), setup.port)) {
        if (error)
            *error =
                QStringLiteral("TCP %1:%2: %3").arg(setup.address).arg(setup.port).arg(server->errorString());
        delete server;
        server = nullptr;
        return false;
    }
    connect(server, &QTcpServer::newConnection, this, &SimTcpServerTransport::accept);
    return true;
}

void SimTcpServerTransport::close()
{
    // The peer goes before the server, because accepted sockets are children of the QTcpServer and
    // are destroyed with it.
    dropConnection();
    if (server) {
        server->close();
        delete server;
        server = nullptr;
    }
}

void SimTcpServerTransport::accept()
{
    // The server is tested on each pass since a slot on connectionChanged may call close().
    while (server && server->hasPendingConnections()) {
        QTcpSocket *socket = server->nextPendingConnection();
        if (peer) {
            // With its handlers cut, the replaced peer reports no connectionChanged(false);
            // listeners just get another true for the new one.
            peer->disconnect(this);
            peer->abort();
            peer->deleteLater();
        }
        peer = socket;
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { emit received(socket->readAll()); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            if (peer == socket) {
                peer = nullptr;
                emit connectionChanged(false);
            }
            socket->deleteLater();
        });
        emit connectionChanged(true);
    }
}

void SimTcpServerTransport::write(const QByteArray &bytes)
{
    if (peer && peer->state() == QAbstractSocket::ConnectedState)
        peer->write(bytes);
}

bool SimTcpServerTransport::dropConnection()
{
    if (!peer)
        return false;
    QTcpSocket *socket = peer;
    // Cleared before the signal, so that a slot calling write() or dropConnection() finds no peer.
    peer = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    emit connectionChanged(false);
    return true;
}

QString SimTcpServerTransport::where() const
{
    return QStringLiteral("%1:%2").arg(setup.address).arg(localPort());
}

quint16 SimTcpServerTransport::localPort() const
{
    // With port 0 the system picks a free port while listening, and serverPort() gives that one.
    return server ? server->serverPort() : setup.port;
}
