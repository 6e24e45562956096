/*
 * Keeps one framed connection alive and routes payloads between the stream and registered links.
 * reconnect() closes the old connection and calls the derived openSocket(); connected() then
 * announces the registered channels, and readyRead() passes frames to dispatch(), which updates
 * the peer's channel set or hands the payload to a link. Failures go through scheduleReconnect(),
 * whose single-shot timer leads back to reconnect(). The links map outlives a connection, while
 * the reader and peerChannels are cleared by closeConnection().
 */
#include "CanalClient.h"

#include "ChannelControl.h"
#include "SocketLink.h"

#include <QIODevice>
#include <QList>
#include <QMetaType>

#include <algorithm>

CanalClient::CanalClient(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<SocketLink *>("SocketLink*");
    retry.setSingleShot(true);
    retry.setInterval(reconnectDelayMs);
    connect(&retry, &QTimer::timeout, this, &CanalClient::reconnect);
    // Blocking queued delivery deadlocks when the signal is emitted from this object's own thread;
    // callers there use slotReg() directly.
    connect(this, &CanalClient::signalReg, this, &CanalClient::slotReg, Qt::BlockingQueuedConnection);
}

CanalClient::~CanalClient() = default;

// Has to run while the derived object still exists, because closeConnection() reaches the pure
// virtual closeSocket().
void CanalClient::shutDown()
{
    disconnect(this, nullptr, this, nullptr);
    retry.stop();
    closeConnection();
}

void CanalClient::openLog(const QString &fileName)
{
    logFile.open(fileName);
    logFile.write(QString(20, QLatin1Char('=')));
}

quint8 CanalClient::channelOf(const SocketLink *link) const
{
    // A destroyed link leaves a null QPointer in the map, so a null argument would otherwise match
    // that entry's channel.
    if (!link)
        return ChannelControl::controlChannel;
    for (auto it = links.cbegin(); it != links.cend(); ++it) {
        if (it.value() == link)
            return it.key();
    }
    return ChannelControl::controlChannel;
}

void CanalClient::status(const QString &text)
{
    logFile.write(text);
    statusChanged(text);
}

void CanalClient::statusChanged(const QString &) {}

void CanalClient::announcementArrived(const ChannelControl &) {}

void CanalClient::reconnect()
{
    closeConnection();
    status(attemptText());
    openSocket();
}

void CanalClient::reconnectTime()
{
    scheduleReconnect();
}

void CanalClient::scheduleReconnect()
{
    if (reconnectPending)
        return;
    // closeConnection() stops the timer and clears reconnectPending, so the flag and the timer are
    // set after it.
    closeConnection();
    reconnectPending = true;
    retry.start();
}

void CanalClient::closeConnection()
{
    // A connection attempt in progress is given up as well; only a connection that was up is
    // reported.
    if (isConnected)
        status(QStringLiteral("Отключение."));
    // Also cancels a waiting retry, so a manual reconnect() is not followed by a second one from
    // the timer.
    retry.stop();
    isConnected = false;
    reconnectPending = false;
    reader.reset();
    peerChannels.clear();
    connectionClosed();
    closeSocket();
}

void CanalClient::connected()
{
    isConnected = true;
    connectionOpened();
    status(QStringLiteral("Подключение установлено."));
    sendRegistration();
}

void CanalClient::sendRegistration()
{
    ChannelControl control;
    for (auto it = links.cbegin(); it != links.cend(); ++it)
        control.channels.insert(it.key());
    writeFrame(ChannelControl::controlChannel, control.encode());
}

void CanalClient::writeFrame(quint8 channel, const QByteArray &payload)
{
    if (!socketConnected())
        return;
    stream().write(LocalFrame::encode(channel, payload));
    frameWritten();
}

void CanalClient::sendData(const QByteArray &payload)
{
    // sender() names the emitting link, so the payload itself needs no channel number.
    const quint8 channel = channelOf(qobject_cast<const SocketLink *>(sender()));
    if (channel != ChannelControl::controlChannel)
        writeFrame(channel, payload);
}

void CanalClient::slotReg(SocketLink *link, uchar channel)
{
    if (!link || channel == ChannelControl::controlChannel ||
        channelOf(link) != ChannelControl::controlChannel)
        return;
    // Overwriting the entry is what silences a replaced link: channelOf() then gives 0 for it and
    // sendData() drops its payloads.
    links[channel] = link;
    attachLink(link);
    const Qt::ConnectionType type = link->thread() == thread() ? Qt::AutoConnection : Qt::QueuedConnection;
    // Unique: a link replaced under its channel and registered again must not send twice.
    connect(link, &SocketLink::sendData, this, &CanalClient::sendData,
            Qt::ConnectionType(type | Qt::UniqueConnection));
    sendRegistration();
    // announce() reports only newly offered channels, so a link registered after the announcement
    // would otherwise not hear of it.
    if (peerChannels.contains(channel))
        emit link->connected();
}

void CanalClient::readyRead()
{
    // One signal may cover several buffered frames. The flag is tested again each round because a
    // link's slot may close the connection.
    while (isConnected) {
        switch (reader.read(stream())) {
        case LocalFrame::Result::Incomplete:
            return;
        case LocalFrame::Result::BadMarker:
        case LocalFrame::Result::BadLength:
            status(QStringLiteral("Данные повреждены."));
            scheduleReconnect();
            return;
        case LocalFrame::Result::Frame: {
            frameArrived();
            const quint8 channel = reader.channel();
            // Copied because a slot run by dispatch() may close the connection, and reader.reset()
            // would clear the payload being delivered.
            const QByteArray payload = reader.payload();
            dispatch(channel, payload);
            break;
        }
        }
    }
}

void CanalClient::dispatch(quint8 channel, const QByteArray &payload)
{
    if (channel == ChannelControl::controlChannel) {
        announce(payload);
        return;
    }
    const QPointer<SocketLink> link = links.value(channel);
    if (link)
        emit link->readyRead(payload);
}

void CanalClient::announce(const QByteArray &payload)
{
    const ChannelControl control = ChannelControl::decode(payload);
    // Keep-alives and unreadable payloads carry code 0 and leave the known channel set as it is.
    if (control.code != ChannelControl::announcement)
        return;
    QList<quint8> added;
    for (const quint8 channel : control.channels) {
        if (!peerChannels.contains(channel))
            added.append(channel);
    }
    std::sort(added.begin(), added.end());
    // Stored before the signals go out, so slots see the new set. If {1} was known and {1, 3}
    // arrives, only the link of channel 3 gets connected().
    peerChannels = control.channels;
    for (const quint8 channel : std::as_const(added)) {
        const QPointer<SocketLink> link = links.value(channel);
        if (link)
            emit link->connected();
    }
    announcementArrived(control);
}
