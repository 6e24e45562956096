#pragma once

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>

#include "SendBudget.h"

class QWebSocket;
class QWebSocketServer;

// The WebSocket listener of the web API. It numbers every accepted connection, hands each text
// message to the client services' core as one whole text (a message a client splits into several
// frames arrives joined) and sends texts on request. There is no framing of its own, no compression,
// no keep-alive and no watchdog.
//
// With TLS on, the listener presents "server-crt.pem" and "server-key.pem" of the certificate folder
// and asks web clients for no certificate. When either file cannot be read the problem is logged and
// the listener stays closed: it never runs in secure mode with nothing to present, and never falls
// back to plain WebSocket.
//
// A client that stops reading costs no more than the send limit: every text counts against its
// connection, in bytes as they go on the wire, from the moment it is made (SendBudget), and a
// connection past the limit is dropped.
//
// Lives in the web thread (WebThread); every slot runs there. peerAddress(), isOpen(), queueText() and
// the small read-outs may be called from any thread.
class WebServer : public QObject
{
    Q_OBJECT
public:
    static constexpr int listenRetryMs = 1000;
    // The largest request a web client may send; a longer message closes its connection.
    static constexpr qint64 maxMessageSize = 1 << 20;
    // Unsent bytes a connection may hold in the server: a client that stops reading is dropped once its
    // backlog would pass this.
    static constexpr qint64 defaultSendLimit = 3 * 1024 * 1024;
    // Unsent bytes from which a message is handed to the system at once.
    static constexpr qint64 flushBytes = 64 * 1024;

    WebServer(bool tls, const QString &certificateFolder, QObject *parent = nullptr);
    ~WebServer() override;

    // Before startServer(); port 0 leaves the web server off.
    void setListenAddress(const QHostAddress &address, quint16 port);

    // The peer of a live connection; a null address for an id that is not (or no longer) held.
    QHostAddress peerAddress(qintptr id) const;
    // The port listened on, 0 while not listening.
    quint16 serverPort() const;
    // False when TLS is asked for but the certificate or the key could not be read.
    bool isUsable() const { return usable; }
    // The unsent-data bound of every connection. Any thread.
    void setSendLimit(qint64 bytes);
    // The connection is open and not being dropped. Any thread.
    bool isOpen(qintptr id) const;
    // The connection's unsent bytes (SendBudget); 0 for one that is not open. Any thread.
    qint64 unsentBytes(qintptr id) const;
    // Queues the text for the connections from any thread: nothing is made for a connection that is
    // closed, closing or at its bound, and one the text takes past its bound is dropped. The text is
    // sent in the web thread. Returns how many took it.
    int queueTextTo(const QList<qintptr> &ids, const QString &text);

signals:
    void newConnection(qintptr id);
    void delConnection(qintptr id);
    void frameReceivedText(qintptr id, const QString &text);
    void frameReceivedBinary(qintptr id, const QByteArray &data);

public slots:
    void sslErrors(const QList<QSslError> &errors);
    void slotNewConnection();
    void socketDisconnected();
    void socketTextMessageReceived(const QString &message);
    void socketBinaryMessageReceived(const QByteArray &message);
    void startServer();
    void stopServer();
    void deleteSocket(qintptr id);
    void sendDataBinary(qintptr id, const QByteArray &data);
    void sendDataText(qintptr id, const QString &text);
    // One text to several connections.
    void sendDataTextTo(const QList<qintptr> &ids, const QString &text);

private:
    bool loadTls(const QString &certificateFolder, QSslConfiguration &config);
    qintptr senderId() const;
    // The connection's TCP socket sends without delay (no coalescing of small segments).
    void sendAtOnce(const QWebSocket &socket) const;
    QPointer<QWebSocket> socketOf(qintptr id) const;
    // The connections of ids that take the text, its size counted against each; those it takes past
    // the bound are dropped.
    QList<qintptr> reserveLocked(const QList<qintptr> &ids, qint64 bytes);
    // Sends a text reserved for the connections (the web thread).
    void writeText(const QList<qintptr> &ids, const QString &text, qint64 bytes);
    void updateBuffered(qintptr id, const QWebSocket &socket);
    void dropSlow(qintptr id);

    QWebSocketServer *server = nullptr;
    bool usable = true;
    mutable QMutex mutex; // guards the tables and the port: other threads read them
    QMap<qintptr, QPointer<QWebSocket>> sockets;
    QHash<QWebSocket *, qintptr> socketIds;
    QMap<qintptr, QHostAddress> peers;
    QHash<qintptr, SendBudget> budgets;
    quint16 listeningPort = 0;
    qint64 sendLimit = defaultSendLimit;
    QString lastListenError;
    QHostAddress listenAddress;
    quint16 listenPort = 0;
};
