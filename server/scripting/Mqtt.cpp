/*
 * Gives scripts an MQTT client that connects again by itself and keeps what is published before
 * the first connection. init() makes the MosquittoClient and wires its signals to the slots; after
 * connect(), slotFailed and slotDisconnected arm the retry timer until giveUp() ends the attempts.
 * Early messages gather in the outbox, which slotConnected empties through publishHeld.
 * MqttHandOver shares that outbox: when a script thread is given up, it cuts the outbox off and
 * keeps the unsent messages under the script's file name, for the next client that follows this
 * file.
 */
#include "Mqtt.h"

#include "MosquittoClient.h"
#include "ScriptObject.h"

#include <QHash>
#include <QJSEngine>
#include <QTimerEvent>

#include <utility>

Mqtt::Mqtt(QObject *parent) : QObject(parent) {}

Mqtt::~Mqtt()
{
    // What the hand-over has not taken by now stays here.
    if (handOver)
        handOver->leave(outbox.get());
    // After leave() the hand-over can no longer move messages out of this outbox, so the count is
    // final.
    qsizetype unsent = 0;
    {
        const std::lock_guard<std::mutex> guard(outbox->lock);
        unsent = outbox->held.messages.size() + outbox->held.dropped;
    }
    // The engine is being deleted: only what was learnt of it before is named.
    if (unsent)
        say(QStringLiteral("%1 messages the script published were not sent: it ended before its first "
                           "connection")
                .arg(unsent));
}

bool Mqtt::Held::add(HeldMessage message)
{
    // Sizes are counted in UTF-8 bytes, not in QString characters: the topic "a/é" with a payload
    // of 10 bytes makes 4 + 10 = 14.
    const qint64 size = message.topic.toUtf8().size() + message.payload.size();
    // A refused message changes nothing but the count, so a smaller one may still fit afterwards.
    if (messages.size() >= maxHeldMessages || bytes + size > maxHeldBytes) {
        ++dropped;
        return false;
    }
    messages.append(std::move(message));
    bytes += size;
    return true;
}

// The messages of later go behind those already held and pass through add(), so the limits hold
// for the sum and what does not fit is counted. later is emptied so that nothing is counted twice.
void Mqtt::Held::append(Held &&later)
{
    for (HeldMessage &message : later.messages)
        add(std::move(message));
    dropped += later.dropped;
    later = Held();
}

void Mqtt::followFile(const std::shared_ptr<MqttHandOver> &store, const QString &fileName)
{
    // The first store given is kept; further calls do nothing.
    if (handOver || !store)
        return;
    handOver = store;
    // Puts the messages waiting for this file ahead of the client's own and registers the outbox
    // under its thread, by which releaseClientsOf finds it.
    const auto [taken, dropped] = handOver->enter(thread(), fileName, outbox);
    if (taken + dropped == 0)
        return;
    note(QStringLiteral("%1 messages the script published in a script thread that was given up wait for "
                        "this client's first connection%2")
             .arg(taken)
             .arg(dropped ? QStringLiteral(" (%1 more were dropped)").arg(dropped) : QString()));
}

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
    // A number that is not in the table reads as "Unknown Error" too.
    return QString::fromLatin1(texts.value(code, "Unknown Error"));
}

void Mqtt::init(const QString &host, uint port, const QString &clietnId, const QString &username,
                const QString &password)
{
    // A repeated init keeps the client and its connection and replaces just the settings.
    if (!client) {
        client = new MosquittoClient(host, quint16(port), this);
        client->setKeepAlive(keepAliveSeconds);
        // The pointer refers to cutOff but shares ownership of the whole outbox, so the flag stays
        // valid for as long as the client's network thread may read it.
        client->setCutOff(std::shared_ptr<const std::atomic<bool>>(outbox, &outbox->cutOff));
        QObject::connect(client, &MosquittoClient::connected, this, &Mqtt::slotConnected);
        QObject::connect(client, &MosquittoClient::disconnected, this, &Mqtt::slotDisconnected);
        QObject::connect(client, &MosquittoClient::error, this, &Mqtt::slotError);
        QObject::connect(client, &MosquittoClient::failed, this, &Mqtt::slotFailed);
        QObject::connect(client, &MosquittoClient::received, this, &Mqtt::slotReceived);
        QObject::connect(client, &MosquittoClient::signalDropped, this, &Mqtt::slotDropped);
    } else {
        client->setHost(host);
        client->setPort(quint16(port));
    }
    // Attempts going on take the new settings from the next one on.
    client->setClientId(clietnId);
    client->setUsername(username);
    client->setPassword(password.toUtf8());
}

