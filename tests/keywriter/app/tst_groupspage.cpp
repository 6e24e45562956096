// The access groups page of the TorvPass window over controllers' key stores in a temporary program
// folder: the group table, its panel and calendar, adding, renaming, removing, applying groups to
// their member keys, and the group files.

#include "BmKEY.h"
#include "ControllerFixtures.h"
#include "DataKeys.h"
#include "DeviceListFile.h"
#include "KeyCode.h"
#include "KeyFiles.h"
#include "PassWindowRig.h"
#include "PopupPlace.h"
#include "ScreenShots.h"
#include "ScriptedDialogs.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>

using ControllerFixtures::typedCode;

namespace {

// k1 and k2 are group members in install(), k3 a key without a group. k1 starts on controller 5
// alone, so finding it on 7 later proves that a group put it there.
const QByteArray k1 = typedCode(2001);
const QByteArray k2 = typedCode(2002);
const QByteArray k3 = typedCode(2003);

// guards sorts before stock ("О" precedes "С"), and the tests that read row 0 rely on that order.
// stock names a group and warehouse a controller, though their texts begin alike.
const QString guards = QStringLiteral("Охрана");
const QString stock = QStringLiteral("Склад");
const QString entrance = QStringLiteral("Проходная");
const QString warehouse = QStringLiteral("Склад №2");

// A file that can't be opened gives the same empty array as an empty file.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Drives the groups page through its real widgets and checks the result in the group table, the
// key table and the files on disk. Every test starts with a new window rig; most then call
// openWithMembers(), which writes two controllers' files, opens the window and sets the key
// memberships. Cells are looked up by group name and controller title, because edits can sort the
// rows again. Where a test checks what was saved, it loads the file into a DataKeys of its own
// instead of asking the window.
class TestGroupsPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void tableAndPanel();
    void addGroups();
    void addExistingName();
    void rename();
    void noAccessInOneController();
    void panelLevels_data();
    void panelLevels();
    void removeGroup();
    void levelCellResorts();
    void saveReloadAndClose();
    void calendar();
    void picture();

private:
    // Controllers 5 and 7: "Охрана" on 5 only, "Склад" on both; k1 in "Охрана", k2 in "Склад".
    void install();
    // Includes install(), so a test calls one or the other, and writes further files of its own
    // before the window opens.
    void openWithMembers();
    int column(const QString &controller) const { return PassWindowRig::columnTitled(rig->groups(), controller); }
    int keyColumn(const QString &controller) const { return PassWindowRig::columnTitled(rig->keys(), controller); }
    template <typename T> T *child(const QString &name) const { return rig->child<T>(name); }
    // Needs at least one cell; the last one becomes the current cell, which the panel shows.
    void selectCells(const QList<QModelIndex> &cells);

    // Lives from init() to cleanup(), so no window or file state passes from one test to the next.
    std::unique_ptr<PassWindowRig> rig;
};

void TestGroupsPage::initTestCase()
{
    // Qt Test runs this once, ahead of the first init(), so the name is in place before any rig is
    // built.
    QCoreApplication::setApplicationName(QStringLiteral("TorvPass"));
}

void TestGroupsPage::init()
{
    // Runs for each data row too: the seven rows of panelLevels() each get their own rig.
    rig = std::make_unique<PassWindowRig>();
}

void TestGroupsPage::cleanup()
{
    // Qt Test calls cleanup() after a failed test as well, so a check that returns early still
    // ends with the window destroyed.
    rig.reset();
}

