#pragma once

#include <QString>

// The name of the local channel's socket for a program folder: "db" + the lower-case hexadecimal
// SHA3-256 of the UTF-8 bytes of the upper-cased folder path + "db". The server listens under it and
// every tool of the same folder derives the same name, so a tool reaches only the server installed
// beside it.
QString localServerName(const QString &programFolder);
