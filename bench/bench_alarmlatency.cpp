// Alarm to screen on the demo's installation: the built ServerTorv polls the console of the demo's
// scenario ("demo.ini") played by the console simulator (ConsoleSim; both child processes), and the
// operator client's main window, at the client's default settings with the demo's plan on its pages,
// shows the server's alarms. With 1,000 alarms already in the current alarms table, alarms (the
// intrusion controller's case opened, which the plan shows on the controller's symbol) are raised one
// at a time, about a second apart (each gap drawn between 0.75 and 1.25 times the mean, so that
// alarms meet the plan's blinking and highlight at every phase), in turn with the alarm page shown and
// from "Дежурство" (the window is put on that page half a gap before the alarm; the alarm switches
// the tab). Each is timed from the simulator's first writing of the console answer that carries it to
// the end of the frame that shows its row: the window's backing store painted and flushed, the frame
// handed to the platform (offscreen: the window's image complete; on X: the image put to the X server
// and the server past it, one round trip later, which agrees with an outside watcher of the X server's
// pixels). Where the time goes:
//
//   answer   -> journal   the server's alarm journal of the console changes (inotify on its folder)
//   journal  -> push      the client's link hands on the server's pushed journal counts
//   push     -> cache     the client writes the alarm into its copy of the console's alarm journal
//                         (inotify on the client's cache folder)
//   cache    -> shown     the frame with the row handed to the display, of it:
//     cache  -> handled   the client's handlers of the new alarm have run (the index merged, the
//                         models told, the alarm page brought forward)
//     handled -> paint    the table's viewport starts painting the row
//     paint  -> shown     the whole window's paint and the flush of its backing store
//   shown    -> plan      the first frame after the row's, or the row's own, in which the alarm page's
//                         plan was painted (the rest of the page, the unit shown on the plan)
//
// with the window thread's own CPU time in the stages from the cache on (the rest of their time the
// thread waited: for the CPU, or for the X server), and how many alarm blocks the client fetched per
// alarm (one is enough). Times are CLOCK_MONOTONIC,
// which the simulator's stamps share. The client runs as the operator runs it: every option at its
// default, the alarm sound on (where no sound server runs, the bench starts one with a null sink, so
// that the sound is played as on a machine with a device), the window maximised as the client opens
// it, and the page changed by a click on its tab.
//
// One run is one process of its own with its own server, simulator, folders and window; the bench
// runs several and judges the pooled p99 of each page and the worst run's against the goal (p99 30
// ms; 40 ms while CPU hogs run). With --hogs, busy loops (one "sh" process each) run on the CPUs the
// bench may use (taskset), one per CPU in turn, during the runs of that load; a list measures each load
// in turn. The window is offscreen unless QT_QPA_PLATFORM says otherwise (QT_QPA_PLATFORM=xcb under
// Xvfb: the X server's own copy of the frame). With --desktop the bench runs the client as on an
// operator's desktop: an Xvfb of that size and the openbox window manager, each started in a session
// of its own as a display manager starts them (the scheduler weighs sessions apart), the hogs, the
// server and the simulator in the client's session, all on the bench's CPUs. Under a window manager
// each run waits for the manager to have maximised the window (its _NET_WM_STATE, and the size it
// gave), and says so, or that it did not; without one the window takes the screen's free area.
//
//   bench_alarmlatency [--runs N] [--alarms N] [--gap SECONDS] [--hogs N[,N...]] [--desktop WxH]
//   defaults: 5 runs, 300 alarms per page and run, 1 s mean gap, no hogs, the display given

#include "BinData.h"
#include "ClientCache.h"
#include "ConsoleRequests.h"
#include "DemoPlan.h"
#include "DemoServer.h"
#include "FakeAutoStartStore.h"
#include "GMaps.h"
#include "JournalFolders.h"
#include "MainWindow.h"
#include "NullSoundServer.h"
#include "PlaySound.h"
#include "QtSoundEffect.h"
#include "TestFolders.h"
#include "TestPeers.h"
#include "VadazCPKU.h"
#include "VadazClient.h"

#include <QApplication>
#include <QAtomicInt>
#include <QCheckBox>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGraphicsView>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#if TORV_BENCH_XCB
#include "XDesktop.h"

#include <xcb/xcb.h>
#endif

