#include "TcpServer.h"

#include "AdmissionPolicy.h"
#include "ConnectionId.h"
#include "ListenFailure.h"
#include "ProgramLogs.h"

#include <QMutexLocker>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>
#include <QTimerEvent>

#include <sys/socket.h>

#include <utility>

TcpServer::TcpServer(const QHostAddress &address, quint16 port, int keepAliveMs, int watchdogMs,
                     QObject *parent)
    : QObject(parent), listener(this), listenAddress(address), listenPort(port), keepAliveMs(keepAliveMs),
      watchdogMs(watchdogMs), identifyDeadlineMs(AdmissionPolicy::identifyDeadlineMs)
{
    qRegisterMetaType<QAbstractSocket::SocketError>("SocketError");
    qRegisterMetaType<QList<qintptr>>("QList<qintptr>");
    listener.setProxy(QNetworkProxy::NoProxy);
    connect(&listener, &QTcpServer::newConnection, this, &TcpServer::slotNewConnection);
    connect(&listener, &TcpListener::acceptFailing, this, [this](const QString &reason) {
        QMutexLocker lock(&mutex);
        qCritical("[TcpServer] %s", qUtf8Printable(ListenFailure::acceptLine(
                                        listenerName, listener.serverPort(), listenerPortSetting, reason,
                                        TcpListener::acceptPauseMs)));
    });
    connect(&listener, &TcpListener::acceptingAgain, this, [this](qint64 ms, int attempts) {
        QMutexLocker lock(&mutex);
        qCritical("[TcpServer] %s", qUtf8Printable(ListenFailure::acceptAgainLine(
                                        listenerName, listener.serverPort(), listenerPortSetting,
                                        (ms + 500) / 1000, attempts)));
    });
}

TcpServer::~TcpServer()
{
    stopServer();
}

QHostAddress TcpServer::peerAddress(qintptr id) const
{
    QMutexLocker lock(&mutex);
    const auto it = connections.constFind(id);
    if (it == connections.cend() || it->socket.isNull())
        return QHostAddress();
    return it->peer;
}

bool TcpServer::isValidSocket(qintptr id) const
{
    QMutexLocker lock(&mutex);
    const auto it = connections.constFind(id);
    // A connection being dropped for not reading is gone for its owner already.
    return it != connections.cend() && !it->socket.isNull() && !it->budget.isClosing();
}

qintptr TcpServer::socketDescriptor(qintptr id) const
{
    QMutexLocker lock(&mutex);
    const auto it = connections.constFind(id);
    if (it == connections.cend() || it->socket.isNull())
        return -1;
    return it->socket->socketDescriptor();
}

quint16 TcpServer::serverPort() const
{
    QMutexLocker lock(&mutex);
    return listener.isListening() ? listener.serverPort() : 0;
}

int TcpServer::connectionCount() const
{
    QMutexLocker lock(&mutex);
    return int(connections.size());
}

void TcpServer::setListenerName(const QString &name, const QString &portSetting)
{
    QMutexLocker lock(&mutex);
    listenerName = name;
    listenerPortSetting = portSetting;
}

void TcpServer::setSendLimit(qint64 bytes)
{
    QMutexLocker lock(&mutex);
    sendLimit = bytes;
}

void TcpServer::setLoginFrameLimit(quint32 bytes)
{
    QMutexLocker lock(&mutex);
    loginFrameLimit = bytes;
}

void TcpServer::setInboundLimit(int messages)
{
    QMutexLocker lock(&mutex);
    inboundLimit = qMax(0, messages);
}

void TcpServer::setIdentifyDeadline(int ms)
{
    QMutexLocker lock(&mutex);
    identifyDeadlineMs = qMax(1, ms);
}

