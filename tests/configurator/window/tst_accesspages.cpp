// The workstation and operator pages of the window over a site's "Base" folder: the operators file as
// AccessFiles writes it and its damaged copies, the access-level and relay-group lists with the trees
// they drive (choosing, renaming, a name typed into a new row), the pages' Save and Load buttons, the
// workstation's plan marks, and the pictures of both pages.

#include "AccessFiles.h"
#include "AppPaths.h"
#include "BinData.h"
#include "BmARM.h"
#include "BmAccessArm.h"
#include "BmAccessOperator.h"
#include "BmAccessOperatorRl.h"
#include "BmOperator.h"
#include "CellTyping.h"
#include "DataFixtures.h"
#include "MainWindow.h"
#include "MarkIcons.h"
#include "NamedChild.h"
#include "PlanFixtures.h"
#include "ScreenShots.h"
#include "ScriptedDialogs.h"
#include "SetupFixture.h"
#include "TestFolders.h"
#include "TorvSetupEntry.h"
#include "VadazPKU.h"

#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTreeView>

#include <memory>

namespace {

// Serves as the application name and as the program name under which the pictures are saved.
const QString program = QStringLiteral("TorvSetup");
// Tests recognise a refused file by counting dialogs with this title.
const QString refusedTitle = QStringLiteral("Не удалось загрузить файл");
// These uids must agree in three places: the plan files, the "Maps" list of the settings and the
// workstations' plan lists.
const QString planA = QStringLiteral("S0000000000A");
const QString planB = QStringLiteral("S0000000000B");

// Device in the high byte, element in the low one: key(2, 1) is 0x0201, or 513.
quint16 key(quint8 device, quint8 element)
{
    return quint16(device << 8 | element);
}

// Level in the high byte, console in the low one: rightsKey(5, 1) is 0x0501, or 1281. The type is
// the same as that of key(), so the compiler does not notice one used for the other.
quint16 rightsKey(quint8 level, quint8 console)
{
    return quint16(level << 8 | console);
}

// Console 1 of the site: a loop device with eight zones and two relays in two partitions, a reader
// controller and a relay module.
VadazData headOffice()
{
    // The connection and version stay those of consoleOne(); the devices and what hangs on them
    // are replaced below.
    VadazData d = SetupFixture::consoleOne();
    // devType leads from a device to its type number and typeName from that number to a name:
    // device 2 has type 16, which is "КД-2".
    d.devType = {{1, 2}, {2, 16}, {3, 7}};
    d.typeName = {{2, QStringLiteral("Сигма-20П")}, {16, QStringLiteral("КД-2")}, {7, QStringLiteral("РМ-4")}};
    d.devDescr = {{1, QStringLiteral("Первый этаж")}, {2, QStringLiteral("Проходная")}, {3, QStringLiteral("Щит")}};
    d.devSh = {{1, {1, 2, 3, 4, 5, 6, 7, 8}}};
    d.devRl = {{1, {1, 2}}, {3, {1, 2, 3, 4}}};
    d.devRd = {{2, {1, 2}}};
    d.devEx.clear();
    d.partName = {{1, QStringLiteral("Склад")}, {2, QStringLiteral("Офис")}};
    d.shPart.clear();
    // The loop below takes one name for each of the eight zones, so the list must not be shorter.
    const QStringList rooms{"Ворота", "Окно склада", "Дверь склада", "Дымовой извещатель",
                            "Дверь офиса", "Окно офиса", "Серверная", "Бухгалтерия"};
    d.shDescr.clear();
    for (quint8 z = 1; z <= 8; ++z) {
        // Zones 1 to 4 go to partition 1 and 5 to 8 to partition 2. The names count from 0, so
        // zone 5 takes rooms.at(4), "Дверь офиса".
        d.shPart.insert(key(1, z), z <= 4 ? 1 : 2);
        d.shDescr.insert(key(1, z), rooms.at(z - 1));
    }
    // Relays 3 and 4 of device 3 are listed in devRl but have no description here.
    d.rlDescr = {{key(1, 1), QStringLiteral("Сирена")}, {key(1, 2), QStringLiteral("Табло")},
                 {key(3, 1), QStringLiteral("Освещение")}, {key(3, 2), QStringLiteral("Вентиляция")}};
    d.rdDescr = {{key(2, 1), QStringLiteral("Вход")}, {key(2, 2), QStringLiteral("Выход")}};
    // Called once the maps hold their final contents, so that what it derives fits these devices
    // and not the sample's.
    d.rebuildIndexes();
    return d;
}

// The access files of the site: the workstations of the fixture with plans of their own, and operators
// with levels stored out of name order (level 0 under another name).
AccessFiles siteAccess()
{
    AccessFiles a = SetupFixture::access();
    // Replaces the fixture's plan names with the uids of plans that initTestCase() really writes.
    a.workstationPlans = {{1, {planA}}, {200, {planA, planB}}};
    // A code is console << 16 | device << 8 | element, with element 0 for a whole device: the
    // first is 0x010103, zone 3 of device 1, and the second 0x010300, all of device 3. The insert
    // replaces the codes the fixture gave group 2.
    a.relayGroupCodes.insert(2, {1u << 16 | 1u << 8 | 3u, 1u << 16 | 3u << 8});
    // The arguments are number, name, password, level and priority. Operators 3 and 4 share a
    // surname, which gives the sorted table a tie, and operator 4 takes the default priority.
    a.addOperator(1, QStringLiteral("Сидоров"), QStringLiteral("1111"), 5, 20);
    a.addOperator(2, QStringLiteral("Алексеева"), QStringLiteral("2222"), 3, 200);
    a.addOperator(3, QStringLiteral("Петров"), QStringLiteral("3333"), 1, 255);
    a.addOperator(4, QStringLiteral("Петров"), QStringLiteral("4444"), 0);
    // Level 1 has a name of its own here too, while operatorsLoad() expects to see the fixed
    // "Разрешить все".
    a.levelNames = {{0, QStringLiteral("Никаких прав")}, {1, QStringLiteral("Все права")},
                    {5, QStringLiteral("Ночная смена")}, {3, QStringLiteral("Дневная смена")}};
    // Level 5 may arm the four zones of partition 1 and disarm one of them, and control relay 1/1
    // and reader 2/1.
    a.levelZoneRights = {{rightsKey(5, 1), {{key(1, 1), 3}, {key(1, 2), 1}, {key(1, 3), 1}, {key(1, 4), 1}}},
                         {rightsKey(3, 1), {{key(1, 5), 2}}}};
    // The outer key picks level and console, the inner one device and element, so this gives level
    // 5 the value 1 on relay 1 of device 1 of console 1.
    a.levelRelayRights = {{rightsKey(5, 1), {{key(1, 1), 1}}}};
    a.levelReaderRights = {{rightsKey(5, 1), {{key(2, 1), 1}}}};
    return a;
}

// An unreadable file gives an empty array just as an empty one does, so users of the result check
// that it is not empty.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opening for writing cuts the file to nothing first, so a shorter damaged copy leaves no tail of
// the good file behind it. The folder must exist already.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Types a name into a row of a list, then lets the list take the texts it is rebuilt with.
bool typeIntoList(QListView *list, const QModelIndex &index, const QString &text)
{
    const bool typed = typeIntoCell(list, index, text);
    // Without this the model could still hold the texts from before the rebuild when the caller
    // reads it. A rename can move rows, so a row number taken before the call may stand for
    // another name after it.
    QCoreApplication::processEvents();
    return typed;
}

// Takes column 0 of the top-level rows in model order, so a comparison with the result checks the
// order as well as the texts.
QStringList strings(const QAbstractItemModel *model)
{
    QStringList texts;
    for (int row = 0; row < model->rowCount(); ++row)
        texts << model->index(row, 0).data().toString();
    return texts;
}

} // namespace

