// The console settings panel of the consoles page: a console chosen in the console table shows its
// settings, the connection type shows its fields and gives a console the type's address and port, the
// serial ports are offered. Consoles come from console files in a temporary program folder.

#include "AppPaths.h"
#include "ConsoleConnection.h"
#include "DataFixtures.h"
#include "MainWindow.h"
#include "MQComBobox.h"
#include "NamedChild.h"
#include "ScriptedDialogs.h"
#include "SerialPorts.h"
#include "TestFolders.h"
#include "TorvSetupEntry.h"
#include "VadazPKU.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTest>

#include <memory>

using TorvSetup::VadazPKU;

namespace {

// Each group of the panel by its widgets; a group is shown or hidden as a whole.
const QList<QPair<int, QStringList>> fieldGroups{
    {ConsoleConnection::RsAddress, {"lAddressRS", "addressRS"}},
    {ConsoleConnection::SerialPort, {"lPortRS", "portRS", "lPortRS2", "portChooser"}},
    {ConsoleConnection::Speed, {"lSpeedRS", "rateRS"}},
    {ConsoleConnection::NetworkAddress, {"lAddressEth", "addressEth"}},
    {ConsoleConnection::NetworkPort, {"lPortEh", "portEh"}},
    {ConsoleConnection::Password, {"lOPwd", "pOPwd"}},
};

// Builds a console record in memory for the files that initTestCase() writes. A serial port name
// is given to type 0 alone, so a console of another type starts with an empty one; the bus address
// 127 is the same for each record.
VadazData console(quint8 type, const QString &name, qint32 rate, const QString &address, qint32 port)
{
    VadazData d;
    d.addrRS = 127;
    d.typeConnect = type;
    d.baudRate = rate;
    d.namePKU = name;
    d.portRS = type == 0 ? QStringLiteral("ttyUSB1") : QString();
    d.addressEth = address;
    d.portEth = port;
    return d;
}

// Writes the pair of files for one console: its record and a default-constructed password record.
// An empty result from either writer counts as failure, and the && leaves the password file
// unwritten when the record could not be written.
bool writeConsole(const QString &dataDir, quint8 number, const VadazData &record)
{
    return !DataFixtures::writeConsole(dataDir, number, record).isEmpty() &&
           !DataFixtures::writePasswords(dataDir, number, VadazPaswd()).isEmpty();
}

} // namespace

// The console files are written once and shared by the tests, while the window is made anew in
// each test that needs one. Edits are checked on the consoles held by the window, so a test may
// change a console freely as long as it does not save it to the shared folder.
class TestConsoleSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void consoleOneShownAtStart();
    void noConsoleOneNoneSelected();
    void typeSwitch_data();
    void typeSwitch();
    void defaultsOnlyWhereMissing();
    void storedPortZeroShownAsItIs();
    void sameTypeMarksNothing();
    void rateNotListedIsAppendedOnce();
    void console255IsAConsole();
    void clickShowsTheConsole();
    void passwordFieldClearedQuietly();
    void typeOutsideTheList();
    void noConsoleOnlyFields();
    void portChooserUnchangedList();
    void storedAddress_data();
    void storedAddress();

private:
    // Looks a widget up by its object name below the window, so openWindow() has to come first.
    template <typename T> T *child(const QString &name) const { return namedChild<T>(window.get(), name); }
    void openWindow();
    void select(quint8 number);
    // A number that was not loaded gives a null pointer, so use it with numbers that the current
    // data folder holds.
    VadazPKU *consoleOf(quint8 number) const { return window->consoles().value(number); }
    int shownFields() const;

    TestProgramFolder folder;
    QTemporaryDir registry;
    // A second data folder holding consoles 2 and 5, for the tests that need a window without
    // console 1.
    QTemporaryDir noConsoleOne;
    // Declared last and so destroyed first, before the temporary folders it was opened on are
    // removed.
    std::unique_ptr<MainWindow> window;
};

