#include "VadazMain.h"

#include "AppPaths.h"
#include "BinData.h"
#include "Logging.h"
#include "SignalQuit.h"
#include "VadazStatic.h"

#include <QCoreApplication>

VadazMain::VadazMain(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<qintptr>("qintptr");

    QCoreApplication::setOrganizationName(QString::fromLatin1(organisation));
    QCoreApplication::setOrganizationDomain(QString::fromLatin1(organisation));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(applicationVersion));

    AppPaths::setDataDir(QCoreApplication::applicationDirPath());
    SignalQuit::install();
    openProgramLogs();
    bindata::registerFileVersions();
    loadStaticTables();

    qInfo("%s", qPrintable(QStringLiteral("Сервер запущен, версия %1, папка данных %2")
                               .arg(QCoreApplication::applicationVersion(), AppPaths::dataDir())));
}

// The name tables are process-wide: a service restarted within the process keeps those of its first
// start and does not read the files again.
void VadazMain::loadStaticTables()
{
    if (VadazStatic::nameTablesLoaded())
        return;
    if (!VadazStatic::loadNameTables(AppPaths::dataDir()))
        qFatal("Ошибка инициализации инфраструктуры VadazStatic");
}

VadazMain::~VadazMain()
{
    qInfo("%s", qPrintable(QStringLiteral("Сервер остановлен")));
}
