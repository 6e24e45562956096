#include "MosquittoClient.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QSocketNotifier>
#include <QTimerEvent>

#include <mosquitto.h>

#include <cerrno>
#include <mutex>

namespace {

constexpr int miscIntervalMs = 1000;

void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

} // namespace

MosquittoClient::MosquittoClient(const QString &host_, quint16 port_, QObject *parent)
    : QObject(parent), host(host_), port(port_)
{
    initLibrary();
}

MosquittoClient::~MosquittoClient()
{
    if (lookupId >= 0)
        QHostInfo::abortHostLookup(lookupId);
    dropNotifiers();
    if (mosq) {
        if (link == Link::Connected)
            mosquitto_disconnect(mosq); // a courtesy: the broker then drops the session at once
        mosquitto_destroy(mosq);
    }
}

void MosquittoClient::setHost(const QString &host_)
{
    host = host_;
}

void MosquittoClient::setPort(quint16 port_)
{
    port = port_;
}

void MosquittoClient::setKeepAlive(int seconds)
{
    keepAlive = seconds;
}

void MosquittoClient::setClientId(const QString &clientId_)
{
    clientId = clientId_.toUtf8();
}

void MosquittoClient::setUsername(const QString &username_)
{
    username = username_.toUtf8();
}

void MosquittoClient::setPassword(const QByteArray &password_)
{
    password = password_;
}

int MosquittoClient::refusalError(int connackCode)
{
    if (connackCode >= 1 && connackCode <= 5)
        return MqttUnacceptableProtocolVersionError + connackCode - 1;
    return UnknownError;
}

int MosquittoClient::errorFor(int rc, int err)
{
    switch (rc) {
    case MOSQ_ERR_CONN_LOST:
        return SocketRemoteHostClosedError;
    case MOSQ_ERR_KEEPALIVE:
        return MqttNoPingResponse;
    case MOSQ_ERR_EAI:
    case MOSQ_ERR_LOOKUP:
        return SocketHostNotFoundError;
    case MOSQ_ERR_NOMEM:
        return SocketResourceError;
    case MOSQ_ERR_ERRNO:
        break;
    default:
        return UnknownError;
    }
    switch (err) {
    case ECONNREFUSED:
        return SocketConnectionRefusedError;
    case ECONNRESET:
    case EPIPE:
        return SocketRemoteHostClosedError;
    case ETIMEDOUT:
        return SocketTimeoutError;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
        return SocketNetworkError;
    case EADDRINUSE:
        return SocketAddressInUseError;
    case EADDRNOTAVAIL:
        return SocketAddressNotAvailableError;
    case EACCES:
    case EPERM:
        return SocketAccessError;
    case ENOMEM:
    case ENOBUFS:
    case EMFILE:
    case ENFILE:
        return SocketResourceError;
    default:
        return UnknownError;
    }
}

void MosquittoClient::connectToHost()
{
    if (link != Link::Idle)
        return;
    const QHostAddress numeric(host);
    if (!numeric.isNull()) {
        startConnect(numeric.toString().toUtf8());
        return;
    }
    link = Link::Resolving;
    lookupId = QHostInfo::lookupHost(host, this, &MosquittoClient::hostFound);
}

void MosquittoClient::hostFound(const QHostInfo &info)
{
    lookupId = -1;
    if (link != Link::Resolving)
        return;
    link = Link::Idle;
    // Brokers mostly listen on IPv4: an IPv4 address of the name is tried first.
    QHostAddress chosen;
    const QList<QHostAddress> addresses = info.addresses();
    for (const QHostAddress &address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            chosen = address;
            break;
        }
    }
    if (chosen.isNull() && !addresses.isEmpty())
        chosen = addresses.first();
    if (info.error() != QHostInfo::NoError || chosen.isNull()) {
        post({Event::Error, SocketHostNotFoundError, {}, {}});
        return;
    }
    startConnect(chosen.toString().toUtf8());
}

void MosquittoClient::startConnect(const QByteArray &address)
{
    // A fresh library instance for every connection, so that a changed client identifier applies.
    destroyInstance();
    mosq = mosquitto_new(clientId.isEmpty() ? nullptr : clientId.constData(), true, this);
    if (!mosq) {
        post({Event::Error, SocketResourceError, {}, {}});
        return;
    }
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V31);
    if (!username.isEmpty())
        mosquitto_username_pw_set(mosq, username.constData(), password.constData());
    mosquitto_connect_callback_set(mosq, &MosquittoClient::onConnect);
    mosquitto_disconnect_callback_set(mosq, &MosquittoClient::onDisconnect);
    mosquitto_message_callback_set(mosq, &MosquittoClient::onMessage);

    link = Link::Connecting;
    wasConnected = false;
    errorReported = false;
    errno = 0;
    const int rc = mosquitto_connect_async(mosq, address.constData(), port, keepAlive);
    const int err = errno;
    if (rc != MOSQ_ERR_SUCCESS) {
        link = Link::Idle;
        post({Event::Error,
              rc == MOSQ_ERR_INVAL ? SocketAddressNotAvailableError : errorFor(rc, err),
              {},
              {}});
        destroyInstance();
        return;
    }
    syncNotifiers();
}

void MosquittoClient::destroyInstance()
{
    dropNotifiers();
    if (mosq) {
        mosquitto_destroy(mosq);
        mosq = nullptr;
    }
}

