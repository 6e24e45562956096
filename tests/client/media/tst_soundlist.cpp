/*
 * Exercises the sound table model directly, through a sort proxy, and in a real view with its
 * delegates. The shared name tables in VadazStatic are loaded once at the start, and the helpers
 * derive names and files from them, so nothing here works before that load. Each test builds its
 * own model from those maps and the common list of choices, so an edit in one test does not reach
 * another. Rows are looked up by event code, because their numbers depend on the loaded tables.
 */
#include "BackgroundDelegate.h"
#include "BinData.h"
#include "ComboBoxDelegate.h"
#include "EventRecord.h"
#include "ScreenShots.h"
#include "TestFolders.h"
#include "VadazStatic.h"
#include "mSoundList.h"

#include <QComboBox>
#include <QHeaderView>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTest>

// The sound settings table: its columns, colours and the one editable column, an edit reaching the
// sort proxy, and its picture over the shipped Data/Events.bin with the file editor open.

namespace {

const QString lossOfConnection = QStringLiteral("Разрыв сетевого соединения");

// The rows as the main window fills them: every code of the event flag table with its event name, and
// code 0; alarm codes and code 0 play "alarm.wav" unless the settings name another file.
QMap<uchar, QString> soundNames()
{
    QMap<uchar, QString> names;
    const NameTables &tables = VadazStatic::nameTables;
    // A code without a text still gets its row, with an empty name.
    for (auto it = tables.eventAttributes.cbegin(); it != tables.eventAttributes.cend(); ++it)
        names.insert(it.key(), tables.eventTexts.value(it.key()));
    names.insert(0, lossOfConnection);
    return names;
}

// Configured entries win, and defaults only fill the gaps. With {24: "door.wav"}, code 24 keeps
// its file, alarm code 33 gets "alarm.wav", and a code that is neither configured nor an alarm
// gets no entry at all.
QMap<uchar, QString> soundFiles(const QMap<uchar, QString> &configured)
{
    QMap<uchar, QString> files = configured;
    const NameTables &tables = VadazStatic::nameTables;
    for (auto it = tables.eventAttributes.cbegin(); it != tables.eventAttributes.cend(); ++it) {
        if (!files.contains(it.key()) && (it.value() & EventClass::Alarm))
            files.insert(it.key(), QStringLiteral("alarm.wav"));
    }
    if (!files.contains(0))
        files.insert(0, QStringLiteral("alarm.wav"));
    return files;
}

const QStringList choices = {QStringLiteral("Нет"), QStringLiteral("alarm.wav"), QStringLiteral("fire.wav"),
                             QStringLiteral("door.wav")};

// Gives a row of the model passed in, so for a source model the result has to be mapped before it
// is used on a proxy. Callers pass it straight to index() without testing for -1, so the codes
// they ask for must be in the table.
int rowOf(const QAbstractItemModel &model, uchar code)
{
    for (int row = 0; row < model.rowCount(); ++row) {
        if (model.index(row, 0).data().toInt() == code)
            return row;
    }
    return -1;
}

} // namespace

class TestSoundList : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void headersAndColumns();
    void colours_data();
    void colours();
    void onlyTheFileIsEditable();
    void editReachesTheSortProxy();
    void picture();
};

void TestSoundList::initTestCase()
{
    bindata::registerFileVersions();
    QVERIFY(VadazStatic::loadNameTables(binDir()));
    // The colour and picture tests rely on 33 being an alarm. A failure here stops the run before
    // them and points at the loaded data, not at the model.
    QVERIFY(VadazStatic::nameTables.eventAttributes.value(33) & EventClass::Alarm);
}

void TestSoundList::headersAndColumns()
{
    mSoundList model(soundNames(), soundFiles({{24, QStringLiteral("door.wav")}}), choices);
    QCOMPARE(model.rowCount(), int(soundNames().size()));
    QCOMPARE(model.columnCount(), 3);
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("№"));
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Событие"));
    QCOMPARE(model.headerData(2, Qt::Horizontal).toString(), QStringLiteral("Файл"));
    // A section past the last column falls back to the last heading.
    QCOMPARE(model.headerData(7, Qt::Horizontal).toString(), QStringLiteral("Файл"));
    QVERIFY(!model.headerData(0, Qt::Vertical).isValid());

    const int row = rowOf(model, 24);
    QCOMPARE(model.index(row, 1).data().toString(), QStringLiteral("Взятие на охрану"));
    QCOMPARE(model.index(row, 2).data().toString(), QStringLiteral("door.wav"));
    // Reading EditRole yields the whole list of choices for the editor, while setData() takes a
    // single file name: the two directions differ in type.
    QCOMPARE(model.index(row, 2).data(Qt::EditRole).toStringList(), choices);
    QVERIFY(!model.index(row, 1).data(Qt::EditRole).isValid());
    QCOMPARE(model.index(row, 0).data(Qt::TextAlignmentRole).toInt(), 132);
    QVERIFY(!model.index(row, 1).data(Qt::TextAlignmentRole).isValid());
    // Rows in ascending code order; an event code without a sound shows no file.
    QCOMPARE(model.index(0, 1).data().toString(), lossOfConnection);
    QCOMPARE(model.index(0, 2).data().toString(), QStringLiteral("alarm.wav"));
    QCOMPARE(model.index(rowOf(model, 109), 2).data().toString(), QString());
}

