#pragma once

#include <QString>

// Where the service kit keeps its records: one folder, named by the environment variable
// TORV_SERVICE_REGISTRY, else "<generic config folder>/torv-services". Each service has
// "<name>.ini" (name, description, executable path, start type, account) and, while it runs,
// "<name>.pid".
namespace ServiceRegistry {

constexpr const char *folderVariable = "TORV_SERVICE_REGISTRY";

QString folder();
QString recordPath(const QString &serviceName);
QString pidPath(const QString &serviceName);

} // namespace ServiceRegistry
