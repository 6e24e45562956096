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

// The PID file: the service's PID on its first line, "started" on a second once its start-up has ended
// (the controller's start waits for it), and the PID namespace the PID belongs to: a registry folder
// shared with a container is read by processes that number their processes otherwise.
struct PidRecord
{
    qint64 pid = 0; // 0: no PID file, or none readable
    bool started = false;
    quint64 pidNamespace = 0; // 0: not said (a record of an older kit)

    bool operator==(const PidRecord &other) const
    {
        return pid == other.pid && started == other.started && pidNamespace == other.pidNamespace;
    }
};
PidRecord readPid(const QString &serviceName);
// Written whole or not at all, with this process's PID namespace; false with the reason in error.
bool writePid(const QString &serviceName, qint64 pid, bool started, QString *error);
// Whether the record names the process pid of this process's PID namespace.
bool names(const PidRecord &record, qint64 pid);
// Removes the PID file where it still holds that record: what a later start wrote meanwhile stays.
void removePid(const QString &serviceName, const PidRecord &record);
// Removes the PID file where it names the process pid of this process's PID namespace.
void removePidOf(const QString &serviceName, qint64 pid);

} // namespace ServiceRegistry