void TestConsoleSettings::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("TorvSetup"));
    setTorvSetupIdentity();
    // Set before the first window is made, so that code reading this variable finds the temporary
    // directory.
    qputenv("TORV_SERVICE_REGISTRY", registry.path().toUtf8());
    QVERIFY(folder.copyShippedData());
    QCOMPARE(prepareConfiguratorData(folder.path()), QString());
    const QString d = folder.path();
    QVERIFY(writeConsole(d, 1, console(0, QStringLiteral("Пульт 1"), 9600, QString(), 0)));
    // A console just added: serial, no network address, no port.
    QVERIFY(writeConsole(d, 2, console(0, QStringLiteral("Новый пульт"), 9600, QString(), 0)));
    // Has an address but port 0, so a default port filled in merely by showing the console would
    // be noticed.
    QVERIFY(writeConsole(d, 3, console(1, QStringLiteral("Пульт 3"), 9600, QStringLiteral("10.0.0.3"), 0)));
    // 14400 is not among the five speeds the list starts with.
    QVERIFY(writeConsole(d, 4, console(0, QStringLiteral("Пульт 4"), 14400, QString(), 0)));
    // A file written elsewhere with a type the list does not have.
    QVERIFY(writeConsole(d, 6, console(9, QStringLiteral("Пульт 6"), 9600, QStringLiteral("10.0.0.6"), 4001)));
    // 255 is the largest number a quint8 can hold, and this record has both address and port set.
    QVERIFY(writeConsole(d, 255, console(1, QStringLiteral("Пульт 255"), 9600, QStringLiteral("192.168.1.50"), 2048)));

    QVERIFY(writeConsole(noConsoleOne.path(), 2, console(0, QStringLiteral("Пульт 2"), 9600, QString(), 0)));
    QVERIFY(writeConsole(noConsoleOne.path(), 5, console(1, QStringLiteral("Пульт 5"), 9600, QString(), 0)));
}

void TestConsoleSettings::init()
{
    // Two tests point the data folder at noConsoleOne; setting it here again keeps them from
    // affecting the test that runs next.
    AppPaths::setDataDir(folder.path());
    // The offered ports are kept outside the window, so a port added by one test would otherwise
    // still be offered in the next.
    SerialPorts::clearOfferedPorts();
}

void TestConsoleSettings::cleanup()
{
    window.reset();
    SerialPorts::clearOfferedPorts();
}

void TestConsoleSettings::openWindow()
{
    window = std::make_unique<MainWindow>();
}

// Chooses a console by its number through the table. The row is the number's position among the
// sorted keys, not the number itself: with consoles 2 and 5 loaded, number 5 is row 1.
void TestConsoleSettings::select(quint8 number)
{
    const int row = int(window->consoles().keys().indexOf(number));
    QVERIFY(row >= 0);
    child<QTableView>(QStringLiteral("tablePkuInfo"))->selectRow(row);
}

// Returns the visible groups as a combination of ConsoleConnection flags, or -1 when a group is
// partly shown. It asks isHidden() and not isVisible(), because most tests never show the window
// and isVisible() is false for every child of a window that is not shown.
int TestConsoleSettings::shownFields() const
{
    int fields = 0;
    for (const auto &[field, names] : fieldGroups) {
        int shown = 0;
        for (const QString &name : names)
            shown += child<QWidget>(name)->isHidden() ? 0 : 1;
        // The serial port group has four widgets: 0 or 4 shown is accepted, 1 to 3 is not.
        if (shown != 0 && shown != names.size())
            return -1; // a group torn apart
        if (shown)
            fields |= field;
    }
    return fields;
}

// Nothing is selected by the test itself: the window must make row 0 current and fill the panel on
// its own.
void TestConsoleSettings::consoleOneShownAtStart()
{
    openWindow();
    auto *table = child<QTableView>(QStringLiteral("tablePkuInfo"));
    QCOMPARE(table->selectionModel()->currentIndex().row(), 0);
    QCOMPARE(child<QLineEdit>(QStringLiteral("namePKU"))->text(), QStringLiteral("Пульт 1"));
    QCOMPARE(child<QComboBox>(QStringLiteral("typeInterface"))->currentIndex(), 0);
    QCOMPARE(shownFields(), ConsoleConnection::RsAddress | ConsoleConnection::SerialPort | ConsoleConnection::Speed);
    // Filling the widgets from a console must not count as an edit of it.
    QVERIFY(window->changedConsoles().isEmpty());
}

