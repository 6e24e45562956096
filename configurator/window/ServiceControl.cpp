#include "ServiceControl.h"

#include "FirewallRules.h"
#include "FirewallRunner.h"
#include "ServiceController.h"

namespace {

// The user's text, followed by what the service manager answered when it said why (systemd refusing a
// user without rights, a unit whose start failed).
QString withAnswer(const QString &text, const QString &answer)
{
    return answer.isEmpty() ? text : text + QStringLiteral(" Ответ: ") + answer;
}

QString installService(const QString &name, const QString &program, ServiceBackEnd *backEnd)
{
    QString answer;
    if (!ServiceController::install(program, QString(), QString(), &answer) ||
        !ServiceController(name, backEnd).isInstalled())
        return withAnswer(QStringLiteral("Не удалось установить службу %1 (%2).").arg(name, program), answer);
    return QString();
}

// The service is stopped once its process is gone; a stop that has not seen it go failed.
QString stopService(const QString &name, ServiceBackEnd *backEnd)
{
    ServiceController service(name, backEnd);
    if (!service.isRunning())
        return QString();
    service.stop();
    if (service.isRunning())
        return withAnswer(QStringLiteral("Служба %1 не остановилась.").arg(name), service.lastError());
    return QString();
}

QString startService(const QString &name, ServiceBackEnd *backEnd)
{
    ServiceController service(name, backEnd);
    if (service.isRunning())
        return QString();
    if (!service.isInstalled())
        return QStringLiteral("Служба %1 не установлена.").arg(name);
    if (!service.start())
        return withAnswer(QStringLiteral("Не удалось запустить службу %1.").arg(name), service.lastError());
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

void ServiceControl::setServiceBackEnd(ServiceBackEnd *backEnd)
{
    services = backEnd;
}

bool ServiceControl::install()
{
    return launch([name = name, program = program,
                   backEnd = services] { return installService(name, program, backEnd); },
                  [this] { addFirewallRules(); });
}

bool ServiceControl::uninstall()
{
    return launch(
        [name = name, backEnd = services] {
            ServiceController service(name, backEnd);
            if (service.isInstalled() && !service.uninstall())
                return withAnswer(QStringLiteral("Не удалось удалить службу %1.").arg(name),
                                  service.lastError());
            return QString();
        },
        [this] { deleteFirewallRules(); });
}

bool ServiceControl::start()
{
    return launch([name = name, backEnd = services] { return startService(name, backEnd); });
}

bool ServiceControl::stop()
{
    return launch([name = name, backEnd = services] { return stopService(name, backEnd); });
}

bool ServiceControl::restart()
{
    return launch([name = name, program = program, backEnd = services] {
        if (!ServiceController(name, backEnd).isInstalled()) {
            const QString failure = installService(name, program, backEnd);
            if (!failure.isEmpty())
                return failure;
        }
        const QString failure = stopService(name, backEnd);
        if (!failure.isEmpty())
            return failure + QStringLiteral(" Служба не запущена заново.");
        return startService(name, backEnd);
    });
}

void ServiceControl::addFirewallRules()
{
    for (const FirewallRules::Direction direction :
         {FirewallRules::Direction::In, FirewallRules::Direction::Out})
        firewall->run(FirewallRules::program(), FirewallRules::addRule(name, maker, program, direction));
}

void ServiceControl::deleteFirewallRules()
{
    firewall->run(FirewallRules::program(), FirewallRules::deleteRule(name));
}
