// The configurator's delegates: ComboBoxCheckDelegate with its CheckBoxDelegate rows, through the
// editor a view would open, and a picture of every delegate of the window programs at work.

#include "BackgroundDelegate.h"
#include "CellChoiceModel.h"
#include "CheckBoxDelegate.h"
#include "ComboBoxCheckDelegate.h"
#include "ComboBoxDelegate.h"
#include "ScreenShots.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyleOptionButton>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

namespace {

// A list whose every setItemData call is recorded.
class RecordingList : public QStandardItemModel
{
public:
    using QStandardItemModel::QStandardItemModel;
    // One map per setItemData call, in call order. A text and a tick written by two separate calls
    // would leave two entries here, which is how rowsCommitTextAndTickTogether tells a joint
    // commit from a split one.
    QList<QMap<int, QVariant>> calls;
    bool setItemData(const QModelIndex &index, const QMap<int, QVariant> &roles) override
    {
        calls.append(roles);
        return QStandardItemModel::setItemData(index, roles);
    }
};

// A row's tick is the boolean under Qt::UserRole. A row where that role was never set yields an
// invalid QVariant, which reads as false, so it counts as unticked.
QList<bool> ticks(const QComboBox &combo)
{
    QList<bool> result;
    for (int row = 0; row < combo.count(); ++row)
        result.append(combo.itemData(row, Qt::UserRole).toBool());
    return result;
}

QStringList texts(const QComboBox &combo)
{
    QStringList result;
    for (int row = 0; row < combo.count(); ++row)
        result.append(combo.itemText(row));
    return result;
}

// Paints one row of a delegate into an image of its own, without a view. The option carries only a
// rectangle and no State_Enabled, so an enabled look in the result has to come from the delegate
// itself.
QImage paintedBox(const QStyledItemDelegate &delegate, const QModelIndex &index, const QSize &size)
{
    QImage picture(size, QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels. Without the fill, pixels the delegate leaves
    // untouched would be random and the comparison with styleBox could fail by chance.
    picture.fill(Qt::white);
    QPainter painter(&picture);
    QStyleOptionViewItem option;
    option.rect = QRect(QPoint(0, 0), size);
    delegate.paint(&painter, option, index);
    return picture;
}

// The expected picture for paintedBox: the application style draws the check box directly. Size,
// format and white ground must stay the same as in paintedBox, because the two images are compared
// as a whole.
QImage styleBox(bool on, const QString &text, const QSize &size)
{
    QImage picture(size, QImage::Format_ARGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    QStyleOptionButton box;
    box.state = (on ? QStyle::State_On : QStyle::State_Off) | QStyle::State_Enabled;
    box.text = text;
    box.rect = QRect(QPoint(0, 0), size);
    QApplication::style()->drawControl(QStyle::CE_CheckBox, &box, &painter);
    return picture;
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data is not a
// test: it fills the table for its namesake, which then runs once per row.
class TestConfiguratorDelegates : public QObject
{
    Q_OBJECT

private slots:
    void numbers_data();
    void numbers();
    void tickList_data();
    void tickList();
    void editorIsATickList();
    void rowsCommitTextAndTickTogether();
    void rowsPainted();
    void picture();
};

// The rows fix the reading rule: a decimal number from 0 to 65535, blanks around it allowed,
// reduced to its low 8 bits. Results are never negative, so -1 is free to mean that there is no
// number.
void TestConfiguratorDelegates::numbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("number"); // -1: no number
    QTest::newRow("plain") << QStringLiteral("5") << 5;
    QTest::newRow("blanks around") << QStringLiteral(" 12 ") << 12;
    // 300 is 256 + 44, so 44 remains.
    QTest::newRow("low 8 bits of 300") << QStringLiteral("300") << 44;
    // 65535 is still accepted and its low 8 bits are 255. The next row, 65536, is refused outright
    // rather than reduced to 0.
    QTest::newRow("largest 16-bit") << QStringLiteral("65535") << 255;
    QTest::newRow("past 16 bits") << QStringLiteral("65536") << -1;
    QTest::newRow("negative") << QStringLiteral("-1") << -1;
    QTest::newRow("empty") << QString() << -1;
    QTest::newRow("words") << QStringLiteral("по IP") << -1;
    QTest::newRow("hexadecimal") << QStringLiteral("0x10") << -1;
}

void TestConfiguratorDelegates::numbers()
{
    QFETCH(QString, text);
    QFETCH(int, number);
    const auto read = ComboBoxCheckDelegate::number(text);
    QCOMPARE(read.has_value(), number >= 0);
    // An empty optional must not be dereferenced, so the value is compared only when there is one.
    // The line above has already checked that its presence matches the table.
    if (read)
        QCOMPARE(int(*read), number);
    // An entry carries the same number between its brackets.
    const auto entry = ComboBoxCheckDelegate::entryNumber(QStringLiteral("[%1] Пульт").arg(text));
    // For the empty text the left side is false whatever entryNumber makes of "[] Пульт". Empty
    // brackets are covered in tickList, where the entry "[] Пусто" is left out of the list.
    QCOMPARE(entry.has_value() && !text.isEmpty(), number >= 0);
}

// Each row describes one editing session: the entries offered, the cell's text, the list and ticks
// expected on opening, the rows the user flips, and the text expected back in the cell.
void TestConfiguratorDelegates::tickList_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("ticked");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QList<bool>>("shownTicks");
    // These are rows of the shown list, not of entries. When entries are left out the two differ:
    // row 2 in "entries without a number do not shift the ticks" is "[5] Пульт 5", the sixth entry
    // offered.
    QTest::addColumn<QList<int>>("toggled"); // rows the user ticks or unticks
    QTest::addColumn<QString>("written");

    const QStringList ident{QStringLiteral("[1] по IP"), QStringLiteral("[2] по ARMID")};
    const QStringList consoles{QStringLiteral("[1] Пульт 1"), QStringLiteral("[2] Склад"),
                               QStringLiteral("[5] Пульт 5")};
    QTest::newRow("both identifications ticked")
        << ident << QStringLiteral("1, 2") << ident << QList<bool>{true, true} << QList<int>{}
        << QStringLiteral("1, 2");
    // Whatever spacing the cell had, the numbers are written back joined by a comma and one blank.
    QTest::newRow("no blanks reads like blanks")
        << consoles << QStringLiteral("2,5") << consoles << QList<bool>{false, true, true} << QList<int>{}
        << QStringLiteral("2, 5");
    QTest::newRow("blanks around the numbers")
        << consoles << QStringLiteral(" 2 ,  5") << consoles << QList<bool>{false, true, true} << QList<int>{}
        << QStringLiteral("2, 5");
    // The cell starts with 5 and the user then ticks row 0, which is number 1. The result is "1,
    // 5" and not "5, 1": the text follows the rows, not the order of ticking.
    QTest::newRow("ticking one more keeps the entries' order")
        << consoles << QStringLiteral("5") << consoles << QList<bool>{false, false, true} << QList<int>{0}
        << QStringLiteral("1, 5");
    QTest::newRow("nothing ticked writes an empty text")
        << consoles << QStringLiteral("2") << consoles << QList<bool>{false, true, false} << QList<int>{1}
        << QString();
    // "по IP" holds no number, so no row matches, and committing without a change replaces the
    // text with an empty one.
    QTest::newRow("a descriptive text ticks nothing")
        << ident << QStringLiteral("по IP") << ident << QList<bool>{false, false} << QList<int>{}
        << QString();
    // Entry numbers are reduced to 8 bits too, so 300 becomes 44 and both entries match the cell's
    // 44. Each ticked row writes its reduced number, hence "44, 44" with the 44 repeated.
    QTest::newRow("entry 300 is number 44")
        << QStringList{QStringLiteral("[44] Сорок четыре"), QStringLiteral("[300] Триста")}
        << QStringLiteral("44")
        << QStringList{QStringLiteral("[44] Сорок четыре"), QStringLiteral("[300] Триста")}
        << QList<bool>{true, true} << QList<int>{} << QStringLiteral("44, 44");
    // The cell's own numbers are reduced in the same way: 258 is 256 + 2, so it ticks "[2] Склад"
    // and comes back as 2.
    QTest::newRow("a ticked 258 is number 2")
        << consoles << QStringLiteral("258") << consoles << QList<bool>{false, true, false} << QList<int>{}
        << QStringLiteral("2");
    // 70000 is above 65535, so the entry has no number and gets no row. "[2] Склад" moves up to
    // row 1 and must still take its own tick.
    QTest::newRow("entry 70000 is not shown")
        << QStringList{QStringLiteral("[1] Пульт 1"), QStringLiteral("[70000] Лишний"),
                       QStringLiteral("[2] Склад")}
        << QStringLiteral("1, 2") << QStringList{QStringLiteral("[1] Пульт 1"), QStringLiteral("[2] Склад")}
        << QList<bool>{true, true} << QList<int>{} << QStringLiteral("1, 2");
    // Left open by the design: a left-out entry used to pair the next entry with the wrong row.
    QTest::newRow("entries without a number do not shift the ticks")
        << QStringList{QStringLiteral("[1] Пульт 1"), QStringLiteral("[] Пусто"),
                       QStringLiteral("[x] Буква"),   QStringLiteral("[2] Склад"),
                       QStringLiteral("[5"),          QStringLiteral("[5] Пульт 5")}
        << QStringLiteral("2") << consoles << QList<bool>{false, true, false} << QList<int>{2}
        << QStringLiteral("2, 5");
    QTest::newRow("no entries") << QStringList() << QStringLiteral("1") << QStringList() << QList<bool>{}
                                << QList<int>{} << QString();
}

// Plays the part of the view for one table row: create the editor, load the cell, flip some ticks,
// commit, then look at what reached the model.
void TestConfiguratorDelegates::tickList()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, ticked);
    QFETCH(QStringList, shown);
    QFETCH(QList<bool>, shownTicks);
    QFETCH(QList<int>, toggled);
    QFETCH(QString, written);