namespace {

constexpr int prefilledAlarms = 1000;
constexpr double quietGoalMs = 30.0;
constexpr double hogGoalMs = 40.0;
constexpr quint8 consoleNumber = 1;
constexpr quint8 serverIndex = 1;
constexpr int waitMs = 10000;
// How long after the row's frame the plan's frame is waited for.
constexpr int planWaitMs = 1000;
// The demo's alarm: the intrusion controller's case opened.
const QByteArray alarmEvent = "tamper";
const QString workstationPassword = QStringLiteral("bench-arm");
const QString operatorPassword = QStringLiteral("bench-operator");
const QString oneRunOption = QStringLiteral("one-run");
const QString xServerOption = QStringLiteral("x-server");

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What the window's thread and the X server have used so far, read from any thread (ns): the thread's
// CPU time and its time waiting for a CPU while runnable, the X server's the same (0 where unknown).
struct Usage
{
    qint64 cpu = 0;
    qint64 wait = 0;
    qint64 xCpu = 0;
    qint64 xWait = 0;
};

std::atomic<bool> windowClockSet{false};
clockid_t windowClock;
// The scheduler's account of the window's thread and of the X server ("CPU wait slices").
QByteArray windowStatPath;
QByteArray xStatPath;

// Set from the window's thread before the first stamp; xServer: the X server's process, 0 if none.
void setWindowClock(qint64 xServer)
{
    windowStatPath = "/proc/self/task/" + QByteArray::number(qint64(::gettid())) + "/schedstat";
    if (xServer > 0)
        xStatPath = "/proc/" + QByteArray::number(xServer) + "/schedstat";
    if (pthread_getcpuclockid(pthread_self(), &windowClock) == 0)
        windowClockSet = true;
}

bool readSchedStat(const QByteArray &path, qint64 *cpu, qint64 *wait)
{
    if (path.isEmpty())
        return false;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[128];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    text[n] = 0;
    long long c = 0;
    long long w = 0;
    if (std::sscanf(text, "%lld %lld", &c, &w) != 2)
        return false;
    *cpu = c;
    *wait = w;
    return true;
}

Usage usageNow()
{
    Usage u;
    if (!windowClockSet)
        return u;
    timespec t{};
    if (clock_gettime(windowClock, &t) == 0)
        u.cpu = qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    qint64 cpu = 0;
    readSchedStat(windowStatPath, &cpu, &u.wait);
    readSchedStat(xStatPath, &u.xCpu, &u.xWait);
    return u;
}

// Waits in the event loop until the condition holds; false after timeoutMs.
bool spinUntil(const std::function<bool()> &done, int timeoutMs, int pollMs = 20)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(pollMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Runs the event loop until the moment (nowNs's clock).
void spinUntilMoment(qint64 at)
{
    const qint64 left = at - nowNs();
    if (left <= 0)
        return;
    QEventLoop loop;
    QTimer::singleShot(int((left + 999'999) / 1'000'000), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// The moments the alarm journal files of one console change in a journal folder (the server's, the
// client's copy), from a thread of its own.
class JournalWatch
{
public:
    ~JournalWatch() { stop(); }

    bool start(const QString &folder)
    {
        notify = inotify_init1(IN_NONBLOCK);
        wake = eventfd(0, EFD_NONBLOCK);
        if (notify < 0 || wake < 0 ||
            inotify_add_watch(notify, QFile::encodeName(folder).constData(), IN_MODIFY) < 0)
            return false;
        reader = std::thread([this] { run(); });
        return true;
    }

    void stop()
    {
        if (reader.joinable()) {
            const quint64 one = 1;
            [[maybe_unused]] const ssize_t n = ::write(wake, &one, sizeof one);
            reader.join();
        }
        if (notify >= 0)
            ::close(notify);
        if (wake >= 0)
            ::close(wake);
        notify = wake = -1;
    }

    // The first change at or after the moment; 0 when none.
    qint64 firstAfter(qint64 ns) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = std::lower_bound(stamps.cbegin(), stamps.cend(), ns);
        return it == stamps.cend() ? 0 : *it;
    }
    // The usage when the change at that moment was seen; zeros when none.
    Usage usageAt(qint64 ns) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = std::lower_bound(stamps.cbegin(), stamps.cend(), ns);
        return it == stamps.cend() || *it != ns ? Usage() : usage.at(size_t(it - stamps.cbegin()));
    }

private:
    void run()
    {
        pollfd fds[2] = {{notify, POLLIN, 0}, {wake, POLLIN, 0}};
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            if (fds[1].revents != 0)
                return;
            const qint64 at = nowNs();
            const ssize_t n = ::read(notify, buffer, sizeof buffer);
            bool alarmColumn = false;
            for (ssize_t offset = 0; offset < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
                // The alarm journal's columns: "a" and the column's name.
                if (event->len > 0 && event->name[0] == 'a')
                    alarmColumn = true;
                offset += ssize_t(sizeof(inotify_event)) + event->len;
            }
            if (alarmColumn) {
                const Usage used = usageNow();
                std::lock_guard<std::mutex> lock(mutex);
                stamps.push_back(at);
                usage.push_back(used);
            }
        }
    }

    int notify = -1;
    int wake = -1;
    std::thread reader;
    mutable std::mutex mutex;
    std::vector<qint64> stamps;
    std::vector<Usage> usage;
};

// Stamps of one kind of step, in order; taken on any thread (the client's link has one of its own).
class Stamps
{
public:
    void add(qint64 ns)
    {
        const Usage used = usageNow();
        std::lock_guard<std::mutex> lock(mutex);
        at.push_back(ns);
        usage.push_back(used);
    }
    // The usage at the stamp of that moment; zeros when none.
    Usage usageAt(qint64 ns) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = std::lower_bound(at.cbegin(), at.cend(), ns);
        return it == at.cend() || *it != ns ? Usage() : usage.at(size_t(it - at.cbegin()));
    }
    size_t size() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return at.size();
    }
    qint64 atIndex(size_t i) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return at.at(i);
    }
    qint64 firstAfter(qint64 ns) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = std::lower_bound(at.cbegin(), at.cend(), ns);
        return it == at.cend() ? 0 : *it;
    }
    int countBetween(qint64 from, qint64 to) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return int(std::lower_bound(at.cbegin(), at.cend(), to) -
                   std::lower_bound(at.cbegin(), at.cend(), from));
    }

private:
    mutable std::mutex mutex;
    std::vector<qint64> at;
    std::vector<Usage> usage;
};

// The application, which tells when the window has handed a frame to the platform: a widget window
// paints and flushes its backing store while it handles an update request (or, on a real display, an
// expose), so the frame is out when that event's delivery returns.
class FrameApplication : public QApplication
{
public:
    using QApplication::QApplication;

    void watchFrames(QWidget *top, std::function<void()> flushed)
    {
        window = top;
        onFlushed = std::move(flushed);
    }

    bool notify(QObject *receiver, QEvent *event) override
    {
        const bool frame =
            window && ((receiver == window && event->type() == QEvent::UpdateRequest) ||
                       (receiver == window->windowHandle() &&
                        (event->type() == QEvent::UpdateRequest || event->type() == QEvent::Expose)));
        const bool result = QApplication::notify(receiver, event);
        if (frame && onFlushed)
            onFlushed();
        return result;
    }

private:
    // Gone with the window (events still pass while the run's processes end after it).
    QPointer<QWidget> window;
    std::function<void()> onFlushed;
};

