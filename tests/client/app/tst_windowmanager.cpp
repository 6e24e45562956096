// The operator client's main window under a window manager, as an operator has it: the test's own X
// server (Xvfb) with openbox, and the window's state read back from the X server as the window manager
// keeps it (WM_STATE, _NET_WM_STATE, the root's _NET_ACTIVE_WINDOW). A minimised window comes back at
// an alarm, maximised and active, while "Разворачивать при тревогах." is checked, and stays an icon while
// it is not; a tray click shows a minimised window. A close by the window's [x] that ends the program is
// final: alarms and treatments handled between the close and the quit show the window no more, and the
// program's loop ends; a close to the tray is not, and the next alarm brings the window back.
//
// Against ServerTorv (the client rig: the server polling the console simulator, the window's link through
// a relay): what changes the client's copy of the alarms without a new alarm, a reason set by another
// operator while the link was down and fetched at the reconnection, the copy emptied for the server's
// new alarm journal, or emptied and filled again with the alarms the server held already (its journal
// restored from a backup, the journal of the data folder it ran on before), leaves a minimised window an
// icon on its page and sounds nothing; the next real alarm brings it back and sounds once.

#include "AppPaths.h"
#include "BinData.h"
#include "ClientRig.h"
#include "ClientTorvEntry.h"
#include "DataFixtures.h"
#include "FakeAutoStartStore.h"
#include "FakeSoundEffect.h"
#include "JournalFixtures.h"
#include "MainWindow.h"
#include "NamedChild.h"
#include "PlaySound.h"
#include "RigClient.h"
#include "TcpRelay.h"
#include "TestFolders.h"
#include "VadazCAlarms.h"
#include "VadazCEvents.h"
#include "VadazCPKU.h"
#include "VadazClient.h"
#include "VadazPKU.h"
#include "XDesktop.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

const QString program = QStringLiteral("ClientTorv");
constexpr int windowManagerMs = 10000;
constexpr int liveMs = 60000;
constexpr quint16 consoleKey = RigClient::consoleKey;
// The sound of the loop alarm (the default of every alarm code), and the one the window gives a lost
// server connection, so that the two are told apart.
const QString alarmSound = QStringLiteral("alarm.wav");
const QString linkSound = QStringLiteral("link.wav");

// What changes the client's copy of the alarms while the window is minimised.
enum CopyChange
{
    ReasonWhileDown, // another operator sets a reason while the window's link is down
    NewJournal,      // the server's alarm journal made anew: the copy emptied
    Restored,        // the server's journals restored from a backup that holds fewer alarms
    FolderBefore     // the journals of the data folder the server ran on before: another journal stamp
};

// The server's journal folder of the rig's console.
QDir serverJournalFolder(const ClientRig &rig)
{
    return QFileInfo(RigClient::journalPrefix(rig.serverDir(), 'a')).dir();
}

// A record of the server's alarm journal of the rig's console: its stamp (0), the reason stamp (1).
qint64 serverAlarmStamp(const ClientRig &rig, int record)
{
    const QByteArray stamps = JournalFixtures::readFile(RigClient::journalPrefix(rig.serverDir(), 'a') +
                                                        QStringLiteral("TimeStamp.bin"));
    return stamps.size() >= 8 * (record + 1) ? qFromLittleEndian<qint64>(stamps.constData() + 8 * record) : 0;
}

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