bool TcpServer::admit(qintptr id)
{
    QMutexLocker lock(&mutex);
    const auto it = connections.find(id);
    if (it == connections.end() || it->admitted)
        return true;
    // Its place among the strangers becomes a known client's, given back with the connection.
    if (!AdmissionPolicy::know(it->place))
        return false;
    it->admitted = true;
    it->frame.setMaxSize(TcpFrame::maxFrameSize);
    // The socket lives in the server's thread.
    QMetaObject::invokeMethod(
        this, [this, id]() { applyAdmission(id); }, Qt::QueuedConnection);
    return true;
}

void TcpServer::applyAdmission(qintptr id)
{
    QMutexLocker lock(&mutex);
    const auto it = connections.constFind(id);
    if (it != connections.cend() && it->socket && !it->budget.isClosing())
        AdmissionPolicy::admit(it->socket);
}

void TcpServer::makeRoom(qintptr id)
{
    QMutexLocker lock(&mutex);
    const auto it = connections.constFind(id);
    // (Counted among the strangers reset for room, in their summary line.)
    if (it != connections.cend() && !it->admitted && !it->budget.isClosing())
        deleteSocketLocked(id);
}

void TcpServer::identifyTimeUp(qintptr id)
{
    QMutexLocker lock(&mutex);
    const auto it = connections.constFind(id);
    if (it == connections.cend() || it->admitted || it->budget.isClosing())
        return;
    droppedLocked(*it, QStringLiteral("Not identified within %1 s").arg((identifyDeadlineMs + 999) / 1000));
    deleteSocketLocked(id);
}

void TcpServer::droppedLocked(const Connection &connection, const QString &reason) const
{
    if (connection.admitted)
        AdmissionPolicy::dropped("TcpServer", reason, connection.peer);
    else
        AdmissionPolicy::strangerDropped("TcpServer", listener.serverPort(), reason, connection.peer);
}

void TcpServer::messageHandled(qintptr id)
{
    QMutexLocker lock(&mutex);
    const auto it = connections.find(id);
    if (it == connections.end())
        return;
    if (it->inFlight > 0)
        --it->inFlight;
    if (it->paused && it->inFlight < inboundLimit) {
        it->paused = false;
        QMetaObject::invokeMethod(
            this, [this, id]() { resumeReading(id); }, Qt::QueuedConnection);
    }
}

void TcpServer::markClosing(qintptr id)
{
    QMutexLocker lock(&mutex);
    const auto it = connections.find(id);
    if (it == connections.end())
        return;
    it->budget.close();
    // A stranger being dropped has shown nothing worth its place.
    if (!it->admitted)
        AdmissionPolicy::refused(it->place);
}

void TcpServer::identified(qintptr id)
{
    QMutexLocker lock(&mutex);
    const auto it = connections.constFind(id);
    if (it != connections.cend() && !it->admitted)
        AdmissionPolicy::advance(it->place, AdmissionPolicy::Stage::Identified);
}

void TcpServer::setJudge(const Judge &refuses)
{
    QMutexLocker lock(&mutex);
    judge = refuses;
}

void TcpServer::setSpeaksFirst(bool first)
{
    QMutexLocker lock(&mutex);
    speaksFirst = first;
}

void TcpServer::refused(qintptr id)
{
    QMutexLocker lock(&mutex);
    const auto it = connections.constFind(id);
    if (it != connections.cend() && !it->admitted)
        AdmissionPolicy::refused(it->place);
}

qint64 TcpServer::unsentBytes(qintptr id) const
{
    QMutexLocker lock(&mutex);
    const auto it = connections.constFind(id);
    return it == connections.cend() ? 0 : it->budget.unsent();
}

void TcpServer::startServer()
{
    stopServer();
    QMutexLocker lock(&mutex);
    if (!listener.listen(listenAddress, listenPort)) {
        const QString error = listener.errorString();
        if (error != lastListenError) {
            lastListenError = error;
            const QString failure = ListenFailure::line(listenerName, listenPort, listenerPortSetting, error);
            qCritical("[TcpServer] %s", qUtf8Printable(failure));
            emit signalListenFailure(listenerPortSetting, failure);
        }
        QTimer::singleShot(listenRetryMs, this, &TcpServer::startServer);
        return;
    }
    if (!lastListenError.isEmpty())
        emit signalListenFailure(listenerPortSetting, QString());
    lastListenError.clear();
    keepAliveTimer = startTimer(keepAliveMs, Qt::CoarseTimer);
    watchdogTimer = startTimer(watchdogMs, Qt::CoarseTimer);
}