void TestConsoleSettings::noConsoleOneNoneSelected()
{
    AppPaths::setDataDir(noConsoleOne.path());
    openWindow();
    // The consoles were loaded, so the missing selection below is not caused by an empty table.
    QCOMPARE(window->consoles().keys(), QList<quint8>({2, 5}));
    QVERIFY(!child<QTableView>(QStringLiteral("tablePkuInfo"))->selectionModel()->currentIndex().isValid());
    QCOMPARE(child<QLineEdit>(QStringLiteral("namePKU"))->text(), QString());
}

// Every row starts from console 2, which is serial with no address and port 0, so the address and
// port columns are the defaults that the switch has to supply.
void TestConsoleSettings::typeSwitch_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("fields");
    QTest::addColumn<bool>("pultcfg");
    QTest::addColumn<QString>("first");  // the console table's "Адр.1"
    QTest::addColumn<QString>("second"); // and "Адр.2"

    using namespace ConsoleConnection;
    const int network = RsAddress | NetworkAddress | NetworkPort;
    // The current type changes nothing and marks nothing.
    QTest::newRow("0 RS-232") << 0 << "" << 0 << (RsAddress | SerialPort | Speed) << true << "ttyUSB1" << "9600";
    QTest::newRow("1 V3000-Ethernet") << 1 << "127.0.0.1" << 2048 << network << true << "127.0.0.1" << "2048";
    QTest::newRow("2 Moxa UDP") << 2 << "127.0.0.1" << 4001 << network << true << "127.0.0.1" << "4001";
    QTest::newRow("3 Moxa TCP Client") << 3 << "127.0.0.1" << 4001 << network << true << "127.0.0.1" << "4001";
    QTest::newRow("4 Moxa TCP Server") << 4 << "127.0.0.1" << 4001 << network << true << "127.0.0.1" << "4001";
    // The address field is hidden for this type, yet the default address is still stored and shown
    // in the table.
    QTest::newRow("5 Moxa TCP Server noIP")
        << 5 << "127.0.0.1" << 4001 << (RsAddress | NetworkPort) << true << "127.0.0.1" << "4001";
    // This type shows all six groups. The table keeps showing the serial port and speed although a
    // network port is stored, and the save and load buttons are hidden.
    QTest::newRow("6 VirtPKU") << 6 << "" << 54323
                               << (RsAddress | SerialPort | Speed | NetworkAddress | NetworkPort | Password) << false
                               << "ttyUSB1" << "9600";
    // No port belongs to this type, so the port stays 0, and with the address empty too both table
    // cells are blank.
    QTest::newRow("7 VirtPKU server") << 7 << "" << 0 << (NetworkAddress | Password) << true << "" << "";
}

void TestConsoleSettings::typeSwitch()
{
    QFETCH(int, type);
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(int, fields);
    QFETCH(bool, pultcfg);
    QFETCH(QString, first);
    QFETCH(QString, second);

    openWindow();
    select(2);
    // Checked before the switch, so that a mark found later can come from the switch alone and not
    // from the selection.
    QVERIFY(window->changedConsoles().isEmpty());
    // QComboBox signals a change only when the index differs, so the row for type 0 triggers
    // nothing here.
    child<QComboBox>(QStringLiteral("typeInterface"))->setCurrentIndex(type);

    const VadazPKU *console = consoleOf(2);
    QCOMPARE(int(console->typeConnect), type);
    QCOMPARE(console->addressEth, address);
    QCOMPARE(int(console->portEth), port);
    QCOMPARE(window->changedConsoles(), type == 0 ? QSet<quint8>() : QSet<quint8>{2});
    QCOMPARE(shownFields(), fields);
    QCOMPARE(!child<QPushButton>(QStringLiteral("btnSavePKU"))->isHidden(), pultcfg);
    QCOMPARE(!child<QPushButton>(QStringLiteral("btnLoadPKU"))->isHidden(), pultcfg);
    if (type != 0) {
        QCOMPARE(child<QLineEdit>(QStringLiteral("addressEth"))->text(), address);
        QCOMPARE(child<QSpinBox>(QStringLiteral("portEh"))->value(), port);
    }
    // The console table shows the new addresses at once.
    const QAbstractItemModel *table = child<QTableView>(QStringLiteral("tablePkuInfo"))->model();
    // Row 1 is console 2, the second number in the sorted list; columns 3 and 4 are the two
    // address columns.
    QCOMPARE(table->index(1, 3).data().toString(), first);
    QCOMPARE(table->index(1, 4).data().toString(), second);
    // Refreshing the table must not lose the current row, or the panel and the table would
    // disagree about the chosen console.
    QCOMPARE(child<QTableView>(QStringLiteral("tablePkuInfo"))->selectionModel()->currentIndex().row(), 1);
    // Nothing else moved.
    QCOMPARE(consoleOf(1)->typeConnect, quint8(0));
    QCOMPARE(consoleOf(2)->namePKU, QStringLiteral("Новый пульт"));
}

