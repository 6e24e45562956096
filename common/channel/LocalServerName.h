#pragma once

#include <QString>

// The name of the local channel's socket for a program folder: "db" + the lower-case hexadecimal
// SHA3-256 of the UTF-8 bytes of the upper-cased folder path + "db". The server listens under it and
// every tool of the same folder derives the same name, so a tool reaches only the server installed
// beside it.
QString localServerName(const QString &programFolder);

// The socket file a local server of that name listens on: the name itself when it is a path, else the
// name in the temporary folder (TemporaryFolder::path(), named as given where it is not there), where
// Qt's local sockets put it (its links resolved, as Qt resolves them, where it exists).
QString localSocketPath(const QString &serverName);

// The longest path in bytes Qt's local sockets take: a socket address's sun_path less its closing NUL
// and the byte Qt keeps for an abstract name. The server's name (68 characters) and a "/" leave 37
// bytes for the temporary folder.
int localSocketPathLimit();

// Why no local socket can be at path because the path is too long: "временная папка F слишком длинная
// для сокета локального канала: путь сокета S занимает N байт, а путь локального сокета не длиннее 106".
// Empty when it fits; folderBytes (when given) gets the longest folder that leaves room for the socket's
// name.
QString localSocketPathTooLong(const QString &path, int *folderBytes = nullptr);