    CellChoiceModel model;
    model.choices = entries;
    model.current = ticked;
    ComboBoxCheckDelegate delegate;
    // Declared before the editor so that it is destroyed after it. The editor is a child of this
    // widget; if the parent went first it would delete the editor, and the unique_ptr would delete
    // it a second time.
    QWidget parent;
    const QModelIndex cell = model.index(0, 0);
    std::unique_ptr<QWidget> editor(delegate.createEditor(&parent, QStyleOptionViewItem(), cell));
    auto *combo = qobject_cast<QComboBox *>(editor.get());
    QVERIFY(combo);
    delegate.setEditorData(combo, cell);
    QCOMPARE(texts(*combo), shown);
    QCOMPARE(ticks(*combo), shownTicks);
    // Loading selects no row. The state of the editor lies in the ticks alone.
    QCOMPARE(combo->currentIndex(), -1);

    // The user's ticks go through the rows' own delegate, as the open list commits them.
    auto *rows = combo->view()->itemDelegate();
    // Each flip is a full round through the row delegate: open a box, load it, change it, commit
    // it to the combo's model. The box is destroyed at the end of the round.
    for (const int row : toggled) {
        const QModelIndex index = combo->model()->index(row, 0);
        std::unique_ptr<QWidget> box(rows->createEditor(combo->view(), QStyleOptionViewItem(), index));
        rows->setEditorData(box.get(), index);
        auto *check = qobject_cast<QCheckBox *>(box.get());
        QVERIFY(check);
        // Flipping rather than setting lets the same column both tick and untick: row 1 is cleared
        // in "nothing ticked writes an empty text", while row 0 is set in "ticking one more keeps
        // the entries' order".
        check->setChecked(!check->isChecked());
        rows->setModelData(box.get(), combo->model(), index);
    }
    // Checked again after the flips because a row commits its text along with its tick; a commit
    // that lost or altered the text would show here.
    QCOMPARE(texts(*combo), shown);

