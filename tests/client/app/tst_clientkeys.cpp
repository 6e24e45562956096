// The main window's behaviour offscreen, driven by QTest: the page shortcuts obey the tab boxes, Esc
// stops sound and speech, F2, F3 and the zoom keys act on their pages only (the zoom keys also while a
// table has the focus, not a tree or a text field), the keys reach scripts as Qt key codes, a close
// refused while "cbNotClose" is set, the tray's show and click, the clock of the About tab, the photo
// window after a show, the calendar, and the host lookups of the one-second timer.

#include "AppPaths.h"
#include "BinData.h"
#include "CalendarPopup.h"
#include "ClientTorvEntry.h"
#include "DataFixtures.h"
#include "FakeAutoStartStore.h"
#include "FakeSoundEffect.h"
#include "FakeSpeechEngine.h"
#include "MainWindow.h"
#include "NamedChild.h"
#include "PhotoWindow.h"
#include "PopupPlace.h"
#include "QtTranslations.h"
#include "ScreenShots.h"
#include "ScriptedDialogs.h"
#include "ServerList.h"
#include "TestFolders.h"
#include "bmPhoto.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QListView>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace {

const QString program = QStringLiteral("ClientTorv");

} // namespace

class TestClientKeys : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pageShortcuts_data();
    void pageShortcuts();
    void escapeStopsSoundAndSpeech();
    void reasonAndMeasureKeys();
    void zoomKeys_data();
    void zoomKeys();
    void keysToScripts();
    void closeRefused();
    void trayClicks();
    void clock();
    void photoWindowAfterShow();
    void photoWindowPlace_data();
    void photoWindowPlace();
    void calendar();
    void calendarPopup();
    void lookupsOfNamedServers();

private:
    template <typename T> T *child(const QString &name) const { return namedChild<T>(window.get(), name); }
    void open() { window = std::make_unique<MainWindow>(nullptr, &noAutoStart); }
    void setMain(const QString &key, const QVariant &value) { folder.setClientOption(key, value); }
    QTabWidget *tabs() const { return child<QTabWidget>(QStringLiteral("tabWidget")); }
    void showWindow()
    {
        window->resize(1200, 800);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    TestProgramFolder folder;
    FakeAutoStartStore noAutoStart;
    std::unique_ptr<MainWindow> window;
};

void TestClientKeys::initTestCase()
{
    QCoreApplication::setApplicationName(program);
    setClientTorvVersion();
    // The toolkit's texts and dates in Russian, as the program's start-up makes them.
    QVERIFY(installQtTranslations());
    bindata::registerFileVersions();
    QVERIFY(folder.copyShippedData());
    QFile measures(folder.filePath(QStringLiteral("Data/measures.txt")));
    QVERIFY(measures.open(QIODevice::WriteOnly));
    QVERIFY(measures.write(QStringLiteral("Объект осмотрен\n").toUtf8()) > 0);
    measures.close();
    AppPaths::setDataDir(folder.path());
}

void TestClientKeys::init()
{
    folder.forgetClientSettings();
}

void TestClientKeys::cleanup()
{
    window.reset();
}

void TestClientKeys::pageShortcuts_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("box"); // the tab box that must be checked; empty: none
    QTest::addColumn<int>("page");

    QTest::newRow("Shift+F1") << int(Qt::Key_F1) << "checkBoxTabAlarm" << 0;
    QTest::newRow("Shift+F2") << int(Qt::Key_F2) << "checkBoxTabDuty" << 1;
    QTest::newRow("Shift+F3") << int(Qt::Key_F3) << "checkBoxTabEvents" << 2;
    QTest::newRow("Shift+F4") << int(Qt::Key_F4) << "checkBoxTabDevices" << 3;
    QTest::newRow("Shift+F5") << int(Qt::Key_F5) << "" << 4;
    QTest::newRow("Shift+F6") << int(Qt::Key_F6) << "" << 5;
    QTest::newRow("Shift+F7") << int(Qt::Key_F7) << "checkBoxTabAbout" << 6;
}