// Runs each test against a window of its own. initTestCase() prepares the program folder once,
// with consoles, passwords, plans and settings that all tests share; init() then writes the access
// files anew and sets up the scripted dialogs. A test calls openWindow() itself, which lets it
// change the files before the window reads them. cleanup() destroys window and dialogs, but a
// change to the shared consoles or plans would carry over into later tests.
class TestAccessPages : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this once before the tests, and init() and cleanup() around each test and each
    // data row. The other private slots run as tests in the order they are declared.
    void initTestCase();
    void init();
    void cleanup();
    void operatorsLoad();
    void missingFileLeavesTheFixedLevels();
    // The suffix ties this to the slot of the same name, which runs once for each row added here.
    void damagedCopiesChangeNothing_data();
    void damagedCopiesChangeNothing();
    void levelChoiceDrivesTheTrees();
    void loadClearsTheLevelChoice();
    void levelRenameAndNewRow();
    void relayGroupChoice();
    void relayGroupRenameAndNewRow();
    void workstationEditEnablesSave();
    void workstationPlanMarks();
    void workstationPagePictures();
    void operatorPagePictures();

private:
    // Searches the current window, so it can be used only after openWindow(), and the name must be
    // the widget's object name.
    template <typename T> T *child(const QString &name) const { return namedChild<T>(window.get(), name); }
    void openWindow();
    QString operatorsPath() const { return OperatorsFile::filePath(folder.path()); }
    QListView *levelList() const { return child<QListView>(QStringLiteral("listAccessOperator")); }
    QListView *groupList() const { return child<QListView>(QStringLiteral("listAccessARM")); }
    BmAccessOperator *zoneTree() const;
    BmAccessOperatorRl *relayTree() const;
    BmAccessArm *groupTree() const;
    void chooseLevel(const QString &name);
    void chooseGroup(const QString &name);
    // isEnabled() gives the effective state: a widget inside a disabled parent counts as disabled
    // too.
    bool enabled(const char *name) const { return child<QWidget>(QString::fromLatin1(name))->isEnabled(); }

    // Members are destroyed in reverse order, so a window that is still open goes before the
    // dialogs and the folders it works with.
    TestProgramFolder folder;
    QTemporaryDir registry;
    // Made in init(), before there is a window, so dialogs raised while the window is being built
    // are counted too.
    std::unique_ptr<ScriptedDialogs> dialogs;
    std::unique_ptr<MainWindow> window;
};