    delegate.setModelData(combo, &model, cell);
    // One commit makes exactly one write, even when the text is empty. Each record in written
    // pairs the value with its role.
    QCOMPARE(model.written.size(), 1);
    QCOMPARE(model.written.first().first.toString(), written);
    QCOMPARE(model.written.first().second, int(Qt::EditRole));
}

void TestConfiguratorDelegates::editorIsATickList()
{
    CellChoiceModel model;
    model.choices = {QStringLiteral("[1] по IP"), QStringLiteral("[2] по ARMID")};
    model.current = QStringLiteral("2");
    ComboBoxCheckDelegate delegate;
    QWidget parent;
    std::unique_ptr<QWidget> editor(
        delegate.createEditor(&parent, QStyleOptionViewItem(), model.index(0, 0)));
    auto *combo = qobject_cast<QComboBox *>(editor.get());
    QVERIFY(combo);
    QCOMPARE(combo->parentWidget(), &parent);
    // The rows are check boxes of the delegate's own, and a row opens its box once it is current.
    auto *rows = dynamic_cast<CheckBoxDelegate *>(combo->view()->itemDelegate());
    QVERIFY(rows);
    // The combo delegate owns the row delegate. A view does not take ownership of its item
    // delegate, so this parent is what frees it, and the combo delegate has to outlive its open
    // editors.
    QCOMPARE(rows->parent(), &delegate);
    QCOMPARE(combo->view()->editTriggers(),
             QAbstractItemView::EditTriggers(QAbstractItemView::CurrentChanged));

    // A second editor shares the rows' delegate, and closing an editor leaves it to the delegate.
    std::unique_ptr<QWidget> second(
        delegate.createEditor(&parent, QStyleOptionViewItem(), model.index(0, 0)));
    QCOMPARE(qobject_cast<QComboBox *>(second.get())->view()->itemDelegate(), rows);
    // Both editors are closed before counting. Exactly one child left means that no second row
    // delegate was made and that neither editor took the shared one with it.
    editor.reset();
    second.reset();
    QCOMPARE(delegate.findChildren<CheckBoxDelegate *>().size(), 1);

    // Opening again on a changed cell rebuilds the list instead of adding to it.
    std::unique_ptr<QWidget> third(delegate.createEditor(&parent, QStyleOptionViewItem(), model.index(0, 0)));
    auto *again = qobject_cast<QComboBox *>(third.get());
    // Loaded twice on purpose: first with the cell at 2, then at 1. A load that appended would
    // give 4 rows, and one that kept old ticks would leave row 1 ticked.
    delegate.setEditorData(again, model.index(0, 0));
    model.current = QStringLiteral("1");
    delegate.setEditorData(again, model.index(0, 0));
    QCOMPARE(again->count(), 2);
    QCOMPARE(ticks(*again), (QList<bool>{true, false}));
}

