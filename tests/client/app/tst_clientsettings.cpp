// The operator client's settings, offscreen in a temporary program folder: nothing written at a first
// start, every option box writing its key the moment it changes, the crossed tray keys, the layout keys
// written at exit and read back by a second window on the same folder (a page never shown keeping its
// stored splitter), "Закрыть программу" ending the program with the layout written, the sound list
// written only when changed, and the autostart entry made and removed in a temporary XDG_CONFIG_HOME.

#include "AppPaths.h"
#include "BinData.h"
#include "ClientTorvEntry.h"
#include "DataFixtures.h"
#include "FakeAutoStartStore.h"
#include "FakeSpeechEngine.h"
#include "InstanceGuard.h"
#include "MainWindow.h"
#include "NamedChild.h"
#include "ScriptedDialogs.h"
#include "TestFolders.h"
#include "VadazStatic.h"
#include "XdgAutoStartStore.h"
#include "mSoundList.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QSettings>
#include <QSpinBox>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <memory>
#include <numeric>

namespace {

const QString program = QStringLiteral("ClientTorv");

// The stored value of a key as a new reader of the file sees it.
QVariant stored(const QString &file, const QString &key)
{
    QSettings settings(file, QSettings::IniFormat);
    return settings.value(key);
}

} // namespace

class TestClientSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void firstStartWritesNothing();
    void optionBoxes_data();
    void optionBoxes();
    void spinBoxes();
    void photoReaders();
    void trayKeysCrossed();
    void tabBoxes();
    void speechLists();
    void layoutAtExit();
    void unshownPageKeepsItsLayout();
    void untouchedSplittersComeBack();
    void exitButton();
    void soundListAtExit_data();
    void soundListAtExit();
    void soundListUnchanged();
    void autoStartEntry();

private:
    template <typename T> T *child(const QString &name) const { return namedChild<T>(window.get(), name); }
    void open(AutoStartStore *store = nullptr) { window = std::make_unique<MainWindow>(nullptr, store ? store : &noAutoStart); }
    QString mainFile() const { return folder.filePath(QStringLiteral("Base/CConfig.ini")); }
    QString layoutFile() const { return folder.filePath(QStringLiteral("Base/CConfigGUI.ini")); }
    // The window's main settings synchronised, then the key read by a new reader.
    QVariant mainValue(const QString &key)
    {
        window->mainSettings()->sync();
        return stored(mainFile(), key);
    }

    TestProgramFolder folder;
    QTemporaryDir configHome;
    QByteArray savedConfigHome;
    FakeAutoStartStore noAutoStart;
    std::unique_ptr<MainWindow> window;
};

void TestClientSettings::initTestCase()
{
    QCoreApplication::setApplicationName(program);
    setClientTorvVersion();
    bindata::registerFileVersions();
    QVERIFY(folder.copyShippedData());
    // The shipped tables with an alarm of code 44 (no shipped row is an alarm).
    QVERIFY(DataFixtures::writeNameTables(folder.path(), DataFixtures::shippedNameTablesWithLoopAlarm(44)));
    QVERIFY(QDir().mkpath(folder.filePath(QStringLiteral("Sound"))));
    QVERIFY(QFile::copy(binPath(QStringLiteral("Sound/alarm.wav")), folder.filePath(QStringLiteral("Sound/alarm.wav"))));
    AppPaths::setDataDir(folder.path());
    savedConfigHome = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
}

