/*
 * Runs the start-up steps in order and returns at the first failure, leaving the later steps
 * undone.
 */
#include "ClientTables.h"

#include "BinData.h"
#include "ClientCache.h"
#include "DeviceIcons.h"
#include "DisplayLookups.h"
#include "VadazStatic.h"

QString prepareClientTables(const QString &appDir)
{
    bindata::registerFileVersions();

    // The tables are filled once per process; a second window finds them ready.
    if (!VadazStatic::nameTablesLoaded()) {
        if (!VadazStatic::loadNameTables(appDir))
            return QStringLiteral("Ошибка инициализации инфраструктуры VadazStatic");
        initStateColors();
    }

    // From here on the steps run at every call, even when the name tables were already loaded.
    ClientCache::useCacheFolders();
    if (!ClientCache::ensureCacheDirs())
        return QStringLiteral("Ошибка инициализации инфраструктуры VadazPKU");

    loadDeviceIcons();
    return QString();
}