void TestAccessPages::initTestCase()
{
    QCoreApplication::setApplicationName(program);
    setTorvSetupIdentity();
    qputenv("TORV_SERVICE_REGISTRY", registry.path().toUtf8());
    QVERIFY(folder.copyShippedData());
    AppPaths::setDataDir(folder.path());
    QCOMPARE(prepareConfiguratorData(folder.path()), QString());
    // The site is put together here and not by writeBase(): it needs the richer console 1 for the
    // trees, and it has no refused consoles whose dialogs would disturb the counts.
    QVERIFY(!DataFixtures::writeConsole(folder.path(), 1, headOffice()).isEmpty());
    QVERIFY(!DataFixtures::writePasswords(folder.path(), 1, SetupFixture::passwordsOne()).isEmpty());
    QVERIFY(!DataFixtures::writeConsole(folder.path(), 255, SetupFixture::console255()).isEmpty());
    QVERIFY(!DataFixtures::writePasswords(folder.path(), 255, SetupFixture::passwords255()).isEmpty());
    QVERIFY(PlanFixtures::writePlan(planA, QStringLiteral("Первый этаж"), QSize(64, 48)));
    QVERIFY(PlanFixtures::writePlan(planB, QStringLiteral("Проходная"), QSize(64, 48)));
    QSettings config(MainWindow::configFilePath(), QSettings::IniFormat);
    // The window's settings list the plans as an array of two entries, each holding the uid of a
    // plan file written above.
    config.beginWriteArray(QStringLiteral("Maps"), 2);
    config.setArrayIndex(0);
    config.setValue(QStringLiteral("uid"), planA);
    config.setArrayIndex(1);
    config.setValue(QStringLiteral("uid"), planB);
    config.endArray();
    // Puts the array on disk before a window reads the file, and brings status() up to date for
    // the check.
    config.sync();
    QCOMPARE(config.status(), QSettings::NoError);
}

void TestAccessPages::init()
{
    // Tests remove, damage and rewrite these files, so each one starts from a new set.
    QVERIFY(siteAccess().write(folder.path()));
    dialogs = std::make_unique<ScriptedDialogs>();
}

void TestAccessPages::cleanup()
{
    // The window goes first, so that the scripted dialogs are still there for anything it raises
    // while closing.
    window.reset();
    dialogs.reset();
}

void TestAccessPages::openWindow()
{
    // The new window is built before the pointer lets go of an old one, so a test that opens a
    // second window resets the pointer first.
    window = std::make_unique<MainWindow>();
    QVERIFY(!window->loginCancelled());
}

BmAccessOperator *TestAccessPages::zoneTree() const
{
    // The cast gives null if the view has a model of another class, a proxy for example. The same
    // holds for the two getters below.
    return qobject_cast<BmAccessOperator *>(child<QTreeView>(QStringLiteral("treeAccessOperator"))->model());
}

BmAccessOperatorRl *TestAccessPages::relayTree() const
{
    return qobject_cast<BmAccessOperatorRl *>(child<QTreeView>(QStringLiteral("treeAccessOperatorRl"))->model());
}

BmAccessArm *TestAccessPages::groupTree() const
{
    return qobject_cast<BmAccessArm *>(child<QTreeView>(QStringLiteral("treeAccessARM"))->model());
}

void TestAccessPages::chooseLevel(const QString &name)
{
    QListView *list = levelList();
    // An absent name gives -1, and the check below then reports that name instead of clicking
    // nowhere.
    const int row = int(strings(list->model()).indexOf(name));
    QVERIFY2(row >= 0, qPrintable(name));
    // visualRect() is in viewport coordinates, so the click is sent to the viewport and not to the
    // list itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(row, 0)).center());
    QCOMPARE(list->currentIndex().row(), row);
}

void TestAccessPages::chooseGroup(const QString &name)
{
    QListView *list = groupList();
    const int row = int(strings(list->model()).indexOf(name));
    QVERIFY2(row >= 0, qPrintable(name));
    // No click is sent here, unlike in chooseLevel(), so the window has to react to the change of
    // the current row alone.
    list->setCurrentIndex(list->model()->index(row, 0));
}

