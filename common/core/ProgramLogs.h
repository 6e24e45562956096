#pragma once

#include <QString>
#include <QStringList>

// The files the programs write themselves in their log folder: the program logs and the journals their
// parts keep. Scripts write files of their own there too, and may not take one of these names (or the
// name of a rotation, ".bak"): their lines would pass for the program's own.
namespace ProgramLogs {
inline const QString info = QStringLiteral("Info.log");
inline const QString critical = QStringLiteral("Critical.log");
inline const QString fatal = QStringLiteral("Fatal.log");
inline const QString script = QStringLiteral("script.log");
inline const QString connections = QStringLiteral("Connections.log");
inline const QString webSocket = QStringLiteral("WebSocket.log");
inline const QString localChannel = QStringLiteral("CanalLocalServer.log");
inline const QString bridge = QStringLiteral("virtualPKU.log");
inline const QString keyChannelTcp = QStringLiteral("CanalTcpSocket.log");
inline const QString keyChannelLocal = QStringLiteral("CanalLocalSocket.log");

// The names above, in that order.
const QStringList &names();
// True when a file of that name in the log folder is (or, on a file system that ignores case and
// trailing dots and blanks, opens) one of the files above or its rotation, or looks like one in a
// listing: invisible characters and marks left out, compatibility forms and every letter that the
// Unicode confusables (ICU's spoof checker) draw like a Latin one read as that.
bool isProgramLog(const QString &fileName);
} // namespace ProgramLogs
