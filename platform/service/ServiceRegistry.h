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

// The PID file: the service's PID on its first line, and "started" on a second once its start-up has
// ended (the controller's start waits for it).
struct PidRecord
{
    qint64 pid = 0; // 0: no PID file, or none readable
    bool started = false;
};
PidRecord readPid(const QString &serviceName);
// Written whole or not at all; false with the reason in error.
bool writePid(const QString &serviceName, qint64 pid, bool started, QString *error);

} // namespace ServiceRegistry
