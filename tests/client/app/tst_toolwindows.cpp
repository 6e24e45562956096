// Where the photo window and the measurement window open, on two screens side by side (1600x1000 and
// 1920x1080, tests/client/app/toolwindow-screens.json), with the main window maximised or not: no
// widget of the pages "Тревоги", "Дежурство" and "События" (every inner page of theirs included) nor
// the main tab bar lies under them, the measurement window also with a console of long device names
// in its lists; the main window never needs more width than it has; they stay on the screen, also when
// the photos grow, and the photo window is as wide again when they shrink back; a place the operator
// chose is kept, within the run and in the layout file, and the pages get their width back; a place
// kept from a larger screen is given up for one that covers nothing. The pictures are
// build/screens/ClientTorv/clienttorv-photo-window-placed.png, clienttorv-tool-windows-placed.png,
// clienttorv-measure-window-1600.png (maximised; "-window" not), clienttorv-photo-height-1000.png,
// clienttorv-photo-height-back-256.png, clienttorv-photo-from-larger-screen.png and the journals'
// columns at 1600 px, clienttorv-events-columns-1600.png and clienttorv-alarms-columns-1600.png (each
// also "-beside-measurements").

#include "AppPaths.h"
#include "BinData.h"
#include "ClientCache.h"
#include "ClientInstallation.h"
#include "ClientTorvEntry.h"
#include "DataFixtures.h"
#include "EventRecord.h"
#include "FakeAutoStartStore.h"
#include "MainWindow.h"
#include "NamedChild.h"
#include "PackedDateTime.h"
#include "PhotoWindow.h"
#include "PlanPaths.h"
#include "QtTranslations.h"
#include "ScreenShots.h"
#include "ServerList.h"
#include "TestFolders.h"
#include "TestPeers.h"
#include "ToolWindowDock.h"
#include "VadazADC.h"
#include "VadazData.h"
#include "VadazEvent.h"
#include "VadazLocalAlarms.h"
#include "VadazLocalEvents.h"
#include "WADC.h"
#include "bmPhoto.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QGuiApplication>
#include <QHeaderView>
#include <QListView>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include <memory>
#include <tuple>

namespace {

const QString program = QStringLiteral("ClientTorv");
// Console 1 of server 1, and the loop of its gate.
constexpr quint16 longNamesConsole = 0x0101;
constexpr quint16 gateLoop = 0x0101;
// Event codes of the shipped name tables: disarmed, the delay before arming, armed.
constexpr quint8 disarmedCode = 109;
constexpr quint8 armingDelayCode = 23;
constexpr quint8 armedCode = 24;

enum Tools
{
    Photos = 1,
    Measurements = 2,
    Both = Photos | Measurements
};

// The part of a widget on the screen: its rectangle clipped by each of its parents up to its window.
QRect shownRect(const QWidget *widget)
{
    QRect rect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    for (const QWidget *parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
        rect &= QRect(parent->mapToGlobal(QPoint(0, 0)), parent->size());
        if (parent->isWindow())
            break;
    }
    return rect;
}

QString describe(const QRect &rect)
{
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

} // namespace

class TestToolWindows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void offThePages_data();
    void offThePages();
    void photosGrowOnTheScreen_data();
    void photosGrowOnTheScreen();
    void operatorsPlaceKept();
    void measurementsBesideLongNames_data();
    void measurementsBesideLongNames();
    void photoHeightUpAndDown_data();
    void photoHeightUpAndDown();
    void placeFromLargerScreen();
    void journalColumnsOnThePage_data();
    void journalColumnsOnThePage();
    void restoreFitsTheScreen_data();
    void restoreFitsTheScreen();

private:
    template <typename T> T *child(const QString &name) const { return namedChild<T>(window.get(), name); }
    void setMain(const QString &key, const QVariant &value) { folder.setClientOption(key, value); }
    QTabWidget *tabs() const { return child<QTabWidget>(QStringLiteral("tabWidget")); }
    // The main window on that screen, maximised or as a window near its corner, and the tool windows
    // asked for opened, the photo strip with three keys (the last without a photograph).
    void open(int screen, bool maximised, int tools);
    // The tool windows asked for opened, the photo strip with three keys (the last without a photograph).
    void openTools(int tools);
    QList<QWidget *> shownTools() const;
    // The first widget of the page shown that a tool window covers, described; empty when none.
    QString coveredWidget() const;
    // Every page and inner page of "Тревоги", "Дежурство" and "События" in turn: no widget covered.
    void checkEveryPage();
    // Each tool window whole on the screen, and apart from the others.
    QString offScreenOrOverlapping() const;
    // A console of server 1 in the client's cache, with the long device, zone and partition names of a
    // real site, and the server list that keeps it.
    void cacheConsoleWithLongNames();

