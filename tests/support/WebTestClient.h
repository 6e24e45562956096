#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QUrl>
#include <QWebSocket>

// A web client for tests: a QWebSocket that collects the server's text messages. Every wait spins the
// caller's event loop (the server under test may live in the same thread) and gives up after a time
// limit.
class WebTestClient : public QObject
{
    Q_OBJECT
public:
    static constexpr int defaultTimeoutMs = 5000;

    explicit WebTestClient(QObject *parent = nullptr);
    ~WebTestClient() override;

    // Opens ws://127.0.0.1:port/, or wss:// with the TLS configuration when one is given.
    bool open(quint16 port, const QSslConfiguration *tls = nullptr, int timeoutMs = defaultTimeoutMs);
    // The same, without waiting: the socket says when it is open.
    void startOpening(quint16 port, const QSslConfiguration *tls = nullptr);
    void close();
    bool isConnected() const;
    bool waitForDisconnected(int timeoutMs = defaultTimeoutMs);

    void send(const QString &text);
    // Sends the text in frames of at most frameSize bytes.
    void sendFragmented(const QString &text, quint64 frameSize);

    // The next message not yet taken; a null string on time-out.
    QString waitForText(int timeoutMs = defaultTimeoutMs);
    // Sends the text and waits for the next message.
    QString request(const QString &text, int timeoutMs = defaultTimeoutMs);
    // Sends the text and waits for the reply, read as a JSON object (empty when none or not JSON).
    QJsonObject requestJson(const QString &text, int timeoutMs = defaultTimeoutMs);
    // Sends the request and returns the milliseconds until the answer of its function ("funct"), passing
    // over the changes the server pushes meanwhile; -1 when none came in the time.
    qint64 answerMs(const QString &request, const QString &function, int timeoutMs = 10000);
    // True when no message arrives within the time.
    bool silentFor(int ms);
    // From now on the client reads nothing: the socket under it takes a few kilobytes from the system
    // and hands nothing on, so what the server sends piles up on the server's side. It still sends.
    void stopReading();
    const QStringList &pending() const { return texts; }

    QWebSocket &socket() { return ws; }

    // The text read as a JSON object; empty when it is not one.
    static QJsonObject json(const QString &text);

private:
    QWebSocket ws;
    QStringList texts;
    QPointer<QTcpSocket> stopped; // the socket under ws, once it stopped reading
};

// Makes a test CA ("ca.pem") and a server certificate for 127.0.0.1 and localhost with its RSA key,
// as the web server reads them ("server-crt.pem", "server-key.pem"), in the folder. False when that
// failed.
bool makeTestCertificate(const QString &folder);
// A client configuration that trusts the folder's test CA and nothing else.
QSslConfiguration trustingConfiguration(const QString &folder);
