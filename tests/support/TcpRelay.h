#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <utility>

// A loopback relay between a client and a real server, for tests that must see what the client sends:
// every connection it accepts is joined to a new connection to the server, bytes pass both ways
// unchanged, and the client's bytes are kept, also those it sends after the server closed. Closing
// either side closes the other (the server's close, with a close delay, that much later). The server's
// bytes may be held back for a while, as a client that does not read (stopped, or busy) would leave them.
class TcpRelay : public QObject
{
public:
    TcpRelay(const QHostAddress &server, quint16 serverPort, QObject *parent = nullptr);

    quint16 port() const { return listenPort; }
    // The payloads (keep-alives left out) the client sent on its latest connection, inflated.
    QList<QByteArray> clientMessages() const;
    // The same, on every connection so far, in order.
    QList<QByteArray> allClientMessages() const;
    // Forgets what was sent so far.
    void clear()
    {
        for (QByteArray &bytes : connectionBytes)
            bytes.clear();
    }
    // While cut, the client's connections are closed, and each new one as it comes, as a network down
    // between the client and the server leaves them; the server's side is closed with them.
    void cutClients(bool cut);
    // How long the client stays connected after the server closed (a server slow to close).
    void setCloseDelay(int ms) { closeDelayMs = ms; }
    // While holding, the server's bytes wait in the relay; releasing passes them on in order.
    void holdServer(bool hold);
    // The payloads (keep-alives left out) the server sent that wait (held or picked), inflated.
    QList<QByteArray> heldMessages() const;
    // From now on the server's messages that pick chooses (by their inflated payload) wait in the relay
    // while the others pass in order, as a server slow with one answer leaves them; an empty pick passes
    // the waiting ones on, in order, and everything after.
    void holdServerMessages(std::function<bool(const QByteArray &payload)> pick);
    // The payloads (keep-alives left out) the server sent on the latest connection so far, whether passed
    // on or waiting, inflated.
    QList<QByteArray> serverMessages() const;

private:
    // The server's bytes for the latest client while picking: whole frames go on or wait.
    void passPicked(QTcpSocket *client, const QByteArray &bytes);

    QTcpServer listener;
    quint16 listenPort = 0;
    QHostAddress target;
    quint16 targetPort = 0;
    QList<QByteArray> connectionBytes; // what the client sent, per connection
    int closeDelayMs = 0;
    bool holding = false;
    QByteArray heldBytes;
    std::function<bool(const QByteArray &)> picking;
    // The picked frames waiting, and what follows the last whole frame read while picking.
    QByteArray pickedBytes;
    QByteArray unreadBytes;
    QByteArray serverBytes; // what the server sent on the latest connection
    QPointer<QTcpSocket> latestClient;
    bool cutting = false;
    // Each connection's client and server sockets.
    QList<std::pair<QPointer<QTcpSocket>, QPointer<QTcpSocket>>> joined;
};