void TestAccessPages::operatorsLoad()
{
    openWindow();
    QCOMPARE(dialogs->countTitled(refusedTitle), 0);
    // Levels 0 and 1 take their fixed names; the rest follow in number order.
    QCOMPARE(strings(levelList()->model()),
             QStringList({"Запретить все", "Разрешить все", "Дневная смена", "Ночная смена"}));
    const OperatorsFile &tables = window->operatorTables();
    QCOMPARE(tables.levelNames.value(0), QStringLiteral("Запретить все"));
    QCOMPARE(tables.operatorNames.size(), 4);
    QCOMPARE(tables.operatorLevels.value(1), quint8(5));
    QCOMPARE(tables.operatorPriorities.value(3), quint8(255));
    auto *table = child<QTableView>(QStringLiteral("tableOperators"));
    auto *operators = qobject_cast<BmOperator *>(table->model());
    QVERIFY(operators);
    QCOMPARE(strings(operators), QStringList({"Алексеева", "Петров", "Петров", "Сидоров"}));
    // The table is sorted by name, and operatorAt() leads from a row back to the operator's
    // number. Of the two "Петров" rows the first is operator 4.
    QCOMPARE(operators->operatorAt(1), quint8(4));
    // Row 3 is operator 1 with level 5, and row 1 is operator 4 with level 0, shown under its
    // fixed name and not the one in the file.
    QCOMPARE(operators->index(3, BmOperator::LevelColumn).data().toString(), QStringLiteral("Ночная смена"));
    QCOMPARE(operators->index(1, BmOperator::LevelColumn).data().toString(), QStringLiteral("Запретить все"));

    // The rights go to the trees as the file has them.
    const AccessFiles site = siteAccess();
    // The value joins two bits, 1 for arming and 2 for disarming, so 3 grants both on zone 1/1.
    QCOMPARE(zoneTree()->zoneRights.value(rightsKey(5, 1)).value(key(1, 1)), qint8(3));
    QCOMPARE(zoneTree()->zoneRights.size(), site.levelZoneRights.size());
    QCOMPARE(relayTree()->relayRights.value(rightsKey(5, 1)), (QMap<quint16, qint8>{{key(1, 1), 1}}));
    QCOMPARE(relayTree()->readerRights.value(rightsKey(5, 1)), (QMap<quint16, qint8>{{key(2, 1), 1}}));
    // Nothing is edited and no level is chosen yet, so there is nothing to save, reload, mark or
    // delete.
    for (const char *name : {"operatorSave", "operatorLoad", "treeAccessOperator", "treeAccessOperatorRl",
                             "gBoxAccessOSH", "gBoxAccessORL", "accessOperatorDel"})
        QVERIFY2(!enabled(name), name);
}

void TestAccessPages::missingFileLeavesTheFixedLevels()
{
    QVERIFY(QFile::remove(operatorsPath()));
    openWindow();
    // Counts dialogs of any title: a missing file passes in silence, while a damaged one is
    // reported.
    QCOMPARE(dialogs->count(), 0);
    QVERIFY(window->operatorTables().operatorNames.isEmpty());
    QCOMPARE(strings(levelList()->model()), QStringList({"Запретить все", "Разрешить все"}));
    QVERIFY(zoneTree()->zoneRights.isEmpty());
}

void TestAccessPages::damagedCopiesChangeNothing_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Using a separate folder leaves the site's own operators file alone. It is deleted on return,
    // when the rows already hold their bytes.
    QTemporaryDir scratch;
    const AccessFiles site = siteAccess();
    QVERIFY(site.write(scratch.path()));
    const QByteArray good = fileBytes(OperatorsFile::filePath(scratch.path()));
    QVERIFY(!good.isEmpty());
    QByteArray wrongFormat = site.operatorPayload();
    // Byte 0 of the payload is its format number; the rest, and the container put around it, stay
    // correct.
    wrongFormat[0] = 11;
    // Wraps a payload in a data file of the given type and reads the bytes back. A failed write
    // gives an empty array, which the test's first check turns into a failure. Each call
    // overwrites the same file, so the bytes are taken at once.
    const auto containerOf = [&scratch](quint8 type, const QByteArray &payload) {
        const QString path = scratch.filePath(QStringLiteral("file.bin"));
        return DataFixtures::writeDataFile(path, type, payload) ? fileBytes(path) : QByteArray();
    };
    const QByteArray payload = site.operatorPayload();
    // Here the finished file is halved, container included; the last row shortens the payload
    // before it is wrapped.
    QTest::newRow("cut short") << good.left(good.size() / 2);
    QTest::newRow("workstation file type") << containerOf(bindata::WorkstationAccessFile, payload);
    QTest::newRow("format byte 11") << containerOf(bindata::OperatorsFile, wrongFormat);
    // A container that reads, whose items end inside the reader rights.
    QTest::newRow("items end early") << containerOf(bindata::OperatorsFile, payload.left(payload.size() - 30));
}