void TcpServer::stopServer()
{
    QMutexLocker lock(&mutex);
    stopServerLocked();
}

void TcpServer::stopServerLocked()
{
    const QList<qintptr> ids = connections.keys();
    for (const qintptr id : ids)
        deleteSocketLocked(id, End::Close);
    if (keepAliveTimer != 0)
        killTimer(keepAliveTimer);
    if (watchdogTimer != 0)
        killTimer(watchdogTimer);
    keepAliveTimer = 0;
    watchdogTimer = 0;
    listener.close();
}

void TcpServer::deleteSocket(qintptr id)
{
    QMutexLocker lock(&mutex);
    deleteSocketLocked(id);
}

void TcpServer::deleteSocketLocked(qintptr id, End end)
{
    const auto it = connections.find(id);
    if (it == connections.end())
        return;
    const QPointer<QTcpSocket> socket = it->socket;
    const AdmissionPolicy::Place place = it->place;
    connections.erase(it);
    emit delConnection(id);
    if (socket) {
        socketIds.remove(socket.data());
        socket->disconnect(this);
        // What the system still holds for the client is thrown away with the connection: a client that
        // does not read would otherwise keep it queued there, in a connection closed by the server.
        if (end == End::Reset)
            AdmissionPolicy::resetNow(socket);
        socket->deleteLater();
    } else {
        // The socket went away on its own: forget whatever pointer still names this connection.
        for (auto s = socketIds.begin(); s != socketIds.end();) {
            if (s.value() == id)
                s = socketIds.erase(s);
            else
                ++s;
        }
    }
    // Its place is free once its socket is closed (the socket of a client that closed is already).
    AdmissionPolicy::leave(place);
}

void TcpServer::sendData(qintptr id, const QByteArray &data, bool compress)
{
    sendDataTo({id}, data, compress);
}

void TcpServer::sendDataTo(const QList<qintptr> &ids, const QByteArray &data, bool compress)
{
    {
        QMutexLocker lock(&mutex);
        if (receiversLocked(ids).isEmpty())
            return;
    }
    const QByteArray frame = TcpFrame::encode(data, compress);
    QMutexLocker lock(&mutex);
    const QList<qintptr> takers = reserveLocked(receiversLocked(ids), frame.size());
    lock.unlock();
    writeFrames(takers, frame);
}

bool TcpServer::queueData(qintptr id, const QByteArray &data, bool compress)
{
    return queueDataTo({id}, data, compress) > 0;
}

int TcpServer::queueDataTo(const QList<qintptr> &ids, const QByteArray &data, bool compress)
{
    {
        QMutexLocker lock(&mutex);
        if (receiversLocked(ids).isEmpty())
            return 0;
    }
    // Compression runs in the caller's thread, outside the lock: the server's thread only writes.
    const QByteArray frame = TcpFrame::encode(data, compress);
    QMutexLocker lock(&mutex);
    const QList<qintptr> takers = reserveLocked(receiversLocked(ids), frame.size());
    if (!takers.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [this, takers, frame]() { writeFrames(takers, frame); }, Qt::QueuedConnection);
    }
    return int(takers.size());
}

QList<qintptr> TcpServer::receiversLocked(const QList<qintptr> &ids) const
{
    QList<qintptr> open;
    for (const qintptr id : ids) {
        const auto it = connections.constFind(id);
        if (it != connections.cend() && it->socket && it->budget.accepts())
            open << id;
    }
    return open;
}

