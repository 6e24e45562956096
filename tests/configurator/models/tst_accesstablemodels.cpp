// The workstation and operator tables (BmARM, BmOperator) over the window's maps, edited through their
// views and delegates as a user edits them: identification and console tick lists, group and level
// choices, passwords, priorities, names that move their rows, and the edits refused.

#include "BmARM.h"
#include "BmOperator.h"
#include "CellTyping.h"
#include "ComboBoxCheckDelegate.h"
#include "ComboBoxDelegate.h"
#include "OperatorsFile.h"
#include "WorkstationFile.h"

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <memory>

namespace {

// The form in which the tables store a password: the digest of its UTF-8 bytes.
QByteArray sha1(const QString &text)
{
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1);
}

// Ticks exactly the entries of the open tick list whose numbers are given, as its rows commit a tick.
void tick(QComboBox *combo, const QList<int> &numbers)
{
    // Each row is written, ticked or not, so ticks from the stored value do not linger. An entry
    // whose text has no number ends up unticked.
    for (int row = 0; row < combo->count(); ++row) {
        const auto n = ComboBoxCheckDelegate::entryNumber(combo->itemText(row));
        combo->setItemData(row, bool(n && numbers.contains(*n)), Qt::UserRole);
    }
}

// The numbers of the entries ticked in an open tick list.
QList<int> ticked(const QComboBox *combo)
{
    QList<int> numbers;
    for (int row = 0; row < combo->count(); ++row) {
        const auto n = ComboBoxCheckDelegate::entryNumber(combo->itemText(row));
        // The result follows the row order of the list, so the expected lists in the tests are in
        // that order too.
        if (n && combo->itemData(row, Qt::UserRole).toBool())
            numbers << *n;
    }
    return numbers;
}

} // namespace

class TestAccessTableModels : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void workstationRows();
    void identificationTicks_data();
    void identificationTicks();
    void identificationThroughTheView();
    void consoleTicks_data();
    void consoleTicks();
    void consolesThroughTheView();
    void groupChoice();
    void workstationPasswords();
    void onlyEditRoleEdits();
    void operatorOrder();
    void operatorPriority_data();
    void operatorPriority();
    void operatorPasswordAndLevel();
    void operatorRenameMovesRow();

private:
    // The models get pointers to this table, the console names and the operators, so the tests can
    // compare the maps right after an edit.
    WorkstationFile workstations;
    QMap<quint8, QString> consoleNames;
    OperatorsFile operators;
    std::unique_ptr<BmARM> arm;
    std::unique_ptr<BmOperator> ops;
    std::unique_ptr<QAbstractItemModelTester> armTester;
    std::unique_ptr<QAbstractItemModelTester> opsTester;
    std::unique_ptr<QTableView> armView;
    std::unique_ptr<QTableView> opsView;
    // A view does not take ownership of a column delegate. The delegates are members because they
    // have to outlive the views that use them.
    ComboBoxCheckDelegate checkDelegate;
    ComboBoxDelegate choiceDelegate;
};