void TestAccessPages::damagedCopiesChangeNothing()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(!bytes.isEmpty());
    openWindow();
    // A copy and not a reference, so it keeps the state from before the load for the comparisons
    // below.
    const OperatorsFile before = window->operatorTables();
    const RightsTree::Rights zonesBefore = zoneTree()->zoneRights;
    const RightsTree::Rights relaysBefore = relayTree()->relayRights;
    const RightsTree::Rights readersBefore = relayTree()->readerRights;
    // An edit waiting to be saved stays so.
    auto *operators = qobject_cast<BmOperator *>(child<QTableView>(QStringLiteral("tableOperators"))->model());
    // Row 0 is operator 2, first by name. The edit also turns on the Load button, without which
    // the click below would do nothing.
    QVERIFY(operators->setData(operators->index(0, BmOperator::NameColumn), QStringLiteral("Алексеева А.")));
    QVERIFY(enabled("operatorSave"));

    QVERIFY(writeBytes(operatorsPath(), bytes));
    QTest::mouseClick(child<QPushButton>(QStringLiteral("operatorLoad")), Qt::LeftButton);
    QCOMPARE(dialogs->countTitled(refusedTitle), 1);
    QCOMPARE(window->operatorTables().operatorNames.value(2), QStringLiteral("Алексеева А."));
    // The load must read the whole file before it replaces a table. In the row "items end early"
    // the data breaks off only in the reader rights, so tables filled while reading would already
    // differ here.
    QCOMPARE(window->operatorTables().operatorLevels, before.operatorLevels);
    QCOMPARE(window->operatorTables().operatorPasswords, before.operatorPasswords);
    QCOMPARE(window->operatorTables().levelNames, before.levelNames);
    QCOMPARE(zoneTree()->zoneRights, zonesBefore);
    QCOMPARE(relayTree()->relayRights, relaysBefore);
    QCOMPARE(relayTree()->readerRights, readersBefore);
    QVERIFY(enabled("operatorSave"));

    // Opened on the damaged file, the window has no operators and the two fixed levels.
    window.reset();
    // Forgets the first refusal, so the count below belongs to the second window alone.
    dialogs->clear();
    openWindow();
    QCOMPARE(dialogs->countTitled(refusedTitle), 1);
    QVERIFY(window->operatorTables().operatorNames.isEmpty());
    QCOMPARE(strings(levelList()->model()), QStringList({"Запретить все", "Разрешить все"}));
}

void TestAccessPages::levelChoiceDrivesTheTrees()
{
    openWindow();
    // This is fixed level 1, whose rights cannot be edited and which cannot be deleted.
    chooseLevel(QStringLiteral("Разрешить все"));
    QVERIFY(!enabled("treeAccessOperator"));
    QVERIFY(!enabled("accessOperatorDel"));
    chooseLevel(QStringLiteral("Ночная смена"));
    for (const char *name : {"treeAccessOperator", "treeAccessOperatorRl", "gBoxAccessOSH", "gBoxAccessORL",
                             "accessOperatorDel"})
        QVERIFY2(enabled(name), name);
    // This is the level's number in the file, not its row in the list.
    QCOMPARE(zoneTree()->currentLevel(), 5);
    QCOMPARE(relayTree()->currentLevel(), 5);
    // Partition 1: all four zones armed, one disarmed: arming plain, disarming dimmed.
    const QModelIndex part1 = zoneTree()->index(0, 0, zoneTree()->index(0, 0));
    QCOMPARE(part1.data().toString(), QStringLiteral("Раздел 1"));
    // Column 1 shows arming and column 2 disarming. QPixmap has no comparison of its own, so both
    // sides become images. The second argument of markPixmap() asks for the dimmed mark, which
    // stands for members that differ.
    QCOMPARE(part1.siblingAtColumn(1).data(Qt::DecorationRole).value<QPixmap>().toImage(),
             MarkIcons::markPixmap(true, false).toImage());
    QCOMPARE(part1.siblingAtColumn(2).data(Qt::DecorationRole).value<QPixmap>().toImage(),
             MarkIcons::markPixmap(true, true).toImage());
    // Choosing a fixed level keeps the trees' level.
    chooseLevel(QStringLiteral("Запретить все"));
    QCOMPARE(zoneTree()->currentLevel(), 5);
    // The trees still hold level 5, so the disabled box is what keeps edits away from it while a
    // fixed level is chosen.
    QVERIFY(!enabled("gBoxAccessORL"));
}

