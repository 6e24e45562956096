#pragma once

#include "ProcessLock.h"
#include "ServerConsoles.h"
#include "ServerSettings.h"
#include "VadazSKD.h"
#include "VadazScript.h"

#include <QObject>
#include <QPointer>

class ScriptSupervisor;
class VadazServer;
class VadazServerPKU;

// The server core object. Its constructor performs the server's start-up in a fixed order: logs, data
// file registry, data folders, name tables, settings, consoles with their polling threads (the
// access-control console's line serving the access-key service), the script thread, the console
// bridge's listener with a bridge client per network console, the client services with the access-key
// service on their local channel and the wiring of every console to them, the peer links of the
// consoles offered to a peer server, the client services' timers and listeners.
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

    // The bridge carries a command's origin as (workstation << 8) | operator, and the peer reads bit 15
    // as "a workstation of the other server": with a bridge in use, every workstation above 127 is
    // named in the critical log. The workstations so named.
    static QList<quint8> warnOriginWords(const QMap<quint8, QString> &workstations, bool bridged);

    // The lock by which one server holds its data folder, named as the service kit names it.
    static QString dataFolderLockPath();
    // The fatal line of a server that finds its data folder held by the process pid (0: unknown), or by
    // a process out of its sight (another PID namespace: outside its container).
    static QString folderInUseText(const QString &dataFolder, qint64 pid, bool outOfSight = false);
    // The fatal line of a server that cannot lock its data folder (no server holds it): the reason, and
    // for another account's lock file, whose it is and how to hand it over.
    static QString lockRefusedText(const QString &dataFolder, const QString &lockFile, const QString &error);

private:
    void makeDataFolders();
    void lockDataFolder();
    void loadStaticTables();
    // history: the consoles' journal counts before they were polled.
    void startScripts(const ToldEventCounts &history);
    void startBridge();
    void startClientServices();
    void addPeerLinks();
    void wireConsoles();

    // Held from the start-up on: a second server on the same data folder (any way it is started) would
    // poll the same consoles and write the same journals. The kernel releases it however the process
    // ends.
    ProcessLock dataFolderLock;
    ServerSettings settings;
    ServerConsoles consoleSet;
    // The access-key service: served by the polling thread of the access-control console's line and
    // reached on channel 3 of the client services' local channel. It outlives both.
    VadazSKD skd;
    QPointer<VadazServer> clientServer;
    QPointer<VadazServerPKU> bridgeServer;
    ScriptSupervisor *scripts = nullptr;
};