// Waits until the X server has carried out every request sent so far (one round trip), so that a flushed
// frame is in the server's pixels; nothing on other platforms.
class DisplaySync
{
public:
    DisplaySync()
    {
#if TORV_BENCH_XCB
        if (auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>())
            connection = x11->connection();
#endif
    }
    bool isX() const
    {
        return connection != nullptr;
    }
    void wait() const
    {
#if TORV_BENCH_XCB
        if (connection)
            std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
#endif
    }

private:
#if TORV_BENCH_XCB
    xcb_connection_t *connection = nullptr;
#else
    void *connection = nullptr;
#endif
};

// The frame that shows the newest row of the table, once armed: when the table's viewport starts
// painting it, and when the window's paint that drew it has been handed to the display; then the first
// frame, that one or a later one, in which the plan's viewport was painted.
class FrameWatch : public QObject
{
public:
    FrameWatch(QTableView *view, QWidget *planViewport) : table(view), plan(planViewport)
    {
        view->viewport()->installEventFilter(this);
        planViewport->installEventFilter(this);
    }

    void arm(int rowsBefore)
    {
        rows = rowsBefore;
        painted = 0;
        shown = 0;
        planShown = 0;
        planPainted = false;
    }
    qint64 paintedAt() const { return painted; }
    qint64 shownAt() const { return shown; }
    Usage paintedUsage() const { return usePainted; }
    Usage shownUsage() const { return useShown; }
    qint64 planShownAt() const { return planShown; }

    // Called when the window's delivery of a frame returned.
    void frameFlushed()
    {
        const bool planInFrame = std::exchange(planPainted, false);
        if (painted == 0 || (shown != 0 && planShown != 0))
            return;
        display.wait();
        const qint64 now = nowNs();
        if (shown == 0) {
            shown = now;
            useShown = usageNow();
        }
        if (planInFrame && planShown == 0)
            planShown = now;
    }
    bool onX() const { return display.isX(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || rows < 0)
            return QObject::eventFilter(watched, event);
        if (watched == plan) {
            planPainted = true;
        } else if (painted == 0) {
            const int count = table->model()->rowCount();
            if (count > rows) {
                const QRect last = table->visualRect(table->model()->index(count - 1, 0));
                if (last.isValid() && table->viewport()->rect().intersects(last)) {
                    painted = nowNs();
                    usePainted = usageNow();
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QTableView *table;
    QWidget *plan;
    DisplaySync display;
    int rows = -1;
    qint64 painted = 0;
    qint64 shown = 0;
    qint64 planShown = 0;
    Usage usePainted;
    Usage useShown;
    bool planPainted = false;
};

// Sounds that started playing (the client's player makes its effects wherever it runs them).
QAtomicInt soundsStarted;

// One alarm's moments (nowNs's clock; 0: not seen) and the alarm blocks fetched for it.
struct Sample
{
    bool fromDuty = false;
    qint64 answer = 0;
    qint64 journal = 0;
    qint64 push = 0;
    qint64 events = 0; // the event block of the same burst handled, when it came before the alarm's
    qint64 cache = 0;
    qint64 handled = 0;
    qint64 painted = 0;
    qint64 shown = 0;
    qint64 plan = 0;
    int blocks = 0;
    // The window thread's and the X server's usage at the cache, handled, painted and shown moments.
    Usage use[4];

    // One line of a run's output, which the bench reads back.
    QByteArray line() const
    {
        QByteArray text = "@sample " + QByteArray(fromDuty ? "duty" : "page");
        for (const qint64 v :
             {answer, journal, push, events, cache, handled, painted, shown, plan, qint64(blocks)})
            text += ' ' + QByteArray::number(v);
        for (const Usage &u : use) {
            for (const qint64 v : {u.cpu, u.wait, u.xCpu, u.xWait})
                text += ' ' + QByteArray::number(v);
        }
        return text;
    }
    static bool parse(const QByteArray &text, Sample *s)
    {
        const QList<QByteArray> words = text.trimmed().split(' ');
        if (words.size() != 28 || words.at(0) != "@sample" ||
            (words.at(1) != "duty" && words.at(1) != "page"))
            return false;
        s->fromDuty = words.at(1) == "duty";
        qint64 *fields[] = {&s->answer,  &s->journal, &s->push,  &s->events, &s->cache,
                            &s->handled, &s->painted, &s->shown, &s->plan};
        bool ok = true;
        for (int i = 0; i < 9 && ok; ++i)
            *fields[i] = words.at(2 + i).toLongLong(&ok);
        s->blocks = ok ? words.at(11).toInt(&ok) : 0;
        for (int i = 0; i < 4 && ok; ++i) {
            qint64 *values[] = {&s->use[i].cpu, &s->use[i].wait, &s->use[i].xCpu, &s->use[i].xWait};
            for (int k = 0; k < 4 && ok; ++k)
                *values[k] = words.at(12 + 4 * i + k).toLongLong(&ok);
        }
        return ok;
    }
};

double ms(qint64 from, qint64 to)
{
    return from != 0 && to != 0 ? double(to - from) / 1e6 : -1.0;
}

double percentile(std::vector<double> values, double p)
{
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return v < 0; }), values.end());
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(double(values.size()) * p))];
}

std::vector<double> totals(const std::vector<Sample> &samples)
{
    std::vector<double> values;
    for (const Sample &s : samples)
        values.push_back(ms(s.answer, s.shown));
    return values;
}

void printStage(const char *name, const std::vector<double> &values)
{
    // A stage no alarm of the run went through (an event block handled before the alarm's, say).
    if (percentile(values, 1.0) < 0) {
        std::printf("    %-36s none\n", name);
        return;
    }
    std::printf("    %-36s p50 %7.2f  p95 %7.2f  p99 %7.2f  max %7.2f ms\n", name, percentile(values, 0.5),
                percentile(values, 0.95), percentile(values, 0.99), percentile(values, 1.0));
}

