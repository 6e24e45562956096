#include "ServiceController.h"

#include "ServiceRegistry.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QSettings>
#include <QThread>

#include <cerrno>
#include <csignal>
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

} // namespace

ServiceController::ServiceController(const QString &name) : name(name) {}

bool ServiceController::isInstalled() const
{
    return QFileInfo::exists(ServiceRegistry::recordPath(name));
}

qint64 ServiceController::recordedPid() const
{
    QFile file(ServiceRegistry::pidPath(name));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const qint64 pid = file.readAll().trimmed().toLongLong(&ok);
    return ok ? pid : 0;
}

bool ServiceController::isRunning() const
{
    if (!isInstalled())
        return false;
    return pidRunsService(recordedPid(), serviceFilePath());
}

QString ServiceController::serviceDescription() const
{
    if (!isInstalled())
        return QString();
    return QSettings(ServiceRegistry::recordPath(name), QSettings::IniFormat)
        .value(QStringLiteral("Service/Description"))
        .toString();
}

QString ServiceController::serviceFilePath() const
{
    if (!isInstalled())
        return QString();
    return QSettings(ServiceRegistry::recordPath(name), QSettings::IniFormat)
        .value(QStringLiteral("Service/Path"))
        .toString();
}

ServiceController::StartupType ServiceController::startupType() const
{
    if (!isInstalled())
        return ManualStartup;
    const QString type = QSettings(ServiceRegistry::recordPath(name), QSettings::IniFormat)
                             .value(QStringLiteral("Service/StartType"))
                             .toString();
    return type == QLatin1String("auto") ? AutoStartup : ManualStartup;
}

bool ServiceController::install(const QString &serviceFilePath, const QString &account,
                                const QString &password)
{
    return QProcess::execute(serviceFilePath, {QStringLiteral("-i"), account, password}) == 0;
}

bool ServiceController::uninstall()
{
    if (!isInstalled())
        return false;
    if (isRunning())
        stop();
    QFile::remove(ServiceRegistry::pidPath(name));
    return QFile::remove(ServiceRegistry::recordPath(name));
}

bool ServiceController::start(const QStringList &arguments)
{
    if (!isInstalled() || isRunning())
        return false;
    const QString path = serviceFilePath();
    QProcess process;
    process.setProgram(path);
    process.setArguments(arguments);
    process.setWorkingDirectory(QFileInfo(path).absolutePath());
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!process.startDetached(&pid))
        return false;
    QSaveFile file(ServiceRegistry::pidPath(name));
    const QByteArray line = QByteArray::number(pid) + '\n';
    if (file.open(QIODevice::WriteOnly) && file.write(line) == line.size() && file.commit())
        return true;
    // A service whose PID is not recorded could not be stopped later: it is stopped now.
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    return false;
}

int ServiceController::stopTimeoutMs()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("TORV_SERVICE_STOP_TIMEOUT_MS", &ok);
    return ok && ms > 0 ? ms : 30000;
}

bool ServiceController::stop()
{
    const qint64 pid = recordedPid();
    if (!pidRunsService(pid, serviceFilePath())) {
        QFile::remove(ServiceRegistry::pidPath(name));
        return false;
    }
    if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0)
        return false;
    QDeadlineTimer deadline(stopTimeoutMs());
    // A thread asked to end stops waiting; the service goes on stopping by itself.
    while (pidRunsService(pid, serviceFilePath())) {
        if (deadline.hasExpired() || QThread::currentThread()->isInterruptionRequested())
            return false;
        QThread::msleep(20);
    }
    QFile::remove(ServiceRegistry::pidPath(name));
    return true;
}
