#include "SystemdUnit.h"

#include "ServiceTexts.h"

#include <QFileInfo>
#include <QRegularExpression>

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

} // namespace

namespace SystemdUnit {

QString fileName(const QString &serviceName)
{
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9:_.-]{1,200}$"));
    return form.match(serviceName).hasMatch() ? serviceName + QStringLiteral(".service") : QString();
}

QString text(const ServiceRecord &record, const QString &user, const QString &group, QString *error)
{
    if (fileName(record.name).isEmpty()) {
        *error = ServiceTexts::text(ServiceTexts::Text::NotUnitName).arg(record.name);
        return QString();
    }
    if (!usablePath(record.executable)) {
        *error = ServiceTexts::text(ServiceTexts::Text::SystemdCannotRunPath).arg(record.executable);
        return QString();
    }
    if (record.description.contains(QLatin1Char('\n'))) {
        *error = ServiceTexts::text(ServiceTexts::Text::DescriptionNotOneLine);
        return QString();
    }
    QStringList lines{
        QStringLiteral("[Unit]"), QStringLiteral("Description=") + literal(record.description),
        QStringLiteral("Wants=network-online.target"), QStringLiteral("After=network-online.target"),
        QString(), QStringLiteral("[Service]"),
        // systemctl start waits until the service says its start-up has ended (SystemdNotify), and fails
        // when it ends before that: a start-up that cannot go on is the start's failure, not later news.
        QStringLiteral("Type=notify"), QStringLiteral("ExecStart=\"%1\"").arg(literal(record.executable)),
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
    lines << QStringLiteral("TimeoutStartSec=%1").arg(startTimeoutSec) << QStringLiteral("KillSignal=SIGTERM")
          << QStringLiteral("TimeoutStopSec=%1").arg(stopTimeoutSec) << QString()
          << QStringLiteral("[Install]") << QStringLiteral("WantedBy=multi-user.target");
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace SystemdUnit
