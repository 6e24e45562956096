#include "RegistryServiceBackEnd.h"

#include "ServiceController.h"
#include "ServiceRegistry.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/types.h>

namespace {

// A PID is the service's while it is alive, not a zombie, and runs the recorded executable.
bool pidRunsService(qint64 pid, const QString &executable)
{
    if (pid <= 0)
        return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        const int close = line.lastIndexOf(')');
        if (close >= 0 && close + 2 < line.size() && line.at(close + 2) == 'Z')
            return false;
    }
    const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    if (exe.isEmpty() || executable.isEmpty())
        return true; // /proc not readable: trust the PID
    const QString expected = QFileInfo(executable).canonicalFilePath();
    return exe == expected || exe == executable || exe == executable + QStringLiteral(" (deleted)");
}

QString recordValue(const QString &name, const char *key)
{
    return QSettings(ServiceRegistry::recordPath(name), QSettings::IniFormat)
        .value(QLatin1String(key))
        .toString();
}

} // namespace

bool RegistryServiceBackEnd::isInstalled(const QString &name)
{
    return QFileInfo::exists(ServiceRegistry::recordPath(name));
}

qint64 RegistryServiceBackEnd::mainPid(const QString &name)
{
    return ServiceRegistry::readPid(name).pid;
}

bool RegistryServiceBackEnd::isRunning(const QString &name)
{
    return isInstalled(name) && pidRunsService(mainPid(name), executablePath(name));
}

QString RegistryServiceBackEnd::description(const QString &name)
{
    return isInstalled(name) ? recordValue(name, "Service/Description") : QString();
}

QString RegistryServiceBackEnd::executablePath(const QString &name)
{
    return isInstalled(name) ? recordValue(name, "Service/Path") : QString();
}

bool RegistryServiceBackEnd::startsAutomatically(const QString &)
{
    return false;
}

QString RegistryServiceBackEnd::noBootStart() const
{
    const QString folder = ServiceRegistry::folder();
    if (!qEnvironmentVariableIsEmpty(ServiceRegistry::folderVariable))
        return QStringLiteral(
                   "its record is kept in the registry %1 (named by %2), which starts nothing at boot")
            .arg(folder, QLatin1String(ServiceRegistry::folderVariable));
    return QStringLiteral(
               "no systemd was found on this host (%1 does not exist), so its record is kept in the "
               "registry %2, which starts nothing at boot")
        .arg(QLatin1String(ServiceBackEnd::systemdRunFolder), folder);
}

bool RegistryServiceBackEnd::install(const ServiceRecord &record, QString *error)
{
    const QString folder = ServiceRegistry::folder();
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("cannot create %1").arg(folder);
        return false;
    }
    QSettings settings(ServiceRegistry::recordPath(record.name), QSettings::IniFormat);
    settings.setValue(QStringLiteral("Service/Name"), record.name);
    settings.setValue(QStringLiteral("Service/Description"), record.description);
    settings.setValue(QStringLiteral("Service/Path"), record.executable);
    settings.setValue(QStringLiteral("Service/StartType"),
                      record.autoStart ? QStringLiteral("auto") : QStringLiteral("manual"));
    settings.setValue(QStringLiteral("Service/Account"), record.account);
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        *error = QStringLiteral("cannot write %1").arg(settings.fileName());
        return false;
    }
    return true;
}

bool RegistryServiceBackEnd::uninstall(const QString &name, QString *error)
{
    if (!isInstalled(name)) {
        *error = QStringLiteral("the service %1 is not installed").arg(name);
        return false;
    }
    if (isRunning(name))
        stop(name, error);
    QFile::remove(ServiceRegistry::pidPath(name));
    QFile record(ServiceRegistry::recordPath(name));
    if (!record.remove()) {
        *error = QStringLiteral("cannot remove %1: %2").arg(record.fileName(), record.errorString());
        return false;
    }
    return true;
}

bool RegistryServiceBackEnd::start(const QString &name, const QStringList &arguments, QString *error)
{
    if (!isInstalled(name)) {
        *error = QStringLiteral("the service %1 is not installed").arg(name);
        return false;
    }
    if (isRunning(name)) {
        *error = QStringLiteral("the service %1 runs already").arg(name);
        return false;
    }
    // What an earlier process left behind is not this start's.
    QFile::remove(ServiceRegistry::pidPath(name));
    const QString path = executablePath(name);
    QProcess process;
    process.setProgram(path);
    process.setArguments(arguments);
    process.setWorkingDirectory(QFileInfo(path).absolutePath());
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!process.startDetached(&pid)) {
        *error = QStringLiteral("cannot run %1: %2").arg(path, process.errorString());
        return false;
    }
    // The service records its PID itself and says when its start-up has ended; a service that ends
    // before that has failed to start (a data folder it cannot write, a fatal start-up step).
    QDeadlineTimer deadline(startTimeoutMs);
    for (;;) {
        const ServiceRegistry::PidRecord record = ServiceRegistry::readPid(name);
        const bool ours = record.pid == pid;
        if (ours && record.started)
            return true;
        if (!pidRunsService(pid, path)) {
            if (ServiceRegistry::readPid(name).pid == pid)
                QFile::remove(ServiceRegistry::pidPath(name));
            *error =
                QStringLiteral("the service %1 ended during its start-up: its log folder says why").arg(name);
            return false;
        }
        // The caller ends: the service goes on starting, or ends, by itself.
        if (QThread::currentThread()->isInterruptionRequested()) {
            if (!ours)
                *error = QStringLiteral("the start of the service %1 was not waited for").arg(name);
            return ours;
        }
        if (deadline.hasExpired()) {
            if (ours)
                return true; // it runs and can be stopped: its start-up is merely slow
            // A service whose PID is not recorded could not be stopped later: it is stopped now.
            ::kill(static_cast<pid_t>(pid), SIGTERM);
            *error = QStringLiteral("the service %1 did not record its PID in %2")
                         .arg(name, ServiceRegistry::pidPath(name));
            return false;
        }
        QThread::msleep(20);
    }
}

bool RegistryServiceBackEnd::stop(const QString &name, QString *error)
{
    const qint64 pid = mainPid(name);
    const QString executable = executablePath(name);
    if (!pidRunsService(pid, executable)) {
        QFile::remove(ServiceRegistry::pidPath(name));
        *error = QStringLiteral("the service %1 does not run").arg(name);
        return false;
    }
    if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0) {
        *error = QStringLiteral("cannot signal process %1: %2")
                     .arg(pid)
                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    QDeadlineTimer deadline(ServiceController::stopTimeoutMs());
    // A thread asked to end stops waiting; the service goes on stopping by itself.
    while (pidRunsService(pid, executable)) {
        // Not a refusal: the service was asked and may still end; nothing more to say than "not stopped".
        if (deadline.hasExpired() || QThread::currentThread()->isInterruptionRequested())
            return false;
        QThread::msleep(20);
    }
    QFile::remove(ServiceRegistry::pidPath(name));
    return true;
}