// One console is carried through types 1, 2, 7, 3, 6 and 0, and each step starts from what the
// last one left, so the order matters. Its port goes 0, 2048, 2048, 0, 4001, is set to 0 by hand,
// then becomes 54323 and stays.
void TestConsoleSettings::defaultsOnlyWhereMissing()
{
    openWindow();
    select(2);
    auto *type = child<QComboBox>(QStringLiteral("typeInterface"));
    VadazPKU *console = consoleOf(2);
    type->setCurrentIndex(1);
    type->setCurrentIndex(2);
    // Both were set by the first switch: the second keeps them.
    QCOMPARE(console->addressEth, QStringLiteral("127.0.0.1"));
    // Type 2 would give 4001 to a console without a port; 2048 shows that the value from type 1
    // was kept.
    QCOMPARE(console->portEth, 2048);
    // Type 7 keeps the address and always drops the port.
    type->setCurrentIndex(7);
    QCOMPARE(console->addressEth, QStringLiteral("127.0.0.1"));
    QCOMPARE(console->portEth, 0);
    // Without a port a converter type gives both defaults again.
    type->setCurrentIndex(3);
    QCOMPARE(console->addressEth, QStringLiteral("127.0.0.1"));
    QCOMPARE(console->portEth, 4001);
    // A peer's console without a port: no address, the bridge port.
    console->addressEth = QStringLiteral("10.0.0.9");
    console->portEth = 0;
    type->setCurrentIndex(6);
    QCOMPARE(console->addressEth, QString());
    QCOMPARE(console->portEth, 54323);
    // Back on the serial line: its port and speed are shown, the network values stay.
    type->setCurrentIndex(0);
    QCOMPARE(child<QLineEdit>(QStringLiteral("portRS"))->text(), QStringLiteral("ttyUSB1"));
    QCOMPARE(child<QComboBox>(QStringLiteral("rateRS"))->currentText(), QStringLiteral("9600"));
    QCOMPARE(console->portEth, 54323);
    QCOMPARE(window->changedConsoles(), QSet<quint8>{2});
}

// Defaults belong to a change of type, not to showing a console: console 3 is of type 1 and keeps
// port 0 instead of getting 2048.
void TestConsoleSettings::storedPortZeroShownAsItIs()
{
    openWindow();
    select(3);
    QCOMPARE(child<QComboBox>(QStringLiteral("typeInterface"))->currentIndex(), 1);
    QCOMPARE(child<QLineEdit>(QStringLiteral("addressEth"))->text(), QStringLiteral("10.0.0.3"));
    QCOMPARE(child<QSpinBox>(QStringLiteral("portEh"))->value(), 0);
    QCOMPARE(consoleOf(3)->portEth, 0);
    QVERIFY(window->changedConsoles().isEmpty());
    QCOMPARE(shownFields(),
             ConsoleConnection::RsAddress | ConsoleConnection::NetworkAddress | ConsoleConnection::NetworkPort);
}

