/*
 * Keeps what is known of a service in files of one folder, named after it: its record, its PID
 * file and the output of its start-up. ServiceBase writes the PID file before the start-up and
 * again, marked started, once start has returned; it then ends the start output and, after the
 * run, removes the PID file. Readers get an empty PID record when that file is missing or its
 * first line is no positive number.
 */
#include "ServiceRegistry.h"

#include "KernelTables.h"
#include "ServiceBackEnd.h"
#include "ServiceTexts.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ServiceRegistry {

namespace {

constexpr const char *startedWord = "started";
constexpr const char *namespaceWord = "pid-namespace ";
// What is read of a start-up's output: its reason is in the first lines, and a server that logged much
// before it ended says nothing more useful further on.
constexpr qint64 startOutputReadBytes = 64 * 1024;

} // namespace

QString folder()
{
    const QString env = qEnvironmentVariable(folderVariable);
    if (!env.isEmpty())
        return QDir::cleanPath(env);
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/torv-services");
}

QString recordPath(const QString &serviceName)
{
    return folder() + QLatin1Char('/') + serviceName + QStringLiteral(".ini");
}

QString pidPath(const QString &serviceName)
{
    return folder() + QLatin1Char('/') + serviceName + QStringLiteral(".pid");
}

QString startOutputPath(const QString &serviceName)
{
    return folder() + QLatin1Char('/') + serviceName + QStringLiteral(".start.log");
}

void endStartOutput(const QString &serviceName)
{
    struct stat output;
    struct stat errors;
    // Same device and inode means standard error is the start-up's file; a service started by hand
    // keeps its terminal.
    if (::stat(QFile::encodeName(startOutputPath(serviceName)).constData(), &output) != 0 ||
        ::fstat(STDERR_FILENO, &errors) != 0 || output.st_dev != errors.st_dev ||
        output.st_ino != errors.st_ino)
        return;
    // The copy dup2 makes does not carry O_CLOEXEC, so standard error stays open in programs the
    // service launches.
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nowhere < 0)
        return;
    ::dup2(nowhere, STDERR_FILENO);
    ::close(nowhere);
}

QString startOutputReason(const QString &serviceName)
{
    QFile file(startOutputPath(serviceName));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return ServiceBackEnd::startupReason(file.read(startOutputReadBytes));
}

PidRecord readPid(const QString &serviceName)
{
    PidRecord record;
    QFile file(pidPath(serviceName));
    if (!file.open(QIODevice::ReadOnly))
        return record;
    const QList<QByteArray> lines = file.readAll().split('\n');
    bool ok = false;
    const qint64 pid = lines.value(0).trimmed().toLongLong(&ok);
    if (!ok || pid <= 0)
        return record;
    record.pid = pid;
    // Lines after the PID may come in any order and unknown ones are skipped: "412", "started",
    // "pid-namespace 77" gives PID 412, started, namespace 77.
    for (const QByteArray &line : lines.mid(1)) {
        const QByteArray word = line.trimmed();
        if (word == startedWord)
            record.started = true;
        else if (word.startsWith(namespaceWord))
            record.pidNamespace = word.mid(qsizetype(std::strlen(namespaceWord))).toULongLong();
    }
    return record;
}

bool writePid(const QString &serviceName, qint64 pid, bool started, QString *error)
{
    // QSaveFile replaces the old file only at commit, so a reader finds the old record or the new
    // one, whole.
    QSaveFile file(pidPath(serviceName));
    QByteArray text = QByteArray::number(pid) + '\n';
    // "started" stays the second line, where an older kit looks for it.
    if (started)
        text += QByteArray(startedWord) + '\n';
    if (const quint64 space = KernelTables::pidNamespace())
        text += namespaceWord + QByteArray::number(space) + '\n';
    if (file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit())
        return true;
    *error = ServiceTexts::text(ServiceTexts::Text::PidNotWritten).arg(file.fileName(), file.errorString());
    return false;
}

bool names(const PidRecord &record, qint64 pid)
{
    // A record without a namespace is taken for this one's, as an older kit took every record.
    return record.pid == pid && pid > 0 &&
           (record.pidNamespace == 0 || record.pidNamespace == KernelTables::pidNamespace());
}

void removePid(const QString &serviceName, const PidRecord &record)
{
    // Read again so that a record written by a newer run since the caller read its own stays.
    if (readPid(serviceName) == record)
        QFile::remove(pidPath(serviceName));
}

void removePidOf(const QString &serviceName, qint64 pid)
{
    // The same number in another PID namespace may be another process; the check by names leaves
    // such a record alone.
    const PidRecord record = readPid(serviceName);
    if (names(record, pid))
        removePid(serviceName, record);
}

} // namespace ServiceRegistry
