#pragma once

#include "VadazData.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class TestProgramFolder;

// The built ServerTorv as a child process ("-e") on a program folder of its own, for tests and
// benchmarks that face the whole server from outside: the given consoles, workstation 1 known by its
// address 127.0.0.1 (any client on loopback logs in as it, or, with an armid, one naming it from there)
// with every console, and free ports for the operator clients, the web API (or 0, web off) and the
// console bridge.
class ServerProcess
{
public:
    static const QString workstationPassword;

    ServerProcess();
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // Writes the folder; false when anything could not be written. With an armid the workstation is known
    // by that name and its address together, so that other names from its address are unknown ones.
    bool prepare(const QList<VadazData> &consoles, bool web = true, const QString &armid = QString());
    // Starts the server and waits until a client can log in.
    bool start(int timeoutMs = 20000);
    // Starts the server without waiting for anything.
    bool launch();
    // Runs in the child before the server's program starts (signal dispositions, resource limits).
    void setChildSetup(const std::function<void()> &setup) { childSetup = setup; }
    // Everything the server wrote to its standard error since it was first launched: its log lines, also
    // those its log files could not take.
    QString errorOutput();
    // SIGTERM; true when the server ended within the time, normally and with status 0.
    bool stop(int timeoutMs);

    qint64 pid() const { return process.processId(); }
    bool isRunning() const { return process.state() == QProcess::Running; }
    qint64 residentKiB() const;
    // The text of a file of the server's log folder ("Critical.log", "Connections.log", ...).
    QString logText(const QString &name) const;
    // A path in the program folder (after prepare), for files of a test's own such as scripts.
    QString filePath(const QString &relative) const;
    // The SHA-1 of the workstation's password, as a client answers the challenge with it.
    static QByteArray secret();

    // A new client logs in and lists its consoles; the milliseconds that took, -1 when it failed.
    qint64 listConsolesMs() const;

    // A network console (connection type 7) numbered console, which a server polling it offers over the
    // bridge: its connector answers the challenge with the password "bridge" and the console's
    // description.
    static VadazData networkConsole(quint8 console);
    // A connector from 127.0.0.1 binds to that console over the bridge port: it takes the challenge, sends
    // its answer and gets the bridge's first request, all within the time.
    bool connectorBinds(quint8 console, int timeoutMs) const;

    quint16 serverPort = 0;
    quint16 webPort = 0;
    quint16 bridgePort = 0;

private:
    QTemporaryDir registry;
    std::unique_ptr<TestProgramFolder> folder;
    QString program;
    QProcess process;
    std::function<void()> childSetup;
    QByteArray errors;
    QString workstationName; // the armid the workstation is known by, with its address
};
