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
// trailing dots and blanks, opens) one of the files above or its rotation, or reads as one in a listing,
// judged by its letters, not by a list of them: its letters alone spell one of the names, whatever
// stands between them. Invisible characters and marks are left out, compatibility forms taken apart, and
// every letter that the Unicode confusables (ICU's spoof checker) draw like a Latin one is read as that; a
// Latin letter named as one with a hook, a stroke, a bar or a tail stands for any letter whatever the
// confusables draw it like, as does every other Latin letter drawn like no plain one (turned ones), and a
// sign outside ASCII (a middle dot, a negative circled letter) for a letter or for nothing. A letter read as
// a Latin one only once its case is folded or a hook or stroke drawn on it is dropped (a Greek final ς, a
// Cyrillic Ғ) is not read for certain: it may also stand in. A letter of another script drawn like no Latin
// one stands in for a letter only within a word that reads as Latin (among more letters of other scripts or
// of its own script's twins of Latin ones, such as a Cyrillic "а" or a Greek "ο", or with all the word's
// other letters drawn as Latin ones), and for one in four of a name's letters at most:
// words of other languages, with a Latin code or word beside them or not ("Дача-L", "Зал A1", "חיישן"), are
// names of their own.
bool isProgramLog(const QString &fileName);
} // namespace ProgramLogs
