#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTime>

// The messages the server sends to the configurator on channel 1 of the local channel: the lists of
// logged-in operator clients and web clients, and the last refused login of each kind. Nothing comes
// back on this channel.
//
// Layout (QDataStream at its default version): qint8 code, then for the lists qint32 n, n × (qint64
// connection id, QString address), qint32 m, m × (qint64 connection id, QString workstation
// identifier), in ascending id order; for the errors one QString, "[hh:mm:ss] " + the journal line.
namespace ConnectionMonitorMessage {

enum Code : qint8
{
    OperatorClients = 1,
    WebClients = 2,
    OperatorLoginError = 3,
    WebLoginError = 4
};

QByteArray clientList(Code code, const QMap<qintptr, QString> &addresses,
                      const QMap<qintptr, QString> &armIds);
QByteArray loginError(Code code, const QString &text, const QTime &now);

} // namespace ConnectionMonitorMessage
