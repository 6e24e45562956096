// The key page's list, BmKEY over a key map the test owns, and its sorting proxy BmKeyProxy, both
// watched by QAbstractItemModelTester: re-coding a key moves its row and announces it, refused codes
// change nothing and announce only why they were refused, the search prefers a code to a name, and cells
// edited in a table view through the proxy keep reaching the key they show after its code changed.

#include "BmKEY.h"
#include "BmKeyProxy.h"
#include "CellTyping.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <memory>

using TorvSetup::BmKEY;
using TorvSetup::BmKeyProxy;

namespace {

using KeyMap = BmKEY::KeyMap;

// Takes the base class, so the same check serves the model and the proxy. Column 1 holds the code,
// and the joined text shows order, number and spelling of the codes in one comparison.
QByteArray keysInRows(const QAbstractItemModel &model)
{
    QByteArrayList codes;
    for (int row = 0; row < model.rowCount(); ++row)
        codes << model.index(row, 1).data().toString().toLatin1();
    return codes.join(' ');
}

} // namespace

// The model edits the test's own map, so tests check an edit twice: in keys, where it is stored,
// and in the model or proxy, where it is shown.
class TestKeyModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void rowsAndHeaders();
    void recodeMovesTheKey_data();
    void recodeMovesTheKey();
    void refusedCodes_data();
    void refusedCodes();
    void holderEdit();
    void findKey_data();
    void findKey();
    void removeKey();
    void editedInAView();
    void sortedByCode();
    void codeFromTheFileThatIsNoCode();

private:
    // Watches every announcement the model and the proxy could make.
    struct Spies
    {
        // Counting starts at construction. A test creates its Spies after the setup and directly
        // before the edit, so the signals from init() are left out.
        explicit Spies(BmKEY *model)
            : renamed(model, &BmKEY::signalRenameKey), removed(model, &BmKEY::signalRemoveKey),
              changed(model, &QAbstractItemModel::dataChanged), moved(model, &QAbstractItemModel::rowsMoved),
              reset(model, &QAbstractItemModel::modelReset), layout(model, &QAbstractItemModel::layoutChanged)
        {}
        // A total of 0 proves that an edit was turned down without a trace. signalCodeRefused is
        // not included, so a refusal's reason has to be watched separately.
        int total() const
        {
            return int(renamed.count() + removed.count() + changed.count() + moved.count() + reset.count() +
                       layout.count());
        }
        QSignalSpy renamed, removed, changed, moved, reset, layout;
    };

    QModelIndex proxyRowOf(const QByteArray &code) const;

    // Declared before the model, which keeps a pointer to it through setKeys(), so the map
    // outlives its user.
    KeyMap keys;
    std::unique_ptr<BmKEY> model;
    std::unique_ptr<BmKeyProxy> proxy;
    std::unique_ptr<QAbstractItemModelTester> modelTester;
    std::unique_ptr<QAbstractItemModelTester> proxyTester;
};

void TestKeyModel::init()
{
    // The codes rise from a1 to d4 while the holders are in a different alphabetical order: c3,
    // b2, d4, a1. A mix-up of source and proxy rows therefore shows up in the tests.
    keys = {{"00000000000000a1", QStringLiteral("Яковлев Я.")},
            {"00000000000000b2", QStringLiteral("Борисов Б.")},
            {"00000000000000c3", QStringLiteral("Алексеев А.")},
            {"00000000000000d4", QStringLiteral("Викторов В.")}};
    model = std::make_unique<BmKEY>();
    // The address is passed, not a copy. Edits made through the model land in keys, and changes
    // made to keys directly need update() before the model shows them.
    model->setKeys(&keys);
    proxy = std::make_unique<BmKeyProxy>();
    proxy->setSourceModel(model.get());
    // Column 0 is the holder, so the proxy starts sorted by name while the model's rows stay in
    // code order.
    proxy->sort(0, Qt::AscendingOrder);
    const auto mode = QAbstractItemModelTester::FailureReportingMode::QtTest;
    modelTester = std::make_unique<QAbstractItemModelTester>(model.get(), mode);
    proxyTester = std::make_unique<QAbstractItemModelTester>(proxy.get(), mode);
}

void TestKeyModel::cleanup()
{
    // Each object goes before the one it watches or reads: testers, then the proxy, then its
    // source model. The map needs no clearing, as init() assigns it anew.
    proxyTester.reset();
    modelTester.reset();
    proxy.reset();
    model.reset();
}

