#pragma once

#include "LocalFrame.h"
#include "Logging.h"
#include "TemporaryFolder.h"

#include <QByteArray>
#include <QHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

class ServerLink;

// The local channel: one named local socket through which the configurator and the access-key
// programmer on the same machine reach the server. The byte stream of each connection is cut into
// frames (LocalFrame); each frame carries a sub-channel number and goes to the ServerLink registered
// for that channel. Channel 0 is the channel control: the server announces its channels to every
// client (ChannelControl) and a client announces the channels it speaks.
//
// The socket is reachable by the server's user and group only. A socket file left behind by a server
// that died (no process listens on it, as the kernel tells even of another account's socket) is removed
// before listening; one this account may not remove is named with its owner and the command that
// removes it, once in the critical log; so is a temporary folder where no socket can be made (one of
// root's, one inside a folder this account may not enter, one on a read-only mount, one that is not
// there, or one too long for a socket's address), with what lets it: every cause at once, so that doing
// as the line says opens the channel (TemporaryFolder.h). A live server's socket is
// never touched. A failing listen is retried every second.
//
// Lives in the thread of its owner, with its sockets and (normally) its links; it has no lock. A link
// in another thread registers through signalReg and sends through a blocking queued connection.
class CanalLocalServer : public QObject
{
    Q_OBJECT
public:
    static constexpr int maxPendingConnections = 16;
    static constexpr int defaultRetryMs = 1000;
    static constexpr qint64 journalLimit = 0x100000;

    explicit CanalLocalServer(QObject *parent = nullptr);
    ~CanalLocalServer() override;

    // Opens "CanalLocalServer.log" and writes the start separator.
    void openJournal();
    // The owner sets localServerName (LocalServerName.h) of its program folder.
    void setServerName(const QString &name) { serverName = name; }
    QString name() const { return serverName; }
    // The socket file while listening.
    QString fullServerName() const { return server.fullServerName(); }
    bool isListening() const { return server.isListening(); }
    void setRetryInterval(int ms) { retryMs = ms; }

    // Connected local clients.
    int connectionCount() const { return int(connections.size()); }

signals:
    void signalReg(ServerLink *link, uchar channel);

public slots:
    // Closes every connection and listens again under the server name.
    void reStartServer();
    // Closes every connection and stops listening.
    void stopServer();
    void serverNewConnection();
    void socketReadyRead();
    void socketDisconnected();
    void socketError(QLocalSocket::LocalSocketError error);
    // Closes and forgets one connection; every registered link is told.
    void deleteSocket(qintptr id);
    // Connected to every registered link's sendData: frames the payload on that link's channel.
    void sendData(qintptr id, const QByteArray &payload);
    // Registers a link for a channel. Channel 0 and a link that is registered already are refused; a
    // second link for a channel replaces the first.
    void slotReg(ServerLink *link, uchar channel);

private:
    struct Connection
    {
        QPointer<QLocalSocket> socket;
        LocalFrame reader;
        QSet<quint8> channels; // as the client announced them last
    };

    // critical: the error is one only the administrator can mend.
    bool listenOnce(QString &error, bool *critical);
    QString socketPath() const;
    QString socketFolder() const;
    bool isStaleSocket() const;
    // Why no socket can be made at the socket's path whoever may write there: the path is too long for a
    // socket's address, or its folder is not there (or is no folder). Empty when none of these.
    QString socketPathRefusal() const;
    // Why a socket file no process listens on stays: who owns it and the command that removes it; and
    // where this account may not make its own socket in that folder either, that too.
    QString leftoverSocketText(const QString &path, unsigned owner, int code,
                               const TemporaryFolder::Fault &fault) const;
    // Why the socket cannot be made: the folder, this account, every cause and what lets it.
    QString socketFolderText(const TemporaryFolder::Fault &fault) const;
    // What lets it, every cause at once, and the other folder the server may be run with.
    QString socketFolderRemedy(const TemporaryFolder::Fault &fault) const;
    void sendRegistration(qintptr id);
    void writeFrame(qintptr id, quint8 channel, const QByteArray &payload);
    void readFrames(QLocalSocket *socket);
    void dispatch(qintptr id, quint8 channel, const QByteArray &payload);
    void announce(qintptr id, const QByteArray &payload);
    qintptr idOf(const QObject *socket) const { return socketIds.value(socket, 0); }
    void journalLine(const QString &text) { journal.write(text); }

    QString serverName;
    QLocalServer server;
    QString lastListenError;
    LogFile journal{journalLimit};
    QTimer retry;
    int retryMs = defaultRetryMs;
    QMap<qintptr, Connection> connections;
    QHash<const QObject *, qintptr> socketIds;
    QMap<quint8, QPointer<ServerLink>> links;
};
