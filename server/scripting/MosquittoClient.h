#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

class QHostInfo;
class QThread;
struct mosquitto;
struct mosquitto_message;

// One MQTT client over libmosquitto (plain TCP, protocol 3.1). The connection is served by a network
// thread of the client's own (the library's loop: reading, writing, keep-alive pings), so that it
// outlives any stall of the thread that owns the client: the scripts' thread may be busy for seconds
// while the broker still hears from it. Publishing and subscribing are handed to the library from the
// owner's thread (the library is thread-safe).
//
// The library's callbacks only record what happened; the signals are emitted afterwards from the
// owner's event loop, never inside a library call nor inside the caller's own call. So a receiver may
// do anything with the client, even ask for its deletion (deleteLater). Received messages wait there
// up to a bound (messages dropped beyond it are counted, signalDropped).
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
    // Before connecting: a flag another thread may set while this one is stuck (its owner's script
    // thread given up). Once it is set, no connection is made any more, and the network thread closes
    // the one it serves (after what was published on it) within loopWaitMs.
    void setCutOff(std::shared_ptr<const std::atomic<bool>> flag);
    QString hostName() const { return host; }
    quint16 portNumber() const { return port; }

    // Starts connecting (a host name is looked up without blocking); the outcome comes as connected(),
    // or as error() followed by failed(). Does nothing while a connection is being made or stands.
    void connectToHost();
    void disconnectFromHost();
    // As the owner's thread has been told (connected() delivered, disconnected() not yet).
    bool isConnectedToHost() const { return link == Link::Connected; }
    // Whether the last disconnected() came from disconnectFromHost (not from the broker or the network).
    bool closedOnRequest() const { return closeRequested; }
    // Any thread: received messages waiting for the owner's thread, and those dropped since it last
    // took them.
    int waitingMessages() const;
    int droppedMessages() const;

    void subscribe(const QString &topic, int qos);
    void unsubscribe(const QString &topic);
    void publish(const QString &topic, const QByteArray &payload, int qos, bool retain);

    // The failure number for a connection refusal code of the broker (1-5).
    static int refusalError(int connackCode);

    // How long the network thread waits for the socket at a time, and what received messages may wait
    // for the owner's thread.
    static constexpr int loopWaitMs = 100;
    static constexpr int maxPendingMessages = 10000;
    static constexpr qint64 maxPendingBytes = qint64(8) << 20;

signals:
    void connected();
    // A connection that connected() was told of has ended.
    void disconnected();
    void error(int err);
    // An attempt to connect ended without a connection (refused by the network or the broker, its host
    // not found, closed before the broker accepted it), after its error(); not after disconnectFromHost.
    void failed();
    void received(QString topic, QByteArray payload);
    // Messages the broker sent that were dropped while the owner's thread did not take them.
    void signalDropped(int count);

private:
    enum class Link
    {
        Idle,
        Resolving,
        Connecting,
        Connected,
        Disconnecting,
    };

    // What the network thread saw, in its order.
    struct Event
    {
        enum Kind
        {
            Connected, // the broker accepted the connection
            Refused,   // the broker refused it: code is its refusal code
            Closed,    // the connection ended: code is the library's result, err the errno with it
            Error,     // the connection could not be started: code is the failure number
            Message,
        } kind;
        int code = 0;
        int err = 0;
        QString topic;
        QByteArray payload;
        int serial = 0; // the connection it belongs to
    };

    static void onConnect(mosquitto *mosq, void *self, int code);
    static void onDisconnect(mosquitto *mosq, void *self, int rc);
    static void onMessage(mosquitto *mosq, void *self, const mosquitto_message *message);
    static int errorFor(int rc, int err);

    void hostFound(const QHostInfo &info);
    void startConnect(const QByteArray &address);
    void serve();
    void closed(int rc, int err);
    void destroyInstance();
    bool isCutOff() const { return cutOff && cutOff->load(); }
    void post(Event event);
    void failedIfStill(int attempt);
    void post(Event::Kind kind, int code = 0, int err = 0);
    void deliver();

    // The owner's thread only.
    mosquitto *mosq = nullptr;
    QThread *network = nullptr;
    QString host;
    quint16 port = 0;
    int keepAlive = 60;
    QByteArray clientId;
    QByteArray username;
    QByteArray password;
    Link link = Link::Idle;
    bool reached = false;       // this connection's connected() was told
    bool errorReported = false; // this connection's failure has been told already
    bool closeRequested = false;
    int serial = 0; // of the current connection
    int lookupId = -1;
    std::shared_ptr<const std::atomic<bool>> cutOff; // read by the network thread too

    std::atomic<bool> serving{false}; // the network thread is to go on
    std::atomic<int> liveSerial{0};   // the connection the network thread serves
    // Shared with the network thread.
    mutable QMutex lock;
    bool closeSeen = false; // this connection's end has been recorded
    QList<Event> events;
    int pendingMessages = 0;
    qint64 pendingBytes = 0;
    int dropped = 0;
    bool deliveryQueued = false;
};