void TestAccessPages::loadClearsTheLevelChoice()
{
    openWindow();
    chooseLevel(QStringLiteral("Ночная смена"));
    // The file now grants level 5 nothing: after the load no tree shows the old marks.
    AccessFiles site = siteAccess();
    site.levelZoneRights.clear();
    // The window is already open and goes on showing the old rights until it reads the file again.
    QVERIFY(site.write(folder.path()));
    // As the undo action reads the file again (the Load button is off until an edit).
    QVERIFY(QMetaObject::invokeMethod(window.get(), "on_operatorLoad_clicked"));
    QVERIFY(!levelList()->selectionModel()->hasSelection());
    QVERIFY(!enabled("treeAccessOperator"));
    // If the trees kept level 5 here, they would stay tied to a level that the list no longer
    // shows as chosen.
    QCOMPARE(zoneTree()->currentLevel(), RightsTree::noLevel);
    // Level 3 had zone rights as well, so an empty map shows that the old rights were replaced and
    // not merged.
    QVERIFY(zoneTree()->zoneRights.isEmpty());
    // Fetched after the load, because a plain QModelIndex is not meant to be kept while its model
    // changes.
    const QModelIndex part1 = zoneTree()->index(0, 0, zoneTree()->index(0, 0));
    QCOMPARE(part1.siblingAtColumn(1).data(Qt::DecorationRole).value<QPixmap>().toImage(),
             MarkIcons::markPixmap(false, false).toImage());
}

void TestAccessPages::levelRenameAndNewRow()
{
    openWindow();
    QListView *list = levelList();
    auto *model = qobject_cast<QStringListModel *>(list->model());
    // A fixed level keeps its name.
    QVERIFY(typeIntoList(list, model->index(0), QStringLiteral("Никаких прав")));
    // typeIntoList() tells that the text was typed, not that it was accepted, so the refusal has
    // to be read from the tables.
    QCOMPARE(window->operatorTables().levelNames.value(0), QStringLiteral("Запретить все"));
    // The list is taken back from the names, in text order.
    QCOMPARE(model->stringList(),
             QStringList({"Дневная смена", "Запретить все", "Ночная смена", "Разрешить все"}));
    QVERIFY(!enabled("operatorSave"));
    // Another level's name is refused too.
    QVERIFY(typeIntoList(list, model->index(0), QStringLiteral("Ночная смена")));
    // Row 0 is "Дневная смена", level 3, since the list was put in text order above. Accepting the
    // text would have given levels 3 and 5 the same name.
    QCOMPARE(window->operatorTables().levelNames.value(3), QStringLiteral("Дневная смена"));
    QVERIFY(!enabled("operatorSave"));

    // The refusal left the order as it was, so row 0 is still level 3; the accepted name then
    // moves it to the end.
    QVERIFY(typeIntoList(list, model->index(0), QStringLiteral("Утренняя смена")));
    QCOMPARE(window->operatorTables().levelNames.value(3), QStringLiteral("Утренняя смена"));
    // After a rename the list is in text order.
    QCOMPARE(model->stringList(),
             QStringList({"Запретить все", "Ночная смена", "Разрешить все", "Утренняя смена"}));
    QVERIFY(enabled("operatorSave"));
    QVERIFY(enabled("operatorLoad"));

    // The new row: an existing name leaves it empty, a fresh one makes level 2.
    QVERIFY(model->insertRows(model->rowCount(), 1));
    // Four names are listed, so the empty row is number 4 and has no level behind it yet.
    const int last = model->rowCount() - 1;
    QVERIFY(typeIntoList(list, model->index(last), QStringLiteral("Ночная смена")));
    // The refused row stays empty and in its place, so the same row number serves for the second
    // try.
    QCOMPARE(model->index(last).data().toString(), QString());
    QCOMPARE(window->operatorTables().levelNames.size(), 4);
    QVERIFY(typeIntoList(list, model->index(last), QStringLiteral("Администратор")));
    // Levels 0, 1, 3 and 5 are taken, which makes 2 the lowest free number.
    QCOMPARE(window->operatorTables().levelNames.value(2), QStringLiteral("Администратор"));
    QCOMPARE(model->stringList().first(), QStringLiteral("Администратор"));
    // The empty row was used up by the new level: four names and one more make five.
    QCOMPARE(model->rowCount(), 5);
}

void TestAccessPages::relayGroupChoice()
{
    openWindow();
    chooseGroup(QStringLiteral("Не транслировать"));
    // The fixture's file has no name for group 1; the window supplies it, and the tree and the
    // delete button stay off for it.
    QCOMPARE(window->shownRelayGroup(), quint8(1));
    QVERIFY(!enabled("treeAccessARM"));
    QVERIFY(!enabled("accessArmDel"));
    chooseGroup(QStringLiteral("Охрана"));
    QCOMPARE(window->shownRelayGroup(), quint8(2));
    QVERIFY(enabled("treeAccessARM"));
    QVERIFY(enabled("widgetAccessArm"));
    QVERIFY(enabled("accessArmDel"));
    // The group's codes (zone 1/3 and the relay module 3 of console 1) name nodes of the tree.
    const QSet<quint32> stored = window->workstationTables().groupCodes.value(2);
    // The set holds what is withheld, so a node that is absent from it is translated.
    QCOMPARE(groupTree()->denied(), stored);
    chooseGroup(QStringLiteral("Пожарная часть"));
    QCOMPARE(window->shownRelayGroup(), quint8(254));
    // Group 254's codes name console 255's device 1 and its zone 1.
    QCOMPARE(groupTree()->denied(), QSet<quint32>({255u << 16 | 1u << 8, 255u << 16 | 1u << 8 | 1u}));
}