void TestClientKeys::pageShortcuts()
{
    QFETCH(int, key);
    QFETCH(QString, box);
    QFETCH(int, page);

    open();
    showWindow();
    const int start = page == 5 ? 4 : 5;
    tabs()->setCurrentIndex(start);
    if (!box.isEmpty()) {
        // The page's box unchecked: nothing happens.
        child<QCheckBox>(box)->setChecked(false);
        QTest::keyClick(window.get(), Qt::Key(key), Qt::ShiftModifier);
        QCOMPARE(tabs()->currentIndex(), start);
        child<QCheckBox>(box)->setChecked(true);
    }
    QTest::keyClick(window.get(), Qt::Key(key), Qt::ShiftModifier);
    QCOMPARE(tabs()->currentIndex(), page);
    QCOMPARE(window->focusWidget(), tabs()->widget(page));
    // Without Shift, or with Ctrl too, the key changes no page.
    tabs()->setCurrentIndex(start);
    QTest::keyClick(window.get(), Qt::Key(key), Qt::ShiftModifier | Qt::ControlModifier);
    QCOMPARE(tabs()->currentIndex(), start);
}

void TestClientKeys::escapeStopsSoundAndSpeech()
{
    open();
    showWindow();
    QList<FakeSoundEffect *> effects;
    window->soundPlayer().setEffectFactory([&](QObject *parent) {
        auto *effect = new FakeSoundEffect(parent);
        effects.append(effect);
        return effect;
    });
    auto *engine = new FakeSpeechEngine;
    window->speech().setEngine(engine);
    for (const int page : {0, 2, 5}) {
        window->soundPlayer().play(QStringLiteral("alarm.wav"));
        window->soundPlayer().play(QStringLiteral("door.wav"));
        QTRY_VERIFY(window->soundPlayer().isBusy());
        window->speech().say(QStringLiteral("Тревога"));
        window->speech().say(QStringLiteral("Пожар"));
        QCOMPARE(window->speech().waiting().size(), 1);
        tabs()->setCurrentIndex(page);
        const int stops = engine->stops;
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QVERIFY(!window->soundPlayer().isBusy());
        QVERIFY(window->soundPlayer().waiting().isEmpty());
        QVERIFY(window->speech().waiting().isEmpty());
        QCOMPARE(engine->stops, stops + 1);
    }
}

void TestClientKeys::reasonAndMeasureKeys()
{
    open();
    showWindow();
    auto *reasons = child<QComboBox>(QStringLiteral("cBoxReasons"));
    auto *measures = child<QComboBox>(QStringLiteral("cBoxMeasures"));
    // Elsewhere than on the alarm page F2 and F3 leave both lists alone.
    tabs()->setCurrentIndex(2);
    QTest::keyClick(window.get(), Qt::Key_F2);
    QTest::keyClick(window.get(), Qt::Key_F3);
    QVERIFY(!reasons->view()->isVisible() && !measures->view()->isVisible());
    QVERIFY(window->focusWidget() != reasons && window->focusWidget() != measures);

    tabs()->setCurrentIndex(0);
    QTest::keyClick(window.get(), Qt::Key_F2);
    QCOMPARE(window->focusWidget(), reasons);
    QTRY_VERIFY(reasons->view()->isVisible());
    reasons->hidePopup();
    QTRY_VERIFY(!reasons->view()->isVisible());
    QTest::keyClick(window.get(), Qt::Key_F3);
    QCOMPARE(window->focusWidget(), measures);
    QTRY_VERIFY(measures->view()->isVisible());
    measures->hidePopup();
}

