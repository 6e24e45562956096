#pragma once

#include <QString>

class ServiceController;

// The service side of the kit: a program derives from it, implements the hooks, and calls exec().
// exec() looks at argv[1]:
//   "-i" [account password]  record this executable as the service (name, description, path, start type);
//   "-e"                     run the service in the console as an ordinary program;
//   anything else            run as the service (the service controller starts it this way, as does a
//                            service unit): the hooks run in the order createApplication, start,
//                            executeApplication, stop.
class ServiceBase
{
public:
    enum StartupType { AutoStartup = 0, ManualStartup };

    ServiceBase(int argc, char **argv, const QString &name);
    virtual ~ServiceBase();
    ServiceBase(const ServiceBase &) = delete;
    ServiceBase &operator=(const ServiceBase &) = delete;

    QString serviceName() const { return name; }
    QString serviceDescription() const { return description; }
    void setServiceDescription(const QString &text) { description = text; }
    StartupType startupType() const { return startType; }
    void setStartupType(StartupType type) { startType = type; }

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

    int argc;
    char **argv;
    QString name;
    QString description;
    StartupType startType = ManualStartup;
};