// Puts the starting state on disk through local DataKeys objects. They are gone when it returns,
// so the window can learn of the groups from the files alone.
void TestGroupsPage::install()
{
    DeviceList list;
    list.types = {{5, 16}, {7, 16}};
    list.descriptions = {{5, entrance}, {7, warehouse}};
    QVERIFY(list.save());
    DataKeys five(5);
    // Level 1 with type byte 0x03 and a two-year period: the panel later shows it as "1 (+/-)",
    // "Мастер", not blocked, with both dates.
    QVERIFY(five.setGroup(guards, 1, 0x03, QDate(2024, 1, 1), QDate(2025, 12, 31)));
    // Null dates mean no period. Level 12 has no name here, so its cell reads "12" where level 1
    // reads "+/-".
    QVERIFY(five.setGroup(stock, 12, 0x00, {}, {}));
    // The groups are defined before they are applied, since a member takes its access from its
    // group: k1 ends up with level 1 here.
    five.applyGroup(k1, guards);
    five.applyGroup(k2, stock);
    // Keys and groups are saved by separate calls, just as the window has separate save buttons
    // for them.
    QVERIFY(five.saveProgram());
    QVERIFY(five.saveGroups());
    DataKeys seven(7);
    // The same group has different parameters on each controller: "Склад" is level 12 on 5, but
    // level 2 and blocked (0x20) on 7.
    QVERIFY(seven.setGroup(stock, 2, 0x20, {}, {}));
    seven.applyGroup(k2, stock);
    seven.addKey(k3, 0);
    QVERIFY(seven.saveProgram());
    QVERIFY(seven.saveGroups());
}

void TestGroupsPage::openWithMembers()
{
    // The files must exist before the window opens over them.
    install();
    rig->open();
    // The key list's loader brings the members in the program.
    rig->keyModel()->keyGroups = {{k1, guards}, {k2, stock}};
    // The memberships are assigned straight to the model's field, so update() has to follow for
    // the model to take them up.
    rig->keyModel()->update();
    // Tab 2 holds the groups page.
    child<QTabWidget>(QStringLiteral("tabWidget"))->setCurrentIndex(2);
}

void TestGroupsPage::selectCells(const QList<QModelIndex> &cells)
{
    QItemSelectionModel *selection = rig->groups()->selectionModel();
    // Starts from nothing, because the Select flag below adds each cell to the selection instead
    // of replacing it.
    selection->clearSelection();
    for (const QModelIndex &cell : cells)
        selection->select(cell, QItemSelectionModel::Select);
    // NoUpdate moves the current cell without touching the selection; a plain setCurrentIndex() on
    // the view would reduce several selected cells to one.
    selection->setCurrentIndex(cells.last(), QItemSelectionModel::NoUpdate);
}

