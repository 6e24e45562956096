// The operator client's main window built offscreen in a temporary program folder with the shipped
// Data/: the lookup tables, the first-start defaults, every stored option the constructor applies, the
// alarm text lists, the sound list, the start hidden without a tray, speech set-up, the autostart check
// box, a second window in the same process, and the pictures of every page.

#include "AppPaths.h"
#include "BinData.h"
#include "ClientTables.h"
#include "ClientTorvEntry.h"
#include "DataFixtures.h"
#include "DeviceIcons.h"
#include "DisplayLookups.h"
#include "FakeAutoStartStore.h"
#include "FakeSpeechEngine.h"
#include "InstanceGuard.h"
#include "Logging.h"
#include "MainWindow.h"
#include "NamedChild.h"
#include "ScreenShots.h"
#include "TestFolders.h"
#include "VadazStatic.h"
#include "XdgAutoStartStore.h"
#include "mSoundList.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QSettings>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTextCodec>
#include <QTreeView>

#include <memory>

namespace {

// Serves both as the application name set in initTestCase() and as the program argument of each
// TORV_SAVE_SCREEN call in pictures().
const QString program = QStringLiteral("ClientTorv");

// Makes the parent folders first, so a test can name a path in a folder that does not exist yet.
// An existing file is replaced, since WriteOnly alone truncates. A folder that could not be made
// shows up as a failed open, and a short write gives false as well, so callers wrap the call in
// QVERIFY.
bool writeText(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Keeps the order of the box, so comparing the result with a list checks the sorting as well as
// the contents.
QStringList itemTexts(const QComboBox *box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

} // namespace

// Qt Test runs initTestCase() once, then init(), the test and cleanup() for each test function and
// for each data row of soundList(). The tests share one program folder, and the lookup tables are
// static, so both outlive a single test. A test writes its settings and text files first and calls
// open() afterwards, because the window applies them while it is being constructed.
class TestClientWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void lookupTables();
    void localeCodec();
    void firstStartDefaults();
    void hiddenAbout();
    void storedOptions();
    void photoCountZero();
    void alarmTexts();
    void soundList_data();
    void soundList();
    void columnWidths();
    void startHiddenWithoutTray();
    void speechSetUp();
    void autoStartCheckBox();
    void builtTwice();
    void pictures();

private:
    // Searches the window that is open now, so open() has to come first. The widgets found go with
    // that window: after a reset() and a new open() they must be looked up again, as pictures()
    // does with its tab widget.
    template <typename T> T *child(const QString &name) const { return namedChild<T>(window.get(), name); }
    // The new window is built before the assignment destroys the one held so far. Tests that open
    // several windows therefore call window.reset() first, or two would be alive for a moment.
    // With no store given, the window looks at the user's own autostart entries, which
    // autoStartCheckBox() relies on.
    void open(AutoStartStore *store = nullptr) { window = std::make_unique<MainWindow>(nullptr, store); }
    void setMain(const QString &key, const QVariant &value);
    void setLayout(const QString &key, const QVariant &value);

    TestProgramFolder folder;
    QTemporaryDir configHome;
    // Null when the variable was not set at all, which cleanupTestCase() tells apart from a
    // variable set to empty text.
    QByteArray savedConfigHome;
    FakeAutoStartStore noAutoStart;
    // Declared last and so destroyed first, while the program folder and noAutoStart, which the
    // window was given by pointer, still exist.
    std::unique_ptr<MainWindow> window;
};

void TestClientWindow::initTestCase()
{
    QCoreApplication::setApplicationName(program);
    setClientTorvVersion();
    // The shipped tables with an alarm of code 44, which no shipped row has.
    bindata::registerFileVersions();
    QVERIFY(folder.copyShippedData());
    // The row "alarm 300 is code 44" in soundList_data() needs this event: 300 - 256 = 44, and
    // without the added code there would be no entry for the configured file to belong to.
    QVERIFY(DataFixtures::writeNameTables(folder.path(), DataFixtures::shippedNameTablesWithLoopAlarm(44)));
    QVERIFY(QDir().mkpath(folder.filePath(QStringLiteral("Sound"))));
    // The same recording is stored under two names: alarm.wav is the default sound and door.wav
    // the one the tests configure. QFile::copy() does not overwrite, which is no matter here
    // because the folder is new.
    QVERIFY(QFile::copy(binPath(QStringLiteral("Sound/alarm.wav")), folder.filePath(QStringLiteral("Sound/alarm.wav"))));
    QVERIFY(QFile::copy(binPath(QStringLiteral("Sound/alarm.wav")), folder.filePath(QStringLiteral("Sound/door.wav"))));
    // Lies among the sounds so that soundList() can check that the choices offer only the two wav
    // files.
    QVERIFY(writeText(folder.filePath(QStringLiteral("Sound/readme.txt")), "not a sound\n"));
    AppPaths::setDataDir(folder.path());
    // The user's own autostart entries stay out of reach.
    savedConfigHome = qgetenv("XDG_CONFIG_HOME");
    // Has to be set before the first window or XdgAutoStartStore looks for entries. From here on,
    // autostart entries are read and written under the temporary configHome.
    qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
}

void TestClientWindow::cleanupTestCase()
{
    // qgetenv() gives a null array for a missing variable and an empty one for a variable set to
    // nothing. Testing isNull() rather than isEmpty() puts back exactly the state found at the
    // start.
    if (savedConfigHome.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", savedConfigHome);
}

// Removes the settings and text files an earlier test or data row left, so that each window starts
// from the defaults unless its own test stores something. Removing a file that is not there only
// returns false, which is ignored. The tables, sounds and cache folder stay for the whole run.
void TestClientWindow::init()
{
    for (const char *file : {"Base/CConfig.ini", "Base/CConfigGUI.ini", "Data/reasons.txt", "Data/measures.txt"})
        QFile::remove(folder.filePath(QString::fromLatin1(file)));
}

// Also runs after a failed check, which leaves the test function early, so no window is carried
// into the next test. As the window goes before the next init(), that init() also clears what the
// window wrote to the two settings files.
void TestClientWindow::cleanup()
{
    window.reset();
}

// Has an effect only on a window opened afterwards, as the options are applied during
// construction.
void TestClientWindow::setMain(const QString &key, const QVariant &value)
{
    folder.setClientOption(key, value);
}

// The QSettings object is local on purpose of order: its destructor writes the pending change, so
// the layout file is complete on return and the next open() reads it.
void TestClientWindow::setLayout(const QString &key, const QVariant &value)
{
    QSettings settings(folder.filePath(QStringLiteral("Base/CConfigGUI.ini")), QSettings::IniFormat);
    settings.setValue(key, value);
}

void TestClientWindow::lookupTables()
{
    // The returned text is the error message, so an empty one means success. The blocked cache
    // folder at the end of this test shows the other outcome.
    QCOMPARE(prepareClientTables(folder.path()), QString());
    // The 18 data-file types, 132 not among them.
    for (const int type : {1, 2, 3, 128, 129, 130, 131, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143})
        QVERIFY2(binFileVersions.value(quint8(type)) == 1, qPrintable(QString::number(type)));
    // Needs contains(), because value() gives 0 for a missing type just as it would for a stored
    // 0.
    QVERIFY(!binFileVersions.contains(132));
    QVERIFY(VadazStatic::nameTablesLoaded());
    QCOMPARE(VadazStatic::relayStateTexts.value(1), QStringLiteral("Включено"));
    QCOMPARE(VadazStatic::relayStateTexts.value(2), QStringLiteral("Выключено"));
    QCOMPARE(VadazStatic::relayStateTexts.value(3), QStringLiteral("Мигает"));
    QCOMPARE(statePalette.size(), 12);
    // Together with the size of 12 this catches numbering that is off by one: a palette counted
    // from 0 would hold 0 to 11 and fail here.
    QVERIFY(!statePalette.contains(0) && !statePalette.contains(13));
    QCOMPARE(statePalette.value(8), QColor(150, 75, 0));
    QCOMPARE(statePalette.value(12), QColor(255, 128, 0));
    QCOMPARE(eventGroupColours.value(3), quint8(0x3A));
    QCOMPARE(VadazStatic::firstZonePair(34), quint8(11));
    QVERIFY(QFileInfo(folder.filePath(QStringLiteral("Cache/Base/Note"))).isDir());
    QVERIFY(!deviceIcon(7).isNull());
    QVERIFY(!consoleIcon(215).isNull());

    // Once filled, the tables stay: a folder without name tables changes nothing.
    QTemporaryDir empty;
    // The count is taken before the second call, which gets a folder with no tables in it. Had
    // that call loaded or cleared anything, the number would differ afterwards.
    const int names = VadazStatic::nameTables.eventTexts.size();
    QCOMPARE(prepareClientTables(empty.path()), QString());
    QCOMPARE(VadazStatic::nameTables.eventTexts.size(), names);

    // A cache folder that cannot be made is the fatal step's message.
    const QString savedDir = AppPaths::dataDir();
    QTemporaryDir blocked;
    // A plain file named Cache makes it impossible to create a folder of that name, whatever
    // rights the user has.
    QVERIFY(writeText(blocked.filePath(QStringLiteral("Cache")), "a file where the folder belongs"));
    // Both the data folder and the argument point to the blocked place. The tables are already
    // filled by now, so the message also shows that the cache folder is prepared on every call and
    // not just on the first.
    AppPaths::setDataDir(blocked.path());
    QCOMPARE(prepareClientTables(blocked.path()), QStringLiteral("Ошибка инициализации инфраструктуры VadazPKU"));
    // The data folder is a setting of the whole process, and the windows of the later tests must
    // find the shared program folder again.
    AppPaths::setDataDir(savedDir);
}

void TestClientWindow::localeCodec()
{
    // For a locale that is not handled, the function returns false and the codec stays as it was.
    QVERIFY(!useLocaleCodec(QLocale(QLocale::German, QLocale::Germany)));
    QVERIFY(QTextCodec::codecForLocale()->name() != "IBM866");

    QVERIFY(useLocaleCodec(QLocale(QLocale::Russian, QLocale::Russia)));
    QCOMPARE(QTextCodec::codecForLocale()->name(), QByteArray("IBM866"));
    // Nothing of the program reads it: local 8-bit text and the log files stay UTF-8.
    const QString text = QStringLiteral("Ошибка инициализации");
    QCOMPARE(text.toLocal8Bit(), text.toUtf8());
    QTemporaryDir logs;
    {
        // The log lives in its own block so that it is closed before the file is read back.
        LogTarget log;
        QVERIFY(log.open(logs.filePath(QStringLiteral("Info.log"))));
        log.writeLine(text);
    }
    QFile written(logs.filePath(QStringLiteral("Info.log")));
    QVERIFY(written.open(QIODevice::ReadOnly));
    // Only the end of the line is compared: the "] " that closes the prefix, the text in UTF-8 and
    // one line break. What the prefix holds is left open.
    QVERIFY(written.readAll().endsWith("] " + text.toUtf8() + "\n"));
    // A null codec puts Qt back to its default, so the change does not reach the tests that
    // follow.
    QTextCodec::setCodecForLocale(nullptr);
}

// init() has removed both settings files, so the values checked here are the ones the window falls
// back to. Where a setting has both a widget and a part that uses it, both are checked, such as
// the spin box for the alarm count and the loop count of the player.
void TestClientWindow::firstStartDefaults()
{
    open(&noAutoStart);
    QCOMPARE(window->windowTitle(), QStringLiteral("АРМ \"Торв\" v 2.15.3"));
    QVERIFY(!window->isVisible());
    QVERIFY(!window->startHidden());
    QVERIFY(window->alarmSoundOn());
    QVERIFY(child<QCheckBox>(QStringLiteral("soundAlarm"))->isChecked());
    QCOMPARE(child<QSpinBox>(QStringLiteral("spinBoxAlarmCount"))->value(), 1);
    QCOMPARE(window->soundPlayer().loopCount(), uchar(1));
    QCOMPARE(window->soundPlayer().folder(), folder.path() + QStringLiteral("/Sound/"));
    // Page 1 holds the settings themselves. Page 0 asks for the password and is the one shown in
    // storedOptions(), where a digest is stored.
    QCOMPARE(child<QStackedWidget>(QStringLiteral("stackedConfig"))->currentIndex(), 1);
    QCOMPARE(window->photoStrip().limit(), quint16(10));
    QCOMPARE(window->photoStrip().photoHeight(), quint16(256));
    QCOMPARE(child<QSpinBox>(QStringLiteral("spinBoxCountPhoto"))->value(), 10);
    QCOMPARE(child<QSpinBox>(QStringLiteral("spinBoxHeightPhoto"))->value(), 256);
    // The box name is passed as the failure message, as the line number alone would not tell which
    // box of the loop was wrong.
    for (const char *box : {"checkBoxTabAlarm", "checkBoxTabDuty", "checkBoxTabEvents", "checkBoxTabDevices",
                            "checkBoxTabAbout", "requestNotAllADC", "showIfAlarm", "checkBoxAutoScrolAllEvents",
                            "checkBoxGoToAlarmTab"})
        QVERIFY2(child<QCheckBox>(QString::fromLatin1(box))->isChecked(), box);
    for (const char *box : {"checkBoxTray", "checkBoxHide", "checkBoxAutoStart", "cBoxPhotoWindow", "cbNotClose",
                            "onlyTwoPlans", "cBoxAlarmSpeech", "checkBoxShowTime2", "namePKUinEvents"})
        QVERIFY2(!child<QCheckBox>(QString::fromLatin1(box))->isChecked(), box);
    // Follows the unchecked cBoxPhotoWindow above; storedOptions() turns that option on and finds
    // the group enabled.
    QVERIFY(!child<QWidget>(QStringLiteral("gBoxPhoto"))->isEnabled());
    QVERIFY(!child<QWidget>(QStringLiteral("comboBoxLangSpeech"))->isEnabled());
    QVERIFY(!window->speech().engine());
    QVERIFY(!window->tray().trayIcon());
    QVERIFY(!window->trayWanted());
    QCOMPARE(window->columnState(), QBitArray(16));
    // Started without a server list: no link, and every connection of the start made.
    QVERIFY(window->clientStarted());
    QVERIFY(window->serverLinks().isEmpty());
    QCOMPARE(window->unwiredConnections(), 0);
    // Qt numbers running timers from 1, so an id above 0 means that the timer was started.
    QVERIFY(window->secondTimerId() > 0 && window->hourTimerId() > 0);

    // The About page is the last tab, named by its icon's text.
    auto *tabs = child<QTabWidget>(QStringLiteral("tabWidget"));
    QCOMPARE(tabs->count(), 7);
    QCOMPARE(tabs->indexOf(child<QWidget>(QStringLiteral("tabAbout"))), 6);
    QCOMPARE(tabs->tabText(6), QStringLiteral("About"));
    QCOMPARE(tabs->currentIndex(), 4);
    QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("torv.invalid"));
    QCOMPARE(child<QTabWidget>(QStringLiteral("tabControlDuty"))->currentIndex(), 0);
    QCOMPARE(child<QComboBox>(QStringLiteral("comboBoxEColor"))->currentIndex(), 1);

    // The event filter: every event name, sorted, after the entry for all.
    const QStringList events = itemTexts(child<QComboBox>(QStringLiteral("comboBoxFG_EVENT")));
    QCOMPARE(events.first(), QStringLiteral("Все события"));
    // The names are sorted here by QString's own comparison, which goes by character code and not
    // by locale. The filter has to use the same order, and it keeps a name twice if two events
    // share it, because values() does too.
    QStringList names = VadazStatic::nameTables.eventTexts.values();
    std::sort(names.begin(), names.end());
    QCOMPARE(events.mid(1), names);

    const QString armid = child<QLineEdit>(QStringLiteral("lineEditARMID"))->text();
    // Only the form is tested, eight lower-case hexadecimal digits; the anchors rule out anything
    // before or after them.
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{8}$")).match(armid).hasMatch(), qPrintable(armid));
    QVERIFY(child<QLineEdit>(QStringLiteral("lineEditARMID"))->isReadOnly());
    // The reasons hold this entry even without a reasons file, while the measures have no such
    // entry and stay empty.
    QCOMPARE(window->alarmReasons(), QStringList{QStringLiteral("Причина неизвестна")});
    QVERIFY(window->alarmMeasures().isEmpty());
    QCOMPARE(child<QTreeView>(QStringLiteral("treeViewVPhoto"))->model(), &window->photoReaders());
    QVERIFY(child<QTreeView>(QStringLiteral("treeViewScript"))->model() != nullptr);
    QCOMPARE(window->photoWindow().parentWidget(), window.get());
    QVERIFY(window->photoWindow().windowFlags() & Qt::Tool);
    QVERIFY(!(window->photoWindow().windowFlags() & Qt::WindowCloseButtonHint));
    QCOMPARE(window->calendar().windowTitle(), QStringLiteral("Дата"));
}

// The About page is taken out of the tab widget and not just disabled. It was the last one, at
// index 6, so the other pages keep their indexes 0 to 5. The same option also changes the window
// title and the organisation names.
void TestClientWindow::hiddenAbout()
{
    setMain(QStringLiteral("Options/hideAbout"), true);
    open(&noAutoStart);
    QCOMPARE(window->windowTitle(), QStringLiteral("Мониторинг v 2.15.3"));
    auto *tabs = child<QTabWidget>(QStringLiteral("tabWidget"));
    QCOMPARE(tabs->count(), 6);
    QCOMPARE(tabs->indexOf(child<QWidget>(QStringLiteral("tabAbout"))), -1);
    QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Duzuzodode"));
    QCOMPARE(QCoreApplication::organizationDomain(), QStringLiteral("Duzuzodode"));
}

// The stored values differ from the defaults that firstStartDefaults() checks, for example 3
// repeats and not 1, or a height of 400 and not 256. A window that ignored the files could not
// pass by falling back.
void TestClientWindow::storedOptions()
{
    setMain(QStringLiteral("Options/soundAlarm"), false);
    setMain(QStringLiteral("Options/soundAlarmCount"), 3);
    setMain(QStringLiteral("Options/configPwd"), QByteArray("2jxv1g1nWw0hTu/nzXZLeN/RZqe="));
    setMain(QStringLiteral("Options/photoHeight"), 400);
    setMain(QStringLiteral("Options/photoWindow"), true);
    setMain(QStringLiteral("Options/controlRl"), true);
    setMain(QStringLiteral("Options/ShowTabEvents"), false);
    setMain(QStringLiteral("Options/notClose"), true);
    setMain(QStringLiteral("Options/showIfAlarm"), false);
    setMain(QStringLiteral("Options/namePKUinEvents"), true);
    QByteArray readers;
    {
        QDataStream out(&readers, QIODevice::WriteOnly);
        // The option is a set of qint32 written by QDataStream, while excludedReaders() returns
        // quint32. The casts keep the 32 bits, so the same readerKey() call gives the expected
        // value below. Another element type or container here would not match what the window
        // reads.
        out << QSet<qint32>{qint32(BmShowPhotoRD::readerKey(0x0102, 5, 1))};
    }
    setMain(QStringLiteral("Options/photoAccess"), readers);
    setLayout(QStringLiteral("tabDuty"), 4);
    setLayout(QStringLiteral("eventsColor"), 3);
    setLayout(QStringLiteral("autoScrolAllEvents"), false);
    setLayout(QStringLiteral("showTime2"), true);
    // Has the same 16 bits as the default state, with one set, so the comparison below covers both
    // the size and the position.
    QBitArray columns(16);
    columns.setBit(3);
    setLayout(QStringLiteral("ColumnState"), columns);

    open(&noAutoStart);
    QVERIFY(!window->alarmSoundOn());
    QVERIFY(!child<QCheckBox>(QStringLiteral("soundAlarm"))->isChecked());
    QCOMPARE(child<QSpinBox>(QStringLiteral("spinBoxAlarmCount"))->value(), 3);
    QCOMPARE(window->soundPlayer().loopCount(), uchar(3));
    // With a settings password the page asks for it.
    QCOMPARE(child<QStackedWidget>(QStringLiteral("stackedConfig"))->currentIndex(), 0);
    QCOMPARE(window->settingsPasswordDigest(), QByteArray("2jxv1g1nWw0hTu/nzXZLeN/RZqe="));
    QCOMPARE(window->photoStrip().photoHeight(), quint16(400));
    QVERIFY(child<QWidget>(QStringLiteral("gBoxPhoto"))->isEnabled());
    QVERIFY(child<QCheckBox>(QStringLiteral("cBoxControlRL"))->isChecked());
    QVERIFY(!child<QCheckBox>(QStringLiteral("checkBoxTabEvents"))->isChecked());
    QVERIFY(child<QCheckBox>(QStringLiteral("cbNotClose"))->isChecked());
    QVERIFY(!child<QCheckBox>(QStringLiteral("showIfAlarm"))->isChecked());
    QVERIFY(child<QCheckBox>(QStringLiteral("namePKUinEvents"))->isChecked());
    QCOMPARE(window->photoReaders().excludedReaders(), QSet<quint32>{BmShowPhotoRD::readerKey(0x0102, 5, 1)});
    QCOMPARE(child<QTabWidget>(QStringLiteral("tabControlDuty"))->currentIndex(), 4);
    QCOMPARE(child<QComboBox>(QStringLiteral("comboBoxEColor"))->currentIndex(), 3);
    QVERIFY(!child<QCheckBox>(QStringLiteral("checkBoxAutoScrolAllEvents"))->isChecked());
    QVERIFY(child<QCheckBox>(QStringLiteral("checkBoxShowTime2"))->isChecked());
    QCOMPARE(window->columnState(), columns);
    // Showing a tab again is only its check box: every page is still there.
    QCOMPARE(child<QTabWidget>(QStringLiteral("tabWidget"))->count(), 7);
}

void TestClientWindow::photoCountZero()
{
    // 0 photos cannot show in a 1-99 box: the box shows 1, and the strip keeps what it shows.
    setMain(QStringLiteral("Options/photoCount"), 0);
    open(&noAutoStart);
    QCOMPARE(child<QSpinBox>(QStringLiteral("spinBoxCountPhoto"))->value(), 1);
    QCOMPARE(window->photoStrip().limit(), quint16(1));
    // The first window must be gone before the option changes, as the count is applied only when a
    // window is built.
    window.reset();

    // A value within the range of the box passes through unchanged, which shows that the 1 above
    // comes from the limit and is not a fixed value.
    setMain(QStringLiteral("Options/photoCount"), 25);
    open(&noAutoStart);
    QCOMPARE(child<QSpinBox>(QStringLiteral("spinBoxCountPhoto"))->value(), 25);
    QCOMPARE(window->photoStrip().limit(), quint16(25));
}

// Each line is trimmed, inner runs of blanks become one, empty lines are dropped and the rest is
// sorted by character code. From "b", " a ", "" and "A" come "A" (65), "a" (97) and "b" (98), so
// letters that differ in case remain separate entries. The fixed unknown reason stays in front of
// the sorted ones.
void TestClientWindow::alarmTexts()
{
    QVERIFY(writeText(folder.filePath(QStringLiteral("Data/reasons.txt")), "b\n a \n\nA\n"));
    // Covers a Windows line end, repeated blanks and a line with just a tab. In the sorted result
    // "Вызван наряд" precedes "Вызвана", because the blank after the shared six letters sorts
    // before the letter "а".
    QVERIFY(writeText(folder.filePath(QStringLiteral("Data/measures.txt")),
                      "Вызван  наряд   полиции\r\nЛожное срабатывание\n\t\nВызвана пожарная охрана\n"));
    open(&noAutoStart);
    auto *reasonBox = child<QComboBox>(QStringLiteral("cBoxReasons"));
    QCOMPARE(itemTexts(reasonBox), (QStringList{QStringLiteral("Причина неизвестна"), QStringLiteral("A"),
                                                 QStringLiteral("a"), QStringLiteral("b")}));
    // A combo box selects its first item by itself when filled from empty, so -1 shows that the
    // window cleared the choice and the operator has to make one.
    QCOMPARE(reasonBox->currentIndex(), -1);
    auto *measureBox = child<QComboBox>(QStringLiteral("cBoxMeasures"));
    QCOMPARE(itemTexts(measureBox),
             (QStringList{QStringLiteral("Вызван наряд полиции"), QStringLiteral("Вызвана пожарная охрана"),
                          QStringLiteral("Ложное срабатывание")}));
    QCOMPARE(measureBox->currentIndex(), -1);
    QCOMPARE(window->alarmMeasures(), itemTexts(measureBox));
}

void TestClientWindow::soundList_data()
{
    QTest::addColumn<QVariantList>("alarms"); // the "Sound" array: alarm, file, alarm, file, ...
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("file");

    // Finds the lowest event code other than 0 whose attribute bit 0 equals flagBit, as a QMap is
    // walked in key order. Code 0 is left out because it stands for the lost connection, which has
    // rows of its own. Gives -1 if no code fits.
    const auto codeOf = [](quint8 flagBit) {
        const auto &flags = VadazStatic::nameTables.eventAttributes;
        for (auto it = flags.cbegin(); it != flags.cend(); ++it)
            if (it.key() != 0 && (it.value() & 1) == flagBit)
                return int(it.key());
        return -1;
    };
    // Qt Test calls this function before init() and before any window of the test. When
    // soundList() is run alone, nothing else has filled the tables that codeOf() searches.
    QVERIFY(prepareClientTables(folder.path()).isEmpty());
    const int alarmCode = codeOf(1);
    const int plainCode = codeOf(0);
    // Rejects the -1 of codeOf(). The check returns before any row is added, so no row is built on
    // a code that does not exist.
    QVERIFY(alarmCode > 0 && plainCode > 0);

    QTest::newRow("alarm event: the default sound") << QVariantList() << alarmCode << QStringLiteral("alarm.wav");
    QTest::newRow("other event: none") << QVariantList() << plainCode << QString();
    QTest::newRow("lost connection: the default sound") << QVariantList() << 0 << QStringLiteral("alarm.wav");
    QTest::newRow("configured file") << QVariantList{plainCode, QStringLiteral("door.wav")} << plainCode
                                     << QStringLiteral("door.wav");
    // The second entry for the same alarm replaces the first. The chosen "none" is kept as its
    // text, unlike the empty name of an event that was never configured.
    QTest::newRow("later entry wins") << QVariantList{alarmCode, QStringLiteral("door.wav"), alarmCode,
                                                      QStringLiteral("Нет")}
                                      << alarmCode << QStringLiteral("Нет");
    // Alarm numbers in the settings can exceed a byte, and the list goes by the low 8 bits: 300 -
    // 256 = 44. The next row does the same with 256, which becomes code 0.
    QTest::newRow("alarm 300 is code 44") << QVariantList{300, QStringLiteral("door.wav")} << 44
                                          << QStringLiteral("door.wav");
    QTest::newRow("lost connection configured") << QVariantList{256, QStringLiteral("door.wav")} << 0
                                                << QStringLiteral("door.wav");
}

void TestClientWindow::soundList()
{
    QFETCH(QVariantList, alarms);
    QFETCH(int, code);
    QFETCH(QString, file);
    {
        // The block ends before open(), so the array is written out by the time the window reads
        // it.
        QSettings settings(folder.filePath(QStringLiteral("Base/CConfig.ini")), QSettings::IniFormat);
        settings.beginWriteArray(QStringLiteral("Sound"));
        // Takes the flat list in pairs, with i / 2 as the array index: four values at i = 0 and i
        // = 2 become entries 0 and 1. The condition i + 1 < size keeps a pair from running past
        // the end, and an empty list stores no entry at all.
        for (int i = 0; i + 1 < alarms.size(); i += 2) {
            settings.setArrayIndex(i / 2);
            settings.setValue(QStringLiteral("alarm"), alarms.at(i));
            settings.setValue(QStringLiteral("file"), alarms.at(i + 1));
        }
        settings.endArray();
    }
    open(&noAutoStart);
    mSoundList *sounds = window->soundList();
    QVERIFY(sounds);
    QCOMPARE(sounds->file(uchar(code)), file);
    // One row per code of the flag table, code 0 among them.
    QMap<quint8, quint8> flags = VadazStatic::nameTables.eventAttributes;
    // Works on a copy, so the shared table stays as it is. Inserting 0 has the same result whether
    // or not the table already holds it, which makes the expected row count right in both cases.
    flags.insert(0, 0);
    QCOMPARE(sounds->rowCount(), int(flags.size()));

    // The choices: none, then the folder's sounds (and nothing else).
    const QStringList choices = sounds->data(sounds->index(0, 2), Qt::EditRole).toStringList();
    QCOMPARE(choices.first(), QStringLiteral("Нет"));
    // Compared as a set, so the order of the files in the folder does not matter. The readme.txt
    // from initTestCase() must not turn up here.
    QCOMPARE(QSet<QString>(choices.begin() + 1, choices.end()),
             (QSet<QString>{QStringLiteral("alarm.wav"), QStringLiteral("door.wav")}));

    // The view shows the list sorted by name, through the proxy, the file column edited by choice.
    auto *view = child<QTableView>(QStringLiteral("tViewSoundList"));
    QCOMPARE(view->model(), &window->soundListProxy());
    QCOMPARE(window->soundListProxy().sourceModel(), sounds);
    QCOMPARE(window->soundListProxy().sortColumn(), 1);
    QCOMPARE(view->columnWidth(0), 45);
    QCOMPARE(view->columnWidth(1), 250);
    QVERIFY(view->itemDelegateForColumn(2) != nullptr);
    // Row 0 is that of the source model, where code 0 comes first. In the view the rows are sorted
    // by name, so the same row can stand elsewhere.
    QCOMPARE(sounds->data(sounds->index(0, 1)).toString(), QStringLiteral("Разрыв сетевого соединения"));
}

void TestClientWindow::columnWidths()
{
    {
        QSettings settings(folder.filePath(QStringLiteral("Base/CConfigGUI.ini")), QSettings::IniFormat);
        settings.beginWriteArray(QStringLiteral("tableEvents"));
        // The middle value tests that a stored 0 counts as no width: column 1 is expected at its
        // default of 90, not hidden. Columns 3 to 7 have no entry and take their defaults too.
        const QList<int> stored{150, 0, 333};
        for (int i = 0; i < stored.size(); ++i) {
            settings.setArrayIndex(i);
            settings.setValue(QStringLiteral("width"), stored.at(i));
        }
        settings.endArray();
    }
    open(&noAutoStart);
    // The widths hold for the columns of a model, as the client start gives the journal table.
    QStandardItemModel events(0, 9);
    auto *table = child<QTableView>(QStringLiteral("tableEvents"));
    // A table without a model has no columns to hold a width, so the widths are restored once more
    // after the model is set.
    table->setModel(&events);
    window->restoreColumnWidths();
    // Eight widths for a model of nine columns: the width of the last column is not checked.
    const QList<int> expected{150, 90, 333, 60, 60, 300, 80, 80};
    for (int column = 0; column < expected.size(); ++column)
        QCOMPARE(table->columnWidth(column), expected.at(column));
    // The window lives on until cleanup(), longer than this local model, so the model is taken off
    // the table first.
    table->setModel(nullptr);
}

void TestClientWindow::startHiddenWithoutTray()
{
    if (QSystemTrayIcon::isSystemTrayAvailable())
        QSKIP("this platform has a tray");
    // This key is the one that makes the window start hidden. The window then switches on
    // Options/minimizeStartup and checkBoxTray by itself, as checked below.
    setMain(QStringLiteral("Options/minimizeToTray"), true);
    QElapsedTimer clock;
    // Started before the window is built, so the measured time includes the building. That can
    // only make it longer, and the lower bound of 2850 ms, 95 % of 3000, still holds for the
    // timer.
    clock.start();
    open(&noAutoStart);
    QVERIFY(window->startHidden());
    QVERIFY(child<QCheckBox>(QStringLiteral("checkBoxHide"))->isChecked());
    // The tray is wanted then, and said so in the settings.
    QVERIFY(window->trayWanted());
    QVERIFY(child<QCheckBox>(QStringLiteral("checkBoxTray"))->isChecked());
    QCOMPARE(window->mainSettings()->value(QStringLiteral("Options/minimizeStartup")).toBool(), true);
    QVERIFY(!window->isVisible());
    QVERIFY(!window->tray().trayIcon());
    // Without a tray the window comes out after 3 s (a coarse timer, within 5 %), maximised.
    QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), 10000);
    QVERIFY2(clock.elapsed() >= 2850, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(window->windowState() & Qt::WindowMaximized);
}

