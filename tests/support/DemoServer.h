#pragma once

#include "TestFolders.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// The demo's installation as processes of their own: the console simulator (ConsoleSim) playing the
// demo's scenario ("demo.ini") on a free port, and the built ServerTorv polling it from a temporary
// folder written as DemoFolder writes it (DemoSite), with its client port free as well. Both end with
// the process that started them, also when it is killed. Nothing here needs the caller's event loop to
// run while the simulator is told something, so a caller whose thread is held up can still raise alarms.
//
//   DemoServer demo;
//   QVERIFY2(demo.start(workstationPassword, operatorPassword), qPrintable(demo.errorText()));
//   demo.tell("raise tamper\n");   // the intrusion controller's case opened
class DemoServer
{
public:
    DemoServer();
    ~DemoServer();
    DemoServer(const DemoServer &) = delete;
    DemoServer &operator=(const DemoServer &) = delete;

    // Writes the server's folder and starts the simulator and the server, which then accepts clients.
    bool start(const QString &workstationPassword, const QString &operatorPassword);
    QString errorText() const { return error; }

    TestProgramFolder &serverFolder() { return server; }
    quint16 clientPort() const { return port; }
    // The simulator's process: its output says when it answered what (lines "answer <n> <µs>").
    QProcess &simulator() { return sim; }
    // A command line for the simulator, written before this returns.
    bool tell(const QByteArray &line);
    // The operator client's folder for this server: the shipped data and sounds, and a server list
    // naming this server (as serverIndex) with the passwords given to start; the program's data folder
    // is set to it. False when a file could not be written.
    bool prepareClient(TestProgramFolder &client, quint8 serverIndex) const;

private:
    bool fail(const QString &why);
    bool prepare(const QString &workstationPassword, const QString &operatorPassword);

    TestProgramFolder server;
    QTemporaryDir registry;
    QString scenarioPath;
    quint16 port = 0;
    QProcess sim;
    QProcess serverProcess;
    QString workstationSecret;
    QString operatorSecret;
    QString error;
};
