#include "ServiceBase.h"

#include "ServiceController.h"
#include "ServiceRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>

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
    if (argc > 1 && std::strcmp(argv[1], "-e") == 0) {
        createApplication(argc, argv);
        start();
        const int result = executeApplication();
        stop();
        return result;
    }
    return runService();
}

int ServiceBase::installSelf()
{
    const QString path = ownExecutablePath(argv[0]);
    const QString folder = ServiceRegistry::folder();
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "The service %s could not be installed: cannot create %s\n",
                     name.toLocal8Bit().constData(), folder.toLocal8Bit().constData());
        return -1;
    }
    {
        QSettings record(ServiceRegistry::recordPath(name), QSettings::IniFormat);
        record.setValue(QStringLiteral("Service/Name"), name);
        record.setValue(QStringLiteral("Service/Description"), description);
        record.setValue(QStringLiteral("Service/Path"), path);
        record.setValue(QStringLiteral("Service/StartType"),
                        startType == AutoStartup ? QStringLiteral("auto") : QStringLiteral("manual"));
        record.setValue(QStringLiteral("Service/Account"),
                        argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString());
        record.sync();
        if (record.status() != QSettings::NoError) {
            std::fprintf(stderr, "The service %s could not be installed\n", name.toLocal8Bit().constData());
            return -1;
        }
    }
    std::printf("The service %s has been installed under: %s\n", name.toLocal8Bit().constData(),
                path.toLocal8Bit().constData());
    return 0;
}

int ServiceBase::runService()
{
    ServiceController controller(name);
    if (!controller.isInstalled()) {
        std::fprintf(stderr, "The service %s could not start: it is not installed\n",
                     name.toLocal8Bit().constData());
        return -1;
    }
    // Record our own PID, so a service started by a unit file (not by the controller) is seen running.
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
    createApplication(argc, argv);
    start();
    const int result = executeApplication();
    stop();
    if (controller.recordedPid() == ownPid.toLongLong())
        QFile::remove(pidFile);
    return result;
}
