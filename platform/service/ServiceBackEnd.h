#pragma once

#include <QString>
#include <QStringList>

// What a service is installed as: the service's side of the kit ("-i") hands it to the back end.
struct ServiceRecord
{
    QString name;
    QString description;
    QString executable;     // absolute path; the service runs it without arguments
    bool autoStart = false; // started with the machine
    QString account;        // "user" or "user:group"; empty: the service manager's own (root)
    // Folders the service writes (made by it when missing): where the service manager runs it under an
    // account, that account must be able to write them.
    QStringList writableFolders;
    // What the service writes and reads where it is already there: files, and folders with everything
    // in them. Where the service manager runs it under an account, that account must be able to.
    QStringList writtenPaths;
    QStringList readPaths;
    // Files a server of the folder leaves behind when it is killed and the service makes anew at its
    // start (its local socket): that account must be able to remove them, and to write their folder,
    // which must be there (the service makes none) on a file system mounted writable.
    QStringList replacedPaths;
    // The longest path those may have in bytes (a local socket's address holds a bounded path); 0: any.
    int replacedPathLimit = 0;
    qint64 openFileLimit = 0;   // files the service may keep open; 0: the service manager's default
    bool setsHostClock = false; // the service may set the host's clock (CAP_SYS_TIME)
};

// The service manager behind the kit. Two stand in for the Windows service control manager: systemd
// where it runs the host, and the kit's own registry folder everywhere else (containers, tests, hosts
// without systemd, or any process that names a registry in TORV_SERVICE_REGISTRY). Requests that fail
// say why in error: the service manager's own answer where it gave one.
class ServiceBackEnd
{
public:
    ServiceBackEnd() = default;
    virtual ~ServiceBackEnd();
    ServiceBackEnd(const ServiceBackEnd &) = delete;
    ServiceBackEnd &operator=(const ServiceBackEnd &) = delete;

    virtual bool isInstalled(const QString &name) = 0;
    // Not stopped: running, starting or stopping.
    virtual bool isRunning(const QString &name) = 0;
    virtual QString description(const QString &name) = 0;
    virtual QString executablePath(const QString &name) = 0;
    // What the service manager will do at the next boot, not what was asked at installation.
    virtual bool startsAutomatically(const QString &name) = 0;
    // The service's main process as the service manager knows it, or 0.
    virtual qint64 mainPid(const QString &name) = 0;

    virtual bool install(const ServiceRecord &record, QString *error) = 0;
    // Stops the service when it runs, then removes it.
    virtual bool uninstall(const QString &name, QString *error) = 0;
    virtual bool start(const QString &name, const QStringList &arguments, QString *error) = 0;
    // Asks the service to stop and waits until it has (less when the calling thread is asked to end).
    virtual bool stop(const QString &name, QString *error) = 0;

    // True where nothing but the service itself can record its process: it writes its PID file.
    virtual bool serviceRecordsItsPid() const = 0;
    // Why nothing starts this manager's services at boot, for the person who installs one; empty where
    // the service manager starts them (what it was asked at installation).
    virtual QString noBootStart() const = 0;

    // Where systemd keeps its run-time state while it runs the host.
    static constexpr const char *systemdRunFolder = "/run/systemd/system";

    // The back end of this host, chosen at each call: systemd when the folder systemdRunFolder
    // exists and TORV_SERVICE_REGISTRY is not set, the registry otherwise.
    static ServiceBackEnd &forHost();
    // The choice itself, with systemd's run-time folder given.
    static bool systemdChosen(const QString &systemdRunFolder);

    // Why a service ended during its start-up, from what it said on its error output: the text of its
    // first fatal line ("Fatal: ..."), else its last line; empty when it said nothing.
    static QString startupReason(const QByteArray &said);
};
