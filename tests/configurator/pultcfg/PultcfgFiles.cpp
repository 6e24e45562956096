/*
 * Builds PultCfg text files on disk, feeds them to the importer and prepares the program state
 * that code runs in. import() chains the steps: header() and the caller's lines go through
 * encode(), write() stores the bytes, and importing starts only if the write succeeded.
 */
#include "PultcfgFiles.h"

#include "AppPaths.h"
#include "BinData.h"
#include "Logging.h"
#include "PultcfgVocabulary.h"
#include "TestFolders.h"
#include "pultcfg.h"

#include <QCoreApplication>

#include <QDir>
#include <QSaveFile>
#include <QTextCodec>

namespace PultcfgFiles {

QByteArray encode(const QStringList &lines)
{
    QTextCodec *codec = QTextCodec::codecForName("Windows-1251");
    QByteArray bytes;
    for (const QString &line : lines)
        bytes += codec->fromUnicode(line) + "\r\n";
    return bytes;
}

bool write(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces path only in commit(), so a failed or
    // short write leaves an older file as it was.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

QStringList header(const QString &version)
{
    return {QStringLiteral("Конфигурация пульта В3000"), QString(),
            QStringLiteral("[Версия пульта V3000]"),     QString(),
            QStringLiteral("Версия: %1").arg(version),   QString()};
}

bool import(pultcfg &cfg, const QString &folder, const QStringList &lines)
{
    const QString path = QDir(folder).filePath(QStringLiteral("import.txt"));
    return write(path, encode(header() + lines)) && cfg.importText(path);
}

bool startProgram(const QString &logFolder)
{
    bindata::registerFileVersions();
    if (!initPultcfgTables(binDir()))
        return false;
    QCoreApplication::setApplicationName(QStringLiteral("TorvSetup"));
    AppPaths::setDataDir(logFolder);
    openProgramLogs();
    return true;
}

} // namespace PultcfgFiles
