/*
 * Runs one broker connection on its own network thread and turns what the library reports into
 * signals on the owner's thread. connectToHost looks the host up if needed, then startConnect
 * makes a library instance and a thread running serve(). The callbacks and serve() append events
 * through post(); deliver() takes them in batches on the owner's thread, moves the link state and
 * emits. Events carry the serial of their connection, so those of an earlier one can be skipped.
 * The thread has to be joined before the library instance is freed, which destroyInstance sees to.
 */
#include "MosquittoClient.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QThread>

#include <mosquitto.h>

#include <cerrno>
#include <mutex>
#include <utility>

namespace {

void initLibrary()
{
    // mosquitto_lib_init is not thread-safe; clients made at the same time in different threads
    // wait here until the first has run it.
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
    if (mosq && link == Link::Connected)
        mosquitto_disconnect(mosq); // a courtesy: the broker then drops the session at once
    // Joins the network thread while the members it uses still exist.
    destroyInstance();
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

void MosquittoClient::setCutOff(std::shared_ptr<const std::atomic<bool>> flag)
{
    cutOff = std::move(flag);
}

int MosquittoClient::refusalError(int connackCode)
{
    // Codes 1 to 5 follow the order of the enum: code 4 gives 65536 + 4 - 1 = 65539, which is
    // MqttBadUserNameOrPasswordError.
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
    // This result only says that a system call failed, so the errno saved with it decides below.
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
    if (link != Link::Idle || isCutOff())
        return;
    closeRequested = false;
    const QHostAddress numeric(host);
    // A numeric address needs no lookup and starts connecting within this call; a name continues
    // in hostFound, from the event loop.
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
    // Idle again before the checks, so that each way out without a connection leaves the client
    // ready for another attempt.
    link = Link::Idle;
    if (isCutOff())
        return;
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
    // startConnect has not run for this attempt, so the event carries the previous serial. That
    // still equals serial, and deliver() accepts it.
    if (info.error() != QHostInfo::NoError || chosen.isNull()) {
        post(Event::Error, SocketHostNotFoundError);
        return;
    }
    startConnect(chosen.toString().toUtf8());
}

void MosquittoClient::startConnect(const QByteArray &address)
{
    // A fresh library instance for every connection, so that a changed client identifier applies.
    destroyInstance();
    // Events still queued from the previous connection now have an older serial. liveSerial is the
    // copy that post() may read on the network thread; it changes here, while no such thread runs.
    ++serial;
    liveSerial = serial;
    {
        QMutexLocker guard(&lock);
        closeSeen = false;
    }
    errorReported = false;
    reached = false;
    closeRequested = false;
    // A null identifier makes the library generate one, which it does only with a clean session
    // (true). The last argument comes back as self in the callbacks.
    mosq = mosquitto_new(clientId.isEmpty() ? nullptr : clientId.constData(), true, this);
    if (!mosq) {
        post(Event::Error, SocketResourceError);
        return;
    }
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V31);
    // The network thread below serves the connection; this thread only hands packets over.
    mosquitto_threaded_set(mosq, true);
    if (!username.isEmpty())
        mosquitto_username_pw_set(mosq, username.constData(), password.constData());
    mosquitto_connect_callback_set(mosq, &MosquittoClient::onConnect);
    mosquitto_disconnect_callback_set(mosq, &MosquittoClient::onDisconnect);
    mosquitto_message_callback_set(mosq, &MosquittoClient::onMessage);

    link = Link::Connecting;
    // Cleared so that a value left by an earlier call is not taken for the reason of a failure;
    // the copy is made at once, before another call can change it.
    errno = 0;
    const int rc = mosquitto_connect_async(mosq, address.constData(), port, keepAlive);
    const int err = errno;
    if (rc != MOSQ_ERR_SUCCESS) {
        link = Link::Idle;
        // errorFor would turn MOSQ_ERR_INVAL, an argument the library refused, into UnknownError.
        post(Event::Error, rc == MOSQ_ERR_INVAL ? SocketAddressNotAvailableError : errorFor(rc, err));
        destroyInstance();
        return;
    }
    // Set before the thread starts; otherwise serve() could find it false and end at once.
    serving = true;
    network = QThread::create([this] { serve(); });
    network->setObjectName(QStringLiteral("MQTT"));
    network->start();
}

void MosquittoClient::serve()
{
    // Network thread. The library never reconnects by itself here: a connection that ends is told to
    // the owner, which decides. A client cut off while its owner may be stuck ends its connection from
    // here; what was handed over before goes out first.
    bool closing = false;
    while (serving) {
        // The request is made once, and the loop then goes on because mosquitto_loop still has to
        // write it. The loop ends when the library reports the connection gone.
        if (!closing && isCutOff()) {
            closing = true;
            mosquitto_disconnect(mosq);
        }
        // If it is still 0 after MOSQ_ERR_ERRNO, there is no system error to name, and the end is
        // recorded below as a lost connection.
        errno = 0;
        const int rc = mosquitto_loop(mosq, loopWaitMs, 1);
        const int err = errno;
        if (rc == MOSQ_ERR_SUCCESS)
            continue;
        // The library's callback may have recorded the end already; a failure it did not report
        // (a refused connection, say) is recorded here.
        closed(rc == MOSQ_ERR_ERRNO && err == 0 ? MOSQ_ERR_CONN_LOST : rc, err);
        return;
    }
}

void MosquittoClient::destroyInstance()
{
    // Both pointers are cleared once released, so a repeated call does nothing. The thread leaves
    // after its current mosquitto_loop, so wait() may block the owner for about loopWaitMs.
    if (network) {
        serving = false;
        network->wait();
        delete network;
        network = nullptr;
        // What was handed over last (a courtesy disconnect) still goes out.
        if (mosq && mosquitto_want_write(mosq))
            mosquitto_loop_write(mosq, 1);
    }
    if (mosq) {
        mosquitto_destroy(mosq);
        mosq = nullptr;
    }
}

void MosquittoClient::disconnectFromHost()
{
    switch (link) {
    // No event is posted here: an abandoned lookup ends without disconnected() or failed().
    case Link::Resolving:
        QHostInfo::abortHostLookup(lookupId);
        lookupId = -1;
        link = Link::Idle;
        return;
    case Link::Connecting:
    case Link::Connected:
        // The network thread sends the request and records the end; a connection already gone has
        // recorded it.
        link = Link::Disconnecting;
        mosquitto_disconnect(mosq);
        return;
    default:
        return;
    }
}

void MosquittoClient::subscribe(const QString &topic, int qos)
{
    // A request made while not connected is not remembered. Connections start with a clean
    // session, so subscriptions have to be made again after each connected().
    if (link == Link::Connected)
        mosquitto_subscribe(mosq, nullptr, topic.toUtf8().constData(), qos);
}

void MosquittoClient::unsubscribe(const QString &topic)
{
    if (link == Link::Connected)
        mosquitto_unsubscribe(mosq, nullptr, topic.toUtf8().constData());
}

void MosquittoClient::publish(const QString &topic, const QByteArray &payload, int qos, bool retain)
{
    // A topic the library refuses (wildcards, empty) is dropped, as a publish while not connected is.
    if (link == Link::Connected)
        mosquitto_publish(mosq, nullptr, topic.toUtf8().constData(), int(payload.size()), payload.constData(),
                          qos, retain);
}

void MosquittoClient::onConnect(mosquitto *, void *self, int code)
{
    // A refusal: the library closes the connection next and reports that as well.
    static_cast<MosquittoClient *>(self)->post(code == 0 ? Event::Connected : Event::Refused, code);
}

void MosquittoClient::onDisconnect(mosquitto *, void *self, int rc)
{
    // Read first, before anything else on this thread can overwrite it.
    const int err = errno;
    static_cast<MosquittoClient *>(self)->closed(rc, err);
}

// The same end can be reported by onDisconnect and again by serve(). The first report wins, so one
// connection posts a single Closed event; startConnect clears the flag for the next.
void MosquittoClient::closed(int rc, int err)
{
    {
        QMutexLocker guard(&lock);
        if (closeSeen)
            return;
        closeSeen = true;
    }
    post(Event::Closed, rc, err);
}

void MosquittoClient::onMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *client = static_cast<MosquittoClient *>(self);
    const qint64 size = message->payloadlen;
    {
        QMutexLocker guard(&client->lock);
        // Dropping instead of waiting keeps this thread free for reading and pings. The byte limit
        // is 8388608: with 8388000 bytes waiting, a message of 1000 is dropped while one of 500
        // still fits.
        if (client->pendingMessages >= maxPendingMessages || client->pendingBytes + size > maxPendingBytes) {
            ++client->dropped;
            return;
        }
        ++client->pendingMessages;
        client->pendingBytes += size;
    }
    // The topic and payload are copied because the library frees the message after the callback.
    // The lock has to be released by now, since post() takes it and QMutex is not recursive.
    client->post({Event::Message, 0, 0, QString::fromUtf8(message->topic),
                  QByteArray(static_cast<const char *>(message->payload), message->payloadlen), 0});
}

