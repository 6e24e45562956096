#include "VadazMain.h"

#include "AppPaths.h"
#include "Logging.h"
#include "SignalQuit.h"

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

    qInfo("%s", qPrintable(QStringLiteral("Сервер запущен, версия %1, папка данных %2")
                               .arg(QCoreApplication::applicationVersion(), AppPaths::dataDir())));
}

VadazMain::~VadazMain()
{
    qInfo("%s", qPrintable(QStringLiteral("Сервер остановлен")));
}
