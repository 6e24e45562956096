#include "SystemdServiceBackEnd.h"

#include "AccountAccess.h"
#include "ProcessLock.h"
#include "ServiceBase.h"
#include "ServiceTexts.h"
#include "SystemctlRunner.h"
#include "SystemdUnit.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

constexpr int queryTimeoutMs = 10000;
// A start or a stop waits for systemd's job, which may last the unit's whole start or stop time.
constexpr int jobTimeoutMs =
    (std::max(SystemdUnit::startTimeoutSec, SystemdUnit::stopTimeoutSec) + 30) * 1000;
// Never a password prompt: a request without rights is refused, and the refusal is shown.
const QString noPrompt = QStringLiteral("--no-ask-password");

// How many paths an account's refusal names; the rest are counted.
constexpr int listedPaths = 8;
// How long a failed start waits for the journal to hold what the service said before it ended.
constexpr int journalWaitMs = 3000;
constexpr int journalPollMs = 100;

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

// A list in words: "a and b and c".
QString listed(const QStringList &items, ServiceTexts::Text joined)
{
    QString text = items.value(0);
    for (qsizetype i = 1; i < items.size(); ++i)
        text = ServiceTexts::text(joined).arg(text, items.at(i));
    return text;
}

// Why the account could not make the file at path, which the service makes anew at each start, with
// what lets it, every cause at once, so that doing as it says is enough: a path longer than limit bytes
// (0: any) or something that is no folder in the folder's place, which only another folder mends; else
// the folder is not there (the service makes none), its file system is mounted read-only, folders on the
// way are closed to the account, or the account may not write it. Empty when none of these.
QString replacedPathRefusal(const QString &path, int limit, const QString &user, const QString &group)
{
    using ServiceTexts::Text;
    const QString folder = QFileInfo(path).absolutePath();
    const QByteArray native = QFile::encodeName(folder);
    const qsizetype bytes = QFile::encodeName(path).size();
    if (limit > 0 && bytes > limit) {
        return ServiceTexts::text(Text::TemporaryFolderTooLong)
            .arg(folder, path, QString::number(bytes), QString::number(limit),
                 QString::number(limit - (bytes - native.size())));
    }
    struct stat st;
    bool missing = false;
    if (::stat(native.constData(), &st) != 0)
        missing = errno == ENOENT || errno == ENOTDIR;
    else if (!S_ISDIR(st.st_mode))
        return ServiceTexts::text(Text::TemporaryNotAFolder).arg(folder);
    struct statvfs mount;
    const bool readOnly =
        !missing && ::statvfs(native.constData(), &mount) == 0 && (mount.f_flag & ST_RDONLY);
    QStringList closed;
    bool writable = true;
    QString error;
    if (!AccountAccess::wayTo(user, group, folder, &closed, &writable, &error))
        return error;
    const QString word = AccountAccess::shellWord(folder);
    const QString make = QStringLiteral("mkdir -p %1 && chown %2:%3 %1").arg(word, user, group);
    QStringList causes;
    QStringList fixes;
    if (missing) {
        causes << ServiceTexts::text(Text::FolderCauseMissing);
        fixes << ServiceTexts::text(Text::FolderFixCreate).arg(make);
    }
    if (readOnly) {
        causes << ServiceTexts::text(Text::FolderCauseReadOnly);
        fixes << ServiceTexts::text(Text::FolderFixMount);
    }
    if (!closed.isEmpty()) {
        const QString folders = listed(closed, Text::ListJoined);
        causes << ServiceTexts::text(Text::FolderCauseClosed).arg(user, group, folders);
        fixes << ServiceTexts::text(Text::FolderFixEnter).arg(folders);
    }
    if (!writable) {
        causes << ServiceTexts::text(Text::FolderCauseUnwritable).arg(user, group);
        fixes << ServiceTexts::text(Text::FolderFixWrite).arg(folder);
    }
    if (causes.size() > 1) {
        return ServiceTexts::text(Text::TemporaryFolderCauses)
            .arg(folder, listed(causes, Text::CausesJoined), listed(fixes, Text::ListJoined));
    }
    if (missing)
        return ServiceTexts::text(Text::TemporaryFolderMissing).arg(folder, make);
    if (readOnly)
        return ServiceTexts::text(Text::TemporaryFolderReadOnly).arg(folder);
    // A folder it may write inside one it may not enter: entering is what it lacks.
    if (!closed.isEmpty()) {
        return ServiceTexts::text(Text::AccountCannotWrite)
                   .arg(user, group, QDir::cleanPath(folder), closed.constFirst(),
                        ServiceTexts::text(Text::FolderNotEnterable)) +
               ServiceTexts::text(Text::AccountMustEnterFolder).arg(folder, closed.constFirst());
    }
    if (!writable) {
        return ServiceTexts::text(Text::AccountCannotWrite)
                   .arg(user, group, QDir::cleanPath(folder), QFileInfo(folder).canonicalFilePath(),
                        ServiceTexts::text(Text::FolderNotWritable)) +
               ServiceTexts::text(Text::AccountMustMakeSocket).arg(folder);
    }
    return QString();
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
    const SystemctlRunner::Answer answer =
        runner.run({QStringLiteral("show"),
                    QStringLiteral("--property=LoadState,Description,ExecStart,MainPID,InvocationID"), unit},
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
    if (!user.isEmpty() && !accountCanUse(record, user, group, error))
        return false;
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

bool SystemdServiceBackEnd::accountCanUse(const ServiceRecord &record, const QString &user,
                                          const QString &group, QString *error)
{
    // Such a service would end at once and be restarted for ever (Restart=on-failure).
    QStringList refusals;
    for (const QString &written : record.writableFolders) {
        // A folder that is there and among the paths it writes is judged with everything in it below;
        // here only the way to it.
        const bool judgedBelow =
            QFileInfo(written).isDir() &&
            std::any_of(record.writtenPaths.cbegin(), record.writtenPaths.cend(), [&](const QString &path) {
                return QDir::cleanPath(path) == QDir::cleanPath(written);
            });
        QString refusal;
        if (!(judgedBelow ? AccountAccess::canEnter(user, group, written, &refusal)
                          : AccountAccess::canWrite(user, group, written, &refusal))) {
            refusals << refusal + ServiceTexts::text(Text::AccountMustWrite)
                                      .arg(QDir::cleanPath(record.writableFolders.first()));
            break;
        }
    }
    // A server run as root before (the quick start, a console run) leaves its lock, logs and journals
    // root's, and files written before their folder was given to the service's group keep root's
    // group: such a service would end at once, or run without its consoles and logins.
    const auto judge = [&](const QStringList &paths, AccountAccess::Use use, Text said) {
        QStringList found;
        QStringList where;
        int more = 0;
        for (const QString &path : paths) {
            const qsizetype before = found.size() + more;
            if (!AccountAccess::refusedBelow(user, group, path, use, listedPaths, &found, &more, error))
                return false;
            if (found.size() + more > before)
                where << AccountAccess::shellWord(QDir::cleanPath(path));
        }
        if (found.isEmpty())
            return true;
        QString list = found.join(QStringLiteral(", "));
        if (more > 0)
            list = ServiceTexts::text(Text::AndMore).arg(list).arg(more);
        refusals << ServiceTexts::text(said).arg(user, group, list, where.join(QLatin1Char(' ')));
        return true;
    };
    if (!judge(record.writtenPaths, AccountAccess::Use::Write, Text::AccountCannotWritePaths) ||
        !judge(record.readPaths, AccountAccess::Use::Read, Text::AccountCannotReadPaths))
        return false;
    // A server run as root and killed leaves its local socket root's in the temporary folder, which
    // only a file's owner may remove from: the service would run without its local channel.
    QStringList leftovers;
    QStringList words;
    for (const QString &path : record.replacedPaths) {
        const qsizetype before = leftovers.size();
        if (!AccountAccess::refusedRemoval(user, group, path, &leftovers, error))
            return false;
        if (leftovers.size() > before)
            words << AccountAccess::shellWord(QDir::cleanPath(path));
    }
    if (!leftovers.isEmpty())
        refusals << ServiceTexts::text(Text::AccountCannotRemove)
                        .arg(user, group, leftovers.join(QStringLiteral(", ")), words.join(QLatin1Char(' ')));
    // And makes them anew there: where it cannot (a temporary folder of root's, one that is not there, a
    // path too long for a socket, a read-only mount) the service would run without its local channel,
    // also once nothing is left to remove. Each folder is named once with all that lets it.
    for (const QString &path : record.replacedPaths) {
        const QString unusable =
            replacedPathRefusal(QDir::cleanPath(path), record.replacedPathLimit, user, group);
        if (!unusable.isEmpty() && !refusals.contains(unusable))
            refusals << unusable;
    }
    if (refusals.isEmpty())
        return true;
    *error = refusals.join(QStringLiteral("; "));
    return false;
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
    const QString ranBefore = properties(name).value(QStringLiteral("InvocationID"));
    const QString since =
        QStringLiteral("@%1").arg(double(QDateTime::currentMSecsSinceEpoch()) / 1000.0, 0, 'f', 3);
    if (request({QStringLiteral("start"), unit}, jobTimeoutMs, error))
        return true;
    // Refused before the program ran (no rights, no unit): systemctl's answer says it all.
    if (properties(name).value(QStringLiteral("InvocationID")) == ranBefore)
        return false;
    // The program ran and ended during its start-up. systemd would start it again and again until its
    // start limit, each time to the same end: it is stopped, and the start answers with its reason.
    QString notStopped;
    request({QStringLiteral("stop"), unit}, jobTimeoutMs, &notStopped);
    const QString reason = saidSince(unit, since);
    if (!reason.isEmpty())
        *error = ServiceTexts::text(Text::EndedDuringStartup).arg(name, reason);
    return false;
}

QString SystemdServiceBackEnd::saidSince(const QString &unit, const QString &since)
{
    // What the service wrote on its output, not what systemd wrote about it.
    const QStringList arguments{QStringLiteral("--no-pager"),
                                QStringLiteral("--quiet"),
                                QStringLiteral("--all"),
                                QStringLiteral("--output=cat"),
                                QStringLiteral("--since=") + since,
                                QStringLiteral("_SYSTEMD_UNIT=") + unit,
                                QStringLiteral("_TRANSPORT=stdout")};
    // journald files a service's last lines a moment after systemd has seen it end.
    const QDeadlineTimer deadline(journalWaitMs);
    for (;;) {
        const QByteArray said = runner.journal(arguments, queryTimeoutMs).out;
        const bool fatal = said.startsWith("Fatal: ") || said.contains("\nFatal: ");
        if (fatal || deadline.hasExpired() || QThread::currentThread()->isInterruptionRequested())
            return ServiceBackEnd::startupReason(said);
        QThread::msleep(journalPollMs);
    }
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
