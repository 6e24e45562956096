// An X server that stops answering holds up the operator client's window, not its alarms: the demo's
// installation (ServerTorv and ConsoleSim as processes of their own) and the client's main window on the
// test's own X server (Xvfb). With that X server stopped (SIGSTOP) and the window's thread waiting for
// its answer, the demo's console raises alarms: they are stored in the client's copy of the console's
// alarm journal and their sound starts meanwhile; once the X server goes on, the window shows them.

#include "DemoServer.h"
#include "FakeAutoStartStore.h"
#include "FakeSoundEffect.h"
#include "MainWindow.h"
#include "NamedChild.h"
#include "PlaySound.h"
#include "TestFolders.h"
#include "VadazCPKU.h"
#include "VadazClient.h"
#include "VadazPKU.h"
#include "XDesktop.h"

#include <QApplication>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

const QString program = QStringLiteral("ClientTorv");
const QString workstationPassword = QStringLiteral("stall-workstation");
const QString operatorPassword = QStringLiteral("stall-operator");
constexpr quint8 serverIndex = 1;
constexpr quint8 consoleNumber = 1;
constexpr quint16 key = quint16(quint16(serverIndex) << 8 | consoleNumber);
constexpr int liveMs = 60000;
constexpr int stalledAlarms = 3;

// Sounds that started, counted on whatever thread the client's player runs.
std::atomic<int> soundsStarted{0};

// The test's own X server, on a display it picks itself.
XDesktop xServer;

// Asks the X server something and waits for its answer, as the toolkit does on the window's thread.
void askXServer()
{
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return;
    xcb_connection_t *connection = x11->connection();
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

} // namespace

class TestAlarmStall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void alarmsStoredAndSoundedWhileTheXServerStops();

private:
    template <typename T> T *child(const QString &name) const { return namedChild<T>(window.get(), name); }

    DemoServer demo;
    TestProgramFolder client;
    FakeAutoStartStore noAutoStart;
    std::unique_ptr<MainWindow> window;
};

void TestAlarmStall::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QCoreApplication::setApplicationName(program);
    QVERIFY2(demo.start(workstationPassword, operatorPassword), qPrintable(demo.errorText()));

    QVERIFY(demo.prepareClient(client, serverIndex));

    window = std::make_unique<MainWindow>(nullptr, &noAutoStart);
    window->soundPlayer().setEffectFactory([](QObject *parent) {
        auto *effect = new FakeSoundEffect(parent);
        QObject::connect(effect, &SoundEffect::playingChanged, effect, [effect] {
            if (effect->isPlaying())
                ++soundsStarted;
        });
        return effect;
    });
    window->showMaximized();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    VadazClient *link = window->serverLinks().value(serverIndex);
    QVERIFY(link && link->runsInThread());
    QTRY_VERIFY_WITH_TIMEOUT(!link->operatorName().isEmpty(), liveMs);
    QTRY_VERIFY_WITH_TIMEOUT(window->consoleRegistry()->console(key), liveMs);

    // A first alarm, shown: the copy is in step with the server.
    auto *table = child<QTableView>(QStringLiteral("tableAlarmsC"));
    QVERIFY(demo.tell("raise tamper\n"));
    QTRY_VERIFY_WITH_TIMEOUT(table->model()->rowCount() >= 1, liveMs);
    VadazPKU *console = window->consoleRegistry()->console(key);
    QTRY_COMPARE_WITH_TIMEOUT(table->model()->rowCount(), console->alarms.count(), liveMs);
}

void TestAlarmStall::cleanupTestCase()
{
    xServer.resumeServer();
    window.reset();
}

void TestAlarmStall::alarmsStoredAndSoundedWhileTheXServerStops()
{
    auto *pages = child<QTabWidget>(QStringLiteral("tabWidget"));
    pages->setCurrentWidget(child<QWidget>(QStringLiteral("tabDuty")));
    QTRY_VERIFY(pages->currentWidget()->isVisible());
    auto *table = child<QTableView>(QStringLiteral("tableAlarmsC"));
    VadazPKU *console = window->consoleRegistry()->console(key);
    // The first alarm's sound is silenced: the player is free for the next.
    window->on_pBtnStopSound_clicked();
    const int stored = console->alarms.count();
    const int sounded = soundsStarted.load();

    xServer.stopServer();
    QVERIFY(demo.tell("raise tamper " + QByteArray::number(stalledAlarms) + '\n'));
    // Watched from a thread of the test's own while this one waits for the X server, which goes on
    // once the alarms are in the copy and a sound started (or a generous deadline passed).
    std::atomic<int> storedMeanwhile{0};
    std::atomic<int> soundedMeanwhile{0};
    std::thread watcher([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline &&
               (console->alarms.count() < stored + stalledAlarms || soundsStarted.load() == sounded))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        storedMeanwhile = console->alarms.count() - stored;
        soundedMeanwhile = soundsStarted.load() - sounded;
        xServer.resumeServer();
    });
    askXServer();
    watcher.join();

    QCOMPARE(storedMeanwhile.load(), stalledAlarms);
    QVERIFY(soundedMeanwhile.load() > 0);
    // The X server answers again: the alarms reach the screen, on the alarm page.
    QTRY_COMPARE_WITH_TIMEOUT(table->model()->rowCount(), console->alarms.count(), liveMs);
    QTRY_COMPARE(pages->currentWidget(), child<QWidget>(QStringLiteral("tabAlarms")));
}

int main(int argc, char **argv)
{
    return xServer.runTest<QApplication, TestAlarmStall>(QStringLiteral("1600x1000"),
                                                         XDesktop::WithoutWindowManager, argc, argv);
}

#include "tst_alarmstall.moc"
