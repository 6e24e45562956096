#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QTest>

#include <cstdio>

#include <xcb/xcb.h>

// An X display of a test's or a bench's own: Xvfb on a display it picks itself, and, when asked, the
// openbox window manager on it, as an operator's desktop has one. Both end with the process that
// started them (and when the object goes). Usable before the application object exists, so that a
// test can start it and then make its QApplication on it.
//
//   XDesktop desktop;
//   if (!desktop.start(QStringLiteral("1600x1000"), XDesktop::WithWindowManager))
//       ... desktop.errorText() ...
//   qputenv("DISPLAY", desktop.display().toLocal8Bit());
class XDesktop
{
public:
    enum Manager
    {
        WithoutWindowManager,
        WithWindowManager
    };
    enum class Sessions
    {
        // In the starting process's session.
        Shared,
        // Each in a session of its own, as a display manager starts the X server and the desktop's
        // programs (the scheduler weighs each session apart).
        OwnEach
    };

    XDesktop() = default;
    ~XDesktop();
    XDesktop(const XDesktop &) = delete;
    XDesktop &operator=(const XDesktop &) = delete;

    // size: the screen, such as "1920x1080". False, with errorText(), when a program did not start.
    bool start(const QString &size, Manager manager, Sessions sessions = Sessions::Shared);

    // ":N"; empty before a start.
    QString display() const { return displayName; }
    qint64 serverProcess() const { return server.processId(); }
    qint64 managerProcess() const { return manager.processId(); }
    // The environment of a program on the display: its DISPLAY, the toolkit on X.
    QProcessEnvironment environment() const;
    // The X server stops answering (SIGSTOP), and goes on (SIGCONT).
    void stopServer();
    void resumeServer();

    // A test's main(): starts the display, puts this process's toolkit on it (before the application
    // is made), and runs the test class's functions. Status 1, with the reason, when the display did
    // not start.
    template <typename Application, typename Test>
    int runTest(const QString &size, Manager manager, int argc, char **argv);

    QString errorText() const { return error; }

private:
    bool fail(const QString &text);

    QProcess server;
    QProcess manager;
    QString displayName;
    QString error;
};

template <typename Application, typename Test>
int XDesktop::runTest(const QString &size, Manager withManager, int argc, char **argv)
{
    if (!start(size, withManager)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    qputenv("DISPLAY", displayName.toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    Application app(argc, argv);
    Test test;
    return QTest::qExec(&test, argc, argv);
}

// What a top-level window is on the X server, as its window manager keeps it.
struct XWindowState
{
    // WM_STATE of the ICCCM: 1 normal, 3 iconic; -1 when the window manager has set none.
    static constexpr int normal = 1;
    static constexpr int iconic = 3;
    int wmState = -1;
    // _NET_WM_STATE: maximised both ways, hidden (an icon).
    bool maximized = false;
    bool hidden = false;
    // The root window's _NET_ACTIVE_WINDOW names it.
    bool active = false;

    // Shown as an icon in no way: normal (or maximised), not hidden.
    bool isShown() const { return wmState == normal && !hidden; }
    QString text() const;
};

// The window's state as the X server holds it now (a round trip for each atom it names and each property).
XWindowState readXWindowState(xcb_connection_t *connection, xcb_window_t window);
// A window manager that follows the extended hints runs on the connection's screen.
bool hasWindowManager(xcb_connection_t *connection);
// The window's size as the X server has it now (invalid when it cannot say).
QSize xWindowSize(xcb_connection_t *connection, xcb_window_t window);
// Asks the window manager to close the window, as the [x] of its title bar does.
void askWindowManagerToClose(xcb_connection_t *connection, xcb_window_t window);