// Returns the index in column 0, or an invalid one if no row shows the code. It is a plain index,
// so it is good just until the rows change. Look it up again after an edit.
QModelIndex TestKeyModel::proxyRowOf(const QByteArray &code) const
{
    for (int row = 0; row < proxy->rowCount(); ++row) {
        if (proxy->index(row, 1).data().toString().toLatin1() == code)
            return proxy->index(row, 0);
    }
    return QModelIndex();
}

void TestKeyModel::rowsAndHeaders()
{
    QCOMPARE(model->rowCount(), 4);
    QCOMPARE(model->columnCount(), 2);
    QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Ф.И.О."));
    QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Ключ"));
    // A column number beyond the two real ones gets the title of column 1 instead of an empty one.
    QCOMPARE(model->headerData(7, Qt::Horizontal).toString(), QStringLiteral("Ключ"));
    QVERIFY(!model->headerData(0, Qt::Vertical).isValid());
    // Rows in code order, the proxy's in holder order.
    QCOMPARE(keysInRows(*model),
             QByteArray("00000000000000a1 00000000000000b2 00000000000000c3 00000000000000d4"));
    QCOMPARE(keysInRows(*proxy),
             QByteArray("00000000000000c3 00000000000000b2 00000000000000d4 00000000000000a1"));
    // The edit role returns the stored text, so an editor opens with the current holder in it.
    QCOMPARE(model->index(1, 0).data(Qt::EditRole).toString(), QStringLiteral("Борисов Б."));
    QVERIFY(!model->index(1, 0).data(Qt::ToolTipRole).isValid());
    QVERIFY(model->flags(model->index(0, 1)).testFlag(Qt::ItemIsEditable));
    QVERIFY(proxy->flags(proxy->index(0, 0)).testFlag(Qt::ItemIsEditable));
    // The invalid index stands for no cell and must not be offered for editing.
    QVERIFY(!model->flags(QModelIndex()).testFlag(Qt::ItemIsEditable));
    QCOMPARE(model->keyAt(3), QByteArray("00000000000000d4"));
    // Row 4 is one past the last and gives an empty array, which callers can tell from a code
    // because an empty code is refused.
    QCOMPARE(model->keyAt(4), QByteArray());
    QVERIFY(!model->isChanged());

    // No map: no rows.
    BmKEY empty;
    QCOMPARE(empty.rowCount(), 0);
    // The lookup must cope with having no map. With keys present, the same empty text finds row 0.
    QVERIFY(!empty.findKey(QString()).isValid());
}

void TestKeyModel::recodeMovesTheKey_data()
{
    // "typed" is what the user enters, "stored" what the map must then hold, and "newRow" the row
    // after the key has left its old place.
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("newRow");
    // e5 is greater than d4, so once a1 is gone the key is the last of four, at row 3.
    QTest::newRow("first to last") << 0 << QStringLiteral("00000000000000e5")
                                   << QByteArray("00000000000000e5") << 3;
    QTest::newRow("last to first") << 3 << QStringLiteral("0000000000000001")
                                   << QByteArray("0000000000000001") << 0;
    // b3 still lies between a1 and c3, so the row keeps its place and no move may be announced.
    QTest::newRow("stays in place") << 1 << QStringLiteral("00000000000000b3")
                                    << QByteArray("00000000000000b3") << 1;
    // c4 passes c3 but stays before d4. This is the shortest move down, where the target row and
    // the position given to Qt's move call are easily confused.
    QTest::newRow("one place on") << 1 << QStringLiteral("00000000000000c4") << QByteArray("00000000000000c4")
                                  << 2;
    QTest::newRow("upper case kept lower") << 2 << QStringLiteral("ABCDEF") << QByteArray("abcdef") << 3;
    // Codes are ordered as text and not padded with zeros. "f" comes after "00000000000000d4"
    // because 'f' sorts after '0', although as a number it would be the smallest.
    QTest::newRow("one digit") << 0 << QStringLiteral("F") << QByteArray("f") << 3;
}