// Every request made before has reached the window manager, and what it did about them has reached the
// toolkit: it manages a window mapped after them (it takes the X server's requests in order), and the
// toolkit has taken that window for shown (it reads the server's events in order). Until then the toolkit
// may still take a window the manager has made an icon for one shown.
bool windowManagerCaughtUp()
{
    QWidget probe;
    probe.resize(60, 40);
    probe.show();
    return QTest::qWaitFor(
        [&probe] {
            return stateOf(&probe).wmState == XWindowState::normal && probe.windowHandle()->isExposed();
        },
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
    void minimisedWindowWithoutAlarm_data();
    void minimisedWindowWithoutAlarm();

private:
    // The server stopped, its console's journal files changed by change (the folder of the journals),
    // and started again; the window's link comes back to it.
    void restartServer(const std::function<bool(const QDir &)> &change);
    // Every sound ordered so far has played (the effects end at once) and none waits.
    bool soundsDone() const
    {
        return !window->soundPlayer().isBusy() && window->soundPlayer().waiting().isEmpty();
    }
    // How many times a sound file played since the last forgetSounds, or waits to. The player is asked
    // first: its thread takes the lock as a sound starts.
    int soundsOf(const QString &file)
    {
        const QStringList waiting = window->soundPlayer().waiting();
        QMutexLocker locked(&playedLock);
        return int(played.count(file) + waiting.count(file));
    }
    // The sounds played and waiting, for a failure's message.
    QString soundsText()
    {
        const QStringList waiting = window->soundPlayer().waiting();
        const bool busy = window->soundPlayer().isBusy();
        QMutexLocker locked(&playedLock);
        return QStringLiteral("played: %1; waiting: %2; busy: %3")
            .arg(played.join(QLatin1Char(' ')), waiting.join(QLatin1Char(' ')))
            .arg(busy);
    }
    // Once every sound ordered so far has played, they are forgotten.
    void forgetSounds();
    template <typename T> T *child(const QString &name) const { return namedChild<T>(window.get(), name); }
    void open() { window = std::make_unique<MainWindow>(nullptr, &noAutoStart); }
    void setMain(const QString &key, const QVariant &value) { folder.setClientOption(key, value); }
    // Shown maximised as the program shows it, or as a normal window, and taken so by the manager.
    void showWindow(bool maximised);
    void minimise();
    // The rig's server started (once), the server list naming it through the relay, and the window open
    // on it, shown maximised, its copy of the console holding the server's alarms, one at least.
    void openLive();
    VadazPKU *liveConsole() const { return window->consoleRegistry()->console(consoleKey); }
    bool linkUp() const
    {
        const VadazClient *link = window->serverLinks().value(ClientRig::serverIndex);
        return link && link->isEstablished();
    }
    // The window's copy holds the server's alarms and its merged index all of them.
    bool copyHoldsTheServersAlarms() const;

    std::unique_ptr<ClientRig> rig;
    std::unique_ptr<TcpRelay> relay;
    TestProgramFolder folder;
    FakeAutoStartStore noAutoStart;
    std::unique_ptr<MainWindow> window;
    // The sound files played (file names), as the player's thread starts them.
    QMutex playedLock;
    QStringList played;
};

void TestWindowManager::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QVERIFY(x11());
    QVERIFY(hasWindowManager(x11()));
    QCoreApplication::setApplicationName(program);
    setClientTorvVersion();
    QVERIFY(folder.copyShippedData());
    // The rig's loop alarm is an alarm, with the default alarm sound, for every window: a process reads
    // the name tables once.
    bindata::registerFileVersions();
    QVERIFY(DataFixtures::writeNameTables(
        folder.path(), DataFixtures::shippedNameTablesWithLoopAlarm(ClientRig::loopAlarm)));
    AppPaths::setDataDir(folder.path());
}

void TestWindowManager::init()
{
    folder.forgetClientSettings();
}