QList<qintptr> TcpServer::reserveLocked(const QList<qintptr> &ids, qint64 frameSize)
{
    // A client that stops reading would otherwise make the server keep everything made for it.
    return SendBudget::reserveEach(
        ids, frameSize, sendLimit, "TcpServer",
        [this](qintptr id) {
            const auto it = connections.find(id);
            return it == connections.end() ? nullptr : &it->budget;
        },
        [this](qintptr id) { return connections.value(id).peer; },
        [this](qintptr id) {
            QMetaObject::invokeMethod(
                this, [this, id]() { dropSlow(id); }, Qt::QueuedConnection);
        });
}

void TcpServer::queueFrameLocked(qintptr id, const QByteArray &frame)
{
    const auto it = connections.find(id);
    if (it == connections.end() || !it->budget.accepts() || reserveLocked({id}, frame.size()).isEmpty())
        return;
    it->budget.taken(frame.size());
    appendFrameLocked(*it, frame);
}

void TcpServer::writeFrames(const QList<qintptr> &ids, const QByteArray &frame)
{
    QMutexLocker lock(&mutex);
    for (const qintptr id : ids) {
        const auto it = connections.find(id);
        // A connection that closed meanwhile takes its reservations with it.
        if (it == connections.end())
            continue;
        it->budget.taken(frame.size());
        if (it->budget.isClosing())
            continue;
        appendFrameLocked(*it, frame);
        // The owner's words to a stranger (a connector's challenge, an operator client's): its answer is
        // due.
        if (!it->admitted)
            AdmissionPolicy::spokeTo(it->place);
    }
}

void TcpServer::appendFrameLocked(Connection &connection, const QByteArray &frame)
{
    if (connection.socket.isNull() || connection.socket->state() != QAbstractSocket::ConnectedState)
        return;
    connection.sentKnown = true;
    connection.sent = true;
    connection.pending += frame;
    updateBufferedLocked(connection);
    if (!writeQueued) {
        writeQueued = true;
        QMetaObject::invokeMethod(this, &TcpServer::writePending, Qt::QueuedConnection);
    }
}

void TcpServer::updateBufferedLocked(Connection &connection)
{
    connection.budget.setBuffered(connection.pending.size() +
                                  (connection.socket ? connection.socket->bytesToWrite() : 0));
}

void TcpServer::writePending()
{
    QList<QPair<qintptr, QByteArray>> writes;
    QList<QPointer<QTcpSocket>> sockets;
    {
        QMutexLocker lock(&mutex);
        writeQueued = false;
        for (auto it = connections.begin(); it != connections.end(); ++it) {
            if (!it->pending.isEmpty()) {
                writes.append({it.key(), std::exchange(it->pending, QByteArray())});
                sockets.append(it->socket);
            }
        }
    }
    // Everything queued for a connection since the last pass goes in one write, and without the lock:
    // the sockets live in this thread, and other threads asking about the connections meanwhile are not
    // held up by a message going to hundreds of them. With nothing waiting in the socket the bytes go
    // to the system at once, as far as it takes them; only the rest waits in the socket until the
    // client reads, so what stays there is what the client has not read. (Writing through the socket
    // alone would wake the thread once more per connection to send them.) A failing send is left to
    // the socket's own write, which reports it.
    for (qsizetype i = 0; i < writes.size(); ++i) {
        QTcpSocket *socket = sockets.at(i).data();
        if (!socket)
            continue;
        const QByteArray &bytes = writes.at(i).second;
        qsizetype sent = 0;
        if (socket->bytesToWrite() == 0) {
            const ssize_t n = ::send(int(socket->socketDescriptor()), bytes.constData(), size_t(bytes.size()),
                                     MSG_DONTWAIT | MSG_NOSIGNAL);
            sent = n > 0 ? qsizetype(n) : 0;
        }
        if (sent < bytes.size())
            socket->write(bytes.constData() + sent, bytes.size() - sent);
    }
    QMutexLocker lock(&mutex);
    for (const auto &write : std::as_const(writes)) {
        const auto it = connections.find(write.first);
        if (it != connections.end())
            updateBufferedLocked(*it);
    }
}

