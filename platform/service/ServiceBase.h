#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>

class ServiceBackEnd;

// The service side of the kit: a program derives from it, implements the hooks, and calls exec().
// exec() looks at argv[1]:
//   "-i" [account password]  install this executable as the service (name, description, path, start type,
//                            the account it runs under) with the host's service back end; 0 when done,
//                            refused (1) with the reason on the error output;
//   "-e"                     run the service in the console as an ordinary program;
//   anything else            run as the service (the service controller starts it this way, as does a
//                            service unit): the hooks run in the order createApplication, start,
//                            executeApplication, stop. Once start has returned, a service manager
//                            that waits for it (systemd, SystemdNotify) is told the service is ready.
// The kit's own refusals (not installed, runs already, ...) end with refusedStatus.
class ServiceBase
{
public:
    enum StartupType
    {
        AutoStartup = 0,
        ManualStartup
    };

    ServiceBase(int argc, char **argv, const QString &name);
    virtual ~ServiceBase();
    ServiceBase(const ServiceBase &) = delete;
    ServiceBase &operator=(const ServiceBase &) = delete;

    QString serviceName() const { return name; }
    QString serviceDescription() const { return description; }
    void setServiceDescription(const QString &text) { description = text; }
    StartupType startupType() const { return startType; }
    void setStartupType(StartupType type) { startType = type; }
    // Where the service manager sets the service's limits (systemd): the files it may keep open, and
    // whether it may set the host's clock.
    void setOpenFileLimit(qint64 files) { openFiles = files; }
    void setSetsHostClock(bool sets) { hostClock = sets; }
    // The service manager asked (the host's by default, ServiceBackEnd::forHost), and where the kit's
    // own messages go (standard output and error by default).
    void setServiceBackEnd(ServiceBackEnd *backEnd) { given = backEnd; }
    void setOutput(std::FILE *out, std::FILE *err);

    int exec();

    // The exit status of a request the kit refused, the reason said on the error output.
    static constexpr int refusedStatus = 1;

    // This program's own executable, absolute (the kernel's answer; argv0 in the system's encoding
    // where it has none): what "-i" installs, and what an installation run must start.
    static QString ownExecutable(const char *argv0);

    // For a process that ends abruptly (a fatal step ends it past every destructor): the PID record its
    // service run wrote is removed, so no dead PID stays recorded for the service. Nothing where this
    // process recorded none.
    static void endingAbruptly();

    // The lock file by which one instance of a service's program holds its program folder
    // ("<folder>/<service name>.lock", a ProcessLock): the program takes it at its start, and a service
    // manager that cannot see a start-up fail looks at it before starting the service.
    static QString instanceLockPath(const QString &executable, const QString &serviceName);

protected:
    virtual void start() = 0;
    virtual void stop() {}
    virtual void pause() {}
    virtual void resume() {}
    virtual void processCommand(int) {}
    virtual void createApplication(int &argc, char **argv) = 0;
    virtual int executeApplication() = 0;
    // The folders the service writes, given its executable: the account it is installed under must be
    // able to write them.
    virtual QStringList writableFolders(const QString &) const { return {}; }
    // What the service writes and reads where it is there already (files, and folders with everything
    // in them), given its executable: the account it is installed under must be able to.
    virtual QStringList writtenPaths(const QString &) const { return {}; }
    virtual QStringList readPaths(const QString &) const { return {}; }
    // What a killed run of the service leaves behind and its start makes anew, given its executable:
    // the account it is installed under must be able to remove it, and to make it in its folder.
    virtual QStringList replacedPaths(const QString &) const { return {}; }
    // The longest path in bytes those may have (local sockets' addresses are bounded); 0: any.
    virtual int replacedPathLimit() const { return 0; }

private:
    ServiceBackEnd &backEnd() const;
    int installSelf();
    int runService();
    // The hooks in their order: createApplication, start, executeApplication, stop. With recordStart,
    // the PID file says "started" once start has returned (the registry's controller waits for it).
    int runApplication(bool recordStart = false);

    int argc;
    char **argv;
    QString name;
    QString description;
    StartupType startType = ManualStartup;
    qint64 openFiles = 0;
    bool hostClock = false;
    ServiceBackEnd *given = nullptr;
    std::FILE *out = stdout;
    std::FILE *err = stderr;
};