void TestAccessPages::relayGroupRenameAndNewRow()
{
    openWindow();
    QListView *list = groupList();
    auto *model = qobject_cast<QStringListModel *>(list->model());
    // Copied before the rename, to show afterwards that the codes stayed with the group.
    const QSet<quint32> codes = window->workstationTables().groupCodes.value(2);
    int row = int(model->stringList().indexOf(QStringLiteral("Охрана")));
    QVERIFY(typeIntoList(list, model->index(row), QStringLiteral("Охрана периметра")));
    // A reference to the window's own tables, so the checks further down see later changes without
    // asking again.
    const WorkstationFile &tables = window->workstationTables();
    // The name is the key of this table, so a rename removes one key and adds another with the
    // same number. Workstations and codes refer to the group by that number and need no change.
    QCOMPARE(tables.groupNumbers.value(QStringLiteral("Охрана периметра")), quint8(2));
    QVERIFY(!tables.groupNumbers.contains(QStringLiteral("Охрана")));
    QCOMPARE(tables.armGroups.value(1), quint8(2));
    QCOMPARE(tables.groupCodes.value(2), codes);
    QCOMPARE(model->stringList(), tables.groupNumbers.keys());
    QVERIFY(enabled("armSave"));

    // A fixed group keeps its name.
    row = int(model->stringList().indexOf(QStringLiteral("Не транслировать")));
    QVERIFY(typeIntoList(list, model->index(row), QStringLiteral("Никому")));
    QCOMPARE(tables.groupNumbers.value(QStringLiteral("Не транслировать")), quint8(1));
    QVERIFY(!tables.groupNumbers.contains(QStringLiteral("Никому")));

    QVERIFY(model->insertRows(model->rowCount(), 1));
    const int last = model->rowCount() - 1;
    QVERIFY(typeIntoList(list, model->index(last), QStringLiteral("Пожарная часть")));
    QCOMPARE(model->index(last).data().toString(), QString());
    // The refused name added nothing: the names are those of groups 0, 1, 2 and 254, and the
    // fixture's stray number 5 is not among them.
    QCOMPARE(tables.groupNumbers.size(), 4);
    QVERIFY(typeIntoList(list, model->index(last), QStringLiteral("Бухгалтерия")));
    // Groups 0, 1, 2 and 254 exist: the new one is 3.
    QCOMPARE(tables.groupNumbers.value(QStringLiteral("Бухгалтерия")), quint8(3));
    QCOMPARE(model->stringList(), tables.groupNumbers.keys());
}

void TestAccessPages::workstationEditEnablesSave()
{
    openWindow();
    QVERIFY(!enabled("armSave"));
    auto *table = child<QTableView>(QStringLiteral("tableARM"));
    auto *arm = qobject_cast<BmARM *>(table->model());
    QVERIFY(arm);
    QCOMPARE(arm->rowCount(), 3);
    // Row 2 is workstation 200, which the fixture puts in group 254; the column shows the group's
    // name and not its number.
    QCOMPARE(arm->index(2, BmARM::GroupColumn).data().toString(), QStringLiteral("Пожарная часть"));
    // The edit role gives a list of labels, one for each console, with the number in brackets
    // before the console's name.
    QCOMPARE(arm->index(0, BmARM::ConsolesColumn).data(Qt::EditRole).toStringList(),
             QStringList({"[1] Пульт 1, главный корпус", "[255] Пульт 255, проходная"}));
    QVERIFY(typeIntoCell(table, arm->index(0, BmARM::NameColumn), QStringLiteral("Пост охраны №1")));
    QCOMPARE(window->workstationTables().armNames.value(1), QStringLiteral("Пост охраны №1"));
    QVERIFY(enabled("armSave"));
    // One edit turns on both buttons: Save keeps it, and Load drops it by reading the file again.
    QVERIFY(enabled("armLoad"));
}

void TestAccessPages::workstationPlanMarks()
{
    openWindow();
    auto *table = child<QTableView>(QStringLiteral("tableARM"));
    auto *plans = qobject_cast<QStandardItemModel *>(child<QListView>(QStringLiteral("listView2"))->model());
    // Reads the marks back from the icons: a plan counts as allowed when its icon, drawn at 16 by
    // 16, equals the picture of MarkIcons::mark(true). Any other picture counts as not allowed.
    const auto marks = [plans] {
        QList<bool> allowed;
        for (int row = 0; row < plans->rowCount(); ++row) {
            const QImage shown = plans->item(row)->icon().pixmap(16, 16).toImage();
            allowed << (shown == MarkIcons::mark(true).pixmap(16, 16).toImage());
        }
        return allowed;
    };
    table->setCurrentIndex(table->model()->index(2, 0)); // workstation 200: both plans
    QCOMPARE(strings(plans), QStringList({"Первый этаж", "Проходная"}));
    QCOMPARE(marks(), QList<bool>({true, true}));
    // The choices go from two marks to one and then to none, so a mark left over from the previous
    // workstation would show up.
    table->setCurrentIndex(table->model()->index(0, 0)); // workstation 1: plan A
    QCOMPARE(marks(), QList<bool>({true, false}));
    table->setCurrentIndex(table->model()->index(1, 0)); // workstation 2: no plan list
    QCOMPARE(marks(), QList<bool>({false, false}));
}

