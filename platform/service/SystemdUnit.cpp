#include "SystemdUnit.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <grp.h>
#include <pwd.h>

namespace {

// A path systemd runs and enters as written: absolute, without what it refuses in a command, and not
// ending in a blank (a unit's values lose their trailing blanks).
bool usablePath(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(path).isAbsolute() || folder.endsWith(QLatin1Char(' ')) ||
        folder.endsWith(QLatin1Char('\t')))
        return false;
    for (const QChar c : path) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QLatin1Char('"') || c == QLatin1Char('\'') ||
            c == QLatin1Char('\\'))
            return false;
    }
    return true;
}

// "%" starts a specifier in unit values; "%%" is a plain percent sign.
QString literal(QString value)
{
    return value.replace(QLatin1Char('%'), QStringLiteral("%%"));
}

bool legalAccountName(const QString &name)
{
    static const QRegularExpression form(QStringLiteral("^[A-Za-z_][A-Za-z0-9_.-]{0,31}$"));
    return form.match(name).hasMatch();
}

} // namespace

namespace SystemdUnit {

QString fileName(const QString &serviceName)
{
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9:_.-]{1,200}$"));
    return form.match(serviceName).hasMatch() ? serviceName + QStringLiteral(".service") : QString();
}

bool resolveAccount(const QString &account, QString *user, QString *group, QString *error)
{
    const QStringList parts = account.split(QLatin1Char(':'));
    if (parts.size() > 2 || !legalAccountName(parts.first()) ||
        (parts.size() == 2 && !legalAccountName(parts.at(1)))) {
        *error = QStringLiteral("\"%1\" is not an account name (user or user:group)").arg(account);
        return false;
    }
    const QByteArray userName = parts.first().toLocal8Bit();
    const passwd *entry = ::getpwnam(userName.constData());
    if (!entry) {
        *error = QStringLiteral("the host has no user %1").arg(parts.first());
        return false;
    }
    QString groupName;
    if (parts.size() == 2) {
        if (!::getgrnam(parts.at(1).toLocal8Bit().constData())) {
            *error = QStringLiteral("the host has no group %1").arg(parts.at(1));
            return false;
        }
        groupName = parts.at(1);
    } else {
        const struct group *primary = ::getgrgid(entry->pw_gid);
        if (!primary) {
            *error = QStringLiteral("the primary group of %1 has no name").arg(parts.first());
            return false;
        }
        groupName = QString::fromLocal8Bit(primary->gr_name);
    }
    *user = parts.first();
    *group = groupName;
    return true;
}

QString text(const ServiceRecord &record, const QString &user, const QString &group, QString *error)
{
    if (fileName(record.name).isEmpty()) {
        *error = QStringLiteral("\"%1\" is not a unit name").arg(record.name);
        return QString();
    }
    if (!usablePath(record.executable)) {
        *error = QStringLiteral("systemd cannot run \"%1\": use an absolute path without quotes, backslashes "
                                "or control characters")
                     .arg(record.executable);
        return QString();
    }
    if (record.description.contains(QLatin1Char('\n'))) {
        *error = QStringLiteral("the description is not one line");
        return QString();
    }
    QStringList lines{
        QStringLiteral("[Unit]"), QStringLiteral("Description=") + literal(record.description),
        QStringLiteral("Wants=network-online.target"), QStringLiteral("After=network-online.target"),
        QString(), QStringLiteral("[Service]"),
        // systemctl start fails when the executable cannot be run, not only later.
        QStringLiteral("Type=exec"), QStringLiteral("ExecStart=\"%1\"").arg(literal(record.executable)),
        QStringLiteral("WorkingDirectory=") + literal(QFileInfo(record.executable).absolutePath())};
    if (!user.isEmpty()) {
        lines << QStringLiteral("User=") + user << QStringLiteral("Group=") + group;
        // Root holds every capability; an account gets only the one it needs to set an unset clock.
        if (record.setsHostClock)
            lines << QStringLiteral("AmbientCapabilities=CAP_SYS_TIME");
    }
    lines << QStringLiteral("Restart=on-failure");
    if (record.openFileLimit > 0)
        lines << QStringLiteral("LimitNOFILE=%1").arg(record.openFileLimit);
    lines << QStringLiteral("KillSignal=SIGTERM") << QStringLiteral("TimeoutStopSec=%1").arg(stopTimeoutSec)
          << QString() << QStringLiteral("[Install]") << QStringLiteral("WantedBy=multi-user.target");
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace SystemdUnit
