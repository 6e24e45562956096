// The TorvPass main window in a temporary program folder, driven through the form's object names:
// the form, the first-start defaults, stored settings, what closing asks and writes, the level page,
// and the pictures of its four pages.

#include "AppPaths.h"
#include "BmLevel.h"
#include "FakeInstanceGuard.h"
#include "KeyCode.h"
#include "MQComBobox.h"
#include "MainWindow.h"
#include "NamedChild.h"
#include "ProgramInstance.h"
#include "ScreenShots.h"
#include "ScriptedDialogs.h"
#include "SerialPorts.h"
#include "StoredPassword.h"
#include "TorvPassEntry.h"
#include "WindowFixture.h"
#include "WindowMessages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

namespace {

using WindowFixture::Settings;
using WindowFixture::storedSetting;
using WindowFixture::writeSettings;

// A file that can't be opened gives the same empty array as an empty file. An unchanged-bytes
// check therefore proves something just where the file was written before the first reading, as
// the closing tests do.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The slots share two objects: the temporary folder that stands for the program's data folder, and
// the window opened on it. A test first puts its files, ports and settings in place, then calls
// openWindow(), because stored values are expected in the widgets as soon as the window is open.
// Results are read back from the widgets or, after close(), from the files.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase() once before the tests, then init() and cleanup() around each
    // test function and, where a matching _data slot exists, around each of its rows. So a row
    // starts with a new folder and no window left over from the row before.
    void initTestCase();
    void init();
    void cleanup();
    void form();
    void firstStart();
    void firstStartSettingsWritten();
    void storedViews();
    void storedNetwork_data();
    void storedNetwork();
    void storedSql_data();
    void storedSql();
    void sqlModeSilencesBoxes();
    void storedWidths();
    void closeWithCancel();
    void closeWithDiscard();
    void closeWithFailingSave();
    void levelPage();
    void title();
    void aboutTexts();
    void secondInstanceRefused();
    void pictures();

private:
    // The search starts at window, so openWindow() has to come first. The names are the object
    // names in the form, and renaming a widget there means changing the string here.
    template <typename T> T *child(const QString &name) const { return namedChild<T>(window.get(), name); }
    void openWindow();

    // Declared ahead of window on purpose of order: members are destroyed in reverse, so a window
    // still open at the end goes before the folder that holds its files.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<MainWindow> window;
};

void TestMainWindow::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("TorvPass"));
    setTorvPassIdentity();
}

void TestMainWindow::init()
{
    // The new folder is created before the assignment drops the old one, and dropping it deletes
    // the previous test's files. No stored setting can carry over from one test to the next.
    dir = std::make_unique<QTemporaryDir>();
    // Has to happen before a window opens, since the settings path follows the data folder: it
    // comes out as Base/TorvPassGUI.ini below this directory.
    AppPaths::setDataDir(dir->path());
    // The offered ports belong to SerialPorts and not to the window, so they would outlive a test.
    // They are cleared on both sides of it.
    SerialPorts::clearOfferedPorts();
    // A global flag that sqlModeSilencesBoxes() leaves at false. Without this line the tests run
    // after it would start with message boxes switched off.
    showMessageBoxes = true;
}

void TestMainWindow::cleanup()
{
    // The window is closed down while its folder still exists; the folder itself stays until the
    // next init() replaces it.
    window.reset();
    SerialPorts::clearOfferedPorts();
}

void TestMainWindow::openWindow()
{
    window = WindowFixture::openWindow();
    QVERIFY(window);
}