// Prints the alarms of one page, their times and stages.
void report(const char *title, const std::vector<Sample> &samples)
{
    std::vector<double> journal;
    std::vector<double> push;
    std::vector<double> cache;
    std::vector<double> events;
    std::vector<double> afterEvents;
    std::vector<double> shown;
    std::vector<double> handled;
    std::vector<double> paintStart;
    std::vector<double> paint;
    std::vector<double> plan;
    // Of each stage from the cache on (cache -> shown, -> handled, -> paint starts, -> shown): the
    // window thread's CPU and wait for a CPU, the X server's CPU and wait.
    std::vector<double> used[4][4];
    int extraBlocks = 0;
    int planWithRow = 0;
    for (const Sample &s : samples) {
        journal.push_back(ms(s.answer, s.journal));
        push.push_back(ms(s.journal, s.push));
        cache.push_back(ms(s.push, s.cache));
        events.push_back(ms(s.push, s.events));
        afterEvents.push_back(ms(s.events, s.cache));
        shown.push_back(ms(s.cache, s.shown));
        handled.push_back(ms(s.cache, s.handled));
        paintStart.push_back(ms(s.handled, s.painted));
        paint.push_back(ms(s.painted, s.shown));
        plan.push_back(ms(s.shown, s.plan));
        const int bounds[4][2] = {{0, 3}, {0, 1}, {1, 2}, {2, 3}};
        for (int stage = 0; stage < 4; ++stage) {
            const Usage &from = s.use[bounds[stage][0]];
            const Usage &to = s.use[bounds[stage][1]];
            used[stage][0].push_back(ms(from.cpu, to.cpu));
            used[stage][1].push_back(ms(from.wait, to.wait));
            used[stage][2].push_back(ms(from.xCpu, to.xCpu));
            used[stage][3].push_back(ms(from.xWait, to.xWait));
        }
        extraBlocks += qMax(0, s.blocks - 1);
        planWithRow += s.plan != 0 && s.plan == s.shown ? 1 : 0;
    }
    std::printf("  %s: %zu alarms\n", title, samples.size());
    printStage("answer -> shown", totals(samples));
    printStage("answer -> journal", journal);
    printStage("journal -> push", push);
    printStage("push -> cache", cache);
    printStage("  of it: push -> event block handled", events);
    printStage("  event block -> cache", afterEvents);
    printStage("cache -> shown", shown);
    printStage("  of it: cache -> handled", handled);
    printStage("  handled -> paint starts", paintStart);
    printStage("  paint starts -> shown", paint);
    printStage("shown -> plan's frame", plan);
    // The rest of a stage's time the window's thread was blocked: for the X server, say.
    const char *const stages[4] = {"cache -> shown", "  of it: cache -> handled", "  handled -> paint starts",
                                   "  paint starts -> shown"};
    const char *const kinds[4] = {"the window thread's CPU time", "the window thread's wait for a CPU",
                                  "the X server's CPU time", "the X server's wait for a CPU"};
    for (int kind = 0; kind < 4; ++kind) {
        std::printf("    %s in them:\n", kinds[kind]);
        for (int stage = 0; stage < 4; ++stage)
            printStage(stages[stage], used[stage][kind]);
    }
    std::printf("    plan painted in the row's own frame: %d of %zu\n", planWithRow, samples.size());
    std::printf("    alarm blocks fetched beyond one per alarm: %d\n", extraBlocks);
}

std::vector<Sample> ofPage(const std::vector<Sample> &samples, bool fromDuty)
{
    std::vector<Sample> page;
    std::copy_if(samples.cbegin(), samples.cend(), std::back_inserter(page),
                 [fromDuty](const Sample &s) { return s.fromDuty == fromDuty; });
    return page;
}

const char *pageTitle(bool fromDuty)
{
    return fromDuty ? "from \"Дежурство\" (the alarm switches the tab)" : "alarm page shown";
}

// One run: the server, the simulator and the client's window, the alarms raised and timed.
class Bench
{
public:
    int run(int alarms, double gapSeconds, unsigned seed)
    {
        if (!startProcesses() || !startClient() || !prefill())
            return 1;
        if (!watch.start(demo.serverFolder().filePath(
                QStringLiteral("Events/P%1").arg(consoleNumber, 3, 10, QLatin1Char('0'))))) {
            std::fprintf(stderr, "cannot watch the server's journal folder\n");
            return 1;
        }
        const quint16 key = quint16(serverIndex << 8 | consoleNumber);
        if (!cacheWatch.start(client.filePath(ClientCache::eventsFolder() + QLatin1Char('/') +
                                              JournalFolders::consoleFolder(key)))) {
            std::fprintf(stderr, "cannot watch the client's journal folder\n");
            return 1;
        }
        std::printf("  the client's window on \"%s\"%s, %dx%d, %d alarms in the table before, %.2f s "
                    "between alarms on average\n",
                    qPrintable(QGuiApplication::platformName()),
                    frames->onX() ? " (each frame waited for in the X server)" : "", window->width(),
                    window->height(), table->model()->rowCount(), gapSeconds);
        std::vector<Sample> samples;
        const int soundsBefore = soundsStarted.loadRelaxed();
        if (!measure(alarms, gapSeconds, seed, samples))
            return 1;
        // The player plays one sound at a time and queues a file once: alarms that come while the
        // sound still plays share it.
        std::printf("  alarm sounds started: %d for %zu alarms\n", soundsStarted.loadRelaxed() - soundsBefore,
                    samples.size());
        for (const bool fromDuty : {false, true})
            report(pageTitle(fromDuty), ofPage(samples, fromDuty));
        for (const Sample &s : samples)
            std::printf("%s\n", s.line().constData());
        return 0;
    }

