/*
 * Stores autostart entries as desktop files, with the file system as the only state besides an
 * optional fixed folder. Each operation resolves its path anew through entryPath() and folder(),
 * so a changed environment moves later calls to another folder. write() takes its bytes from
 * entryText(), which passes the program path through quoting and then escaping.
 */
#include "XdgAutoStartStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// A value of a desktop entry: backslashes and control characters escaped, so a value never spills
// into a line of its own.
QString escapedValue(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else
            out += c;
    }
    return out;
}

// One argument of an Exec key: in double quotes, with '"', '`', '$' and '\' escaped inside them, and
// '%' doubled (a lone '%' starts a field code).
QString quotedArgument(const QString &argument)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            out += QLatin1Char('%');
        out += c;
    }
    return out + QLatin1Char('"');
}

} // namespace

XdgAutoStartStore::XdgAutoStartStore(const QString &folder) : fixedFolder(folder) {}

XdgAutoStartStore::~XdgAutoStartStore() = default;

QString XdgAutoStartStore::folder() const
{
    if (!fixedFolder.isEmpty())
        return fixedFolder;
    const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative value is ignored: cfg leads to .config/autostart under the home folder, /srv/cfg
    // to /srv/cfg/autostart.
    const QString base = !configHome.isEmpty() && QDir::isAbsolutePath(configHome)
                             ? configHome
                             : QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/autostart");
}

QString XdgAutoStartStore::entryPath(const QString &name) const
{
    return folder() + QLatin1Char('/') + name + QStringLiteral(".desktop");
}

QByteArray XdgAutoStartStore::entryText(const QString &programPath)
{
    // The path is quoted first and escaped second, since a reader undoes the two in the opposite
    // order: /opt/a$b becomes "/opt/a\$b" and then "/opt/a\\$b". Both values go into one arg()
    // call, which replaces in a single pass, so a %2 inside a file name stays as it is.
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=%1\n"
                                        "Exec=%2\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(escapedValue(QFileInfo(programPath).fileName()),
                                  escapedValue(quotedArgument(programPath)));
    return text.toUtf8();
}

bool XdgAutoStartStore::exists(const QString &name) const
{
    return QFileInfo(entryPath(name)).isFile();
}

bool XdgAutoStartStore::write(const QString &name, const QString &programPath)
{
    // A slash in the name would lead out of the folder; mkpath() also succeeds when the folder is
    // already there.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || !QDir().mkpath(folder()))
        return false;
    // QSaveFile writes to a temporary file and replaces the entry at commit(), so a failure before
    // that leaves an older entry intact.
    QSaveFile file(entryPath(name));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = entryText(programPath);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool XdgAutoStartStore::remove(const QString &name)
{
    const QString path = entryPath(name);
    if (!QFileInfo::exists(path))
        return true;
    return QFile::remove(path);
}