void TestConfiguratorDelegates::rowsCommitTextAndTickTogether()
{
    RecordingList list;
    list.appendRow(new QStandardItem(QStringLiteral("[3] Третий пульт")));
    // Goes through setData, so it is not recorded and calls is still empty when the delegate
    // commits.
    list.setData(list.index(0, 0), false, Qt::UserRole);
    CheckBoxDelegate delegate;
    QWidget parent;
    const QModelIndex row = list.index(0, 0);
    std::unique_ptr<QWidget> editor(delegate.createEditor(&parent, QStyleOptionViewItem(), row));
    auto *box = qobject_cast<QCheckBox *>(editor.get());
    QVERIFY(box);
    QCOMPARE(box->parentWidget(), &parent);
    delegate.setEditorData(box, row);
    QCOMPARE(box->text(), QStringLiteral("[3] Третий пульт"));
    QVERIFY(!box->isChecked());
    box->setChecked(true);
    delegate.setModelData(box, &list, row);
    QCOMPARE(list.calls.size(), 1);
    // QMap keeps its keys sorted and Qt::DisplayRole is less than Qt::UserRole, so this order
    // holds however the delegate fills the map.
    QCOMPARE(list.calls.first().keys(), (QList<int>{Qt::DisplayRole, Qt::UserRole}));
    // The list replaces a row's data with what it is given: the text survives because it is given too.
    QCOMPARE(row.data(Qt::DisplayRole).toString(), QStringLiteral("[3] Третий пульт"));
    QCOMPARE(row.data(Qt::UserRole).toBool(), true);
}

void TestConfiguratorDelegates::rowsPainted()
{
    QStandardItemModel list;
    list.appendRow(new QStandardItem(QStringLiteral("[1] по IP")));
    list.appendRow(new QStandardItem(QStringLiteral("[2] по ARMID")));
    // Only the first row gets the user role. The second has none at all and must be painted as
    // unticked.
    list.setData(list.index(0, 0), true, Qt::UserRole);
    CheckBoxDelegate delegate;
    const QSize size(160, 24);
    // Each row is the style's own check box: ticked by the user role, always enabled.
    const QImage ticked = paintedBox(delegate, list.index(0, 0), size);
    const QImage clear = paintedBox(delegate, list.index(1, 0), size);
    QCOMPARE(ticked, styleBox(true, QStringLiteral("[1] по IP"), size));
    QCOMPARE(clear, styleBox(false, QStringLiteral("[2] по ARMID"), size));
    // Guards the two comparisons above: if the style drew both states alike, they would pass even
    // for a delegate that ignored the tick.
    QVERIFY(ticked != styleBox(false, QStringLiteral("[1] по IP"), size));
}

