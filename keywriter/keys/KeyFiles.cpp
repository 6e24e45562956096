#include "KeyFiles.h"

#include "AppPaths.h"

const QString saveErrorText = QStringLiteral("Ошибка при сохранении файла: %1");
const QString loadErrorText = QStringLiteral("Ошибка при чтении файла: %1");

namespace {

const QString deviceFolder = QStringLiteral("Base/KEYS/DEV");
const QString programFolder = QStringLiteral("Base/KEYS/PROG");

QString controllerFile(const QString &folder, const QString &prefix, quint8 address)
{
    return AppPaths::dataPath(
        QStringLiteral("%1/%2%3.bin").arg(folder, prefix).arg(address, 3, 10, QLatin1Char('0')));
}

} // namespace

QString deviceFileName(quint8 address)
{
    return controllerFile(deviceFolder, QStringLiteral("kDev"), address);
}

QString programFileName(quint8 address)
{
    return controllerFile(programFolder, QStringLiteral("kDev"), address);
}

QString groupFileName(quint8 address)
{
    return controllerFile(programFolder, QStringLiteral("gDev"), address);
}

bool ensureProgramFolder()
{
    return AppPaths::ensurePath(AppPaths::dataPath(programFolder));
}

bool ensureDeviceFolder()
{
    return AppPaths::ensurePath(AppPaths::dataPath(deviceFolder));
}
