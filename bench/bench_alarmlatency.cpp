// Alarm to screen: the built ServerTorv polls one console of the console simulator (ConsoleSim, both
// child processes), and the operator client's main window, in this process, shows the server's alarms.
// With 1,000 alarms already in the current alarms table, alarms are raised one at a time; each is timed
// from the simulator's first writing of the console answer that carries it to the end of the paint
// that shows its row: the window's backing store painted and flushed, the frame handed to the platform
// (offscreen: the window's image complete; on X: the image put to the X server and the server past it,
// one round trip later). Twice: with the alarm page shown, and from the "Дежурство" page (the alarm
// switches the tab). Printed: p50, p95, p99 and max beside the goal (p99 30 ms), and where the time
// goes:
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
//
// and how many alarm blocks the client fetched per alarm (one is enough). Times are CLOCK_MONOTONIC,
// which the simulator's stamps share. The window is offscreen unless QT_QPA_PLATFORM says otherwise
// (QT_QPA_PLATFORM=xcb under Xvfb: the X server's own copy of the frame). With a quiet time, the
// window idles that many seconds before each alarm, as between an operator's alarms (what a busy
// window keeps warm, such as pooled threads that end after 30 s idle, is then cold).
//
//   bench_alarmlatency [alarms per case, default 200] [quiet seconds before each alarm, default 0]

#include "AppPaths.h"
#include "BinData.h"
#include "ClientCache.h"
#include "ClientPasswords.h"
#include "ConsoleRequests.h"
#include "DemoInstallation.h"
#include "FakeAutoStartStore.h"
#include "JournalFolders.h"
#include "MainWindow.h"
#include "ServerList.h"
#include "SimScenario.h"
#include "TestFolders.h"
#include "TestPeers.h"
#include "VadazCPKU.h"
#include "VadazClient.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#if TORV_BENCH_XCB
#include <xcb/xcb.h>
#endif

namespace {

constexpr int prefilledAlarms = 1000;
constexpr double goalP99Ms = 30.0;
constexpr quint8 consoleNumber = 1;
constexpr quint8 serverIndex = 1;
constexpr int waitMs = 10000;
constexpr qint64 settledNs = 50'000'000;
const QString workstationPassword = QStringLiteral("bench-arm");
const QString operatorPassword = QStringLiteral("bench-operator");

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A UDP port free on both loopback addresses: the simulator answers on 127.0.0.2, the server polls
// from the same port number on 127.0.0.1.
quint16 freeUdpPort()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        QUdpSocket probe;
        if (!probe.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0))
            continue;
        QUdpSocket other;
        if (other.bind(QHostAddress::LocalHost, probe.localPort()))
            return probe.localPort();
    }
    return 0;
}

QByteArray scenarioText(quint16 port)
{
    return "[link]\ntransport = udp\naddress = 127.0.0.2\nport = " + QByteArray::number(port) +
           "\n\n[console 1]\nmodel = 3\nversion = 260\n\n"
           "[device 1.2]\ntype = 2\nversion = 310\nzones = 1-8\nzone-state = 24\n\n"
           // The intrusion controller's case opened: an alarm in the shipped name tables.
           "[event alarm]\ndevice = 2\ncode = 149\n";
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
                std::lock_guard<std::mutex> lock(mutex);
                stamps.push_back(at);
            }
        }
    }

    int notify = -1;
    int wake = -1;
    std::thread reader;
    mutable std::mutex mutex;
    std::vector<qint64> stamps;
};

// Stamps of one kind of step, in order.
struct Stamps
{
    std::vector<qint64> at;
    qint64 firstAfter(qint64 ns) const
    {
        const auto it = std::lower_bound(at.cbegin(), at.cend(), ns);
        return it == at.cend() ? 0 : *it;
    }
    int countBetween(qint64 from, qint64 to) const
    {
        return int(std::lower_bound(at.cbegin(), at.cend(), to) -
                   std::lower_bound(at.cbegin(), at.cend(), from));
    }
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
    QWidget *window = nullptr;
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
// painting it, and when the window's paint that drew it has been handed to the display.
class FrameWatch : public QObject
{
public:
    explicit FrameWatch(QTableView *view) : table(view) { view->viewport()->installEventFilter(this); }

    void arm(int rowsBefore)
    {
        rows = rowsBefore;
        painted = 0;
        shown = 0;
    }
    qint64 paintedAt() const { return painted; }
    qint64 shownAt() const { return shown; }
    qint64 lastFrameAt() const { return lastFrame; }

