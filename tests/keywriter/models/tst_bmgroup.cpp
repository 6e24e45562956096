// The access groups model over the controllers' key stores: its names, cells, renames and level edits,
// the group files it loads and saves, and the key-to-group file's byte layout.

#include "AppPaths.h"
#include "BmGroup.h"
#include "BmGroupProxy.h"
#include "DataKeys.h"
#include "KeyFiles.h"
#include "KeyGroupsFile.h"
#include "KeyLayouts.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Tests a table of access groups, with a row for a group and, after the name column, a column for
// a controller, whose cells come from the key stores. init() fills two stores and puts a new model
// on them for every test. Edits go in through the model and are then looked up in the stores
// themselves, with signals caught by spies. A group without parameters in any store lives in the
// model's name list alone, so saving and loading lose it. Separate tests fix the bytes of the file
// that maps key codes to group names.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QString guards = QStringLiteral("Охрана");
const QString store = QStringLiteral("Склад");

} // namespace

class TestBmGroup : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void namesAndCells();
    void withoutControllers();
    void tester();
    void rename_data();
    void rename();
    void levelEdits_data();
    void levelEdits();
    void addAndRemove();
    void filesSavedAndLoaded();
    void keyGroupsFile();
    void keyGroupsFileDamaged_data();
    void keyGroupsFileDamaged();

private:
    std::unique_ptr<QTemporaryDir> dir;
    QMap<quint8, DataKeys *> stores;
    QMap<quint8, QString> descriptions;
    std::vector<std::unique_ptr<DataKeys>> owned;
    // Declared last, so it goes before the stores and maps it points to.
    std::unique_ptr<BmGroup> model;
};

void TestBmGroup::init()
{
    dir = std::make_unique<QTemporaryDir>();
    AppPaths::setDataDir(dir->path());
    owned.clear();
    stores.clear();
    for (const quint8 address : {5, 7}) {
        owned.push_back(std::make_unique<DataKeys>(address));
        stores.insert(address, owned.back().get());
    }
    // After the name come level, type byte, start and end. Guards exists on controller 5 and not
    // on 7, which later tests use as the cell without parameters.
    QVERIFY(stores[5]->setGroup(guards, 1, 0x03, QDate(2024, 1, 1), QDate(2024, 12, 31)));
    QVERIFY(stores[5]->setGroup(store, 2, 0x00, {}, {}));
    QVERIFY(stores[7]->setGroup(store, 12, 0x24, {}, {}));
    descriptions = {{5, QStringLiteral("Проходная")}, {7, QStringLiteral("Склад №2")}};
    model = std::make_unique<BmGroup>();
    // Titles cover levels 0 to 2; level 12 on controller 7 has none and shows as its number.
    model->levelTitles = {{0, QStringLiteral("+/+")}, {1, QStringLiteral("+/-")}, {2, QStringLiteral("-/+")}};
    // The order of addresses gives the columns: 1 is controller 5, 2 is controller 7, after the
    // name in column 0.
    model->setControllerAddresses({5, 7});
    model->setSources(&stores, &descriptions);
}