void TestAccessTableModels::init()
{
    // Assigning a fresh value drops the edits of the test before, while the address handed to the
    // models stays the same.
    workstations = WorkstationFile();
    // Number 200 does not fit a signed byte, so it shows any place that treats workstation numbers
    // as signed. Groups, consoles and priorities use 200 for the same reason.
    workstations.armNames = {{1, QStringLiteral("Пост охраны")}, {7, QStringLiteral("Диспетчер")},
                             {200, QStringLiteral("АРМ 200")}};
    // Three of the stored forms: 0 is by address, 3 is by ARMID, and 1 is neither. The fourth, 2,
    // means both and is reached through edits.
    workstations.armIdent = {{1, 0}, {7, 3}, {200, 1}};
    workstations.armAddresses = {{1, QStringLiteral("10.0.0.5")}};
    workstations.armIdentifiers = {{7, QStringLiteral("CPU-7F3A")}};
    workstations.armPasswords = {{1, sha1(QStringLiteral("secret"))}};
    // Consoles 3 and 12 have no name in consoleNames below. They are shown in the cell, but the
    // tick list does not offer them.
    workstations.armPkus = {{1, {12, 1, 3}}};
    // Workstation 1 has no entry and is therefore read as group 0.
    workstations.armGroups = {{7, 2}, {200, 200}};
    workstations.addFixedGroups();
    workstations.groupNumbers.insert(QStringLiteral("Охрана"), 2);
    workstations.groupNumbers.insert(QStringLiteral("Пожарная часть"), 200);
    consoleNames = {{1, QStringLiteral("Главный корпус")}, {5, QStringLiteral("Склад")},
                    {200, QStringLiteral("Котельная")}};

    operators = OperatorsFile();
    // Two operators share a name, so the order of the rows also depends on their numbers.
    operators.operatorNames = {{1, QStringLiteral("Петров")}, {2, QStringLiteral("Иванов")},
                               {3, QStringLiteral("Петров")}, {4, QStringLiteral("Алексеев")}};
    operators.operatorPriorities = {{1, 10}, {2, 200}};
    // Operators 3 and 4 have no level, which must read as level 0.
    operators.operatorLevels = {{1, 2}, {2, 1}};
    // Levels 3 and 5 share a name on purpose. The map sorts by number, so 3 comes first although
    // it is written last.
    operators.levelNames = {{0, QStringLiteral("Запретить все")}, {1, QStringLiteral("Разрешить все")},
                            {2, QStringLiteral("Дежурный")}, {5, QStringLiteral("Охрана")},
                            {3, QStringLiteral("Охрана")}};

    arm = std::make_unique<BmARM>();
    // The tester is attached before the tables are set, so the signals of the first filling are
    // checked as well. In this mode a broken model rule fails the running test.
    armTester = std::make_unique<QAbstractItemModelTester>(arm.get(),
                                                           QAbstractItemModelTester::FailureReportingMode::QtTest);
    arm->setTables(&workstations, &consoleNames);
    ops = std::make_unique<BmOperator>();
    opsTester = std::make_unique<QAbstractItemModelTester>(ops.get(),
                                                           QAbstractItemModelTester::FailureReportingMode::QtTest);
    ops->setTables(&operators);

    armView = std::make_unique<QTableView>();
    armView->setModel(arm.get());
    // Identification and consoles allow several ticks, while the group is a single choice; hence
    // the two delegates.
    armView->setItemDelegateForColumn(BmARM::IdentColumn, &checkDelegate);
    armView->setItemDelegateForColumn(BmARM::ConsolesColumn, &checkDelegate);
    armView->setItemDelegateForColumn(BmARM::GroupColumn, &choiceDelegate);
    armView->resize(900, 300);
    armView->show();
    opsView = std::make_unique<QTableView>();
    opsView->setModel(ops.get());
    opsView->setItemDelegateForColumn(BmOperator::LevelColumn, &choiceDelegate);
    opsView->resize(600, 300);
    opsView->show();
    // Typing and opening editors needs windows that are really on screen, so the tests start after
    // both are exposed.
    QVERIFY(QTest::qWaitForWindowExposed(armView.get()));
    QVERIFY(QTest::qWaitForWindowExposed(opsView.get()));
}

void TestAccessTableModels::cleanup()
{
    // The views go first and then the testers, so that nothing still watches a model when it is
    // destroyed.
    armView.reset();
    opsView.reset();
    armTester.reset();
    opsTester.reset();
    arm.reset();
    ops.reset();
}