void TestClientKeys::zoomKeys_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<qreal>("scale");
    QTest::addColumn<QString>("focus"); // the widget with the focus; none: the window itself

    const int none = Qt::NoModifier;
    const int shift = Qt::ShiftModifier;
    const QString window;
    QTest::newRow("duty +") << 1 << int(Qt::Key_Plus) << none << 1.1 << window;
    QTest::newRow("duty =") << 1 << int(Qt::Key_Equal) << none << 1.1 << window;
    QTest::newRow("alarms -") << 0 << int(Qt::Key_Minus) << none << 0.9 << window;
    QTest::newRow("alarms *") << 0 << int(Qt::Key_Asterisk) << none << 1.0 << window;
    QTest::newRow("duty 0") << 1 << int(Qt::Key_0) << none << 1.0 << window;
    QTest::newRow("events +: nothing") << 2 << int(Qt::Key_Plus) << none << 2.0 << window;
    // "+" and "*" of the main keyboard come with Shift.
    QTest::newRow("duty Shift+=") << 1 << int(Qt::Key_Plus) << shift << 1.1 << window;
    QTest::newRow("alarms Shift+=") << 0 << int(Qt::Key_Plus) << shift << 1.1 << window;
    QTest::newRow("duty Shift+8") << 1 << int(Qt::Key_Asterisk) << shift << 1.0 << window;
    QTest::newRow("alarms keypad +") << 0 << int(Qt::Key_Plus) << int(Qt::KeypadModifier) << 1.1 << window;
    QTest::newRow("events Shift+=: nothing") << 2 << int(Qt::Key_Plus) << shift << 2.0 << window;
    // A table with the focus would take the key for its search.
    const QString alarms = QStringLiteral("tableAlarmsC");
    const QString duty = QStringLiteral("tableEvents");
    QTest::newRow("alarm table -") << 0 << int(Qt::Key_Minus) << none << 0.9 << alarms;
    QTest::newRow("alarm table keypad +")
        << 0 << int(Qt::Key_Plus) << int(Qt::KeypadModifier) << 1.1 << alarms;
    QTest::newRow("duty table Shift+=") << 1 << int(Qt::Key_Plus) << shift << 1.1 << duty;
    QTest::newRow("duty table 0") << 1 << int(Qt::Key_0) << none << 1.0 << duty;
    QTest::newRow("events table +: nothing")
        << 2 << int(Qt::Key_Plus) << none << 2.0 << QStringLiteral("tableAllEvents");
    // A tree keeps its keys, and a text field the characters typed.
    QTest::newRow("duty tree +: the tree's")
        << 1 << int(Qt::Key_Plus) << none << 2.0 << QStringLiteral("treeDevSh");
    QTest::newRow("reason box -: typed")
        << 0 << int(Qt::Key_Minus) << none << 2.0 << QStringLiteral("cBoxReasons");
}

void TestClientKeys::zoomKeys()
{
    QFETCH(int, page);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(qreal, scale);
    QFETCH(QString, focus);

    open();
    showWindow();
    // A plan on each plan page, the duty plan already scaled by 2.
    QGraphicsScene scene(0, 0, 400, 300);
    scene.addRect(10, 10, 100, 50);
    auto *duty = new QGraphicsView(&scene);
    auto *alarm = new QGraphicsView(&scene);
    child<QTabWidget>(QStringLiteral("tabWidgetView"))->addTab(duty, QStringLiteral("План"));
    child<QTabWidget>(QStringLiteral("tabWidgetViewAlarm"))->addTab(alarm, QStringLiteral("План"));
    child<QTabWidget>(QStringLiteral("tabWidgetView"))->setCurrentWidget(duty);
    child<QTabWidget>(QStringLiteral("tabWidgetViewAlarm"))->setCurrentWidget(alarm);
    duty->scale(2, 2);
    alarm->scale(2, 2);
    tabs()->setCurrentIndex(page);
    QWidget *target = window.get();
    if (!focus.isEmpty()) {
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        target = child<QWidget>(focus);
        target->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), target);
    }
    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    if (focus == QStringLiteral("cBoxReasons"))
        QCOMPARE(child<QComboBox>(focus)->currentText(), QStringLiteral("-"));
    const qreal expected = scale == 1.0 || scale == 2.0 ? scale : 2 * scale;
    QVERIFY2(qFuzzyCompare(duty->transform().m11(), expected), qPrintable(QString::number(duty->transform().m11())));
    // Both plans alike.
    QCOMPARE(alarm->transform(), duty->transform());
    delete duty;
    delete alarm;
}

