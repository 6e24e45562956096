#include "TorvPassEntry.h"

#include "AppPaths.h"
#include "LockFileInstanceGuard.h"
#include "MainWindow.h"
#include "ProgramInstance.h"
#include "QtTranslations.h"
#include "WindowMessages.h"

#include <QApplication>
#include <QIcon>
#include <QMetaType>

#include <memory>

namespace {
const QString makerAddress = QStringLiteral("torv.example.org");
} // namespace

void setTorvPassIdentity()
{
    QCoreApplication::setOrganizationName(makerAddress);
    QCoreApplication::setOrganizationDomain(makerAddress);
    QCoreApplication::setApplicationVersion(QStringLiteral("2.2.0"));
}

QString torvPassWindowTitle()
{
    return QStringLiteral("%1 %2 - запись ключей в контроллеры доступа В3000-2")
        .arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion());
}

MainWindow *createMainWindow()
{
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icon.ico")));
    auto *window = new MainWindow();
    window->setWindowTitle(torvPassWindowTitle());
    return window;
}

int torvPassMain(int argc, char **argv)
{
    qRegisterMetaType<qintptr>("qintptr");
    // Before the application: Qt takes its system locale once, when first asked.
    useRussianLocale();
    QApplication app(argc, argv);
    setTorvPassIdentity();
    AppPaths::setDataDir(QCoreApplication::applicationDirPath());
    // Information messages in boxes too. A stop asked by the system (SIGTERM, SIGINT) ends the event
    // loop like closing the program; set up before the instance key is claimed, so a program that holds
    // its key can always be stopped.
    startWindowProgramLogs(true);

    LockFileInstanceGuard guard;
    if (!claimProgramInstance(guard))
        return -1;
    std::unique_ptr<MainWindow> window(createMainWindow());
    window->showMaximized();
    const int code = app.exec();
    window.reset();
    guard.release();
    return code;
}