    ~Bench()
    {
        watch.stop();
        cacheWatch.stop();
        static_cast<FrameApplication *>(qApp)->watchFrames(nullptr, {});
        frames.reset();
        window.reset();
    }

private:
    bool fail(const char *what)
    {
        std::fprintf(stderr, "%s\n", what);
        return false;
    }

    // The window maximised as the client opens it. On a desktop its window manager maximises it: the run
    // waits for the maximised state the manager gives it (or says it did not come), so that it measures
    // the window an operator has. Where no window manager runs (offscreen, a bare X server) the window
    // takes the screen's free area itself.
    void showAsTheClient()
    {
        window->showMaximizedWithinScreen();
        const QSize screen = window->screen() ? window->screen()->size() : QSize();
#if TORV_BENCH_XCB
        auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        xcb_connection_t *x = x11 ? x11->connection() : nullptr;
        if (x && hasWindowManager(x)) {
            const auto id = xcb_window_t(window->winId());
            const auto maximised = [&] {
                const XWindowState state = readXWindowState(x, id);
                return state.isShown() && state.maximized && xWindowSize(x, id) == window->size();
            };
            if (spinUntil(maximised, waitMs))
                std::printf("window: maximised by the window manager, %dx%d on a screen of %dx%d\n",
                            window->width(), window->height(), screen.width(), screen.height());
            else
                std::printf(
                    "window: NOT maximised by the window manager within %d s (%s), %dx%d on a screen of "
                    "%dx%d\n",
                    waitMs / 1000, qPrintable(readXWindowState(x, id).text()), window->width(),
                    window->height(), screen.width(), screen.height());
            return;
        }
#endif
        QScreen *on = window->screen();
        if (on && window->size() != on->availableSize()) {
            window->setGeometry(on->availableGeometry());
            std::printf("window: no window manager maximises it; it takes the screen's free area, %dx%d\n",
                        window->width(), window->height());
            return;
        }
        std::printf("window: maximised, %dx%d on a screen of %dx%d\n", window->width(), window->height(),
                    screen.width(), screen.height());
    }

    // The demo's server and simulator; the simulator's answers stamped as it reports them.
    bool startProcesses()
    {
        QProcess &sim = demo.simulator();
        QObject::connect(&sim, &QProcess::readyReadStandardOutput, [this, &sim] {
            while (sim.canReadLine()) {
                const QList<QByteArray> words = sim.readLine().trimmed().split(' ');
                if (words.size() == 3 && words.at(0) == "answer")
                    answers.add(words.at(2).toLongLong() * 1000);
            }
        });
        if (!demo.start(workstationPassword, operatorPassword))
            return fail(qPrintable(demo.errorText()));
        return true;
    }

    bool startClient()
    {
        if (!demo.prepareClient(client, serverIndex))
            return fail("cannot prepare the client's folder");
        window = std::make_unique<MainWindow>(nullptr, &noAutoStart);
        // The defaults bring the alarm page forward on an alarm, with its sound.
        for (const char *name :
             {"checkBoxGoToAlarmTab", "checkBoxTabAlarm", "checkBoxTabDuty", "showIfAlarm", "soundAlarm"}) {
            if (!window->findChild<QCheckBox *>(QString::fromLatin1(name))->isChecked())
                return fail("the client's defaults no longer bring the alarm page forward with its sound");
        }
        // The client's own effects, counted as they start.
        window->soundPlayer().setEffectFactory([](QObject *parent) {
            auto *effect = new QtSoundEffect(parent);
            QObject::connect(effect, &SoundEffect::playingChanged, effect, [effect] {
                if (effect->isPlaying())
                    soundsStarted.fetchAndAddRelaxed(1);
            });
            return effect;
        });
        showAsTheClient();
        tabs = window->findChild<QTabWidget *>(QStringLiteral("tabWidget"));
        tabBar = tabs ? tabs->tabBar() : nullptr;
        table = window->findChild<QTableView *>(QStringLiteral("tableAlarmsC"));
        alarmsPage = window->findChild<QWidget *>(QStringLiteral("tabAlarms"));
        dutyPage = window->findChild<QWidget *>(QStringLiteral("tabDuty"));
        VadazClient *link = window->serverLinks().value(serverIndex);
        if (!tabs || !tabBar || !table || !alarmsPage || !dutyPage || !link || !window->planTabs())
            return fail("the main window lacks its alarm table, pages or plans");
        if (!spinUntil([link] { return !link->operatorName().isEmpty(); }, 60000))
            return fail("the operator did not log in");
        if (!spinUntil([this] { return window->windowHandle() && window->windowHandle()->isExposed(); },
                       60000))
            return fail("the main window was not shown");
        // The demo's plan on both pages, the alarm page's in view.
        const QString uid = DemoPlan::uid(consoleNumber);
        if (!spinUntil([this, &uid] { return window->planTabs()->secondView(uid) != nullptr; }, 60000))
            return fail("the demo's plan did not reach the client");
        QGraphicsView *plan = window->planTabs()->secondView(uid);
        window->planTabs()->showPlan(uid);
        frames = std::make_unique<FrameWatch>(table, plan->viewport());
        static_cast<FrameApplication *>(qApp)->watchFrames(window.get(), [this] { frames->frameFlushed(); });
        lastJournalNews = nowNs();
        // On the link's own thread, as the client's worker gets each message.
        QObject::connect(&link->connection(), &TcpClient::readyRead, [this](const QByteArray &payload) {
            if (payload.size() < 3 || quint8(payload.at(1)) != consoleNumber)
                return;
            const quint8 command = quint8(payload.at(0));
            if (command == ConsoleRequest::Counts + 1 || command == ConsoleRequest::JournalBlock + 1)
                lastJournalNews = nowNs();
            if (command == ConsoleRequest::Counts + 1)
                pushes.add(nowNs());
            else if (command == ConsoleRequest::JournalBlock + 1 &&
                     quint8(payload.at(2)) == ConsoleRequest::AlarmBlock)
                blocks.add(nowNs());
            // Stamped once the client has handled it (this receiver comes after the client's own).
            else if (command == ConsoleRequest::JournalBlock + 1 &&
                     quint8(payload.at(2)) == ConsoleRequest::EventBlock)
                eventBlocks.add(nowNs());
        });
        // The registry relays the alarm journal's news after the merged index and the main window's own
        // handlers have run.
        QObject::connect(window->consoleRegistry(), &VadazCPKU::signalUpdateAlarms, [this](ushort key) {
            if ((key & 0xFF) == consoleNumber)
                handled.add(nowNs());
        });
        return true;
    }

