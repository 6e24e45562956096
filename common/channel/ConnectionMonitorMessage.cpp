/*
 * Serialises the configurator's messages, each starting with its one-byte code, and returns the
 * finished payload without sending it.
 */
#include "ConnectionMonitorMessage.h"

#include <QDataStream>
#include <QIODevice>

namespace ConnectionMonitorMessage {

namespace {

// Writes the count and 64-bit ids explicitly, so the bytes do not depend on the width of qintptr.
void writeMap(QDataStream &out, const QMap<qintptr, QString> &map)
{
    out << qint32(map.size());
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        out << qint64(it.key()) << it.value();
}

} // namespace

QByteArray clientList(Code code, const QMap<qintptr, QString> &addresses,
                      const QMap<qintptr, QString> &armIds)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out << qint8(code);
    writeMap(out, addresses);
    writeMap(out, armIds);
    return payload;
}

QByteArray loginError(Code code, const QString &text, const QTime &now)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    // The + binds before <<, so prefix and text form one QString: "[09:05:07] " plus the text. A
    // %1 inside the text stays untouched, as arg() has run already.
    out << qint8(code) << QStringLiteral("[%1] ").arg(now.toString(Qt::TextDate)) + text;
    return payload;
}

QByteArray listenFailures(const QMap<QString, QString> &failures)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out << qint8(ListenFailures) << failures;
    return payload;
}

} // namespace ConnectionMonitorMessage