void TestClientKeys::keysToScripts()
{
    open();
    showWindow();
    QSignalSpy pressed(&window->scriptObject(), &VadazScript::signalKeyPress);
    QSignalSpy released(&window->scriptObject(), &VadazScript::signalKeyRelease);
    tabs()->setCurrentIndex(1);
    QTest::keyClick(window.get(), Qt::Key_Q, Qt::ShiftModifier);
    QVERIFY(!pressed.isEmpty());
    // Qt's key code and modifier bits, the same on every platform.
    QCOMPARE(pressed.last().at(0).toInt(), int(Qt::Key_Q));
    QCOMPARE(pressed.last().at(1).toInt(), int(Qt::ShiftModifier));
    // Q and Shift released.
    QCOMPARE(released.size(), 2);
    QCOMPARE(released.first().at(0).toInt(), int(Qt::Key_Q));

    // Other pages keep their keys.
    pressed.clear();
    released.clear();
    tabs()->setCurrentIndex(2);
    QTest::keyClick(window.get(), Qt::Key_Q);
    QVERIFY(pressed.isEmpty());
    QVERIFY(released.isEmpty());
}

void TestClientKeys::closeRefused()
{
    ScriptedDialogs dialogs;
    open();
    showWindow();
    window->measurementWindow().show();
    child<QCheckBox>(QStringLiteral("cbNotClose"))->click();
    QVERIFY(!window->close());
    QVERIFY(window->isVisible());
    QCOMPARE(dialogs.countTitled(QStringLiteral("АРМ Торв")), 1);
    QCOMPARE(dialogs.asked().first().text, QStringLiteral("Запрещено закрывать программу"));
    // The measurement window went all the same.
    QVERIFY(!window->measurementWindow().isVisible());

    // With the tray on close the window may close.
    child<QCheckBox>(QStringLiteral("checkBoxTray"))->setChecked(true);
    QVERIFY(window->close());
    QVERIFY(!window->isVisible());
    QCOMPARE(dialogs.count(), 1);
}

void TestClientKeys::trayClicks()
{
    open();
    QVERIFY(!window->isVisible());
    window->slotTrayActivated(QSystemTrayIcon::Context);
    window->slotTrayActivated(QSystemTrayIcon::DoubleClick);
    QVERIFY(!window->isVisible());
    window->slotTrayActivated(QSystemTrayIcon::Trigger);
    QVERIFY(window->isVisible());
    QVERIFY(window->windowState() & Qt::WindowMaximized);
    window->slotTrayActivated(QSystemTrayIcon::Trigger);
    QVERIFY(!window->isVisible());
    window->slotShowWindow();
    QVERIFY(window->isVisible());
}