void TestKeyModel::recodeMovesTheKey()
{
    QFETCH(int, row);
    QFETCH(QString, typed);
    QFETCH(QByteArray, stored);
    QFETCH(int, newRow);
    // Both are read before the edit, since afterwards row may hold another key and the old code is
    // gone from the map.
    const QByteArray oldKey = model->keyAt(row);
    const QString holder = keys.value(oldKey);
    Spies spies(model.get());

    QVERIFY(model->setData(model->index(row, 1), typed));
    QVERIFY(!keys.contains(oldKey));
    QCOMPARE(keys.value(stored), holder);
    // Still four keys: the old entry was replaced, neither left behind nor lost.
    QCOMPARE(keys.size(), 4);
    QCOMPARE(spies.renamed.count(), 1);
    // The signal carries the old code first and the new one second, the latter as stored, in lower
    // case.
    QCOMPARE(spies.renamed.at(0).at(0).toByteArray(), oldKey);
    QCOMPARE(spies.renamed.at(0).at(1).toByteArray(), stored);
    QVERIFY(model->isChanged());
    // The row moved to the new code's place, so the model's rows are the map's again.
    QCOMPARE(spies.moved.count(), row == newRow ? 0 : 1);
    // A reset would also put the rows right, but it would cost views their selection and any
    // persistent index. Those survive a move.
    QCOMPARE(spies.reset.count(), 0);
    QCOMPARE(model->keyAt(newRow), stored);
    QCOMPARE(model->index(newRow, 0).data().toString(), holder);
    QCOMPARE(keysInRows(*model), QByteArrayList(keys.keys()).join(' '));
    QVERIFY(spies.changed.count() >= 1);
    // The last change announced must name the cell at its new row. The row from before the move
    // would make views repaint another key.
    QCOMPARE(spies.changed.last().at(0).toModelIndex(), model->index(newRow, 1));
}

void TestKeyModel::refusedCodes_data()
{
    // Each text is entered as the code of row 0, whose key is 00000000000000a1.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("reason"); // announced; empty: nothing (no edit)
    const QString rule = BmKEY::badCodeText;
    // The message names the code in its stored lower-case form, so it is the same for both
    // spellings of c3 below.
    const QString taken = BmKEY::takenCodeText("00000000000000c3");
    QTest::newRow("another key's") << QStringLiteral("00000000000000c3") << taken;
    QTest::newRow("another key's, upper case") << QStringLiteral("00000000000000C3") << taken;
    // Entering a key's own code is no edit, so setData() returns false without a reason. In upper
    // case it is the same code, since the comparison comes after lowering.
    QTest::newRow("its own") << QStringLiteral("00000000000000a1") << QString();
    QTest::newRow("its own, upper case") << QStringLiteral("00000000000000A1") << QString();
    QTest::newRow("empty") << QString() << rule;
    QTest::newRow("not hexadecimal") << QStringLiteral("00000000000000g1") << rule;
    // Sixteen digits is the limit, so one more is refused even though the extra digit is a leading
    // zero.
    QTest::newRow("seventeen digits") << QStringLiteral("000000000000000a1") << rule;
    QTest::newRow("a path") << QStringLiteral("../x") << rule;
    // Blanks are not trimmed. The otherwise good code "a1" is refused because of the one at its
    // end.
    QTest::newRow("a blank") << QStringLiteral("a1 ") << rule;
    // The first letter is the Cyrillic "а", which looks just like the Latin one but is no
    // hexadecimal digit.
    QTest::newRow("Cyrillic") << QStringLiteral("а1") << rule;
}

void TestKeyModel::refusedCodes()
{
    QFETCH(QString, typed);
    QFETCH(QString, reason);
    // A copy to compare with afterwards, since the model writes to keys itself.
    const KeyMap before = keys;
    Spies spies(model.get());
    // Separate from spies, because the refusal is the one signal that may come here while all the
    // others must stay at 0.
    QSignalSpy refused(model.get(), &BmKEY::signalCodeRefused);
    QVERIFY(!model->setData(model->index(0, 1), typed));
    QCOMPARE(keys, before);
    QCOMPARE(spies.total(), 0);
    QVERIFY(!model->isChanged());
    QCOMPARE(refused.count(), reason.isEmpty() ? 0 : 1);
    if (!reason.isEmpty())
        QCOMPARE(refused.first().first().toString(), reason);
    // Only an edit is taken.
    QVERIFY(!model->setData(model->index(0, 1), QStringLiteral("00000000000000e5"), Qt::DisplayRole));
    // The code itself is good, so this must fail because of the index, as the one before fails
    // because of the role.
    QVERIFY(!model->setData(QModelIndex(), QStringLiteral("00000000000000e5")));
    QCOMPARE(keys, before);
    QCOMPARE(spies.total(), 0);
    // Unchanged since the first attempt: a wrong role or index is turned down silently, without a
    // reason for the user.
    QCOMPARE(refused.count(), reason.isEmpty() ? 0 : 1);
}

