// The operator client's start and restart with its main window offscreen, against the built ServerTorv
// polling consoles 200 and 201 of the console simulator: consoles and plans reach the cache and show,
// restarts leave one connection per server, a removed server leaves no console, plan or journal row,
// cache file names, the saved plan order, a damaged server list that purges nothing, a server given
// by name, autorun scripts once per start, the operator's login, the settings password, and the
// pictures of the live window.

#include "AppPaths.h"
#include "BinData.h"
#include "ClientCache.h"
#include "ClientInstallation.h"
#include "ClientPasswords.h"
#include "ClientTorvEntry.h"
#include "DataFixtures.h"
#include "FakeAutoStartStore.h"
#include "GMaps.h"
#include "JournalFixtures.h"
#include "LogCapture.h"
#include "MainWindow.h"
#include "NamedChild.h"
#include "PlanFixtures.h"
#include "PlanPaths.h"
#include "ScreenShots.h"
#include "ServerList.h"
#include "TableSight.h"
#include "TestFolders.h"
#include "TestPeers.h"
#include "VadazCAlarms.h"
#include "VadazCEvents.h"
#include "VadazCPKU.h"
#include "VadazClient.h"
#include "VadazLocalAlarms.h"
#include "VadazLocalEvents.h"
#include "VadazPKU.h"
#include "bmScene.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QtEndian>

#include <atomic>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString program = QStringLiteral("ClientTorv");
constexpr quint16 key200 = quint16(ClientRig::serverIndex) << 8 | ClientInstallation::mainConsole;
constexpr quint16 key201 = quint16(ClientRig::serverIndex) << 8 | ClientInstallation::secondConsole;

struct Server
{
    QString name;
    QString host;
    quint16 port = 0;
};

QString cacheFile(const QString &relative)
{
    return AppPaths::dataPath(ClientCache::baseFolder() + QLatin1Char('/') + relative);
}

bool writeText(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A cached console of a server: its record and, when asked, an event journal of a few records.
bool cacheConsole(quint16 key, int events)
{
    VadazData record = DataFixtures::sampleConsole();
    if (!saveVadazData(record, ClientCache::recordPath(key), 0))
        return false;
    if (events == 0)
        return true;
    VadazLocalEvents journal;
    journal.open(&record, false, key);
    for (int i = 0; i < events; ++i) {
        EventRecord r;
        r.cdate = 0x5A000000u + quint32(i);
        r.data = JournalFixtures::sampleEvent(i);
        if (!journal.writeRecord(i, r.toBytes()))
            return false;
    }
    journal.flush();
    return journal.setCounter(quint32(events));
}

// A plan folder in the cache with the item files of the consoles given.
bool cachePlan(const QString &uid, const QString &name, const QList<quint16> &keys)
{
    if (!PlanFixtures::writePlan(uid, name, QSize(40, 30)))
        return false;
    for (const quint16 key : keys) {
        if (!PlanFixtures::writeItems(planItemsFile(uid, quint8(key >> 8), quint8(key)),
                                      {{0, 0x0201, 0x10, QPolygonF({{5, 5}})}}))
            return false;
    }
    return true;
}

// The bytes of every file of a console's copy of its journals.
qint64 copyBytes(quint16 key)
{
    qint64 total = 0;
    const QFileInfoList files = QDir(VadazEvent::folderPath(key)).entryInfoList(QDir::Files);
    for (const QFileInfo &file : files)
        total += file.size();
    return total;
}

// The workstation logins the server's connection log counts.
int logins(const QString &log)
{
    return int(log.count(QStringLiteral("[09] Подключение")));
}

// The live connections the server's connection log counts: logins minus disconnections.
int openConnections(const QString &log)
{
    return int(log.count(QStringLiteral("[09] Подключение"))) -
           int(log.count(QStringLiteral("[05] Отключение")));
}

} // namespace

class TestClientStart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void startAndTwoRestarts();
    void removedServerLeavesNothing();
    void cleanCloseListsEveryRecord();
    void cacheFileNames();
    void savedPlanOrder();
    void damagedListPurgesNothing();
    void damagedCopyFetchedAgain_data();
    void damagedCopyFetchedAgain();
    void serverByName();
    void loginBeforeTheWindowsFiles();
    void copyCatchesUpWhileCachedConsolesLoad();
    void firstFetchShowsNewestRows();
    void closeWhileAlarmsArriveEndsTheProgram();
    void operatorLogin();
    void settingsPassword();
    void pictures();

private:
    template <typename T> T *child(const QString &name) const { return namedChild<T>(window.get(), name); }
    // A fresh client program folder as the data folder, with the shipped tables.
    void newFolder();
    bool writeServers(const QMap<quint8, Server> &servers, const QString &autoLogin = QString());
    Server liveServer() const;
    static Server deadServer(const QString &name);
    void open() { window = std::make_unique<MainWindow>(nullptr, &noAutoStart, &site.rig.workstation()); }
    // Builds the window with its thread held where it reads the file at path, a pipe made here: a helper
    // thread waits up to 20 s for seen(), then opens the pipe for writing, which succeeds only while
    // the window waits on it. True when seen() held before the window went on; the pipe goes after.
    template <typename Seen> bool openHeldOn(const QString &path, Seen seen);
    VadazClient *link(quint8 server) const { return window->serverLinks().value(server); }
    void restart() { child<QPushButton>(QStringLiteral("btnRestartServer"))->click(); }
    QStringList planUids() const;
    // Every record of the server's journals is in the copies of both consoles and in the merged indexes,
    // the scenario's key events over; what is missing in why.
    bool copiesCaughtUp(QString *why) const;

    ClientInstallation site;
    std::unique_ptr<TestProgramFolder> folder;
    FakeAutoStartStore noAutoStart;
    std::unique_ptr<MainWindow> window;
};

