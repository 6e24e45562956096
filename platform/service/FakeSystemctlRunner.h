#pragma once

#include "SystemctlRunner.h"

#include <QFile>
#include <QList>
#include <QMutex>
#include <QMutexLocker>

// A systemctl for tests: records every argument list it is given, in order, runs nothing, and answers
// as systemctl does (its texts and exit codes) for one unit, whose state it keeps: loaded or not, the
// active state, enabled or not, its main PID. daemon-reload loads the unit when its file stands in the
// unit folder (Description= and ExecStart= are read from it); start, stop, enable and disable change
// the state. A refusal answers every request that changes something as systemd answers a user without
// rights; a failing start answers as a unit whose program ran and ended during its start-up (a new
// invocation, left restarting), and the journal then holds what the program said (setJournal).
class FakeSystemctlRunner : public SystemctlRunner
{
public:
    enum Refusal
    {
        NoRefusal,
        AccessDenied,
        StartFails
    };

    explicit FakeSystemctlRunner(const QString &unitFolder,
                                 const QString &unit = QStringLiteral("ServerTorv.service"))
        : folder(unitFolder), unitName(unit)
    {}

    Answer run(const QStringList &arguments, int) override
    {
        QMutexLocker lock(&mutex);
        given.append(arguments);
        QStringList words;
        for (const QString &argument : arguments) {
            if (!argument.startsWith(QLatin1String("--")))
                words << argument;
        }
        const QString verb = words.value(0);
        const QString unit = words.value(1);
        const bool ours = unit == unitName;
        const QByteArray u = unit.toUtf8();
        const bool changes = verb == QLatin1String("start") || verb == QLatin1String("stop") ||
                             verb == QLatin1String("enable") || verb == QLatin1String("disable") ||
                             verb == QLatin1String("daemon-reload");
        if (changes && refusal == AccessDenied) {
            if (verb == QLatin1String("start") || verb == QLatin1String("stop"))
                return failure(1, "Failed to " + verb.toUtf8() + ' ' + u +
                                      ": Access denied\nSee system logs and "
                                      "'systemctl status " +
                                      u + "' for details.\n");
            if (verb == QLatin1String("daemon-reload"))
                return failure(1, "Failed to reload daemon: Access denied\n");
            return failure(1, "Failed to " + verb.toUtf8() + " unit: Access denied\n");
        }
        if (verb == QLatin1String("daemon-reload"))
            return reload();
        if (verb == QLatin1String("show")) {
            if (!ours || !loaded)
                return success("MainPID=0\nLoadState=not-found\nDescription=" + u +
                               "\nExecStart=\nInvocationID=\n");
            return success("MainPID=" + QByteArray::number(pid) + "\nInvocationID=" + invocation +
                           "\nLoadState=loaded\nDescription=" + description.toUtf8() +
                           "\nExecStart={ path=" + executable.toUtf8() + " ; argv[]=" + executable.toUtf8() +
                           " ; ignore_errors=no ; start_time=[n/a] ; stop_time=[n/a] ; "
                           "pid=0 ; code=(null) ; status=0/0 }\n");
        }
        if (verb == QLatin1String("is-active")) {
            const QByteArray state = ours && loaded ? active : QByteArray("inactive");
            return {state == "active" ? 0 : 3, state + '\n', {}};
        }
        if (verb == QLatin1String("is-enabled")) {
            if (!ours || !loaded)
                return failure(1, "Failed to get unit file state for " + u + ": No such file or directory\n");
            return {enabled ? 0 : 1, enabled ? "enabled\n" : "disabled\n", {}};
        }
        if (verb == QLatin1String("start")) {
            if (!ours || !loaded)
                return failure(5, "Failed to start " + u + ": Unit " + u + " not found.\n");
            if (refusal == StartFails) {
                // Ran, ended, and is being started again by Restart=on-failure.
                invocation = QByteArray::number(++invocations, 16).rightJustified(32, '0');
                active = "activating";
                return failure(1, "Job for " + u +
                                      " failed because the control process exited with error "
                                      "code.\nSee \"systemctl status " +
                                      u + "\" and \"journalctl -xeu " + u + "\" for details.\n");
            }
            if (active != "active") {
                pid = nextPid++;
                invocation = QByteArray::number(++invocations, 16).rightJustified(32, '0');
            }
            active = "active";
            return success({});
        }
        if (verb == QLatin1String("stop")) {
            if (!ours || !loaded)
                return failure(5, "Failed to stop " + u + ": Unit " + u + " not loaded.\n");
            active = "inactive";
            pid = 0;
            return success({});
        }
        if (verb == QLatin1String("enable") || verb == QLatin1String("disable")) {
            if (!ours || !QFile::exists(unitPath()))
                return failure(1,
                               "Failed to " + verb.toUtf8() + " unit: Unit file " + u + " does not exist.\n");
            const bool enabling = verb == QLatin1String("enable");
            QByteArray said;
            if (enabling && !enabled)
                said = "Created symlink /etc/systemd/system/multi-user.target.wants/" + u + " \xe2\x86\x92 " +
                       unitPath().toUtf8() + ".\n";
            if (!enabling && enabled)
                said = "Removed \"/etc/systemd/system/multi-user.target.wants/" + u + "\".\n";
            enabled = enabling;
            return {0, {}, said};
        }
        return failure(1, "Unknown command verb " + verb.toUtf8() + ".\n");
    }

