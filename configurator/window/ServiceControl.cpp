#include "ServiceControl.h"

#include "FirewallRules.h"
#include "FirewallRunner.h"
#include "ServiceController.h"

namespace {

QString installService(const QString &name, const QString &program)
{
    if (!ServiceController::install(program) || !ServiceController(name).isInstalled())
        return QStringLiteral("Не удалось установить службу %1 (%2).").arg(name, program);
    return QString();
}

// The service is stopped once its process is gone; a stop that has not seen it go failed.
QString stopService(const QString &name)
{
    ServiceController service(name);
    if (!service.isRunning())
        return QString();
    service.stop();
    if (service.isRunning())
        return QStringLiteral("Служба %1 не остановилась.").arg(name);
    return QString();
}

QString startService(const QString &name)
{
    ServiceController service(name);
    if (service.isRunning())
        return QString();
    if (!service.isInstalled())
        return QStringLiteral("Служба %1 не установлена.").arg(name);
    if (!service.start())
        return QStringLiteral("Не удалось запустить службу %1.").arg(name);
    return QString();
}

} // namespace

ServiceControl::ServiceControl(const QString &serviceName, const QString &serverProgram,
                               const QString &makerAddress, QObject *parent)
    : QObject(parent), name(serviceName), program(serverProgram), maker(makerAddress),
      firewall(&FirewallRunner::system())
{
    thread.setObjectName(QStringLiteral("ServiceControl"));
    worker = new QObject;
    worker->moveToThread(&thread);
    connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    thread.start();
}

ServiceControl::~ServiceControl()
{
    thread.requestInterruption();
    thread.quit();
    thread.wait();
}

void ServiceControl::setFirewallRunner(FirewallRunner *runner)
{
    firewall = runner ? runner : &FirewallRunner::system();
}

bool ServiceControl::launch(std::function<QString()> work, std::function<void()> then)
{
    if (busy)
        return false;
    busy = true;
    emit busyChanged(true);
    QMetaObject::invokeMethod(worker, [this, work = std::move(work), then = std::move(then)] {
        const QString failure = work();
        QMetaObject::invokeMethod(
            this,
            [this, failure, then] {
                busy = false;
                if (!failure.isEmpty())
                    emit failed(failure);
                if (then)
                    then();
                emit busyChanged(false);
                emit finished();
            },
            Qt::QueuedConnection);
    });
    return true;
}

bool ServiceControl::install()
{
    return launch([name = name, program = program] { return installService(name, program); },
                  [this] { addFirewallRules(); });
}

bool ServiceControl::uninstall()
{
    return launch(
        [name = name] {
            ServiceController service(name);
            if (service.isInstalled() && !service.uninstall())
                return QStringLiteral("Не удалось удалить службу %1.").arg(name);
            return QString();
        },
        [this] { deleteFirewallRules(); });
}

bool ServiceControl::start()
{
    return launch([name = name] { return startService(name); });
}

bool ServiceControl::stop()
{
    return launch([name = name] { return stopService(name); });
}

bool ServiceControl::restart()
{
    return launch([name = name, program = program] {
        if (!ServiceController(name).isInstalled()) {
            const QString failure = installService(name, program);
            if (!failure.isEmpty())
                return failure;
        }
        const QString failure = stopService(name);
        if (!failure.isEmpty())
            return failure + QStringLiteral(" Служба не запущена заново.");
        return startService(name);
    });
}

void ServiceControl::addFirewallRules()
{
    for (const FirewallRules::Direction direction : {FirewallRules::Direction::In, FirewallRules::Direction::Out})
        firewall->run(FirewallRules::program(), FirewallRules::addRule(name, maker, program, direction));
}

void ServiceControl::deleteFirewallRules()
{
    firewall->run(FirewallRules::program(), FirewallRules::deleteRule(name));
}