    // The operator's click on the page's tab.
    void clickTab(QWidget *page)
    {
        const int index = tabs->indexOf(page);
        QTest::mouseClick(tabBar, Qt::LeftButton, {}, tabBar->tabRect(index).center());
    }

    bool prefill()
    {
        clickTab(alarmsPage);
        demo.tell("raise " + alarmEvent + ' ' + QByteArray::number(prefilledAlarms) + '\n');
        if (!spinUntil([this] { return table->model()->rowCount() >= prefilledAlarms; }, 300000, 50))
            return fail("the first alarms did not reach the table");
        // Quiet: every answer stamped, and the server has had nothing more to say of the console's
        // journals for two seconds (the client's copy is whole; the demo's plan keeps asking for its
        // measured values meanwhile).
        if (!spinUntil(
                [this] {
                    return int(answers.size()) >= prefilledAlarms &&
                           nowNs() - lastJournalNews > 2'000'000'000;
                },
                300000, 100))
            return fail("the first alarms did not settle");
        return true;
    }

    // Alarms in turn on the alarm page and from "Дежурство", each a drawn gap after the one before.
    bool measure(int alarms, double gapSeconds, unsigned seed, std::vector<Sample> &samples)
    {
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> spread(0.75, 1.25);
        qint64 last = nowNs();
        for (int i = 0; i < 2 * alarms; ++i) {
            const bool fromDuty = i % 2 == 1;
            const auto gap = qint64(gapSeconds * spread(random) * 1e9);
            if (fromDuty) {
                spinUntilMoment(last + gap / 2);
                clickTab(dutyPage);
                if (tabs->currentWidget() != dutyPage) {
                    std::fprintf(stderr, "the click on \"Дежурство\" did not change the page\n");
                    return false;
                }
            }
            spinUntilMoment(last + gap);
            const size_t answered = answers.size();
            frames->arm(table->model()->rowCount());
            demo.tell("raise " + alarmEvent + '\n');
            last = nowNs();
            // The stamps are taken where things happen: how often this loop looks changes none of them.
            if (!spinUntil([this] { return frames->shownAt() != 0; }, waitMs, 5) ||
                !spinUntil([this, answered] { return answers.size() > answered; }, waitMs, 5)) {
                std::fprintf(
                    stderr,
                    "alarm %d did not reach the screen (rows %d, painted %d, shown %d, answers %zu of "
                    "%zu)\n",
                    i, table->model()->rowCount(), int(frames->paintedAt() != 0), int(frames->shownAt() != 0),
                    answers.size(), answered + 1);
                return false;
            }
            spinUntil([this] { return frames->planShownAt() != 0; }, planWaitMs, 5);
            Sample s;
            s.fromDuty = fromDuty;
            s.answer = answers.atIndex(answered);
            s.painted = frames->paintedAt();
            s.shown = frames->shownAt();
            s.plan = frames->planShownAt();
            s.journal = watch.firstAfter(s.answer);
            s.push = pushes.firstAfter(s.journal != 0 ? s.journal : s.answer);
            s.cache = cacheWatch.firstAfter(s.push != 0 ? s.push : s.answer);
            s.handled = handled.firstAfter(s.cache != 0 ? s.cache : s.answer);
            s.use[0] = cacheWatch.usageAt(s.cache);
            s.use[1] = handled.usageAt(s.handled);
            s.use[2] = frames->paintedUsage();
            s.use[3] = frames->shownUsage();
            s.events = s.push != 0 ? eventBlocks.firstAfter(s.push) : 0;
            if (s.events > s.cache)
                s.events = 0;
            s.blocks = blocks.countBetween(s.answer, nowNs());
            samples.push_back(s);
        }
        return true;
    }

    DemoServer demo;
    TestProgramFolder client;
    FakeAutoStartStore noAutoStart;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<FrameWatch> frames;
    QTabWidget *tabs = nullptr;
    QTabBar *tabBar = nullptr;
    QTableView *table = nullptr;
    QWidget *alarmsPage = nullptr;
    QWidget *dutyPage = nullptr;
    JournalWatch watch;
    JournalWatch cacheWatch;
    Stamps answers;
    Stamps pushes;
    Stamps blocks;
    Stamps eventBlocks;
    Stamps handled;
    std::atomic<qint64> lastJournalNews{0};
};

struct Settings
{
    int runs = 5;
    int alarms = 300;
    double gap = 1.0;
    QList<int> hogs{0};
    unsigned seed = 1;
    // The desktop's screen ("1920x1080"); empty: the display the bench was given.
    QString desktop;
    // A run's: the X server's process, whose use of the CPUs is counted; 0: not known.
    qint64 xServer = 0;
};

// The CPUs this process may run on.
QList<int> allowedCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    QList<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set))
            cpus.append(cpu);
    }
    return cpus;
}

QString cpuList(const QList<int> &cpus)
{
    QStringList names;
    for (const int cpu : cpus)
        names << QString::number(cpu);
    return names.join(QLatin1Char(','));
}

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("unknown");
}

