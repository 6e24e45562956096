/*
 * Derives a key of 64 hex digits from a path, whatever the path's length.
 */
#include "InstanceGuard.h"

#include <QCryptographicHash>

InstanceGuard::~InstanceGuard() = default;

QString InstanceGuard::programKey(const QString &programPath)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(programPath.toUpper().toUtf8(), QCryptographicHash::Sha3_256).toHex());
}
