#pragma once

#include "LocalFrame.h"
#include "Logging.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

class QIODevice;
class SocketLink;
struct ChannelControl;

// The client end of a connection that carries numbered sub-channels in LocalFrame frames, whatever
// the socket: CanalLocalSocket over the server's named local socket, the key programmer's
// CanalTcpSocket over TCP. Consumers register a SocketLink under a channel number; the client frames
// what a link sends, hands each payload received to the link of its channel, tells a link when the
// peer announces its channel (connected) and when the connection ends (disconnected, from the socket),
// and reconnects 1000 ms after every loss, error or corrupted input. Channel 0 carries the channel
// announcements (ChannelControl): the client announces every registered channel on each connect and
// after each registration.
//
// Every state change is a status text ("Попытка подключиться.", "Подключение установлено.", "Данные
// повреждены.", "Отключение.") written to the dated log, which the owner opens.
//
// A frame whose marker is wrong, or whose length is below 1 or above LocalFrame::maxLength, is
// corrupted input: the stream cannot be trusted any more, so the connection is closed and opened
// again a second later.
//
// Lives in its owner's thread with its socket and timers; nothing is locked. Links of another thread
// register through signalReg (a blocking queued connection) and send through a queued connection.
class CanalClient : public QObject
{
    Q_OBJECT
public:
    static constexpr int reconnectDelayMs = 1000;
    static constexpr qint64 logLimit = 1048576;

    ~CanalClient() override;

    // Opens the dated log in the program's log folder and writes the separator line.
    void openLog(const QString &fileName);
    LogFile &log() { return logFile; }

    // From the socket's connected() until the connection is closed.
    bool isPeerConnected() const { return isConnected; }
    bool isReconnectPending() const { return reconnectPending; }
    // The channels the peer announced last; empty while not connected.
    QSet<quint8> peerChannelSet() const { return peerChannels; }
    // The channel a live link is registered under; 0 when it is not registered.
    quint8 channelOf(const SocketLink *link) const;

signals:
    // Registers a link from another thread; returns once the registration is done.
    void signalReg(SocketLink *link, uchar channel);

public slots:
    // Closes the connection and opens it again now.
    void reconnect();
    // The socket ended or failed: closes the connection and reconnects a second later, unless a
    // reconnect is pending already.
    void reconnectTime();
    void readyRead();
    void connected();
    // Connected to every registered link's sendData: frames the payload on the sending link's channel.
    // A sender that is not registered is ignored.
    void sendData(const QByteArray &payload);
    // Registers a link under a channel. Channel 0 and a link registered already are refused; a link
    // registered earlier under the same channel is replaced (it no longer receives or sends). When the
    // peer offers the channel already the link is told at once.
    void slotReg(SocketLink *link, uchar channel);

protected:
    explicit CanalClient(QObject *parent = nullptr);

    // The socket as a byte stream.
    virtual QIODevice &stream() = 0;
    virtual bool socketConnected() const = 0;
    // The text of a connection attempt.
    virtual QString attemptText() const = 0;
    // Aborts the socket, connects its disconnected and error signals to reconnectTime (once each) and
    // starts connecting.
    virtual void openSocket() = 0;
    // Detaches the socket's disconnected and error signals from this object and disconnects it.
    virtual void closeSocket() = 0;
    // Connects the socket's disconnected() to the link's disconnected().
    virtual void attachLink(SocketLink *link) = 0;

    // Hooks of the TCP variant's keep-alive; nothing by default.
    virtual void connectionOpened() {}
    virtual void connectionClosed() {}
    virtual void frameArrived() {}
    virtual void frameWritten() {}
    virtual void announcementArrived(const ChannelControl &control);
    // A status text went to the log.
    virtual void statusChanged(const QString &text);

    // Writes the text to the log, then statusChanged.
    void status(const QString &text);
    // Unless a reconnect is pending: closes the connection and reconnects after reconnectDelayMs.
    void scheduleReconnect();
    // "Отключение." when connected; the socket is closed and every per-connection state cleared.
    void closeConnection();
    // Only while the socket is connected; otherwise the payload is dropped.
    void writeFrame(quint8 channel, const QByteArray &payload);
    void sendRegistration();
    // For the derived destructor: detaches this object's own signals and closes the connection (the
    // links receive disconnected() when it was up).
    void shutDown();

private:
    void dispatch(quint8 channel, const QByteArray &payload);
    void announce(const QByteArray &payload);

    LogFile logFile{logLimit};
    QTimer retry;
    bool isConnected = false;
    bool reconnectPending = false;
    LocalFrame reader;
    QSet<quint8> peerChannels;
    QMap<quint8, QPointer<SocketLink>> links;
};
