#pragma once

#include "ServiceBackEnd.h"

#include <QMap>

class SystemctlRunner;

// systemd as the kit's service manager. install (root only) writes the unit "<name>.service" into the
// unit folder, reloads systemd and, for a service that starts with the machine, enables it; a service
// under an account that cannot write the folders it writes, or cannot write or read what is already
// there of what it writes and reads, is refused before anything changes, with what stops it. The rest
// goes through systemctl: uninstall stops and disables the unit, removes its file and reloads; start
// and stop wait for systemd's job (a start until the service has said it is ready); a start whose
// program ended during its start-up stops the unit's restarts and answers with the program's reason,
// read from the journal; the state is what systemctl reports (show, is-active, is-enabled).
// systemd keeps the service's PID and output (the journal): no PID file.
class SystemdServiceBackEnd : public ServiceBackEnd
{
public:
    static constexpr const char *unitFolder = "/etc/systemd/system";

    // root: whether this process may install units (its effective user id is 0).
    SystemdServiceBackEnd(SystemctlRunner &runner, const QString &folder = QLatin1String(unitFolder),
                          bool root = isRootProcess());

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

    bool serviceRecordsItsPid() const override { return false; }
    QString noBootStart() const override { return QString(); }

    static bool isRootProcess();

private:
    // The unit's properties as "systemctl show" lists them (LoadState, Description, ExecStart, MainPID).
    QMap<QString, QString> properties(const QString &name);
    // Runs a request that changes something; false with systemctl's answer in error when it refuses.
    bool request(const QStringList &arguments, int timeoutMs, QString *error);
    // Whether the account can write and read what the service does (record's writtenPaths, readPaths);
    // false with what it cannot, and how to mend it, in error.
    bool accountCanUse(const ServiceRecord &record, const QString &user, const QString &group,
                       QString *error);
    // Why the unit's program ended, from what it said since the time given ("@<seconds>", journalctl's
    // form): its first fatal line, else its last; empty when the journal holds nothing of it.
    QString saidSince(const QString &unit, const QString &since);

    SystemctlRunner &runner;
    QString folder;
    bool root;
};