int MosquittoClient::waitingMessages() const
{
    QMutexLocker guard(&lock);
    return pendingMessages;
}

int MosquittoClient::droppedMessages() const
{
    QMutexLocker guard(&lock);
    return dropped;
}

void MosquittoClient::post(Event::Kind kind, int code, int err)
{
    post(Event{kind, code, err, QString(), QByteArray(), 0});
}

void MosquittoClient::post(Event event)
{
    event.serial = liveSerial;
    QMutexLocker guard(&lock);
    events.append(std::move(event));
    // One queued call serves all events that gather before it runs. deliver() clears the flag
    // under the same lock that takes the batch, so an event added later queues a new call.
    if (deliveryQueued)
        return;
    deliveryQueued = true;
    QMetaObject::invokeMethod(this, &MosquittoClient::deliver, Qt::QueuedConnection);
}

void MosquittoClient::deliver()
{
    QList<Event> batch;
    int droppedNow = 0;
    {
        // Held just for the swap: a receiver below may call methods that post, and the network
        // thread is not held up by slow receivers.
        QMutexLocker guard(&lock);
        batch.swap(events);
        deliveryQueued = false;
        pendingMessages = 0;
        pendingBytes = 0;
        droppedNow = std::exchange(dropped, 0);
    }
    if (droppedNow > 0)
        emit signalDropped(droppedNow);
    for (const Event &event : std::as_const(batch)) {
        // A receiver may have started a new connection: what the old one still said is past.
        if (event.serial != serial)
            continue;
        switch (event.kind) {
        case Event::Connected:
            // After disconnectFromHost the link is Disconnecting, and a late acceptance is not
            // told; the Closed event that follows then ends the attempt silently.
            if (link != Link::Connecting)
                break;
            link = Link::Connected;
            reached = true;
            emit connected();
            break;
        case Event::Refused:
            // The link stays as it is, because the library closes the connection next. That Closed
            // event brings failed(), and this flag keeps it from raising a second error().
            errorReported = true;
            emit error(refusalError(event.code));
            break;
        case Event::Error:
            link = Link::Idle;
            emit error(event.code);
            failedIfStill(event.serial);
            break;
        case Event::Closed: {
            if (link == Link::Idle)
                break;
            // Noted before the link is overwritten, so that a receiver of disconnected() can ask
            // closedOnRequest().
            closeRequested = link == Link::Disconnecting;
            link = Link::Idle;
            if (event.code != MOSQ_ERR_SUCCESS && event.code != MOSQ_ERR_NO_CONN && !errorReported) {
                errorReported = true;
                emit error(errorFor(event.code, event.err));
            }
            // A connection that was told as connected ends with disconnected(); one that never got
            // so far ends with failed(), unless its owner closed it.
            if (std::exchange(reached, false))
                emit disconnected();
            else if (!closeRequested)
                failedIfStill(event.serial);
            break;
        }
        case Event::Message:
            emit received(event.topic, event.payload);
            break;
        }
    }
}

// The serial alone is not enough: a new attempt that is still looking up its host has not raised
// it yet, but its link is Resolving, not Idle.
void MosquittoClient::failedIfStill(int attempt)
{
    // A receiver of error() may have started a new attempt already, or closed the client.
    if (attempt == serial && link == Link::Idle && !closeRequested)
        emit failed();
}