void TestGroupsPage::tableAndPanel()
{
    openWithMembers();
    QTableView *view = rig->groups();
    // One row per group name, whichever controllers define it: "Склад" is on both but counts once.
    // The three columns are the name and the two controllers.
    QCOMPARE(view->model()->rowCount(), 2);
    QCOMPARE(view->model()->columnCount(), 3);
    QCOMPARE(view->model()->index(0, 0).data().toString(), guards);
    QCOMPARE(rig->groupCell(guards, column(entrance)).data().toString(), QStringLiteral("+/-"));
    QCOMPARE(rig->groupCell(stock, column(entrance)).data().toString(), QStringLiteral("12"));
    // An empty cell means that the controller doesn't define the group; level 0 would show a text
    // of its own.
    QCOMPARE(rig->groupCell(guards, column(warehouse)).data().toString(), QString());
    auto *panel = child<QGroupBox>(QStringLiteral("gBoxFroup"));
    // No cell has been made current yet, so the panel has nothing to show.
    QVERIFY(!panel->isEnabled());

    // A group cell with parameters shows them.
    view->setCurrentIndex(rig->groupCell(guards, column(entrance)));
    QVERIFY(panel->isEnabled());
    QCOMPARE(child<QComboBox>(QStringLiteral("cBoxGLevel"))->currentText(), QStringLiteral("1 (+/-)"));
    QCOMPARE(child<QComboBox>(QStringLiteral("cBoxGType"))->currentText(), QStringLiteral("Мастер"));
    QVERIFY(!child<QCheckBox>(QStringLiteral("cBoxGLocked"))->isChecked());
    QVERIFY(child<QCheckBox>(QStringLiteral("cBoxGDate"))->isChecked());
    QCOMPARE(child<QDateEdit>(QStringLiteral("dateGEdit1"))->date(), QDate(2024, 1, 1));
    QCOMPARE(child<QDateEdit>(QStringLiteral("dateGEdit2"))->date(), QDate(2025, 12, 31));
    for (const char *name : {"cBoxGType", "cBoxGLocked", "cBoxGDate", "dateGEdit1", "tBtnGDate2"})
        QVERIFY2(child<QWidget>(QString::fromLatin1(name))->isEnabled(), name);

    // A blocked main key without a period; an unnamed level is typed.
    view->setCurrentIndex(rig->groupCell(stock, column(warehouse)));
    QCOMPARE(child<QComboBox>(QStringLiteral("cBoxGLevel"))->currentText(), QStringLiteral("2 (-/+)"));
    QVERIFY(child<QCheckBox>(QStringLiteral("cBoxGLocked"))->isChecked());
    QCOMPARE(child<QComboBox>(QStringLiteral("cBoxGType"))->currentText(), QStringLiteral("Основной"));
    QVERIFY(!child<QCheckBox>(QStringLiteral("cBoxGDate"))->isChecked());
    QVERIFY(!child<QDateEdit>(QStringLiteral("dateGEdit1"))->isEnabled());
    view->setCurrentIndex(rig->groupCell(stock, column(entrance)));
    QCOMPARE(child<QComboBox>(QStringLiteral("cBoxGLevel"))->currentText(), QStringLiteral("12"));

    // No parameters on this controller: "Запрет", the rest disabled.
    view->setCurrentIndex(rig->groupCell(guards, column(warehouse)));
    QVERIFY(panel->isEnabled());
    QCOMPARE(child<QComboBox>(QStringLiteral("cBoxGLevel"))->currentText(), QStringLiteral("Запрет"));
    for (const char *name : {"cBoxGType", "cBoxGLocked", "cBoxGDate", "dateGEdit1", "dateGEdit2", "tBtnGDate1"})
        QVERIFY2(!child<QWidget>(QString::fromLatin1(name))->isEnabled(), name);
    QVERIFY(!child<QCheckBox>(QStringLiteral("cBoxGDate"))->isChecked());

    // The name column has no controller.
    view->setCurrentIndex(rig->groupCell(guards, 0));
    QVERIFY(!panel->isEnabled());

    // Choosing a level enables the type; checking the period enables the dates.
    view->setCurrentIndex(rig->groupCell(guards, column(warehouse)));
    // Entry 0 is "Запрет", so entry 1 is the first real level. The panel reacts to the choice at
    // once, before btnChangeGroup applies anything.
    child<QComboBox>(QStringLiteral("cBoxGLevel"))->setCurrentIndex(1);
    QVERIFY(child<QWidget>(QStringLiteral("cBoxGType"))->isEnabled());
    child<QCheckBox>(QStringLiteral("cBoxGDate"))->setChecked(true);
    QVERIFY(child<QWidget>(QStringLiteral("dateGEdit2"))->isEnabled());
    QVERIFY(child<QWidget>(QStringLiteral("tBtnGDate1"))->isEnabled());
}

