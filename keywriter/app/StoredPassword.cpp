#include "StoredPassword.h"

#include <QtEndian>

namespace {
// Far above any password a line edit takes, far below what an inflated text could claim.
constexpr quint32 maxPasswordBytes = 64 * 1024;
} // namespace

QString encodeStoredPassword(const QByteArray &password)
{
    return QString::fromLatin1(qCompress(password).toBase64());
}

QByteArray decodeStoredPassword(const QString &stored)
{
    const auto decoded =
        QByteArray::fromBase64Encoding(stored.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() < 4)
        return QByteArray();
    const quint32 declared = qFromBigEndian<quint32>(decoded.decoded.constData());
    if (declared > maxPasswordBytes)
        return QByteArray();
    return qUncompress(decoded.decoded);
}