// Checks the widgets as the form sets them up, with no stored settings and no input. Other tests
// lean on these facts, such as the save buttons starting disabled and the tab order.
void TestMainWindow::form()
{
    openWindow();
    auto *tabs = child<QTabWidget>(QStringLiteral("tabWidget"));
    QVERIFY(tabs);
    QCOMPARE(tabs->count(), 4);
    QCOMPARE(tabs->currentIndex(), 0);
    const QStringList pages{"tabDev", "tabKey", "tabGroup", "tab"};
    const QStringList texts{"Приборы", "Ключи", "Группы доступа", "О программе"};
    // Ties each tab position to its page's object name, text and icon. pictures() numbers its
    // images by the same positions.
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(tabs->widget(i)->objectName(), pages.at(i));
        QCOMPARE(tabs->tabText(i), texts.at(i));
        QVERIFY(!tabs->tabIcon(i).isNull());
    }
    auto *types = child<QComboBox>(QStringLiteral("comboBoxConType"));
    QStringList typeTexts;
    for (int i = 0; i < types->count(); ++i)
        typeTexts << types->itemText(i);
    QCOMPARE(typeTexts, (QStringList{"Последовательный порт", "В3000-Ethernet", "Vintor/Торв в той же папке",
                                     "Vintor по сети"}));
    // The save and load buttons double as the sign of unsaved edits: closing asks its question
    // when a save button is enabled. A new window must therefore show all six disabled. The name
    // is passed as the message so that a failure tells which button it was.
    for (const char *name :
         {"btnDevSave", "btnDevLoad", "btnKeySave", "btnKeyLoad", "btnGroupSave", "btnGroupLoad"})
        QVERIFY2(!child<QPushButton>(QString::fromLatin1(name))->isEnabled(), name);
    QVERIFY(!child<QGroupBox>(QStringLiteral("groupBoxKey"))->isEnabled());
    // The misspelt object name is the one the lookup needs; it has to match the form letter for
    // letter.
    QVERIFY(!child<QGroupBox>(QStringLiteral("gBoxFroup"))->isEnabled());
    QVERIFY(child<QGroupBox>(QStringLiteral("groupBoxSQL"))->isCheckable());
    QCOMPARE(child<QSpinBox>(QStringLiteral("spinBoxPort"))->value(), 40000);
    // The highest port number that fits in 16 bits, so the box can't take a number that no port
    // can have.
    QCOMPARE(child<QSpinBox>(QStringLiteral("spinBoxPort"))->maximum(), 65535);
    QCOMPARE(child<QLineEdit>(QStringLiteral("lineEditIP"))->maxLength(), 15);
    // The password shows its characters while it is being typed and is masked otherwise.
    QCOMPARE(child<QLineEdit>(QStringLiteral("lineEditPWD"))->echoMode(), QLineEdit::PasswordEchoOnEdit);
    // Keeps the database port out of the range 0 to 1023, which is set aside for well-known
    // services.
    QCOMPARE(child<QSpinBox>(QStringLiteral("spinBoxBdPort"))->minimum(), 1024);
    QCOMPARE(child<QSpinBox>(QStringLiteral("spinBoxLevel"))->maximum(), 99);
    QVERIFY(child<QComboBox>(QStringLiteral("cBoxLevel"))->isEditable());
    QCOMPARE(child<QComboBox>(QStringLiteral("cBoxKeyType"))->itemText(3), QStringLiteral("Закрывающий"));
    QVERIFY(child<QRadioButton>(QStringLiteral("rBtnSubdivision"))->isChecked());
    QCOMPARE(child<QTableView>(QStringLiteral("tViewKey"))->selectionMode(),
             QAbstractItemView::ExtendedSelection);
    QVERIFY(child<QTableView>(QStringLiteral("tViewKey"))->isSortingEnabled());
    QVERIFY(child<QStatusBar>(QStringLiteral("statusBar")));
    // The serial port chooser sits in the password row, after its label.
    auto *row = child<QHBoxLayout>(QStringLiteral("hlLayoutRS"));
    QCOMPARE(row->itemAt(1)->widget(), child<MQComBobox>(QStringLiteral("portCombo")));
    QCOMPARE(child<QCheckBox>(QStringLiteral("checkBoxAutoCRC"))->text(),
             QStringLiteral("Если длина кода ключа 10 символов, то к коду ключа\nавтоматически добавляется "
                            "контрольная сумма.\nЭто нужно для добавления ключей с USB-считывателя."));
}

// The folder is new and holds no settings file, so what the widgets show here are the built-in
// defaults. The end of the test makes sure that opening the window alone leaves no settings or
// level file behind.
void TestMainWindow::firstStart()
{
    openWindow();
    QCOMPARE(child<QComboBox>(QStringLiteral("comboBoxConType"))->currentIndex(), 0);
    QVERIFY(!child<QGroupBox>(QStringLiteral("groupBoxSQL"))->isChecked());
    QVERIFY(showMessageBoxes);
    auto *sqlType = child<QComboBox>(QStringLiteral("comboBoxBdType"));
    QCOMPARE(sqlType->count(), 3);
    QCOMPARE(sqlType->currentText(), QStringLiteral("MySQL/MariaDB"));
    // An entry shows the server's name but carries the Qt SQL driver name as its data. The driver
    // name is what SQL/type stores, so changing the data strings would orphan settings already
    // saved.
    QCOMPARE(sqlType->currentData().toString(), QStringLiteral("QMYSQL"));
    QCOMPARE(sqlType->itemData(1).toString(), QStringLiteral("QPSQL"));
    QCOMPARE(sqlType->itemData(2).toString(), QStringLiteral("QODBC"));
    // Port and login are defaults of the selected kind of server, here MySQL's usual 3306 and
    // root; storedSql() sees them change with the kind.
    QCOMPARE(child<QSpinBox>(QStringLiteral("spinBoxBdPort"))->value(), 3306);
    QCOMPARE(child<QLineEdit>(QStringLiteral("lineEditBdLogin"))->text(), QStringLiteral("root"));
    QCOMPARE(child<QLineEdit>(QStringLiteral("lineEditBdName"))->text(), QStringLiteral("torvpass"));
    QCOMPARE(child<QLineEdit>(QStringLiteral("lineEditBdTable"))->text(), QStringLiteral("devices"));
    QCOMPARE(child<QLineEdit>(QStringLiteral("lineEditBdHost"))->text(), QStringLiteral("localhost"));
    QVERIFY(child<QLineEdit>(QStringLiteral("lineEditBdPassword"))->text().isEmpty());
    QVERIFY(child<QLineEdit>(QStringLiteral("lineEditPWD"))->text().isEmpty());
    QVERIFY(child<QCheckBox>(QStringLiteral("checkBoxAutoCRC"))->isChecked());
    QVERIFY(!child<QCheckBox>(QStringLiteral("checkBoxOther"))->isChecked());
    // The boxes hold one entry more than there are levels: the refusal comes first, then each
    // level as its number with the name in brackets. Level 0 is thus at index 1 and level 2 at
    // index 3.
    const QStringList levels{"Запрет", "0 (+/+)", "1 (+/-)", "2 (-/+)"};
    for (const char *name : {"cBoxLevel", "cBoxGLevel"}) {
        auto *box = child<QComboBox>(QString::fromLatin1(name));
        QStringList items;
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i);
        QCOMPARE(items, levels);
    }
    // Three rows against four box entries, because the refusal is a choice in the boxes and not a
    // stored level.
    QCOMPARE(child<QTableView>(QStringLiteral("tableViewLevel"))->model()->rowCount(), 3);
    QCOMPARE(child<QTableView>(QStringLiteral("tViewKey"))->horizontalHeader()->sortIndicatorOrder(),
             Qt::AscendingOrder);
    // Construction writes nothing.
    QVERIFY(!QFile::exists(MainWindow::settingsFilePath()));
    QVERIFY(!QFile::exists(BmLevel::filePath()));
}

