/*
 * Prepares and runs the built programs for tests. The free functions find a binary, start it with
 * a registry folder in its environment, and can put it in a PID namespace or under another
 * account. TestProgramFolder fills its own folder with a copied program, the data beside it and
 * settings files; installProgram() returns a path that startProgram() and runProgram() accept.
 * Settings belong in place before the program that reads them starts.
 */
#include "TestFolders.h"

#include "TestPeers.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

#include <grp.h>
#include <unistd.h>

QString binDir()
{
    // The environment variable goes before the path compiled in; an empty one counts as unset.
    const QString env = qEnvironmentVariable("TORV_BIN_DIR");
    return env.isEmpty() ? QStringLiteral(TORV_BIN_DIR_DEFAULT) : env;
}

QString binPath(const QString &program)
{
    return binDir() + QLatin1Char('/') + program;
}

void startProgram(QProcess &process, const QString &program, const QStringList &args,
                  const QString &registryDir)
{
    // The set given to a process replaces what it would inherit, so it starts from the whole
    // system environment and adds one entry.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TORV_SERVICE_REGISTRY"), registryDir);
    process.setProcessEnvironment(env);
    process.start(program, args);
}

ProgramRun runProgram(const QString &program, const QStringList &args, const QString &registryDir)
{
    QProcess process;
    startProgram(process, program, args, registryDir);
    ProgramRun run;
    // This is also false when the program could not be started. The result then keeps its initial
    // values and no output; the second wait collects the killed process.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // A crash gives -1, because exitCode() has no meaning unless the program ended normally.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// Returns the whole command, the executable first, or an empty list when it cannot be done here.
// The reason is written through why without a test, so why must not be null.
QStringList inPidNamespace(const QString &program, const QStringList &args, unsigned user, unsigned group,
                           QString *why)
{
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (::geteuid() != 0) {
        *why = QStringLiteral("makes a PID namespace, which only root may do");
        return {};
    }
    if (unshare.isEmpty() || setpriv.isEmpty()) {
        *why = QStringLiteral("needs unshare and setpriv (util-linux) to make a PID namespace");
        return {};
    }
    // The namespace's first process goes with unshare, so a test that kills the command leaves nothing.
    QStringList command{unshare, QStringLiteral("--pid"), QStringLiteral("--fork"),
                        QStringLiteral("--kill-child"), QStringLiteral("--mount-proc")};
    // Being root with both tools present is not enough, for instance in a restricted container, so
    // a trial run of "true" decides. mid(1) makes a copy without the executable, so "true" does
    // not end up in the command.
    if (QProcess::execute(unshare, command.mid(1) << QStringLiteral("true")) != 0) {
        *why = QStringLiteral("this host does not let a test make a PID namespace");
        return {};
    }
    // The switch of account comes inside the namespace, because making the namespace needs root.
    if (user != 0)
        command << setpriv << QStringLiteral("--reuid=%1").arg(user)
                << QStringLiteral("--regid=%1").arg(group) << QStringLiteral("--clear-groups");
    // The "--" ends the options of unshare or setpriv, so arguments of the program that begin with
    // a dash reach it.
    return command << QStringLiteral("--") << program << args;
}

QMap<QString, QByteArray> filesUnder(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        // A file that cannot be opened is listed with empty content, just as an empty file is.
        files.insert(file.fileName(), file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    }
    return files;
}

TestProgramFolder::TestProgramFolder() = default;

QString TestProgramFolder::installProgram(const QString &program)
{
    const QString target = dir.filePath(program);
    // QFile::copy() does not overwrite, so an earlier copy has to go first.
    QFile::remove(target);
    if (!QFile::copy(binPath(program), target))
        return QString();
    QFile::setPermissions(target, QFile::permissions(target) | QFile::ExeOwner | QFile::ExeUser);
    copyShippedData();
    return target;
}

bool TestProgramFolder::copyShippedData()
{
    const QDir source(binDir() + QStringLiteral("/Data"));
    // A build without a Data folder has nothing to copy, which counts as success.
    if (!source.exists())
        return true;
    QDir().mkpath(dir.filePath(QStringLiteral("Data")));
    bool ok = true;
    for (const QFileInfo &info : source.entryInfoList(QDir::Files)) {
        const QString target = dir.filePath(QStringLiteral("Data/") + info.fileName());
        QFile::remove(target);
        // The copy stands left of the && so that it still runs after an earlier file failed.
        ok = QFile::copy(info.absoluteFilePath(), target) && ok;
    }
    return ok;
}

bool TestProgramFolder::useFreeServerPorts()
{
    const QList<quint16> ports = freeTcpPorts(3);
    if (ports.size() != 3)
        return false;
    QSettings config(dir.filePath(QStringLiteral("Base/config.ini")), QSettings::IniFormat);
    config.setValue(QStringLiteral("Options/serverPort"), ports.at(0));
    config.setValue(QStringLiteral("Options/webPort"), ports.at(1));
    config.setValue(QStringLiteral("Options/serverPortPKU"), ports.at(2));
    // Writes the file now, so that status() covers the writing too.
    config.sync();
    return config.status() == QSettings::NoError;
}

void runAsAccount(QProcess &process, unsigned user, unsigned group)
{
    // The modifier runs in the child between fork and exec, so it must be set before the start.
    // The user id is changed last, since without root the groups can no longer be changed. _exit()
    // leaves without running the exit handlers copied from the test.
    process.setChildProcessModifier([user, group] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid_t(group)) != 0 || ::setuid(uid_t(user)) != 0)
            ::_exit(127);
    });
}

void TestProgramFolder::setClientOption(const QString &key, const QVariant &value)
{
    // The change is written when this local object is destroyed, at the latest on return.
    QSettings settings(filePath(QStringLiteral("Base/CConfig.ini")), QSettings::IniFormat);
    settings.setValue(key, value);
}

void TestProgramFolder::forgetClientSettings()
{
    // A file that does not exist is no error here, so this may be called before the client has
    // ever run.
    for (const char *file : {"Base/CConfig.ini", "Base/CConfigGUI.ini", "Base/CConfig.bin"})
        QFile::remove(filePath(QString::fromLatin1(file)));
}
