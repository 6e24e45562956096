#include "ServiceRegistry.h"

#include <QDir>
#include <QStandardPaths>

namespace ServiceRegistry {

QString folder()
{
    const QString env = qEnvironmentVariable(folderVariable);
    if (!env.isEmpty())
        return QDir::cleanPath(env);
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/torv-services");
}

QString recordPath(const QString &serviceName)
{
    return folder() + QLatin1Char('/') + serviceName + QStringLiteral(".ini");
}

QString pidPath(const QString &serviceName)
{
    return folder() + QLatin1Char('/') + serviceName + QStringLiteral(".pid");
}

} // namespace ServiceRegistry
