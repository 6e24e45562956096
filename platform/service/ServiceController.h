#pragma once

#include <QString>
#include <QStringList>

// Controls an installed service by name: the Linux stand-in for the Windows service control
// manager. "Installed" means the service's record exists in the registry folder; "running" means
// the PID recorded at start is alive and still runs the recorded executable.
class ServiceController
{
public:
    enum StartupType { AutoStartup = 0, ManualStartup };

    explicit ServiceController(const QString &name);

    bool isInstalled() const;
    bool isRunning() const;

    QString serviceName() const { return name; }
    QString serviceDescription() const;
    QString serviceFilePath() const;
    StartupType startupType() const;

    // Runs the executable with "-i", account and password, and waits for it; true when it exits 0.
    static bool install(const QString &serviceFilePath, const QString &account = QString(),
                        const QString &password = QString());
    // Stops the service when it runs and removes its record.
    bool uninstall();
    // Launches the recorded executable detached (new session, output to /dev/null) and records its PID;
    // when the PID cannot be recorded the launched process is stopped again and false returned.
    bool start(const QStringList &arguments = QStringList());
    // Sends SIGTERM and waits up to the stop time-out for the process to end (less when the calling
    // thread is asked to end).
    bool stop();

    static int stopTimeoutMs();

    // The PID recorded at start, or 0.
    qint64 recordedPid() const;

private:
    QString name;
};