void TestKeyModel::holderEdit()
{
    Spies spies(model.get());
    QVERIFY(model->setData(model->index(1, 0), QStringLiteral("Борисов Борис")));
    QCOMPARE(keys.value("00000000000000b2"), QStringLiteral("Борисов Борис"));
    QVERIFY(model->isChanged());
    // A new holder leaves the code alone, so nobody may be told of a rename.
    QCOMPARE(spies.renamed.count(), 0);
    // One dataChanged is enough. The model's rows follow the code and need no move, and the proxy
    // re-sorts on this signal.
    QCOMPARE(spies.changed.count(), 1);
    QCOMPARE(keys.size(), 4);
    // The proxy sorts the new name in.
    QCOMPARE(keysInRows(*proxy),
             QByteArray("00000000000000c3 00000000000000b2 00000000000000d4 00000000000000a1"));
    // This name belongs between Викторов and Яковлев, so b2 goes from the proxy's second row to
    // its third. The test does not call sort() again.
    QVERIFY(model->setData(model->index(1, 0), QStringLiteral("Юрьев Ю.")));
    QCOMPARE(keysInRows(*proxy),
             QByteArray("00000000000000c3 00000000000000d4 00000000000000b2 00000000000000a1"));
    // The model raises the changed flag on an edit, and its user lowers it again.
    model->setChanged(false);
    QVERIFY(!model->isChanged());
}

void TestKeyModel::findKey_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("row"); // -1: none
    // Row 1's holder and row 4's code both hold "ff": the code wins.
    QTest::newRow("holder of row 1, code of row 4") << QStringLiteral("ff") << 4;
    QTest::newRow("case ignored") << QStringLiteral("FF") << 4;
    QTest::newRow("a holder only") << QStringLiteral("пост") << 1;
    QTest::newRow("holder, case ignored") << QStringLiteral("ПЕТРОВ") << 2;
    // "0d" occurs in the codes of rows 3 and 4, and the upper row is taken.
    QTest::newRow("the first of two codes") << QStringLiteral("0d") << 3;
    QTest::newRow("nothing") << QStringLiteral("zz") << -1;
    // An empty text is contained in any other, so the first row matches.
    QTest::newRow("empty text") << QString() << 0;
}

void TestKeyModel::findKey()
{
    QFETCH(QString, text);
    QFETCH(int, row);
    // Five keys replace the four of init() behind the model's back. The model has not announced
    // the new rows until update() is called.
    keys = {{"0a", QStringLiteral("Иванов")},
            {"0b", QStringLiteral("Смирнов (пост FF)")},
            {"0c", QStringLiteral("Петров")},
            {"0d", QStringLiteral("Орлов")},
            {"0dff1", QStringLiteral("Котов")}};
    model->update();
    const QModelIndex found = model->findKey(text);
    // With -1 expected there is no row to compare with, so the test ends after checking that the
    // result is invalid.
    if (row < 0) {
        QVERIFY(!found.isValid());
        return;
    }
    // The result is always in column 0, even when the match was in the code of column 1.
    QCOMPARE(found, model->index(row, 0));
}

void TestKeyModel::removeKey()
{
    Spies spies(model.get());
    QVERIFY(model->removeKey("00000000000000b2"));
    QCOMPARE(keys.size(), 3);
    QCOMPARE(model->rowCount(), 3);
    // A removal is announced as a reset, unlike a re-coding, so a selection in a view does not
    // survive it.
    QCOMPARE(spies.reset.count(), 1);
    QCOMPARE(spies.removed.count(), 1);
    QCOMPARE(spies.removed.at(0).at(0).toByteArray(), QByteArray("00000000000000b2"));
    QVERIFY(model->isChanged());
    QCOMPARE(keysInRows(*proxy), QByteArray("00000000000000c3 00000000000000d4 00000000000000a1"));
    // A key no longer there: nothing.
    QVERIFY(!model->removeKey("00000000000000b2"));
    // Both counts stay at 1 from the first removal, so a listener never hears of the same key
    // twice.
    QCOMPARE(spies.removed.count(), 1);
    QCOMPARE(spies.reset.count(), 1);

    // A map changed by its owner shows after update().
    keys.insert("0000000000000000", QStringLiteral("Ф.И.О."));
    model->update();
    QCOMPARE(model->rowCount(), 4);
    QCOMPARE(model->keyAt(0), QByteArray("0000000000000000"));
}

