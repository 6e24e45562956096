/*
 * Starts Xvfb and, when asked, openbox as child processes, and asks the X server about windows
 * through xcb. A start is done only when the expected line comes on the child's output: the
 * display number from the server, which the manager's environment needs, then the ready word from
 * the manager. The window functions are independent of the XDesktop object and work on a
 * connection the caller owns. They wait for replies, so they block while the server is stopped by
 * stopServer.
 */
#include "XDesktop.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QStringList>

#include <csignal>
#include <cstdlib>
#include <functional>

#include <sys/prctl.h>
#include <unistd.h>

namespace {

// The program ends with the one that started it; with ownSession, in a session of its own.
void startedAsChild(QProcess &process, bool ownSession)
{
    // Must be set before the process starts, because the function runs in the child between fork
    // and exec; only calls allowed at that point may go in it. The death signal setting survives
    // the exec. Linux sends it when the thread that started the child ends, so start() belongs in
    // a thread that lives as long as the display is needed.
    process.setChildProcessModifier([ownSession] {
        if (ownSession)
            ::setsid();
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
}

// Reads the process's output until a line satisfies the test, for up to timeoutMs; that line, or empty.
QByteArray waitForLine(QProcess &process, const std::function<bool(const QByteArray &)> &test, int timeoutMs)
{
    // Lines that fail the test are thrown away. The test must not accept an empty line, since the
    // caller could not tell it from a time-out.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs && process.state() != QProcess::NotRunning) {
        while (process.canReadLine()) {
            const QByteArray line = process.readLine().trimmed();
            if (test(line))
                return line;
        }
        // Works without an event loop, which lets a display start before the application object
        // exists. The short slices let the loop look at the clock and the process state again.
        process.waitForReadyRead(200);
    }
    return {};
}

void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
    }
}

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    // The 1 asks only for an atom that already exists. A name nobody has used yet gives
    // XCB_ATOM_NONE instead of a new atom, and property() then returns an empty list without
    // asking the server.
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, uint16_t(qstrlen(name)), name), nullptr);
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return found;
}

// The 32-bit values of a window's property; empty when it has none.
QList<quint32> property(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t name)
{
    QList<quint32> values;
    if (name == XCB_ATOM_NONE)
        return values;
    // Reads without deleting, from the start, at most 1024 units of four bytes; a longer property
    // is cut there. A property the window lacks comes back with format 0, and a window that is
    // gone gives no reply: both end as an empty list.
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, name, XCB_ATOM_ANY, 0, 1024), nullptr);
    if (reply && reply->format == 32) {
        const auto *data = static_cast<const quint32 *>(xcb_get_property_value(reply));
        // The length is in bytes: 12 bytes are 3 values.
        const int n = xcb_get_property_value_length(reply) / 4;
        for (int i = 0; i < n; ++i)
            values.append(data[i]);
    }
    std::free(reply);
    return values;
}

xcb_window_t rootOf(xcb_connection_t *connection)
{
    // The root of the first screen, whichever screen the connection was opened for; the Xvfb
    // started here is given only screen 0.
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

} // namespace

XDesktop::~XDesktop()
{
    // A process under SIGSTOP does not act on SIGTERM until it is continued, so a server still
    // stopped would sit out the 5 s and be killed. The manager goes before the server because it
    // is a client of that display.
    resumeServer();
    stop(manager);
    stop(server);
}

bool XDesktop::fail(const QString &text)
{
    // Returning false lets a caller set the reason and leave in one statement.
    error = text;
    return false;
}

bool XDesktop::start(const QString &size, Manager withManager, Sessions sessions)
{
    const bool ownSessions = sessions == Sessions::OwnEach;
    startedAsChild(server, ownSessions);
    // Only standard output is read here, so the server's messages go to the null device. The size
    // gets a colour depth added: "1600x1000" becomes "1600x1000x24". With -noreset the server
    // keeps its state when its last client leaves, so one test program can follow another.
    server.setProcessChannelMode(QProcess::SeparateChannels);
    server.setStandardErrorFile(QProcess::nullDevice());
    // -displayfd: the server picks a free display and names it on its output once it accepts clients.
    server.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                  QStringLiteral("0"), size + QStringLiteral("x24"), QStringLiteral("-nolisten"),
                  QStringLiteral("tcp"), QStringLiteral("-noreset")});
    bool isNumber = false;
    // The comma expression first lets toInt set isNumber and then returns it, so the first line
    // that is a whole number ends the wait.
    const QByteArray number = waitForLine(
        server, [&isNumber](const QByteArray &line) { return (line.toInt(&isNumber), isNumber); }, 30000);
    if (number.isEmpty())
        return fail(QStringLiteral("Xvfb did not start (is it installed? tools/install-deps.sh)"));
    // A line "99" gives the display ":99".
    displayName = QLatin1Char(':') + QString::fromLatin1(number);
    if (withManager == WithoutWindowManager)
        return true;

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), displayName);
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // If the manager fails to start, the server stays up until this object is destroyed.
    startedAsChild(manager, ownSessions);
    manager.setProcessEnvironment(env);
    manager.setStandardErrorFile(QProcess::nullDevice());
    // The startup command runs once the manager manages the screen.
    manager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable"), QStringLiteral("--startup"),
                                              QStringLiteral("echo torv-window-manager-ready")});
    if (waitForLine(
            manager, [](const QByteArray &line) { return line == "torv-window-manager-ready"; }, 30000)
            .isEmpty())
        return fail(QStringLiteral("openbox did not start (is it installed? tools/install-deps.sh)"));
    return true;
}

