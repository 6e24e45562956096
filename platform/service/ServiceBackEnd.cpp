#include "ServiceBackEnd.h"

#include "RegistryServiceBackEnd.h"
#include "ServiceRegistry.h"
#include "SystemctlRunner.h"
#include "SystemdServiceBackEnd.h"

#include <QFileInfo>

ServiceBackEnd::~ServiceBackEnd() = default;

bool ServiceBackEnd::systemdChosen(const QString &systemdRunFolder)
{
    // A named registry is asked for on purpose (a test, a user without root): it wins over systemd.
    return qEnvironmentVariableIsEmpty(ServiceRegistry::folderVariable) &&
           QFileInfo(systemdRunFolder).isDir();
}

ServiceBackEnd &ServiceBackEnd::forHost()
{
    static RegistryServiceBackEnd registry;
    static SystemdServiceBackEnd systemd(SystemctlRunner::system());
    return systemdChosen(QLatin1String(systemdRunFolder)) ? static_cast<ServiceBackEnd &>(systemd) : registry;
}