void TestClientSettings::cleanupTestCase()
{
    if (savedConfigHome.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", savedConfigHome);
}

void TestClientSettings::init()
{
    QFile::remove(mainFile());
    QFile::remove(layoutFile());
}

void TestClientSettings::cleanup()
{
    window.reset();
}

void TestClientSettings::firstStartWritesNothing()
{
    open();
    window->mainSettings()->sync();
    QCOMPARE(QSettings(mainFile(), QSettings::IniFormat).allKeys(), QStringList());
    // The defaults: sound on with one repetition, speech off, the About tab there.
    QVERIFY(child<QCheckBox>(QStringLiteral("soundAlarm"))->isChecked());
    QCOMPARE(child<QSpinBox>(QStringLiteral("spinBoxAlarmCount"))->value(), 1);
    QVERIFY(!child<QCheckBox>(QStringLiteral("cBoxAlarmSpeech"))->isChecked());
    auto *tabs = child<QTabWidget>(QStringLiteral("tabWidget"));
    QVERIFY(tabs->isTabVisible(tabs->indexOf(child<QWidget>(QStringLiteral("tabAbout")))));
}

void TestClientSettings::optionBoxes_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("initially");

    QTest::newRow("sound") << "soundAlarm" << "Options/soundAlarm" << true;
    QTest::newRow("two plans") << "onlyTwoPlans" << "Options/onlyTwoPlans" << false;
    QTest::newRow("ADC of the plan in sight") << "requestNotAllADC" << "Options/requestNotAllADC" << true;
    QTest::newRow("console names") << "displayNameAllParts" << "Options/displayNameAllParts" << false;
    QTest::newRow("console column") << "namePKUinEvents" << "Options/namePKUinEvents" << false;
    QTest::newRow("photo window") << "cBoxPhotoWindow" << "Options/photoWindow" << false;
    QTest::newRow("relays") << "cBoxControlRL" << "Options/controlRl" << false;
    QTest::newRow("double click") << "cBoxPlanDouble" << "Options/planDoubleClick" << false;
    QTest::newRow("two-level tabs") << "checkBoxDoubleTabs" << "Options/planDoubleTabs" << false;
    QTest::newRow("fire test") << "checkBoxFireTest" << "Options/planMenuFireTest" << false;
    QTest::newRow("show on alarm") << "showIfAlarm" << "Options/showIfAlarm" << true;
    QTest::newRow("no close") << "cbNotClose" << "Options/notClose" << false;
    QTest::newRow("speech") << "cBoxAlarmSpeech" << "Speech/alarmSpeech" << false;
}

void TestClientSettings::optionBoxes()
{
    QFETCH(QString, box);
    QFETCH(QString, key);
    QFETCH(bool, initially);

    ScriptedDialogs dialogs;
    open();
    // Speech without a speech service.
    window->speech().setEngine(new FakeSpeechEngine);
    auto *check = child<QCheckBox>(box);
    QCOMPARE(check->isChecked(), initially);
    QVERIFY(!mainValue(key).isValid());
    check->click();
    QCOMPARE(mainValue(key).toBool(), !initially);
    check->click();
    QCOMPARE(mainValue(key).toBool(), initially);

    // A second window reads what the first wrote.
    check->click();
    window.reset();
    open();
    QCOMPARE(child<QCheckBox>(box)->isChecked(), !initially);

    if (box == QStringLiteral("checkBoxFireTest")) {
        // Switched on, the option explains itself once; off, nothing.
        QCOMPARE(dialogs.countTitled(QStringLiteral("Информация по опции")), 2);
        QVERIFY(dialogs.asked().first().text.startsWith(QStringLiteral("Данная опция включает")));
    } else {
        QCOMPARE(dialogs.count(), 0);
    }
}

void TestClientSettings::spinBoxes()
{
    open();
    child<QSpinBox>(QStringLiteral("spinBoxAlarmCount"))->setValue(4);
    QCOMPARE(mainValue(QStringLiteral("Options/soundAlarmCount")).toInt(), 4);
    QCOMPARE(window->soundPlayer().loopCount(), uchar(4));
    child<QSpinBox>(QStringLiteral("spinBoxCountPhoto"))->setValue(6);
    QCOMPARE(mainValue(QStringLiteral("Options/photoCount")).toInt(), 6);
    QCOMPARE(window->photoStrip().limit(), quint16(6));
    child<QSpinBox>(QStringLiteral("spinBoxHeightPhoto"))->setValue(300);
    QCOMPARE(mainValue(QStringLiteral("Options/photoHeight")).toInt(), 300);
    QCOMPARE(window->photoStrip().photoHeight(), quint16(300));
    QCOMPARE(window->photoStrip().limit(), quint16(6));
}

void TestClientSettings::photoReaders()
{
    open();
    // The readers' buttons work while the photo window is on.
    child<QCheckBox>(QStringLiteral("cBoxPhotoWindow"))->click();
    QVERIFY(window->photoWindow().isVisible());
    // Without consoles the tree has no reader: the set stays empty and is written as such.
    child<QAbstractButton>(QStringLiteral("btnVPhotoNo"))->click();
    QCOMPARE(mainValue(QStringLiteral("Options/photoAccess")).toByteArray(), window->photoReaders().saveState());
}