void Mqtt::connect()
{
    // Lets slotDisconnected notice that the script's handler called in.
    ++scriptCalls;
    if (!client || outbox->cutOff)
        return;
    // Tried at once; the script hears how it ends.
    wanted = true;
    // Makes slotError tell the script about this attempt even in the middle of silent retries.
    tellOutcome = true;
    retry.stop();
    retryMs = firstRetryMs;
    client->connectToHost();
}

void Mqtt::disconnect()
{
    // Comes first, so that wanted is already false when the end of the connection is delivered and
    // no retry follows.
    giveUp();
    if (client)
        client->disconnectFromHost();
}

void Mqtt::subscribe(const QString &topic)
{
    // Nothing is kept for later: a script has to subscribe once connected, and again after each
    // new connection.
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
    // Cut off: its thread was given up, and what its script still publishes is past the hand-over.
    if (outbox->cutOff)
        return;
    // A message is sent while connected and held before the first connection. In a later gap
    // between connections it is dropped without a line.
    if (client && client->isConnectedToHost())
        client->publish(topic, payload.toUtf8(), 0, retain);
    else if (!everConnected)
        hold(topic, payload.toUtf8(), retain);
}

void Mqtt::hold(const QString &topic, const QByteArray &payload, bool retain)
{
    // Its line may come once the engine is gone.
    learnOrigin();
    const qint64 bytes = topic.toUtf8().size() + payload.size();
    qsizetype waiting = 0;
    qint64 waitingBytes = 0;
    {
        const std::lock_guard<std::mutex> guard(outbox->lock);
        Held &held = outbox->held;
        // cutOff is tested again because publish() read it without the lock, under which
        // releaseClientsOf sets it. The line below is for the first refusal, when add() raises
        // dropped from 0 to 1; further ones find 2 or more and stay quiet.
        if (outbox->cutOff || held.add({topic, payload, retain}) || held.dropped > 1)
            return;
        // Copied so that the line can be written after the lock is released.
        waiting = held.messages.size();
        waitingBytes = held.bytes;
    }
    note(QStringLiteral("not connected yet: %1 messages (%2 bytes) wait to be published, at most %3 "
                        "messages or %4 bytes may; until it connects, each message that does not fit "
                        "in what is left is dropped (this one, of %5 bytes, is the first), and each "
                        "one that fits still waits")
             .arg(waiting)
             .arg(waitingBytes)
             .arg(maxHeldMessages)
             .arg(maxHeldBytes)
             .arg(bytes));
}

// True means that a line saying "connected" was written, so slotConnected does not write another.
bool Mqtt::publishHeld()
{
    Held taken;
    {
        const std::lock_guard<std::mutex> guard(outbox->lock);
        if (outbox->cutOff)
            return false;
        // Taken whole under the lock, so a message is either sent here or handed over by
        // releaseClientsOf, not both. Publishing then runs without the lock, in the order of the
        // script's calls.
        taken = std::exchange(outbox->held, {});
    }
    const QList<HeldMessage> &messages = taken.messages;
    for (const HeldMessage &message : messages)
        client->publish(message.topic, message.payload, 0, message.retain);
    const int dropped = taken.dropped;
    if (dropped == 0)
        return false;
    note(QStringLiteral("connected: %1 messages published before the connection are sent, %2 more were "
                        "dropped (at most %3 messages or %4 bytes wait for it)")
             .arg(messages.size())
             .arg(dropped)
             .arg(maxHeldMessages)
             .arg(maxHeldBytes));
    return true;
}