    TestProgramFolder folder;
    FakeAutoStartStore noAutoStart;
    std::unique_ptr<MainWindow> window;
};

void TestToolWindows::initTestCase()
{
    QCoreApplication::setApplicationName(program);
    setClientTorvVersion();
    QVERIFY(installQtTranslations());
    bindata::registerFileVersions();
    QVERIFY(folder.copyShippedData());
    AppPaths::setDataDir(folder.path());
    QCOMPARE(QGuiApplication::screens().size(), 2);
    // Two key holders' photographs, in the client's cache as the links keep them.
    ClientCache::useCacheFolders();
    QVERIFY(QDir().mkpath(keyPhotoDir()));
    const QList<ClientInstallation::Holder> holders = ClientInstallation::holders();
    const QList<QColor> tones{QColor(70, 110, 170), QColor(160, 80, 110)};
    for (int i = 0; i < 2; ++i) {
        QVERIFY(ClientInstallation::portrait(holders.at(i).name, tones.at(i))
                    .save(keyPhotoPath(QString::fromLatin1(holders.at(i).key)), "JPG"));
    }
}

void TestToolWindows::init()
{
    folder.forgetClientSettings();
    QFile::remove(ClientCache::recordPath(longNamesConsole));
    QDir(VadazEvent::folderPath(longNamesConsole)).removeRecursively();
    QDir(VadazADC::folderPath(longNamesConsole)).removeRecursively();
}

void TestToolWindows::cacheConsoleWithLongNames()
{
    ServerList servers;
    servers.names().insert(1, QStringLiteral("Главный корпус"));
    servers.hosts().insert(1, QStringLiteral("127.0.0.1"));
    servers.ports().insert(1, freeTcpPort());
    QVERIFY(servers.save(ServerList::defaultPath()));
    VadazData record = DataFixtures::sampleConsole();
    record.namePKU = QStringLiteral("Пульт охраны главного корпуса и склада готовой продукции");
    record.devDescr = {{1, QStringLiteral("Сигма-20П, склад готовой продукции и офис отдела продаж")},
                       {2, QStringLiteral("Контроллер двери центрального входа административного корпуса")}};
    record.shDescr.insert(quint16(1 << 8 | 1),
                          QStringLiteral("Ворота склада готовой продукции со стороны рампы"));
    record.partName = {{1, QStringLiteral("Склад готовой продукции, первый этаж")},
                       {2, QStringLiteral("Офис отдела продаж и бухгалтерия")}};
    QVERIFY(ClientCache::ensureCacheDirs());
    QVERIFY(saveVadazData(record, ClientCache::recordPath(longNamesConsole), 0));
    // A morning's events of its zones, and the measurements of the gate's loop.
    const QDateTime morning(QDate::currentDate(), QTime(7, 30));
    VadazLocalEvents journal;
    journal.open(&record, false, longNamesConsole);
    const QList<quint8> codes{disarmedCode, armingDelayCode, armedCode};
    for (int i = 0; i < 24; ++i) {
        EventRecord r;
        r.data.date = packDateTime(morning.addSecs(i * 420));
        r.cdate = r.data.date;
        r.data.event = codes.at(i % codes.size());
        r.data.device = 1;
        r.data.unit = quint8(1 + i % 3);
        QVERIFY(journal.writeRecord(i, r.toBytes()));
    }
    journal.flush();
    QVERIFY(journal.setCounter(24));
    // And the alarms of that morning, the last with the reason and measure an operator entered.
    VadazLocalAlarms alarms;
    alarms.open(&record, true, longNamesConsole);
    QVERIFY(
        alarms.setTextTable(VadazAlarms::Table::Reasons, {{1, QStringLiteral("Ложное срабатывание")}}, 1));
    QVERIFY(alarms.setTextTable(VadazAlarms::Table::Measures,
                                {{1, QStringLiteral("Выезд группы быстрого реагирования")}}, 1));
    QVERIFY(alarms.setOperatorTable({{1, QStringLiteral("Оператор")}}, 1));
    for (int i = 0; i < 6; ++i) {
        EventRecord r;
        r.data.date = packDateTime(morning.addSecs(i * 840 + 60));
        r.cdate = r.data.date;
        r.data.event = codes.at(i % codes.size());
        r.data.device = 1;
        r.data.unit = quint8(1 + i % 3);
        QByteArray treatment(VadazAlarms::imageSize - EventRecord::size, '\0');
        if (i == 5)
            treatment = QByteArray::fromHex("0f01 0100 0100") + QByteArray(4, '\x01') +
                        QByteArray(4, '\x01') + QByteArray::fromHex("0100 0100");
        QVERIFY(alarms.writeRecord(i, r.toBytes() + treatment));
    }
    alarms.flush();
    VadazADC history;
    QVERIFY(history.open(longNamesConsole));
    for (int i = 0; i < 30; ++i)
        QVERIFY(history.setValue(gateLoop, 118 + (i * 7) % 13, packDateTime(morning.addSecs(i * 300)),
                                 quint32(i)));
}

