/*
 * Chooses the service manager for this host and reduces a failed start-up's output to its reason.
 * The choice rests on the environment and the file system alone.
 */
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
    // Both objects are built on the first call, whichever is chosen, and live until the process
    // ends.
    static RegistryServiceBackEnd registry;
    static SystemdServiceBackEnd systemd(SystemctlRunner::system());
    return systemdChosen(QLatin1String(systemdRunFolder)) ? static_cast<ServiceBackEnd &>(systemd) : registry;
}

QString ServiceBackEnd::startupReason(const QByteArray &said)
{
    static const QByteArray fatalPrefix = QByteArrayLiteral("Fatal: ");
    QByteArray last;
    // From "loading", "Fatal: no port", "bye" it returns "no port"; without the fatal line, "bye".
    for (const QByteArray &line : said.split('\n')) {
        const QByteArray text = line.trimmed();
        if (text.startsWith(fatalPrefix))
            return QString::fromLocal8Bit(text.mid(fatalPrefix.size()).trimmed());
        if (!text.isEmpty())
            last = text;
    }
    return QString::fromLocal8Bit(last);
}