    // Called when the window's delivery of a frame returned.
    void frameFlushed()
    {
        if (painted != 0 && shown == 0) {
            display.wait();
            shown = nowNs();
        }
        lastFrame = nowNs();
    }
    bool onX() const { return display.isX(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && painted == 0 && rows >= 0) {
            const int count = table->model()->rowCount();
            if (count > rows) {
                const QRect last = table->visualRect(table->model()->index(count - 1, 0));
                if (last.isValid() && table->viewport()->rect().intersects(last))
                    painted = nowNs();
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QTableView *table;
    DisplaySync display;
    int rows = -1;
    qint64 painted = 0;
    qint64 shown = 0;
    qint64 lastFrame = 0;
};

struct Sample
{
    qint64 answer = 0;
    qint64 journal = 0;
    qint64 push = 0;
    qint64 events = 0; // the event block of the same burst handled, when it came before the alarm's
    qint64 cache = 0;
    qint64 handled = 0;
    qint64 painted = 0;
    qint64 shown = 0;
    int blocks = 0;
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

void printStage(const char *name, const std::vector<double> &values)
{
    // A stage no alarm of the run went through (an event block handled before the alarm's, say).
    if (percentile(values, 1.0) < 0) {
        std::printf("    %-36s none in this run\n", name);
        return;
    }
    std::printf("    %-36s p50 %7.2f  p95 %7.2f  p99 %7.2f  max %7.2f ms\n", name, percentile(values, 0.5),
                percentile(values, 0.95), percentile(values, 0.99), percentile(values, 1.0));
}

// Prints one case; returns its p99.
double report(const char *title, const std::vector<Sample> &samples)
{
    std::vector<double> total;
    std::vector<double> journal;
    std::vector<double> push;
    std::vector<double> cache;
    std::vector<double> events;
    std::vector<double> afterEvents;
    std::vector<double> shown;
    std::vector<double> handled;
    std::vector<double> paintStart;
    std::vector<double> paint;
    int extraBlocks = 0;
    for (const Sample &s : samples) {
        total.push_back(ms(s.answer, s.shown));
        journal.push_back(ms(s.answer, s.journal));
        push.push_back(ms(s.journal, s.push));
        cache.push_back(ms(s.push, s.cache));
        events.push_back(ms(s.push, s.events));
        afterEvents.push_back(ms(s.events, s.cache));
        shown.push_back(ms(s.cache, s.shown));
        handled.push_back(ms(s.cache, s.handled));
        paintStart.push_back(ms(s.handled, s.painted));
        paint.push_back(ms(s.painted, s.shown));
        extraBlocks += qMax(0, s.blocks - 1);
    }
    const double p99 = percentile(total, 0.99);
    std::printf("  %s: %zu alarms\n", title, samples.size());
    printStage("answer -> shown", total);
    printStage("answer -> journal", journal);
    printStage("journal -> push", push);
    printStage("push -> cache", cache);
    printStage("  of it: push -> event block handled", events);
    printStage("  event block -> cache", afterEvents);
    printStage("cache -> shown", shown);
    printStage("  of it: cache -> handled", handled);
    printStage("  handled -> paint starts", paintStart);
    printStage("  paint starts -> shown", paint);
    std::printf("    alarm blocks fetched beyond one per alarm: %d\n", extraBlocks);
    std::printf("    goal p99 <= %.0f ms: %s\n", goalP99Ms, p99 >= 0 && p99 <= goalP99Ms ? "met" : "NOT met");
    return p99;
}

class Bench
{
public:
    int run(int alarms, int quietSeconds)
    {
        quietMs = quietSeconds * 1000;
        if (!prepareServer() || !startProcesses() || !startClient() || !prefill())
            return 1;
        if (!watch.start(
                server.filePath(QStringLiteral("Events/P%1").arg(consoleNumber, 3, 10, QLatin1Char('0'))))) {
            std::fprintf(stderr, "cannot watch the server's journal folder\n");
            return 1;
        }
        const quint16 key = quint16(serverIndex << 8 | consoleNumber);
        if (!cacheWatch.start(client.filePath(ClientCache::eventsFolder() + QLatin1Char('/') +
                                              JournalFolders::consoleFolder(key)))) {
            std::fprintf(stderr, "cannot watch the client's journal folder\n");
            return 1;
        }
        std::printf(
            "alarm to screen: ServerTorv and ConsoleSim as processes, the client's window on \"%s\"%s, "
            "%d alarms in the table before, %d s quiet before each alarm\n",
            qPrintable(QGuiApplication::platformName()),
            frames->onX() ? " (each frame waited for in the X server)" : "", table->model()->rowCount(),
            quietSeconds);
        std::vector<Sample> onPage;
        std::vector<Sample> fromDuty;
        if (!measure(alarms, false, onPage))
            return 1;
        std::fprintf(stderr, "from \"Дежурство\" now\n");
        if (!measure(alarms, true, fromDuty))
            return 1;
        report("alarm page shown", onPage);
        report("from \"Дежурство\" (the alarm switches the tab)", fromDuty);
        return 0;
    }

    ~Bench()
    {
        watch.stop();
        cacheWatch.stop();
        frames.reset();
        window.reset();
        for (QProcess *p : {&sim, &serverProcess}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(10000))
                    p->kill();
                p->waitForFinished();
            }
        }
    }

private:
    bool fail(const char *what)
    {
        std::fprintf(stderr, "%s\n", what);
        return false;
    }

    bool prepareServer()
    {
        bindata::registerFileVersions();
        const quint16 udp = freeUdpPort();
        const QList<quint16> ports = freeTcpPorts(3);
        if (udp == 0 || ports.size() != 3 || server.installProgram(QStringLiteral("ServerTorv")).isEmpty())
            return fail("cannot prepare the server's folder");
        scenarioPath = server.filePath(QStringLiteral("alarms.ini"));
        QFile file(scenarioPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(scenarioText(udp)) < 0)
            return fail("cannot write the scenario");
        file.close();
        SimScenario scenario;
        QString error;
        if (!SimScenario::load(scenarioPath, &scenario, &error))
            return fail(qPrintable(error));
        DemoInstallation demo(scenario);
        demo.setPorts({ports.at(0), ports.at(1), ports.at(2)});
        clientPort = ports.at(0);
        if (!demo.write(server.path(), &error) ||
            !demo.writeAccess(server.path(), QStringLiteral("127.0.0.1"), workstationPassword,
                              QStringLiteral("Оператор"), operatorPassword, &error))
            return fail(qPrintable(error));
        return true;
    }

    bool startProcesses()
    {
        sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&sim, &QProcess::readyReadStandardOutput, [this] {
            while (sim.canReadLine()) {
                const QList<QByteArray> words = sim.readLine().trimmed().split(' ');
                if (words.size() == 3 && words.at(0) == "answer")
                    answers.at.push_back(words.at(2).toLongLong() * 1000);
            }
        });
        sim.start(binPath(QStringLiteral("ConsoleSim")),
                  {QStringLiteral("-c"), QStringLiteral("-s"), scenarioPath});
        if (!sim.waitForStarted())
            return fail("ConsoleSim did not start");
        serverProcess.setStandardOutputFile(QProcess::nullDevice());
        serverProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        startProgram(serverProcess, server.filePath(QStringLiteral("ServerTorv")), {QStringLiteral("-e")},
                     registry.path());
        if (!serverProcess.waitForStarted() || !waitForTcpPort(clientPort, 60000))
            return fail("ServerTorv did not start");
        return true;
    }

    bool startClient()
    {
        if (!client.copyShippedData())
            return fail("cannot prepare the client's folder");
        AppPaths::setDataDir(client.path());
        ServerList servers;
        servers.names().insert(serverIndex, QStringLiteral("Сервер"));
        servers.hosts().insert(serverIndex, QStringLiteral("127.0.0.1"));
        servers.ports().insert(serverIndex, clientPort);
        servers.passwords().insert(serverIndex, ClientPasswords::digest(workstationPassword));
        servers.setAutoLoginPassword(operatorPassword);
        if (!servers.save(ServerList::defaultPath()))
            return fail("cannot write the client's server list");

        window = std::make_unique<MainWindow>(nullptr, &noAutoStart);
        window->resize(1500, 950);
        for (const char *name : {"checkBoxGoToAlarmTab", "checkBoxTabAlarm", "checkBoxTabDuty"})
            window->findChild<QCheckBox *>(QString::fromLatin1(name))->setChecked(true);
        // No audio device: the alarm sound stays off.
        if (auto *sound = window->findChild<QCheckBox *>(QStringLiteral("soundAlarm"));
            sound && sound->isChecked())
            sound->click();
        window->show();
        tabs = window->findChild<QTabWidget *>(QStringLiteral("tabWidget"));
        table = window->findChild<QTableView *>(QStringLiteral("tableAlarmsC"));
        alarmsPage = window->findChild<QWidget *>(QStringLiteral("tabAlarms"));
        dutyPage = window->findChild<QWidget *>(QStringLiteral("tabDuty"));
        VadazClient *link = window->serverLinks().value(serverIndex);
        if (!tabs || !table || !alarmsPage || !dutyPage || !link)
            return fail("the main window lacks its alarm table or pages");
        if (!spinUntil([link] { return !link->operatorName().isEmpty(); }, 60000))
            return fail("the operator did not log in");
        if (!spinUntil([this] { return window->windowHandle() && window->windowHandle()->isExposed(); },
                       60000))
            return fail("the main window was not shown");
        frames = std::make_unique<FrameWatch>(table);
        static_cast<FrameApplication *>(qApp)->watchFrames(window.get(), [this] { frames->frameFlushed(); });
        lastMessage.start();
        QObject::connect(&link->connection(), &TcpClient::readyRead, [this](const QByteArray &payload) {
            lastMessage.restart();
            if (payload.size() < 3 || quint8(payload.at(1)) != consoleNumber)
                return;
            const quint8 command = quint8(payload.at(0));
            if (command == ConsoleRequest::Counts + 1)
                pushes.at.push_back(nowNs());
            else if (command == ConsoleRequest::JournalBlock + 1 &&
                     quint8(payload.at(2)) == ConsoleRequest::AlarmBlock)
                blocks.at.push_back(nowNs());
            // Stamped once the client has handled it (this receiver comes after the client's own).
            else if (command == ConsoleRequest::JournalBlock + 1 &&
                     quint8(payload.at(2)) == ConsoleRequest::EventBlock)
                eventBlocks.at.push_back(nowNs());
        });
        // The registry relays the alarm journal's news after the merged index and the main window's own
        // handlers have run.
        QObject::connect(window->consoleRegistry(), &VadazCPKU::signalUpdateAlarms, [this](ushort key) {
            if ((key & 0xFF) == consoleNumber)
                handled.at.push_back(nowNs());
        });
        return true;
    }

    bool prefill()
    {
        tabs->setCurrentWidget(alarmsPage);
        sim.write("raise alarm " + QByteArray::number(prefilledAlarms) + '\n');
        if (!spinUntil([this] { return table->model()->rowCount() >= prefilledAlarms; }, 300000, 50))
            return fail("the first alarms did not reach the table");
        // Quiet: every answer stamped, and the server has had nothing more to say for two seconds (the
        // client's copy is whole).
        if (!spinUntil(
                [this] { return int(answers.at.size()) >= prefilledAlarms && lastMessage.elapsed() > 2000; },
                300000, 100))
            return fail("the first alarms did not settle");
        return true;
    }

    // The window has handed over no frame for a while: what the last change set off (layouts, repaints)
    // is done, as on a screen an operator is looking at.
    void settle()
    {
        spinUntil([this] { return nowNs() - frames->lastFrameAt() > settledNs; }, 2000, 10);
    }

    bool measure(int alarms, bool fromDuty, std::vector<Sample> &samples)
    {
        for (int i = 0; i < alarms; ++i) {
            if (fromDuty) {
                tabs->setCurrentWidget(dutyPage);
                settle();
            }
            if (quietMs > 0)
                spinUntil([] { return false; }, quietMs, 200);
            const size_t answered = answers.at.size();
            frames->arm(table->model()->rowCount());
            sim.write("raise alarm\n");
            // The stamps are taken where things happen: how often this loop looks changes none of them.
            if (!spinUntil([this] { return frames->shownAt() != 0; }, waitMs, 5) ||
                !spinUntil([this, answered] { return answers.at.size() > answered; }, waitMs, 5)) {
                std::fprintf(
                    stderr,
                    "alarm %d did not reach the screen (rows %d, painted %d, shown %d, answers %zu of "
                    "%zu)\n",
                    i, table->model()->rowCount(), int(frames->paintedAt() != 0), int(frames->shownAt() != 0),
                    answers.at.size(), answered + 1);
                return false;
            }
            // What the alarm set off settles before the next.
            settle();
            Sample s;
            s.answer = answers.at.at(answered);
            s.painted = frames->paintedAt();
            s.shown = frames->shownAt();
            s.journal = watch.firstAfter(s.answer);
            s.push = pushes.firstAfter(s.journal != 0 ? s.journal : s.answer);
            s.cache = cacheWatch.firstAfter(s.push != 0 ? s.push : s.answer);
            s.handled = handled.firstAfter(s.cache != 0 ? s.cache : s.answer);
            s.events = s.push != 0 ? eventBlocks.firstAfter(s.push) : 0;
            if (s.events > s.cache)
                s.events = 0;
            s.blocks = blocks.countBetween(s.answer, nowNs());
            samples.push_back(s);
        }
        return true;
    }

    TestProgramFolder server;
    TestProgramFolder client;
    QTemporaryDir registry;
    QString scenarioPath;
    quint16 clientPort = 0;
    QProcess sim;
    QProcess serverProcess;
    FakeAutoStartStore noAutoStart;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<FrameWatch> frames;
    QTabWidget *tabs = nullptr;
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
    QElapsedTimer lastMessage;
    int quietMs = 0;
};

} // namespace

int main(int argc, char **argv)
{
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
    const int alarms = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 200;
    const int quietSeconds = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 0;
    if (alarms < 1 || quietSeconds < 0) {
        std::fprintf(stderr, "usage: bench_alarmlatency [alarms per case, 1 and more] [quiet seconds before "
                             "each alarm, 0 and more]\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Bench bench;
    return bench.run(alarms, quietSeconds);
}