    // journalctl: what the unit's program said, for a query that names the unit (_SYSTEMD_UNIT=).
    Answer journal(const QStringList &arguments, int) override
    {
        QMutexLocker lock(&mutex);
        journalQueries.append(arguments);
        return arguments.contains(QStringLiteral("_SYSTEMD_UNIT=") + unitName) ? success(said) : success({});
    }

    void setJournal(const QByteArray &lines)
    {
        QMutexLocker lock(&mutex);
        said = lines;
    }
    QList<QStringList> journalCommands() const
    {
        QMutexLocker lock(&mutex);
        return journalQueries;
    }
    // The unit's active state as is-active reports it.
    QByteArray activeState() const
    {
        QMutexLocker lock(&mutex);
        return active;
    }

    void setRefusal(Refusal kind)
    {
        QMutexLocker lock(&mutex);
        refusal = kind;
    }
    // A unit already loaded and in this state, as systemd would report it.
    void setUnit(const QString &unitDescription, const QString &path, const QByteArray &activeState,
                 bool isEnabled, qint64 mainPid)
    {
        QMutexLocker lock(&mutex);
        loaded = true;
        description = unitDescription;
        executable = path;
        active = activeState;
        enabled = isEnabled;
        pid = mainPid;
    }

    QList<QStringList> commands() const
    {
        QMutexLocker lock(&mutex);
        return given;
    }
    void clear()
    {
        QMutexLocker lock(&mutex);
        given.clear();
    }

private:
    static Answer success(const QByteArray &out) { return {0, out, {}}; }
    static Answer failure(int code, const QByteArray &err) { return {code, {}, err}; }
    QString unitPath() const { return folder + QLatin1Char('/') + unitName; }

    Answer reload()
    {
        QFile file(unitPath());
        loaded = file.open(QIODevice::ReadOnly);
        if (!loaded) {
            active = "inactive";
            enabled = false;
            return success({});
        }
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QString text = QString::fromUtf8(line);
            if (text.startsWith(QLatin1String("Description=")))
                description = text.mid(12).replace(QLatin1String("%%"), QLatin1String("%"));
            if (text.startsWith(QLatin1String("ExecStart=\"")))
                executable = text.mid(11)
                                 .section(QLatin1Char('"'), 0, 0)
                                 .replace(QLatin1String("%%"), QLatin1String("%"));
        }
        return success({});
    }

    mutable QMutex mutex;
    QString folder;
    QString unitName;
    QList<QStringList> given;
    Refusal refusal = NoRefusal;
    bool loaded = false;
    QString description;
    QString executable;
    QByteArray active = "inactive";
    bool enabled = false;
    qint64 pid = 0;
    qint64 nextPid = 4242;
    QByteArray invocation;
    int invocations = 0;
    QByteArray said;
    QList<QStringList> journalQueries;
};
