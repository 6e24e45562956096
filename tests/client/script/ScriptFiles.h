#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

class VadazScript;

// Script files for the client script tests, and what their engines hold.
namespace ScriptFiles {

// Writes the file (UTF-8), creating its folder; the path, empty when it could not be written.
QString write(const QString &path, const QByteArray &text);
// Evaluates code in the engine of the script run under path; an error (or no engine) becomes its text.
QVariant eval(VadazScript &script, const QString &path, const QString &code);

} // namespace ScriptFiles