void TestGroupsPage::addGroups()
{
    // No install() here: the program folder has no controllers, yet groups can still be added.
    rig->open();
    QTableView *view = rig->groups();
    // Without controllers the table has its name column only, and the panel stays disabled.
    QCOMPARE(view->model()->columnCount(), 1);
    rig->clickButton(QStringLiteral("btnAddGroup"));
    QCOMPARE(view->model()->index(0, 0).data().toString(), QStringLiteral("Группа 1"));
    // indexWidget() returns the open editor of a cell, so this shows that the new name is already
    // being edited.
    QVERIFY(qobject_cast<QLineEdit *>(view->indexWidget(view->currentIndex())));
    QVERIFY(child<QPushButton>(QStringLiteral("btnGroupSave"))->isEnabled());
    QVERIFY(!child<QGroupBox>(QStringLiteral("gBoxFroup"))->isEnabled());
    // Pressed while the first name's editor is still open; the second group is added all the same
    // and becomes the current row.
    rig->clickButton(QStringLiteral("btnAddGroup"));
    QCOMPARE(view->model()->rowCount(), 2);
    QCOMPARE(view->currentIndex().data().toString(), QStringLiteral("Группа 2"));
    auto *editor = qobject_cast<QLineEdit *>(view->indexWidget(view->currentIndex()));
    QVERIFY(editor);
    editor->setText(QStringLiteral("Бухгалтерия"));
    QTest::keyClick(editor, Qt::Key_Return);
    // Qt's item delegate commits on Return through a queued call, so the new name arrives only
    // once the event loop has run.
    QVERIFY(PassWindowRig::waitFor([this] { return rig->groupCell(QStringLiteral("Бухгалтерия"), 0).isValid(); }));
    rig->clickButton(QStringLiteral("btnAddGroup"));
    QCOMPARE(view->model()->rowCount(), 3);
    // The number is the group count plus one, not the first free one: "Группа 1" and "Бухгалтерия"
    // make two, so the next is "Группа 3" although "Группа 2" is free again.
    QVERIFY(rig->groupCell(QStringLiteral("Группа 3"), 0).isValid());
}

void TestGroupsPage::addExistingName()
{
    // The only group is already named "Группа 2": a press computes that name, adds nothing and opens it.
    DeviceList list;
    list.types = {{5, 16}};
    QVERIFY(list.save());
    DataKeys five(5);
    // One group gives 1 + 1 = 2, so the computed name meets this one.
    QVERIFY(five.setGroup(QStringLiteral("Группа 2"), 1, 0, {}, {}));
    QVERIFY(five.saveGroups());
    rig->open();
    rig->clickButton(QStringLiteral("btnAddGroup"));
    QCOMPARE(rig->groups()->model()->rowCount(), 1);
    QCOMPARE(rig->groups()->currentIndex().data().toString(), QStringLiteral("Группа 2"));
    // The existing row is opened for editing, as a newly added one would be.
    QVERIFY(rig->groups()->indexWidget(rig->groups()->currentIndex()));
}

void TestGroupsPage::rename()
{
    openWithMembers();
    QTableView *view = rig->groups();
    // The current cell is set before the rename so that the end of the test can check that it
    // follows its group from row 0 to row 1.
    view->setCurrentIndex(rig->groupCell(guards, column(entrance)));
    // A name that differs in letter case only is another name.
    QVERIFY(view->model()->setData(rig->groupCell(guards, 0), QStringLiteral("склад")));
    // The name is taken by now, so the model refuses it and returns false instead of merging the
    // two groups.
    QVERIFY(!view->model()->setData(rig->groupCell(stock, 0), QStringLiteral("склад")));
    // Sorted again: "Склад" before "склад".
    QCOMPARE(view->model()->index(0, 0).data().toString(), stock);
    // The order goes by character code, where capital "С" comes before small "с".
    QCOMPARE(view->model()->index(1, 0).data().toString(), QStringLiteral("склад"));
    // Members refer to their group by name, so a rename has to reach the key list too.
    QCOMPARE(rig->keyModel()->keyGroups.value(k1), QStringLiteral("склад"));
    QCOMPARE(rig->keyCell(k1, BmKEY::GroupColumn).data().toString(), QStringLiteral("склад"));
    // The rename changed groups and keys alike, so both can be saved or loaded back.
    for (const char *name : {"btnGroupSave", "btnGroupLoad", "btnKeySave", "btnKeyLoad"})
        QVERIFY2(child<QPushButton>(QString::fromLatin1(name))->isEnabled(), name);
    // The panel still shows the renamed group's cell.
    QCOMPARE(view->currentIndex().data(Qt::EditRole).toString(), QStringLiteral("1"));
    QVERIFY(child<QGroupBox>(QStringLiteral("gBoxFroup"))->isEnabled());
}