template <typename Seen> bool TestClientStart::openHeldOn(const QString &path, Seen seen)
{
    const QByteArray pipe = QFile::encodeName(path);
    QFile::remove(path);
    if (::mkfifo(pipe.constData(), 0600) != 0)
        return false;
    std::atomic<bool> built{false};
    std::atomic<bool> seenWhileHeld{false};
    std::thread releaser([&] {
        const QDeadlineTimer patience(20000);
        bool held = false;
        while (!held && !patience.hasExpired() && !built) {
            QThread::msleep(20);
            held = seen();
        }
        // Opening the pipe for writing succeeds only while a reader holds it: the window, waiting.
        while (!built) {
            const int fd = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                ::close(fd);
                seenWhileHeld = held;
                return;
            }
            QThread::msleep(20);
        }
    });
    open();
    built = true;
    releaser.join();
    // Later writes of the file find a file.
    QFile::remove(path);
    return seenWhileHeld;
}

bool TestClientStart::copiesCaughtUp(QString *why) const
{
    VadazCPKU *registry = window->consoleRegistry();
    if (!ClientInstallation::scenarioPlayed(registry->console(key200), registry->console(key201))) {
        *why = QStringLiteral("the scenario's key events not all in");
        return false;
    }
    for (const quint16 key : {key200, key201}) {
        VadazPKU *copy = registry->console(key);
        const quint8 number = quint8(key);
        const qint32 events = copy->events.count();
        const qint32 alarms = copy->alarms.count();
        const qint32 mergedEvents = window->mergedEvents()->counts().value(key, -1);
        const qint32 mergedAlarms = window->mergedAlarms()->counts().value(key, -1);
        if (copy->events.counter() != quint32(site.serverRecords(number, 'e')) ||
            alarms != site.serverRecords(number, 'a') || mergedEvents != events || mergedAlarms != alarms) {
            *why =
                QStringLiteral(
                    "console %1: counter %2 of %3, alarms %4 of %5, merged %6 of %7 events, %8 of %9 alarms")
                    .arg(int(number))
                    .arg(copy->events.counter())
                    .arg(site.serverRecords(number, 'e'))
                    .arg(alarms)
                    .arg(site.serverRecords(number, 'a'))
                    .arg(mergedEvents)
                    .arg(events)
                    .arg(mergedAlarms)
                    .arg(alarms);
            return false;
        }
    }
    return true;
}

void TestClientStart::initTestCase()
{
    QCoreApplication::setApplicationName(program);
    setClientTorvVersion();
    bindata::registerFileVersions();
    QVERIFY2(site.start(), qPrintable(site.errorText()));
}

void TestClientStart::cleanup()
{
    window.reset();
    if (!site.rig.isServerRunning())
        QVERIFY2(site.rig.startServer(), qPrintable(site.rig.errorText()));
}

void TestClientStart::newFolder()
{
    window.reset();
    folder = std::make_unique<TestProgramFolder>();
    QVERIFY(folder->copyShippedData());
    AppPaths::setDataDir(folder->path());
    ClientCache::useCacheFolders();
    QVERIFY(ClientCache::ensureCacheDirs());
}

bool TestClientStart::writeServers(const QMap<quint8, Server> &servers, const QString &autoLogin)
{
    ServerList list;
    for (auto it = servers.cbegin(); it != servers.cend(); ++it) {
        list.names().insert(it.key(), it->name);
        list.hosts().insert(it.key(), it->host);
        list.ports().insert(it.key(), it->port);
        list.passwords().insert(it.key(), ClientRig::serverSecret());
    }
    list.setAutoLoginPassword(autoLogin);
    return list.save(ServerList::defaultPath());
}

Server TestClientStart::liveServer() const
{
    return {QStringLiteral("Сервер охраны"), QStringLiteral("127.0.0.1"), site.rig.serverPort()};
}

Server TestClientStart::deadServer(const QString &name)
{
    return {name, QStringLiteral("127.0.0.1"), freeTcpPort()};
}

QStringList TestClientStart::planUids() const
{
    QStringList uids;
    const QAbstractItemModel *names = child<QTableView>(QStringLiteral("tablePlanName"))->model();
    for (int row = 0; row < names->rowCount(); ++row)
        uids << window->planTabs()->planUidAt(row);
    return uids;
}

