#pragma once

#include "ServiceBackEnd.h"

// The kit's own service manager, for hosts without systemd: "installed" means the service's record
// exists in the registry folder (ServiceRegistry); start launches the executable detached and waits
// until the service has recorded its PID and ended its start-up, or has ended (a failed start, whose
// PID file is removed); "running" means that PID is alive and still runs the recorded executable; stop
// sends SIGTERM and waits. Nothing starts the service at boot, whatever start type was asked: the
// record keeps what was asked, and startsAutomatically says no.
//
// A registry folder may be shared with a container (a PID namespace of its own): a PID is read in the
// namespace it was recorded in. The host finds a container's service under its own PID; a container
// cannot see the host's, which its program folder's lock may still show held from outside. A service
// out of sight counts as running, its record is never removed, and starting, stopping or removing it
// from there is refused, saying where it runs.
class RegistryServiceBackEnd : public ServiceBackEnd
{
public:
    // How long start waits for the service's start-up (a server that loads many journals takes a
    // while); a service still starting after it is taken as started.
    static constexpr int startTimeoutMs = 60000;

    bool isInstalled(const QString &name) override;
    bool isRunning(const QString &name) override;
    QString description(const QString &name) override;
    QString executablePath(const QString &name) override;
    bool startsAutomatically(const QString &name) override;
    qint64 mainPid(const QString &name) override;

    bool install(const ServiceRecord &record, QString *error) override;
    bool uninstall(const QString &name, QString *error) override;
    bool start(const QString &name, const QStringList &arguments, QString *error) override;
    bool stop(const QString &name, QString *error) override;

    bool serviceRecordsItsPid() const override { return true; }
    QString noBootStart() const override;
};
