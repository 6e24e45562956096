#include "ServiceControl.h"

#include "FirewallRules.h"
#include "FirewallRunner.h"
#include "ServiceController.h"
#include "ServiceTexts.h"

namespace {

// The user's text, followed by the reason the service kit gave (in Russian: the kit speaks the
// configurator's language) or the service manager's own answer (systemd refusing a user without
// rights, a unit whose start failed), when there is one.
QString withReason(const QString &text, const QString &reason)
{
    return reason.isEmpty() ? text : text + QStringLiteral(" Причина: ") + reason;
}

// What an installation run said beyond the line that it was installed: a note for the user (nothing
// starts the service at boot on a host without systemd).
QString installNote(const QString &name, const QString &answer)
{
    const QString installed = ServiceTexts::text(ServiceTexts::Text::Installed).arg(name, QString());
    QStringList notes;
    for (const QString &line : answer.split(QLatin1Char('\n'))) {
        const QString text = line.trimmed();
        if (!text.isEmpty() && !text.startsWith(installed))
            notes << text;
    }
    return notes.join(QLatin1Char('\n'));
}

using Outcome = ServiceControl::Outcome;

Outcome installService(const QString &name, const QString &program, ServiceBackEnd *backEnd)
{
    QString answer;
    if (!ServiceController::install(program, QString(), QString(), &answer) ||
        !ServiceController(name, backEnd).isInstalled())
        return withReason(QStringLiteral("Не удалось установить службу %1 (%2).").arg(name, program), answer);
    Outcome installed(QString(), installNote(name, answer));
    installed.installed = true;
    return installed;
}

// The service is stopped once its process is gone; a stop that has not seen it go failed.
QString stopService(const QString &name, ServiceBackEnd *backEnd)
{
    ServiceController service(name, backEnd);
    if (!service.isRunning())
        return QString();
    service.stop();
    if (service.isRunning())
        return withReason(QStringLiteral("Служба %1 не остановилась.").arg(name), service.lastError());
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
        return withReason(QStringLiteral("Не удалось запустить службу %1.").arg(name), service.lastError());
    return QString();
}

} // namespace

ServiceControl::ServiceControl(const QString &serviceName, const QString &serverProgram,
                               const QString &makerAddress, QObject *parent)
    : QObject(parent), name(serviceName), program(serverProgram), maker(makerAddress),
      firewall(&FirewallRunner::system())
{
    // The kit's reasons and notes reach the user in the configurator's language.
    ServiceTexts::setLanguage(ServiceTexts::Language::Russian);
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

bool ServiceControl::launch(std::function<Outcome()> work)
{
    if (busy)
        return false;
    busy = true;
    emit busyChanged(true);
    QMetaObject::invokeMethod(worker, [this, work = std::move(work)] {
        const Outcome outcome = work();
        QMetaObject::invokeMethod(
            this,
            [this, outcome] {
                busy = false;
                if (!outcome.failure.isEmpty())
                    emit failed(outcome.failure);
                if (!outcome.note.isEmpty())
                    emit noted(outcome.note);
                // No rules for a service that was not installed, and a service that could not be
                // removed keeps its own.
                if (outcome.installed)
                    addFirewallRules();
                if (outcome.removed)
                    deleteFirewallRules();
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
    return launch([name = name, program = program, backEnd = services] {
        return installService(name, program, backEnd);
    });
}

bool ServiceControl::uninstall()
{
    return launch([name = name, backEnd = services] {
        ServiceController service(name, backEnd);
        if (service.isInstalled() && !service.uninstall())
            return Outcome(
                withReason(QStringLiteral("Не удалось удалить службу %1.").arg(name), service.lastError()));
        Outcome removed;
        removed.removed = true;
        return removed;
    });
}

bool ServiceControl::start()
{
    return launch([name = name, backEnd = services] { return Outcome(startService(name, backEnd)); });
}

bool ServiceControl::stop()
{
    return launch([name = name, backEnd = services] { return Outcome(stopService(name, backEnd)); });
}

bool ServiceControl::restart()
{
    return launch([name = name, program = program, backEnd = services] {
        Outcome outcome;
        if (!ServiceController(name, backEnd).isInstalled()) {
            outcome = installService(name, program, backEnd);
            if (!outcome.failure.isEmpty())
                return outcome;
        }
        // Installed or not, what follows decides only the failure.
        outcome.failure = stopService(name, backEnd);
        if (!outcome.failure.isEmpty())
            outcome.failure += QStringLiteral(" Служба не запущена заново.");
        else
            outcome.failure = startService(name, backEnd);
        return outcome;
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
