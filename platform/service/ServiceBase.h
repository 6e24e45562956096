#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>

class ServiceBackEnd;

// The service side of the kit: a program derives from it, implements the hooks, and calls exec().
// exec() looks at argv[1]:
//   "-i" [account password]  install this executable as the service (name, description, path, start type,
//                            the account it runs under) with the host's service back end; 0 when done;
//   "-e"                     run the service in the console as an ordinary program;
//   anything else            run as the service (the service controller starts it this way, as does a
//                            service unit): the hooks run in the order createApplication, start,
//                            executeApplication, stop.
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
