// The operator client's main window under a window manager, as an operator has it: the test's own X
// server (Xvfb) with openbox, and the window's state read back from the X server as the window manager
// keeps it (WM_STATE, _NET_WM_STATE, the root's _NET_ACTIVE_WINDOW). A minimised window comes back at
// an alarm, maximised and active, while "Разворачивать при тревогах." is checked, and stays an icon while
// it is not; a tray click shows a minimised window. A close by the window's [x] that ends the program is
// final: alarms and treatments handled between the close and the quit show the window no more, and the
// program's loop ends; a close to the tray is not, and the next alarm brings the window back.

#include "AppPaths.h"
#include "ClientTorvEntry.h"
#include "FakeAutoStartStore.h"
#include "MainWindow.h"
#include "NamedChild.h"
#include "TestFolders.h"
#include "XDesktop.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

const QString program = QStringLiteral("ClientTorv");
constexpr int windowManagerMs = 10000;

XDesktop desktop;

xcb_connection_t *x11()
{
    auto *native = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return native ? native->connection() : nullptr;
}

XWindowState stateOf(QWidget *window)
{
    return readXWindowState(x11(), xcb_window_t(window->winId()));
}

// Every request made before has reached the window manager: it manages a window mapped after them (it
// takes the X server's requests in order).
bool windowManagerCaughtUp()
{
    QWidget probe;
    probe.resize(60, 40);
    probe.show();
    return QTest::qWaitFor([&probe] { return stateOf(&probe).wmState == XWindowState::normal; },
                           windowManagerMs);
}

// Counts the shows of a window after it was hidden once.
class ShowsAfterHide : public QObject
{
public:
    explicit ShowsAfterHide(QWidget *window) { window->installEventFilter(this); }
    bool hidden = false;
    int shows = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Hide)
            hidden = true;
        else if (event->type() == QEvent::Show && hidden)
            ++shows;
        return false;
    }
};

// Runs the application's loop, as the program does, until it ends or the time is up; its exit code,
// -1 when the time was up.
int runLoop(int timeoutMs)
{
    bool timedOut = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&timedOut] {
        timedOut = true;
        QCoreApplication::exit(1);
    });
    watchdog.start(timeoutMs);
    const int code = QApplication::exec();
    return timedOut ? -1 : code;
}

} // namespace

class TestWindowManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void minimisedWindowAtAlarm_data();
    void minimisedWindowAtAlarm();
    void trayClickShowsMinimisedWindow();
    void closeThatEndsTheProgram_data();
    void closeThatEndsTheProgram();

private:
    template <typename T> T *child(const QString &name) const { return namedChild<T>(window.get(), name); }
    void open() { window = std::make_unique<MainWindow>(nullptr, &noAutoStart); }
    void setMain(const QString &key, const QVariant &value) { folder.setClientOption(key, value); }
    // Shown maximised as the program shows it, or as a normal window, and taken so by the manager.
    void showWindow(bool maximised);
    void minimise();

    TestProgramFolder folder;
    FakeAutoStartStore noAutoStart;
    std::unique_ptr<MainWindow> window;
};

void TestWindowManager::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QVERIFY(x11());
    QVERIFY(hasWindowManager(x11()));
    QCoreApplication::setApplicationName(program);
    setClientTorvVersion();
    QVERIFY(folder.copyShippedData());
    AppPaths::setDataDir(folder.path());
}

void TestWindowManager::init()
{
    folder.forgetClientSettings();
}

void TestWindowManager::cleanup()
{
    window.reset();
    QGuiApplication::setQuitOnLastWindowClosed(true);
    // A quit the toolkit posted for a window closed in a loop that has ended.
    QCoreApplication::removePostedEvents(qApp, QEvent::Quit);
}

void TestWindowManager::showWindow(bool maximised)
{
    if (maximised) {
        window->showMaximizedWithinScreen();
    } else {
        window->resize(1000, 700);
        window->show();
    }
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTRY_VERIFY2_WITH_TIMEOUT(stateOf(window.get()).isShown() && stateOf(window.get()).maximized == maximised,
                              qPrintable(stateOf(window.get()).text()), windowManagerMs);
}

void TestWindowManager::minimise()
{
    window->showMinimized();
    QTRY_VERIFY2_WITH_TIMEOUT(stateOf(window.get()).wmState == XWindowState::iconic,
                              qPrintable(stateOf(window.get()).text()), windowManagerMs);
    QVERIFY(window->isVisible());
}

void TestWindowManager::minimisedWindowAtAlarm_data()
{
    QTest::addColumn<bool>("maximised");
    QTest::addColumn<bool>("showIfAlarm");
    QTest::newRow("maximised, brought back") << true << true;
    QTest::newRow("normal, brought back") << false << true;
    QTest::newRow("maximised, box unchecked") << true << false;
}

