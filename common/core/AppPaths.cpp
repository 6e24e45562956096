/*
 * Holds the program's data folder behind a mutex and builds paths from it, falling back to the
 * executable's folder while none is set.
 */
#include "AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex pathMutex;
QString dataFolder;
} // namespace

namespace AppPaths {

QString dataDir()
{
    QMutexLocker lock(&pathMutex);
    if (dataFolder.isEmpty() && QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return dataFolder;
}

void setDataDir(const QString &path)
{
    QMutexLocker lock(&pathMutex);
    // Made absolute at once, so a later change of the working directory does not move the folder.
    dataFolder = QDir::cleanPath(QDir(path).absolutePath());
}

QString dataPath(const QString &relative)
{
    return dataDir() + QLatin1Char('/') + relative;
}

bool ensurePath(const QString &path)
{
    QDir dir(path);
    return dir.exists() || dir.mkpath(QStringLiteral("."));
}

} // namespace AppPaths
