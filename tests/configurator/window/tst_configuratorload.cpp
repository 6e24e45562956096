// The configurator reading the server's configuration in its window: the consoles, workstations and
// key holders of a site's "Base" folder compared with what the server's own loaders read from the same
// folder, the refused files named in warnings, the server's options, a reload while a warning box is
// up, and the picture of the consoles page.

#include "AccessFiles.h"
#include "AccessTables.h"
#include "AppPaths.h"
#include "BinData.h"
#include "BmPKU.h"
#include "DataFixtures.h"
#include "DeviceTexts.h"
#include "EventRecord.h"
#include "EventRelayFilter.h"
#include "LogCapture.h"
#include "Logging.h"
#include "MainWindow.h"
#include "NamedChild.h"
#include "ScreenShots.h"
#include "ScriptedDialogs.h"
#include "SerialPorts.h"
#include "SetupFixture.h"
#include "TestFolders.h"
#include "TorvSetupEntry.h"
#include "VadazPKU.h"
#include "WindowMessages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStringListModel>
#include <QTableView>
#include <QTest>

#include <memory>

using TorvSetup::VadazPKU;

namespace {

const QString program = QStringLiteral("TorvSetup");
// Each warning's title must match this text exactly, so a change of wording in the window has to
// be repeated here.
const QString refusedTitle = QStringLiteral("Не удалось загрузить файл");

// Turns a record into its payload bytes, so that one QCOMPARE covers the whole record instead of a
// list of fields. Naming the type explicitly, as in bytesOf<VadazData>(*console), takes just that
// base part of a console.
template <typename Record> QByteArray bytesOf(const Record &record)
{
    return DataFixtures::recordPayload(record);
}

// Gives only the first line of a warning. The caller appends a line break and the reason, for
// example refusedText("PKU003.bin") + '\n' + cut.
QString refusedText(const char *name)
{
    return QStringLiteral("Не удалось загрузить файл \"%1\".").arg(QLatin1String(name));
}

// Creates the parent folders first, because the tests start from an empty temporary folder. The
// file is opened without the Text flag, so "\r\n" and a byte-order mark reach the loader exactly
// as the row gives them. A failed open or a short write returns false.
bool writeText(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// The tests share one prepared site folder, but each opens its own window. A test that needs other
// files points the data folder at a temporary one, and cleanup() undoes that, so the tests do not
// depend on their order.
class TestConfiguratorLoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void consolesAsTheServerLoadsThem();
    void workstationsAsTheServerReadsThem();
    void relayGroups();
    void workstationFileMissingOrRefused();
    void keyHolders_data();
    void keyHolders();
    void options_data();
    void options();
    void emptyBaseSaysNothing();
    void reloadWhileAWarningIsUp();
    void consolesPagePicture();

private:
    // Looks in the current window, so openWindow() has to come first.
    template <typename T> T *child(const QString &name) const { return namedChild<T>(window.get(), name); }
    // The tests read tables and fields straight after this call without waiting, so they rely on
    // the configuration being loaded by the time the constructor returns. Whatever the load
    // depends on, such as the data folder, the files and the scripted dialogs, must be in place
    // before it.
    void openWindow() { window = std::make_unique<MainWindow>(); }
    // A data folder of its own for a test that must not see the fixture.
    void useOtherFolder(const QString &path) { AppPaths::setDataDir(path); }

    TestProgramFolder folder;
    QTemporaryDir registry;
    // The test framework's message handler while the program's stands in for it.
    QtMessageHandler testHandler = nullptr;
    std::unique_ptr<MainWindow> window;
};

// The preparation returns an error text, empty on success. Comparing it with an empty string
// prints the reason when the site cannot be built.
void TestConfiguratorLoad::initTestCase()
{
    QCOMPARE(SetupFixture::prepareWindowSite(folder, registry.path()), QString());
}

// Runs after each test, also after one that a failed check ended early, so whatever a test may
// leave changed is put back here and not at the end of the test.
void TestConfiguratorLoad::cleanup()
{
    // The window goes first, while the message handler, the logs and the data folder it was opened
    // with are still in place.
    window.reset();
    // Set only by the test that installs the program's handler. The exchange puts the framework's
    // handler back and leaves the member null, so the next cleanup skips this branch.
    if (testHandler) {
        closeProgramLogs();
        qInstallMessageHandler(std::exchange(testHandler, nullptr));
    }
    // A folder set by useOtherFolder() was a local of the test and is already deleted here, so the
    // path must not stay in use.
    AppPaths::setDataDir(folder.path());
}

void TestConfiguratorLoad::consolesAsTheServerLoadsThem()
{
    // Has to exist before the window opens, because the warnings come up while the window is being
    // built.
    ScriptedDialogs dialogs;
    // The program's message handler, whose critical lines show boxes of their own.
    testHandler = qInstallMessageHandler(nullptr);
    openProgramLogs();
    installWindowMessageHandler(false);
    // The number of lines already in the journal. The comparison below takes only what follows
    // them, so earlier critical lines do not matter.
    const qsizetype logged = journalTexts(QStringLiteral("Critical.log")).size();
    openWindow();

    // Consoles 1 and 255; 000 and 256 are no console numbers; 003 is cut short and 007 has no password
    // file: each of those two is named once, in file order, with the reason the loader logged, in one
    // box, and is no console.
    QCOMPARE(window->consoles().keys(), QList<quint8>({1, 255}));
    // Checked before the loop, so that at(0) and at(1) below are sure to exist.
    QCOMPARE(dialogs.count(), 2);
    for (int i = 0; i < 2; ++i) {
        const Dialogs::Request request = dialogs.asked().at(i);
        QCOMPARE(request.kind, Dialogs::Warning);
        QCOMPARE(request.title, refusedTitle);
        QCOMPARE(request.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(request.defaultButton, QMessageBox::NoButton);
    }
    // The reasons name the files through the loaders' own path functions. Console 3 fails on its
    // data file and console 7 on its password file, although both warnings begin with the name of
    // the PKU file.
    const QString cut = QStringLiteral("Данные файла повреждены или неполны: %1").arg(pkuFileName(3));
    const QString missing =
        QStringLiteral("Файл не прочитан (нет такого файла или папки): %1").arg(pwdFileName(7));
    QCOMPARE(dialogs.asked().at(0).text, refusedText("PKU003.bin") + QLatin1Char('\n') + cut);
    QCOMPARE(dialogs.asked().at(1).text, refusedText("PKU007.bin") + QLatin1Char('\n') + missing);
    // The log keeps the loaders' lines with their tags.
    QCOMPARE(journalTexts(QStringLiteral("Critical.log")).mid(logged),
             QStringList({QStringLiteral("[loadVadazData] ") + cut,
                          QStringLiteral("[bindata::loadBinFile] ") + missing}));

    // The records are the server's: the same loaders, the same bytes, the same stamps.
    for (const quint8 number : {quint8(1), quint8(255)}) {
        // value() would give a null pointer for an unknown number. The comparison of the keys
        // above has already ended the test if 1 or 255 is missing.
        const VadazPKU *console = window->consoles().value(number);
        QCOMPARE(console->pku, quint16(number));
        VadazData record;
        VadazPaswd passwords;
        QVERIFY(loadVadazData(record, pkuFileName(number)));
        QVERIFY(loadVadazPaswd(passwords, pwdFileName(number)));
        QCOMPARE(bytesOf<VadazData>(*console), bytesOf(record));
        QCOMPARE(bytesOf<VadazPaswd>(*console), bytesOf(passwords));
        // The stamp is read through the data base and the loaded size through the password base,
        // each compared with the record that the matching loader filled.
        QCOMPARE(static_cast<const VadazData &>(*console).fileStamp, record.fileStamp);
        QCOMPARE(static_cast<const VadazPaswd &>(*console).loadedSize, passwords.loadedSize);
    }
    const VadazPKU &last = *window->consoles().value(255);
    // Compared with the fixture itself as well, since the window and the loader would still agree
    // with each other if both read the file wrongly.
    QCOMPARE(bytesOf<VadazData>(last), bytesOf(SetupFixture::console255()));
    // Loading fills the consoles without marking any of them as changed.
    QVERIFY(window->changedConsoles().isEmpty());
    // The look-ups the configurator's tables name a console's objects with.
    QCOMPARE(deviceDescription(last, last.pku, 0), QStringLiteral("ПКУ 0/255"));
    QCOMPARE(deviceDescription(last, last.pku, 1), QStringLiteral("Сигма-20 проходной"));
    QCOMPARE(deviceDescription(last, last.pku, 2), QString());
    QCOMPARE(partDescription(last, 3), QStringLiteral("Проходная"));
    // The same part number is looked up in both consoles: 100 has a name in console 1 and gives an
    // empty text in console 255, so the look-up must stay within the console it is given.
    QCOMPARE(partDescription(*window->consoles().value(1), 100), QStringLiteral("Первый этаж"));
    QCOMPARE(partDescription(last, 100), QString());
    // The zone leads to partition 3, the one whose description was found above.
    QCOMPARE(partitionOf(last, PartitionOf::Zone, 0x0102), quint16(3));

    // Both lists show them; console 1 is selected and its settings are in the fields.
    auto *table = child<QTableView>(QStringLiteral("tablePkuInfo"));
    QCOMPARE(table->model()->rowCount(), 2);
    // Rows follow the ascending console numbers, so row 0 is console 1 and row 1 is console 255.
    QCOMPARE(table->model()->index(1, 0).data().toString(), QStringLiteral("255"));
    QCOMPARE(table->model()->index(1, 3).data().toString(), QStringLiteral("192.168.1.50"));
    QCOMPARE(child<QTableView>(QStringLiteral("tableViewPKU"))->model()->rowCount(), 2);
    QCOMPARE(table->selectionModel()->currentIndex().row(), 0);
    QVERIFY(table->selectionModel()->isRowSelected(0));
    QCOMPARE(child<QLineEdit>(QStringLiteral("namePKU"))->text(), QStringLiteral("Пульт 1, главный корпус"));
    QCOMPARE(child<QLineEdit>(QStringLiteral("portRS"))->text(), QStringLiteral("ttyUSB0"));
    QCOMPARE(child<QComboBox>(QStringLiteral("rateRS"))->currentText(), QStringLiteral("9600"));
    QCOMPARE(child<QSpinBox>(QStringLiteral("addressRS"))->value(), 127);
}

// Both sides read the same file, the configurator into its own tables and the server into
// AccessTables. Tables of the same shape are compared directly. Identifiers and addresses are held
// differently and are converted first.
void TestConfiguratorLoad::workstationsAsTheServerReadsThem()
{
    openWindow();
    const WorkstationFile &tables = window->workstationTables();
    AccessTables server;
    server.loadWorkstations(WorkstationFile::filePath(folder.path()), 1000);

    QCOMPARE(tables.armNames, server.workstationNames);
    QCOMPARE(tables.armIdent, server.workstationIdent);
    QCOMPARE(tables.armPasswords, server.workstationSecrets);
    QCOMPARE(tables.armPkus, server.workstationConsoles);
    QCOMPARE(tables.armPlans, server.workstationPlans);
    QCOMPARE(tables.armGroups, server.workstationRelayGroup);
    QCOMPARE(tables.groupCodes, server.relayGroupCodes);
    // The server keeps ARMIDs inverted (empty ones name no workstation) and addresses resolved.
    QMap<QString, quint8> byArmid;
    for (auto it = tables.armIdentifiers.cbegin(); it != tables.armIdentifiers.cend(); ++it) {
        // Turns number to ARMID into ARMID to number. Without the check for empty text, all
        // workstations lacking an identifier would collapse into one entry under the empty key.
        if (!it.value().isEmpty())
            byArmid.insert(it.value(), it.key());
    }
    QCOMPARE(byArmid, server.workstationByArmid);
    QList<quint8> addressed;
    for (auto it = tables.armAddresses.cbegin(); it != tables.armAddresses.cend(); ++it) {
        if (it.value().isEmpty())
            continue;
        addressed << it.key();
        // QHostAddress parses a written numeric address and resolves no names, so this comparison
        // needs numeric addresses in the fixture.
        QCOMPARE(server.workstationAddresses.value(it.key()), QList<QHostAddress>{QHostAddress(it.value())});
    }
    // The server must hold the same workstations and no others; looking up only the known numbers
    // would not reveal an extra entry.
    QCOMPARE(addressed, server.workstationAddresses.keys());
    QCOMPARE(addressed, QList<quint8>({1, 200}));
    // Workstation 200, beyond the signed byte, is read as the server reads it.
    QCOMPARE(tables.armNames.value(200), QStringLiteral("АРМ 200"));
    // Group 254 is "Пожарная часть", as the table of group numbers in relayGroups() shows.
    QCOMPARE(tables.armGroups.value(200), quint8(254));
}

void TestConfiguratorLoad::relayGroups()
{
    openWindow();
    const WorkstationFile &tables = window->workstationTables();
    // The fixed groups take their own numbers even where the file says otherwise; group 254 stays 254.
    QCOMPARE(tables.groupNumbers, (QMap<QString, quint8>{{QStringLiteral("Не транслировать"), 1},
                                                         {QStringLiteral("Охрана"), 2},
                                                         {QStringLiteral("Пожарная часть"), 254},
                                                         {QStringLiteral("Транслировать все"), 0}}));
    auto *groups =
        qobject_cast<QStringListModel *>(child<QListView>(QStringLiteral("listAccessARM"))->model());
    // The keys of a QMap are sorted, so the list shows the groups by name and not by number: "Не
    // транслировать" (1) comes first and "Транслировать все" (0) last.
    QCOMPARE(groups->stringList(), tables.groupNumbers.keys());
    // These buttons start disabled after a load. The name doubles as the failure message and tells
    // which one was enabled.
    for (const char *name : {"armSave", "armLoad", "accessArmDel"})
        QVERIFY2(!child<QPushButton>(QString::fromLatin1(name))->isEnabled(), name);
    QVERIFY(!child<QWidget>(QStringLiteral("widgetAccessArm"))->isEnabled());

    // A group's codes are the objects the server withholds from the group's workstations.
    AccessTables server;
    server.loadWorkstations(WorkstationFile::filePath(folder.path()), 1000);
    // Builds the image of an event with only its code, device and unit set, which is what the
    // checks below vary to address an object.
    const auto record = [](quint8 device, quint8 unit) {
        EventRecord r;
        r.data.event = 1;
        r.data.device = device;
        r.data.unit = unit;
        return r.toBytes();
    };
    for (auto group = tables.groupCodes.cbegin(); group != tables.groupCodes.cend(); ++group) {
        // Finds a workstation of the group by searching the map backwards. key() returns 0 when no
        // workstation belongs to the group.
        const quint8 workstation = tables.armGroups.key(group.key());
        const EventRelayFilter filter(server, workstation);
        for (const quint32 code : group.value()) {
            // The low byte of a code is the unit, the next the device and the third the console:
            // 0x00010203 is unit 3 of device 2 on console 1. The fourth byte is no part of the
            // object's address.
            const QByteArray image = record(quint8(code >> 8), quint8(code));
            const quint8 console = quint8(code >> 16);
            // Puts the three parts together again through the filter's own function, which shows
            // that the split above matches the filter's layout. The mask drops the top byte from
            // both sides.
            QCOMPARE(EventRelayFilter::objectCode(console, image) & 0xFFFFFF, code & 0xFFFFFF);
            // Withholding is checked only for codes whose top byte and unit are both 0. 0x00010200
            // would be tested here, while 0x00010203 gets only the layout check above.
            if (code >> 24 == 0 && (code & 0xFF) == 0)
                QVERIFY(!filter.forwards(console, image));
        }
        // The counterpart: an object of console 9 must pass for every group, so a filter that
        // withheld everything would fail here.
        QVERIFY(filter.forwards(9, record(1, 0)));
    }
}

// Takes one window through three states of the file in turn: loaded, refused and missing. A
// refused file keeps the tables, while a missing one empties them, so the order of the steps
// matters.
void TestConfiguratorLoad::workstationFileMissingOrRefused()
{
    QTemporaryDir other;
    useOtherFolder(other.path());
    QVERIFY(SetupFixture::access().write(other.path()));
    openWindow();
    QCOMPARE(window->workstationTables().armNames.size(), 3);

    // A file that does not load (format 11) leaves the tables as they were.
    const QString path = WorkstationFile::filePath(other.path());
    QByteArray payload = SetupFixture::access().workstationPayload();
    // Only the first byte differs from the payload that loaded a moment ago, so the refusal can
    // come from nothing else.
    payload[0] = 11;
    QVERIFY(DataFixtures::writeDataFile(path, bindata::WorkstationAccessFile, payload));
    // The slot is called by name because the button starts disabled and a click would do nothing.
    // invokeMethod returns false if the slot does not exist, so a renamed slot fails here instead
    // of leaving the tables trivially unchanged.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "on_armLoad_clicked"));
    QCOMPARE(window->workstationTables().armNames.size(), 3);
    QCOMPARE(window->workstationTables().groupNumbers.value(QStringLiteral("Пожарная часть")), quint8(254));

    // No file: no workstations, only the two fixed groups.
    QVERIFY(QFile::remove(path));
    QVERIFY(QMetaObject::invokeMethod(window.get(), "on_armLoad_clicked"));
    QVERIFY(window->workstationTables().armNames.isEmpty());
    QVERIFY(window->workstationTables().groupCodes.isEmpty());
    // "Охрана" and "Пожарная часть" are gone with the file; numbers 1 and 0 remain without it.
    QCOMPARE(window->workstationTables().groupNumbers,
             (QMap<QString, quint8>{{QStringLiteral("Не транслировать"), 1},
                                    {QStringLiteral("Транслировать все"), 0}}));
}

// A null array and an empty one mean different things in these rows: isNull() decides whether a
// file is written and whether a code is looked up. A row with a code must give all five fields, as
// they are read by index.
void TestConfiguratorLoad::keyHolders_data()
{
    QTest::addColumn<QByteArray>("file");    // null: no file
    QTest::addColumn<QByteArray>("code");    // the code looked at; null: the file gives no key
    QTest::addColumn<QStringList>("fields"); // name, note, department, position, personnel number
    QTest::addColumn<int>("keys");

    QTest::newRow("no file") << QByteArray() << QByteArray() << QStringList() << 0;
    // Codes are stored in lower case: A1B2C3 in the file is found as a1b2c3.
    QTest::newRow("the configurator's line")
        << QByteArray("0000000000A1B2C3,\"Иванов Иван Иванович\"\n") << QByteArray("0000000000a1b2c3")
        << QStringList{QStringLiteral("Иванов Иван Иванович"), {}, {}, {}, {}} << 1;
    // Blanks before the code, after the name and at the end of the line are dropped along with the
    // carriage return, and the two blanks inside the name become one.
    QTest::newRow("blanks at the ends and inside")
        << QByteArray("  00000000000000FF,\"Петров  Пётр \"  \r\n") << QByteArray("00000000000000ff")
        << QStringList{QStringLiteral("Петров Пётр"), {}, {}, {}, {}} << 1;
    // Only a quote at a field's start quotes it: a blank before it keeps the quotes in the name, as the
    // server reads it.
    QTest::newRow("blanks around the comma")
        << QByteArray("00000000000000FE , \"Петров\"\n") << QByteArray("00000000000000fe ")
        << QStringList{QStringLiteral("\"Петров\""), {}, {}, {}, {}} << 1;
    // The code and the five fields fill all six columns. Inside quotes a doubled quote stands for
    // one, so "пропуск ""гостевой""" gives пропуск "гостевой". The last column needs no quotes.
    QTest::newRow("six fields, doubled quotes")
        << QByteArray(
               "0123456789ABCDEF,\"Сидорова А.\",\"пропуск \"\"гостевой\"\"\",\"Склад\",\"Кладовщик\",1042\n")
        << QByteArray("0123456789abcdef")
        << QStringList{QStringLiteral("Сидорова А."), QStringLiteral("пропуск \"гостевой\""),
                       QStringLiteral("Склад"), QStringLiteral("Кладовщик"), QStringLiteral("1042")}
        << 1;
    QTest::newRow("seventh field ignored")
        << QByteArray("00000000000000AB,\"Орлов\",\"\",\"\",\"\",7,лишнее\n")
        << QByteArray("00000000000000ab")
        << QStringList{QStringLiteral("Орлов"), {}, {}, {}, QStringLiteral("7")} << 1;
    // The literal is split after the mark because a hexadecimal escape takes every hex digit that
    // follows; joined up, the zeros of the code would become part of \xBF. The mark itself must
    // not end up in the code.
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF"
                                                   "00000000000000AA,\"Смирнов\"\n")
                                     << QByteArray("00000000000000aa")
                                     << QStringList{QStringLiteral("Смирнов"), {}, {}, {}, {}} << 1;
    // A code without a name still counts as a key, with all five fields empty.
    QTest::newRow("code alone") << QByteArray("00000000000000AC\n") << QByteArray("00000000000000ac")
                                << QStringList{{}, {}, {}, {}, {}} << 1;
    // A name without a code makes no key, and neither does an empty line or one of blanks only.
    QTest::newRow("no code, empty line")
        << QByteArray(",\"Без кода\"\n\n   \n") << QByteArray() << QStringList() << 0;
    // Both lines name one key, since case is ignored. The later line replaces only what it fills
    // in: the name becomes "Козлов К." and the department "Пост 2", while its empty note leaves
    // "ночная смена" in place.
    QTest::newRow("a later line of the code")
        << QByteArray("00000000000000AD,\"Козлов\",\"ночная смена\",\"Охрана\"\n"
                      "00000000000000ad,\"Козлов К.\",\"\",\"Пост 2\"\n")
        << QByteArray("00000000000000ad")
        << QStringList{QStringLiteral("Козлов К."),
                       QStringLiteral("ночная смена"),
                       QStringLiteral("Пост 2"),
                       {},
                       {}}
        << 1;
    // Codes are not checked here: the row stays for the keys page, which never makes it a file name.
    QTest::newRow("not a key code") << QByteArray("../x,\"Не код\"\n") << QByteArray("../x")
                                    << QStringList{QStringLiteral("Не код"), {}, {}, {}, {}} << 1;
}

void TestConfiguratorLoad::keyHolders()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, code);
    QFETCH(QStringList, fields);
    QFETCH(int, keys);

    QTemporaryDir other;
    useOtherFolder(other.path());
    const QString path = KeyHolderFile::filePath();
    // The path comes from the data folder set just before, so useOtherFolder() must run first.
    QCOMPARE(path, other.path() + QStringLiteral("/Base/KEYS/keys.csv"));
    if (!file.isNull())
        QVERIFY(writeText(path, file));
    openWindow();

    // The window offers the names both on their own and within the full set of fields; the two
    // must agree in size and content.
    QCOMPARE(window->keyHolderNames().size(), keys);
    const KeyHolders &holders = window->keyHolderFields();
    QCOMPARE(holders.names.size(), keys);
    if (!code.isNull()) {
        QVERIFY2(window->keyHolderNames().contains(code), code.constData());
        QCOMPARE(window->keyHolderNames().value(code), fields.at(0));
        QCOMPARE(holders.names.value(code), fields.at(0));
        QCOMPARE(holders.notes.value(code), fields.at(1));
        QCOMPARE(holders.departments.value(code), fields.at(2));
        QCOMPARE(holders.positions.value(code), fields.at(3));
        QCOMPARE(holders.personnelNumbers.value(code), fields.at(4));
    }

    // The server reads the same holders.
    AccessTables server;
    server.loadKeys(path);
    QCOMPARE(window->keyHolderNames(), server.keyHolders);
    for (auto it = holders.names.cbegin(); it != holders.names.cend(); ++it) {
        // value() gives an empty text for a missing entry, so it makes no difference if one side
        // stores an empty field and the other stores nothing.
        QCOMPARE(server.keyNotes.value(it.key()), holders.notes.value(it.key()));
        QCOMPARE(server.keyDepartments.value(it.key()), holders.departments.value(it.key()));
        QCOMPARE(server.keyPositions.value(it.key()), holders.positions.value(it.key()));
    }
}

