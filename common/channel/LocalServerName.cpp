#include "LocalServerName.h"

#include <QCryptographicHash>
#include <QDir>

QString localServerName(const QString &programFolder)
{
    const QByteArray digest =
        QCryptographicHash::hash(programFolder.toUpper().toUtf8(), QCryptographicHash::Sha3_256);
    return QStringLiteral("db%1db").arg(QString::fromLatin1(digest.toHex()));
}

QString localSocketPath(const QString &serverName)
{
    if (serverName.startsWith(QLatin1Char('/')))
        return serverName;
    return QDir::cleanPath(QDir::tempPath()) + QLatin1Char('/') + serverName;
}
