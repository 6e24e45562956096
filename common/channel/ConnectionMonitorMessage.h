#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTime>

// The messages the server sends to the configurator on channel 1 of the local channel: the lists of
// logged-in operator clients and web clients, the last refused login of each kind, and the listeners
// that cannot open their ports. Nothing comes back on this channel.
//
// Layout (QDataStream at its default version): qint8 code, then for the lists qint32 n, n × (qint64
// connection id, QString address), qint32 m, m × (qint64 connection id, QString workstation
// identifier), in ascending id order; for the errors one QString, "[hh:mm:ss] " + the journal line; for
// the listeners a QMap<QString,QString>: port setting ("Options/serverPort") -> the listener's log line
// (which names the port and the reason), every listener that does not listen now, none when all do.
// A configurator that knows no code ignores its message.
namespace ConnectionMonitorMessage {

enum Code : qint8
{
    OperatorClients = 1,
    WebClients = 2,
    OperatorLoginError = 3,
    WebLoginError = 4,
    ListenFailures = 16
};

QByteArray clientList(Code code, const QMap<qintptr, QString> &addresses,
                      const QMap<qintptr, QString> &armIds);
QByteArray loginError(Code code, const QString &text, const QTime &now);
QByteArray listenFailures(const QMap<QString, QString> &failures);

} // namespace ConnectionMonitorMessage
