#include "TorvService.h"

#include "JournalFolders.h"
#include "LocalServerName.h"
#include "Logging.h"
#include "OpenFileLimit.h"
#include "ScriptSupervisor.h"
#include "ServerEntry.h"
#include "VadazMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>

namespace {

// Console numbers run from 1 to 255.
constexpr int mostConsoles = 255;

} // namespace

TorvService::TorvService(int argc, char **argv)
    : ServiceBase(argc, argv, QString::fromLatin1(ServerIdentity::serviceName))
{
    setServiceDescription(QString::fromLatin1(ServerIdentity::serviceDescription));
    // Where the service manager sets them: the journals of a full set of consoles may stay open, and an
    // unset host clock may be set from a console's (the server needs CAP_SYS_TIME for it).
    setOpenFileLimit(OpenFileLimit::needed(mostConsoles));
    setSetsHostClock(true);
    // A fatal start-up step ends the process at once: a PID recorded for its service run goes with it.
    setFatalExitStep(&ServiceBase::endingAbruptly);
}

TorvService::~TorvService()
{
    setFatalExitStep(nullptr);
    delete core;
    // A script thread left inside a built-in call at the stop may still run: the program ends here
    // rather than destroy the application and the globals that thread may still touch. Every log line
    // is on disk already.
    if (ScriptSupervisor::threadsLeftRunning()) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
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

QStringList TorvService::writableFolders(const QString &executable) const
{
    const QFileInfo program(executable);
    const QString dataFolder = program.absolutePath();
    // The log folder as the server names it, the program's file name being its application name.
    return {dataFolder, logDirPath(dataFolder, program.fileName())};
}

QStringList TorvService::writtenPaths(const QString &executable) const
{
    const QFileInfo program(executable);
    const QDir data(program.absolutePath());
    return {ServiceBase::instanceLockPath(executable, serviceName()),
            logDirPath(data.path(), program.fileName()), data.filePath(JournalFolders::events()),
            data.filePath(JournalFolders::adc()), data.filePath(QStringLiteral("Base/Note"))};
}

QStringList TorvService::readPaths(const QString &executable) const
{
    const QDir data(QFileInfo(executable).absolutePath());
    return {data.filePath(QStringLiteral("Data")), data.filePath(QStringLiteral("Base")),
            data.filePath(QStringLiteral("Certificates")),
            data.filePath(QStringLiteral("Scripts/ScriptsServer"))};
}

QStringList TorvService::replacedPaths(const QString &executable) const
{
    // The local channel's socket, named as the server running from that folder names it.
    const QFileInfo program(executable);
    const QString folder =
        program.canonicalPath().isEmpty() ? program.absolutePath() : program.canonicalPath();
    return {localSocketPath(localServerName(folder))};
}

int TorvService::replacedPathLimit() const
{
    return localSocketPathLimit();
}
