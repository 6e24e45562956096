#pragma once

#include <QString>
#include <QStringList>

class ServiceBackEnd;

// Controls an installed service by name: the Linux stand-in for the Windows service control manager's
// controller. It asks the service back end given, or else the host's (systemd where it runs the host,
// the kit's registry elsewhere; chosen at each request, ServiceBackEnd::forHost).
class ServiceController
{
public:
    enum StartupType
    {
        AutoStartup = 0,
        ManualStartup
    };

    explicit ServiceController(const QString &name, ServiceBackEnd *backEnd = nullptr);

    bool isInstalled() const;
    bool isRunning() const;

    QString serviceName() const { return name; }
    QString serviceDescription() const;
    QString serviceFilePath() const;
    // What the service manager will do at boot.
    StartupType startupType() const;

    // Runs the executable with "-i", account and password, and waits for it; true when it exits 0. Its
    // messages go to this process's output, or, with answer given, into answer.
    static bool install(const QString &serviceFilePath, const QString &account = QString(),
                        const QString &password = QString(), QString *answer = nullptr);
    // Stops the service when it runs and removes it.
    bool uninstall();
    // Starts the service; on the kit's registry the recorded executable is launched detached (new
    // session, output to /dev/null) with the arguments, and the start waits until the service has
    // recorded its PID and ended its start-up (false when it ended before); under systemd the unit is
    // started (it takes no arguments).
    bool start(const QStringList &arguments = QStringList());
    // Asks the service to stop and waits until it has (the registry waits up to the stop time-out, less
    // when the calling thread is asked to end).
    bool stop();

    // Why the last uninstall, start or stop failed: the service manager's answer (empty for a stop that
    // was accepted but has not ended in time).
    QString lastError() const { return error; }

    // How long the registry's stop waits: TORV_SERVICE_STOP_TIMEOUT_MS, else 30000.
    static int stopTimeoutMs();

    // The service's main process as the service manager records it, or 0.
    qint64 recordedPid() const;

private:
    ServiceBackEnd &backEnd() const;

    QString name;
    ServiceBackEnd *given;
    QString error;
};