void TestGroupsPage::noAccessInOneController()
{
    openWithMembers();
    // "Запрет" for "Склад" at the entrance: its member leaves that controller only.
    selectCells({rig->groupCell(stock, column(entrance))});
    // Entry 0 is "Запрет"; the change takes effect with the button press below.
    child<QComboBox>(QStringLiteral("cBoxGLevel"))->setCurrentIndex(0);
    rig->clickButton(QStringLiteral("btnChangeGroup"));
    QCOMPARE(rig->groupCell(stock, column(entrance)).data().toString(), QString());
    // The other controller keeps its level 2, in the group cell as well as in the member's key
    // cell.
    QCOMPARE(rig->groupCell(stock, column(warehouse)).data().toString(), QStringLiteral("-/+"));
    QCOMPARE(rig->keyCell(k2, keyColumn(entrance)).data().toString(), QString());
    QCOMPARE(rig->keyCell(k2, keyColumn(warehouse)).data().toString(), QStringLiteral("-/+"));
    QCOMPARE(rig->keyCell(k1, keyColumn(entrance)).data().toString(), QStringLiteral("+/-"));
    // k2 still belongs to "Склад", since the group lives on at the warehouse.
    QCOMPARE(rig->keyModel()->keyGroups.value(k2), stock);
    for (const char *name : {"btnGroupSave", "btnKeySave"})
        QVERIFY2(child<QPushButton>(QString::fromLatin1(name))->isEnabled(), name);
}

void TestGroupsPage::panelLevels_data()
{
    QTest::addColumn<QString>("level");
    // Left empty for refused rows, where the test compares with the old cell texts and doesn't
    // read it.
    QTest::addColumn<QString>("shown"); // in the group cells afterwards
    QTest::addColumn<bool>("refused");
    // Typed as the list shows it, number first with the name in brackets; the cell then shows the
    // name alone.
    QTest::newRow("named level") << "0 (+/+)" << "+/+" << false;
    QTest::newRow("typed level") << "9" << "9" << false;
    QTest::newRow("typed with blanks") << "  17  " << "17" << false;
    QTest::newRow("highest") << "255" << "255" << false;
    // The refused values would all become valid levels if cut to a byte: 300 gives 44, -1 gives
    // 255 and 70000 gives 112. The range therefore has to be checked before the number is
    // narrowed.
    QTest::newRow("300") << "300" << "" << true;
    QTest::newRow("-1") << "-1" << "" << true;
    QTest::newRow("70000") << "70000" << "" << true;
}