void TestClientWindow::speechSetUp()
{
    setMain(QStringLiteral("Speech/localeSpeech"), QStringLiteral("English (United Kingdom)"));
    open(&noAutoStart);
    auto *engine = new FakeSpeechEngine;
    engine->locales = {QLocale(QLocale::Russian, QLocale::Russia), QLocale(QLocale::English, QLocale::UnitedKingdom),
                       QLocale(QLocale::German, QLocale::Germany)};
    // The fake engine must be in place before initSpeech(true), which keeps an engine it finds.
    // The languages listed below are therefore the three given here and do not depend on the
    // machine.
    window->speech().setEngine(engine);
    auto *languages = child<QComboBox>(QStringLiteral("comboBoxLangSpeech"));

    window->initSpeech(true);
    QCOMPARE(window->speech().engine(), engine); // an engine already there is kept
    const QStringList listed{QStringLiteral("Russian (Russia)"), QStringLiteral("English (United Kingdom)"),
                             QStringLiteral("German (Germany)")};
    QCOMPARE(itemTexts(languages), listed);
    // The stored text "English (United Kingdom)" is matched with the listed names, where it is the
    // second one. The locale itself is kept as the item's data.
    QCOMPARE(languages->currentIndex(), 1);
    QCOMPARE(languages->itemData(1).toLocale(), QLocale(QLocale::English, QLocale::UnitedKingdom));
    for (const char *name : {"labelSpeech1", "labelSpeech2", "comboBoxLangSpeech", "comboBoxVoiceSpeech",
                             "btnAlarmSpeech"})
        QVERIFY2(child<QWidget>(QString::fromLatin1(name))->isEnabled(), name);

    // On again: the list once, not twice.
    window->initSpeech(true);
    QCOMPARE(itemTexts(languages), listed);
    QCOMPARE(languages->currentIndex(), 1);

    // A chosen language the engine lacks chooses none.
    window->mainSettings()->setValue(QStringLiteral("Speech/localeSpeech"), QStringLiteral("Klingon (Qo'noS)"));
    window->initSpeech(true);
    QCOMPARE(languages->currentIndex(), -1);

    // Switching speech off undoes the set-up: the engine is let go, both lists are emptied and the
    // controls are disabled.
    window->initSpeech(false);
    QVERIFY(!window->speech().engine());
    QCOMPARE(languages->count(), 0);
    QCOMPARE(child<QComboBox>(QStringLiteral("comboBoxVoiceSpeech"))->count(), 0);
    QVERIFY(!languages->isEnabled());
    QVERIFY(!child<QWidget>(QStringLiteral("btnAlarmSpeech"))->isEnabled());
}