void TestAccessPages::workstationPagePictures()
{
    openWindow();
    window->showNormal();
    window->resize(1440, 900);
    // The window must be on screen before cells are edited and pictures are taken.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Page 2 of the stack holds the workstation tabs; the operator tabs are on page 3.
    child<QStackedWidget>(QStringLiteral("stackedWidget"))->setCurrentIndex(2);
    auto *tabs = child<QTabWidget>(QStringLiteral("tabARMS"));
    tabs->setCurrentWidget(child<QWidget>(QStringLiteral("tabARM")));
    auto *table = child<QTableView>(QStringLiteral("tableARM"));
    table->setCurrentIndex(table->model()->index(2, 0));
    // A workstation password being typed shows dots only.
    const QModelIndex password = table->model()->index(2, BmARM::PasswordColumn);
    table->setCurrentIndex(password);
    table->edit(password);
    // The view makes the editor a child of its viewport, so it can be found there only once edit()
    // has opened it.
    auto *editor = table->viewport()->findChild<QLineEdit *>();
    QVERIFY(editor);
    QTest::keyClicks(editor, QStringLiteral("Secret-7"));
    // text() returns what was really typed, whatever the echo mode; the mode decides only what is
    // drawn.
    QCOMPARE(editor->text(), QStringLiteral("Secret-7"));
    QCOMPARE(editor->echoMode(), QLineEdit::Password);
    // Lets pending repaints finish, so the picture shows the typed state.
    QCoreApplication::processEvents();
    TORV_SAVE_SCREEN(window.get(), program, QStringLiteral("torvsetup-workstations"));

    tabs->setCurrentWidget(child<QWidget>(QStringLiteral("tabGARM")));
    chooseGroup(QStringLiteral("Охрана"));
    auto *tree = child<QTreeView>(QStringLiteral("treeAccessARM"));
    tree->expandAll();
    // Zone 1/3 and device 3 are not translated: device 1 and console 1 show their marks dimmed.
    const QModelIndex console = groupTree()->index(0, 0);
    // Device 1 is the first row under the console, and the marks are in column 1. One of its eight
    // zones is withheld, so its mark is the dimmed one.
    QCOMPARE(groupTree()->index(0, 1, console).data(Qt::DecorationRole).value<QPixmap>().toImage(),
             MarkIcons::markPixmap(true, true).toImage());
    QCoreApplication::processEvents();
    TORV_SAVE_SCREEN(window.get(), program, QStringLiteral("torvsetup-relaygroups"));
}

void TestAccessPages::operatorPagePictures()
{
    openWindow();
    window->showNormal();
    window->resize(1440, 900);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    child<QStackedWidget>(QStringLiteral("stackedWidget"))->setCurrentIndex(3);
    auto *tabs = child<QTabWidget>(QStringLiteral("tabUsers"));
    tabs->setCurrentWidget(child<QWidget>(QStringLiteral("tabOperators")));
    auto *table = child<QTableView>(QStringLiteral("tableOperators"));
    const QModelIndex password = table->model()->index(0, BmOperator::PasswordColumn);
    table->edit(password);
    auto *editor = table->viewport()->findChild<QLineEdit *>();
    QVERIFY(editor);
    QCOMPARE(editor->echoMode(), QLineEdit::Password);
    // Escape closes the editor without storing its text, so the operator's password stays as it
    // was and the picture shows a plain table.
    QTest::keyClick(editor, Qt::Key_Escape);
    QCoreApplication::processEvents();
    TORV_SAVE_SCREEN(window.get(), program, QStringLiteral("torvsetup-operators"));

    tabs->setCurrentWidget(child<QWidget>(QStringLiteral("tabOAccess")));
    // The trees show marks only for a chosen level, so this comes before they are opened out for
    // the picture.
    chooseLevel(QStringLiteral("Ночная смена"));
    child<QTreeView>(QStringLiteral("treeAccessOperator"))->expandAll();
    child<QTreeView>(QStringLiteral("treeAccessOperatorRl"))->expandAll();
    QCoreApplication::processEvents();
    TORV_SAVE_SCREEN(window.get(), program, QStringLiteral("torvsetup-rights"));
}

// Supplies main() with the application object that widgets need. The moc output is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestAccessPages)
#include "tst_accesspages.moc"
