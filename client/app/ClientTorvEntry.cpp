#include "ClientTorvEntry.h"

#include "AppPaths.h"
#include "LockFileInstanceGuard.h"
#include "MainWindow.h"
#include "ProgramInstance.h"
#include "QtTranslations.h"
#include "SignalQuit.h"
#include "StyleSheet.h"
#include "WindowMessages.h"

#include <QApplication>
#include <QLocale>
#include <QTextCodec>

#include <memory>

void setClientTorvVersion()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("2.15.3"));
}

bool useLocaleCodec(const QLocale &systemLocale)
{
    if (systemLocale.territory() != QLocale::Russia)
        return false;
    QTextCodec *codec = QTextCodec::codecForName("IBM 866");
    if (!codec)
        return false;
    QTextCodec::setCodecForLocale(codec);
    return true;
}

int clientTorvMain(int argc, char **argv)
{
    // Before anything else: a stop asked while the application and the logs are made is carried out
    // as the loop runs, never by the default action that kills with the layout unwritten.
    SignalQuit::catchEarly();
    // Before the application: Qt takes its system locale once, when first asked.
    useRussianLocale();
    QApplication app(argc, argv);
    setClientTorvVersion();
    const QString appDir = QCoreApplication::applicationDirPath();
    AppPaths::setDataDir(appDir);
    useLocaleCodec(QLocale::system());
    // Critical and fatal messages also in a box; a fatal one ends the program with status 255.
    startWindowProgramLogs(false);

    // The guard's lock goes with the process, however it ends, so a crashed client never blocks the
    // next start.
    LockFileInstanceGuard guard;
    if (!claimProgramInstance(guard))
        return 0;

    applyProgramStyleSheet(appDir, QStringLiteral("ClientTorv.qss"));
    auto window = std::make_unique<MainWindow>();
    // A stop asked while the window was built ends the program as soon as the loop runs, the window
    // never shown; otherwise it would be lost to whatever loop took it (a box of the start).
    if (!SignalQuit::quitWhenLoopRuns() && !window->startHidden())
        window->showMaximizedWithinScreen();
    const int code = app.exec();
    window.reset();
    guard.release();
    return code;
}
