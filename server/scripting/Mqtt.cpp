#include "Mqtt.h"

#include "MosquittoClient.h"

#include <QHash>

Mqtt::Mqtt(QObject *parent) : QObject(parent) {}

Mqtt::~Mqtt() = default;

QString Mqtt::errorText(int code)
{
    static const QHash<int, const char *> texts{
        {MosquittoClient::UnknownError, "Unknown Error"},
        {MosquittoClient::SocketConnectionRefusedError, "Socket connection refused"},
        {MosquittoClient::SocketRemoteHostClosedError, "Socket remote host closed"},
        {MosquittoClient::SocketHostNotFoundError, "Socket host not found"},
        {MosquittoClient::SocketAccessError, "Socket access error"},
        {MosquittoClient::SocketResourceError, "Socket resource error"},
        {MosquittoClient::SocketTimeoutError, "Socket timeout error"},
        {MosquittoClient::SocketDatagramTooLargeError, "Socket datagram too large"},
        {MosquittoClient::SocketNetworkError, "Socket network error"},
        {MosquittoClient::SocketAddressInUseError, "Socket address in use error"},
        {MosquittoClient::SocketAddressNotAvailableError, "Socket address not available"},
        {MosquittoClient::SocketUnsupportedSocketOperationError, "Socket unsupported socket operation"},
        {MosquittoClient::SocketUnfinishedSocketOperationError, "Socket unfinished socket operation"},
        {MosquittoClient::SocketProxyAuthenticationRequiredError, "Socket proxy authentication required"},
        {MosquittoClient::SocketSslHandshakeFailedError, "Socket ssl handshake failed"},
        {MosquittoClient::SocketProxyConnectionRefusedError, "Socket proxy connection refused"},
        {MosquittoClient::SocketProxyConnectionClosedError, "Socket proxy connection closed"},
        {MosquittoClient::SocketProxyConnectionTimeoutError, "Socket proxy connection timeout"},
        {MosquittoClient::SocketProxyNotFoundError, "Socket proxy not found"},
        {MosquittoClient::SocketProxyProtocolError, "Socket proxy protocol error"},
        {MosquittoClient::SocketOperationError, "Socket operation error"},
        {MosquittoClient::SocketSslInternalError, "Socket ssl internal error"},
        {MosquittoClient::SocketSslInvalidUserDataError, "Socket ssl invalid user data error"},
        {MosquittoClient::SocketTemporaryError, "Socket temporary error"},
        {MosquittoClient::MqttUnacceptableProtocolVersionError, "Mqtt unacceptable protocol version"},
        {MosquittoClient::MqttIdentifierRejectedError, "Mqtt identifier rejected"},
        {MosquittoClient::MqttServerUnavailableError, "Mqtt server unavailable"},
        {MosquittoClient::MqttBadUserNameOrPasswordError, "Mqtt bad user name or password"},
        {MosquittoClient::MqttNotAuthorizedError, "Mqtt not authorized"},
        {MosquittoClient::MqttNoPingResponse, "Mqtt no ping response"},
    };
    return QString::fromLatin1(texts.value(code, "Unknown Error"));
}

void Mqtt::init(const QString &host, uint port, const QString &clietnId, const QString &username,
                const QString &password)
{
    if (!client) {
        client = new MosquittoClient(host, quint16(port), this);
        client->setKeepAlive(keepAliveSeconds);
        QObject::connect(client, &MosquittoClient::connected, this, &Mqtt::connected);
        QObject::connect(client, &MosquittoClient::disconnected, this, &Mqtt::disconnected);
        QObject::connect(client, &MosquittoClient::error, this, &Mqtt::slotError);
        QObject::connect(client, &MosquittoClient::received, this, &Mqtt::slotReceived);
    } else {
        client->setHost(host);
        client->setPort(quint16(port));
    }
    client->setClientId(clietnId);
    client->setUsername(username);
    client->setPassword(password.toUtf8());
}

void Mqtt::connect()
{
    if (client)
        client->connectToHost();
}

void Mqtt::disconnect()
{
    if (client)
        client->disconnectFromHost();
}

void Mqtt::subscribe(const QString &topic)
{
    if (client && client->isConnectedToHost())
        client->subscribe(topic, 0);
}

void Mqtt::unsubscribe(const QString &topic)
{
    if (client)
        client->unsubscribe(topic);
}

void Mqtt::publish(const QString &topic, const QString &payload, bool retain)
{
    if (client && client->isConnectedToHost())
        client->publish(topic, payload.toUtf8(), 0, retain);
}

void Mqtt::stop()
{
    // A script may stop from inside one of this client's own signals: the client is cut off and
    // forgotten now, and deleted once control is back in the event loop.
    if (!client)
        return;
    MosquittoClient *old = client;
    client = nullptr;
    QObject::disconnect(old, nullptr, this, nullptr);
    old->deleteLater();
}

void Mqtt::slotError(int err)
{
    emit error(errorText(err));
    if (client && client->isConnectedToHost())
        client->disconnectFromHost();
}

void Mqtt::slotReceived(const QString &topic, const QByteArray &payload)
{
    emit received(topic, QString::fromUtf8(payload));
}