void TestAccessTableModels::workstationRows()
{
    QCOMPARE(arm->rowCount(), 3);
    QCOMPARE(arm->columnCount(), 7);
    QStringList titles;
    // One column more than the model has: a column past the end must give an empty title.
    for (int c = 0; c < 8; ++c)
        titles << arm->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(titles, QStringList({"Название", "Идентификация", "Адрес", "ARMID", "Пароль", "Пульты",
                                  "Трансляция событий", ""}));
    QVERIFY(!arm->headerData(0, Qt::Vertical).isValid());
    const auto cell = [this](int row, int column) { return arm->index(row, column).data().toString(); };
    QCOMPARE(cell(0, 0), QStringLiteral("Пост охраны"));
    QCOMPARE(cell(0, 1), QStringLiteral("по IP"));
    QCOMPARE(cell(1, 1), QStringLiteral("по ARMID"));
    // Flags 1 from a file: neither address nor ARMID, an empty cell.
    QCOMPARE(cell(2, 1), QString());
    QCOMPARE(cell(0, 4), QStringLiteral("***"));
    // Workstation 7 has no password and shows the same stars, so the cell does not tell whether
    // one is set.
    QCOMPARE(cell(1, 4), QStringLiteral("***"));
    QCOMPARE(arm->index(1, 4).data(Qt::EditRole).toString(), QString());
    // The stored set has no order. The cell sorts by number; sorting as text would give "1, 12,
    // 3".
    QCOMPARE(cell(0, 5), QStringLiteral("1, 3, 12"));
    QCOMPARE(cell(1, 5), QString());
    QCOMPARE(cell(0, 6), QStringLiteral("Транслировать все"));
    QCOMPARE(cell(1, 6), QStringLiteral("Охрана"));
    // A group numbered past 127 is named like any other.
    QCOMPARE(cell(2, 6), QStringLiteral("Пожарная часть"));
    // The edit role carries the choices for the editor and not the stored value: the three named
    // consoles, although the workstation has 1, 3 and 12.
    QCOMPARE(arm->index(0, 5).data(Qt::EditRole).toStringList(),
             QStringList({"[1] Главный корпус", "[5] Склад", "[200] Котельная"}));
    // The choices come in the order of the map's keys, that is by name and not by group number.
    QCOMPARE(arm->index(0, 6).data(Qt::EditRole).toStringList(), workstations.groupNumbers.keys());
    QCOMPARE(arm->index(0, 3).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    QVERIFY(arm->flags(arm->index(2, 6)) & Qt::ItemIsEditable);
    // A group without a name shows an empty cell.
    workstations.armGroups.insert(200, 99);
    QCOMPARE(cell(2, 6), QString());
}

void TestAccessTableModels::identificationTicks_data()
{
    QTest::addColumn<QString>("ticked");
    QTest::addColumn<int>("flags");
    // Ticks are turned into a stored number: 1 and 2 together give 2, ARMID alone gives 3, address
    // alone gives 0.
    QTest::newRow("address and ARMID") << "1, 2" << 2;
    QTest::newRow("ARMID") << "2" << 3;
    QTest::newRow("address") << "1" << 0;
    // Without a tick the address form is stored; the value 1, which shows an empty cell, is not
    // produced.
    QTest::newRow("nothing") << "" << 0;
    QTest::newRow("no such entry") << "7" << 0;
    // Blanks around a number are ignored, "x" is skipped, and the order does not matter.
    QTest::newRow("blanks and junk") << " 2 ,x, 1" << 2;
}

void TestAccessTableModels::identificationTicks()
{
    QFETCH(QString, ticked);
    QFETCH(int, flags);
    QSignalSpy changed(arm.get(), &BmARM::signalDataChanget);
    // Row 1 is workstation 7, which starts at 3. The row "ARMID" therefore stores the value
    // already there, and the signal is still expected once.
    QVERIFY(arm->setData(arm->index(1, BmARM::IdentColumn), ticked));
    QCOMPARE(workstations.armIdent.value(7), quint8(flags));
    QCOMPARE(changed.count(), 1);
}

void TestAccessTableModels::identificationThroughTheView()
{
    // Each time the tick list opens on the stored value: workstation 1 "по IP", then "по ARMID".
    QComboBox *combo = openComboInCell(armView.get(), arm->index(0, BmARM::IdentColumn));
    QVERIFY(combo);
    QCOMPARE(arm->index(0, BmARM::IdentColumn).data().toString(), QStringLiteral("по IP"));
    QCOMPARE(ticked(combo), QList<int>{1});
    tick(combo, {2});
    QVERIFY(commitEditor(combo));
    QCOMPARE(workstations.armIdent.value(1), quint8(3));
    QCOMPARE(arm->index(0, BmARM::IdentColumn).data().toString(), QStringLiteral("по ARMID"));
    // The editor is opened anew for each step, so the ticks are derived from the stored number and
    // are not left over from the last edit.
    combo = openComboInCell(armView.get(), arm->index(0, BmARM::IdentColumn));
    QVERIFY(combo);
    QCOMPARE(ticked(combo), QList<int>{2});
    tick(combo, {1, 2});
    QVERIFY(commitEditor(combo));
    QCOMPARE(workstations.armIdent.value(1), quint8(2));
    combo = openComboInCell(armView.get(), arm->index(0, BmARM::IdentColumn));
    QVERIFY(combo);
    QCOMPARE(ticked(combo), QList<int>({1, 2}));
}

void TestAccessTableModels::consoleTicks_data()
{
    QTest::addColumn<QString>("ticked");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QList<int>>("consoles");
    // The second column is what setData() must return; the third is the set stored afterwards.
    QTest::newRow("two") << "1, 5" << true << QList<int>{1, 5};
    QTest::newRow("junk skipped") << "1, x" << true << QList<int>{1};
    // An empty text is a valid edit that removes all consoles from the workstation.
    QTest::newRow("none") << "" << true << QList<int>{};
    QTest::newRow("console 200") << "200" << true << QList<int>{200};
    // Numbers that are no console are refused, not cut to 8 bits (300 would name console 44).
    QTest::newRow("300") << "1, 300" << false << QList<int>{1, 3, 12};
    // A refused edit changes nothing, so the expected set is the one from init(). One bad number
    // refuses the whole text: of "1, 300" not even the 1 is taken. Junk that is no number is
    // merely skipped.
    QTest::newRow("0") << "0" << false << QList<int>{1, 3, 12};
}

void TestAccessTableModels::consoleTicks()
{
    QFETCH(QString, ticked);
    QFETCH(bool, taken);
    QFETCH(QList<int>, consoles);
    QSignalSpy changed(arm.get(), &BmARM::signalDataChanget);
    QCOMPARE(arm->setData(arm->index(0, BmARM::ConsolesColumn), ticked), taken);
    // The table stores a set of bytes, so the expected list is converted before the comparison.
    QSet<quint8> expected;
    for (const int c : consoles)
        expected.insert(quint8(c));
    QCOMPARE(workstations.armPkus.value(1), expected);
    // The change signal must come with a taken edit and must not come with a refused one.
    QCOMPARE(changed.count(), taken ? 1 : 0);
}

void TestAccessTableModels::consolesThroughTheView()
{
    QComboBox *combo = openComboInCell(armView.get(), arm->index(1, BmARM::ConsolesColumn));
    QVERIFY(combo);
    // The list offers the three named consoles, although this workstation has none assigned yet.
    QCOMPARE(combo->count(), 3);
    tick(combo, {5, 200});
    QVERIFY(commitEditor(combo));
    QCOMPARE(workstations.armPkus.value(7), QSet<quint8>({5, 200}));
    QCOMPARE(arm->index(1, BmARM::ConsolesColumn).data().toString(), QStringLiteral("5, 200"));
}

void TestAccessTableModels::groupChoice()
{
    QComboBox *combo = openComboInCell(armView.get(), arm->index(0, BmARM::GroupColumn));
    QVERIFY(combo);
    // The choice is made by name, and the model turns it back into the group's number.
    combo->setCurrentText(QStringLiteral("Пожарная часть"));
    QVERIFY(commitEditor(combo));
    QCOMPARE(workstations.armGroups.value(1), quint8(200));
    // A name that is no group's selects group 0.
    QVERIFY(arm->setData(arm->index(0, BmARM::GroupColumn), QStringLiteral("Нет такой")));
    QCOMPARE(workstations.armGroups.value(1), quint8(0));
}

void TestAccessTableModels::workstationPasswords()
{
    QSignalSpy changed(arm.get(), &BmARM::signalDataChanget);
    // The editor starts empty; committing it untouched keeps the stored digest.
    QVERIFY(typeIntoCell(armView.get(), arm->index(0, BmARM::PasswordColumn), QString()));
    QCOMPARE(workstations.armPasswords.value(1), sha1(QStringLiteral("secret")));
    QCOMPARE(changed.count(), 0);
    QVERIFY(typeIntoCell(armView.get(), arm->index(0, BmARM::PasswordColumn), QStringLiteral("пароль")));
    QCOMPARE(workstations.armPasswords.value(1), sha1(QStringLiteral("пароль")));
    // Just the second commit counts as a change; the untouched one before it gave no signal.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(arm->index(0, BmARM::PasswordColumn).data().toString(), QStringLiteral("***"));
    // Other text columns store what was typed.
    QVERIFY(typeIntoCell(armView.get(), arm->index(2, BmARM::AddressColumn), QStringLiteral("pult.local")));
    QCOMPARE(workstations.armAddresses.value(200), QStringLiteral("pult.local"));
    QVERIFY(typeIntoCell(armView.get(), arm->index(2, BmARM::ArmidColumn), QStringLiteral("ARM-200")));
    QCOMPARE(workstations.armIdentifiers.value(200), QStringLiteral("ARM-200"));
}

void TestAccessTableModels::onlyEditRoleEdits()
{
    QSignalSpy changed(arm.get(), &BmARM::signalDataChanget);
    // An edit under another role is refused without touching the table or sending the signal.
    QVERIFY(!arm->setData(arm->index(0, BmARM::NameColumn), QStringLiteral("X"), Qt::DisplayRole));
    QCOMPARE(workstations.armNames.value(1), QStringLiteral("Пост охраны"));
    QCOMPARE(changed.count(), 0);
    // An unchanged text is still an edit.
    QVERIFY(arm->setData(arm->index(0, BmARM::NameColumn), QStringLiteral("Пост охраны")));
    QCOMPARE(changed.count(), 1);
    QVERIFY(!ops->setData(ops->index(0, 0), QStringLiteral("X"), Qt::DisplayRole));
}

void TestAccessTableModels::operatorOrder()
{
    QCOMPARE(ops->rowCount(), 4);
    QList<int> order;
    for (int row = 0; row < ops->rowCount(); ++row)
        order << ops->operatorAt(row);
    // By name; the two "Петров" with the higher number first.
    QCOMPARE(order, QList<int>({4, 2, 3, 1}));
    QCOMPARE(ops->index(1, BmOperator::PriorityColumn).data().toString(), QStringLiteral("200"));
    QCOMPARE(ops->index(3, BmOperator::LevelColumn).data().toString(), QStringLiteral("Дежурный"));
    // Operator 4 has no level entry, so the cell names level 0.
    QCOMPARE(ops->index(0, BmOperator::LevelColumn).data().toString(), QStringLiteral("Запретить все"));
    QCOMPARE(ops->index(0, BmOperator::PasswordColumn).data().toString(), QStringLiteral("***"));
    // The names are listed by level number, 0, 1, 2, 3 and 5, and a shared name appears twice.
    QCOMPARE(ops->index(0, BmOperator::LevelColumn).data(Qt::EditRole).toStringList(),
             QStringList({"Запретить все", "Разрешить все", "Дежурный", "Охрана", "Охрана"}));
    QStringList titles;
    for (int c = 0; c < 5; ++c)
        titles << ops->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(titles, QStringList({"Оператор", "Приоритет", "Пароль", "Уровень доступа", ""}));
}

void TestAccessTableModels::operatorPriority_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<int>("stored");
    // 255 and 0 are the ends of the range a priority can have.
    QTest::newRow("255") << "255" << true << 255;
    QTest::newRow("0") << "0" << true << 0;
    // Text that is no number is taken as 0, unlike a number outside the range, which is refused.
    QTest::newRow("not a number") << "abc" << true << 0;
    // Outside a byte: refused, the cell keeps 10 (the Part would store 44 and 255).
    QTest::newRow("300") << "300" << false << 10;
    QTest::newRow("-1") << "-1" << false << 10;
}