void TestConsoleSettings::sameTypeMarksNothing()
{
    openWindow();
    select(255);
    // Made after the selection, so it counts just the layout changes caused by the two calls
    // below.
    QSignalSpy layouts(child<QTableView>(QStringLiteral("tablePkuInfo"))->model(),
                       &QAbstractItemModel::layoutChanged);
    auto *type = child<QComboBox>(QStringLiteral("typeInterface"));
    type->setCurrentIndex(1);
    // Setting the index it already has emits no signal, so the slot is also called directly by
    // name to reach its own handling of an unchanged type. Renaming the slot breaks this call
    // without a compile error.
    QMetaObject::invokeMethod(window.get(), "on_typeInterface_currentIndexChanged", Q_ARG(int, 1));
    QVERIFY(window->changedConsoles().isEmpty());
    QCOMPARE(layouts.count(), 0);
    QCOMPARE(consoleOf(255)->addressEth, QStringLiteral("192.168.1.50"));
    QCOMPARE(consoleOf(255)->portEth, 2048);
}

// Console 4 is shown twice with console 1 in between: the first time its speed is added as the
// sixth entry, the second time that entry at index 5 must be found again and not added once more.
void TestConsoleSettings::rateNotListedIsAppendedOnce()
{
    openWindow();
    auto *rate = child<QComboBox>(QStringLiteral("rateRS"));
    QCOMPARE(rate->count(), 5);
    select(4);
    QCOMPARE(rate->count(), 6);
    QCOMPARE(rate->itemText(5), QStringLiteral("14400"));
    QCOMPARE(rate->currentText(), QStringLiteral("14400"));
    select(1);
    QCOMPARE(rate->currentText(), QStringLiteral("9600"));
    select(4);
    QCOMPARE(rate->count(), 6);
    QCOMPARE(rate->currentIndex(), 5);
    QVERIFY(window->changedConsoles().isEmpty());
}

// The highest possible number must work as an ordinary console and not be taken for a sign that
// none is chosen.
void TestConsoleSettings::console255IsAConsole()
{
    openWindow();
    select(255);
    QCOMPARE(child<QLineEdit>(QStringLiteral("namePKU"))->text(), QStringLiteral("Пульт 255"));
    QCOMPARE(child<QLineEdit>(QStringLiteral("addressEth"))->text(), QStringLiteral("192.168.1.50"));
    QCOMPARE(child<QSpinBox>(QStringLiteral("portEh"))->value(), 2048);
    // The console already has an address and a port, so this switch changes and marks the type.
    child<QComboBox>(QStringLiteral("typeInterface"))->setCurrentIndex(3);
    QCOMPARE(consoleOf(255)->typeConnect, quint8(3));
    QCOMPARE(window->changedConsoles(), QSet<quint8>{255});
}

void TestConsoleSettings::clickShowsTheConsole()
{
    openWindow();
    window->showNormal();
    window->resize(1280, 800);
    // The click needs a window that is really on screen, with its table laid out, for the cell's
    // position to be valid.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto *table = child<QTableView>(QStringLiteral("tablePkuInfo"));
    const int row = int(window->consoles().keys().indexOf(3));
    // visualRect() is in viewport coordinates, so the click goes to the viewport and not to the
    // table widget.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(row, 1)).center());
    QCOMPARE(child<QLineEdit>(QStringLiteral("namePKU"))->text(), QStringLiteral("Пульт 3"));
    QCOMPARE(child<QComboBox>(QStringLiteral("typeInterface"))->currentIndex(), 1);
}

void TestConsoleSettings::passwordFieldClearedQuietly()
{
    openWindow();
    auto *password = child<QLineEdit>(QStringLiteral("pOPwd"));
    password->setText(QStringLiteral("секрет"));
    // Started after the text is set, so the count covers only what choosing another console does
    // to the field.
    QSignalSpy edits(password, &QLineEdit::textChanged);
    select(255);
    QCOMPARE(password->text(), QString());
    // setText() above reached console 1 through a change signal; a signal from clearing the field
    // could be taken for typing in the same way.
    QCOMPARE(edits.count(), 0);
    QVERIFY(consoleOf(255)->pwdPKU.isEmpty());
    // The password typed went to console 1, shown at the time; the console chosen next is untouched.
    QCOMPARE(window->changedConsoles(), QSet<quint8>({1}));
}