void TestConfiguratorLoad::options_data()
{
    QTest::addColumn<QByteArray>("ini"); // null: no file
    QTest::addColumn<QList<int>>(
        "values"); // serverPort, webPort, serverPortPKU, nonResponse, hysteresisADC, pkuSKUD
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("onlyInPartition");

    // In the order of the "values" column, which must match the list of field names in options();
    // the two are compared by position.
    const QList<int> defaults{54321, 54322, 54323, 20, 3, 1};
    QTest::newRow("no file: the defaults") << QByteArray() << defaults << false << true;
    QTest::newRow("an empty group: the defaults") << QByteArray("[Options]\n") << defaults << false << true;
    QTest::newRow("as written")
        << QByteArray("[Options]\nserverPort=55001\nwebPort=55002\nserverPortPKU=55003\nwebTls=true\n"
                      "nonResponse=30\nhysteresisADC=5\npkuSKUD=255\nonlyShInPart=0\n")
        << QList<int>{55001, 55002, 55003, 30, 5, 255} << true << false;
    // The writer stores the tick as the check state.
    QTest::newRow("onlyShInPart 2") << QByteArray("[Options]\nonlyShInPart=2\nwebTls=1\n") << defaults << true
                                    << true;
    // Each number is raised to the lowest its field allows: port 80 becomes 2000, the other two
    // ports stop at 0 and nonResponse goes from 1 to 3.
    QTest::newRow("below the ranges")
        << QByteArray(
               "[Options]\nserverPort=80\nwebPort=-1\nserverPortPKU=-5\nnonResponse=1\nhysteresisADC=0\n"
               "pkuSKUD=0\n")
        << QList<int>{2000, 0, 0, 3, 1, 1} << false << true;
    // Each number is lowered to its field's maximum: even 65535 becomes 65534, and nonResponse
    // stops at 99 while hysteresisADC and pkuSKUD stop at 255.
    QTest::newRow("above the ranges")
        << QByteArray("[Options]\nserverPort=70000\nwebPort=65535\nserverPortPKU=99999\nnonResponse=256\n"
                      "hysteresisADC=300\npkuSKUD=256\n")
        << QList<int>{65534, 65534, 65534, 99, 255, 255} << false << true;
    // A text that is no number ends at the field's minimum and not at its default: serverPort
    // shows 2000 instead of 54321, and nonResponse 3 instead of 20. Keys that are absent, such as
    // webPort, still take their defaults.
    QTest::newRow("not numbers")
        << QByteArray("[Options]\nserverPort=port\nnonResponse=many\nwebTls=false\nonlyShInPart=false\n")
        << QList<int>{2000, 54322, 54323, 3, 3, 1} << false << false;
}

