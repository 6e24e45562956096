#pragma once

#include <QByteArray>
#include <QString>

// The form in which the window settings keep the channel and SQL passwords: Base64 text of the
// qCompress'ed UTF-8 bytes. It hides a password from a glance, not from a reader of the file: the
// settings file is therefore readable by its owner only, and no password goes into a log line.

QString encodeStoredPassword(const QByteArray &password);

// The password bytes; empty when the text is empty, is not Base64, or does not inflate (a stored text
// that declares more than a password can be is refused before anything is inflated).
QByteArray decodeStoredPassword(const QString &stored);