void TestWindowManager::cleanup()
{
    window.reset();
    if (relay)
        relay->cutClients(false);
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
    // As an operator's minimising is: the program has heard of it (on a loaded machine the manager's
    // changes of the window's properties reached the toolkit later, which took the window for a normal
    // one meanwhile).
    QVERIFY(windowManagerCaughtUp());
    QVERIFY(window->isMinimized());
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
    // The toolkit hears of the manager's state after the manager has set it: later on a loaded machine.
    QTRY_VERIFY_WITH_TIMEOUT(!window->isMinimized() && window->isMaximized(), windowManagerMs);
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
    QTRY_VERIFY_WITH_TIMEOUT(!window->isMinimized(), windowManagerMs);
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

bool TestWindowManager::copyHoldsTheServersAlarms() const
{
    VadazPKU *console = liveConsole();
    const int server = int(JournalFixtures::fileSize(RigClient::journalPrefix(rig->serverDir(), 'a') +
                                                     QStringLiteral("Event.bin")));
    return console && linkUp() && console->alarms.count() == server &&
           window->mergedAlarms()->count() == server && !window->mergedAlarms()->isRebuildPending();
}

void TestWindowManager::openLive()
{
    if (!rig) {
        rig = std::make_unique<ClientRig>();
        QVERIFY2(rig->prepare(), qPrintable(rig->errorText()));
        QVERIFY2(rig->startServer(), qPrintable(rig->errorText()));
        QVERIFY(rig->waitForConsoleLink());
        relay = std::make_unique<TcpRelay>(QHostAddress(QHostAddress::LocalHost), rig->serverPort());
    }
    QVERIFY(ClientRig::writeServerList(relay->port()));

    setMain(QStringLiteral("Sound/size"), 1);
    setMain(QStringLiteral("Sound/1/alarm"), 0);
    setMain(QStringLiteral("Sound/1/file"), linkSound);
    {
        QMutexLocker locked(&playedLock);
        played.clear();
    }
    window = std::make_unique<MainWindow>(nullptr, &noAutoStart, &rig->workstation());
    // Each sound is taken down as it starts and ends at once, so that the next one plays.
    window->soundPlayer().setEffectFactory([this](QObject *parent) {
        auto *effect = new FakeSoundEffect(parent);
        effect->deferred = true;
        connect(effect, &SoundEffect::playingChanged, effect, [this, effect] {
            if (!effect->isPlaying())
                return;
            {
                QMutexLocker locked(&playedLock);
                played.append(effect->source.fileName());
            }
            effect->finish();
        });
        return effect;
    });
    showWindow(true);
    QTRY_VERIFY_WITH_TIMEOUT(linkUp() && liveConsole(), liveMs);
    if (JournalFixtures::fileSize(RigClient::journalPrefix(rig->serverDir(), 'a') +
                                  QStringLiteral("Event.bin")) == 0)
        QVERIFY(rig->raiseZoneAlarm(1));
    QTRY_VERIFY_WITH_TIMEOUT(copyHoldsTheServersAlarms() && liveConsole()->alarms.count() > 0, liveMs);
}

void TestWindowManager::forgetSounds()
{
    QTRY_VERIFY2_WITH_TIMEOUT(soundsDone(), qPrintable(soundsText()), liveMs);
    QMutexLocker locked(&playedLock);
    played.clear();
}

void TestWindowManager::restartServer(const std::function<bool(const QDir &)> &change)
{
    QVERIFY(rig->stopServer());
    QVERIFY(change(serverJournalFolder(*rig)));
    QVERIFY2(rig->startServer(), qPrintable(rig->errorText()));
    QVERIFY(rig->waitForConsoleLink());
}

void TestWindowManager::minimisedWindowWithoutAlarm_data()
{
    QTest::addColumn<int>("change");
    QTest::addColumn<bool>("showIfAlarm");
    QTest::newRow("a reason set while the link was down") << int(ReasonWhileDown) << true;
    QTest::newRow("the copy emptied by a new server journal") << int(NewJournal) << true;
    QTest::newRow("a reason set while the link was down, box unchecked") << int(ReasonWhileDown) << false;
    QTest::newRow("the journal restored from its backup") << int(Restored) << true;
    QTest::newRow("the journal restored from its backup, box unchecked") << int(Restored) << false;
    QTest::newRow("the journal of the folder run before") << int(FolderBefore) << true;
}

// Minimised on the duty page while no alarm comes, though the client's copy of the alarms changes: the
// window stays an icon and on its page, and no alarm sounds. Then a real alarm: the window comes back
// maximised on the alarm page with "Разворачивать при тревогах." checked; unchecked, it stays an icon
// while the page turns; its sound plays once.
void TestWindowManager::minimisedWindowWithoutAlarm()
{
    QFETCH(int, change);
    QFETCH(bool, showIfAlarm);
    setMain(QStringLiteral("Options/showIfAlarm"), showIfAlarm);
    openLive();
    if (QTest::currentTestFailed())
        return;
    const QString alarmColumn = RigClient::journalPrefix(rig->serverDir(), 'a') + QStringLiteral("Event.bin");
    // The server's journals as they are now, with the alarms the copy holds, kept aside: a backup, or
    // the folder the server runs on now, which it leaves for another with an alarm of its own.
    QTemporaryDir kept;
    QVERIFY(kept.isValid());
    const qint64 keptAlarms = JournalFixtures::fileSize(alarmColumn);
    if (change == Restored || change == FolderBefore) {
        restartServer([&kept, change](const QDir &journals) {
            return JournalFixtures::moveFiles(journals.path(), kept.path(), change == Restored);
        });
        if (QTest::currentTestFailed())
            return;
        QVERIFY(rig->raiseZoneAlarm(1));
        QTRY_VERIFY_WITH_TIMEOUT(
            JournalFixtures::fileSize(alarmColumn) > (change == Restored ? keptAlarms : 0), liveMs);
        QTRY_VERIFY_WITH_TIMEOUT(copyHoldsTheServersAlarms(), liveMs);
    }
    auto *pages = child<QTabWidget>(QStringLiteral("tabWidget"));
    auto *duty = child<QWidget>(QStringLiteral("tabDuty"));
    pages->setCurrentWidget(duty);
    minimise();
    forgetSounds();

    if (change == NewJournal) {
        // The server's alarm journal made anew while it stopped: the copy is emptied at the reconnection.
        const qint64 before = serverAlarmStamp(*rig, 0);
        const QString prefix = RigClient::journalPrefix(rig->serverDir(), 'a');
        restartServer([&prefix](const QDir &journals) {
            const QStringList files =
                journals.entryList({QFileInfo(prefix).fileName() + QLatin1Char('*')}, QDir::Files);
            return !files.isEmpty() &&
                   std::all_of(files.cbegin(), files.cend(),
                               [&journals](const QString &f) { return QFile::remove(journals.filePath(f)); });
        });
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(serverAlarmStamp(*rig, 0) != 0 && serverAlarmStamp(*rig, 0) != before,
                                 liveMs);
        QTRY_VERIFY_WITH_TIMEOUT(copyHoldsTheServersAlarms() &&
                                     liveConsole()->alarms.timeStamp() == serverAlarmStamp(*rig, 0),
                                 liveMs);
        QCOMPARE(liveConsole()->alarms.count(), 0);
    } else if (change == Restored || change == FolderBefore) {
        // Back to the journals kept: fewer alarms than the copy holds (the backup), or another journal
        // stamp (the folder before). Either way the copy is emptied and filled with the server's alarms
        // again, which it held before.
        const qint64 stampBefore = liveConsole()->alarms.timeStamp();
        restartServer([&kept](const QDir &journals) {
            return JournalFixtures::removeFiles(journals.path()) &&
                   JournalFixtures::moveFiles(kept.path(), journals.path());
        });
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(JournalFixtures::fileSize(alarmColumn), keptAlarms);
        QTRY_VERIFY_WITH_TIMEOUT(copyHoldsTheServersAlarms() &&
                                     liveConsole()->alarms.timeStamp() == serverAlarmStamp(*rig, 0),
                                 liveMs);
        QCOMPARE(liveConsole()->alarms.count(), int(keptAlarms));
        QVERIFY(keptAlarms > 0);
        // The event copy, emptied too, is filled again with the server's events and their rows.
        const QString eventColumn =
            RigClient::journalPrefix(rig->serverDir(), 'e') + QStringLiteral("Event.bin");
        QTRY_VERIFY_WITH_TIMEOUT(liveConsole()->events.counter() == JournalFixtures::fileSize(eventColumn) &&
                                     window->mergedEvents()->count() == liveConsole()->events.count() &&
                                     !window->mergedEvents()->isRebuildPending(),
                                 liveMs);
        QCOMPARE(liveConsole()->alarms.timeStamp() != stampBefore, change == FolderBefore);
    } else {
        // Another operator sets a reason while the window's link is down.
        relay->cutClients(true);
        QTRY_VERIFY_WITH_TIMEOUT(!linkUp(), liveMs);
        VadazClient other;
        rig->attach(other);
        other.authorizeOperator(ClientRig::operatorDigest(ClientRig::dispatcher()));
        other.connection().reConnect();
        QTRY_VERIFY_WITH_TIMEOUT(other.isEstablished() && !other.operatorName().isEmpty(), liveMs);
        const qint32 alarm = liveConsole()->alarms.count() - 1;
        const QString reason = QStringLiteral("Проверка %1").arg(QDateTime::currentMSecsSinceEpoch());
        const qint64 before = serverAlarmStamp(*rig, VadazAlarms::reasonStampRecord);
        other.setAlarmReason(ClientRig::console, alarm, reason);
        QTRY_VERIFY_WITH_TIMEOUT(serverAlarmStamp(*rig, VadazAlarms::reasonStampRecord) != before, liveMs);
        QVERIFY(liveConsole()->alarms.reasonText(alarm) != reason);
        relay->cutClients(false);
        // Fetched: the reason, and the server's reason stamp, which the copy takes after its records.
        QTRY_VERIFY_WITH_TIMEOUT(linkUp() && liveConsole()->alarms.reasonText(alarm) == reason &&
                                     liveConsole()->alarms.timeStampAt(VadazAlarms::reasonStampRecord) ==
                                         serverAlarmStamp(*rig, VadazAlarms::reasonStampRecord),
                                 liveMs);
    }
    QVERIFY(windowManagerCaughtUp());
    XWindowState state = stateOf(window.get());
    QVERIFY2(state.wmState == XWindowState::iconic && !state.active, qPrintable(state.text()));
    QVERIFY(window->isMinimized());
    QCOMPARE(pages->currentWidget(), duty);
    // The lost link sounded once (its own sound), also where the event copy was emptied and filled
    // again with events the server held already; no alarm did.
    QTRY_VERIFY2_WITH_TIMEOUT(soundsDone(), qPrintable(soundsText()), liveMs);
    QVERIFY2(soundsOf(alarmSound) == 0, qPrintable(soundsText()));
    QVERIFY2(soundsOf(linkSound) == 1, qPrintable(soundsText()));

    // A real alarm.
    const int held = liveConsole()->alarms.count();
    QVERIFY(rig->raiseZoneAlarm(2));
    QTRY_VERIFY_WITH_TIMEOUT(liveConsole()->alarms.count() > held, liveMs);
    QTRY_COMPARE_WITH_TIMEOUT(pages->currentWidget(), child<QWidget>(QStringLiteral("tabAlarms")), liveMs);
    // Its sound was ordered before the window heard of it: once played, it is the only alarm sound.
    QTRY_VERIFY2_WITH_TIMEOUT(soundsDone() && soundsOf(alarmSound) > 0, qPrintable(soundsText()), liveMs);
    QVERIFY2(soundsOf(alarmSound) == 1, qPrintable(soundsText()));
    if (!showIfAlarm) {
        QVERIFY(windowManagerCaughtUp());
        state = stateOf(window.get());
        QVERIFY2(state.wmState == XWindowState::iconic && !state.active, qPrintable(state.text()));
        return;
    }
    QTRY_VERIFY2_WITH_TIMEOUT(stateOf(window.get()).isShown() && stateOf(window.get()).maximized &&
                                  stateOf(window.get()).active,
                              qPrintable(stateOf(window.get()).text()), windowManagerMs);
    QTRY_VERIFY_WITH_TIMEOUT(!window->isMinimized(), windowManagerMs);
}

int main(int argc, char **argv)
{
    return desktop.runTest<QApplication, TestWindowManager>(QStringLiteral("1600x1000"),
                                                            XDesktop::WithWindowManager, argc, argv);
}

#include "tst_windowmanager.moc"