void TestToolWindows::cleanup()
{
    window.reset();
}

void TestToolWindows::open(int screenIndex, bool maximised, int tools)
{
    setMain(QStringLiteral("Options/photoWindow"), bool(tools & Photos));
    window = std::make_unique<MainWindow>(nullptr, &noAutoStart);
    QScreen *screen = QGuiApplication::screens().at(screenIndex);
    window->setScreen(screen);
    // Not maximised: a window that leaves no room beside it on the smaller screen and room enough on the
    // larger one.
    const QSize size = screenIndex == 0 ? QSize(1500, 900) : QSize(1280, 860);
    window->setGeometry(QRect(screen->geometry().topLeft() + QPoint(40, 30), size));
    if (maximised)
        window->showMaximized();
    else
        window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(window->screen(), screen);
    if (maximised)
        QTRY_COMPARE(window->frameGeometry(), screen->availableGeometry());
    openTools(tools);
}

void TestToolWindows::openTools(int tools)
{
    if (tools & Photos) {
        PhotoWindow &photos = window->photoWindow();
        QTRY_VERIFY(photos.isVisible());
        const QList<ClientInstallation::Holder> holders = ClientInstallation::holders();
        for (int i = 0; i < 2; ++i) {
            const ClientInstallation::Holder &h = holders.at(i);
            window->photoStrip().slotKey(0x0101, 0x0501, h.key, h.name, h.note, h.department, h.position);
        }
        window->photoStrip().slotKey(0x0101, 0x0501, ClientInstallation::unknownKey(), QString(), QString(),
                                     QString(), QString());
    }
    if (tools & Measurements) {
        // As "Запросить АЦП" on a plan's zone asks it.
        window->slotShowADC(0x0101, 0x0204);
        QTRY_VERIFY(window->measurementWindow().isVisible());
    }
}

QList<QWidget *> TestToolWindows::shownTools() const
{
    QList<QWidget *> shown;
    for (QWidget *tool : {static_cast<QWidget *>(&window->photoWindow()),
                          static_cast<QWidget *>(&window->measurementWindow())}) {
        if (tool->isVisible())
            shown << tool;
    }
    return shown;
}

QString TestToolWindows::coveredWidget() const
{
    const QList<QWidget *> tools = shownTools();
    QWidget *page = tabs()->currentWidget();
    // The page's own margin is where the tools may stand; everything on it must be clear of them.
    QList<QWidget *> widgets = page->findChildren<QWidget *>();
    widgets << tabs()->tabBar();
    for (const QWidget *widget : std::as_const(widgets)) {
        if (!widget->isVisible())
            continue;
        const QRect shown = shownRect(widget);
        if (shown.isEmpty())
            continue;
        for (const QWidget *tool : tools) {
            if (tool->frameGeometry().intersects(shown))
                return QStringLiteral("%1 %2 (%3) under %4 (%5)")
                    .arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName(),
                         describe(shown), tool->windowTitle(), describe(tool->frameGeometry()));
        }
    }
    return QString();
}

void TestToolWindows::checkEveryPage()
{
    const QList<QPair<QString, QString>> pages{{QStringLiteral("tabAlarms"), QStringLiteral("tabAlarms2")},
                                               {QStringLiteral("tabDuty"), QStringLiteral("tabControlDuty")},
                                               {QStringLiteral("tabEvents"), QString()}};
    for (const auto &page : pages) {
        tabs()->setCurrentWidget(child<QWidget>(page.first));
        auto *inner = page.second.isEmpty() ? nullptr : child<QTabWidget>(page.second);
        for (int index = 0; index < (inner ? inner->count() : 1); ++index) {
            if (inner)
                inner->setCurrentIndex(index);
            QTRY_VERIFY2(
                coveredWidget().isEmpty(),
                qPrintable(QStringLiteral("%1/%2: %3").arg(page.first).arg(index).arg(coveredWidget())));
        }
    }
}