void Mqtt::stop()
{
    // A script may stop from inside one of this client's own signals: the client is cut off and
    // forgotten now, and deleted once control is back in the event loop.
    giveUp();
    if (!client)
        return;
    MosquittoClient *old = client;
    // Cleared at once: calls made before the deletion find no client, and a new init() makes a
    // fresh one.
    client = nullptr;
    // Events still queued in the old client then reach nobody here.
    QObject::disconnect(old, nullptr, this, nullptr);
    old->deleteLater();
}

void Mqtt::slotConnected()
{
    // A connection made just as the thread was given up, which its network thread is closing.
    if (outbox->cutOff)
        return;
    tellOutcome = false;
    retryMs = firstRetryMs;
    const bool afterAttempts = std::exchange(retrying, false);
    // Set before anything is published, so from here on publish() no longer holds messages while
    // disconnected.
    const bool first = !std::exchange(everConnected, true);
    // What the script published before is sent ahead of whatever its connected handler publishes.
    bool said = false;
    if (first && client)
        said = publishHeld();
    if (afterAttempts && !said)
        note(first ? QStringLiteral("connected") : QStringLiteral("connected again"));
    emit connected();
}

void Mqtt::slotDisconnected()
{
    // wanted alone would not do: a handler that calls disconnect() and then connect() leaves it
    // true, and only the changed count shows that the script has taken over.
    const int callsBefore = scriptCalls;
    emit disconnected();
    // Closed by the broker or the network, and the script did not close, connect or stop it meanwhile
    // (its handler may have); a client cut off stays closed.
    if (!client || client->closedOnRequest() || !wanted || retrying || scriptCalls != callsBefore ||
        outbox->cutOff)
        return;
    retrying = true;
    // A new loss starts again with the shortest delay.
    retryMs = firstRetryMs;
    note(QStringLiteral("connection lost (%1), connecting again").arg(lostBecause));
    retryLater();
}

void Mqtt::slotError(int err)
{
    // Kept for the lines of slotDisconnected and slotFailed, which the client signals after the
    // error.
    lostBecause = errorText(err);
    // An attempt made again that failed: the script was told already.
    if (retrying && !tellOutcome)
        return;
    // Cleared before the signal, because a handler that calls connect() sets it again for its own
    // attempt.
    tellOutcome = false;
    emit error(lostBecause);
    if (client && client->isConnectedToHost())
        client->disconnectFromHost();
}

void Mqtt::slotFailed()
{
    // Not when the script closed or stopped it meanwhile, nor once it is cut off.
    if (!client || !wanted || client->closedOnRequest() || outbox->cutOff)
        return;
    // The first failure opens the series and writes its one line; the failures after it just wait
    // longer each time, up to the limit.
    if (!std::exchange(retrying, true)) {
        retryMs = firstRetryMs;
        note(QStringLiteral("could not connect (%1), connecting again").arg(lostBecause));
    }
    retryLater();
}

void Mqtt::retryLater()
{
    retry.start(retryMs, this);
    // For the next failure: the delays run firstRetryMs, twice that, four times that, and so on up
    // to lastRetryMs. The timer just started still uses the old value.
    retryMs = qMin(retryMs * 2, lastRetryMs);
}

void Mqtt::slotDropped(int count)
{
    note(QStringLiteral("%1 received messages dropped, the script thread did not take them").arg(count));
}

void Mqtt::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != retry.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    // The timer would repeat by itself; stopped here, it fires once per failure, and retryLater()
    // arms it again.
    retry.stop();
    if (client && wanted && retrying && !outbox->cutOff)
        client->connectToHost();
}

void Mqtt::giveUp()
{
    // Counted here for both disconnect() and stop(), so that slotDisconnected sees either of them.
    ++scriptCalls;
    wanted = false;
    tellOutcome = false;
    retry.stop();
    retrying = false;
    retryMs = firstRetryMs;
}

void Mqtt::learnOrigin()
{
    if (originKnown)
        return;
    // There may be no engine for this object yet. originKnown then stays false and a later call
    // tries again.
    if (QJSEngine *engine = qjsEngine(this)) {
        originKnown = true;
        scriptFile = engine->globalObject().property(QStringLiteral("scriptFileName")).toString();
        scripts = qobject_cast<ScriptObject *>(engine->parent());
    }
}