void TestAccessTableModels::operatorPriority()
{
    QFETCH(QString, typed);
    QFETCH(bool, taken);
    QFETCH(int, stored);
    QSignalSpy changed(ops.get(), &BmOperator::signalDataChanget);
    // Operator 1 is in the last row, since the higher number comes first among equal names.
    const int row = int(ops->rowCount()) - 1; // operator 1
    QCOMPARE(ops->operatorAt(row), quint8(1));
    // The result says that the typing worked, not that the model took the value; it is also true
    // for the refused rows. The checks below tell the two apart.
    QVERIFY(typeIntoCell(opsView.get(), ops->index(row, BmOperator::PriorityColumn), typed));
    QCOMPARE(operators.operatorPriorities.value(1), quint8(stored));
    QCOMPARE(changed.count(), taken ? 1 : 0);
    QCOMPARE(ops->index(row, BmOperator::PriorityColumn).data().toString(), QString::number(stored));
}

void TestAccessTableModels::operatorPasswordAndLevel()
{
    QSignalSpy changed(ops.get(), &BmOperator::signalDataChanget);
    // The digest is put straight into the table. Row 0 is operator 4, the first by name.
    operators.operatorPasswords.insert(4, sha1(QStringLiteral("old")));
    QVERIFY(typeIntoCell(opsView.get(), ops->index(0, BmOperator::PasswordColumn), QString()));
    QCOMPARE(operators.operatorPasswords.value(4), sha1(QStringLiteral("old")));
    QCOMPARE(changed.count(), 0);
    QVERIFY(typeIntoCell(opsView.get(), ops->index(0, BmOperator::PasswordColumn), QStringLiteral("новый")));
    QCOMPARE(operators.operatorPasswords.value(4), sha1(QStringLiteral("новый")));

    // A level name two levels share gives the smaller number.
    QComboBox *combo = openComboInCell(opsView.get(), ops->index(0, BmOperator::LevelColumn));
    QVERIFY(combo);
    // findText() gives the first of the two equal names. The cell receives a name and no number,
    // so choosing the second would not select level 5.
    combo->setCurrentIndex(combo->findText(QStringLiteral("Охрана")));
    QVERIFY(commitEditor(combo));
    QCOMPARE(operators.operatorLevels.value(4), quint8(3));
    // The new password and the level make two changes; the empty password made none.
    QCOMPARE(changed.count(), 2);
    // The lookup is case-sensitive. A name that is not found selects level 0, the one that denies
    // everything.
    QVERIFY(ops->setData(ops->index(0, BmOperator::LevelColumn), QStringLiteral("охрана")));
    QCOMPARE(operators.operatorLevels.value(4), quint8(0));
}

void TestAccessTableModels::operatorRenameMovesRow()
{
    QSignalSpy reset(ops.get(), &QAbstractItemModel::modelReset);
    // Row 3 is operator 1. The new name sorts before "Алексеев", so the row moves from last to
    // first.
    QVERIFY(typeIntoCell(opsView.get(), ops->index(3, BmOperator::NameColumn), QStringLiteral("Абрамов")));
    QCOMPARE(operators.operatorNames.value(1), QStringLiteral("Абрамов"));
    QCOMPARE(ops->operatorAt(0), quint8(1));
    QCOMPARE(ops->index(0, BmOperator::NameColumn).data().toString(), QStringLiteral("Абрамов"));
    // The move is announced as a single reset, which invalidates the indexes taken before it; they
    // have to be fetched again.
    QCOMPARE(reset.count(), 1);
}

QTEST_MAIN(TestAccessTableModels)
#include "tst_accesstablemodels.moc"
