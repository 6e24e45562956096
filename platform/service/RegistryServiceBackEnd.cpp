#include "RegistryServiceBackEnd.h"

#include "AccountAccess.h"
#include "KernelTables.h"
#include "ProcessLock.h"
#include "ServiceBase.h"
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

// Where the process a PID record names is, seen from this process.
struct Presence
{
    enum State
    {
        None,      // no record, or its process has certainly ended
        Runs,      // it runs the service, as pid here
        OutOfSight // it may run, in a PID namespace this process cannot see into (outside its container)
    };
    State state = None;
    qint64 pid = 0; // for Runs
    ServiceRegistry::PidRecord record;
};

Presence locate(const QString &name, const QString &executable)
{
    Presence presence;
    presence.record = ServiceRegistry::readPid(name);
    const ServiceRegistry::PidRecord &record = presence.record;
    if (record.pid <= 0)
        return presence;
    const auto runs = [&](qint64 pid) {
        presence.state = Presence::Runs;
        presence.pid = pid;
        return presence;
    };
    const quint64 own = KernelTables::pidNamespace();
    if (record.pidNamespace == 0 || record.pidNamespace == own) {
        if (pidRunsService(record.pid, executable))
            return runs(record.pid);
        // A record of an older kit names no namespace: read in a container, it may be the host's.
        if (record.pidNamespace != 0 || KernelTables::seesEveryProcess())
            return presence;
    } else {
        // Written in another namespace: a container's, which this one sees into, or one outside.
        const qint64 here = KernelTables::processInNamespace(record.pidNamespace, record.pid);
        if (here > 0)
            return pidRunsService(here, executable) ? runs(here) : presence;
        if (here == 0 && KernelTables::seesEveryProcess())
            return presence;
    }
    // Out of sight: the lock a server holds on its program folder for its whole life tells what it can.
    // A kernel that names no holder's PID names one outside; a free lock, or one held here, is not the
    // recorded server's once that has started (it takes the lock during its start-up).
    KernelTables::Sight sight = KernelTables::Sight::Blind;
    const qint64 holder = ProcessLock::heldBy(ServiceBase::instanceLockPath(executable, name), &sight);
    const bool notHeldFromOutside = holder >= 0 && sight == KernelTables::Sight::Whole;
    presence.state = notHeldFromOutside && record.started ? Presence::None : Presence::OutOfSight;
    return presence;
}

} // namespace

using ServiceTexts::Text;

bool RegistryServiceBackEnd::isInstalled(const QString &name)
{
    return QFileInfo::exists(ServiceRegistry::recordPath(name));
}

qint64 RegistryServiceBackEnd::mainPid(const QString &name)
{
    return locate(name, executablePath(name)).pid;
}

bool RegistryServiceBackEnd::isRunning(const QString &name)
{
    // A service out of sight is never said to have stopped: only where it is seen may it be.
    return isInstalled(name) && locate(name, executablePath(name)).state != Presence::None;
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
    const Presence presence = locate(name, executablePath(name));
    // Removed, it would leave the service running where it runs with nothing to stop it by.
    if (presence.state == Presence::OutOfSight) {
        *error = ServiceTexts::text(Text::RunsOutOfSight).arg(name);
        return false;
    }
    if (presence.state == Presence::Runs)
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
    const QString path = executablePath(name);
    const Presence presence = locate(name, path);
    if (presence.state != Presence::None) {
        *error =
            ServiceTexts::text(presence.state == Presence::Runs ? Text::RunsAlready : Text::RunsOutOfSight)
                .arg(name);
        return false;
    }
    // What an earlier process left behind is not this start's.
    ServiceRegistry::removePid(name, presence.record);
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
        const bool ours = ServiceRegistry::names(record, pid);
        if (ours && record.started)
            return true;
        if (!pidRunsService(pid, path)) {
            ServiceRegistry::removePidOf(name, pid);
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
    const QString executable = executablePath(name);
    const Presence presence = locate(name, executable);
    if (presence.state == Presence::OutOfSight) {
        *error = ServiceTexts::text(Text::RunsOutOfSight).arg(name);
        return false;
    }
    if (presence.state == Presence::None) {
        ServiceRegistry::removePid(name, presence.record);
        *error = ServiceTexts::text(Text::DoesNotRun).arg(name);
        return false;
    }
    const qint64 pid = presence.pid;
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
    // The service removes its record as it ends; one it could not is removed here, not one a start
    // wrote meanwhile.
    ServiceRegistry::removePid(name, presence.record);
    return true;
}
