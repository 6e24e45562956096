#include "CanalLocalServer.h"

#include "AccountAccess.h"
#include "ChannelControl.h"
#include "ConnectionId.h"
#include "KernelTables.h"
#include "LocalServerName.h"
#include "ProgramLogs.h"
#include "ServerLink.h"
#include "TemporaryFolder.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaType>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// What a folder remedy is followed by: the channel opens by itself once it is done, or the server is run
// again with another temporary folder.
QString restartWith(const QString &folder)
{
    return QStringLiteral(
               ", и сервер откроет канал сам, или перезапустите сервер с %1 (например, TMPDIR=/tmp)")
        .arg(folder);
}

QString systemText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

const QString socketWords = QStringLiteral("сокет локального канала");

} // namespace

CanalLocalServer::CanalLocalServer(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<qintptr>("qintptr");
    qRegisterMetaType<ServerLink *>("ServerLink*");
    qRegisterMetaType<QLocalSocket::LocalSocketError>("LocalSocketError");
    server.setMaxPendingConnections(maxPendingConnections);
    // Channel 3 programs door keys without a login: only the server's user and group may connect.
    server.setSocketOptions(QLocalServer::UserAccessOption | QLocalServer::GroupAccessOption);
    connect(&server, &QLocalServer::newConnection, this, &CanalLocalServer::serverNewConnection);
    connect(this, &CanalLocalServer::signalReg, this, &CanalLocalServer::slotReg,
            Qt::BlockingQueuedConnection);
    retry.setSingleShot(true);
    connect(&retry, &QTimer::timeout, this, &CanalLocalServer::reStartServer);
}

CanalLocalServer::~CanalLocalServer()
{
    disconnect(this, nullptr, nullptr, nullptr);
    server.disconnect(this);
    retry.stop();
    stopServer();
    journalLine(QStringLiteral("Останов сервера."));
}

void CanalLocalServer::openJournal()
{
    journal.open(ProgramLogs::localChannel);
    journalLine(QString(20, QLatin1Char('=')));
}

void CanalLocalServer::reStartServer()
{
    retry.stop();
    stopServer();
    QString error;
    bool critical = false;
    if (listenOnce(error, &critical)) {
        journalLine(QStringLiteral("Запущен сервер локальных подключений."));
        lastListenError.clear();
        return;
    }
    if (error != lastListenError) {
        lastListenError = error;
        // A leftover socket, or a socket folder, only the administrator can mend: said where the server's
        // faults are read.
        if (critical)
            qCritical("[CanalLocalServer] Не удается создать сервер локальных подключений: %s",
                      qUtf8Printable(error));
        journalLine(QStringLiteral("Не удается создать сервер локальных подключений: %1.").arg(error));
    }
    retry.start(retryMs);
}

QString CanalLocalServer::socketPath() const
{
    return localSocketPath(serverName);
}

bool CanalLocalServer::listenOnce(QString &error, bool *critical)
{
    // Where no socket can be made whatever the rights, Qt would try another place (a temporary folder
    // that is not there puts it in "/") or say only "Unknown error".
    if (!serverName.isEmpty()) {
        error = socketPathRefusal();
        if (!error.isEmpty()) {
            *critical = true;
            return false;
        }
    }
    // Listening with access options puts the new socket in place of any file of that name, so a file
    // that is there is looked at first: a running server keeps its socket, and a socket file left by a
    // server that died is removed.
    const QString path = socketPath();
    const QByteArray native = QFile::encodeName(path);
    struct stat file;
    if (!serverName.isEmpty() && ::lstat(native.constData(), &file) == 0) {
        if (!isStaleSocket()) {
            error = QStringLiteral("QLocalServer::listen: Address in use");
            return false;
        }
        const int code = ::unlink(native.constData()) == 0 ? 0 : errno;
        if (code != 0 && code != ENOENT) {
            // Another account's file in a folder only its owner may remove from (the temporary folder):
            // a server run as root and killed leaves this to a service run under an account. On a
            // read-only mount nobody may remove it: the mount is what to mend.
            const TemporaryFolder::Fault fault = TemporaryFolder::judge(socketFolder());
            error =
                fault.readOnly ? socketFolderText(fault) : leftoverSocketText(path, file.st_uid, code, fault);
            *critical = true;
            return false;
        }
        qInfo("[CanalLocalServer] Removing the stale socket %s", qUtf8Printable(path));
    }
    // The path itself, as checked above (a plain name is the same path while the folder is there).
    if (server.listen(serverName.isEmpty() ? serverName : path))
        return true;
    // A folder this account may not write (a temporary folder of root's): only the administrator can
    // mend it, and Qt's text would not say which folder nor for whom.
    const TemporaryFolder::Fault fault = TemporaryFolder::judge(socketFolder());
    if (!fault.isEmpty()) {
        error = socketFolderText(fault);
        *critical = true;
        return false;
    }
    error = server.errorString();
    return false;
}

