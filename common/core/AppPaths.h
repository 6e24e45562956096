#pragma once

#include <QString>

// The program's data folder: every file path of a program is built from it ("Base/", "Data/", the
// log folder, the journals). Programs set it to their executable's folder at start; tests point it
// at a temporary folder.
namespace AppPaths {

QString dataDir();
void setDataDir(const QString &path);

// "<data folder>/<relative>"
QString dataPath(const QString &relative);

// Creates the folder with all missing parents when it does not exist; true when it exists afterwards.
bool ensurePath(const QString &path);

} // namespace AppPaths
