#pragma once

#include <QString>

// The name of the local channel's socket for a program folder: "db" + the lower-case hexadecimal
// SHA3-256 of the UTF-8 bytes of the upper-cased folder path + "db". The server listens under it and
// every tool of the same folder derives the same name, so a tool reaches only the server installed
// beside it.
QString localServerName(const QString &programFolder);

// The socket file a local server of that name listens on: the name itself when it is a path, else the
// name in the temporary folder (TMPDIR, else /tmp), where Qt's local sockets put it.
QString localSocketPath(const QString &serverName);
