/*
 * Derives password digests; checking a settings password repeats the derivation on the typed text
 * and compares the results.
 */
#include "ClientPasswords.h"

#include <QCryptographicHash>

namespace ClientPasswords {

QByteArray digest(const QString &password)
{
    return QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha1);
}

QByteArray settingsDigest(const QString &password)
{
    // Hashing an empty text would give a non-empty digest, which could not match an empty stored
    // value.
    return password.isEmpty() ? QByteArray() : digest(password).toBase64();
}

bool opensSettings(const QString &typed, const QByteArray &stored)
{
    return QString::fromLatin1(settingsDigest(typed)) == QString::fromLatin1(stored);
}

} // namespace ClientPasswords
