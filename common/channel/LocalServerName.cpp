#include "LocalServerName.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <sys/un.h>

QString localServerName(const QString &programFolder)
{
    const QByteArray digest =
        QCryptographicHash::hash(programFolder.toUpper().toUtf8(), QCryptographicHash::Sha3_256);
    return QStringLiteral("db%1db").arg(QString::fromLatin1(digest.toHex()));
}

QString localSocketFolder()
{
    const QString given = qEnvironmentVariable("TMPDIR");
    return given.isEmpty() ? QStringLiteral("/tmp") : QDir::cleanPath(QFileInfo(given).absoluteFilePath());
}

QString localSocketPath(const QString &serverName)
{
    if (serverName.startsWith(QLatin1Char('/')))
        return serverName;
    const QString folder = localSocketFolder();
    const QString resolved = QFileInfo(folder).canonicalFilePath();
    return (resolved.isEmpty() ? folder : resolved) + QLatin1Char('/') + serverName;
}

int localSocketPathLimit()
{
    return int(sizeof(sockaddr_un::sun_path)) - 2;
}