void TestClientSettings::trayKeysCrossed()
{
    open();
    auto *hide = child<QCheckBox>(QStringLiteral("checkBoxHide")); // "Сворачивать в трей при запуске."
    auto *tray = child<QCheckBox>(QStringLiteral("checkBoxTray")); // "Сворачивать в трей при закрытии."
    QCOMPARE(hide->text(), QStringLiteral("Сворачивать в трей при запуске."));
    hide->click();
    QVERIFY(tray->isChecked());
    QCOMPARE(mainValue(QStringLiteral("Options/minimizeToTray")).toBool(), true);
    QCOMPARE(mainValue(QStringLiteral("Options/minimizeStartup")).toBool(), true);

    // The tray on close unchecked takes the hiding at start with it.
    tray->click();
    QVERIFY(!hide->isChecked());
    QCOMPARE(mainValue(QStringLiteral("Options/minimizeStartup")).toBool(), false);
    QCOMPARE(mainValue(QStringLiteral("Options/minimizeToTray")).toBool(), false);

    // The tray on close alone leaves the start as it is.
    tray->click();
    QVERIFY(!hide->isChecked());
    QCOMPARE(mainValue(QStringLiteral("Options/minimizeStartup")).toBool(), true);
    QCOMPARE(mainValue(QStringLiteral("Options/minimizeToTray")).toBool(), false);
}

void TestClientSettings::tabBoxes()
{
    open();
    auto *tabs = child<QTabWidget>(QStringLiteral("tabWidget"));
    const QList<QPair<QString, QString>> boxes{{QStringLiteral("checkBoxTabAlarm"), QStringLiteral("tabAlarms")},
                                               {QStringLiteral("checkBoxTabDuty"), QStringLiteral("tabDuty")},
                                               {QStringLiteral("checkBoxTabEvents"), QStringLiteral("tabEvents")},
                                               {QStringLiteral("checkBoxTabDevices"), QStringLiteral("tabDevices")},
                                               {QStringLiteral("checkBoxTabAbout"), QStringLiteral("tabAbout")}};
    for (const auto &box : boxes) {
        const int index = tabs->indexOf(child<QWidget>(box.second));
        child<QCheckBox>(box.first)->click();
        QVERIFY2(!tabs->isTabVisible(index) && !tabs->isTabEnabled(index), qPrintable(box.second));
    }
    // Kept only at exit.
    QVERIFY(!mainValue(QStringLiteral("Options/ShowTabEvents")).isValid());
    child<QCheckBox>(QStringLiteral("checkBoxTabEvents"))->click();
    QVERIFY(tabs->isTabVisible(2) && tabs->isTabEnabled(2));
    window->aboutToQuit();
    QCOMPARE(stored(mainFile(), QStringLiteral("Options/ShowTabAlarms")).toBool(), false);
    QCOMPARE(stored(mainFile(), QStringLiteral("Options/ShowTabEvents")).toBool(), true);
    QCOMPARE(stored(mainFile(), QStringLiteral("Options/ShowTabAbout")).toBool(), false);
    window.reset();
    open();
    tabs = child<QTabWidget>(QStringLiteral("tabWidget"));
    QVERIFY(!tabs->isTabVisible(0));
    QVERIFY(tabs->isTabVisible(2));
    // The operator and settings pages have no box: they always stay.
    QVERIFY(tabs->isTabVisible(4) && tabs->isTabVisible(5));
}

void TestClientSettings::speechLists()
{
    open();
    auto *engine = new FakeSpeechEngine;
    engine->locales = {QLocale(QLocale::Russian, QLocale::Russia), QLocale(QLocale::English, QLocale::UnitedKingdom)};
    window->speech().setEngine(engine);
    window->initSpeech(true);
    auto *languages = child<QComboBox>(QStringLiteral("comboBoxLangSpeech"));
    auto *voices = child<QComboBox>(QStringLiteral("comboBoxVoiceSpeech"));
    languages->setCurrentIndex(1);
    QCOMPARE(mainValue(QStringLiteral("Speech/localeSpeech")).toString(), QStringLiteral("English (United Kingdom)"));
    QCOMPARE(engine->locale, QLocale(QLocale::English, QLocale::UnitedKingdom));
    // The engine's voices, the first chosen and stored.
    QCOMPARE(voices->count(), 1);
    QCOMPARE(voices->currentText(), QStringLiteral("Anna"));
    QCOMPARE(engine->voice, 0);
    QCOMPARE(mainValue(QStringLiteral("Speech/voiceSpeech")).toString(), QStringLiteral("Anna"));

    // The test button speaks like an alarm.
    child<QAbstractButton>(QStringLiteral("btnAlarmSpeech"))->click();
    QCOMPARE(engine->said, QStringList{QStringLiteral("Проверка 1. Проверка 2. Проверка 3. Test. Test. Test.")});

    // Filling the list on again does not store the languages it passes.
    window->mainSettings()->setValue(QStringLiteral("Speech/localeSpeech"), QStringLiteral("Russian (Russia)"));
    window->initSpeech(true);
    QCOMPARE(languages->currentIndex(), 0);
    QCOMPARE(mainValue(QStringLiteral("Speech/localeSpeech")).toString(), QStringLiteral("Russian (Russia)"));
}

