#include "TorvService.h"

#include "ServerEntry.h"
#include "VadazMain.h"

#include <QCoreApplication>

TorvService::TorvService(int argc, char **argv)
    : ServiceBase(argc, argv, QString::fromLatin1(ServerIdentity::serviceName))
{
    setServiceDescription(QString::fromLatin1(ServerIdentity::serviceDescription));
}

TorvService::~TorvService()
{
    delete core;
    delete application;
}

void TorvService::start()
{
    if (!core)
        core = new VadazMain(application);
}

void TorvService::stop()
{
    if (core) {
        delete core;
        core = nullptr;
    }
}

void TorvService::createApplication(int &argc, char **argv)
{
    application = new QCoreApplication(argc, argv);
}

int TorvService::executeApplication()
{
    return QCoreApplication::exec();
}