void TcpServer::socketBytesWritten(qintptr id)
{
    QMutexLocker lock(&mutex);
    const auto it = connections.find(id);
    if (it != connections.end())
        updateBufferedLocked(*it);
}

void TcpServer::dropSlow(qintptr id)
{
    QMutexLocker lock(&mutex);
    const auto it = connections.constFind(id);
    if (it == connections.cend())
        return;
    // (Reset without the disconnect signal, which would come back here under the lock.)
    deleteSocketLocked(id);
}

void TcpServer::slotNewConnection()
{
    QMutexLocker lock(&mutex);
    while (listener.hasPendingConnections()) {
        QTcpSocket *socket = listener.nextPendingConnection();
        if (!socket)
            break;
        const qintptr id = ConnectionId::next();
        // Before the first byte is written for it: a stranger, until the owner admits it.
        AdmissionPolicy::welcome(socket);
        AdmissionPolicy::setDeadline(socket, identifyDeadlineMs, [this, id]() { identifyTimeUp(id); });
        Connection &connection = connections[id];
        connection.socket = socket;
        connection.peer = socket->peerAddress();
        // Among the strangers of every port, room made if they are at their bound; its first words judged
        // where they wait.
        AdmissionPolicy::Refuses refuses;
        if (judge) {
            refuses = [judge = judge, id, peer = connection.peer](const char *bytes, qsizetype size) {
                const QByteArray message = TcpFrame::firstMessage(bytes, size, TcpFrame::maxLoginFrameSize);
                return !message.isEmpty() && judge(id, peer, message);
            };
        }
        connection.place = AdmissionPolicy::enter(
            connection.peer, listener.serverPort(), this, [this, id]() { makeRoom(id); },
            int(socket->socketDescriptor()), AdmissionPolicy::framedFirstBytes, refuses);
        if (speaksFirst)
            AdmissionPolicy::owesWords(connection.place);
        if (loginFrameLimit > 0)
            connection.frame.setMaxSize(loginFrameLimit);
        socket->setReadBufferSize(readBufferBytes);
        // Pushes and answers are small and a client waits for each: they leave at once rather than
        // wait for the acknowledgement of the previous segment.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        socketIds.insert(socket, id);
        connect(socket, &QTcpSocket::disconnected, this, &TcpServer::socketDisconnected);
        connect(socket, &QTcpSocket::readyRead, this, &TcpServer::socketReadyRead);
        // What the socket holds shrinks as the system takes it: the connection's budget follows.
        connect(socket, &QTcpSocket::bytesWritten, this, [this, id]() { socketBytesWritten(id); });
        connect(socket, &QTcpSocket::errorOccurred, this, &TcpServer::socketError);
        emit newConnection(id, connection.peer);
    }
}

qintptr TcpServer::idOfSender() const
{
    const auto *socket = qobject_cast<const QTcpSocket *>(sender());
    return socket ? socketIds.value(socket, 0) : 0;
}

void TcpServer::socketReadyRead()
{
    QMutexLocker lock(&mutex);
    parseLocked(idOfSender());
}

void TcpServer::resumeReading(qintptr id)
{
    QMutexLocker lock(&mutex);
    parseLocked(id);
}