void Mqtt::note(const QString &text)
{
    learnOrigin();
    say(text);
}

// Uses only what learnOrigin stored and does not ask the engine, so the destructor can call it.
void Mqtt::say(const QString &text) const
{
    // "MQTT (alarm.js) 127.0.0.1:1883: connection lost (Socket remote host closed), connecting again"
    QString line = QStringLiteral("MQTT");
    if (!scriptFile.isEmpty())
        line += QStringLiteral(" (%1)").arg(scriptFile);
    // A client that was never made, or was stopped, has no broker to name.
    if (client)
        line += QStringLiteral(" %1:%2").arg(client->hostName(), QString::number(client->portNumber()));
    line += QStringLiteral(": ") + text;
    qInfo("%s", qUtf8Printable(line));
    if (scripts)
        scripts->scriptLog().write(line, true);
}

void Mqtt::slotReceived(const QString &topic, const QByteArray &payload)
{
    // Scripts get text: bytes that are not valid UTF-8 arrive as replacement characters.
    emit received(topic, QString::fromUtf8(payload));
}

MqttHandOver::~MqttHandOver()
{
    // Files that no thread loaded again.
    for (auto it = waiting.cbegin(); it != waiting.cend(); ++it) {
        // A file can have an entry with nothing in it, since releaseClientsOf makes one even for
        // an empty outbox; such entries are passed over.
        if (const qsizetype unsent = it->messages.size() + it->dropped)
            qInfo("%s", qUtf8Printable(QStringLiteral("MQTT (%1): %2 messages the script published were not "
                                                      "sent: its file was not loaded again after its script "
                                                      "thread was given up")
                                           .arg(it.key())
                                           .arg(unsent)));
    }
}

// Gives up the clients of one thread. Locks are taken in the order hand-over, then outbox, as in
// enter(); the reverse order anywhere could deadlock.
void MqttHandOver::releaseClientsOf(QThread *thread, const QSet<QString> &stoppedFiles)
{
    QMutexLocker guard(&lock);
    for (auto it = followers.begin(); it != followers.end();) {
        if (it->thread != thread) {
            ++it;
            continue;
        }
        {
            // The flag and the move share one locked section, so a publishHeld() running at the
            // same time has either taken the messages already or finds the client cut off.
            const std::lock_guard<std::mutex> outboxGuard(it->outbox->lock);
            it->outbox->cutOff = true;
            // Messages of a stopped file stay in its outbox, where the destructor of its Mqtt
            // counts and reports them.
            if (!stoppedFiles.contains(it->file))
                waiting[it->file].append(std::exchange(it->outbox->held, {}));
        }
        it = followers.erase(it);
    }
}

int MqttHandOver::waitingFor(const QString &fileName) const
{
    QMutexLocker guard(&lock);
    const auto it = waiting.constFind(fileName);
    // Dropped messages are not included.
    return it == waiting.cend() ? 0 : int(it->messages.size());
}

std::pair<qsizetype, int> MqttHandOver::enter(QThread *thread, const QString &fileName,
                                              const std::shared_ptr<Mqtt::Outbox> &outbox)
{
    QMutexLocker guard(&lock);
    // Removes the entry, so the first client that follows the file gets all its messages and a
    // second one gets none.
    Mqtt::Held taken = waiting.take(fileName);
    // Counted before append(), which adds the client's own messages and may drop some of them.
    const std::pair<qsizetype, int> counts{taken.messages.size(), taken.dropped};
    {
        const std::lock_guard<std::mutex> outboxGuard(outbox->lock);
        // The older messages come first and are sent first; if both do not fit, the client's own
        // are the ones dropped.
        taken.append(std::exchange(outbox->held, {}));
        outbox->held = std::move(taken);
    }
    followers.append({thread, fileName, outbox});
    return counts;
}

void MqttHandOver::leave(const Mqtt::Outbox *outbox)
{
    QMutexLocker guard(&lock);
    // Finds nothing when releaseClientsOf has already removed the client, which is fine.
    followers.removeIf([outbox](const Follower &follower) { return follower.outbox.get() == outbox; });
}