void TestGroupsPage::panelLevels()
{
    QFETCH(QString, level);
    QFETCH(QString, shown);
    QFETCH(bool, refused);
    // The warehouse cell comes last and so is current. "Охрана" isn't defined there, so the panel
    // starts at "Запрет" with its other fields disabled.
    openWithMembers();
    // "Охрана" on both controllers at once: opening keys, blocked, with a period.
    selectCells({rig->groupCell(guards, column(entrance)), rig->groupCell(guards, column(warehouse))});
    auto *levels = child<QComboBox>(QStringLiteral("cBoxGLevel"));
    // Leaves "Запрет" first, which enables the type and the other fields; the typed text then
    // replaces the chosen level.
    levels->setCurrentIndex(1);
    levels->setEditText(level);
    // Entry 2 is the opening type, stored as 0x04.
    child<QComboBox>(QStringLiteral("cBoxGType"))->setCurrentIndex(2);
    child<QCheckBox>(QStringLiteral("cBoxGLocked"))->setChecked(true);
    child<QCheckBox>(QStringLiteral("cBoxGDate"))->setChecked(true);
    child<QDateEdit>(QStringLiteral("dateGEdit1"))->setDate(QDate(2024, 3, 1));
    child<QDateEdit>(QStringLiteral("dateGEdit2"))->setDate(QDate(2024, 9, 30));
    // Must be set before the click, because the message comes during it. Qt Test also fails the
    // test if the message never appears.
    if (refused)
        QTest::ignoreMessage(QtInfoMsg, "Уровень доступа должен быть от 0 до 255.");
    rig->clickButton(QStringLiteral("btnChangeGroup"));
    // A refusal changes neither selected cell: the entrance keeps level 1, the warehouse stays
    // empty, and there is nothing to save.
    if (refused) {
        QCOMPARE(rig->groupCell(guards, column(entrance)).data().toString(), QStringLiteral("+/-"));
        QCOMPARE(rig->groupCell(guards, column(warehouse)).data().toString(), QString());
        QVERIFY(!child<QPushButton>(QStringLiteral("btnGroupSave"))->isEnabled());
        return;
    }
    QCOMPARE(rig->groupCell(guards, column(entrance)).data().toString(), shown);
    QCOMPARE(rig->groupCell(guards, column(warehouse)).data().toString(), shown);
    // The member takes the group's level in both controllers, with its type, blocking and period.
    QCOMPARE(rig->keyCell(k1, keyColumn(entrance)).data().toString(), shown);
    // k1 wasn't on controller 7 before; applying the group there has added it.
    QCOMPARE(rig->keyCell(k1, keyColumn(warehouse)).data().toString(), shown);
    QVERIFY(child<QPushButton>(QStringLiteral("btnGroupSave"))->isEnabled());
    QVERIFY(child<QPushButton>(QStringLiteral("btnKeySave"))->isEnabled());
    rig->clickButton(QStringLiteral("btnGroupSave"));
    // A separate object reads the file back, so these checks cover what was saved and not what the
    // window holds.
    DataKeys seven(7);
    QVERIFY(seven.loadGroups());
    // 0x24 is the opening type 0x04 together with the blocked bit 0x20.
    QCOMPARE(int(seven.groupTypes().value(guards)), 0x24);
    QCOMPARE(seven.groupStarts().value(guards), QDate(2024, 3, 1));
    QCOMPARE(seven.groupEnds().value(guards), QDate(2024, 9, 30));
}

void TestGroupsPage::removeGroup()
{
    openWithMembers();
    // The chosen cell is on a controller that doesn't define the group; the removal still takes it
    // out of controller 5, where it is defined.
    selectCells({rig->groupCell(guards, column(warehouse))});
    rig->clickButton(QStringLiteral("btnRmGroup"));
    QCOMPARE(rig->groups()->model()->rowCount(), 1);
    QVERIFY(!rig->groupCell(guards, 0).isValid());
    // Its member keeps its access but leaves the group, so that no later load of the key list takes
    // the key out of every controller for a group none defines.
    QVERIFY(!rig->keyModel()->keyGroups.contains(k1));
    QCOMPARE(rig->keyModel()->keyGroups.value(k2), stock);
    QCOMPARE(rig->keyCell(k1, keyColumn(entrance)).data().toString(), QStringLiteral("+/-"));
    QCOMPARE(rig->keyCell(k1, BmKEY::GroupColumn).data().toString(), QString());
    // Taking k1 out of the group changed the key list as well, so both pairs of buttons are
    // enabled.
    for (const char *name : {"btnGroupSave", "btnGroupLoad", "btnKeySave", "btnKeyLoad"})
        QVERIFY2(child<QPushButton>(QString::fromLatin1(name))->isEnabled(), name);
}

void TestGroupsPage::levelCellResorts()
{
    openWithMembers();
    QTableView *view = rig->groups();
    // The column number stays valid throughout, since only rows move when the table sorts.
    const int entranceColumn = column(entrance);
    // By the texts of the entrance column: "+/-" before "12".
    view->sortByColumn(entranceColumn, Qt::AscendingOrder);
    QCOMPARE(view->model()->index(0, 0).data().toString(), guards);
    // "+" sorts before "1", but "13" sorts after "12", so this edit alone swaps the two rows.
    QVERIFY(view->model()->setData(rig->groupCell(guards, entranceColumn), QStringLiteral("13")));
    QCOMPARE(view->model()->index(0, 0).data().toString(), stock);
    QCOMPARE(view->model()->index(1, entranceColumn).data().toString(), QStringLiteral("13"));
    QVERIFY(child<QPushButton>(QStringLiteral("btnGroupSave"))->isEnabled());
    // A level typed into the table changes the group and not its member keys; btnChangeGroup is
    // what applies it to them.
    QVERIFY(!child<QPushButton>(QStringLiteral("btnKeySave"))->isEnabled());
}

