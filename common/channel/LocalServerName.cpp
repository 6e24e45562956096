#include "LocalServerName.h"

#include <QCryptographicHash>

QString localServerName(const QString &programFolder)
{
    const QByteArray digest =
        QCryptographicHash::hash(programFolder.toUpper().toUtf8(), QCryptographicHash::Sha3_256);
    return QStringLiteral("db%1db").arg(QString::fromLatin1(digest.toHex()));
}
