#include "SystemdServiceBackEnd.h"

#include "AccountAccess.h"
#include "ProcessLock.h"
#include "ServiceBase.h"
#include "ServiceTexts.h"
#include "SystemctlRunner.h"
#include "SystemdUnit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <unistd.h>

namespace {

constexpr int queryTimeoutMs = 10000;
// A start or a stop waits for systemd's job; a stop may last the unit's whole stop time.
constexpr int jobTimeoutMs = (SystemdUnit::stopTimeoutSec + 30) * 1000;
// Never a password prompt: a request without rights is refused, and the refusal is shown.
const QString noPrompt = QStringLiteral("--no-ask-password");

// The executable of "systemctl show"'s ExecStart value: "{ path=/opt/torv/ServerTorv ; argv[]=... }".
QString pathOfExecStart(const QString &value)
{
    const QString key = QStringLiteral("path=");
    const int from = value.indexOf(key);
    if (from < 0)
        return QString();
    const int to = value.indexOf(QStringLiteral(" ;"), from);
    return value.mid(from + key.size(), to < 0 ? -1 : to - from - key.size()).trimmed();
}

} // namespace

using ServiceTexts::Text;

SystemdServiceBackEnd::SystemdServiceBackEnd(SystemctlRunner &runner, const QString &folder, bool root)
    : runner(runner), folder(folder), root(root)
{}

bool SystemdServiceBackEnd::isRootProcess()
{
    return ::geteuid() == 0;
}

