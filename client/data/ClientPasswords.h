#pragma once

#include <QByteArray>
#include <QString>

// The operator client's passwords, never kept in clear: server passwords, the operator's login and the
// automatic login go as SHA-1 of the UTF-8 text (20 bytes); the settings password stays on this
// workstation as the Base64 text of that digest (28 characters, "Options/configPwd").
namespace ClientPasswords {

QByteArray digest(const QString &password);

// The stored form of a settings password; empty for an empty text (no password).
QByteArray settingsDigest(const QString &password);

// The typed text opens the settings page: its stored form equals the stored digest exactly. With no
// password set, only an empty text opens; with one set, an empty text never does.
bool opensSettings(const QString &typed, const QByteArray &stored);

} // namespace ClientPasswords