// Consoles and plans come from the server into the cache and show; each restart loads them from the
// cache at once, and two restarts leave one connection to the server and one autorun of the script.
void TestClientStart::startAndTwoRestarts()
{
    newFolder();
    QVERIFY(writeServers({{1, liveServer()}}));
    QVERIFY(writeText(AppPaths::dataPath(QStringLiteral("Scripts/ScriptsClientAutoRun/start.js")),
                      "armTorv.textToSpech('Старт');\n"));
    const int connectionsBefore = openConnections(site.rig.serverLog(QStringLiteral("Connections.log")));
    open();
    QCOMPARE(window->unwiredConnections(), 0);
    QCOMPARE(window->serverLinks().keys(), QList<quint8>{1});
    QCOMPARE(window->scripts().runningScripts().size(), 1);

    QTRY_VERIFY_WITH_TIMEOUT(link(1)->isEstablished(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ClientCache::recordPath(key200)) &&
                                 QFile::exists(ClientCache::recordPath(key201)),
                             30000);
    QTRY_COMPARE_WITH_TIMEOUT(window->consoleRegistry()->consoles().keys(), (QList<quint16>{key200, key201}),
                              30000);
    const QStringList served{ClientInstallation::firstPlan(), ClientInstallation::secondPlan()};
    QTRY_COMPARE_WITH_TIMEOUT(planUids(), served, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(planImageFile(ClientInstallation::secondPlan())), 30000);
    QCOMPARE(child<QTabWidget>(QStringLiteral("tabWidgetView"))->count(), 2);
    QCOMPARE(child<QTabWidget>(QStringLiteral("tabWidgetViewAlarm"))->count(), 2);
    QAbstractItemModel *devices = child<QTreeView>(QStringLiteral("treeDevices"))->model();
    QTRY_COMPARE(devices->rowCount(devices->index(0, 0)), 2);
    QAbstractItemModel *connections = child<QTableView>(QStringLiteral("tableViewAuthorize"))->model();
    QTRY_COMPARE(connections->index(0, 3).data().toString(), QStringLiteral("Подключен"));
    QTRY_COMPARE(openConnections(site.rig.serverLog(QStringLiteral("Connections.log"))),
                 connectionsBefore + 1);

    QSignalSpy autorun(&window->scripts(), &VadazScript::signalTextToSpech);
    const QPointer<VadazClient> firstLink = link(1);
    const QPointer<VadazCPKU> firstRegistry = window->consoleRegistry();
    restart();
    // The previous start is gone; the cached consoles and plans are back before any link is up.
    QVERIFY(firstLink.isNull() && firstRegistry.isNull());
    QVERIFY(!link(1)->isEstablished());
    QVERIFY(window->consoleRegistry()->console(key200) && window->consoleRegistry()->console(key201));
    QCOMPARE(planUids(), served);
    restart();
    QCOMPARE(window->unwiredConnections(), 0);
    QCOMPARE(autorun.size(), 2);
    QCOMPARE(window->scripts().runningScripts().size(), 1);
    QCOMPARE(window->serverLinks().size(), 1);

    QTRY_VERIFY_WITH_TIMEOUT(link(1)->isEstablished(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(openConnections(site.rig.serverLog(QStringLiteral("Connections.log"))),
                              connectionsBefore + 1, 20000);
    QTRY_COMPARE(connections->index(0, 3).data().toString(), QStringLiteral("Подключен"));
    QCOMPARE(connections->rowCount(), 1);
    QCOMPARE(planUids(), served);
    // The delayed calls of the first restart met objects the second one deleted.
    QTest::qWait(2100);
    QCOMPARE(window->serverLinks().size(), 1);
}

// A clean close right after the link's worker stored new records, their news still queued for the
// window (whose loop does not run meanwhile): the merged indexes' saved counts and rows cover every
// record of the copy, each listed once.
void TestClientStart::cleanCloseListsEveryRecord()
{
    newFolder();
    QVERIFY(writeServers({{1, liveServer()}}));
    open();
    QTRY_VERIFY_WITH_TIMEOUT(link(1)->isEstablished(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(window->consoleRegistry()->console(key200), 30000);
    VadazPKU *console = window->consoleRegistry()->console(key200);
    // Caught up, and merged.
    QTRY_VERIFY_WITH_TIMEOUT(console->events.count() > 0 &&
                                 window->mergedEvents()->counts().value(key200) == console->events.count(),
                             30000);
    const int events = console->events.count();
    const int alarms = console->alarms.count();
    QVERIFY(site.rig.raiseZoneAlarm(3));
    // Polled without the window's loop: the worker stores, the window hears nothing of it.
    const QDeadlineTimer deadline(20000);
    while ((console->events.count() <= events || console->alarms.count() <= alarms) && !deadline.hasExpired())
        QThread::msleep(2);
    QVERIFY(console->events.count() > events && console->alarms.count() > alarms);
    window.reset();

    const QString folder = AppPaths::dataPath(ClientCache::eventsFolder()) + QLatin1Char('/');
    VadazData record;
    VadazLocalEvents eventCopy;
    eventCopy.open(&record, false, key200);
    VadazLocalAlarms alarmCopy;
    alarmCopy.open(&record, true, key200);
    // Blank alarms (withheld from the workstation) are counted without a row.
    int shownAlarms = 0;
    for (int i = 0; i < alarmCopy.count(); ++i)
        shownAlarms += alarmCopy.event(i) != 0;
    const struct
    {
        const char *rows;
        const char *counts;
        int records;
        int withRows;
    } indexes[] = {{"NumPKU.bin", "NumDPKU.bin", eventCopy.count(), eventCopy.count()},
                   {"NumPKUA.bin", "NumDPKUA.bin", alarmCopy.count(), shownAlarms}};
    for (const auto &index : indexes) {
        QMap<quint16, qint32> counts;
        qint64 stamp = 0;
        QVERIFY(bindata::loadValue(folder + QLatin1String(index.counts), bindata::JournalIndexFile, counts,
                                   stamp));
        QCOMPARE(counts.value(key200), index.records);
        const QByteArray keys = JournalFixtures::readFile(folder + QLatin1String(index.rows));
        int rows = 0;
        for (qsizetype at = 0; at + 2 <= keys.size(); at += 2)
            rows += qFromLittleEndian<quint16>(keys.constData() + at) == key200;
        QCOMPARE(rows, index.withRows);
    }
}

// A new folder's first start with the window shown: the first fetch fills the merged journals (a rebuild
// of the indexes, which resets the tables' models), and the journal tables show their newest rows.
void TestClientStart::firstFetchShowsNewestRows()
{
    // More events and alarms than any of the tables shows at once.
    const int before = site.serverRecords(ClientInstallation::mainConsole, 'a');
    for (int i = 0; i < 40; ++i)
        QVERIFY(site.rig.raiseZoneAlarm(quint8(1 + i % 3)));
    QTRY_VERIFY_WITH_TIMEOUT(site.serverRecords(ClientInstallation::mainConsole, 'a') >= before + 40, 30000);
    newFolder();
    QVERIFY(writeServers({{1, liveServer()}}));
    open();
    window->showMaximizedWithinScreen();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QString why;
    QTRY_VERIFY2_WITH_TIMEOUT(copiesCaughtUp(&why), qPrintable(why), 60000);
    // Where the fetch outlasts the merged journals' first rebuild, the rows it brings after are
    // appended and scrolled to. The start again with the copies caught up and no merged journals yet
    // has the whole fetch in the rebuild, as a fast first fetch has.
    window.reset();
    for (const QString &file : QDir(AppPaths::dataPath(ClientCache::eventsFolder()))
                                   .entryList({QStringLiteral("Num*.bin")}, QDir::Files))
        QVERIFY(QFile::remove(AppPaths::dataPath(ClientCache::eventsFolder()) + QLatin1Char('/') + file));
    open();
    window->showMaximizedWithinScreen();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTRY_VERIFY2_WITH_TIMEOUT(copiesCaughtUp(&why), qPrintable(why), 60000);
    QTRY_VERIFY(window->mergedEvents()->rebuilds() > 0 && !window->mergedEvents()->isRebuildPending() &&
                !window->mergedAlarms()->isRebuildPending());
    auto *pages = child<QTabWidget>(QStringLiteral("tabWidget"));
    const QList<QPair<const char *, const char *>> tables = {
        {"tabDuty", "tableEvents"}, {"tabEvents", "tableAllEvents"}, {"tabAlarms", "tableAlarmsC"}};
    for (const auto &[page, name] : tables) {
        pages->setCurrentWidget(child<QWidget>(QString::fromLatin1(page)));
        auto *table = child<QTableView>(QString::fromLatin1(name));
        // More rows than the table shows, the newest of them in sight.
        QTRY_VERIFY2(table->isVisible() && table->verticalScrollBar()->maximum() > 0 &&
                         TableSight::lastRowInView(table),
                     qPrintable(TableSight::rowsInSight(table)));
    }
}

// The window closed by its [x] (no tray icon) while the server's alarms and another operator's treatments
// of them keep arriving, as on a busy site: each time the program's loop ends, the window never shown
// again after the close.
void TestClientStart::closeWhileAlarmsArriveEndsTheProgram()
{
    newFolder();
    QVERIFY(writeServers({{1, liveServer()}}));
    VadazClient other;
    site.rig.attach(other);
    other.authorizeOperator(ClientRig::operatorDigest(ClientRig::dispatcher()));
    other.connection().reConnect();
    QTRY_VERIFY_WITH_TIMEOUT(other.isEstablished() && !other.operatorName().isEmpty(), 20000);
    for (int round = 0; round < 3; ++round) {
        open();
        window->showMaximizedWithinScreen();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QString why;
        QTRY_VERIFY2_WITH_TIMEOUT(copiesCaughtUp(&why), qPrintable(why), 60000);
        // An alarm every 20 ms, and a treatment of the one before.
        int alarms = site.serverRecords(ClientInstallation::mainConsole, 'a');
        QTimer news;
        news.setInterval(20);
        connect(&news, &QTimer::timeout, this, [&] {
            site.rig.raiseZoneAlarm(quint8(1 + alarms % 3));
            other.markAlarmTreated(ClientInstallation::mainConsole, alarms - 1);
            ++alarms;
        });
        news.start();
        bool hidden = false;
        int shownAfter = 0;
        struct Shows : QObject
        {
            bool &hidden;
            int &shown;
            Shows(bool &h, int &s) : hidden(h), shown(s) {}
            bool eventFilter(QObject *, QEvent *event) override
            {
                hidden = hidden || event->type() == QEvent::Hide;
                shown += hidden && event->type() == QEvent::Show;
                return false;
            }
        } shows(hidden, shownAfter);
        window->installEventFilter(&shows);
        MainWindow *w = window.get();
        QTimer::singleShot(QRandomGenerator::global()->bounded(100, 600), w, [w] { w->close(); });
        bool timedOut = false;
        QTimer::singleShot(20000, this, [&timedOut] {
            timedOut = true;
            QCoreApplication::exit(1);
        });
        const int code = QApplication::exec();
        news.stop();
        window->removeEventFilter(&shows);
        QVERIFY2(!timedOut, "the program went on after its window closed");
        QCOMPARE(code, 0);
        QVERIFY(hidden);
        QCOMPARE(shownAfter, 0);
        QVERIFY(!window->isVisible());
        // The quit the toolkit posted for the closed window, which the program's own quit came before.
        QCoreApplication::removePostedEvents(qApp, QEvent::Quit);
        window.reset();
    }
}

// Server 2 removed and the client restarted: its cached consoles and journals go, its consoles leave
// every plan, a plan it alone held goes, the merged index keeps no row of it; a plan that never held
// a console stays.
void TestClientStart::removedServerLeavesNothing()
{
    newFolder();
    QVERIFY(writeServers(
        {{1, deadServer(QStringLiteral("Основной"))}, {2, deadServer(QStringLiteral("Резервный"))}}));
    const quint16 own = 0x0105;
    const quint16 removed = 0x0201;
    QVERIFY(cacheConsole(own, 4));
    QVERIFY(cacheConsole(removed, 3));
    const QString onlyRemoved = QStringLiteral("S0000000D001");
    const QString shared = QStringLiteral("S0000000D002");
    const QString empty = QStringLiteral("S0000000D003");
    QVERIFY(cachePlan(onlyRemoved, QStringLiteral("Склад"), {removed}));
    QVERIFY(cachePlan(shared, QStringLiteral("Проходная"), {own, removed}));
    QVERIFY(cachePlan(empty, QStringLiteral("Новый план"), {}));
    open();
    QCOMPARE(planUids(), (QStringList{onlyRemoved, shared, empty}));
    VadazCEvents *events = window->mergedEvents();
    QTRY_COMPARE_WITH_TIMEOUT(events->count(), 7, 5000);
    QTRY_VERIFY(!events->isRebuildPending());

    auto *table = child<QTableView>(QStringLiteral("tableView"));
    QCOMPARE(table->model()->index(1, 1).data().toString(), QStringLiteral("Резервный"));
    table->setCurrentIndex(table->model()->index(1, 0));
    child<QPushButton>(QStringLiteral("btnRemoveServer"))->click();
    QCOMPARE(table->model()->rowCount(), 1);
    restart();

    QVERIFY(!QFile::exists(ClientCache::recordPath(removed)));
    QVERIFY(!QDir(VadazEvent::folderPath(removed)).exists());
    QVERIFY(QFile::exists(ClientCache::recordPath(own)));
    QCOMPARE(window->consoleRegistry()->consoles().keys(), QList<quint16>{own});
    QVERIFY(!QDir(planDir(onlyRemoved)).exists());
    QVERIFY(!QFile::exists(planItemsFile(shared, 2, 1)));
    QVERIFY(QFile::exists(planItemsFile(shared, 1, 5)));
    QCOMPARE(window->planTabs()->scenes().value(shared)->pkuItems().keys(), QList<quint16>{own});
    QVERIFY(QDir(planDir(empty)).exists());
    QCOMPARE(planUids(), (QStringList{shared, empty}));

    events = window->mergedEvents();
    QTRY_VERIFY(!events->isRebuildPending());
    QCOMPARE(events->count(), 4);
    for (int row = 0; row < events->count(); ++row)
        QCOMPARE(events->consoleKeyAt(row), own);
    QVERIFY(!events->counts().contains(removed));
    ServerList saved;
    QCOMPARE(saved.load(ServerList::defaultPath()), ServerList::Load::Loaded);
    QCOMPARE(saved.hosts().keys(), QList<quint8>{1});
}

// Cache file names: "PKU001-002.bin" loads console 2 of server 1; "PKU256-001.bin" and
// "PKU300-001.bin" are ignored and stay; a console of a server not listed goes.
void TestClientStart::cacheFileNames()
{
    newFolder();
    QVERIFY(writeServers({{1, deadServer(QStringLiteral("Основной"))}}));
    QVERIFY(cacheConsole(0x0102, 0));
    QVERIFY(cacheConsole(0x0203, 0));
    const QByteArray record = readBytes(ClientCache::recordPath(0x0102));
    QVERIFY(writeText(cacheFile(QStringLiteral("PKU256-001.bin")), record));
    QVERIFY(writeText(cacheFile(QStringLiteral("PKU300-001.bin")), record));
    open();
    QCOMPARE(window->consoleRegistry()->consoles().keys(), QList<quint16>{0x0102});
    QVERIFY(!DataFixtures::sampleConsole().namePKU.isEmpty());
    QCOMPARE(window->consoleRegistry()->console(0x0102)->namePKU, DataFixtures::sampleConsole().namePKU);
    QVERIFY(QFile::exists(cacheFile(QStringLiteral("PKU256-001.bin"))));
    QVERIFY(QFile::exists(cacheFile(QStringLiteral("PKU300-001.bin"))));
    QVERIFY(!QFile::exists(ClientCache::recordPath(0x0203)));
    // The console gets its server's link as soon as the start makes it.
    QCOMPARE(window->consoleRegistry()->console(0x0102)->link(), static_cast<VadazClientA *>(link(1)));
}

// The saved plan order: saved uids that are cached, in their order, then the other plan folders;
// plans that never held a console are kept by every start.
void TestClientStart::savedPlanOrder()
{
    newFolder();
    QVERIFY(writeServers({{1, deadServer(QStringLiteral("Основной"))}}));
    const QStringList uids{QStringLiteral("S0000000E001"), QStringLiteral("S0000000E002"),
                           QStringLiteral("S0000000E003")};
    for (const QString &uid : uids)
        QVERIFY(cachePlan(uid, uid.right(3), {}));
    QVERIFY(QDir().mkpath(cacheFile(QStringLiteral("S0000000E00,"))));
    {
        QSettings layout(AppPaths::dataPath(QStringLiteral("Base/CConfigGUI.ini")), QSettings::IniFormat);
        layout.beginWriteArray(QStringLiteral("MapsEvents"));
        const QStringList saved{uids.at(2), QStringLiteral("S0000000E009"), uids.at(0)};
        for (int i = 0; i < saved.size(); ++i) {
            layout.setArrayIndex(i);
            layout.setValue(QStringLiteral("uid"), saved.at(i));
        }
        layout.endArray();
    }
    open();
    const QStringList expected{uids.at(2), uids.at(0), uids.at(1)};
    QCOMPARE(planUids(), expected);
    // A folder that matches the folder pattern but is no plan uid gets no scene.
    QVERIFY(!window->planTabs()->scenes().contains(QStringLiteral("S0000000E00,")));
    restart();
    QCOMPARE(planUids(), expected);
    for (const QString &uid : uids)
        QVERIFY(QFile::exists(planNameFile(uid)));
}

// A server list that cannot be read purges nothing, at the program's start, at its next start and at a
// restart, and is not overwritten; the operator's first change and a save keep it as CConfig.bin.bad.
void TestClientStart::damagedListPurgesNothing()
{
    newFolder();
    QVERIFY(cacheConsole(0x0105, 2));
    QVERIFY(cacheConsole(0x0301, 0));
    QVERIFY(cachePlan(QStringLiteral("S0000000F001"), QStringLiteral("Цех"), {0x0105, 0x0301}));
    const QByteArray damaged = bindata::encodeBinFile(bindata::ServerListFile, QByteArray("\x0b", 1));
    QVERIFY(writeText(ServerList::defaultPath(), damaged));
    const QString cache = AppPaths::dataPath(QStringLiteral("Cache"));
    const QStringList before = filesUnder(cache).keys();

    open();
    QVERIFY(window->servers().isUnreadable());
    QVERIFY(window->serverLinks().isEmpty());
    window.reset();
    open();
    restart();
    QVERIFY(window->servers().isUnreadable());
    const QStringList after = filesUnder(cache).keys();
    for (const QString &path : before)
        QVERIFY2(after.contains(path), qPrintable(path));
    QCOMPARE(readBytes(ServerList::defaultPath()), damaged);
    QVERIFY(!QFile::exists(ServerList::defaultPath() + QStringLiteral(".bad")));
    QCOMPARE(planUids(), QStringList{QStringLiteral("S0000000F001")});

    // "Отменить" reads the file again and shows it: still nothing.
    child<QPushButton>(QStringLiteral("btnLoadServer"))->click();
    QCOMPARE(child<QTableView>(QStringLiteral("tableView"))->model()->rowCount(), 0);

    child<QPushButton>(QStringLiteral("btnAddServer"))->click();
    QCOMPARE(child<QTableView>(QStringLiteral("tableView"))->model()->rowCount(), 1);
    child<QPushButton>(QStringLiteral("btnSaveServer"))->click();
    QCOMPARE(readBytes(ServerList::defaultPath() + QStringLiteral(".bad")), damaged);
    ServerList saved;
    QCOMPARE(saved.load(ServerList::defaultPath()), ServerList::Load::Loaded);
    QCOMPARE(saved.hosts().keys(), QList<quint8>{1});

    // "Отменить" after an edit shows the file again, not the edit.
    child<QPushButton>(QStringLiteral("btnAddServer"))->click();
    QCOMPARE(child<QTableView>(QStringLiteral("tableView"))->model()->rowCount(), 2);
    child<QPushButton>(QStringLiteral("btnLoadServer"))->click();
    QCOMPARE(child<QTableView>(QStringLiteral("tableView"))->model()->rowCount(), 1);
}

void TestClientStart::damagedCopyFetchedAgain_data()
{
    QTest::addColumn<int>("type"); // of the data file cut in half
    QTest::newRow("console record") << int(bindata::ConsoleFile);
    QTest::newRow("partition notes") << int(bindata::NotesFile);
    QTest::newRow("plan items") << int(bindata::PlanItemsFile);
    QTest::newRow("event journal's user names") << int(bindata::UserNamesFile);
    QTest::newRow("merged index counts") << int(bindata::JournalIndexFile);
}

// A copy cut in half (as a disk that failed mid-write leaves it) is no failure of the client's own: the
// start goes on without a critical message (the program would show it in a box that holds the start),
// says in one information line that the copy went, and the copy is fetched again, equal to what it was.
void TestClientStart::damagedCopyFetchedAgain()
{
    QFETCH(int, type);
    newFolder();
    QVERIFY(writeServers({{1, liveServer()}}));
    open();
    const QString cache = AppPaths::dataPath(QStringLiteral("Cache"));
    // The copies of this type, once the client holds the servers' consoles, plans and journals.
    const auto copies = [&cache, type] {
        QMap<QString, QByteArray> found;
        const QMap<QString, QByteArray> files = filesUnder(cache);
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            const QByteArray &bytes = it.value();
            if (bytes.size() > bindata::headerSize && quint8(bytes.at(0)) == 0xA8 &&
                quint8(bytes.at(1)) == 0xD5 && quint8(bytes.at(2)) == type)
                found.insert(it.key(), bytes);
        }
        return found;
    };
    QTRY_VERIFY_WITH_TIMEOUT(link(1)->isEstablished(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(window->consoleRegistry()->consoles().keys(), (QList<quint16>{key200, key201}),
                              30000);
    QTRY_COMPARE_WITH_TIMEOUT(planUids().size(), 2, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!copies().isEmpty(), 30000);
    // The copy is whole before the close: a copy still catching up is fetched further after the cut,
    // and what comes again is more than what went.
    QString why;
    QTRY_VERIFY2_WITH_TIMEOUT(copiesCaughtUp(&why), qPrintable(why), 30000);
    QTRY_VERIFY(!window->mergedEvents()->isRebuildPending());
    window.reset();
    const QMap<QString, QByteArray> whole = copies();
    const QString damaged = whole.firstKey();
    const QByteArray before = whole.first();
    QVERIFY(JournalFixtures::writeFile(damaged, before.left(before.size() / 2)));

    LogCapture log;
    open();
    QCOMPARE(log.messages(QtCriticalMsg), QStringList());
    const QString said =
        QStringLiteral(
            "[bindata::loadBinFile] Ошибка загрузки данных из: %1; копия удалена, она будет получена заново")
            .arg(QFileInfo(damaged).absoluteFilePath());
    QVERIFY2(log.count(said, QtInfoMsg) == 1, qPrintable(log.messages(QtInfoMsg).join(QLatin1Char('\n'))));
    // Fetched again from the server (or made again from the journals): whole, and as it was.
    QTRY_VERIFY_WITH_TIMEOUT(readBytes(damaged).size() == before.size(), 30000);
    QByteArray payload;
    QByteArray expected;
    qint64 stamp = 0;
    QVERIFY(bindata::loadBinFile(damaged, quint8(type), payload, stamp) > 0);
    QVERIFY(bindata::decodeBinFile(before, damaged, quint8(type), expected, stamp) > 0);
    QCOMPARE(payload, expected);
    QCOMPARE(log.messages(QtCriticalMsg), QStringList());
}

// "localhost" is a name: no address until a lookup answers, then the link connects.
void TestClientStart::serverByName()
{
    newFolder();
    Server byName = liveServer();
    byName.host = QStringLiteral("localhost");
    QVERIFY(writeServers({{1, byName}}));
    open();
    QCOMPARE(window->serversByName(), QSet<quint8>{1});
    QVERIFY(window->serverAddresses().isEmpty());
    QVERIFY(link(1)->peerAddress().isNull());
    QCOMPARE(link(1)->peerPort(), site.rig.serverPort());

    window->startHostLookups();
    QCOMPARE(window->hostLookups().size(), 1);
    window->startHostLookups();
    QCOMPARE(window->hostLookups().size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(link(1)->isEstablished(), 20000);
    QVERIFY(window->serverAddresses().value(1).isLoopback());
    QVERIFY(window->hostLookups().isEmpty());
    QCOMPARE(window->connectedServersByName(), QSet<quint8>{1});
    // A connected server is not looked up again.
    window->startHostLookups();
    QVERIFY(window->hostLookups().isEmpty());
}

// The links log in while the window's files load: with the window's layout file a pipe that no one
// writes, the window waits in its reading until the server has logged the workstation in (a thread of
// the test then lets it read an empty layout) - or, were the login to wait for the window, until the
// thread gives up.
void TestClientStart::loginBeforeTheWindowsFiles()
{
    newFolder();
    QVERIFY(writeServers({{1, liveServer()}}));
    const int before = logins(site.rig.serverLog(QStringLiteral("Connections.log")));
    const bool loggedInWhileReading =
        openHeldOn(AppPaths::dataPath(QStringLiteral("Base/CConfigGUI.ini")),
                   [&] { return logins(site.rig.serverLog(QStringLiteral("Connections.log"))) > before; });
    QVERIFY(loggedInWhileReading);
    QTRY_VERIFY_WITH_TIMEOUT(link(1)->isEstablished(), 20000);
}

// A caught-up copy, an alarm raised while the client was closed: at the next start the link fetches
// it into the copy while the window still loads the cached consoles (held on a console's notes file,
// a pipe the test opens only once the copy grew or its patience ran out).
void TestClientStart::copyCatchesUpWhileCachedConsolesLoad()
{
    newFolder();
    QVERIFY(writeServers({{1, liveServer()}}));
    open();
    QTRY_VERIFY_WITH_TIMEOUT(link(1)->isEstablished(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(
        window->consoleRegistry()->console(key200) && window->consoleRegistry()->console(key201), 30000);
    VadazPKU *console = window->consoleRegistry()->console(key200);
    QTRY_VERIFY_WITH_TIMEOUT(console->events.count() > 0 &&
                                 window->mergedEvents()->counts().value(key200) == console->events.count(),
                             30000);
    const int events = console->events.count();
    window.reset();

    QVERIFY(site.rig.raiseZoneAlarm(3));
    const qint64 before = copyBytes(key200);
    const bool grewWhileLoading =
        openHeldOn(ClientCache::notesFilePath(key200), [before] { return copyBytes(key200) > before; });
    QVERIFY(grewWhileLoading);
    console = window->consoleRegistry()->console(key200);
    QVERIFY(console);
    // The window's indexes take the fetched records in as it loads them.
    QTRY_VERIFY_WITH_TIMEOUT(console->events.count() > events &&
                                 window->mergedEvents()->counts().value(key200) == console->events.count(),
                             20000);
}

// The operator's login: the name shows in the connections table, a wrong password revokes it, a
// server down at login gets it at its next session; the field stays locked 2000 ms.
void TestClientStart::operatorLogin()
{
    newFolder();
    QVERIFY(writeServers({{1, liveServer()}}));
    open();
    QTRY_VERIFY_WITH_TIMEOUT(link(1)->isEstablished(), 20000);
    auto *field = child<QLineEdit>(QStringLiteral("operatorPwd"));
    QAbstractItemModel *connections = child<QTableView>(QStringLiteral("tableViewAuthorize"))->model();
    const QString name = ClientRig::dispatcher().name;

    field->setText(ClientRig::dispatcher().password);
    QElapsedTimer locked;
    locked.start();
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(!field->isEnabled());
    QVERIFY(field->text().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(connections->index(0, 4).data().toString(), name, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(field->isEnabled(), 5000);
    // A coarse timer may fire up to 5 % early.
    QVERIFY2(locked.elapsed() >= 1900, qPrintable(QString::number(locked.elapsed())));

    field->setText(QStringLiteral("не тот пароль"));
    child<QPushButton>(QStringLiteral("Authorize"))->click();
    QVERIFY(connections->index(0, 4).data().toString().isEmpty());
    // A second press while the field is locked sends nothing.
    field->setText(ClientRig::dispatcher().password);
    child<QPushButton>(QStringLiteral("Authorize"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(field->isEnabled(), 5000);
    QVERIFY(connections->index(0, 4).data().toString().isEmpty());

    site.rig.killServer();
    QTRY_VERIFY_WITH_TIMEOUT(!link(1)->isEstablished(), 20000);
    field->setText(ClientRig::dispatcher().password);
    child<QPushButton>(QStringLiteral("Authorize"))->click();
    QVERIFY2(site.rig.startServer(), qPrintable(site.rig.errorText()));
    QTRY_COMPARE_WITH_TIMEOUT(connections->index(0, 4).data().toString(), name, 30000);
}

// The settings password: set, a wrong one, the right one, another letter case, an empty one.
void TestClientStart::settingsPassword()
{
    newFolder();
    open();
    auto *pages = child<QStackedWidget>(QStringLiteral("stackedConfig"));
    auto *entry = child<QLineEdit>(QStringLiteral("checkConfigPassword"));
    QCOMPARE(pages->currentIndex(), 1);
    child<QLineEdit>(QStringLiteral("configPassword"))->setText(QStringLiteral("Пульт-7"));
    child<QAbstractButton>(QStringLiteral("btnSetConfigPwd"))->click();
    QCOMPARE(window->mainSettings()->value(QStringLiteral("Options/configPwd")).toByteArray(),
             ClientPasswords::digest(QStringLiteral("Пульт-7")).toBase64());
    QCOMPARE(child<QLineEdit>(QStringLiteral("configPassword"))->text(), QStringLiteral("Пульт-7"));
    child<QAbstractButton>(QStringLiteral("btnExitConfig"))->click();
    QCOMPARE(pages->currentIndex(), 0);

    for (const QString &typed : {QStringLiteral("Пульт-8"), QStringLiteral("пульт-7"), QString()}) {
        entry->setText(typed);
        QTest::keyClick(entry, Qt::Key_Return);
        QVERIFY(entry->text().isEmpty());
        QCOMPARE(pages->currentIndex(), 0);
    }
    entry->setText(QStringLiteral("Пульт-7"));
    QTest::keyClick(entry, Qt::Key_Return);
    QCOMPARE(pages->currentIndex(), 1);

    // An empty password removes it: an empty field opens the page, at this start and the next.
    child<QLineEdit>(QStringLiteral("configPassword"))->clear();
    child<QAbstractButton>(QStringLiteral("btnSetConfigPwd"))->click();
    QCOMPARE(window->mainSettings()->value(QStringLiteral("Options/configPwd")).toByteArray(), QByteArray());
    child<QAbstractButton>(QStringLiteral("btnExitConfig"))->click();
    QTest::keyClick(entry, Qt::Key_Return);
    QCOMPARE(pages->currentIndex(), 1);
    window.reset();
    open();
    QCOMPARE(child<QStackedWidget>(QStringLiteral("stackedConfig"))->currentIndex(), 1);
}

// The live window with two servers, one of them down, the operator logged in automatically.
void TestClientStart::pictures()
{
    newFolder();
    QVERIFY(writeServers({{1, liveServer()}, {2, deadServer(QStringLiteral("Резервный сервер"))}},
                         ClientRig::dispatcher().password));
    {
        QSettings layout(AppPaths::dataPath(QStringLiteral("Base/CConfigGUI.ini")), QSettings::IniFormat);
        layout.setValue(QStringLiteral("tabDuty"), 0);
    }
    open();
    window->resize(1600, 900);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QAbstractItemModel *connections = child<QTableView>(QStringLiteral("tableViewAuthorize"))->model();
    QTRY_COMPARE_WITH_TIMEOUT(connections->index(0, 4).data().toString(), ClientRig::dispatcher().name,
                              30000);
    QCOMPARE(connections->index(1, 3).data().toString(), QStringLiteral("Не подключен"));
    QTRY_COMPARE_WITH_TIMEOUT(planUids().size(), 2, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(planImageFile(ClientInstallation::firstPlan())), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(window->mergedEvents()->count() > 0, 30000);
    QAbstractItemModel *devices = child<QTreeView>(QStringLiteral("treeDevices"))->model();
    QTRY_COMPARE(devices->rowCount(devices->index(0, 0)), 2);
    child<QTreeView>(QStringLiteral("treeDevices"))->expandAll();
    // The plans are fetched after the start made their tabs: the start again shows them whole.
    restart();
    QTRY_VERIFY_WITH_TIMEOUT(link(1)->isEstablished(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(connections->index(0, 4).data().toString(), ClientRig::dispatcher().name,
                              30000);
    child<QTreeView>(QStringLiteral("treeDevices"))->expandAll();

    auto *tabs = child<QTabWidget>(QStringLiteral("tabWidget"));
    const QList<QPair<int, QString>> pages{{1, QStringLiteral("mainwindow-live-duty")},
                                           {2, QStringLiteral("mainwindow-live-events")},
                                           {3, QStringLiteral("mainwindow-live-devices")},
                                           {4, QStringLiteral("mainwindow-live-operator")},
                                           {5, QStringLiteral("serverlist")}};
    for (const auto &page : pages) {
        tabs->setCurrentIndex(page.first);
        QTest::qWait(100);
        TORV_SAVE_SCREEN(window.get(), program, page.second);
    }
}

QTEST_MAIN(TestClientStart)
#include "tst_clientstart.moc"