QString CanalLocalServer::socketFolder() const
{
    return QFileInfo(socketPath()).absolutePath();
}

QString CanalLocalServer::socketPathRefusal() const
{
    // Too long, it wants another folder whatever else is mended.
    int folderBytes = 0;
    const QString tooLong = localSocketPathTooLong(socketPath(), &folderBytes);
    if (!tooLong.isEmpty()) {
        return tooLong + QStringLiteral("; перезапустите сервер с временной папкой не длиннее ") +
               QString::number(folderBytes) + QStringLiteral(" байт (например, TMPDIR=/tmp)");
    }
    // A folder on the way this account may not enter is judged with its rights, once listening failed.
    const TemporaryFolder::Fault fault = TemporaryFolder::judge(socketFolder());
    return fault.missing != 0 || fault.notAFolder ? socketFolderText(fault) : QString();
}

QString CanalLocalServer::socketFolderRemedy(const TemporaryFolder::Fault &fault) const
{
    const QString remedy = TemporaryFolder::remedy(fault, socketFolder());
    const QString other = TemporaryFolder::otherFolder(fault);
    if (remedy.isEmpty())
        return QStringLiteral("перезапустите сервер с %1 (например, TMPDIR=/tmp)").arg(other);
    return remedy + restartWith(other);
}

QString CanalLocalServer::socketFolderText(const TemporaryFolder::Fault &fault) const
{
    return TemporaryFolder::cause(fault, socketFolder(), socketWords) + QStringLiteral(": ") +
           socketFolderRemedy(fault);
}

QString CanalLocalServer::leftoverSocketText(const QString &path, unsigned owner, int code,
                                             const TemporaryFolder::Fault &fault) const
{
    const QString word = AccountAccess::shellWord(path);
    const QString self = AccountAccess::accountName(::geteuid());
    const QString reason = systemText(code);
    if (fault.isEmpty()) {
        return QStringLiteral("сокет %1 остался от сервера, который уже не работает, и учётная запись %2 не "
                              "может его удалить (%3); он принадлежит учётной записи %4: удалите его от её "
                              "имени (rm -f %5), сервер откроет канал сам")
            .arg(path, self, reason, AccountAccess::accountName(owner), word);
    }
    // Removed, it would leave a folder the account may not make its own socket in: both are said.
    const QString folder = QFileInfo(path).absolutePath();
    return QStringLiteral(
               "сокет %1 остался от сервера, который уже не работает, и учётная запись %2 не может "
               "его удалить (%3); он принадлежит учётной записи %4, а создать свой сокет в папке "
               "%5 учётная запись %2 тоже не может: удалите его от её имени (rm -f %6) и %7")
        .arg(path, self, reason, AccountAccess::accountName(owner), folder, word, socketFolderRemedy(fault));
}

bool CanalLocalServer::isStaleSocket() const
{
    QLocalSocket probe;
    probe.connectToServer(socketPath());
    // A socket file without a listener refuses at once; a live server accepts (or keeps the
    // connection pending) and is left alone.
    if (probe.waitForConnected(200)) {
        probe.abort();
        return false;
    }
    const KernelTables::Listener listener = KernelTables::socketListener(socketPath());
    if (probe.error() == QLocalSocket::ConnectionRefusedError)
        return listener != KernelTables::Listener::Listening;
    // Another account's socket this one may not reach: the kernel says whether a process listens on
    // it, else it is left alone.
    return probe.error() == QLocalSocket::SocketAccessError && listener == KernelTables::Listener::None;
}

void CanalLocalServer::stopServer()
{
    const QList<qintptr> ids = connections.keys();
    for (const qintptr id : ids)
        deleteSocket(id);
    server.close();
}

void CanalLocalServer::slotReg(ServerLink *link, uchar channel)
{
    if (channel == ChannelControl::controlChannel || !link)
        return;
    for (const QPointer<ServerLink> &registered : std::as_const(links)) {
        if (registered == link)
            return;
    }
    links[channel] = link;
    const Qt::ConnectionType type =
        link->thread() == thread() ? Qt::AutoConnection : Qt::BlockingQueuedConnection;
    connect(link, &ServerLink::sendData, this, &CanalLocalServer::sendData, type);

    const QList<qintptr> ids = connections.keys();
    for (const qintptr id : ids) {
        const auto it = connections.constFind(id);
        if (it == connections.cend() || !it->socket || it->socket->state() != QLocalSocket::ConnectedState)
            continue;
        const bool speaks = it->channels.contains(channel);
        sendRegistration(id);
        if (speaks && links.value(channel) == link)
            emit link->newConnection(id);
    }
}