void TestKeyModel::editedInAView()
{
    // Local to the test, so the view is destroyed before cleanup() deletes the proxy it shows.
    QTableView view;
    view.setModel(proxy.get());
    view.resize(500, 300);
    view.show();
    // The editor is opened and typed into in a real window, which must be on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const auto typeInto = [&view](const QModelIndex &index, const QString &text) {
        return typeIntoCell(&view, index, text);
    };

    // Re-code Алексеев's key (the proxy's first row) in upper case: the row still shows him with the
    // new code, kept in lower case.
    const QModelIndex first = proxyRowOf("00000000000000c3");
    QCOMPARE(first.row(), 0);
    // c3 sits at source row 2. As fe it moves to source row 3 and d4 slides up to row 2, while the
    // proxy, sorted by holder, keeps him at its row 0.
    QVERIFY(typeInto(first.siblingAtColumn(1), QStringLiteral("00000000000000FE")));
    QCOMPARE(keys.value("00000000000000fe"), QStringLiteral("Алексеев А."));
    QVERIFY(!keys.contains("00000000000000c3"));
    QCOMPARE(proxy->index(0, 0).data().toString(), QStringLiteral("Алексеев А."));
    QCOMPARE(proxy->index(0, 1).data().toString(), QStringLiteral("00000000000000fe"));
    // The current cell stays on the key just edited, so the user can go on from there.
    QCOMPARE(view.currentIndex().row(), 0);

    // The next edit of that row reaches the same key, not the one now at its old source row.
    QVERIFY(typeInto(proxy->index(0, 0), QStringLiteral("Алексеев Алексей")));
    QCOMPARE(keys.value("00000000000000fe"), QStringLiteral("Алексеев Алексей"));
    // This key is now at source row 2, where the edited one used to be. A proxy with a stale row
    // mapping would have written the new name here.
    QCOMPARE(keys.value("00000000000000d4"), QStringLiteral("Викторов В."));
    // The second re-coding sends the key from the last source row to the first, so the mapping is
    // tried in both directions.
    QVERIFY(typeInto(proxy->index(0, 1), QStringLiteral("0000000000000011")));
    QCOMPARE(keys.value("0000000000000011"), QStringLiteral("Алексеев Алексей"));
    QCOMPARE(keys.size(), 4);

    // A refused code leaves the cell as it was.
    QVERIFY(typeInto(proxy->index(0, 1), QStringLiteral("00000000000000A1")));
    // The typed A1 is Яковлев's code in upper case, so it counts as taken. The cell keeps 11, and
    // his entry is not overwritten.
    QCOMPARE(proxy->index(0, 1).data().toString(), QStringLiteral("0000000000000011"));
    QCOMPARE(keys.value("00000000000000a1"), QStringLiteral("Яковлев Я."));
}

void TestKeyModel::sortedByCode()
{
    // With the view sorted by code, a re-coded key takes its new place.
    proxy->sort(1, Qt::AscendingOrder);
    QCOMPARE(keysInRows(*proxy),
             QByteArray("00000000000000a1 00000000000000b2 00000000000000c3 00000000000000d4"));
    // The edit goes through the proxy this time. Its row 0 is a1, and ff is the highest code, so
    // the key must turn up at row 3.
    QVERIFY(proxy->setData(proxy->index(0, 1), QStringLiteral("00000000000000ff")));
    QCOMPARE(keysInRows(*proxy),
             QByteArray("00000000000000b2 00000000000000c3 00000000000000d4 00000000000000ff"));
    // The holder travels with the code to the new row.
    QCOMPARE(proxy->index(3, 0).data().toString(), QStringLiteral("Яковлев Я."));
}

void TestKeyModel::codeFromTheFileThatIsNoCode()
{
    // The key file may hold any code text: its row stays, its holder can be edited, and it can be given
    // a proper code.
    keys.insert("../x", QStringLiteral("Не код"));
    model->update();
    // The row is first because '.' sorts before '0' in the text order of the codes.
    QCOMPARE(model->keyAt(0), QByteArray("../x"));
    QCOMPARE(model->index(0, 1).data().toString(), QStringLiteral("../x"));
    // The rule for codes applies to newly typed ones. Editing the holder must not check the code
    // that is already there.
    QVERIFY(model->setData(model->index(0, 0), QStringLiteral("Всё ещё не код")));
    QCOMPARE(keys.value("../x"), QStringLiteral("Всё ещё не код"));
    // Created after the holder edit, so the count of 1 belongs to the re-coding that follows.
    QSignalSpy renamed(model.get(), &BmKEY::signalRenameKey);
    QVERIFY(model->setData(model->index(0, 1), QStringLiteral("77")));
    QCOMPARE(renamed.count(), 1);
    // The old code is passed on exactly as it stood in the map, though it would be refused as a
    // new one. A listener needs it to find the key it knew by that text.
    QCOMPARE(renamed.at(0).at(0).toByteArray(), QByteArray("../x"));
    QCOMPARE(keys.value("77"), QStringLiteral("Всё ещё не код"));
}

QTEST_MAIN(TestKeyModel)
#include "tst_keymodel.moc"