void TestClientSettings::layoutAtExit()
{
    open();
    window->resize(1400, 900);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    child<QTabWidget>(QStringLiteral("tabWidget"))->setCurrentIndex(2);
    auto *splitter = child<QSplitter>(QStringLiteral("splitterEventsV"));
    const QList<int> total = splitter->sizes();
    const int sum = std::accumulate(total.cbegin(), total.cend(), 0);
    QList<int> sizes{sum / 3, sum - sum / 3};
    splitter->setSizes(sizes);
    sizes = splitter->sizes();
    child<QTabWidget>(QStringLiteral("tabControlDuty"))->setCurrentIndex(3);
    child<QComboBox>(QStringLiteral("comboBoxEColor"))->setCurrentIndex(4);
    child<QCheckBox>(QStringLiteral("checkBoxShowTime2"))->setChecked(true);
    child<QCheckBox>(QStringLiteral("checkBoxGoToAlarmTab"))->setChecked(false);
    // Column widths as the views' models give them columns.
    QStandardItemModel events(0, 9);
    auto *table = child<QTableView>(QStringLiteral("tableEvents"));
    QAbstractItemModel *previous = table->model();
    table->setModel(&events);
    table->setColumnWidth(2, 333);
    window->photoWindow().move(40, 50);
    // Layout values wait for the exit.
    window->mainSettings()->sync();
    QVERIFY(!QFile::exists(layoutFile()) || !stored(layoutFile(), QStringLiteral("tabDuty")).isValid());

    window->aboutToQuit();
    QCOMPARE(stored(layoutFile(), QStringLiteral("tabDuty")).toInt(), 3);
    QCOMPARE(stored(layoutFile(), QStringLiteral("eventsColor")).toInt(), 4);
    QCOMPARE(stored(layoutFile(), QStringLiteral("showTime2")).toBool(), true);
    QCOMPARE(stored(layoutFile(), QStringLiteral("goToAlarmTab")).toBool(), false);
    QCOMPARE(stored(layoutFile(), QStringLiteral("OptionsPhoto/photoPos")).toPoint(), window->photoWindow().pos());
    QVERIFY(stored(layoutFile(), QStringLiteral("Splitter/EventsV")).isValid());
    {
        QSettings layout(layoutFile(), QSettings::IniFormat);
        QCOMPARE(layout.beginReadArray(QStringLiteral("tableEvents")), 9);
        layout.setArrayIndex(2);
        QCOMPARE(layout.value(QStringLiteral("width")).toInt(), 333);
        layout.endArray();
        QCOMPARE(layout.beginReadArray(QStringLiteral("tableAlarmsC")), 12);
        layout.endArray();
        QCOMPARE(layout.beginReadArray(QStringLiteral("treeDevices")), 6);
        layout.endArray();
        // No plans: an empty order and no scales.
        QCOMPARE(layout.beginReadArray(QStringLiteral("MapsEvents")), 0);
        layout.endArray();
        layout.beginGroup(QStringLiteral("MapsScale"));
        QVERIFY(layout.childKeys().isEmpty());
    }
    table->setModel(previous);
    window.reset();

    // A second window on the same folder comes back as the first one went.
    open();
    window->resize(1400, 900);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    child<QTabWidget>(QStringLiteral("tabWidget"))->setCurrentIndex(2);
    QCOMPARE(child<QSplitter>(QStringLiteral("splitterEventsV"))->sizes(), sizes);
    QCOMPARE(child<QTabWidget>(QStringLiteral("tabControlDuty"))->currentIndex(), 3);
    QCOMPARE(child<QComboBox>(QStringLiteral("comboBoxEColor"))->currentIndex(), 4);
    QVERIFY(child<QCheckBox>(QStringLiteral("checkBoxShowTime2"))->isChecked());
    QVERIFY(!child<QCheckBox>(QStringLiteral("checkBoxGoToAlarmTab"))->isChecked());
    table = child<QTableView>(QStringLiteral("tableEvents"));
    previous = table->model();
    table->setModel(&events);
    window->restoreColumnWidths();
    QCOMPARE(table->columnWidth(2), 333);
    // A width stored as 0 (no model at exit) takes the column's default.
    QCOMPARE(table->columnWidth(1), 90);
    table->setModel(previous);
}