void TestClientWindow::autoStartCheckBox()
{
    // The key is derived from the full path of the program. Below, a program with another path
    // gets another key, and its entry leaves this program's box unchecked.
    const QString key = InstanceGuard::programKey(QCoreApplication::applicationFilePath());
    // The user's store: an entry in $XDG_CONFIG_HOME/autostart named by the program's key.
    XdgAutoStartStore store;
    // Nothing has been written yet, so this also shows that removing a missing entry counts as
    // success.
    QVERIFY(store.remove(key));
    // Opened without a store, so the window itself looks up the entry under $XDG_CONFIG_HOME.
    open();
    QVERIFY(!child<QCheckBox>(QStringLiteral("checkBoxAutoStart"))->isChecked());
    window.reset();

    QVERIFY(store.write(key, QCoreApplication::applicationFilePath()));
    QVERIFY(QFile::exists(configHome.filePath(QStringLiteral("autostart/%1.desktop").arg(key))));
    open();
    QVERIFY(child<QCheckBox>(QStringLiteral("checkBoxAutoStart"))->isChecked());
    window.reset();
    QVERIFY(store.remove(key));

    // Another program's entry is not this one's.
    FakeAutoStartStore fake;
    fake.write(InstanceGuard::programKey(QStringLiteral("/opt/other/ClientTorv")), QStringLiteral("/opt/other/ClientTorv"));
    open(&fake);
    QVERIFY(!child<QCheckBox>(QStringLiteral("checkBoxAutoStart"))->isChecked());
    window.reset();
    // The entry of the other program is still in the store, so the window has to pick its own from
    // the two.
    fake.write(key, QCoreApplication::applicationFilePath());
    open(&fake);
    QVERIFY(child<QCheckBox>(QStringLiteral("checkBoxAutoStart"))->isChecked());
}

