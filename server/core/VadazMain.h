#pragma once

#include "ServerConsoles.h"
#include "ServerSettings.h"

#include <QObject>
#include <QPointer>

class QThread;
class ScriptThread;
class VadazServer;

// The server core object. Its constructor performs the server's start-up in a fixed order: logs, data
// file registry, data folders, name tables, settings, consoles with their polling threads, the script
// thread, the client services with the wiring of every console to them, their timers and listeners.
// Its destructor takes the server down in order, asking every thread to finish and waiting for it.
// There is no other entry into the server.
class VadazMain : public QObject
{
    Q_OBJECT
public:
    explicit VadazMain(QObject *parent = nullptr);
    ~VadazMain() override;

    static constexpr const char *applicationVersion = "2.15.3";
    static constexpr const char *organisation = "Torv";

    const ServerSettings &serverSettings() const { return settings; }
    const ServerConsoles &consoleObjects() const { return consoleSet; }

private:
    void makeDataFolders();
    void loadStaticTables();
    void startScripts();
    void startClientServices();
    void wireConsoles();
    void warnOriginWords();

    ServerSettings settings;
    ServerConsoles consoleSet;
    QPointer<VadazServer> clientServer;
    ScriptThread *scriptWorker = nullptr;
    QThread *scriptThread = nullptr;
};
