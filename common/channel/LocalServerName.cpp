/*
 * Derives the socket's name from the program folder, places it in the temporary folder and checks
 * that the path fits a socket address.
 */
#include "LocalServerName.h"

#include "TemporaryFolder.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <sys/un.h>

QString localServerName(const QString &programFolder)
{
    // Upper-casing makes paths that differ only in case share a name; any other difference, such
    // as a trailing slash, gives another one.
    const QByteArray digest =
        QCryptographicHash::hash(programFolder.toUpper().toUtf8(), QCryptographicHash::Sha3_256);
    return QStringLiteral("db%1db").arg(QString::fromLatin1(digest.toHex()));
}

QString localSocketPath(const QString &serverName)
{
    if (serverName.startsWith(QLatin1Char('/')))
        return serverName;
    const QString folder = TemporaryFolder::path();
    const QString resolved = QFileInfo(folder).canonicalFilePath();
    return (resolved.isEmpty() ? folder : resolved) + QLatin1Char('/') + serverName;
}

int localSocketPathLimit()
{
    return int(sizeof(sockaddr_un::sun_path)) - 2;
}

QString localSocketPathTooLong(const QString &path, int *folderBytes)
{
    // Counted in encoded bytes, not characters, since the address holds bytes.
    const qsizetype bytes = QFile::encodeName(path).size();
    const int limit = localSocketPathLimit();
    const QString folder = QFileInfo(path).absolutePath();
    // Set even when the path fits. For "/tmp/" and a 68-byte name with a limit of 106: 106 - (73 -
    // 4) = 37.
    if (folderBytes)
        *folderBytes = limit - int(bytes - QFile::encodeName(folder).size());
    if (bytes <= limit)
        return QString();
    return QStringLiteral("временная папка %1 слишком длинная для сокета локального канала: путь сокета %2 "
                          "занимает %3 байт, а путь локального сокета не длиннее %4")
        .arg(folder, path, QString::number(bytes), QString::number(limit));
}