QMap<QString, QString> SystemdServiceBackEnd::properties(const QString &name)
{
    QMap<QString, QString> values;
    const QString unit = SystemdUnit::fileName(name);
    if (unit.isEmpty())
        return values;
    const SystemctlRunner::Answer answer = runner.run(
        {QStringLiteral("show"), QStringLiteral("--property=LoadState,Description,ExecStart,MainPID"), unit},
        queryTimeoutMs);
    if (!answer.ok())
        return values;
    for (const QByteArray &line : answer.out.split('\n')) {
        const int equals = line.indexOf('=');
        if (equals > 0)
            values.insert(QString::fromLatin1(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
    }
    return values;
}

bool SystemdServiceBackEnd::isInstalled(const QString &name)
{
    return properties(name).value(QStringLiteral("LoadState")) == QLatin1String("loaded");
}

bool SystemdServiceBackEnd::isRunning(const QString &name)
{
    const QString unit = SystemdUnit::fileName(name);
    if (unit.isEmpty())
        return false;
    const QByteArray state = runner.run({QStringLiteral("is-active"), unit}, queryTimeoutMs).out.trimmed();
    // Not stopped: "inactive", "failed" and no answer are stopped.
    return state == "active" || state == "activating" || state == "deactivating" || state == "reloading";
}

QString SystemdServiceBackEnd::description(const QString &name)
{
    const QMap<QString, QString> values = properties(name);
    return values.value(QStringLiteral("LoadState")) == QLatin1String("loaded")
               ? values.value(QStringLiteral("Description"))
               : QString();
}

QString SystemdServiceBackEnd::executablePath(const QString &name)
{
    const QMap<QString, QString> values = properties(name);
    return values.value(QStringLiteral("LoadState")) == QLatin1String("loaded")
               ? pathOfExecStart(values.value(QStringLiteral("ExecStart")))
               : QString();
}

bool SystemdServiceBackEnd::startsAutomatically(const QString &name)
{
    const QString unit = SystemdUnit::fileName(name);
    if (unit.isEmpty())
        return false;
    const QByteArray state = runner.run({QStringLiteral("is-enabled"), unit}, queryTimeoutMs).out.trimmed();
    return state == "enabled" || state == "enabled-runtime";
}

qint64 SystemdServiceBackEnd::mainPid(const QString &name)
{
    return properties(name).value(QStringLiteral("MainPID")).toLongLong();
}

bool SystemdServiceBackEnd::request(const QStringList &arguments, int timeoutMs, QString *error)
{
    const SystemctlRunner::Answer answer = runner.run(QStringList{noPrompt} + arguments, timeoutMs);
    if (answer.ok())
        return true;
    const QString said = answer.text();
    *error = said.isEmpty() ? ServiceTexts::text(Text::SystemctlFailed).arg(arguments.join(QLatin1Char(' ')))
                            : ServiceTexts::text(Text::SystemctlAnswered).arg(said);
    return false;
}

bool SystemdServiceBackEnd::install(const ServiceRecord &record, QString *error)
{
    if (!root) {
        *error = ServiceTexts::text(Text::SystemdNeedsRoot).arg(record.executable);
        return false;
    }
    QString user;
    QString group;
    if (!record.account.isEmpty() && !AccountAccess::resolve(record.account, &user, &group, error))
        return false;
    // Such a service would end at once and be restarted for ever (Restart=on-failure).
    for (const QString &written : record.writableFolders) {
        if (!user.isEmpty() && !AccountAccess::canWrite(user, group, written, error)) {
            *error += ServiceTexts::text(Text::AccountMustWrite)
                          .arg(QDir::cleanPath(record.writableFolders.first()));
            return false;
        }
    }
    const QString text = SystemdUnit::text(record, user, group, error);
    if (text.isEmpty())
        return false;
    const QString path = folder + QLatin1Char('/') + SystemdUnit::fileName(record.name);
    const bool existed = QFile::exists(path);
    QSaveFile file(path);
    const QByteArray bytes = text.toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = ServiceTexts::text(Text::CannotWriteBecause).arg(path, file.errorString());
        return false;
    }
    if (!request({QStringLiteral("daemon-reload")}, queryTimeoutMs, error)) {
        // A new unit systemd did not take is not left behind.
        if (!existed)
            QFile::remove(path);
        return false;
    }
    const QString unit = SystemdUnit::fileName(record.name);
    // A reinstalled service follows the start type asked now.
    return request({record.autoStart ? QStringLiteral("enable") : QStringLiteral("disable"), unit},
                   queryTimeoutMs, error);
}

bool SystemdServiceBackEnd::uninstall(const QString &name, QString *error)
{
    const QString unit = SystemdUnit::fileName(name);
    if (unit.isEmpty() || !isInstalled(name)) {
        *error = ServiceTexts::text(Text::NotInstalled).arg(name);
        return false;
    }
    if (isRunning(name) && !stop(name, error))
        return false;
    if (!request({QStringLiteral("disable"), unit}, queryTimeoutMs, error))
        return false;
    QFile file(folder + QLatin1Char('/') + unit);
    if (file.exists() && !file.remove()) {
        *error = ServiceTexts::text(Text::CannotRemove).arg(file.fileName(), file.errorString());
        return false;
    }
    return request({QStringLiteral("daemon-reload")}, queryTimeoutMs, error);
}

bool SystemdServiceBackEnd::start(const QString &name, const QStringList &arguments, QString *error)
{
    const QString unit = SystemdUnit::fileName(name);
    if (unit.isEmpty()) {
        *error = ServiceTexts::text(Text::NotUnitName).arg(name);
        return false;
    }
    // systemd runs the unit's command as written.
    if (!arguments.isEmpty()) {
        *error = ServiceTexts::text(Text::NoStartArguments);
        return false;
    }
    // systemd reports a started unit once its program runs, not whether it got through its start-up: a
    // second instance of the program on the same folder would refuse a moment later and be restarted
    // in vain. It is not started.
    if (!isRunning(name)) {
        const QString executable = executablePath(name);
        const qint64 holder =
            executable.isEmpty() ? 0 : ProcessLock::heldBy(ServiceBase::instanceLockPath(executable, name));
        if (holder != 0) {
            const QString folder = QFileInfo(executable).absolutePath();
            *error = holder > 0 ? ServiceTexts::text(Text::ProgramFolderInUse).arg(name, folder).arg(holder)
                                : ServiceTexts::text(Text::ProgramFolderInUseUnknownPid).arg(name, folder);
            return false;
        }
    }
    return request({QStringLiteral("start"), unit}, jobTimeoutMs, error);
}

bool SystemdServiceBackEnd::stop(const QString &name, QString *error)
{
    const QString unit = SystemdUnit::fileName(name);
    if (unit.isEmpty()) {
        *error = ServiceTexts::text(Text::NotUnitName).arg(name);
        return false;
    }
    // A stop job that ended leaves the unit stopped; a unit still active was not stopped (no refusal).
    return request({QStringLiteral("stop"), unit}, jobTimeoutMs, error) && !isRunning(name);
}
