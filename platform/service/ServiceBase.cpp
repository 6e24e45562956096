#include "ServiceBase.h"

#include "ServiceBackEnd.h"
#include "ServiceController.h"
#include "ServiceRegistry.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <unistd.h>

namespace {

QString ownExecutablePath(const char *argv0)
{
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (!self.isEmpty())
        return self;
    return QFileInfo(QString::fromLocal8Bit(argv0)).absoluteFilePath();
}

} // namespace

ServiceBase::ServiceBase(int argc, char **argv, const QString &name) : argc(argc), argv(argv), name(name) {}

ServiceBase::~ServiceBase() = default;

void ServiceBase::setOutput(std::FILE *toOut, std::FILE *toErr)
{
    out = toOut;
    err = toErr;
}

ServiceBackEnd &ServiceBase::backEnd() const
{
    return given ? *given : ServiceBackEnd::forHost();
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
    record.executable = ownExecutablePath(argv[0]);
    record.autoStart = startType == AutoStartup;
    record.account = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    record.writableFolders = writableFolders(record.executable);
    record.openFileLimit = openFiles;
    record.setsHostClock = hostClock;
    ServiceBackEnd &manager = backEnd();
    QString error;
    if (!manager.install(record, &error)) {
        std::fprintf(err, "The service %s could not be installed: %s\n", name.toLocal8Bit().constData(),
                     error.toLocal8Bit().constData());
        std::fflush(err);
        return -1;
    }
    std::fprintf(out, "The service %s has been installed under: %s\n", name.toLocal8Bit().constData(),
                 record.executable.toLocal8Bit().constData());
    // Asked to start with the machine where nothing will start it: the installer must know.
    const QString noBootStart = manager.noBootStart();
    if (record.autoStart && !noBootStart.isEmpty())
        std::fprintf(
            out, "Nothing will start the service %s at boot: %s. Start it with --start after each boot.\n",
            name.toLocal8Bit().constData(), noBootStart.toLocal8Bit().constData());
    std::fflush(out);
    return 0;
}

int ServiceBase::runService()
{
    ServiceBackEnd &manager = backEnd();
    ServiceController controller(name, &manager);
    if (!controller.isInstalled()) {
        std::fprintf(err, "The service %s could not start: it is not installed\n",
                     name.toLocal8Bit().constData());
        std::fflush(err);
        return -1;
    }
    // systemd records the service's process itself; the registry knows it only from the PID file.
    if (!manager.serviceRecordsItsPid())
        return runApplication();
    // Record our own PID, so a service started by hand (not by the controller) is seen running.
    // A service whose PID is not recorded could be neither seen nor stopped: it does not start.
    const qint64 ownPid = static_cast<qint64>(::getpid());
    QString error;
    if (!ServiceRegistry::writePid(name, ownPid, false, &error)) {
        std::fprintf(err, "The service %s could not start: %s\n", name.toLocal8Bit().constData(),
                     error.toLocal8Bit().constData());
        std::fflush(err);
        return -1;
    }
    const int result = runApplication(true);
    if (controller.recordedPid() == ownPid)
        QFile::remove(ServiceRegistry::pidPath(name));
    return result;
}

int ServiceBase::runApplication(bool recordStart)
{
    createApplication(argc, argv);
    start();
    QString error;
    if (recordStart && !ServiceRegistry::writePid(name, static_cast<qint64>(::getpid()), true, &error)) {
        std::fprintf(err, "The service %s runs, but its start could not be recorded: %s\n",
                     name.toLocal8Bit().constData(), error.toLocal8Bit().constData());
        std::fflush(err);
    }
    const int result = executeApplication();
    stop();
    return result;
}