// Minimised by the operator, an alarm comes: with "Разворачивать при тревогах." checked (the default)
// the window is shown maximised, as one hidden to the tray is, active and raised; unchecked, it stays an
// icon while the tabs still switch.
void TestWindowManager::minimisedWindowAtAlarm()
{
    QFETCH(bool, maximised);
    QFETCH(bool, showIfAlarm);
    if (!showIfAlarm)
        setMain(QStringLiteral("Options/showIfAlarm"), false);
    open();
    QCOMPARE(child<QCheckBox>(QStringLiteral("showIfAlarm"))->isChecked(), showIfAlarm);
    auto *pages = child<QTabWidget>(QStringLiteral("tabWidget"));
    pages->setCurrentWidget(child<QWidget>(QStringLiteral("tabDuty")));
    showWindow(maximised);
    minimise();

    window->slotAlarm(0);
    QCOMPARE(pages->currentWidget(), child<QWidget>(QStringLiteral("tabAlarms")));
    if (!showIfAlarm) {
        QVERIFY(windowManagerCaughtUp());
        const XWindowState state = stateOf(window.get());
        QVERIFY2(state.wmState == XWindowState::iconic && !state.active, qPrintable(state.text()));
        return;
    }
    QTRY_VERIFY2_WITH_TIMEOUT(stateOf(window.get()).isShown() && stateOf(window.get()).maximized &&
                                  stateOf(window.get()).active,
                              qPrintable(stateOf(window.get()).text()), windowManagerMs);
    QVERIFY(!window->isMinimized());
    QVERIFY(window->isMaximized());
    QTRY_VERIFY(window->isActiveWindow());
}

// A click on the tray icon shows a minimised window, as a hidden one; the next click closes it to the
// tray.
void TestWindowManager::trayClickShowsMinimisedWindow()
{
    open();
    showWindow(false);
    minimise();
    window->slotTrayActivated(QSystemTrayIcon::Trigger);
    QTRY_VERIFY2_WITH_TIMEOUT(stateOf(window.get()).isShown() && stateOf(window.get()).active,
                              qPrintable(stateOf(window.get()).text()), windowManagerMs);
    QVERIFY(!window->isMinimized());
    QVERIFY(window->isVisible());
    window->slotTrayActivated(QSystemTrayIcon::Trigger);
    QVERIFY(!window->isVisible());
}

void TestWindowManager::closeThatEndsTheProgram_data()
{
    QTest::addColumn<bool>("toTray");
    QTest::newRow("without a tray icon: the program ends") << false;
    QTest::newRow("to the tray: the next alarm shows the window") << true;
}

// The window's [x], asked of the window manager, while alarms and treatments keep arriving: one handled
// between the close and the quit (an alarm stored by a link as the window closes), and more every few
// milliseconds. Without a tray icon the program's loop ends, the window never shown again; with one the
// window hides, and an alarm shows it again.
void TestWindowManager::closeThatEndsTheProgram()
{
    QFETCH(bool, toTray);
    open();
    showWindow(true);
    // What the tray icon makes of a close: the program goes on without a window.
    QGuiApplication::setQuitOnLastWindowClosed(!toTray);
    ShowsAfterHide shows(window.get());
    MainWindow *w = window.get();
    // An alarm and a treatment whose news were queued as the close came.
    const auto queueAlarmNews = [w] {
        QMetaObject::invokeMethod(w, "slotAlarm", Qt::QueuedConnection, Q_ARG(ushort, 0));
        QMetaObject::invokeMethod(w, "updateJournalAlarms", Qt::QueuedConnection);
    };
    struct OnClose : QObject
    {
        std::function<void()> act;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Close)
                act();
            return false;
        }
    } onClose;
    onClose.act = queueAlarmNews;
    window->installEventFilter(&onClose);
    QTimer moreNews;
    moreNews.setInterval(5);
    QObject::connect(&moreNews, &QTimer::timeout, w, queueAlarmNews);
    QTimer::singleShot(0, w, [&moreNews, w] {
        moreNews.start();
        askWindowManagerToClose(x11(), xcb_window_t(w->winId()));
    });
    if (toTray) {
        // Back at an alarm: the loop is left once the window shows again.
        QTimer shownAgain;
        shownAgain.setInterval(5);
        QObject::connect(&shownAgain, &QTimer::timeout, w, [&shows] {
            if (shows.shows > 0)
                QCoreApplication::exit(0);
        });
        shownAgain.start();
        QCOMPARE(runLoop(20000), 0);
        QVERIFY(shows.hidden);
        QVERIFY(window->isVisible());
        return;
    }
    QCOMPARE(runLoop(20000), 0);
    QVERIFY(shows.hidden);
    QCOMPARE(shows.shows, 0);
    QVERIFY(!window->isVisible());
}

int main(int argc, char **argv)
{
    return desktop.runTest<QApplication, TestWindowManager>(QStringLiteral("1600x1000"),
                                                            XDesktop::WithWindowManager, argc, argv);
}

#include "tst_windowmanager.moc"