void TestGroupsPage::saveReloadAndClose()
{
    openWithMembers();
    // Kept to show later that a change on controller 7 leaves the group file of controller 5 the
    // same byte for byte.
    const QByteArray before = fileBytes(groupFileName(5));
    // Writing a level into an empty cell defines the group on that controller.
    QVERIFY(rig->groups()->model()->setData(rig->groupCell(guards, column(warehouse)), QStringLiteral("5")));
    // Reloaded: the change is gone.
    rig->clickButton(QStringLiteral("btnGroupLoad"));
    QVERIFY(!child<QPushButton>(QStringLiteral("btnGroupSave"))->isEnabled());
    QCOMPARE(rig->groupCell(guards, column(warehouse)).data().toString(), QString());

    QVERIFY(rig->groups()->model()->setData(rig->groupCell(guards, column(warehouse)), QStringLiteral("5")));
    rig->clickButton(QStringLiteral("btnGroupSave"));
    // After saving, window and files agree, so there is nothing to load back either.
    QVERIFY(!child<QPushButton>(QStringLiteral("btnGroupLoad"))->isEnabled());
    DataKeys seven(7);
    QVERIFY(seven.loadGroups());
    QCOMPARE(int(seven.groupLevels().value(guards)), 5);
    QCOMPARE(fileBytes(groupFileName(5)), before);

    // Closing with changed groups and Save writes them.
    QVERIFY(rig->groups()->model()->setData(rig->groupCell(stock, column(warehouse)), QStringLiteral("6")));
    ScriptedDialogs dialogs;
    // The answer is queued before close(), which asks its question and waits for the reply before
    // it returns.
    dialogs.answerNext(QMessageBox::Save);
    QVERIFY(rig->window->close());
    // Groups alone have changed, so there is a single question.
    QCOMPARE(dialogs.count(), 1);
    QVERIFY(seven.loadGroups());
    QCOMPARE(int(seven.groupLevels().value(stock)), 6);
}

void TestGroupsPage::calendar()
{
    openWithMembers();
    rig->groups()->setCurrentIndex(rig->groupCell(guards, column(entrance)));
    auto *start = child<QDateEdit>(QStringLiteral("dateGEdit1"));
    auto *end = child<QDateEdit>(QStringLiteral("dateGEdit2"));
    QTest::mouseClick(child<QToolButton>(QStringLiteral("tBtnGDate1")), Qt::LeftButton);
    QCalendarWidget *popup = nullptr;
    // The calendar is a window of its own, so it is looked for among the top-level widgets; the
    // visibility test passes over one that isn't open.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *found = qobject_cast<QCalendarWidget *>(widget); found && found->isVisible())
            popup = found;
    }
    QVERIFY(popup);
    QCOMPARE(popup->windowTitle(), QStringLiteral("Дата"));
    QCOMPARE(popup->selectedDate(), QDate(2024, 1, 1));
    // A pop-up under the field it fills.
    QVERIFY(popup->windowFlags().testFlag(Qt::Popup));
    QCOMPARE(popup->frameGeometry().topLeft(), placeUnder(start, popup));
    // Selecting a date fills the field at once, with no further confirmation.
    popup->setSelectedDate(QDate(2024, 2, 10));
    QCOMPARE(start->date(), QDate(2024, 2, 10));
    QCOMPARE(end->date(), QDate(2025, 12, 31));
    // The end's calendar opens no earlier than today.
    QTest::mouseClick(child<QToolButton>(QStringLiteral("tBtnGDate2")), Qt::LeftButton);
    // The expected date depends on the day of the run: the stored end while that lies ahead, today
    // once it has passed.
    QCOMPARE(popup->selectedDate(), std::max(QDate(2025, 12, 31), QDate::currentDate()));
    popup->setSelectedDate(QDate(2031, 5, 1));
    // The same calendar widget now serves the end field and no longer writes to the start.
    QCOMPARE(end->date(), QDate(2031, 5, 1));
    QCOMPARE(start->date(), QDate(2024, 2, 10));
    QCOMPARE(popup->frameGeometry().topLeft(), placeUnder(end, popup));
    // Escape closes it and changes nothing more.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(!popup->isVisible());
    QCOMPARE(end->date(), QDate(2031, 5, 1));
}

