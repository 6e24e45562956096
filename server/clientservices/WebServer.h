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
// Lives in the web thread (WebThread); every slot runs there. peerAddress() may be called from any
// thread.
class WebServer : public QObject
{
    Q_OBJECT
public:
    static constexpr int listenRetryMs = 1000;
    // The largest request a web client may send; a longer message closes its connection.
    static constexpr qint64 maxMessageSize = 1 << 20;
    // Unsent bytes a connection may hold in the server: a client that stops reading is dropped before
    // its backlog passes this.
    static constexpr qint64 defaultSendLimit = 64 * 1024 * 1024;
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
    QPointer<QWebSocket> socketOf(qintptr id) const;

    QWebSocketServer *server = nullptr;
    bool usable = true;
    mutable QMutex mutex; // guards the tables and the port: other threads read them
    QMap<qintptr, QPointer<QWebSocket>> sockets;
    QHash<QWebSocket *, qintptr> socketIds;
    QMap<qintptr, QHostAddress> peers;
    quint16 listeningPort = 0;
    qint64 sendLimit = defaultSendLimit;
    QString lastListenError;
    QHostAddress listenAddress;
    quint16 listenPort = 0;
};
