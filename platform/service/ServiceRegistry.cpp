#include "ServiceRegistry.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace ServiceRegistry {

namespace {

constexpr const char *startedWord = "started";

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
    record.started = lines.value(1).trimmed() == startedWord;
    return record;
}

bool writePid(const QString &serviceName, qint64 pid, bool started, QString *error)
{
    QSaveFile file(pidPath(serviceName));
    QByteArray text = QByteArray::number(pid) + '\n';
    if (started)
        text += QByteArray(startedWord) + '\n';
    if (file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit())
        return true;
    *error =
        QStringLiteral("its PID could not be recorded in %1: %2").arg(file.fileName(), file.errorString());
    return false;
}

} // namespace ServiceRegistry