QString TestToolWindows::offScreenOrOverlapping() const
{
    const QRect area = window->screen()->availableGeometry();
    const QList<QWidget *> tools = shownTools();
    for (const QWidget *tool : tools) {
        if (!area.contains(tool->frameGeometry()))
            return QStringLiteral("%1 at %2 off the screen %3")
                .arg(tool->windowTitle(), describe(tool->frameGeometry()), describe(area));
        for (const QWidget *other : tools) {
            if (other != tool && other->frameGeometry().intersects(tool->frameGeometry()))
                return QStringLiteral("%1 over %2").arg(tool->windowTitle(), other->windowTitle());
        }
    }
    return QString();
}

void TestToolWindows::offThePages_data()
{
    QTest::addColumn<int>("screen");
    QTest::addColumn<bool>("maximised");
    QTest::addColumn<int>("tools");
    for (const int screen : {0, 1}) {
        const char *screenName = screen == 0 ? "1600x1000" : "1920x1080";
        for (const bool maximised : {true, false}) {
            for (const int tools : {int(Photos), int(Measurements), int(Both)}) {
                const char *toolNames = tools == Photos         ? "photos"
                                        : tools == Measurements ? "measurements"
                                                                : "both";
                QTest::addRow("%s %s, %s", screenName, maximised ? "maximised" : "window", toolNames)
                    << screen << maximised << tools;
            }
        }
    }
}