void TestConfiguratorLoad::options()
{
    QFETCH(QByteArray, ini);
    QFETCH(QList<int>, values);
    QFETCH(bool, tls);
    QFETCH(bool, onlyInPartition);

    QTemporaryDir other;
    useOtherFolder(other.path());
    if (!ini.isNull())
        QVERIFY(writeText(other.filePath(QStringLiteral("Base/config.ini")), ini));
    openWindow();
    QList<int> shown;
    for (const char *name :
         {"serverPort", "webPort", "serverPortPKU", "nonResponse", "hysteresisADC", "pkuSKUD"})
        shown << child<QSpinBox>(QString::fromLatin1(name))->value();
    // Compared as one list, so a failure shows the first position that differs; count it along the
    // names above.
    QCOMPARE(shown, values);
    QCOMPARE(child<QCheckBox>(QStringLiteral("cbTls"))->isChecked(), tls);
    QCOMPARE(child<QCheckBox>(QStringLiteral("onlyShInPart"))->isChecked(), onlyInPartition);
    // Reading writes nothing.
    QCOMPARE(QFile::exists(other.filePath(QStringLiteral("Base/config.ini"))), !ini.isNull());
}

void TestConfiguratorLoad::emptyBaseSaysNothing()
{
    QTemporaryDir other;
    useOtherFolder(other.path());
    // The folder exists but holds nothing, so a site that has not been set up yet must open
    // without a single warning.
    QVERIFY(QDir(other.path()).mkpath(QStringLiteral("Base")));
    ScriptedDialogs dialogs;
    openWindow();
    QCOMPARE(dialogs.count(), 0);
    QVERIFY(window->consoles().isEmpty());
    QCOMPARE(child<QTableView>(QStringLiteral("tablePkuInfo"))->model()->rowCount(), 0);
    QCOMPARE(child<QTableView>(QStringLiteral("tableViewPKU"))->model()->rowCount(), 0);
    QVERIFY(!child<QTableView>(QStringLiteral("tablePkuInfo"))->selectionModel()->currentIndex().isValid());
    QVERIFY(window->keyHolderNames().isEmpty());
    QCOMPARE(window->workstationTables().groupNumbers.size(), 2);
}

