#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

class QProcess;

// Where the built programs are (TORV_BIN_DIR from CTest, else the build's bin folder).
QString binDir();
QString binPath(const QString &program);

// Starts a program with the service registry kept in registryDir (so no test touches the real one).
void startProgram(QProcess &process, const QString &program, const QStringList &args,
                  const QString &registryDir);

// A program run to its end (startProgram, waiting up to 30 s): its exit status (-1 when it crashed or
// did not end, and was killed) and what it said.
struct ProgramRun
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
ProgramRun runProgram(const QString &program, const QStringList &args, const QString &registryDir);

// Makes the process, once started, run as that account (its user and group, no other groups): as a
// service account would run a program. Only root may; the child ends with status 127 otherwise.
void runAsAccount(QProcess &process, unsigned user, unsigned group);

// The command line (program first) that runs program with args in a PID namespace of its own, with its
// own /proc, as a container runs it: processes outside are out of its sight. As the account user:group
// (no other groups) unless user is 0. Empty, with the reason in why, where this host does not let the
// test make one (only root may; unshare and setpriv are util-linux's).
QStringList inPidNamespace(const QString &program, const QStringList &args, unsigned user, unsigned group,
                           QString *why);

// Every file under the folder, its subfolders included, by path with its bytes: what a program wrote
// shows as a difference between two calls.
QMap<QString, QByteArray> filesUnder(const QString &folder);

// A temporary program folder: a copy of a built program with the shipped "Data/" beside it, so the
// program takes the folder as its data folder. In-process tests use dataDir() with AppPaths.
class TestProgramFolder
{
public:
    TestProgramFolder();
    bool isValid() const { return dir.isValid(); }
    QString path() const { return dir.path(); }
    QString filePath(const QString &relative) const { return dir.filePath(relative); }

    // Copies the program (and, when it exists, the build's Data/ folder) into the folder; returns its path.
    QString installProgram(const QString &program);
    // Copies the build's shipped Data/ files into the folder.
    bool copyShippedData();
    // Points the server's three listeners (client TCP, WebSocket, console bridge) at free loopback
    // ports in "Base/config.ini", so a ServerTorv started here meets no other.
    bool useFreeServerPorts();
    // The operator client's options file ("Base/CConfig.ini"): a value written before its window is built.
    void setClientOption(const QString &key, const QVariant &value);
    // The operator client starts as on a first start: no options, layout or server list.
    void forgetClientSettings();

private:
    QTemporaryDir dir;
};