// The counts of the first window are the measure for the later ones. A table or list that grew
// with each window would give more rows or events the second time.
void TestClientWindow::builtTwice()
{
    QVERIFY(writeText(folder.filePath(QStringLiteral("Data/reasons.txt")), "Проверка\n"));
    setMain(QStringLiteral("Options/photoCount"), 7);
    open(&noAutoStart);
    const int soundRows = window->soundList()->rowCount();
    const int events = child<QComboBox>(QStringLiteral("comboBoxFG_EVENT"))->count();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window.reset();

    // The second window in the same process finds the tables filled and builds as the first did.
    open(&noAutoStart);
    QCOMPARE(window->windowTitle(), QStringLiteral("АРМ \"Торв\" v 2.15.3"));
    QCOMPARE(window->soundList()->rowCount(), soundRows);
    QCOMPARE(child<QComboBox>(QStringLiteral("comboBoxFG_EVENT"))->count(), events);
    QCOMPARE(itemTexts(child<QComboBox>(QStringLiteral("cBoxReasons"))),
             (QStringList{QStringLiteral("Причина неизвестна"), QStringLiteral("Проверка")}));
    QCOMPARE(window->photoStrip().limit(), quint16(7));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // The sound list is on the settings page, index 5, and a widget on a page that is not current
    // does not count as visible. No settings password is stored here, so the page is not covered
    // by the password prompt.
    child<QTabWidget>(QStringLiteral("tabWidget"))->setCurrentIndex(5);
    QVERIFY(child<QTableView>(QStringLiteral("tViewSoundList"))->isVisible());
    // A third build and teardown after the shown window went.
    window.reset();
    open(&noAutoStart);
    QCOMPARE(window->soundList()->rowCount(), soundRows);
}