// A page never shown in a run leaves its splitter's stored sizes as they were: the devices page comes
// back at the width the operator gave it.
void TestClientSettings::unshownPageKeepsItsLayout()
{
    const auto showWindow = [this] {
        open();
        window->resize(1400, 900);
        window->show();
        return QTest::qWaitForWindowExposed(window.get());
    };
    const auto tabs = [this] { return child<QTabWidget>(QStringLiteral("tabWidget")); };
    const QString key = QStringLiteral("Splitter/DeviceV");

    // The operator widens the device tree.
    QVERIFY(showWindow());
    tabs()->setCurrentIndex(3);
    auto *splitter = child<QSplitter>(QStringLiteral("splitterDeviceV"));
    QTRY_VERIFY(splitter->width() > 1000);
    const QList<int> before = splitter->sizes();
    const int sum = std::accumulate(before.cbegin(), before.cend(), 0);
    splitter->setSizes({sum / 2, sum - sum / 2});
    const QList<int> widened = splitter->sizes();
    QVERIFY(widened.constFirst() > 500);
    window->aboutToQuit();
    const QByteArray storedState = stored(layoutFile(), key).toByteArray();
    QVERIFY(!storedState.isEmpty());
    window.reset();

    // A run on the events page only.
    QVERIFY(showWindow());
    tabs()->setCurrentIndex(2);
    QTRY_VERIFY(child<QSplitter>(QStringLiteral("splitterEventsV"))->isVisible());
    QVERIFY(!child<QSplitter>(QStringLiteral("splitterDeviceV"))->isVisible());
    window->aboutToQuit();
    QCOMPARE(stored(layoutFile(), key).toByteArray(), storedState);
    // What was shown is written as always.
    QVERIFY(stored(layoutFile(), QStringLiteral("Splitter/EventsV")).isValid());
    window.reset();

    // The next run shows the device tree as wide as it was made.
    QVERIFY(showWindow());
    tabs()->setCurrentIndex(3);
    splitter = child<QSplitter>(QStringLiteral("splitterDeviceV"));
    QTRY_VERIFY(splitter->isVisible());
    QTRY_COMPARE(splitter->sizes(), widened);
    QCOMPARE(child<QTreeView>(QStringLiteral("treeDevices"))->width(), widened.constFirst());
}

// Splitters the operator never moved come back at the next start with the sizes they showed: the
// alarm page's top pane keeps its width and height.
void TestClientSettings::untouchedSplittersComeBack()
{
    const auto showAlarms = [this] {
        open();
        window->resize(1600, 900);
        window->show();
        child<QTabWidget>(QStringLiteral("tabWidget"))->setCurrentIndex(0);
        return QTest::qWaitForWindowExposed(window.get());
    };
    const QStringList names{QStringLiteral("splitterAlarmsV"), QStringLiteral("splitterAlarmsG")};
    const auto sizes = [&] {
        QList<QList<int>> all;
        for (const QString &name : names)
            all.append(child<QSplitter>(name)->sizes());
        return all;
    };

    QVERIFY(showAlarms());
    QTRY_VERIFY(child<QSplitter>(names.constFirst())->width() > 1000);
    const QList<QList<int>> shown = sizes();
    window->aboutToQuit();
    window.reset();

    for (int start = 0; start < 2; ++start) {
        QVERIFY(showAlarms());
        QTRY_VERIFY(child<QSplitter>(names.constFirst())->width() > 1000);
        QTRY_COMPARE(sizes(), shown);
        window->aboutToQuit();
        window.reset();
    }
}

// "Закрыть программу" ends the program as the tray's quit does, also when closing by [x] is forbidden,
// and the layout is written on the way out.
void TestClientSettings::exitButton()
{
    open();
    window->resize(1400, 900);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    child<QCheckBox>(QStringLiteral("cbNotClose"))->click();
    child<QTabWidget>(QStringLiteral("tabControlDuty"))->setCurrentIndex(4);
    auto *exit = child<QAbstractButton>(QStringLiteral("pBtnExit"));
    QCOMPARE(exit->text(), QStringLiteral("Закрыть программу"));
    QTimer::singleShot(0, exit, &QAbstractButton::click);
    // A quit that never comes ends the loop with 1.
    QTimer never;
    never.setSingleShot(true);
    connect(&never, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    never.start(20000);
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!window->isVisible());
    QCOMPARE(stored(layoutFile(), QStringLiteral("tabDuty")).toInt(), 4);
}