void TestBmGroup::namesAndCells()
{
    QCOMPARE(model->groupNames(), QStringList({guards, store}));
    QCOMPARE(model->columnCount(), 3);
    QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Группа доступа"));
    QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Проходная"));
    QCOMPARE(model->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Склад №2"));
    QCOMPARE(model->headerData(3, Qt::Horizontal).toString(), QString());
    QVERIFY(!model->headerData(0, Qt::Vertical).isValid());
    const int guardsRow = model->rowOf(guards);
    const int storeRow = model->rowOf(store);
    QCOMPARE(model->index(guardsRow, 0).data().toString(), guards);
    QCOMPARE(model->index(guardsRow, 1).data().toString(), QStringLiteral("+/-"));
    // The cell shows the level's title, while the editor gets the number that setData() takes
    // back.
    QCOMPARE(model->index(guardsRow, 1).data(Qt::EditRole).toString(), QStringLiteral("1"));
    // No parameters on controller 7: no access there, an empty cell.
    QCOMPARE(model->index(guardsRow, 2).data().toString(), QString());
    QCOMPARE(model->index(guardsRow, 2).data(Qt::EditRole).toString(), QString());
    QCOMPARE(model->index(storeRow, 2).data().toString(), QStringLiteral("12"));
    QVERIFY(!model->index(storeRow, 0).data(Qt::TextAlignmentRole).isValid());
    QCOMPARE(model->index(storeRow, 2).data(Qt::TextAlignmentRole).value<Qt::Alignment>(), Qt::AlignCenter);
    for (int c = 0; c < 3; ++c)
        QVERIFY(model->flags(model->index(0, c)).testFlag(Qt::ItemIsEditable));
    // A view above the proxy can edit only if the proxy passes the flags on.
    BmGroupProxy proxy;
    proxy.setSourceModel(model.get());
    QVERIFY(proxy.flags(proxy.index(0, 1)).testFlag(Qt::ItemIsEditable));
}

// With an empty store map the name column remains, and a group can still be added, since the name
// list does not depend on a store.
void TestBmGroup::withoutControllers()
{
    const QMap<quint8, DataKeys *> none;
    BmGroup bare;
    bare.setSources(&none, &descriptions);
    QCOMPARE(bare.columnCount(), 1);
    QCOMPARE(bare.rowCount(), 0);
    QVERIFY(bare.addGroup(QStringLiteral("Группа 1")));
    QCOMPARE(bare.rowCount(), 1);
}

void TestBmGroup::tester()
{
    BmGroupProxy proxy;
    proxy.setSourceModel(model.get());
    proxy.sort(0);
    // Both testers attach before the first change, so each step below, from adding a group to
    // load(), is checked on the model and on the sorted proxy.
    QAbstractItemModelTester check(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester checkProxy(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QVERIFY(model->addGroup(QStringLiteral("Группа 3")));
    QVERIFY(model->setData(model->index(model->rowOf(guards), 0), QStringLiteral("Охрана-2")));
    QVERIFY(model->setData(model->index(model->rowOf(store), 1), QStringLiteral("7")));
    model->removeGroups({store});
    model->setControllerAddresses({5});
    model->update();
    model->load();
    QCOMPARE(model->columnCount(), 2);
}

void TestBmGroup::rename_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("new name") << "Дежурные" << true;
    // Names compare by letter case, so this is a new name and not the group itself.
    QTest::newRow("other letter case") << "охрана" << true;
    QTest::newRow("existing name") << "Склад" << false;
    QTest::newRow("its own name") << "Охрана" << false;
    QTest::newRow("empty") << "" << false;
}

void TestBmGroup::rename()
{
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    QSignalSpy renames(model.get(), &BmGroup::signalRenameGroup);
    const int row = model->rowOf(guards);
    QCOMPARE(model->setData(model->index(row, 0), typed), accepted);
    QCOMPARE(renames.size(), accepted ? 1 : 0);
    if (!accepted) {
        QCOMPARE(model->groupNames(), QStringList({guards, store}));
        return;
    }
    QCOMPARE(renames.first().at(0).toString(), guards);
    QCOMPARE(renames.first().at(1).toString(), typed);
    // Same row, no re-sort; the parameters follow the name in every controller.
    QCOMPARE(model->groupAt(row), typed);
    QCOMPARE(int(stores[5]->groupLevels().value(typed)), 1);
    QCOMPARE(int(stores[5]->groupTypes().value(typed)), 0x03);
    QCOMPARE(stores[5]->groupEnds().value(typed), QDate(2024, 12, 31));
    QVERIFY(!stores[5]->groupLevels().contains(guards));
    // Controller 7 had no parameters under the old name, and a rename must not give it some.
    QVERIFY(!stores[7]->groupLevels().contains(typed));
}

void TestBmGroup::levelEdits_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("level"); // -1: refused
    QTest::addColumn<int>("type");  // the type byte afterwards
    QTest::addColumn<bool>("message");
    QTest::newRow("level changed, type kept") << store << 2 << "3" << 3 << 0x24 << false;
    // Level 0 is a real level and creates the parameters with type 0, which is why refusal is
    // marked by -1.
    QTest::newRow("new on a controller") << guards << 2 << "0" << 0 << 0x00 << false;
    QTest::newRow("highest") << guards << 1 << "255" << 255 << 0x03 << false;
    // Cut to a byte, 300 would be 44 and -1 would be 255, both valid levels, so the range is
    // checked on the full number.
    QTest::newRow("300 refused") << guards << 1 << "300" << -1 << 0x03 << true;
    QTest::newRow("-1 refused") << store << 2 << "-1" << -1 << 0x24 << true;
    QTest::newRow("not a number") << store << 2 << "много" << -1 << 0x24 << false;
    QTest::newRow("no controller") << store << 3 << "4" << -1 << 0x24 << false;
}

void TestBmGroup::levelEdits()
{
    QFETCH(QString, group);
    QFETCH(int, column);
    QFETCH(QString, typed);
    QFETCH(int, level);
    QFETCH(int, type);
    QFETCH(bool, message);
    // The row without a controller uses column 3; capped at 2, it watches controller 7, whose
    // levels must not change.
    DataKeys *keys = model->storeOfColumn(std::min(column, 2));
    const QMap<QString, quint8> before = keys->groupLevels();
    QSignalSpy changes(model.get(), &BmGroup::signalChange);
    // Set up before the edit; the test fails if the message does not come.
    if (message)
        QTest::ignoreMessage(QtInfoMsg, "Уровень доступа должен быть от 0 до 255.");
    QCOMPARE(model->setData(model->index(model->rowOf(group), column), typed), level >= 0);
    QCOMPARE(changes.size(), level >= 0 ? 1 : 0);
    if (level < 0) {
        QCOMPARE(keys->groupLevels(), before);
        return;
    }
    // The signal carries the table column, not the address: an edit for controller 7 sends 2.
    QCOMPARE(changes.first().first().value<uchar>(), uchar(column));
    QCOMPARE(int(keys->groupLevels().value(group)), level);
    QCOMPARE(int(keys->groupTypes().value(group)), type);
}

void TestBmGroup::addAndRemove()
{
    QVERIFY(model->addGroup(QStringLiteral("Группа 3")));
    QVERIFY(!model->addGroup(QStringLiteral("Группа 3")));
    QCOMPARE(model->groupNames(), QStringList({QStringLiteral("Группа 3"), guards, store}));
    // A group without parameters anywhere lives in the list only; a load keeps only the others.
    model->update();
    QCOMPARE(model->rowCount(), 3);
    model->removeGroups({store});
    QCOMPARE(model->groupNames(), QStringList({QStringLiteral("Группа 3"), guards}));
    QVERIFY(!stores[5]->groupLevels().contains(store) && !stores[7]->groupLevels().contains(store));
    QVERIFY(!stores[5]->groupTypes().contains(store));
}

void TestBmGroup::filesSavedAndLoaded()
{
    // Each controller gets its group file, one without groups four empty maps.
    QVERIFY(model->addGroup(QStringLiteral("Группа 3")));
    stores[7]->removeGroup(store);
    QVERIFY(model->save());
    // Four zero counts, 16 bytes: the file is written even when there is nothing to put in it, and
    // Группа 3 is left out.
    QCOMPARE(KeyLayouts::inflateImage(readAll(groupFileName(7))),
             KeyLayouts::u32(0) + KeyLayouts::u32(0) + KeyLayouts::u32(0) + KeyLayouts::u32(0));
    QCOMPARE(KeyLayouts::inflateImage(readAll(groupFileName(5))),
             KeyLayouts::groupStream({{guards, {1, 0x03, QDate(2024, 1, 1), QDate(2024, 12, 31)}},
                                      {store, {2, 0x00, {}, {}}}}));

    // The stores now differ from the files both ways, one group short and one too many. load() has
    // to replace their content, not merge it: guards returns, the extra group goes, and Группа 3,
    // which no file holds, drops out of the names.
    stores[5]->removeGroup(guards);
    QVERIFY(stores[7]->setGroup(QStringLiteral("Лишняя"), 1, 0, {}, {}));
    model->load();
    QCOMPARE(model->groupNames(), QStringList({guards, store}));
    QVERIFY(!stores[7]->groupLevels().contains(QStringLiteral("Лишняя")));

    // A file that cannot be written is reported; the other controllers are still written.
    QVERIFY(QFile::remove(groupFileName(5)));
    QVERIFY(QFile::remove(groupFileName(7)));
    // A folder under the file's name cannot be opened for writing, which makes the save fail
    // without touching permissions.
    QVERIFY(QDir().mkpath(groupFileName(7)));
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(saveErrorText.arg(groupFileName(7))));
    QVERIFY(!model->save());
    QVERIFY(QFile::exists(groupFileName(5)));
}

