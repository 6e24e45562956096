#include "RegistryServiceBackEnd.h"

#include "AccountAccess.h"
#include "ServiceController.h"
#include "ServiceRegistry.h"
#include "ServiceTexts.h"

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

using ServiceTexts::Text;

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
        return ServiceTexts::text(Text::RegistryNamed)
            .arg(folder, QLatin1String(ServiceRegistry::folderVariable));
    return ServiceTexts::text(Text::RegistryWithoutSystemd)
        .arg(QLatin1String(ServiceBackEnd::systemdRunFolder), folder);
}

bool RegistryServiceBackEnd::install(const ServiceRecord &record, QString *error)
{
    // A service of the registry runs as whoever starts it: an account asked for would be ignored, and the
    // service would run as root after a root's --start.
    if (!record.account.isEmpty()) {
        QString user;
        QString group;
        if (AccountAccess::resolve(record.account, &user, &group, error))
            *error = ServiceTexts::text(Text::RegistryHasNoAccounts).arg(record.name, user);
        return false;
    }
    const QString folder = ServiceRegistry::folder();
    if (!QDir().mkpath(folder)) {
        *error = ServiceTexts::text(Text::CannotCreate).arg(folder);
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
        *error = ServiceTexts::text(Text::CannotWrite).arg(settings.fileName());
        return false;
    }
    return true;
}

bool RegistryServiceBackEnd::uninstall(const QString &name, QString *error)
{
    if (!isInstalled(name)) {
        *error = ServiceTexts::text(Text::NotInstalled).arg(name);
        return false;
    }
    if (isRunning(name))
        stop(name, error);
    QFile::remove(ServiceRegistry::pidPath(name));
    QFile record(ServiceRegistry::recordPath(name));
    if (!record.remove()) {
        *error = ServiceTexts::text(Text::CannotRemove).arg(record.fileName(), record.errorString());
        return false;
    }
    return true;
}

bool RegistryServiceBackEnd::start(const QString &name, const QStringList &arguments, QString *error)
{
    if (!isInstalled(name)) {
        *error = ServiceTexts::text(Text::NotInstalled).arg(name);
        return false;
    }
    if (isRunning(name)) {
        *error = ServiceTexts::text(Text::RunsAlready).arg(name);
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
    // What the service says while it starts is kept: a start-up that fails says why there, also when
    // it could not even make its log folder. The service stops writing there once it has started.
    const QString output = ServiceRegistry::startOutputPath(name);
    QFile::remove(output);
    // A registry that takes no file could record neither the service's words nor its PID; said here
    // with its folder and reason (Qt's own refusal of the redirection names neither).
    QFile outputFile(output);
    if (!outputFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = ServiceTexts::text(Text::CannotWriteBecause).arg(output, outputFile.errorString());
        return false;
    }
    outputFile.close();
    process.setStandardErrorFile(output);
    qint64 pid = 0;
    if (!process.startDetached(&pid)) {
        *error = ServiceTexts::text(Text::CannotRun).arg(path, process.errorString());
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
            const QString reason = ServiceRegistry::startOutputReason(name);
            *error = reason.isEmpty() ? ServiceTexts::text(Text::SaidNothing).arg(name)
                                      : ServiceTexts::text(Text::EndedDuringStartup).arg(name, reason);
            return false;
        }
        // The caller ends: the service goes on starting, or ends, by itself.
        if (QThread::currentThread()->isInterruptionRequested()) {
            if (!ours)
                *error = ServiceTexts::text(Text::StartNotWaitedFor).arg(name);
            return ours;
        }
        if (deadline.hasExpired()) {
            if (ours)
                return true; // it runs and can be stopped: its start-up is merely slow
            // A service whose PID is not recorded could not be stopped later: it is stopped now.
            ::kill(static_cast<pid_t>(pid), SIGTERM);
            *error = ServiceTexts::text(Text::PidNotRecorded).arg(name, ServiceRegistry::pidPath(name));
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
        *error = ServiceTexts::text(Text::DoesNotRun).arg(name);
        return false;
    }
    if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0) {
        *error =
            ServiceTexts::text(Text::CannotSignal).arg(pid).arg(QString::fromLocal8Bit(std::strerror(errno)));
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