// A type number the list does not have shows no fields and is no choice: the console keeps its type
// and is not marked, also when the list is emptied.
void TestConsoleSettings::typeOutsideTheList()
{
    openWindow();
    select(6);
    auto *type = child<QComboBox>(QStringLiteral("typeInterface"));
    // Type 9 has no entry, so the list shows no choice instead of falling back to the first one.
    QCOMPARE(type->currentIndex(), -1);
    QCOMPARE(shownFields(), 0);
    QCOMPARE(consoleOf(6)->typeConnect, quint8(9));
    select(255);
    // Going from index 1 to -1 does emit a change, so the panel has to ignore it by itself.
    type->setCurrentIndex(-1);
    QCOMPARE(consoleOf(255)->typeConnect, quint8(1));
    QVERIFY(window->changedConsoles().isEmpty());
    QVERIFY(!child<QPushButton>(QStringLiteral("btnLoadPKU"))->isHidden());
}

// With no console chosen the type list still decides which fields are shown, but has nowhere to
// store the type or its defaults.
void TestConsoleSettings::noConsoleOnlyFields()
{
    AppPaths::setDataDir(noConsoleOne.path());
    openWindow();
    auto *type = child<QComboBox>(QStringLiteral("typeInterface"));
    type->setCurrentIndex(6);
    QCOMPARE(shownFields(), ConsoleConnection::fieldsOf(6));
    QVERIFY(child<QPushButton>(QStringLiteral("btnSavePKU"))->isHidden());
    type->setCurrentIndex(1);
    QVERIFY(window->changedConsoles().isEmpty());
    QCOMPARE(consoleOf(2)->typeConnect, quint8(0));
    // Console 5 is of type 1 without an address, so a default given to the wrong console would
    // show up here.
    QCOMPARE(consoleOf(5)->addressEth, QString());
}

void TestConsoleSettings::portChooserUnchangedList()
{
    // Added before the window is made, so the chooser has the port in its list from the start.
    SerialPorts::addOfferedPort(QStringLiteral("ttyUSB1"), QStringLiteral("USB-RS232"));
    openWindow();
    auto *chooser = child<MQComBobox>(QStringLiteral("portChooser"));
    QCOMPARE(chooser->currentIndex(), -1);
    // A choice is made first, because rebuilding the list would lose it.
    chooser->setCurrentIndex(0);
    QSignalSpy cleared(chooser->model(), &QAbstractItemModel::rowsRemoved);
    // Emitted by hand in place of a mouse press. With the same ports on offer the list must be
    // left alone: no rows removed and the choice kept.
    emit chooser->signalMousePressEvent();
    QCOMPARE(cleared.count(), 0);
    QCOMPARE(chooser->currentIndex(), 0);
    // Showing a serial console, or switching to a serial type, starts the chooser with no choice.
    select(4);
    QCOMPARE(chooser->currentIndex(), -1);
    chooser->setCurrentIndex(0);
    select(255);
    // Console 255 goes from a network type to type 6, which shows the serial port group as well.
    child<QComboBox>(QStringLiteral("typeInterface"))->setCurrentIndex(6);
    QCOMPARE(chooser->currentIndex(), -1);
}

void TestConsoleSettings::storedAddress_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");

    // Types 0 to 5 store "localhost" as the numeric address, while types 6 and 7 below keep the
    // name as typed.
    for (int type = 0; type <= 5; ++type) {
        QTest::addRow("%d localhost", type) << type << "localhost" << "127.0.0.1";
        QTest::addRow("%d 127.0.0.1", type) << type << "127.0.0.1" << "127.0.0.1";
    }
    QTest::newRow("6 localhost") << 6 << "localhost" << "localhost";
    QTest::newRow("7 localhost") << 7 << "localhost" << "localhost";
    QTest::newRow("an address") << 1 << "192.168.1.50" << "192.168.1.50";
    QTest::newRow("a host name") << 3 << "moxa-1.local" << "moxa-1.local";
    // The comparison with "localhost" is case-sensitive, so this text passes through unchanged.
    QTest::newRow("upper case is a host name") << 1 << "LOCALHOST" << "LOCALHOST";
}

// Tests the conversion function alone, with no window opened.
void TestConsoleSettings::storedAddress()
{
    QFETCH(int, type);
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QCOMPARE(ConsoleConnection::storedAddress(type, typed), stored);
}

// Supplies main() with the application object the widgets need. The test slots run in the order
// they are declared, with init() and cleanup() around each one and around each data row.
QTEST_MAIN(TestConsoleSettings)
#include "tst_consolesettings.moc"
