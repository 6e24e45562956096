#pragma once

#include <QString>

// Where the service kit keeps its records: one folder, named by the environment variable
// TORV_SERVICE_REGISTRY, else "<generic config folder>/torv-services". Each service has
// "<name>.ini" (name, description, executable path, start type, account), while it runs "<name>.pid",
// and once started by the controller "<name>.start.log": what it said on its error output during its
// last start-up.
namespace ServiceRegistry {

constexpr const char *folderVariable = "TORV_SERVICE_REGISTRY";

QString folder();
QString recordPath(const QString &serviceName);
QString pidPath(const QString &serviceName);
QString startOutputPath(const QString &serviceName);

// The service has started: its error output, when it goes to its start-up output file, goes nowhere from
// now on (the file keeps what the start-up said, and grows no further while the service runs).
void endStartOutput(const QString &serviceName);
// What the service said during its last start-up: the text of its first fatal line ("Fatal: ..."),
// else its last line; empty when it said nothing.
QString startOutputReason(const QString &serviceName);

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
