#include "ServiceBase.h"

#include "ServiceBackEnd.h"
#include "ServiceController.h"
#include "ServiceRegistry.h"
#include "ServiceTexts.h"
#include "SystemdNotify.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <unistd.h>

namespace {

// The service whose PID this process has recorded (ServiceBase::endingAbruptly); empty when none.
QString recordedService;

void say(std::FILE *to, const QString &text)
{
    std::fprintf(to, "%s\n", text.toLocal8Bit().constData());
    std::fflush(to);
}

} // namespace

using ServiceTexts::Text;

ServiceBase::ServiceBase(int argc, char **argv, const QString &name) : argc(argc), argv(argv), name(name) {}

ServiceBase::~ServiceBase() = default;

QString ServiceBase::ownExecutable(const char *argv0)
{
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (!self.isEmpty())
        return self;
    return QFileInfo(QFile::decodeName(argv0)).absoluteFilePath();
}

void ServiceBase::endingAbruptly()
{
    if (recordedService.isEmpty())
        return;
    ServiceRegistry::removePidOf(recordedService, static_cast<qint64>(::getpid()));
    recordedService.clear();
}

void ServiceBase::setOutput(std::FILE *toOut, std::FILE *toErr)
{
    out = toOut;
    err = toErr;
}

ServiceBackEnd &ServiceBase::backEnd() const
{
    return given ? *given : ServiceBackEnd::forHost();
}

QString ServiceBase::instanceLockPath(const QString &executable, const QString &serviceName)
{
    return QFileInfo(executable).absolutePath() + QLatin1Char('/') + serviceName + QStringLiteral(".lock");
}

int ServiceBase::exec()
{
    if (argc > 1 && std::strcmp(argv[1], "-i") == 0)
        return installSelf();
    if (argc > 1 && std::strcmp(argv[1], "-e") == 0)
        return runApplication();
    return runService();
}

int ServiceBase::installSelf()
{
    ServiceRecord record;
    record.name = name;
    record.description = description;
    record.executable = ownExecutable(argv[0]);
    record.autoStart = startType == AutoStartup;
    record.account = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    record.writableFolders = writableFolders(record.executable);
    record.writtenPaths = writtenPaths(record.executable);
    record.readPaths = readPaths(record.executable);
    record.replacedPaths = replacedPaths(record.executable);
    record.replacedPathLimit = replacedPathLimit();
    record.openFileLimit = openFiles;
    record.setsHostClock = hostClock;
    ServiceBackEnd &manager = backEnd();
    QString error;
    if (!manager.install(record, &error)) {
        say(err, ServiceTexts::text(Text::InstallFailed).arg(name, error));
        return refusedStatus;
    }
    say(out, ServiceTexts::text(Text::Installed).arg(name, record.executable));
    // Asked to start with the machine where nothing will start it: the installer must know.
    const QString noBootStart = manager.noBootStart();
    if (record.autoStart && !noBootStart.isEmpty())
        say(out, ServiceTexts::text(Text::NoBootStart).arg(name, noBootStart));
    return 0;
}

int ServiceBase::runService()
{
    ServiceBackEnd &manager = backEnd();
    ServiceController controller(name, &manager);
    if (!controller.isInstalled()) {
        say(err, ServiceTexts::text(Text::NotInstalledToStart).arg(name));
        return refusedStatus;
    }
    // systemd records the service's process itself; the registry knows it only from the PID file.
    if (!manager.serviceRecordsItsPid())
        return runApplication();
    // A second run beside the service's own would take its PID record over: the service could then be
    // neither seen nor stopped.
    if (controller.isRunning()) {
        // One outside this container has no PID here.
        const qint64 pid = controller.recordedPid();
        say(err, pid > 0 ? ServiceTexts::text(Text::ServiceRunsAlready).arg(name).arg(pid)
                         : ServiceTexts::text(Text::ServiceRunsOutOfSight).arg(name));
        return refusedStatus;
    }
    // Record our own PID, so a service started by hand (not by the controller) is seen running.
    // A service whose PID is not recorded could be neither seen nor stopped: it does not start.
    const qint64 ownPid = static_cast<qint64>(::getpid());
    QString error;
    if (!ServiceRegistry::writePid(name, ownPid, false, &error)) {
        say(err, ServiceTexts::text(Text::CannotStart).arg(name, error));
        return refusedStatus;
    }
    recordedService = name;
    const int result = runApplication(true);
    ServiceRegistry::removePidOf(name, ownPid);
    recordedService.clear();
    return result;
}

int ServiceBase::runApplication(bool recordStart)
{
    createApplication(argc, argv);
    start();
    QString error;
    if (recordStart) {
        if (!ServiceRegistry::writePid(name, static_cast<qint64>(::getpid()), true, &error))
            say(err, ServiceTexts::text(Text::StartNotRecorded).arg(name, error));
        // The start-up's words are kept for the controller; what the service says later is in its logs.
        ServiceRegistry::endStartOutput(name);
    }
    // Where systemd waits for it (Type=notify), its start counts from here, not from the program's exec.
    SystemdNotify::notify(QByteArrayLiteral("READY=1"));
    const int result = executeApplication();
    SystemdNotify::notify(QByteArrayLiteral("STOPPING=1"));
    stop();
    return result;
}