void TcpServer::parseLocked(qintptr id)
{
    const auto it = connections.find(id);
    if (id == 0 || it == connections.end() || it->socket.isNull() || it->budget.isClosing())
        return;
    Connection &connection = *it;
    QTcpSocket &socket = *connection.socket;
    // A stranger that sends has shown something; its first message is a request the owner judges (its
    // identification). (Each said once what was read is known: a message said first as part of one would
    // rank it, for a moment, with the flood's keep-alives beside it.)
    const bool stranger = !connection.admitted && connection.place != 0;
    for (;;) {
        // The owner has enough of this client's messages to work on: the rest waits in the socket
        // (which reads no further once its buffer is full) until messageHandled resumes.
        if (inboundLimit > 0 && connection.inFlight >= inboundLimit) {
            connection.paused = true;
            return;
        }
        QByteArray payload;
        const TcpFrame::Result result = connection.frame.read(socket, payload);
        switch (result) {
        case TcpFrame::Result::Incomplete:
            if (stranger)
                AdmissionPolicy::advance(connection.place, AdmissionPolicy::Stage::Partial);
            return;
        case TcpFrame::Result::KeepAlive:
            connection.received = true;
            continue;
        case TcpFrame::Result::Message:
            connection.received = true;
            if (stranger) {
                // What the owner refuses ranks as refused from now on, before the owner's turn comes.
                if (judge && judge(id, connection.peer, payload))
                    AdmissionPolicy::refused(connection.place);
                AdmissionPolicy::advance(connection.place, AdmissionPolicy::Stage::Requested);
            }
            if (inboundLimit > 0)
                ++connection.inFlight;
            emit readyRead(id, payload);
            continue;
        case TcpFrame::Result::BadMarker:
            droppedLocked(connection, QStringLiteral("Bad magic bytes"));
            break;
        case TcpFrame::Result::TooLarge:
            droppedLocked(connection, connection.admitted || loginFrameLimit == 0
                                          ? QStringLiteral("Frame too large")
                                          : QStringLiteral("Frame too large before login"));
            break;
        case TcpFrame::Result::BadData:
            droppedLocked(connection, QStringLiteral("Bad data"));
            break;
        }
        // The stream is out of step: whatever follows in it is discarded with the connection.
        deleteSocketLocked(id);
        return;
    }
}

void TcpServer::socketDisconnected()
{
    QMutexLocker lock(&mutex);
    const qintptr id = idOfSender();
    if (id != 0)
        deleteSocketLocked(id, End::Close);
}

void TcpServer::socketError(QAbstractSocket::SocketError error)
{
    QMutexLocker lock(&mutex);
    const qintptr id = idOfSender();
    if (id == 0)
        return;
    const auto it = connections.constFind(id);
    if (error != QAbstractSocket::RemoteHostClosedError && it != connections.cend() &&
        (it->admitted || AdmissionPolicy::strangerLine(ProgramLogs::critical, listener.serverPort()))) {
        const auto *socket = qobject_cast<const QTcpSocket *>(sender());
        qCritical("[TcpServer] Socket error: %s, IP: %s", qUtf8Printable(socket->errorString()),
                  qUtf8Printable(it->peer.toString()));
    }
    deleteSocketLocked(id, End::Close);
}

void TcpServer::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == keepAliveTimer && keepAliveTimer != 0)
        keepAliveTick();
    else if (event->timerId() == watchdogTimer && watchdogTimer != 0)
        watchdogTick();
}

void TcpServer::keepAliveTick()
{
    QMutexLocker lock(&mutex);
    QList<qintptr> idle;
    for (auto it = connections.begin(); it != connections.end(); ++it) {
        if (!it->sent)
            idle << it.key();
    }
    for (const qintptr id : std::as_const(idle))
        queueFrameLocked(id, TcpFrame::keepAlive());
    for (auto it = connections.begin(); it != connections.end(); ++it) {
        it->sentKnown = true;
        it->sent = false;
    }
}

void TcpServer::watchdogTick()
{
    QMutexLocker lock(&mutex);
    QList<qintptr> silent;
    for (auto it = connections.begin(); it != connections.end(); ++it) {
        if (it->received)
            it->received = false;
        else if (it->sentKnown)
            silent << it.key();
    }
    for (const qintptr id : std::as_const(silent)) {
        const auto it = connections.constFind(id);
        if (it == connections.cend())
            continue;
        droppedLocked(*it, QStringLiteral("Bad keep alive"));
        deleteSocketLocked(id);
    }
}
