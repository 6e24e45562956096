#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class QHostInfo;
class QSocketNotifier;
struct mosquitto;
struct mosquitto_message;

// One MQTT client over libmosquitto (plain TCP, protocol 3.1), run by the event loop of the thread that
// owns it: socket notifiers read and write, a one-second timer does the keep-alive work. Nothing runs
// in a thread of the library's own.
//
// The library's callbacks only record what happened; the signals are emitted afterwards from the event
// loop, never inside a library call nor inside the caller's own call. So a receiver may do anything
// with the client, even ask for its deletion (deleteLater).
class MosquittoClient : public QObject
{
    Q_OBJECT
public:
    // Failure numbers as the scripts' error table knows them.
    enum ClientError
    {
        UnknownError = 0,
        SocketConnectionRefusedError = 1,
        SocketRemoteHostClosedError = 2,
        SocketHostNotFoundError = 3,
        SocketAccessError = 4,
        SocketResourceError = 5,
        SocketTimeoutError = 6,
        SocketDatagramTooLargeError = 7,
        SocketNetworkError = 8,
        SocketAddressInUseError = 9,
        SocketAddressNotAvailableError = 10,
        SocketUnsupportedSocketOperationError = 11,
        SocketUnfinishedSocketOperationError = 12,
        SocketProxyAuthenticationRequiredError = 13,
        SocketSslHandshakeFailedError = 14,
        SocketProxyConnectionRefusedError = 15,
        SocketProxyConnectionClosedError = 16,
        SocketProxyConnectionTimeoutError = 17,
        SocketProxyNotFoundError = 18,
        SocketProxyProtocolError = 19,
        SocketOperationError = 20,
        SocketSslInternalError = 21,
        SocketSslInvalidUserDataError = 22,
        SocketTemporaryError = 23,
        MqttUnacceptableProtocolVersionError = 1 << 16,
        MqttIdentifierRejectedError,
        MqttServerUnavailableError,
        MqttBadUserNameOrPasswordError,
        MqttNotAuthorizedError,
        MqttNoPingResponse,
    };
    Q_ENUM(ClientError)

    MosquittoClient(const QString &host, quint16 port, QObject *parent = nullptr);
    ~MosquittoClient() override;

    // Settings for the next connectToHost. An empty client identifier lets the library make one.
    void setHost(const QString &host);
    void setPort(quint16 port);
    void setKeepAlive(int seconds);
    void setClientId(const QString &clientId);
    void setUsername(const QString &username);
    void setPassword(const QByteArray &password);

    // Starts connecting (a host name is looked up without blocking); the outcome comes as connected()
    // or error(). Does nothing while a connection is being made or stands.
    void connectToHost();
    void disconnectFromHost();
    bool isConnectedToHost() const { return link == Link::Connected; }

    void subscribe(const QString &topic, int qos);
    void unsubscribe(const QString &topic);
    void publish(const QString &topic, const QByteArray &payload, int qos, bool retain);

    // The failure number for a connection refusal code of the broker (1-5).
    static int refusalError(int connackCode);

signals:
    void connected();
    void disconnected();
    void error(int err);
    void received(QString topic, QByteArray payload);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    enum class Link
    {
        Idle,
        Resolving,
        Connecting,
        Connected,
        Disconnecting,
    };

    struct Event
    {
        enum Kind
        {
            Connected,
            Disconnected,
            Error,
            Message,
        } kind;
        int code = 0;
        QString topic;
        QByteArray payload;
    };

    static void onConnect(mosquitto *mosq, void *self, int code);
    static void onDisconnect(mosquitto *mosq, void *self, int rc);
    static void onMessage(mosquitto *mosq, void *self, const mosquitto_message *message);
    static int errorFor(int rc, int err);

    void hostFound(const QHostInfo &info);
    void startConnect(const QByteArray &address);
    void destroyInstance();
    void afterLoop(int rc, int err);
    void syncNotifiers();
    void dropNotifiers();
    void post(Event event);
    void deliver();

    mosquitto *mosq = nullptr;
    QString host;
    quint16 port = 0;
    int keepAlive = 60;
    QByteArray clientId;
    QByteArray username;
    QByteArray password;
    Link link = Link::Idle;
    bool wasConnected = false;  // this connection reached the connected state
    bool errorReported = false; // this connection's failure has been told already
    int lookupId = -1;
    int socketFd = -1;
    QSocketNotifier *readNotifier = nullptr;
    QSocketNotifier *writeNotifier = nullptr;
    int miscTimerId = 0;
    QList<Event> events;
    bool deliveryQueued = false;
};