void TestBmGroup::keyGroupsFile()
{
    using namespace KeyLayouts;
    // Given in the other order; QMap sorts by bytes and '1' comes before 'a', so 1234 is written
    // first.
    const QMap<QByteArray, QString> groups{{"a200000001b81c02", guards}, {"1234", store}};
    QVERIFY(KeyGroupsFile::save(groups));
    QCOMPARE(KeyGroupsFile::filePath(), dir->filePath(QStringLiteral("Base/KEYS/PROG/groups.bin")));
    const QByteArray expected =
        u32(2) + bytes("1234") + string(store) + bytes("a200000001b81c02") + string(guards);
    const QByteArray image = readAll(KeyGroupsFile::filePath());
    QCOMPARE(inflateImage(image), expected);
    QCOMPARE(image, qCompress(expected, -1));
    QMap<QByteArray, QString> read;
    QCOMPARE(KeyGroupsFile::load(&read), KeyFileLoad::Loaded);
    QCOMPARE(read, groups);
}

void TestBmGroup::keyGroupsFileDamaged_data()
{
    QTest::addColumn<QByteArray>("content");
    // Count 1, then code and name. Losing two bytes takes the last letter of the name, as
    // QDataStream writes text as UTF-16, so the length in front promises more than follows.
    const QByteArray whole = KeyLayouts::u32(1) + KeyLayouts::bytes("1234") + KeyLayouts::string(store);
    QTest::newRow("cut short") << qCompress(whole.chopped(2));
    // The count 1 is replaced by 2, so reading runs out of data at the second entry.
    QTest::newRow("count too large") << qCompress(KeyLayouts::u32(2) + whole.mid(4));
    QTest::newRow("trailing bytes") << qCompress(whole + QByteArray(3, '\0'));
    QTest::newRow("not compressed") << whole;
}

void TestBmGroup::keyGroupsFileDamaged()
{
    QFETCH(QByteArray, content);
    QVERIFY(ensureProgramFolder());
    QFile file(KeyGroupsFile::filePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    // A key put in beforehand shows that a failed load leaves the caller's map alone.
    QMap<QByteArray, QString> read{{"77", guards}};
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(loadErrorText.arg(file.fileName())));
    QCOMPARE(KeyGroupsFile::load(&read), KeyFileLoad::Damaged);
    QCOMPARE(read, (QMap<QByteArray, QString>{{"77", guards}}));
    QVERIFY(QFile::remove(file.fileName()));
    QCOMPARE(KeyGroupsFile::load(&read), KeyFileLoad::Missing);
}

QTEST_MAIN(TestBmGroup)
#include "tst_bmgroup.moc"
