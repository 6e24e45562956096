/*
 * Runs the configurator from process start to exit status. torvSetupMain drives the other
 * functions: the identity and data folder come first, then the data and tables, then the window
 * that reads them. prepareConfiguratorData hands a failure back as text, and torvSetupMain decides
 * that it is fatal.
 */
#include "TorvSetupEntry.h"

#include "AppPaths.h"
#include "BinData.h"
#include "LockFileInstanceGuard.h"
#include "Logging.h"
#include "MainWindow.h"
#include "PlanTables.h"
#include "ProgramInstance.h"
#include "PultcfgVocabulary.h"
#include "QtTranslations.h"
#include "StyleSheet.h"
#include "VadazStatic.h"
#include "WindowMessages.h"

#include <QApplication>
#include <QDir>
#include <QIcon>

#include <memory>

namespace {

const QString makerAddress = QStringLiteral("torv.invalid");

} // namespace

void setTorvSetupIdentity()
{
    QCoreApplication::setOrganizationName(makerAddress);
    QCoreApplication::setOrganizationDomain(makerAddress);
    QCoreApplication::setApplicationVersion(QStringLiteral("2.15.3"));
}

QString prepareConfiguratorData(const QString &appDir)
{
    // The key codes' CRC-8 table (crc8Table) is built by the compiler.
    bindata::registerFileVersions();

    const QDir dir(appDir);
    dir.mkpath(QStringLiteral("Base/Note"));
    // Stops before any table is loaded when the folder cannot be had.
    if (!AppPaths::ensurePath(dir.filePath(QStringLiteral("Base"))))
        return QStringLiteral("Ошибка инициализации инфраструктуры VadazPKU");

    // Tables already loaded are kept. The plan colours are filled only straight after a successful
    // load, so a second call does not fill them again.
    if (!VadazStatic::nameTablesLoaded()) {
        if (!VadazStatic::loadNameTables(appDir))
            return QStringLiteral("Ошибка инициализации инфраструктуры VadazStatic");
        fillPlanColors();
    }
    if (!initPultcfgTables(appDir))
        return QStringLiteral("Ошибка инициализации инфраструктуры pultcfg.");
    return QString();
}

void applyStyleSheet(const QString &appDir)
{
    applyProgramStyleSheet(appDir, QStringLiteral("TorvSetup.qss"));
}

// Needs setTorvSetupIdentity to have run: the title then ends in "v 2.15.3".
QString torvSetupWindowTitle()
{
    return QStringLiteral("Конфигуратор АРМ \"Торв\" v %1").arg(QCoreApplication::applicationVersion());
}

MainWindow *createTorvSetupWindow()
{
    auto *window = new MainWindow();
    window->setWindowTitle(torvSetupWindowTitle());
    return window;
}

int torvSetupMain(int argc, char **argv)
{
    // Before the application: Qt takes its system locale once, when first asked.
    useRussianLocale();
    QApplication app(argc, argv);
    setTorvSetupIdentity();
    const QString appDir = QCoreApplication::applicationDirPath();
    AppPaths::setDataDir(appDir);
    // Critical and fatal messages also in a box; a fatal one ends the program with status 255.
    startWindowProgramLogs(false);

    LockFileInstanceGuard guard;
    // Claimed before the data is prepared, so a second instance leaves without creating folders or
    // loading tables.
    if (!claimProgramInstance(guard))
        return 0;

    const QString failure = prepareConfiguratorData(appDir);
    // The text is passed through "%s", so a percent sign in it is not taken as a format.
    if (!failure.isEmpty())
        QMessageLogger().fatal("%s", qUtf8Printable(failure));
    applyStyleSheet(appDir);

    std::unique_ptr<MainWindow> window(createTorvSetupWindow());
    if (window->loginCancelled())
        return 255;
    const int code = app.exec();
    // Destroyed before the guard is released, so the next instance can start only when this window
    // is gone, and while the QApplication its widgets need still exists.
    window.reset();
    guard.release();
    return code;
}