void TestSoundList::colours_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QVariant>("background");
    // Codes 0 and 33 both play "alarm.wav" in this model and yet differ in colour, so the colour
    // cannot be derived from the file.
    QTest::newRow("loss of connection") << 0 << QVariant(QBrush(Qt::yellow));
    QTest::newRow("door broken open: an alarm") << 33 << QVariant(QBrush(Qt::red));
    QTest::newRow("case opened: an alarm") << 149 << QVariant(QBrush(Qt::red));
    // An invalid value means the model sets no background.
    QTest::newRow("armed: no alarm") << 24 << QVariant();
}

void TestSoundList::colours()
{
    QFETCH(int, code);
    QFETCH(QVariant, background);
    mSoundList model(soundNames(), soundFiles({}), choices);
    const QModelIndex index = model.index(rowOf(model, uchar(code)), 1);
    QCOMPARE(index.data(Qt::BackgroundRole), background);
    QCOMPARE(model.index(index.row(), 2).data(Qt::BackgroundRole), background);
}

void TestSoundList::onlyTheFileIsEditable()
{
    mSoundList model(soundNames(), soundFiles({}), choices);
    const int row = rowOf(model, 24);
    QVERIFY(!model.flags(model.index(row, 0)).testFlag(Qt::ItemIsEditable));
    QVERIFY(!model.flags(model.index(row, 1)).testFlag(Qt::ItemIsEditable));
    QVERIFY(model.flags(model.index(row, 2)).testFlag(Qt::ItemIsEditable));
    QVERIFY(!model.setData(model.index(row, 1), QStringLiteral("name")));
    // The role is part of the check: the same value is refused as DisplayRole and accepted below
    // under the default EditRole. Refused edits must leave the modified flag unset.
    QVERIFY(!model.setData(model.index(row, 2), QStringLiteral("fire.wav"), Qt::DisplayRole));
    QVERIFY(!model.isModified());
    QVERIFY(model.setData(model.index(row, 2), QStringLiteral("fire.wav")));
    QVERIFY(model.isModified());
    QCOMPARE(model.file(24), QStringLiteral("fire.wav"));
    QCOMPARE(model.soundFiles().value(24), QStringLiteral("fire.wav"));
}

// The settings table is sorted through a proxy: an edit must re-sort it, which the proxy does only when
// the model says what changed.
void TestSoundList::editReachesTheSortProxy()
{
    mSoundList model(soundNames(), soundFiles({}), choices);
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    // Sorted before the edit, so that the move to the last row can only come from the proxy
    // reacting to dataChanged. Code 24 has no file at first; "zzz.wav" then sorts after every
    // "alarm.wav".
    proxy.sort(2, Qt::AscendingOrder);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    const QModelIndex source = model.index(rowOf(model, 24), 2);
    QVERIFY(model.setData(source, QStringLiteral("zzz.wav")));
    QCOMPARE(changed.size(), 1);
    // The signal has to name the edited cell in source coordinates. Source rows keep their code
    // order, so this index still fits after the proxy has re-sorted.
    QCOMPARE(changed.constFirst().at(0).toModelIndex(), source);
    // Now the last row of the sorted view.
    QCOMPARE(proxy.index(proxy.rowCount() - 1, 0).data().toInt(), 24);
}

void TestSoundList::picture()
{
    mSoundList model(soundNames(), soundFiles({{24, QStringLiteral("door.wav")}, {27, QStringLiteral("door.wav")}}),
                     choices);
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    QTableView view;
    // The view does not take ownership of its delegates or model, so they are locals that last
    // through the whole test.
    BackgroundDelegate cells;
    ComboBoxDelegate files;
    view.setModel(&proxy);
    view.setItemDelegate(&cells);
    // A column delegate takes precedence over the general one, so column 2 gets the combo box and
    // the others keep the background delegate.
    view.setItemDelegateForColumn(2, &files);
    view.setSortingEnabled(true);
    view.sortByColumn(1, Qt::AscendingOrder);
    view.setColumnWidth(0, 45);
    view.setColumnWidth(1, 250);
    view.setColumnWidth(2, 150);
    view.horizontalHeader()->setStretchLastSection(true);
    view.verticalHeader()->hide();
    // The same 24 pixels are used in the height below; change both together or rows drop out of
    // the picture.
    view.verticalHeader()->setDefaultSectionSize(24);
    // Every row in sight: the yellow row of code 0 as well as the red alarm rows.
    view.resize(520, view.horizontalHeader()->sizeHint().height() + 24 * proxy.rowCount() + 4);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    // The view knows only proxy indexes, so a source index has to be mapped before it can be
    // edited.
    const QModelIndex door = proxy.mapFromSource(model.index(rowOf(model, 33), 2));
    view.edit(door);
    // The editor is created during edit() as a descendant of the view, so it can be found at once.
    auto *editor = view.findChild<QComboBox *>();
    QVERIFY(editor);
    // The editor must start on the row's current file although EditRole supplies only the list of
    // choices.
    QCOMPARE(editor->currentText(), QStringLiteral("alarm.wav"));
    QCOMPARE(editor->count(), int(choices.size()));
    TORV_SAVE_SCREEN(&view, QStringLiteral("ClientTorv"), QStringLiteral("soundlist"));
}

// The picture test shows widgets, so a full application object is needed here, not a guiless one.
QTEST_MAIN(TestSoundList)
#include "tst_soundlist.moc"