// Busy loops, one process each, on the CPUs given in turn; stopped when the object goes.
class Hogs
{
public:
    Hogs(int count, const QList<int> &cpus)
    {
        for (int i = 0; i < count && !cpus.isEmpty(); ++i) {
            auto process = std::make_unique<QProcess>();
            endWithParent(*process);
            process->start(QStringLiteral("sh"),
                           {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            if (!process->waitForStarted())
                continue;
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(cpus.at(i % cpus.size()), &set);
            sched_setaffinity(pid_t(process->processId()), sizeof set, &set);
            processes.push_back(std::move(process));
        }
    }
    ~Hogs()
    {
        for (const auto &p : processes) {
            p->kill();
            p->waitForFinished();
        }
    }
    int count() const { return int(processes.size()); }

private:
    std::vector<std::unique_ptr<QProcess>> processes;
};

// The runs of one load, each a process of its own, and the verdict on them.
class Runner
{
public:
    explicit Runner(const Settings &s) : settings(s) {}

    int run()
    {
        const QList<int> cpus = allowedCpus();
        if (!sounds.startUnlessRunning()) {
            std::fprintf(stderr, "no sound server runs and none could be started: %s\n",
                         qPrintable(sounds.errorText()));
            return 1;
        }
        if (sounds.isOwn())
            std::printf("no sound server ran: PulseAudio with a null sink plays the alarm sounds\n");
        if (!settings.desktop.isEmpty() && !startDesktop())
            return 1;
        std::printf(
            "alarm to screen: %d runs of %d alarms per page, %.2f s between alarms on average, on CPUs "
            "%s\n",
            settings.runs, settings.alarms, settings.gap, qPrintable(cpuList(cpus)));
        for (const int hogCount : settings.hogs) {
            const Hogs hogs(hogCount, cpus);
            if (hogs.count() != hogCount) {
                std::fprintf(stderr, "cannot start %d CPU hogs\n", hogCount);
                return 1;
            }
            const double goal = hogCount > 0 ? hogGoalMs : quietGoalMs;
            std::vector<std::vector<Sample>> runs;
            for (int r = 0; r < settings.runs; ++r) {
                std::printf("\nrun %d of %d, %s; load average %s\n", r + 1, settings.runs,
                            qPrintable(loadName(hogCount)), loadAverage().constData());
                std::vector<Sample> samples;
                if (!runOnce(r, samples))
                    return 1;
                runs.push_back(std::move(samples));
            }
            verdict(hogCount, goal, runs);
        }
        return 0;
    }

private:
    // An operator's desktop: the X server and its window manager each in a session of its own, as a
    // display manager starts them; the CPUs are the bench's.
    bool startDesktop()
    {
#if TORV_BENCH_XCB
        desktop = std::make_unique<XDesktop>();
        if (!desktop->start(settings.desktop, XDesktop::WithWindowManager, XDesktop::Sessions::OwnEach)) {
            std::fprintf(stderr, "%s\n", qPrintable(desktop->errorText()));
            return false;
        }
        std::printf("desktop %s: Xvfb (process %lld, session %d) and openbox (process %lld, session %d), "
                    "each in a session of its own; the runs in session %d\n",
                    qPrintable(desktop->display()), desktop->serverProcess(),
                    int(getsid(pid_t(desktop->serverProcess()))), desktop->managerProcess(),
                    int(getsid(pid_t(desktop->managerProcess()))), int(getsid(0)));
        return true;
#else
        std::fprintf(stderr, "--desktop needs the X client library (libxcb) at the build\n");
        return false;
#endif
    }

    static QString loadName(int hogCount)
    {
        return hogCount == 0 ? QStringLiteral("no CPU hogs") : QStringLiteral("%1 CPU hogs").arg(hogCount);
    }

    bool runOnce(int index, std::vector<Sample> &samples)
    {
        QProcess child;
        endWithParent(child);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QByteArray pending;
        // The run's lines are shown as they come, but for its samples, which are kept.
        const auto take = [&](const QByteArray &line) {
            Sample s;
            if (Sample::parse(line, &s))
                samples.push_back(s);
            else
                std::printf("%s\n", line.constData());
        };
        const auto drain = [&] {
            pending += child.readAllStandardOutput();
            for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
                take(pending.left(end));
                pending.remove(0, end + 1);
            }
        };
        QObject::connect(&child, &QProcess::readyReadStandardOutput, drain);
        QEventLoop loop;
        QObject::connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(&child, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        QStringList arguments{QLatin1String("--") + oneRunOption,
                              QStringLiteral("--alarms"),
                              QString::number(settings.alarms),
                              QStringLiteral("--gap"),
                              QString::number(settings.gap),
                              QStringLiteral("--seed"),
                              QString::number(settings.seed + unsigned(index))};
#if TORV_BENCH_XCB
        if (desktop) {
            child.setProcessEnvironment(desktop->environment());
            arguments << QLatin1String("--") + xServerOption << QString::number(desktop->serverProcess());
        }
#endif
        child.start(QCoreApplication::applicationFilePath(), arguments);
        loop.exec();
        if (child.state() != QProcess::NotRunning)
            child.waitForFinished(-1);
        drain();
        if (!pending.isEmpty())
            take(pending);
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 ||
            int(samples.size()) != 2 * settings.alarms) {
            std::fprintf(stderr, "run %d failed (%s, status %d, %zu samples)\n", index + 1,
                         child.exitStatus() == QProcess::NormalExit ? "ended" : "crashed", child.exitCode(),
                         samples.size());
            return false;
        }
        return true;
    }

    // The pooled alarms of each page with their stages, each run's figures, and the verdict.
    static void verdict(int hogCount, double goal, const std::vector<std::vector<Sample>> &runs)
    {
        std::printf("\n%zu runs, %s, pooled:\n", runs.size(), qPrintable(loadName(hogCount)));
        QStringList lines;
        for (const bool fromDuty : {false, true}) {
            std::vector<Sample> pooled;
            for (const std::vector<Sample> &run : runs) {
                const std::vector<Sample> page = ofPage(run, fromDuty);
                pooled.insert(pooled.end(), page.cbegin(), page.cend());
            }
            report(pageTitle(fromDuty), pooled);
            std::printf("    per run (answer -> shown):\n");
            double worst = -1;
            size_t worstRun = 0;
            for (size_t r = 0; r < runs.size(); ++r) {
                const std::vector<double> t = totals(ofPage(runs[r], fromDuty));
                const double p99 = percentile(t, 0.99);
                std::printf("      run %zu: p50 %7.2f  p95 %7.2f  p99 %7.2f  max %7.2f ms\n", r + 1,
                            percentile(t, 0.5), percentile(t, 0.95), p99, percentile(t, 1.0));
                if (p99 > worst) {
                    worst = p99;
                    worstRun = r + 1;
                }
            }
            const double p99 = percentile(totals(pooled), 0.99);
            const bool pooledMet = p99 >= 0 && p99 <= goal;
            const bool worstMet = worst >= 0 && worst <= goal;
            lines << QStringLiteral("  %1: pooled p99 %2 ms %3, worst run (%4) p99 %5 ms %6")
                         .arg(QString::fromUtf8(pageTitle(fromDuty)))
                         .arg(p99, 0, 'f', 2)
                         .arg(pooledMet ? QStringLiteral("met") : QStringLiteral("NOT met"))
                         .arg(worstRun)
                         .arg(worst, 0, 'f', 2)
                         .arg(worstMet ? QStringLiteral("met") : QStringLiteral("NOT met"));
        }
        std::printf("verdict, %s (goal p99 <= %.0f ms):\n%s\n", qPrintable(loadName(hogCount)), goal,
                    qPrintable(lines.join(QLatin1Char('\n'))));
    }

    Settings settings;
    NullSoundServer sounds;
#if TORV_BENCH_XCB
    std::unique_ptr<XDesktop> desktop;
#endif
};

// The options; false (with the reason on stderr) when one is not understood.
bool readSettings(const QCoreApplication &app, Settings *settings, bool *oneRun)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Times an alarm from the console's answer to its row on the "
                       "operator client's screen."));
    parser.addHelpOption();
    const QCommandLineOption runs(QStringLiteral("runs"), QStringLiteral("Runs of each load (5)."),
                                  QStringLiteral("count"), QStringLiteral("5"));
    const QCommandLineOption alarms(QStringLiteral("alarms"),
                                    QStringLiteral("Alarms per page and run (300)."), QStringLiteral("count"),
                                    QStringLiteral("300"));
    const QCommandLineOption gap(QStringLiteral("gap"), QStringLiteral("Mean seconds between alarms (1)."),
                                 QStringLiteral("seconds"), QStringLiteral("1"));
    const QCommandLineOption hogs(
        QStringLiteral("hogs"),
        QStringLiteral("CPU hogs during the runs; a list (0,2) measures each load in "
                       "turn (0)."),
        QStringLiteral("counts"), QStringLiteral("0"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Seed of the gaps (1)."),
                                  QStringLiteral("number"), QStringLiteral("1"));
    const QCommandLineOption desktop(
        QStringLiteral("desktop"),
        QStringLiteral("Runs the client on a desktop of its own at that screen size (1920x1080): Xvfb and "
                       "openbox, each in a session of its own."),
        QStringLiteral("size"));
    QCommandLineOption child(oneRunOption, QStringLiteral("One run in this process."));
    child.setFlags(QCommandLineOption::HiddenFromHelp);
    QCommandLineOption xServer(xServerOption, QStringLiteral("The X server's process (a run's)."),
                               QStringLiteral("process"), QStringLiteral("0"));
    xServer.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({runs, alarms, gap, hogs, seed, desktop, child, xServer});
    parser.process(app);
    bool ok = true;
    const auto number = [&ok](const QString &text, int least) {
        bool good = false;
        const int value = text.toInt(&good);
        ok = ok && good && value >= least;
        return value;
    };
    settings->runs = number(parser.value(runs), 1);
    settings->alarms = number(parser.value(alarms), 1);
    settings->seed = unsigned(number(parser.value(seed), 0));
    bool gapOk = false;
    settings->gap = parser.value(gap).toDouble(&gapOk);
    ok = ok && gapOk && settings->gap > 0;
    settings->hogs.clear();
    for (const QString &count : parser.value(hogs).split(QLatin1Char(',')))
        settings->hogs.append(number(count, 0));
    settings->desktop = parser.value(desktop);
    settings->xServer = number(parser.value(xServer), 0);
    ok = ok && (settings->desktop.isEmpty() ||
                QRegularExpression(QStringLiteral("^[1-9][0-9]{2,4}x[1-9][0-9]{2,4}$"))
                    .match(settings->desktop)
                    .hasMatch());
    *oneRun = parser.isSet(child);
    if (!ok)
        std::fprintf(stderr, "bench_alarmlatency: an option's value is not understood (see --help)\n");
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool oneRun = std::any_of(
        argv + 1, argv + argc, [](const char *a) { return QByteArray(a) == "--" + oneRunOption.toLatin1(); });
    if (!oneRun) {
        QCoreApplication app(argc, argv);
        Settings settings;
        bool child = false;
        if (!readSettings(app, &settings, &child))
            return 2;
        return Runner(settings).run();
    }

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // What the client and the offscreen platform log would drown the figures; warnings stay.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type != QtDebugMsg && type != QtInfoMsg &&
            !text.startsWith(QLatin1String("This plugin does not support")))
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    FrameApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ClientTorv"));
    Settings settings;
    bool child = false;
    if (!readSettings(app, &settings, &child))
        return 2;
    setWindowClock(settings.xServer);
    Bench bench;
    return bench.run(settings.alarms, settings.gap, settings.seed);
}