void TestConfiguratorDelegates::picture()
{
    // The delegates as the configurator's pages use them: the workstation table with its tick list of
    // identifications and its event group choice (open on the third row), the tick list's drop-down
    // rows, and selected coloured rows of a partition table.
    ComboBoxCheckDelegate checks;
    ComboBoxDelegate choice;
    BackgroundDelegate background;
    CheckBoxDelegate rowsDelegate;
    // The sheet must be declared before the three views. Adding them to the layout makes them its
    // children, yet they are local objects: destroyed first, they detach from the sheet, while a
    // sheet destroyed first would try to delete them.
    QWidget sheet;
    sheet.setAutoFillBackground(true);
    auto *layout = new QHBoxLayout(&sheet);

    QStandardItemModel workstations(3, 3);
    workstations.setHorizontalHeaderLabels(
        {QStringLiteral("Название"), QStringLiteral("Идентификация"), QStringLiteral("Группа трансляции")});
    const QList<QStringList> rows{
        {QStringLiteral("Пост охраны"), QStringLiteral("1, 2"), QStringLiteral("Транслировать все")},
        {QStringLiteral("Диспетчерская"), QStringLiteral("1"), QStringLiteral("Не транслировать")},
        {QStringLiteral("Ноутбук инженера"), QStringLiteral("2"), QStringLiteral("Склад")}};
    for (int r = 0; r < rows.size(); ++r)
        for (int c = 0; c < 3; ++c)
            workstations.setData(workstations.index(r, c), rows[r][c]);
    QTableView table;
    table.setModel(&workstations);
    table.verticalHeader()->hide();
    table.setItemDelegateForColumn(1, &checks);
    // Set before the persistent editor is opened below, because the view asks the column's
    // delegate for the editor at that moment.
    table.setItemDelegateForColumn(2, &choice);
    table.setColumnWidth(0, 150);
    table.setColumnWidth(1, 145);
    table.setColumnWidth(2, 160);
    table.setMinimumSize(475, 140);
    table.selectRow(0);
    // The event group of the third row is being chosen.
    table.openPersistentEditor(workstations.index(2, 2));

    QStandardItemModel dropDown;
    for (const QString &entry : {QStringLiteral("[1] по IP"), QStringLiteral("[2] по ARMID")}) {
        auto *item = new QStandardItem(entry);
        // Only the entry starting with "[1]" is ticked, so the picture shows one ticked and one
        // clear row.
        item->setData(entry.startsWith(QStringLiteral("[1]")), Qt::UserRole);
        dropDown.appendRow(item);
    }
    QListView list;
    list.setModel(&dropDown);
    list.setItemDelegate(&rowsDelegate);
    list.setMinimumSize(160, 140);

    QStandardItemModel parts(4, 2);
    const QList<QPair<QString, QColor>> states{{QStringLiteral("Раздел 1. Офис"), QColor(120, 220, 120)},
                                               {QStringLiteral("Раздел 2. Склад"), QColor(255, 90, 90)},
                                               {QStringLiteral("Раздел 3. Касса"), QColor(255, 200, 0)},
                                               {QStringLiteral("Раздел 4. Вход"), QColor()}};
    for (int r = 0; r < states.size(); ++r) {
        parts.setData(parts.index(r, 0), states[r].first);
        parts.setData(parts.index(r, 1), r == 1 ? QStringLiteral("Тревога") : QStringLiteral("Под охраной"));
        // The last state has an invalid colour, so its row gets no background role and shows how
        // the delegate paints a row without a colour.
        if (states[r].second.isValid())
            for (int c = 0; c < 2; ++c)
                parts.setData(parts.index(r, c), states[r].second, Qt::BackgroundRole);
    }
    QTableView partTable;
    partTable.setModel(&parts);
    partTable.horizontalHeader()->hide();
    partTable.verticalHeader()->hide();
    partTable.setItemDelegate(&background);
    partTable.setColumnWidth(0, 150);
    partTable.setMinimumSize(260, 140);
    partTable.setSelectionBehavior(QAbstractItemView::SelectRows);
    // In this mode a second selectRow adds to the selection instead of replacing it. Rows 1 and 3
    // end up selected, one coloured and one plain, beside the unselected coloured rows 0 and 2.
    partTable.setSelectionMode(QAbstractItemView::MultiSelection);
    partTable.selectRow(1);
    partTable.selectRow(3);

    for (QWidget *w :
         {static_cast<QWidget *>(&table), static_cast<QWidget *>(&list), static_cast<QWidget *>(&partTable)})
        layout->addWidget(w);
    sheet.resize(980, 170);
    sheet.show();
    // The picture is taken only once the window is on screen; a window that is never exposed fails
    // the test here.
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    TORV_SAVE_SCREEN(&sheet, QStringLiteral("TorvSetup"), QStringLiteral("torvsetup-delegates"));
}

// Creates the QApplication that the widgets and styleBox need. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestConfiguratorDelegates)
#include "tst_configuratordelegates.moc"