void CanalLocalServer::serverNewConnection()
{
    while (server.hasPendingConnections()) {
        QLocalSocket *socket = server.nextPendingConnection();
        if (!socket)
            break;
        // Never handed out again: a new client is never taken for an old one (a session holder).
        const qintptr id = ConnectionId::next();
        connections[id].socket = socket;
        socketIds.insert(socket, id);
        connect(socket, &QLocalSocket::disconnected, this, &CanalLocalServer::socketDisconnected);
        connect(socket, &QLocalSocket::readyRead, this, &CanalLocalServer::socketReadyRead);
        connect(socket, &QLocalSocket::errorOccurred, this, &CanalLocalServer::socketError);
        journalLine(QStringLiteral("Подключение установлено: <%1>.").arg(id));
        sendRegistration(id);
    }
}

void CanalLocalServer::sendRegistration(qintptr id)
{
    ChannelControl control;
    for (auto it = links.cbegin(); it != links.cend(); ++it)
        control.channels.insert(it.key());
    writeFrame(id, ChannelControl::controlChannel, control.encode());
}

void CanalLocalServer::sendData(qintptr id, const QByteArray &payload)
{
    const auto *link = qobject_cast<const ServerLink *>(sender());
    if (!link)
        return;
    for (auto it = links.cbegin(); it != links.cend(); ++it) {
        if (it.value() == link) {
            writeFrame(id, it.key(), payload);
            return;
        }
    }
}

void CanalLocalServer::writeFrame(qintptr id, quint8 channel, const QByteArray &payload)
{
    const auto it = connections.constFind(id);
    if (it == connections.cend() || !it->socket || it->socket->state() != QLocalSocket::ConnectedState)
        return;
    it->socket->write(LocalFrame::encode(channel, payload));
}

void CanalLocalServer::deleteSocket(qintptr id)
{
    const auto it = connections.find(id);
    if (it == connections.end())
        return;
    journalLine(QStringLiteral("Отключение:          %1.").arg(id));
    const QPointer<QLocalSocket> socket = it->socket;
    connections.erase(it);
    if (socket) {
        socketIds.remove(socket.data());
        socket->disconnect(this);
        if (socket->state() != QLocalSocket::UnconnectedState)
            socket->abort();
        socket->deleteLater();
    } else {
        for (auto entry = socketIds.begin(); entry != socketIds.end();) {
            if (entry.value() == id)
                entry = socketIds.erase(entry);
            else
                ++entry;
        }
    }
    const QList<QPointer<ServerLink>> registered = links.values();
    for (const QPointer<ServerLink> &link : registered) {
        if (link)
            emit link->delConnection(id);
    }
}

void CanalLocalServer::socketDisconnected()
{
    const qintptr id = idOf(sender());
    if (id != 0)
        deleteSocket(id);
}

void CanalLocalServer::socketError(QLocalSocket::LocalSocketError)
{
    const qintptr id = idOf(sender());
    if (id != 0)
        deleteSocket(id);
}

void CanalLocalServer::socketReadyRead()
{
    if (auto *socket = qobject_cast<QLocalSocket *>(sender()))
        readFrames(socket);
}

void CanalLocalServer::readFrames(QLocalSocket *socket)
{
    const qintptr id = idOf(socket);
    if (id == 0)
        return;
    for (;;) {
        // A link's slot may close this connection (or others) while a frame is handed on.
        const auto it = connections.find(id);
        if (it == connections.end() || it->socket != socket)
            return;
        switch (it->reader.read(*socket)) {
        case LocalFrame::Result::Incomplete:
            return;
        case LocalFrame::Result::BadMarker:
            journalLine(QStringLiteral("Данные повреждены: <%1>.").arg(id));
            deleteSocket(id);
            return;
        case LocalFrame::Result::BadLength:
            qCritical("[CanalLocalServer] Bad frame length, connection %lld", qlonglong(id));
            journalLine(QStringLiteral("Данные повреждены: <%1>.").arg(id));
            deleteSocket(id);
            return;
        case LocalFrame::Result::Frame: {
            const quint8 channel = it->reader.channel();
            const QByteArray payload = it->reader.payload();
            dispatch(id, channel, payload);
            break;
        }
        }
    }
}

void CanalLocalServer::dispatch(qintptr id, quint8 channel, const QByteArray &payload)
{
    if (channel == ChannelControl::controlChannel) {
        announce(id, payload);
        return;
    }
    const QPointer<ServerLink> link = links.value(channel);
    if (link)
        emit link->readyRead(id, payload);
}

void CanalLocalServer::announce(qintptr id, const QByteArray &payload)
{
    const ChannelControl control = ChannelControl::decode(payload);
    if (control.code != ChannelControl::announcement)
        return;
    const auto it = connections.find(id);
    if (it == connections.end())
        return;
    const QSet<quint8> previous = it->channels;
    it->channels = control.channels;
    QList<quint8> added;
    for (const quint8 channel : control.channels) {
        if (!previous.contains(channel))
            added.append(channel);
    }
    std::sort(added.begin(), added.end());
    for (const quint8 channel : std::as_const(added)) {
        const QPointer<ServerLink> link = links.value(channel);
        if (link)
            emit link->newConnection(id);
    }
}
