#include "ServiceBase.h"

#include "ServiceBackEnd.h"
#include "ServiceController.h"
#include "ServiceRegistry.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdio>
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
    record.openFileLimit = openFiles;
    record.setsHostClock = hostClock;
    QString error;
    if (!ServiceBackEnd::forHost().install(record, &error)) {
        std::fprintf(stderr, "The service %s could not be installed: %s\n", name.toLocal8Bit().constData(),
                     error.toLocal8Bit().constData());
        return -1;
    }
    std::printf("The service %s has been installed under: %s\n", name.toLocal8Bit().constData(),
                record.executable.toLocal8Bit().constData());
    return 0;
}

int ServiceBase::runService()
{
    ServiceBackEnd &backEnd = ServiceBackEnd::forHost();
    ServiceController controller(name, &backEnd);
    if (!controller.isInstalled()) {
        std::fprintf(stderr, "The service %s could not start: it is not installed\n",
                     name.toLocal8Bit().constData());
        return -1;
    }
    // systemd records the service's process itself; the registry knows it only from the PID file.
    if (!backEnd.serviceRecordsItsPid())
        return runApplication();
    // Record our own PID, so a service started by hand (not by the controller) is seen running.
    // A service whose PID is not recorded could be neither seen nor stopped: it does not start.
    const QString pidFile = ServiceRegistry::pidPath(name);
    const QByteArray ownPid = QByteArray::number(static_cast<qint64>(::getpid()));
    {
        QSaveFile file(pidFile);
        const QByteArray line = ownPid + '\n';
        if (!file.open(QIODevice::WriteOnly) || file.write(line) != line.size() || !file.commit()) {
            std::fprintf(stderr, "The service %s could not start: its PID could not be recorded in %s: %s\n",
                         name.toLocal8Bit().constData(), pidFile.toLocal8Bit().constData(),
                         file.errorString().toLocal8Bit().constData());
            return -1;
        }
    }
    const int result = runApplication();
    if (controller.recordedPid() == ownPid.toLongLong())
        QFile::remove(pidFile);
    return result;
}

int ServiceBase::runApplication()
{
    createApplication(argc, argv);
    start();
    const int result = executeApplication();
    stop();
    return result;
}
