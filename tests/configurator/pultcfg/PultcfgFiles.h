#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class pultcfg;

// PultCfg files for tests: lines encoded in Windows-1251 with CR LF ends, as the consoles' program
// writes them.
namespace PultcfgFiles {

QByteArray encode(const QStringList &lines);
bool write(const QString &path, const QByteArray &bytes);
// The title and the version section that make a file a PultCfg text.
QStringList header(const QString &version = QStringLiteral("2.15"));
// Writes header() and the lines to a file in the folder and imports it into cfg.
bool import(pultcfg &cfg, const QString &folder, const QStringList &lines);

// What the configurator's start-up gives the PultCfg code: the data-file types, the tables with the
// build's shipped names, and the program logs (in logFolder, where the tests read them).
bool startProgram(const QString &logFolder);

} // namespace PultcfgFiles
