/*
 * Passes each request about a named service to a back end, and installs by running the service's
 * own executable, which registers itself through ServiceBase. No state of the service is kept
 * here, so each query asks the back end anew. Only uninstall, start and stop touch the stored
 * error, clearing it first so that lastError speaks of the latest of them.
 */
#include "ServiceController.h"

#include "ServiceBackEnd.h"
#include "ServiceTexts.h"

#include <QProcess>

#include <cstdio>

ServiceController::ServiceController(const QString &name, ServiceBackEnd *backEnd)
    : name(name), given(backEnd)
{}

ServiceBackEnd &ServiceController::backEnd() const
{
    // The back end given is not owned and must outlive this controller.
    return given ? *given : ServiceBackEnd::forHost();
}

bool ServiceController::isInstalled() const
{
    return backEnd().isInstalled(name);
}

qint64 ServiceController::recordedPid() const
{
    return backEnd().mainPid(name);
}

bool ServiceController::isRunning() const
{
    return backEnd().isRunning(name);
}

QString ServiceController::serviceDescription() const
{
    return backEnd().description(name);
}

QString ServiceController::serviceFilePath() const
{
    return backEnd().executablePath(name);
}

ServiceController::StartupType ServiceController::startupType() const
{
    return backEnd().startsAutomatically(name) ? AutoStartup : ManualStartup;
}

bool ServiceController::install(const QString &serviceFilePath, const QString &account,
                                const QString &password, QString *answer)
{
    using ServiceTexts::Text;
    // All three are passed even when empty: ServiceBase reads an empty account as none given.
    const QStringList arguments{QStringLiteral("-i"), account, password};
    QProcess process;
    // The installation run says what it did in this process's language.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(ServiceTexts::languageVariable),
                       ServiceTexts::languageCode(ServiceTexts::language()));
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    if (answer)
        process.setProcessChannelMode(QProcess::MergedChannels);
    else
        process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(serviceFilePath, arguments);
    QString failure;
    // The wait for the end has no time limit; a run that crashed has no meaningful exit code, so
    // it counts as a failure of its own.
    if (!process.waitForStarted())
        failure = ServiceTexts::text(Text::InstallRunNotStarted).arg(serviceFilePath, process.errorString());
    else if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit)
        failure = ServiceTexts::text(Text::InstallRunCrashed).arg(serviceFilePath);
    if (answer) {
        // Otherwise it has said what happened itself.
        *answer = failure.isEmpty() ? QString::fromLocal8Bit(process.readAll()).trimmed() : failure;
    } else if (!failure.isEmpty()) {
        std::fprintf(stderr, "%s\n", failure.toLocal8Bit().constData());
    }
    // A refused installation ends normally with status 1: no failure text, yet false.
    return failure.isEmpty() && process.exitCode() == 0;
}

bool ServiceController::uninstall()
{
    error.clear();
    return backEnd().uninstall(name, &error);
}

bool ServiceController::start(const QStringList &arguments)
{
    error.clear();
    return backEnd().start(name, arguments, &error);
}

int ServiceController::stopTimeoutMs()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("TORV_SERVICE_STOP_TIMEOUT_MS", &ok);
    // Unset, "abc", "0" and "-5" all give 30000; "1500" gives 1500.
    return ok && ms > 0 ? ms : 30000;
}

bool ServiceController::stop()
{
    error.clear();
    return backEnd().stop(name, &error);
}