void TestGroupsPage::picture()
{
    DeviceList list;
    list.types = {{3, 16}, {5, 16}, {7, 16}, {12, 16}};
    list.descriptions = {{3, QStringLiteral("Главный вход")},
                         {5, QStringLiteral("Проходная")},
                         {7, QStringLiteral("Склад №2")},
                         {12, QStringLiteral("Серверная")}};
    QVERIFY(list.save());
    // Each list holds one level per controller, in the order of addresses below; -1 means the
    // group isn't defined there. "Бухгалтерия" is thus on 3 and 5 but not on 7 and 12.
    const QList<std::tuple<QString, QList<int>>> groups{
        {QStringLiteral("Администрация"), {1, 1, 2, 0}},   {QStringLiteral("Бухгалтерия"), {1, 1, -1, -1}},
        {QStringLiteral("Водители"), {2, -1, 1, -1}},      {QStringLiteral("Охрана"), {0, 0, 0, 0}},
        {QStringLiteral("Подрядчики"), {12, -1, 12, -1}}, {QStringLiteral("Уборка"), {1, 1, 1, -1}}};
    const QList<quint8> addresses{3, 5, 7, 12};
    for (int c = 0; c < addresses.size(); ++c) {
        DataKeys keys(addresses.at(c));
        for (const auto &[name, levels] : groups) {
            // The -1 has to be skipped before the cast, as quint8(-1) is 255, a valid level.
            if (levels.at(c) >= 0)
                QVERIFY(keys.setGroup(name, quint8(levels.at(c)), 0, {}, {}));
        }
        // Contractors open the main entrance for this year only, as opening keys.
        if (addresses.at(c) == 3)
            QVERIFY(keys.setGroup(QStringLiteral("Подрядчики"), 12, 0x04, QDate(2024, 3, 1), QDate(2024, 12, 31)));
        // Comes after the second setGroup() for "Подрядчики", so the file of controller 3 gets the
        // period and type, not the plain entry from the loop.
        QVERIFY(keys.saveGroups());
    }
    QFile levels(rig->path(QStringLiteral("Base/KEYS/levels.csv")));
    QVERIFY(levels.open(QIODevice::WriteOnly));
    // Gives the levels names, so the panel shows "12 (Подрядчики)" where tableAndPanel(), without
    // this file, finds a bare "12".
    levels.write("0,\"Круглосуточно\"\n1,\"Рабочее время\"\n2,\"Только вход\"\n12,\"Подрядчики\"\n");
    // Closing flushes the text to disk before the window opens and reads it.
    levels.close();
    rig->open();
    child<QTabWidget>(QStringLiteral("tabWidget"))->setCurrentIndex(2);
    // Makes a cell with a type and a period current, so the panel is filled in the picture.
    rig->groups()->setCurrentIndex(rig->groupCell(QStringLiteral("Подрядчики"), column(QStringLiteral("Главный вход"))));
    QCOMPARE(child<QComboBox>(QStringLiteral("cBoxGLevel"))->currentText(), QStringLiteral("12 (Подрядчики)"));
    QCOMPARE(child<QComboBox>(QStringLiteral("cBoxGType"))->currentText(), QStringLiteral("Открывающий"));
    rig->groups()->resizeColumnsToContents();
    TORV_SAVE_SCREEN(rig->window.get(), QStringLiteral("TorvPass"), QStringLiteral("torvpass-groups"));
}

// Widgets need a QApplication, which this macro creates and QTEST_GUILESS_MAIN doesn't.
QTEST_MAIN(TestGroupsPage)
#include "tst_groupspage.moc"