void TestClientWindow::pictures()
{
    QVERIFY(writeText(folder.filePath(QStringLiteral("Data/reasons.txt")),
                      "Ложное срабатывание\nНеисправность извещателя\nПроникновение\nОшибка персонала\n"));
    QVERIFY(writeText(folder.filePath(QStringLiteral("Data/measures.txt")),
                      "Вызван наряд полиции\nОбъект осмотрен\nСообщено ответственному\n"));
    const QDir menu(folder.filePath(QStringLiteral("Scripts/ScriptsClientMenu")));
    // mkpath() creates the script folder and its subfolder in one go. The menu then has three top
    // entries, two scripts and the subfolder, which is the count awaited below.
    QVERIFY(menu.mkpath(QStringLiteral("Освещение")));
    for (const char *script : {"Открыть ворота.js", "Проверка связи.js", "Освещение/Включить периметр.js"})
        QVERIFY(writeText(menu.filePath(QString::fromUtf8(script)), "armTorv.messageInformation('', '');\n"));
    setLayout(QStringLiteral("tabDuty"), 4);
    setMain(QStringLiteral("Options/photoWindow"), true);
    setMain(QStringLiteral("Speech/alarmSpeech"), false);

    const QList<QPair<int, QString>> pages{{0, QStringLiteral("mainwindow-alarms")},
                                           {1, QStringLiteral("mainwindow-duty")},
                                           {2, QStringLiteral("mainwindow-events")},
                                           {3, QStringLiteral("mainwindow-devices")},
                                           {4, QStringLiteral("mainwindow-operator")},
                                           {5, QStringLiteral("mainwindow-settings")},
                                           {6, QStringLiteral("mainwindow-about")}};
    open(&noAutoStart);
    window->resize(1600, 900);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // With the unknown reason at 0 and the four others sorted, index 3 is "Ошибка персонала". The
    // measures have no fixed first entry, so index 1 on the next line is "Объект осмотрен".
    child<QComboBox>(QStringLiteral("cBoxReasons"))->setCurrentIndex(3);
    child<QComboBox>(QStringLiteral("cBoxMeasures"))->setCurrentIndex(1);
    auto *scripts = child<QTreeView>(QStringLiteral("treeViewScript"));
    // Keeps the event loop running until the script tree is filled; expanding it sooner would
    // leave the subfolder closed in the pictures.
    QTRY_VERIFY(scripts->model()->rowCount(scripts->rootIndex()) == 3);
    scripts->expandAll();
    auto *tabs = child<QTabWidget>(QStringLiteral("tabWidget"));
    for (const auto &page : pages) {
        tabs->setCurrentIndex(page.first);
        // Gives the page just selected time to be laid out and painted before the picture is
        // taken.
        QTest::qWait(50);
        TORV_SAVE_SCREEN(window.get(), program, page.second);
    }
    window.reset();

    // A second window is needed because the password is applied at construction. It shows the
    // settings page with the password prompt in front.
    setMain(QStringLiteral("Options/configPwd"), QByteArray("Ozk3O0mL4k+1Tq0qCkbYmVQnCxA="));
    open(&noAutoStart);
    window->resize(1600, 900);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // The earlier pointer went with the first window, so the tab widget is looked up again.
    tabs = child<QTabWidget>(QStringLiteral("tabWidget"));
    tabs->setCurrentIndex(5);
    QTest::qWait(50);
    TORV_SAVE_SCREEN(window.get(), program, QStringLiteral("mainwindow-settingslocked"));
}

// Creates the application object and runs the private slots. The moc output is included after it
// because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TestClientWindow)
#include "tst_clientwindow.moc"