// While a warning box runs its own event loop the window repaints: the views must read the consoles
// just loaded, never the ones the reload deletes (under AddressSanitizer a read of those fails).
void TestConfiguratorLoad::reloadWhileAWarningIsUp()
{
    ScriptedDialogs dialogs;
    openWindow();
    window->showNormal();
    window->resize(1280, 800);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // These pointers are kept only to be compared by address. The reload deletes the consoles
    // behind them, so they must not be dereferenced afterwards.
    const QList<VadazPKU *> before = window->consoles().values();
    auto *table = child<QTableView>(QStringLiteral("tablePkuInfo"));
    auto *model = qobject_cast<BmPKU *>(table->model());
    QVERIFY(model);

    int repaints = 0;
    // Runs while each box is up, in the middle of the reload. A failed check inside leaves only
    // this function, but the test is still recorded as failed.
    dialogs.whileShown([&](const Dialogs::Request &) {
        // grab() paints the window at once, so the views have to read their model at this very
        // moment.
        const QImage shown = window->grab().toImage();
        ++repaints;
        QVERIFY(!ScreenShots::isBlank(shown));
        for (int row = 0; row < model->rowCount(); ++row) {
            QVERIFY(!before.contains(model->consoleAt(row)));
            // The row the model shows and the window's own map must lead to the same console
            // object, not merely to equal ones.
            QCOMPARE(model->consoleAt(row), window->consoles().value(model->numberAt(row)));
        }
    });
    // Forgets the two warnings raised when the window opened, so the count below belongs to the
    // reload alone. The function set above stays in force.
    dialogs.clear();
    QTest::mouseClick(child<QPushButton>(QStringLiteral("btnLoadPKU_2")), Qt::LeftButton);
    // One repaint for each refused console, 3 and 7. Without this count the checks inside the
    // function could pass by never having run.
    QCOMPARE(repaints, 2);
    QCOMPARE(dialogs.count(), 2);
    QCOMPARE(window->consoles().keys(), QList<quint8>({1, 255}));
    QCOMPARE(model->rowCount(), 2);
    QCOMPARE(model->index(1, 1).data().toString(), QStringLiteral("Пульт 255, проходная"));
}

void TestConfiguratorLoad::consolesPagePicture()
{
    // Answers the warnings for the refused consoles, which would otherwise wait for a user during
    // the opening of the window.
    ScriptedDialogs dialogs;
    // Offered before the window opens, so that the port named in console 1's settings is among the
    // available ones when the page is filled.
    SerialPorts::addOfferedPort(QStringLiteral("ttyUSB0"), QStringLiteral("USB-RS232"));
    openWindow();
    window->showNormal();
    window->resize(1440, 900);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    child<QStackedWidget>(QStringLiteral("stackedWidget"))->setCurrentIndex(0);
    // Lets the page change and the pending layout and painting finish before the picture is taken.
    QCoreApplication::processEvents();
    TORV_SAVE_SCREEN(window.get(), program, QStringLiteral("torvsetup-consoles-loaded"));
    // The offered ports are not tied to the window, so they are cleared here to keep them out of
    // other tests.
    SerialPorts::clearOfferedPorts();
}

QTEST_MAIN(TestConfiguratorLoad)
#include "tst_configuratorload.moc"
