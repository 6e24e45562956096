#pragma once

#include "ClientMessage.h"
#include "TcpFrame.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTcpSocket>

#include <optional>

// An operator client for tests: speaks the framed protocol to the server's TCP port through the
// project's TcpFrame and ClientMessage. Every wait spins the caller's event loop (the server under
// test usually lives in the same thread) and gives up after a time limit.
//
// Workstations identified by address are reached by binding the client to a loopback address of its
// own (127.0.0.2, 127.0.0.3, ...).
class TestClient : public QObject
{
    Q_OBJECT
public:
    static constexpr int defaultTimeoutMs = 5000;

    struct OperatorRights
    {
        QString name;
        bool fullAccess = false;
        ClientMessage::RightsMap zones;
        ClientMessage::RightsMap relays;
        ClientMessage::RightsMap readers;
    };

    explicit TestClient(QObject *parent = nullptr);

    // Connects from the local address (any port) to the server's port on 127.0.0.1.
    bool connectTo(quint16 port, const QHostAddress &local = QHostAddress(QHostAddress::LocalHost),
                   int timeoutMs = defaultTimeoutMs);
    void close();
    bool isConnected() const;
    // True once the server has closed the connection (or it was never open).
    bool waitForDisconnected(int timeoutMs = defaultTimeoutMs);

    // Sending.
    void send(const ClientMessage &message, bool compress = false);
    void send(quint8 command, bool compress = false);
    void sendRaw(const QByteArray &bytes);
    void sendKeepAlive();
    // Answer every keep-alive of the server with one (on by default, as a live client does).
    void setAnswerKeepAlives(bool on) { answerKeepAlives = on; }

    // Waits for a message with the command byte and returns its payload, or an empty array on time-out
    // or disconnect. Messages of other commands stay queued for later waits.
    QByteArray waitFor(quint8 command, int timeoutMs = defaultTimeoutMs);
    // Messages received and not yet taken, in order.
    const QList<QByteArray> &queued() const { return messages; }
    int keepAlivesReceived() const { return keepAlives; }
    // The stream from the server could not be read as frames.
    bool streamBroken() const { return broken; }

    // The login. identify() sends 0x01 and waits for the challenge; answer() sends the digest of the
    // workstation's secret (the SHA-1 of its password) and waits for 0x04.
    bool identify(const QString &armid, int timeoutMs = defaultTimeoutMs);
    qint32 challenge() const { return lastChallenge; }
    bool answer(const QByteArray &secret, int timeoutMs = defaultTimeoutMs);
    bool login(const QString &armid, const QByteArray &secret, int timeoutMs = defaultTimeoutMs);
    // Sends 0x50 with the operator's secret and reads 0x51; nothing when the server stays silent.
    std::optional<OperatorRights> loginOperator(const QByteArray &secret, int timeoutMs = defaultTimeoutMs);

    // The SHA-1 of the UTF-8 password, as the configurator stores secrets.
    static QByteArray secretOf(const QString &password);

    QTcpSocket &socket() { return tcp; }

private slots:
    void readFrames();

private:
    QTcpSocket tcp;
    TcpFrame frame;
    QList<QByteArray> messages;
    int keepAlives = 0;
    bool answerKeepAlives = true;
    bool broken = false;
    qint32 lastChallenge = 0;
};
