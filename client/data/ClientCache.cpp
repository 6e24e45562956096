/*
 * Builds the folder and file names of the local cache from a few relative folder names, so that
 * reading, writing and folder creation agree on one layout. The file paths take the program folder
 * anew at each call.
 */
#include "ClientCache.h"

#include "AppPaths.h"
#include "BinData.h"
#include "JournalFolders.h"
#include "PlanPaths.h"

#include <QDir>

namespace {

QString keyName(quint16 key)
{
    // Key 0x010C gives "001-012"; three digits hold any byte value.
    return QStringLiteral("%1-%2")
        .arg(key >> 8, 3, 10, QLatin1Char('0'))
        .arg(key & 0xFF, 3, 10, QLatin1Char('0'));
}

} // namespace

namespace ClientCache {

QString baseFolder()
{
    return QStringLiteral("Cache/Base");
}

QString noteFolder()
{
    return QStringLiteral("Cache/Base/Note");
}

QString eventsFolder()
{
    return QStringLiteral("Cache/Events");
}

QString adcFolder()
{
    return QStringLiteral("Cache/ADC");
}

void useCacheFolders()
{
    // These classes get folder names relative to the program folder, whereas the copy folder below
    // is passed as a path already resolved.
    JournalFolders::setNames(eventsFolder(), adcFolder());
    setPlanBaseFolder(baseFolder());
    // Everything under "Cache" comes from the servers and comes again when it is gone.
    bindata::setCopyFolder(AppPaths::dataPath(QStringLiteral("Cache")));
}

QString recordPath(quint16 key)
{
    return QStringLiteral("%1/%2/PKU%3.bin").arg(AppPaths::dataDir(), baseFolder(), keyName(key));
}

QString notesFilePath(quint16 key)
{
    return QStringLiteral("%1/%2/Note%3.bin").arg(AppPaths::dataDir(), noteFolder(), keyName(key));
}

bool ensureCacheDirs()
{
    AppPaths::ensurePath(AppPaths::dataPath(noteFolder()));
    return AppPaths::ensurePath(AppPaths::dataPath(baseFolder()));
}

} // namespace ClientCache