void TestClientSettings::soundListAtExit_data()
{
    QTest::addColumn<bool>("alarm");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("written");

    QTest::newRow("alarm, .mp3") << true << "siren.mp3" << true;
    QTest::newRow("alarm, none") << true << "" << true;
    QTest::newRow("other, .mp3") << false << "door.mp3" << false;
    QTest::newRow("other, .WAV") << false << "door.WAV" << true;
}

void TestClientSettings::soundListAtExit()
{
    QFETCH(bool, alarm);
    QFETCH(QString, file);
    QFETCH(bool, written);

    open();
    mSoundList *sounds = window->soundList();
    int row = -1;
    for (int r = 0; r < sounds->rowCount(); ++r) {
        const uchar code = uchar(sounds->index(r, 0).data().toInt());
        if (code != 0 && bool(VadazStatic::nameTables.eventAttributes.value(code) & 1) == alarm) {
            row = r;
            break;
        }
    }
    QVERIFY(row >= 0);
    const uchar code = uchar(sounds->index(row, 0).data().toInt());
    QVERIFY(sounds->setData(sounds->index(row, 2), file));
    QVERIFY(sounds->isModified());
    window->aboutToQuit();
    QVERIFY(!sounds->isModified());

    QSettings settings(mainFile(), QSettings::IniFormat);
    QMap<int, QString> entries;
    QList<int> order;
    const int count = settings.beginReadArray(QStringLiteral("Sound"));
    for (int i = 0; i < count; ++i) {
        settings.setArrayIndex(i);
        order.append(settings.value(QStringLiteral("alarm")).toInt());
        entries.insert(order.last(), settings.value(QStringLiteral("file")).toString());
    }
    settings.endArray();
    // Code 0 (lost connection) and every alarm code always, in ascending order.
    QCOMPARE(order.value(0), 0);
    QVERIFY(std::is_sorted(order.cbegin(), order.cend()));
    QVERIFY(entries.contains(44));
    QCOMPARE(entries.contains(code), written);
    if (written)
        QCOMPARE(entries.value(code), file);

    // Read back by the next window.
    window.reset();
    open();
    QCOMPARE(window->soundList()->file(code), written ? file : QString());
}

void TestClientSettings::soundListUnchanged()
{
    open();
    window->aboutToQuit();
    QSettings settings(mainFile(), QSettings::IniFormat);
    QVERIFY(!settings.childGroups().contains(QStringLiteral("Sound")));
}

void TestClientSettings::autoStartEntry()
{
    const QString path = QCoreApplication::applicationFilePath();
    const QString key = InstanceGuard::programKey(path);
    XdgAutoStartStore store;
    QVERIFY(store.remove(key));
    open(&store);
    auto *box = child<QCheckBox>(QStringLiteral("checkBoxAutoStart"));
    QVERIFY(!box->isChecked());
    box->click();
    const QString entry = configHome.filePath(QStringLiteral("autostart/%1.desktop").arg(key));
    QVERIFY(QFile::exists(entry));
    QFile file(entry);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY2(text.contains("\nExec=\"" + path.toUtf8() + "\"\n"), text.constData());
    file.close();
    QVERIFY(box->isChecked());

    // A second window finds it; unchecked, it goes.
    window.reset();
    open(&store);
    box = child<QCheckBox>(QStringLiteral("checkBoxAutoStart"));
    QVERIFY(box->isChecked());
    box->click();
    QVERIFY(!QFile::exists(entry));
    QVERIFY(!box->isChecked());

    // Two copies of the program in different folders have an entry each.
    const QString other = QStringLiteral("/opt/Торв 2/ClientTorv");
    QVERIFY(store.write(InstanceGuard::programKey(other), other));
    box->click();
    QCOMPARE(QDir(configHome.filePath(QStringLiteral("autostart"))).entryList(QDir::Files).size(), 2);
    QVERIFY(store.remove(InstanceGuard::programKey(other)));
    box->click();

    // A store that refuses: the box says there is no entry.
    FakeAutoStartStore refusing;
    refusing.refusing = true;
    window.reset();
    open(&refusing);
    box = child<QCheckBox>(QStringLiteral("checkBoxAutoStart"));
    box->click();
    QVERIFY(!box->isChecked());
}

QTEST_MAIN(TestClientSettings)
#include "tst_clientsettings.moc"