void TestClientKeys::clock()
{
    open();
    QTabWidget *pages = tabs();
    const int about = pages->indexOf(child<QWidget>(QStringLiteral("tabAbout")));
    QCOMPARE(pages->tabText(about), QStringLiteral("About"));
    const QRegularExpression clockText(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d \\[\\d{1,2}-\\d\\d-\\d{4}\\]$"));
    QTRY_VERIFY_WITH_TIMEOUT(clockText.match(pages->tabText(about)).hasMatch(), 3000);
    const QDate today = QDate::currentDate();
    QVERIFY(pages->tabText(about).endsWith(QStringLiteral("[%1]").arg(today.toString(QStringLiteral("d-MM-yyyy")))));
    window.reset();

    // With the About page hidden no tab shows the time.
    setMain(QStringLiteral("Options/hideAbout"), true);
    open();
    QTest::qWait(1300);
    for (int i = 0; i < tabs()->count(); ++i)
        QVERIFY(!clockText.match(tabs()->tabText(i)).hasMatch());
}

void TestClientKeys::photoWindowAfterShow()
{
    setMain(QStringLiteral("Options/photoWindow"), true);
    open();
    QVERIFY(!window->photoWindow().isVisible());
    showWindow();
    QTRY_VERIFY(window->photoWindow().isVisible());
}

void TestClientKeys::photoWindowPlace_data()
{
    QTest::addColumn<QPoint>("stored"); // where a layout of an earlier run put it; (-1, -1): no layout
    QTest::addColumn<bool>("kept");     // it comes back there

    QTest::newRow("first start") << QPoint(-1, -1) << false;
    // Earlier versions stored the corner of a window never shown.
    QTest::newRow("never shown before") << QPoint(0, 0) << false;
    QTest::newRow("placed by the operator") << QPoint(200, 120) << true;
    // The screen (800x600) has no room there for a window that holds a whole photo: it comes back onto it.
    QTest::newRow("placed by the operator, past the screen's edge") << QPoint(700, 500) << false;
}

// The photo window opens beside the main window, not over its tabs, tall enough for a whole photo of
// the photo height with its holder's lines; one the operator placed comes back where it was, as far as
// it stays whole on the screen.
void TestClientKeys::photoWindowPlace()
{
    QFETCH(QPoint, stored);
    QFETCH(bool, kept);
    setMain(QStringLiteral("Options/photoWindow"), true);
    setMain(QStringLiteral("Options/photoHeight"), 256);
    if (stored != QPoint(-1, -1)) {
        PhotoWindow earlier;
        earlier.move(stored);
        QSettings layout(folder.filePath(QStringLiteral("Base/CConfigGUI.ini")), QSettings::IniFormat);
        layout.setValue(QStringLiteral("OptionsPhoto/photoPos"), earlier.pos());
        layout.setValue(QStringLiteral("OptionsPhoto/photoGeometry"), earlier.saveGeometry());
    }
    open();
    showWindow();
    PhotoWindow &photos = window->photoWindow();
    QTRY_VERIFY(photos.isVisible());
    if (kept) {
        // Give or take the frame the window system adds.
        QVERIFY2((photos.pos() - stored).manhattanLength() <= 4,
                 qPrintable(QStringLiteral("at %1,%2").arg(photos.x()).arg(photos.y())));
    } else {
        const QTabBar *bar = tabs()->tabBar();
        const QRect tabBar(bar->mapToGlobal(QPoint(0, 0)), bar->size());
        QVERIFY2(!photos.frameGeometry().intersects(tabBar),
                 qPrintable(QStringLiteral("photo window at %1,%2, tabs down to %3")
                                .arg(photos.x())
                                .arg(photos.y())
                                .arg(tabBar.bottom())));
        // On the screen, give or take the frame the window system adds once it is shown.
        const QRect area = window->screen()->availableGeometry().adjusted(-4, -4, 4, 4);
        const QRect frame = photos.frameGeometry();
        QVERIFY2(area.contains(frame), qPrintable(QStringLiteral("%1,%2 %3x%4 on a screen of %5x%6")
                                                      .arg(frame.x())
                                                      .arg(frame.y())
                                                      .arg(frame.width())
                                                      .arg(frame.height())
                                                      .arg(area.width() - 8)
                                                      .arg(area.height() - 8)));
    }

    // A key event without a photograph shows the icon in the photo's place, photo height square.
    window->photoStrip().slotKey(0x0101, 0x0501, QByteArrayLiteral("0102030405060708"),
                                 QStringLiteral("Иванов Иван Иванович"), QStringLiteral("Смена 2"),
                                 QStringLiteral("Склад"), QStringLiteral("Кладовщик"));
    QListView *strip = photos.listView();
    QTRY_COMPARE(strip->model()->rowCount(), 1);
    const QRect entry = strip->visualRect(strip->model()->index(0, 0));
    QVERIFY(entry.height() > 256);
    QVERIFY2(
        strip->viewport()->rect().contains(entry),
        qPrintable(
            QStringLiteral("entry %1 high, view %2").arg(entry.height()).arg(strip->viewport()->height())));
}

void TestClientKeys::calendar()
{
    open();
    window->calendar().setSelectedDate(QDate(2025, 3, 7));
    QCOMPARE(child<QDateTimeEdit>(QStringLiteral("dateTimeEditFG_B"))->date(), QDate(2025, 3, 7));
    QVERIFY(child<QDateTimeEdit>(QStringLiteral("dateTimeEditFG_E"))->date() != QDate(2025, 3, 7));
}

void TestClientKeys::calendarPopup()
{
    // "События" -> "Дата:" -> "...": the calendar opens under the field that called it and goes away
    // with Escape and with a date picked.
    open();
    showWindow();
    // The offscreen screen is 800 pixels wide, the window wider: moved left, its date fields are on it.
    window->move(-300, 0);
    auto *eventsPage = child<QWidget>(QStringLiteral("tabEvents"));
    tabs()->setCurrentWidget(eventsPage);
    child<QCheckBox>(QStringLiteral("checkBoxFG_DATE"))->setChecked(true);
    auto *begin = child<QDateTimeEdit>(QStringLiteral("dateTimeEditFG_B"));
    auto *end = child<QDateTimeEdit>(QStringLiteral("dateTimeEditFG_E"));
    begin->setDateTime(QDateTime(QDate(2025, 3, 7), QTime(8, 30)));
    end->setDateTime(QDateTime(QDate(2025, 3, 20), QTime(23, 59, 59)));
    CalendarPopup &popup = window->calendar();
    QVERIFY(!popup.isVisible());

    QTest::mouseClick(child<QToolButton>(QStringLiteral("toolDateBegin")), Qt::LeftButton);
    QTRY_VERIFY(popup.isVisible());
    QCOMPARE(popup.selectedDate(), QDate(2025, 3, 7));
    QCOMPARE(popup.frameGeometry().topLeft(), placeUnder(begin, &popup));
    const QString error =
        ScreenShots::saveWithWindows(window.get(), {&popup}, program, QStringLiteral("clienttorv-calendar"));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Moving through the days follows in the field and keeps the calendar open; Escape closes it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    QCOMPARE(begin->dateTime(), QDateTime(QDate(2025, 3, 8), QTime(8, 30)));
    QVERIFY(popup.isVisible());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(!popup.isVisible());
    QCOMPARE(end->date(), QDate(2025, 3, 20));

    // The end's calendar under the end field; a day clicked is taken and closes it.
    QTest::mouseClick(child<QToolButton>(QStringLiteral("toolDateEnd")), Qt::LeftButton);
    QTRY_VERIFY(popup.isVisible());
    QCOMPARE(popup.frameGeometry().topLeft(), placeUnder(end, &popup));
    auto *days = popup.findChild<QTableView *>();
    QVERIFY(days);
    QModelIndex day;
    for (int row = 0; row < days->model()->rowCount() && !day.isValid(); ++row) {
        for (int column = 0; column < days->model()->columnCount(); ++column) {
            const QModelIndex cell = days->model()->index(row, column);
            if (cell.data().toString() == QLatin1String("15"))
                day = cell;
        }
    }
    QVERIFY(day.isValid());
    QTest::mouseClick(days->viewport(), Qt::LeftButton, {}, days->visualRect(day).center());
    QTRY_VERIFY(!popup.isVisible());
    QCOMPARE(end->dateTime(), QDateTime(QDate(2025, 3, 15), QTime(23, 59, 59)));
    QCOMPARE(begin->date(), QDate(2025, 3, 8));

    // Enter takes the selected day as well.
    QTest::mouseClick(child<QToolButton>(QStringLiteral("toolDateBegin")), Qt::LeftButton);
    QTRY_VERIFY(popup.isVisible());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_VERIFY(!popup.isVisible());
    QCOMPARE(begin->date(), QDate(2025, 3, 15));
}

void TestClientKeys::lookupsOfNamedServers()
{
    // Server 1 by name on a port nobody listens on, server 2 by address.
    ServerList list;
    const quint8 first = list.add();
    list.names().insert(first, QStringLiteral("По имени"));
    list.hosts().insert(first, QStringLiteral("localhost"));
    list.ports().insert(first, 1);
    list.passwords().insert(first, QByteArray(20, 'a'));
    const quint8 second = list.add();
    list.names().insert(second, QStringLiteral("По адресу"));
    list.hosts().insert(second, QStringLiteral("127.0.0.1"));
    list.ports().insert(second, 1);
    list.passwords().insert(second, QByteArray(20, 'b'));
    QVERIFY(list.save(folder.filePath(QStringLiteral("Base/CConfig.bin"))));
    open();
    QCOMPARE(window->serversByName().size(), 1);
    const quint8 named = *window->serversByName().cbegin();
    QCOMPARE(window->servers().hosts().value(named), QStringLiteral("localhost"));
    // The timer looks the name up; the answer gives the link its address.
    QTRY_VERIFY_WITH_TIMEOUT(window->serverAddresses().contains(named), 5000);
    QVERIFY(!window->connectedServersByName().contains(named));
    // The server given by its address is never looked up.
    for (int tick = 0; tick < 3; ++tick) {
        QTest::qWait(400);
        QVERIFY(!window->hostLookups().values().contains(quint8(named == first ? second : first)));
    }
}

QTEST_MAIN(TestClientKeys)
#include "tst_clientkeys.moc"