void TestToolWindows::offThePages()
{
    QFETCH(int, screen);
    QFETCH(bool, maximised);
    QFETCH(int, tools);
    open(screen, maximised, tools);
    const QRect mainFrame = window->frameGeometry();
    QCOMPARE(shownTools().size(), tools == Both ? 2 : 1);
    QTRY_VERIFY2(offScreenOrOverlapping().isEmpty(), qPrintable(offScreenOrOverlapping()));
    checkEveryPage();
    // The main window kept its place and size: the pages' column never made it grow.
    QCOMPARE(window->frameGeometry(), mainFrame);
    // Each as large as it asks to be.
    for (const QWidget *tool : shownTools()) {
        QVERIFY(tool->width() >= tool->minimumSizeHint().width());
        QVERIFY(tool->height() >= std::max(tool->minimumHeight(), tool->minimumSizeHint().height()));
    }
    if (tools & Photos) {
        // Every photo whole in the strip.
        QListView *strip = window->photoWindow().listView();
        for (int row = 0; row < strip->model()->rowCount(); ++row) {
            const QRect entry = strip->visualRect(strip->model()->index(row, 0));
            QVERIFY2(entry.height() > window->photoStrip().photoHeight(), qPrintable(describe(entry)));
        }
        const QRect first = strip->visualRect(strip->model()->index(0, 0));
        QVERIFY2(strip->viewport()->rect().contains(first), qPrintable(describe(first)));
    }
    // The pictures: the photos beside "События" on the smaller screen, both windows beside "Дежурство" on
    // the larger one.
    const QString page = screen == 0 ? QStringLiteral("tabEvents") : QStringLiteral("tabDuty");
    const QString name = screen == 0 ? QStringLiteral("clienttorv-photo-window-placed")
                                     : QStringLiteral("clienttorv-tool-windows-placed");
    if (maximised && tools == (screen == 0 ? Photos : Both)) {
        tabs()->setCurrentWidget(child<QWidget>(page));
        QTest::qWait(100);
        const QString error = ScreenShots::saveWithWindows(window.get(), shownTools(), program, name);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    // A window closed gives its room back: the other fills the column, or the pages get it.
    window->measurementWindow().close();
    if (tools == Both)
        QTRY_VERIFY2(offScreenOrOverlapping().isEmpty(), qPrintable(offScreenOrOverlapping()));
    window->photoWindow().close();
    QTRY_COMPARE(window->toolWindows().columnWidth(), 0);
    QTRY_COMPARE(tabs()->width(), window->centralWidget()->width());
}

void TestToolWindows::photosGrowOnTheScreen_data()
{
    QTest::addColumn<int>("screen");
    QTest::addColumn<bool>("maximised");
    QTest::newRow("1600x1000 maximised") << 0 << true;
    QTest::newRow("1600x1000 window") << 0 << false;
    QTest::newRow("1920x1080 window") << 1 << false;
}

// "Высота фото" 400: the photo window grows to hold one whole entry and stays on the screen and off the
// pages; at the spin box's 1000 it is as tall as the screen, no taller, and still whole on it.
void TestToolWindows::photosGrowOnTheScreen()
{
    QFETCH(int, screen);
    QFETCH(bool, maximised);
    open(screen, maximised, Both);
    PhotoWindow &photos = window->photoWindow();
    auto *height = child<QSpinBox>(QStringLiteral("spinBoxHeightPhoto"));
    height->setValue(400);
    QTRY_VERIFY(photos.height() >= photos.minimumHeight());
    QVERIFY(photos.minimumHeight() > 400);
    QTRY_VERIFY2(offScreenOrOverlapping().isEmpty(), qPrintable(offScreenOrOverlapping()));
    checkEveryPage();
    QListView *strip = photos.listView();
    const QRect entry = strip->visualRect(strip->model()->index(0, 0));
    QVERIFY(entry.height() > 400);
    QTRY_VERIFY2(
        strip->viewport()->rect().contains(entry),
        qPrintable(
            QStringLiteral("entry %1 in %2").arg(describe(entry), describe(strip->viewport()->rect()))));

    // Photos a screen high: no room beside the pages is left, but every window is whole on the screen.
    height->setValue(1000);
    QTRY_VERIFY2(offScreenOrOverlapping().isEmpty(), qPrintable(offScreenOrOverlapping()));
    QVERIFY(photos.frameGeometry().height() <= window->screen()->availableGeometry().height());
}

// The operator drags the photo window away from its column: it stays there, the pages take the whole
// width again, it comes back there when shown again and after a restart, and it is brought back onto
// the screen when it grows past the screen's edge. A window at its given place stores no place.
void TestToolWindows::operatorsPlaceKept()
{
    const QString layoutFile = folder.filePath(QStringLiteral("Base/CConfigGUI.ini"));
    const auto storedPlace = [&layoutFile] {
        return QSettings(layoutFile, QSettings::IniFormat)
            .value(QStringLiteral("OptionsPhoto/photoPos"))
            .toPoint();
    };
    open(0, true, Photos);
    PhotoWindow &photos = window->photoWindow();
    QTRY_VERIFY(window->toolWindows().columnWidth() > 0);
    QVERIFY(window->toolWindows().atDockPlace(photos));
    window->aboutToQuit();
    QCOMPARE(storedPlace(), QPoint(0, 0));

    // The window system moves it where the operator drags it, and makes it smaller.
    const QPoint chosen(200, 150);
    photos.move(chosen);
    photos.resize(photos.width(), 400);
    QTRY_VERIFY(window->toolWindows().placedByOperator(photos));
    QTRY_COMPARE(window->toolWindows().columnWidth(), 0);
    QTRY_COMPARE(tabs()->width(), window->centralWidget()->width());
    QCOMPARE(photos.pos(), chosen);
    auto *option = child<QCheckBox>(QStringLiteral("cBoxPhotoWindow"));
    option->click();
    QTRY_VERIFY(!photos.isVisible());
    option->click();
    QTRY_VERIFY(photos.isVisible());
    QCOMPARE(photos.pos(), chosen);
    QCOMPARE(window->toolWindows().columnWidth(), 0);

    // Taller than the room below it: it moves up, as little as it must.
    child<QSpinBox>(QStringLiteral("spinBoxHeightPhoto"))->setValue(800);
    const QRect area = window->screen()->availableGeometry();
    QTRY_VERIFY2(area.contains(photos.frameGeometry()), qPrintable(describe(photos.frameGeometry())));
    QVERIFY(photos.frameGeometry().height() > 800);
    QCOMPARE(photos.x(), chosen.x());
    QCOMPARE(photos.frameGeometry().bottom(), area.bottom());
    const QPoint kept = photos.pos();
    window->aboutToQuit();
    QCOMPARE(storedPlace(), kept);

    // The next start puts it there.
    window.reset();
    open(0, true, Photos);
    QTRY_COMPARE(window->photoWindow().pos(), kept);
    QVERIFY(window->toolWindows().placedByOperator(window->photoWindow()));
    QCOMPARE(window->toolWindows().columnWidth(), 0);
}

void TestToolWindows::measurementsBesideLongNames_data()
{
    QTest::addColumn<bool>("maximised");
    QTest::newRow("1600x1000 maximised") << true;
    QTest::newRow("1600x1000 window") << false;
}

// The measurement window with a console whose devices, zones and partitions have a real site's long
// names in its lists, on the smaller screen: it covers no widget of the pages, the main window needs
// no more width than it has, and the window is whole on the screen.
void TestToolWindows::measurementsBesideLongNames()
{
    QFETCH(bool, maximised);
    cacheConsoleWithLongNames();
    open(0, maximised, Measurements);
    // The gate's loop, as "Запросить АЦП" on the plan asks for it.
    window->slotShowADC(longNamesConsole, gateLoop);
    WADC &measurements = window->measurementWindow();
    auto *devices = namedChild<QComboBox>(&measurements, QStringLiteral("cboxDeviceADC1"));
    QTRY_VERIFY(devices->count() == 2);
    QVERIFY(devices->itemText(0).contains(QStringLiteral("склад готовой продукции")));
    const QRect mainFrame = window->frameGeometry();
    QTRY_VERIFY2(offScreenOrOverlapping().isEmpty(), qPrintable(offScreenOrOverlapping()));
    checkEveryPage();
    QCOMPARE(window->frameGeometry(), mainFrame);
    QVERIFY2(
        window->minimumSizeHint().width() <= window->width(),
        qPrintable(QStringLiteral("%1 > %2").arg(window->minimumSizeHint().width()).arg(window->width())));
    QVERIFY(window->minimumSizeHint().width() <= window->screen()->availableGeometry().width());
    // Its lists still show whole entries when they open.
    devices->showPopup();
    QTRY_VERIFY(devices->view()->isVisible());
    QVERIFY2(devices->view()->viewport()->width() >= devices->view()->sizeHintForColumn(0),
             qPrintable(QStringLiteral("%1 < %2")
                            .arg(devices->view()->viewport()->width())
                            .arg(devices->view()->sizeHintForColumn(0))));
    devices->hidePopup();
    // Maximised beside "События", as a window beside the alarm page (which it used to half cover).
    const QString page = maximised ? QStringLiteral("tabEvents") : QStringLiteral("tabAlarms");
    tabs()->setCurrentWidget(child<QWidget>(page));
    QTRY_COMPARE(child<QTableView>(QStringLiteral("tableAllEvents"))->model()->rowCount(), 24);
    QTest::qWait(100);
    const QString error =
        ScreenShots::saveWithWindows(window.get(), shownTools(), program,
                                     maximised ? QStringLiteral("clienttorv-measure-window-1600")
                                               : QStringLiteral("clienttorv-measure-window-1600-window"));
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestToolWindows::photoHeightUpAndDown_data()
{
    QTest::addColumn<bool>("maximised");
    QTest::newRow("1600x1000 maximised") << true;
    QTest::newRow("1600x1000 window") << false;
}

// "Высота фото" raised and lowered again: the photo window grows to the larger photos and comes back to
// the width it had; at the spin box's 1000 it stays below the tab bar and off the pages, its photos
// scrolling; nothing of the pages is ever covered.
void TestToolWindows::photoHeightUpAndDown()
{
    QFETCH(bool, maximised);
    open(0, maximised, Photos);
    PhotoWindow &photos = window->photoWindow();
    auto *height = child<QSpinBox>(QStringLiteral("spinBoxHeightPhoto"));
    QCOMPARE(height->value(), 256);
    QTRY_VERIFY2(offScreenOrOverlapping().isEmpty(), qPrintable(offScreenOrOverlapping()));
    const int first = photos.frameGeometry().width();
    QVERIFY(first >= 256);

    height->setValue(400);
    QTRY_VERIFY(photos.frameGeometry().width() > first);
    QTRY_VERIFY2(offScreenOrOverlapping().isEmpty(), qPrintable(offScreenOrOverlapping()));
    checkEveryPage();

    height->setValue(256);
    QTRY_COMPARE(photos.frameGeometry().width(), first);
    QTRY_VERIFY2(offScreenOrOverlapping().isEmpty(), qPrintable(offScreenOrOverlapping()));
    checkEveryPage();

    // Photos a screen high do not fit below the tab bar: the window keeps to the room there.
    height->setValue(1000);
    QTRY_VERIFY2(offScreenOrOverlapping().isEmpty(), qPrintable(offScreenOrOverlapping()));
    checkEveryPage();
    const QString suffix = maximised ? QString() : QStringLiteral("-window");
    tabs()->setCurrentWidget(child<QWidget>(QStringLiteral("tabAlarms")));
    QTest::qWait(100);
    QString error = ScreenShots::saveWithWindows(window.get(), shownTools(), program,
                                                 QStringLiteral("clienttorv-photo-height-1000") + suffix);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    height->setValue(256);
    QTRY_COMPARE(photos.frameGeometry().width(), first);
    QTRY_VERIFY2(offScreenOrOverlapping().isEmpty(), qPrintable(offScreenOrOverlapping()));
    QTest::qWait(100);
    error = ScreenShots::saveWithWindows(window.get(), shownTools(), program,
                                         QStringLiteral("clienttorv-photo-height-back-256") + suffix);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

// A place the operator chose on a larger screen, taller than this one: on the 1600x1000 screen the
// window is not put there (its top, or its title bar, off the screen and over the main window), but
// where it covers nothing.
void TestToolWindows::placeFromLargerScreen()
{
    // The layout file as a run on a screen 1080 high left it: the window at the screen's top, 1033 high.
    {
        QDialog larger;
        larger.setScreen(QGuiApplication::screens().at(0));
        larger.setGeometry(QRect(300, 0, 420, 1033));
        QSettings layout(folder.filePath(QStringLiteral("Base/CConfigGUI.ini")), QSettings::IniFormat);
        layout.setValue(QStringLiteral("OptionsPhoto/photoPos"), QPoint(300, 0));
        layout.setValue(QStringLiteral("OptionsPhoto/photoGeometry"), larger.saveGeometry());
    }
    open(0, true, Photos);
    PhotoWindow &photos = window->photoWindow();
    const QRect area = window->screen()->availableGeometry();
    QTRY_VERIFY2(area.contains(photos.frameGeometry()), qPrintable(describe(photos.frameGeometry())));
    QTRY_VERIFY2(offScreenOrOverlapping().isEmpty(), qPrintable(offScreenOrOverlapping()));
    checkEveryPage();
    tabs()->setCurrentWidget(child<QWidget>(QStringLiteral("tabAlarms")));
    QTest::qWait(100);
    const QString error = ScreenShots::saveWithWindows(window.get(), shownTools(), program,
                                                       QStringLiteral("clienttorv-photo-from-larger-screen"));
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestToolWindows::journalColumnsOnThePage_data()
{
    QTest::addColumn<int>("tools");
    QTest::newRow("1600x1000 maximised") << 0;
    QTest::newRow("1600x1000 maximised, beside the measurements") << int(Measurements);
}

// The journals of "События" and of the alarm page show every column, "Принятые меры" included, on the
// smaller screen and beside a tool window: columns at their default widths keep within the table, and
// are stored as defaults, so that the next start fits them to its own screen. A column the operator
// sizes keeps its width.
void TestToolWindows::journalColumnsOnThePage()
{
    QFETCH(int, tools);
    // A morning's events in "События", as a site's journal fills it.
    cacheConsoleWithLongNames();
    open(0, true, tools);
    const auto lastEdge = [](const QTableView *table) {
        const QHeaderView *header = table->horizontalHeader();
        return header->sectionViewportPosition(header->count() - 1) +
               header->sectionSize(header->count() - 1);
    };
    // Page, table, columns, rows, the first date column and the picture's name.
    const QList<std::tuple<QString, QString, int, int, int, QString>> journals{
        {QStringLiteral("tabEvents"), QStringLiteral("tableAllEvents"), 9, 24, 0, QStringLiteral("events")},
        {QStringLiteral("tabDuty"), QStringLiteral("tableEvents"), 9, 24, 0, QStringLiteral("duty")},
        {QStringLiteral("tabAlarms"), QStringLiteral("tableAlarmsC"), 10, 6, 1, QStringLiteral("alarms")}};
    for (const auto &[page, name, columns, rows, dateColumn, picture] : journals) {
        tabs()->setCurrentWidget(child<QWidget>(page));
        auto *table = child<QTableView>(name);
        QCOMPARE(table->horizontalHeader()->count(), columns);
        QTRY_COMPARE(table->model()->rowCount(), rows);
        // The duty page's journal shares its page with the plan: too narrow for every title, it scrolls.
        if (picture != QStringLiteral("duty")) {
            QTRY_VERIFY2(lastEdge(table) <= table->viewport()->width(),
                         qPrintable(QStringLiteral("%1: %2 > %3")
                                        .arg(name)
                                        .arg(lastEdge(table))
                                        .arg(table->viewport()->width())));
            QCOMPARE(table->horizontalScrollBar()->maximum(), 0);
        }
        QTest::qWait(100);
        const QString error = ScreenShots::saveWithWindows(
            window.get(), shownTools(), program,
            QStringLiteral("clienttorv-%1-columns-1600%2")
                .arg(picture, tools ? QStringLiteral("-beside-measurements") : QString()));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Dates and times whole in every row in sight, and the reason's and measures' titles.
        const auto cut = [&, dateColumn = dateColumn] {
            for (int row = 0; row < table->model()->rowCount(); ++row) {
                for (const int column : {dateColumn, dateColumn + 1}) {
                    const QModelIndex index = table->model()->index(row, column);
                    if (table->sizeHintForIndex(index).width() > table->columnWidth(column))
                        return QStringLiteral("%1 \"%2\" needs %3 px, has %4")
                            .arg(table->model()->headerData(column, Qt::Horizontal).toString(),
                                 index.data().toString())
                            .arg(table->sizeHintForIndex(index).width())
                            .arg(table->columnWidth(column));
                }
            }
            return QString();
        };
        QTRY_VERIFY2(cut().isEmpty(), qPrintable(name + QStringLiteral(": ") + cut()));
    }
    auto *alarms = child<QTableView>(QStringLiteral("tableAlarmsC"));
    QCOMPARE(alarms->model()->headerData(9, Qt::Horizontal).toString(), QStringLiteral("Принятые меры"));

    const QString layoutFile = folder.filePath(QStringLiteral("Base/CConfigGUI.ini"));
    const auto stored = [&layoutFile](const QString &array) {
        QSettings layout(layoutFile, QSettings::IniFormat);
        QList<int> widths;
        const int n = layout.beginReadArray(array);
        for (int i = 0; i < n; ++i) {
            layout.setArrayIndex(i);
            widths << layout.value(QStringLiteral("width")).toInt();
        }
        layout.endArray();
        return widths;
    };
    window->aboutToQuit();
    QCOMPARE(stored(QStringLiteral("tableAlarmsC")), QList<int>(12, 0));
    // The operator widens a column: the widths are theirs from then on.
    alarms->horizontalHeader()->resizeSection(3, 420);
    window->aboutToQuit();
    const QList<int> widths = stored(QStringLiteral("tableAlarmsC"));
    QCOMPARE(widths.at(3), 420);
    QVERIFY(!widths.mid(0, 10).contains(0));
}

void TestToolWindows::restoreFitsTheScreen_data()
{
    QTest::addColumn<int>("tools");
    QTest::newRow("1600x1000") << 0;
    QTest::newRow("1600x1000 with the tool windows") << int(Photos | Measurements);
}

// The window shown maximised as the program shows it, then restored (the operator's button, or a window
// manager that restores it): a normal size within the available screen, its title bar on it, each time.
void TestToolWindows::restoreFitsTheScreen()
{
    QFETCH(int, tools);
    setMain(QStringLiteral("Options/photoWindow"), bool(tools & Photos));
    window = std::make_unique<MainWindow>(nullptr, &noAutoStart);
    QScreen *screen = QGuiApplication::screens().at(0);
    window->setScreen(screen);
    window->showMaximizedWithinScreen();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const QRect available = screen->availableGeometry();
    QTRY_COMPARE(window->frameGeometry(), available);
    openTools(tools);
    for (int turn = 0; turn < 2; ++turn) {
        window->showNormal();
        QTRY_VERIFY(!window->isMaximized());
        QTRY_VERIFY2(available.contains(window->frameGeometry()),
                     qPrintable(describe(window->frameGeometry())));
        QVERIFY2(window->minimumSizeHint().width() <= available.width(),
                 qPrintable(QStringLiteral("needs %1 px").arg(window->minimumSizeHint().width())));
        if (turn == 0) {
            QTest::qWait(100);
            const QString error =
                ScreenShots::saveWithWindows(window.get(), shownTools(), program,
                                             QStringLiteral("clienttorv-restored-1600%1")
                                                 .arg(tools ? QStringLiteral("-with-tools") : QString()));
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
        window->showMaximized();
        QTRY_COMPARE(window->frameGeometry(), available);
    }
}

QTEST_MAIN(TestToolWindows)
#include "tst_toolwindows.moc"
