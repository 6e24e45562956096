// A service for the configurator's service tests, on the service kit like the server and under the
// server's name, that takes its time to stop: it waits TORV_TEST_STOP_DELAY_MS milliseconds (default
// 0) after SIGTERM before it ends. It appends "start <pid>" when it starts and "stopped <pid>" when it
// has finished stopping to "service.log" beside its executable, so a test sees in which order an old
// and a new process ran.

#include "ServiceBase.h"
#include "SignalQuit.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <memory>
#include <unistd.h>

namespace {

void note(const char *what)
{
    QFile log(QCoreApplication::applicationDirPath() + QStringLiteral("/service.log"));
    if (log.open(QIODevice::Append))
        log.write(QByteArray(what) + ' ' + QByteArray::number(qint64(::getpid())) + '\n');
}

class SlowStopService : public ServiceBase
{
public:
    SlowStopService(int argc, char **argv) : ServiceBase(argc, argv, QStringLiteral("ServerTorv"))
    {
        setServiceDescription(QStringLiteral("Slow stopping test service"));
    }

protected:
    void createApplication(int &argc, char **argv) override
    {
        app = std::make_unique<QCoreApplication>(argc, argv);
        SignalQuit::install();
    }
    void start() override { note("start"); }
    int executeApplication() override { return app->exec(); }
    void stop() override
    {
        QThread::msleep(qEnvironmentVariableIntValue("TORV_TEST_STOP_DELAY_MS"));
        note("stopped");
    }

private:
    std::unique_ptr<QCoreApplication> app;
};

} // namespace

int main(int argc, char **argv)
{
    SlowStopService service(argc, argv);
    return service.exec();
}