void MosquittoClient::disconnectFromHost()
{
    switch (link) {
    case Link::Resolving:
        QHostInfo::abortHostLookup(lookupId);
        lookupId = -1;
        link = Link::Idle;
        return;
    case Link::Connecting:
    case Link::Connected: {
        link = Link::Disconnecting;
        const int rc = mosquitto_disconnect(mosq);
        afterLoop(rc, errno);
        return;
    }
    default:
        return;
    }
}

void MosquittoClient::subscribe(const QString &topic, int qos)
{
    if (link != Link::Connected)
        return;
    mosquitto_subscribe(mosq, nullptr, topic.toUtf8().constData(), qos);
    syncNotifiers();
}

void MosquittoClient::unsubscribe(const QString &topic)
{
    if (link != Link::Connected)
        return;
    mosquitto_unsubscribe(mosq, nullptr, topic.toUtf8().constData());
    syncNotifiers();
}

void MosquittoClient::publish(const QString &topic, const QByteArray &payload, int qos, bool retain)
{
    if (link != Link::Connected)
        return;
    // A topic the library refuses (wildcards, empty) is dropped, as a publish while not connected is.
    mosquitto_publish(mosq, nullptr, topic.toUtf8().constData(), int(payload.size()), payload.constData(),
                      qos, retain);
    syncNotifiers();
}

void MosquittoClient::onConnect(mosquitto *, void *self, int code)
{
    auto *client = static_cast<MosquittoClient *>(self);
    if (code == 0) {
        client->link = Link::Connected;
        client->wasConnected = true;
        client->post({Event::Connected, 0, {}, {}});
        return;
    }
    // The library closes the connection next and reports that as well; this refusal is the failure.
    client->errorReported = true;
    client->post({Event::Error, refusalError(code), {}, {}});
}

void MosquittoClient::onDisconnect(mosquitto *, void *self, int rc)
{
    const int err = errno;
    auto *client = static_cast<MosquittoClient *>(self);
    if (client->link == Link::Idle)
        return;
    if (rc != MOSQ_ERR_SUCCESS && !client->errorReported) {
        client->errorReported = true;
        client->post({Event::Error, errorFor(rc, err), {}, {}});
    }
    if (client->wasConnected)
        client->post({Event::Disconnected, 0, {}, {}});
    client->wasConnected = false;
    client->link = Link::Idle;
}

void MosquittoClient::onMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *client = static_cast<MosquittoClient *>(self);
    client->post({Event::Message, 0, QString::fromUtf8(message->topic),
                  QByteArray(static_cast<const char *>(message->payload), message->payloadlen)});
}

void MosquittoClient::afterLoop(int rc, int err)
{
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN && link != Link::Idle &&
        (!mosq || mosquitto_socket(mosq) < 0)) {
        // The connection broke without the library telling it through its callback.
        onDisconnect(mosq, this, rc == MOSQ_ERR_ERRNO && err == 0 ? MOSQ_ERR_CONN_LOST : rc);
    }
    syncNotifiers();
}

void MosquittoClient::syncNotifiers()
{
    const int fd = mosq ? mosquitto_socket(mosq) : -1;
    if (fd != socketFd) {
        dropNotifiers();
        if (fd >= 0) {
            socketFd = fd;
            readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
            writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
            connect(readNotifier, &QSocketNotifier::activated, this, [this] {
                errno = 0;
                const int rc = mosquitto_loop_read(mosq, 1);
                afterLoop(rc, errno);
            });
            connect(writeNotifier, &QSocketNotifier::activated, this, [this] {
                errno = 0;
                const int rc = mosquitto_loop_write(mosq, 1);
                afterLoop(rc, errno);
            });
            miscTimerId = startTimer(miscIntervalMs);
        }
    }
    if (writeNotifier)
        writeNotifier->setEnabled(mosquitto_want_write(mosq));
}

void MosquittoClient::dropNotifiers()
{
    // The library may have closed the descriptor already: the notifiers must stop watching it before
    // the event loop polls again. They can be inside their own signal here, so they go later.
    for (QSocketNotifier *notifier : {readNotifier, writeNotifier}) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->disconnect(this);
            notifier->deleteLater();
        }
    }
    readNotifier = nullptr;
    writeNotifier = nullptr;
    socketFd = -1;
    if (miscTimerId) {
        killTimer(miscTimerId);
        miscTimerId = 0;
    }
}

void MosquittoClient::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != miscTimerId) {
        QObject::timerEvent(event);
        return;
    }
    errno = 0;
    const int rc = mosquitto_loop_misc(mosq);
    afterLoop(rc, errno);
}

void MosquittoClient::post(Event event)
{
    events.append(std::move(event));
    if (deliveryQueued)
        return;
    deliveryQueued = true;
    QMetaObject::invokeMethod(this, &MosquittoClient::deliver, Qt::QueuedConnection);
}

void MosquittoClient::deliver()
{
    deliveryQueued = false;
    while (!events.isEmpty()) {
        const Event event = events.takeFirst();
        switch (event.kind) {
        case Event::Connected:
            emit connected();
            break;
        case Event::Disconnected:
            emit disconnected();
            break;
        case Event::Error:
            emit error(event.code);
            break;
        case Event::Message:
            emit received(event.topic, event.payload);
            break;
        }
    }
}
