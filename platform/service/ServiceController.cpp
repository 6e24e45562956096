#include "ServiceController.h"

#include "ServiceBackEnd.h"

#include <QProcess>

#include <cstdio>

ServiceController::ServiceController(const QString &name, ServiceBackEnd *backEnd)
    : name(name), given(backEnd)
{}

ServiceBackEnd &ServiceController::backEnd() const
{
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
    const QStringList arguments{QStringLiteral("-i"), account, password};
    if (!answer) {
        const int code = QProcess::execute(serviceFilePath, arguments);
        // -2: it did not run, -1: it crashed; otherwise it has said what happened itself.
        if (code < 0)
            std::fprintf(stderr, "The installation run of %s %s\n", serviceFilePath.toLocal8Bit().constData(),
                         code == -2 ? "could not be started" : "crashed");
        return code == 0;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(serviceFilePath, arguments);
    if (!process.waitForStarted()) {
        *answer = process.errorString();
        return false;
    }
    process.waitForFinished(-1);
    *answer = QString::fromLocal8Bit(process.readAll()).trimmed();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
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
    return ok && ms > 0 ? ms : 30000;
}

bool ServiceController::stop()
{
    error.clear();
    return backEnd().stop(name, &error);
}