void TestMainWindow::firstStartSettingsWritten()
{
    // In place before the window opens, so that a question asked at any point in the test is
    // counted. The count of 0 after close() shows that a window without unsaved edits closes
    // without asking.
    ScriptedDialogs dialogs;
    SerialPorts::addOfferedPort(QStringLiteral("ttyS7"), QStringLiteral("Адаптер RS-485"));
    openWindow();
    // A port exists: the first one offered is chosen.
    auto *ports = child<MQComBobox>(QStringLiteral("portCombo"));
    QCOMPARE(ports->currentIndex(), 0);
    // Taken from the port list and not written as ttyS7, so the check holds whichever name comes
    // first in the list.
    const QString firstPort = SerialPorts::offered().firstKey();
    QCOMPARE(ports->currentData().toString(), firstPort);
    QVERIFY(window->close());
    QCOMPARE(dialogs.count(), 0);
    const QString path = MainWindow::settingsFilePath();
    QCOMPARE(path, dir->filePath(QStringLiteral("Base/TorvPassGUI.ini")));
    // Read and write for the owner and nothing for group or others, since the file can hold stored
    // passwords. Qt reports the current user's rights next to the owner's, which is why both pairs
    // of flags are expected.
    QCOMPARE(QFile::permissions(path), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ReadUser | QFileDevice::WriteUser);
    QCOMPARE(storedSetting(QStringLiteral("Options/portType")).toInt(), 0);
    QCOMPARE(storedSetting(QStringLiteral("Options/portName")).toString(), firstPort);
    // The converter's address defaults to one that can be reached.
    QCOMPARE(storedSetting(QStringLiteral("Options/ethIP1")).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(storedSetting(QStringLiteral("Options/ethIP2")).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(storedSetting(QStringLiteral("Options/ethIP3")).toString(), QStringLiteral("127.0.0.1"));
    // The first converter port is the 40000 that the port box starts with. The second and third
    // have defaults of their own, so the three numbers must not be merged into one.
    QCOMPARE(storedSetting(QStringLiteral("Options/ethPort1")).toUInt(), 40000u);
    QCOMPARE(storedSetting(QStringLiteral("Options/ethPort2")).toUInt(), 55321u);
    QCOMPARE(storedSetting(QStringLiteral("Options/ethPort3")).toUInt(), 54324u);
    QCOMPARE(storedSetting(QStringLiteral("keyTable/sortColumn")).toInt(), 0);
    // The number is that of Qt::SortOrder, where 0 is ascending and 1 descending.
    QCOMPARE(storedSetting(QStringLiteral("keyTable/sortOrder")).toInt(), 0);
    QCOMPARE(storedSetting(QStringLiteral("keyTable/showNote")).toBool(), false);
    // 1 goes with rBtnSubdivision, the button checked at first, and 2 with rBtnPosition, as
    // storedViews() shows.
    QCOMPARE(storedSetting(QStringLiteral("keyTable/noteType")).toInt(), 1);
    QCOMPARE(storedSetting(QStringLiteral("Options/autoCRC")).toBool(), true);
    // Closing writes no password and no SQL setting.
    const QStringList keys = QSettings(path, QSettings::IniFormat).allKeys();
    QVERIFY(!keys.contains(QStringLiteral("Options/pwd")));
    QVERIFY(
        std::none_of(keys.cbegin(), keys.cend(), [](const QString &key) { return key.startsWith("SQL/"); }));
}

// Loads values that differ from the defaults, so a setting that is ignored can't pass by chance,
// then closes the window and checks what is written back.
void TestMainWindow::storedViews()
{
    SerialPorts::addOfferedPort(QStringLiteral("ttyS7"), QStringLiteral("Адаптер RS-485"));
    // Without a description the chooser shows the bare name, ttyUSB3, while ttyS7 above gets its
    // description in brackets.
    SerialPorts::addOfferedPort(QStringLiteral("ttyUSB3"), QString());
    writeSettings({{"keyTable/sortColumn", 3},
                   {"keyTable/sortOrder", 2},
                   {"keyTable/showNote", true},
                   {"keyTable/noteType", 2},
                   {"Options/portName", "ttyUSB3"},
                   {"Options/autoCRC", false}});
    openWindow();
    const QHeaderView *header = child<QTableView>(QStringLiteral("tViewKey"))->horizontalHeader();
    QCOMPARE(header->sortIndicatorSection(), 3);
    // The stored 2 is neither of Qt's two sort orders. It is taken as descending, and closing
    // writes it back as 1, so the odd value is gone from the file after one run.
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    QVERIFY(child<QCheckBox>(QStringLiteral("checkBoxOther"))->isChecked());
    QVERIFY(child<QRadioButton>(QStringLiteral("rBtnPosition"))->isChecked());
    QVERIFY(!child<QCheckBox>(QStringLiteral("checkBoxAutoCRC"))->isChecked());
    auto *ports = child<MQComBobox>(QStringLiteral("portCombo"));
    // A lower bound, so that further ports in the list don't fail the test.
    QVERIFY(ports->count() >= 2);
    QCOMPARE(ports->currentText(), QStringLiteral("ttyUSB3"));
    // Looked up by data, which is the bare port name; the text may have the description added and
    // would not match.
    QCOMPARE(ports->itemText(ports->findData(QStringLiteral("ttyS7"))),
             QStringLiteral("ttyS7 (Адаптер RS-485)"));

    QVERIFY(window->close());
    QCOMPARE(storedSetting(QStringLiteral("keyTable/sortOrder")).toInt(), 1);
    QCOMPARE(storedSetting(QStringLiteral("keyTable/sortColumn")).toInt(), 3);
    QCOMPARE(storedSetting(QStringLiteral("keyTable/noteType")).toInt(), 2);
    QCOMPARE(storedSetting(QStringLiteral("keyTable/showNote")).toBool(), true);
    QCOMPARE(storedSetting(QStringLiteral("Options/portName")).toString(), QStringLiteral("ttyUSB3"));
    QCOMPARE(storedSetting(QStringLiteral("Options/autoCRC")).toBool(), false);
}

// Each row holds the settings to store, then what the window must show for them: the index of the
// connection type, the plain password and the text of the port chooser.
void TestMainWindow::storedNetwork_data()
{
    QTest::addColumn<Settings>("stored");
    QTest::addColumn<int>("connectionType");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("portName"); // the chooser's text
    // The file holds the password in encoded form, the field must show it in plain text.
    QTest::newRow("converter with a password")
        << Settings{{"Options/portType", 1}, {"Options/pwd", encodeStoredPassword("Пароль-1")}} << 1
        << QStringLiteral("Пароль-1") << QStringLiteral("ttyS7 (Адаптер RS-485)");
    // The list has four types, 0 to 3, so 7 selects nothing and the index becomes -1;
    // storedNetwork() expects that -1 to be written on closing. The password contains characters
    // outside the base64 alphabet and must end as an empty field, not as garbage.
    QTest::newRow("type outside the list, damaged password")
        << Settings{{"Options/portType", 7}, {"Options/pwd", QStringLiteral("@@не base64@@")}} << -1
        << QString() << QStringLiteral("ttyS7 (Адаптер RS-485)");
    // This value is proper base64, so it gets one step further than the row above. It decodes to
    // the bytes 0, 0, 0, 16 and "junk", laid out like qCompress data that announces 16 bytes but
    // has no valid stream after it. The length 8 must be given because the array starts with a
    // zero byte, where a plain C string would end.
    QTest::newRow("password that does not inflate")
        << Settings{{"Options/portType", 3},
                    {"Options/pwd", QString::fromLatin1(QByteArray("\0\0\0\x10junk", 8).toBase64())}}
        << 3 << QString() << QStringLiteral("ttyS7 (Адаптер RS-485)");
    // A port the list lacks stays chosen as typed (its existence is checked when it is used).
    QTest::newRow("unlisted port name")
        << Settings{{"Options/portName", "ttyACM9"}} << 0 << QString() << QStringLiteral("ttyACM9");
    // Port names are compared with regard to case: TTYS7 is not the offered ttyS7, so it stays as
    // typed and gets no description.
    QTest::newRow("port name in other case")
        << Settings{{"Options/portName", "TTYS7"}} << 0 << QString() << QStringLiteral("TTYS7");
    // A full device path is kept whole, although the offered ports go by short names.
    QTest::newRow("stable name")
        << Settings{{"Options/portName", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"}}
        << 0 << QString() << QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
}

void TestMainWindow::storedNetwork()
{
    QFETCH(Settings, stored);
    QFETCH(int, connectionType);
    QFETCH(QString, password);
    QFETCH(QString, portName);
    SerialPorts::addOfferedPort(QStringLiteral("ttyS7"), QStringLiteral("Адаптер RS-485"));
    // The row's settings are completed with the ones common to all rows. The converter's address
    // and port differ from the defaults, so their survival through loading and closing shows that
    // they were read.
    Settings all = stored;
    all.insert(QStringLiteral("Options/ethIP1"), QStringLiteral("192.168.10.20"));
    all.insert(QStringLiteral("Options/ethPort1"), 4001);
    // A row that brings its own port name must keep it, and insert() would overwrite it.
    if (!all.contains(QStringLiteral("Options/portName")))
        all.insert(QStringLiteral("Options/portName"), QStringLiteral("ttyS7"));
    writeSettings(all);
    openWindow();
    QCOMPARE(child<QComboBox>(QStringLiteral("comboBoxConType"))->currentIndex(), connectionType);
    QCOMPARE(child<QLineEdit>(QStringLiteral("lineEditPWD"))->text(), password);
    auto *ports = child<MQComBobox>(QStringLiteral("portCombo"));
    QCOMPARE(ports->currentText(), portName);

    QVERIFY(window->close());
    // What is written is the bare name, even where the chooser shows more: "ttyS7 (Адаптер
    // RS-485)" on screen is ttyS7 in the file.
    QCOMPARE(storedSetting(QStringLiteral("Options/portName")).toString(),
             all.value(QStringLiteral("Options/portName")).toString());
    QCOMPARE(storedSetting(QStringLiteral("Options/portType")).toInt(), connectionType);
    QCOMPARE(storedSetting(QStringLiteral("Options/ethIP1")).toString(), QStringLiteral("192.168.10.20"));
    QCOMPARE(storedSetting(QStringLiteral("Options/ethPort1")).toUInt(), 4001u);
}

// The rows give the stored SQL settings and the server name, port and login expected from them.
// Port and login have keys for each kind of server, told apart by an ending such as ODBC or MySQL.
void TestMainWindow::storedSql_data()
{
    QTest::addColumn<Settings>("stored");
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("login");
    // Nothing but the type is stored, so port and login must come from the defaults for
    // PostgreSQL.
    QTest::newRow("PostgreSQL defaults") << Settings{{"SQL/type", "QPSQL"}} << QStringLiteral("PostgreSQL")
                                         << 5432 << QStringLiteral("postgres");
    QTest::newRow("SQL Server stored port and login")
        << Settings{{"SQL/type", "QODBC"}, {"SQL/portODBC", 14330}, {"SQL/loginODBC", "skud"}}
        << QStringLiteral("MS SQL Server") << 14330 << QStringLiteral("skud");
    // No entry carries this driver name, so the first one is selected and the keys ending in MySQL
    // apply: port 3307 as stored, login root by default.
    QTest::newRow("unknown driver is the first item")
        << Settings{{"SQL/type", "QOCI"}, {"SQL/portMySQL", 3307}} << QStringLiteral("MySQL/MariaDB") << 3307
        << QStringLiteral("root");
    // The driver name must match exactly. "qpsql" is not QPSQL and falls back to the first entry
    // with its default port 3306.
    QTest::newRow("driver name in other case")
        << Settings{{"SQL/type", "qpsql"}} << QStringLiteral("MySQL/MariaDB") << 3306
        << QStringLiteral("root");
}

void TestMainWindow::storedSql()
{
    QFETCH(Settings, stored);
    QFETCH(QString, type);
    QFETCH(int, port);
    QFETCH(QString, login);
    Settings all = stored;
    // Name, host and password have a single key each, shared by all kinds of server, unlike port
    // and login.
    all.insert(QStringLiteral("SQL/name"), QStringLiteral("skud"));
    all.insert(QStringLiteral("SQL/host"), QStringLiteral("db.local"));
    all.insert(QStringLiteral("SQL/password"), encodeStoredPassword("Sql-пароль"));
    writeSettings(all);
    openWindow();
    QCOMPARE(child<QComboBox>(QStringLiteral("comboBoxBdType"))->currentText(), type);
    QCOMPARE(child<QSpinBox>(QStringLiteral("spinBoxBdPort"))->value(), port);
    QCOMPARE(child<QLineEdit>(QStringLiteral("lineEditBdLogin"))->text(), login);
    QCOMPARE(child<QLineEdit>(QStringLiteral("lineEditBdName"))->text(), QStringLiteral("skud"));
    QCOMPARE(child<QLineEdit>(QStringLiteral("lineEditBdHost"))->text(), QStringLiteral("db.local"));
    QCOMPARE(child<QLineEdit>(QStringLiteral("lineEditBdPassword"))->text(), QStringLiteral("Sql-пароль"));

    // Another kind of server brings its own port and login.
    auto *types = child<QComboBox>(QStringLiteral("comboBoxBdType"));
    // Selected by driver name, so the order of the entries doesn't matter. In the SQL Server row
    // 14330 and skud must give way to 5432 and postgres; no row stores a port or login for
    // PostgreSQL, so its defaults are due. In the row that starts with PostgreSQL the selection
    // stays the same and so must the values.
    types->setCurrentIndex(types->findData(QStringLiteral("QPSQL")));
    QCOMPARE(child<QSpinBox>(QStringLiteral("spinBoxBdPort"))->value(), 5432);
    QCOMPARE(child<QLineEdit>(QStringLiteral("lineEditBdLogin"))->text(), QStringLiteral("postgres"));
}

// A stored SQL mode has to do two things on opening: check the group box and clear the global flag
// that allows message boxes. init() sets the flag again for the next test.
void TestMainWindow::sqlModeSilencesBoxes()
{
    writeSettings({{"SQL/enable", true}});
    openWindow();
    QVERIFY(child<QGroupBox>(QStringLiteral("groupBoxSQL"))->isChecked());
    QVERIFY(!showMessageBoxes);
}

void TestMainWindow::storedWidths()
{
    // A stored width of 0 counts as missing; the last column of the device table stretches and is
    // not kept.
    {
        // The inner block ends the life of this QSettings, and its destructor writes the file.
        // Without it the window could open before the widths are on disk.
        QSettings settings(MainWindow::settingsFilePath(), QSettings::IniFormat);
        settings.beginWriteArray(QStringLiteral("deviceTable"), 2);
        settings.setArrayIndex(0);
        settings.setValue(QStringLiteral("width"), 0);
        settings.setArrayIndex(1);
        settings.setValue(QStringLiteral("width"), 150);
        settings.endArray();
    }
    openWindow();
    const QHeaderView *devices = child<QTableView>(QStringLiteral("tViewDev"))->horizontalHeader();
    // Three cases in one table: the stored 0 gives way to the default 80, the stored 150 is used,
    // and column 3, for which the two-entry array has no width, gets its default 170.
    QCOMPARE(devices->sectionSize(0), 80);
    QCOMPARE(devices->sectionSize(1), 150);
    QCOMPARE(devices->sectionSize(3), 170);
    const QHeaderView *keys = child<QTableView>(QStringLiteral("tViewKey"))->horizontalHeader();
    QCOMPARE(keys->count(), 5);
    QCOMPARE(keys->sectionSize(4), 120);
    QCOMPARE(child<QTableView>(QStringLiteral("tViewGroup"))->horizontalHeader()->sectionSize(0), 150);
    QVERIFY(window->close());
    QSettings settings(MainWindow::settingsFilePath(), QSettings::IniFormat);
    // The array went in with two entries and comes back with four, so closing writes the widths of
    // all kept columns and not just those it found. Column 0 now holds the 80 in use in place of
    // the 0.
    QCOMPARE(settings.beginReadArray(QStringLiteral("deviceTable")), 4);
    settings.setArrayIndex(0);
    QCOMPARE(settings.value(QStringLiteral("width")).toInt(), 80);
    settings.setArrayIndex(1);
    QCOMPARE(settings.value(QStringLiteral("width")).toInt(), 150);
    // Each array has to be ended before the next begins; otherwise keyTable would be looked for
    // inside deviceTable and come back with size 0.
    settings.endArray();
    QCOMPARE(settings.beginReadArray(QStringLiteral("keyTable")), 5);
    settings.endArray();
    QCOMPARE(settings.beginReadArray(QStringLiteral("groupTable")), 1);
    settings.endArray();
}

void TestMainWindow::closeWithCancel()
{
    writeSettings({{"Options/ethIP1", "10.1.1.1"}, {"Options/portType", 1}});
    // QFile creates no missing directories, so the folder has to be there before the key list can
    // be opened for writing.
    QDir().mkpath(dir->filePath(QStringLiteral("Base/KEYS")));
    QFile keys(dir->filePath(QStringLiteral("Base/KEYS/keys.csv")));
    QVERIFY(keys.open(QIODevice::WriteOnly));
    keys.write("a200000001b81c02,\"Иванов И.И.\",\"\",\"Охрана\",\"Начальник\",\"17\"\n");
    // Closing flushes the line to disk; the copy of the bytes below would otherwise miss it.
    keys.close();
    // Both files are read before the window opens, so a change made while loading would be noticed
    // as well as one made on closing.
    const QByteArray settingsBefore = fileBytes(MainWindow::settingsFilePath());
    const QByteArray keysBefore = fileBytes(keys.fileName());

    ScriptedDialogs dialogs;
    openWindow();
    // Moves away from the stored type 1, so that settings written in spite of Cancel would differ
    // from the saved bytes.
    child<QComboBox>(QStringLiteral("comboBoxConType"))->setCurrentIndex(2);
    child<QPushButton>(QStringLiteral("btnKeySave"))->setEnabled(true); // the key list has unsaved edits
    // The answer is queued first because close() asks its question and returns only after it is
    // answered.
    dialogs.answerNext(QMessageBox::Cancel);
    // close() returns false when the window refuses the close event, and the window then stays
    // visible.
    QVERIFY(!window->close());
    QVERIFY(window->isVisible());
    QCOMPARE(dialogs.count(), 1);
    const Dialogs::Request question = dialogs.asked().first();
    QCOMPARE(question.kind, Dialogs::Warning);
    QCOMPARE(question.title, QStringLiteral("TorvPass"));
    QCOMPARE(question.text, QStringLiteral("Сохранить изменения?"));
    QCOMPARE(question.buttons, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    QCOMPARE(question.defaultButton, QMessageBox::Save);
    QCOMPARE(fileBytes(MainWindow::settingsFilePath()), settingsBefore);
    QCOMPARE(fileBytes(keys.fileName()), keysBefore);
    // The edits still count as unsaved after Cancel, so the next attempt to close asks again.
    QVERIFY(child<QPushButton>(QStringLiteral("btnKeySave"))->isEnabled());

    // Escape on the question is a Cancel too.
    dialogs.answerNext(QMessageBox::NoButton);
    QVERIFY(!window->close());
    QCOMPARE(fileBytes(MainWindow::settingsFilePath()), settingsBefore);
}

// Discard applies to the lists alone: the key file keeps its bytes, while the new connection type
// 3 is still written to the settings.
void TestMainWindow::closeWithDiscard()
{
    writeSettings({{"Options/portType", 1}});
    QDir().mkpath(dir->filePath(QStringLiteral("Base/KEYS")));
    QFile keys(dir->filePath(QStringLiteral("Base/KEYS/keys.csv")));
    QVERIFY(keys.open(QIODevice::WriteOnly));
    keys.write("0000012345,\"Петров П.П.\"\n");
    keys.close();

    ScriptedDialogs dialogs;
    openWindow();
    child<QComboBox>(QStringLiteral("comboBoxConType"))->setCurrentIndex(3);
    // Two lists are marked as unsaved, yet one question covers both, as the count of 1 below
    // shows.
    child<QPushButton>(QStringLiteral("btnGroupSave"))->setEnabled(true);
    child<QPushButton>(QStringLiteral("btnKeySave"))->setEnabled(true);
    dialogs.answerNext(QMessageBox::Discard);
    QVERIFY(window->close());
    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(storedSetting(QStringLiteral("Options/portType")).toInt(), 3);
    QCOMPARE(fileBytes(keys.fileName()), QByteArray("0000012345,\"Петров П.П.\"\n"));
}

void TestMainWindow::closeWithFailingSave()
{
    // A list that is not saved keeps the window open with its buttons enabled, and nothing is written.
    writeSettings({{"Options/portType", 1}});
    const QByteArray settingsBefore = fileBytes(MainWindow::settingsFilePath());
    const QString list = dir->filePath(QStringLiteral("Base/KEYS/PROG/devList.bin"));
    // Makes a directory where the device list file belongs. Opening it as a file then fails for
    // reading and for writing, without relying on file permissions.
    QVERIFY(QDir().mkpath(list));
    ScriptedDialogs dialogs;
    // Registered before the window opens, because the list is read during opening. Qt Test fails
    // the test if the announced message doesn't appear, and the text must match in full, path
    // included.
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(QStringLiteral("Ошибка при чтении файла: %1").arg(list)));
    openWindow();
    child<QComboBox>(QStringLiteral("comboBoxConType"))->setCurrentIndex(0);
    // Adding a device makes the list unsaved by way of the program itself, where the Cancel and
    // Discard tests enable the button by hand.
    QTest::mouseClick(child<QPushButton>(QStringLiteral("btnAddDev")), Qt::LeftButton);
    // The address editor it opens is left with Escape.
    auto *devices = child<QTableView>(QStringLiteral("tViewDev"));
    // The editor is found through the current index, so this relies on the new row being the
    // current one after the click.
    QTest::keyClick(devices->indexWidget(devices->currentIndex()), Qt::Key_Escape);
    dialogs.answerNext(QMessageBox::Save);
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(QStringLiteral("Ошибка при сохранении файла: %1").arg(list)));
    // Save was chosen but the list could not be written, so the close is refused. The settings
    // file must be unchanged too: the settings may be written only once the lists are saved.
    QVERIFY(!window->close());
    QVERIFY(window->isVisible());
    QVERIFY(child<QPushButton>(QStringLiteral("btnDevSave"))->isEnabled());
    QVERIFY(child<QPushButton>(QStringLiteral("btnDevLoad"))->isEnabled());
    QCOMPARE(fileBytes(MainWindow::settingsFilePath()), settingsBefore);
}

void TestMainWindow::levelPage()
{
    QDir().mkpath(dir->filePath(QStringLiteral("Base")));
    openWindow();
    auto *number = child<QSpinBox>(QStringLiteral("spinBoxLevel"));
    auto *name = child<QLineEdit>(QStringLiteral("lineEditLevel"));
    auto *add = child<QPushButton>(QStringLiteral("btnAddLevel"));
    auto *table = child<QTableView>(QStringLiteral("tableViewLevel"));
    auto *levelBox = child<QComboBox>(QStringLiteral("cBoxLevel"));
    auto *groupLevelBox = child<QComboBox>(QStringLiteral("cBoxGLevel"));

    number->setValue(7);
    name->setText(QStringLiteral("Склад"));
    QTest::mouseClick(add, Qt::LeftButton);
    // The level file is written by the click itself, with no separate save step, and it includes
    // the three built-in levels, which were not on disk before.
    QCOMPARE(fileBytes(BmLevel::filePath()),
             QStringLiteral("0,\"+/+\"\n1,\"+/-\"\n2,\"-/+\"\n7,\"Склад\"\n").toUtf8());
    // One refusal plus four levels makes five entries, so the new level 7 is at index 4 in the
    // boxes but in row 3 of the table.
    QCOMPARE(levelBox->count(), 5);
    QCOMPARE(levelBox->itemText(4), QStringLiteral("7 (Склад)"));
    QCOMPARE(groupLevelBox->itemText(4), QStringLiteral("7 (Склад)"));
    QCOMPARE(table->model()->rowCount(), 4);

    // A name that exists already is not taken again.
    number->setValue(8);
    QTest::mouseClick(add, Qt::LeftButton);
    QCOMPARE(table->model()->rowCount(), 4);

    // Nothing selected: nothing removed.
    const QByteArray before = fileBytes(BmLevel::filePath());
    // clearSelection() leaves the current index where it is. Removal must go by the selected rows,
    // or a click here would delete a level nobody marked.
    table->clearSelection();
    QTest::mouseClick(child<QPushButton>(QStringLiteral("btnRemoveLevel")), Qt::LeftButton);
    QCOMPARE(fileBytes(BmLevel::filePath()), before);

    // Row 1 is level 1. Once it is gone level 2 moves up to index 2 in the boxes and keeps its
    // number: levels are not renumbered.
    table->selectRow(1);
    QTest::mouseClick(child<QPushButton>(QStringLiteral("btnRemoveLevel")), Qt::LeftButton);
    QCOMPARE(fileBytes(BmLevel::filePath()), QStringLiteral("0,\"+/+\"\n2,\"-/+\"\n7,\"Склад\"\n").toUtf8());
    QCOMPARE(levelBox->count(), 4);
    QCOMPARE(groupLevelBox->itemText(1), QStringLiteral("0 (+/+)"));
    QCOMPARE(groupLevelBox->itemText(2), QStringLiteral("2 (-/+)"));
}

void TestMainWindow::title()
{
    // Goes through createMainWindow() in place of the fixture, and the window belongs to this
    // function. The member window stays empty, so cleanup() has nothing to close.
    std::unique_ptr<MainWindow> created(createMainWindow());
    QCOMPARE(created->windowTitle(),
             QStringLiteral("TorvPass 2.2.0 - запись ключей в контроллеры доступа В3000-2"));
    QVERIFY(!QApplication::windowIcon().isNull());
}

void TestMainWindow::aboutTexts()
{
    openWindow();
    const QString about = child<QTextBrowser>(QStringLiteral("textBrowser"))->toPlainText();
    QVERIFY(about.contains(QStringLiteral("В этом случае не требуется переводить пульт")));
    // Rules out the wrong case ending of the phrase checked above.
    QVERIFY(!about.contains(QStringLiteral("В этому")));
    // The SQL note points to what ships with the program.
    const QString sql = child<QTextBrowser>(QStringLiteral("textBrowserInfoSQL"))->toPlainText();
    QVERIFY(sql.contains(QStringLiteral("В этом режиме сторонняя управляющая программа")));
    QVERIFY(!sql.contains(QStringLiteral(".pdf")));
    QVERIFY(sql.contains(QStringLiteral("README.md")));
    // The path is joined from string literals at compile time, so the source folder must still be
    // at that place when the test runs.
    QFile readme(QStringLiteral(TORV_SOURCE_DIR "/README.md"));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(readme.readAll());
    // The line breaks on both sides make this match the whole heading line. The note in the
    // program cites the heading by name, so the two have to be changed together.
    QVERIFY(text.contains(QStringLiteral("\n### TorvPass SQL mode\n")));
    QVERIFY(sql.contains(QStringLiteral("«TorvPass SQL mode»")));
    // Its key table says which codes the program takes, as the program takes them.
    const QString codeRow =
        text.section(QStringLiteral("\n| code | CHAR(16) |"), 1, 1).section(QLatin1Char('\n'), 0, 0);
    // codeRow is what follows the first two cells of the table's code row, up to the end of that
    // line. If the row is missing or its cells are written differently, codeRow is empty and the
    // check fails.
    QVERIFY2(codeRow.contains(QStringLiteral("16 hexadecimal digits, or a short code of 1 to 12")),
             qPrintable(codeRow));
    // Holds the README's statement against the program's own check at its limits: 16 and 12 digits
    // are accepted, while 13 and 15 lie between the two forms and are refused.
    QVERIFY(keyCodeWellFormed(QByteArray(16, '1')) && keyCodeWellFormed(QByteArray(12, '1')));
    QVERIFY(!keyCodeWellFormed(QByteArray(13, '1')) && !keyCodeWellFormed(QByteArray(15, '1')));
    // Length alone is not enough: "12f" is short enough and the second value has exactly 16
    // characters, yet both contain a lower-case f and are refused.
    QVERIFY(!keyCodeWellFormed("12f") && !keyCodeWellFormed(QByteArray(14, '1') + "f0"));
}

void TestMainWindow::secondInstanceRefused()
{
    ScriptedDialogs dialogs;
    FakeInstanceGuard guard;
    // Marks the key of this very program as held by another process. The key is built from the
    // lower-cased path of the executable, and it must be formed the same way as in
    // claimProgramInstance() or the refusal would not come.
    guard.runningElsewhere.insert(
        InstanceGuard::programKey(QCoreApplication::applicationFilePath().toLower()));
    QVERIFY(!claimProgramInstance(guard));
    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(dialogs.asked().first().kind, Dialogs::Information);
    QCOMPARE(dialogs.asked().first().title, QStringLiteral("TorvPass"));
    QCOMPARE(dialogs.asked().first().text, QStringLiteral("Программа уже выполняется."));
    QCOMPARE(dialogs.asked().first().buttons, QMessageBox::StandardButtons(QMessageBox::Ok));

    // A second guard with nothing running elsewhere: the claim succeeds and is held, and the count
    // remains 1, so success shows no box.
    FakeInstanceGuard free;
    QVERIFY(claimProgramInstance(free));
    QVERIFY(free.holds());
    QCOMPARE(dialogs.count(), 1);
}

// Has no checks on the images themselves. It fills the folder and the window with plausible data
// and hands each page to TORV_SAVE_SCREEN.
void TestMainWindow::pictures()
{
    // A program folder in use: level names of its own, a serial adapter, the converter's address, and
    // the controllers the last search found.
    QDir().mkpath(dir->filePath(QStringLiteral("Base/KEYS")));
    // Written before the window opens, so that these levels are shown in place of the built-in
    // ones.
    QFile levels(BmLevel::filePath());
    QVERIFY(levels.open(QIODevice::WriteOnly));
    // A quote inside a quoted field is doubled, so the name Склад "Север" ends in three quotes:
    // two for the quote in the name and one that closes the field.
    levels.write("0,\"+/+\"\n1,\"Вход с улицы\"\n2,\"Выход\"\n5,\"Склад \"\"Север\"\"\"\n7,\"Серверная\"\n"
                 "12,\"Бухгалтерия и касса\"\n");
    levels.close();
    SerialPorts::addOfferedPort(QStringLiteral("ttyUSB0"), QStringLiteral("USB-RS485 адаптер"));
    writeSettings({{"Options/portName", "ttyUSB0"},
                   {"Options/pwd", encodeStoredPassword("Vintor-2024")},
                   {"SQL/name", "skud_torv"},
                   {"SQL/host", "192.168.1.50"},
                   {"SQL/password", encodeStoredPassword("Sql-пароль")}});
    openWindow();
    child<QLineEdit>(QStringLiteral("lineEditIP"))->setText(QStringLiteral("192.168.1.200"));
    auto *found = child<QListWidget>(QStringLiteral("listRsDev"));
    // The list is filled directly, so the picture needs no controllers or search.
    found->addItems({QStringLiteral("1. В3000-2 (версия 1.02)"), QStringLiteral("2. В3000-2 (версия 1.02)"),
                     QStringLiteral("5. В3000-2 (версия 1.05)"), QStringLiteral("17. Сигма-20 (версия 2.10)"),
                     QStringLiteral("33. Неизвестный (версия 0.07)")});
    found->item(0)->setSelected(true);
    found->item(2)->setSelected(true);
    // Row 3 is the fourth line of the file, level 5, whose name contains the quotes.
    child<QTableView>(QStringLiteral("tableViewLevel"))->selectRow(3);

    auto *tabs = child<QTabWidget>(QStringLiteral("tabWidget"));
    for (int page = 0; page < tabs->count(); ++page) {
        tabs->setCurrentIndex(page);
        // Lets the newly chosen page be laid out and painted; a picture taken straight after the
        // switch could show it half done.
        QCoreApplication::processEvents();
        TORV_SAVE_SCREEN(window.get(), QStringLiteral("TorvPass"),
                         QStringLiteral("torvpass-tab-%1").arg(page));
    }
}

// Supplies main() with a QApplication, which the widgets need. The moc include after it is
// required because a class with Q_OBJECT is defined in a .cpp file and not in a header.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