QProcessEnvironment XDesktop::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), displayName);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // A program that prefers Wayland when this is set would open its windows on the user's own
    // desktop instead of this display.
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

void XDesktop::stopServer()
{
    // The check matters: processId() is 0 without a process, and kill with 0 would stop the
    // caller's whole process group.
    if (server.state() != QProcess::NotRunning)
        ::kill(pid_t(server.processId()), SIGSTOP);
}

void XDesktop::resumeServer()
{
    // Harmless when the server was not stopped, so the destructor can call it in any case.
    if (server.state() != QProcess::NotRunning)
        ::kill(pid_t(server.processId()), SIGCONT);
}

QString XWindowState::text() const
{
    QStringList words;
    // A maximised window in use reads "normal, maximised, active"; one without WM_STATE reads
    // "WM_STATE -1, not active".
    words << (wmState == normal   ? QStringLiteral("normal")
              : wmState == iconic ? QStringLiteral("iconic")
                                  : QStringLiteral("WM_STATE %1").arg(wmState));
    if (maximized)
        words << QStringLiteral("maximised");
    if (hidden)
        words << QStringLiteral("hidden");
    words << (active ? QStringLiteral("active") : QStringLiteral("not active"));
    return words.join(QLatin1String(", "));
}

XWindowState readXWindowState(xcb_connection_t *connection, xcb_window_t window)
{
    XWindowState state;
    const QList<quint32> wmState = property(connection, window, atom(connection, "WM_STATE"));
    // The state is the first value of the property. With no value, wmState stays -1.
    if (!wmState.isEmpty())
        state.wmState = int(wmState.first());
    const QList<quint32> netState = property(connection, window, atom(connection, "_NET_WM_STATE"));
    // Both directions are required: a window maximised only in height does not count.
    state.maximized = netState.contains(atom(connection, "_NET_WM_STATE_MAXIMIZED_VERT")) &&
                      netState.contains(atom(connection, "_NET_WM_STATE_MAXIMIZED_HORZ"));
    state.hidden = netState.contains(atom(connection, "_NET_WM_STATE_HIDDEN"));
    // Kept on the root window, not on the window asked about, so it is compared with the window's
    // id.
    const QList<quint32> active =
        property(connection, rootOf(connection), atom(connection, "_NET_ACTIVE_WINDOW"));
    state.active = !active.isEmpty() && active.first() == window;
    return state;
}

bool hasWindowManager(xcb_connection_t *connection)
{
    return !property(connection, rootOf(connection), atom(connection, "_NET_SUPPORTING_WM_CHECK")).isEmpty();
}

QSize xWindowSize(xcb_connection_t *connection, xcb_window_t window)
{
    xcb_get_geometry_reply_t *reply =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    // No reply, as for a window already destroyed, gives an invalid QSize rather than 0 by 0.
    const QSize size = reply ? QSize(reply->width, reply->height) : QSize();
    std::free(reply);
    return size;
}

void askWindowManagerToClose(xcb_connection_t *connection, xcb_window_t window)
{
    // Zeroed first, so the data fields not set below are sent as 0.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom(connection, "_NET_CLOSE_WINDOW");
    message.data.data32[0] = XCB_CURRENT_TIME;
    // From a pager, which stands for the user.
    message.data.data32[1] = 2;
    // Sent to the root window with these masks, the event reaches the window manager, which
    // listens there, and not the window's own program.
    xcb_send_event(connection, 0, rootOf(connection),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&message));
    // Without the flush the request could stay in the connection's buffer. Nothing waits for the
    // result: the window may still be there on return, and its program may refuse to close.
    xcb_flush(connection);
}
