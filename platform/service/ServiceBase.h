#pragma once

#include <QString>

class ServiceController;

// The service side of the kit: a program derives from it, implements the hooks, and calls exec().
// exec() looks at argv[1]:
//   "-i" [account password]  install this executable as the service (name, description, path, start type,
//                            the account it runs under) with the host's service back end;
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

    int exec();

protected:
    virtual void start() = 0;
    virtual void stop() {}
    virtual void pause() {}
    virtual void resume() {}
    virtual void processCommand(int) {}
    virtual void createApplication(int &argc, char **argv) = 0;
    virtual int executeApplication() = 0;

private:
    int installSelf();
    int runService();
    // The hooks in their order: createApplication, start, executeApplication, stop.
    int runApplication();

    int argc;
    char **argv;
    QString name;
    QString description;
    StartupType startType = ManualStartup;
    qint64 openFiles = 0;
    bool hostClock = false;
};
