// The key table: its rows and columns, what each cell shows and how it is coloured, every edit it takes
// or refuses (with the refusal's information text), the rename of a key through every table, and the
// proxy's sorting of personnel numbers and key codes.

#include "BmKEY.h"
#include "BmKeyProxy.h"
#include "ControllerFixtures.h"
#include "DataKeys.h"
#include "KeyCode.h"
#include "KeyLayouts.h"

#include <QAbstractItemModelTester>
#include <QBrush>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>

using KeyLayouts::Record;

using ControllerFixtures::typedCode;

namespace {

const QDate today(2024, 6, 15);

const QByteArray keyA = typedCode(1);
const QByteArray keyB = typedCode(2);
const QByteArray keyC = typedCode(3);
const QByteArray keyD = typedCode(4);
const QByteArray keyE = typedCode(5);
const QByteArray keyF = typedCode(6);
const QByteArray keyG = typedCode(7);
const QByteArray badChecksum("0123456789abcdef");
const QByteArray shortKey("1234");

Record record(const QByteArray &text, quint8 type, quint8 level, const QDate &start = {},
              const QDate &end = {})
{
    return {keyCodeBytes(text), type, level, start, end};
}

QList<QByteArray> sorted(QList<QByteArray> codes)
{
    std::sort(codes.begin(), codes.end(), keyCodeLess);
    return codes;
}

enum Colour
{
    None,
    Red,
    Yellow
};

} // namespace

Q_DECLARE_METATYPE(Colour)

class TestBmKey : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void rowsAndColumns();
    void rowsOfALongList_data();
    void rowsOfALongList();
    void withoutStores();
    void cells();
    void colours_data();
    void colours();
    void tester();
    void personnelNumbers();
    void namesAndNotes();
    void codeEdits_data();
    void codeEdits();
    void renameMovesEverything();
    void renameOfAKeyOnlyRead();
    void groupColumn();
    void levelColumn_data();
    void levelColumn();
    void sortByPersonnelNumber();
    void sortWithoutNumbersIsTotal();
    void sortByKey();

private:
    QList<QByteArray> proxyCodes(int column, Qt::SortOrder order = Qt::AscendingOrder);

    QMap<quint8, DataKeys *> stores;
    QMap<quint8, QString> descriptions;
    std::vector<std::unique_ptr<DataKeys>> owned;
    std::unique_ptr<BmKEY> model;
};

void TestBmKey::initTestCase()
{
    DataKeys::setTodaySource([] { return today; });
}

void TestBmKey::cleanupTestCase()
{
    DataKeys::setTodaySource({});
}

void TestBmKey::init()
{
    owned.clear();
    stores.clear();
    for (const quint8 address : {2, 5}) {
        owned.push_back(std::make_unique<DataKeys>(address));
        stores.insert(address, owned.back().get());
    }
    DataKeys &two = *stores[2];
    // Controller 2 holds A as wanted, B blocked, C with a period that ended yesterday (the program's
    // copy runs on), and G, which the program no longer wants; D is to be added.
    QVERIFY(two.loadDevice(KeyLayouts::keyList({record(keyA, 0x00, 1), record(keyB, 0x20, 2),
                                                record(keyC, 0x00, 1, QDate(2024, 1, 1), today.addDays(-1)),
                                                record(keyG, 0x03, 4)})));
    two.addKey(keyA, 1);
    QVERIFY(two.setKey(keyB, 2, 0, true, false, {}, {}));
    QVERIFY(two.setKey(keyC, 1, 0, false, true, QDate(2024, 1, 1), QDate(2025, 12, 31)));
    two.addKey(keyD, 7);
    two.compare();
    // Controller 5 holds E at another level than wanted.
    DataKeys &five = *stores[5];
    QVERIFY(five.loadDevice(KeyLayouts::keyList({record(keyE, 0x00, 1)})));
    five.addKey(keyE, 3);
    five.compare();
    descriptions = {{2, QStringLiteral("Проходная")}, {5, QStringLiteral("Склад")}};

    model = std::make_unique<BmKEY>();
    model->holderNames = {{keyA, QStringLiteral("Иванов И.И.")},
                          {keyF, QStringLiteral("Петров П.П.")},
                          {badChecksum, QStringLiteral("Сидоров С.С.")},
                          {shortKey, QStringLiteral("Гость")}};
    model->notes = {{QByteArray("99"), QStringLiteral("только примечание")}};
    model->levelTitles = {{0, QStringLiteral("+/+")}, {1, QStringLiteral("+/-")}, {2, QStringLiteral("-/+")}};
    model->setControllerAddresses({2, 5});
    model->setSources(&stores, &descriptions);
}

QList<QByteArray> TestBmKey::proxyCodes(int column, Qt::SortOrder order)
{
    BmKeyProxy proxy;
    proxy.setKeyModel(model.get());
    proxy.sort(column, order);
    QList<QByteArray> codes;
    for (int r = 0; r < proxy.rowCount(); ++r)
        codes << proxy.index(r, BmKEY::KeyColumn).data().toString().toUtf8();
    return codes;
}

void TestBmKey::rowsAndColumns()
{
    // Holders, keys held and keys wanted make the rows; a code known only from a note does not.
    QCOMPARE(model->keyRows, sorted({shortKey, keyA, keyB, keyC, keyD, keyE, keyF, keyG, badChecksum}));
    QCOMPARE(model->rowCount(), 9);
    QCOMPARE(model->keyRows.first(), shortKey);
    QCOMPARE(model->columnCount(), 7);
    const QStringList headers{"Таб.№", "Ф.И.О.", "", "Ключ", "Группа доступа", "Проходная", "Склад"};
    for (int c = 0; c < headers.size(); ++c)
        QCOMPARE(model->headerData(c, Qt::Horizontal).toString(), headers.at(c));
    QVERIFY(!model->headerData(1, Qt::Vertical).isValid());
    // A controller without a description, or with an empty one, is titled by its address.
    descriptions.remove(5);
    descriptions.insert(2, QString(""));
    model->update();
    QCOMPARE(model->headerData(5, Qt::Horizontal).toString(), QStringLiteral("№2"));
    QCOMPARE(model->headerData(6, Qt::Horizontal).toString(), QStringLiteral("№5"));
    QCOMPARE(model->headerData(7, Qt::Horizontal).toString(), QString());
    descriptions = {{2, QStringLiteral("Проходная")}, {5, QStringLiteral("Склад")}};
    model->update();
    model->setNoteMode(BmKEY::PositionNote);
    QCOMPARE(model->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Должность"));
    QCOMPARE(model->addressOfColumn(6), quint8(5));
    QCOMPARE(model->addressOfColumn(7), quint8(0));
    QVERIFY(model->flags(model->index(0, 6)).testFlag(Qt::ItemIsEditable));
    QVERIFY(model->flags(model->index(0, 3)).testFlag(Qt::ItemIsEditable));
    QVERIFY(!model->index(0, 1).data(Qt::TextAlignmentRole).isValid());
    QCOMPARE(model->index(0, 3).data(Qt::TextAlignmentRole).value<Qt::Alignment>(), Qt::AlignCenter);
}

void TestBmKey::rowsOfALongList_data()
{
    QTest::addColumn<int>("holders");
    QTest::addColumn<bool>("others");
    QTest::newRow("holders' keys only") << 500 << false;
    QTest::newRow("and others") << 500 << true;
    QTest::newRow("many holders' keys only") << 20000 << false;
    QTest::newRow("many and others") << 20000 << true;
}

void TestBmKey::rowsOfALongList()
{
    // However many holders (a long list is walked in stretches at once beside each controller's lists):
    // every code of a holder, a controller's read list or a program is one row, in keyCodeLess order,
    // with its personnel number. Controller 2 read every seventh holder's key, with another key beside
    // it and two keys at two records each; controller 5 shall hold every fifth holder's key and another,
    // and holds E (read at init).
    QFETCH(int, holders);
    QFETCH(bool, others);
    const auto holderCode = [](int n) { return typedCode(1000 + 3 * n); };
    const auto otherCode = [](int n, int which) { return typedCode(1000 + 3 * n + which); };
    model->holderNames.clear();
    model->notes.clear();
    model->personnelNumbers.clear();
    QSet<QByteArray> codes;
    QMap<QByteArray, QString> numbers;
    for (int n = 0; n < holders; ++n) {
        model->holderNames.insert(holderCode(n), QStringLiteral("Сотрудник %1").arg(n));
        if (n % 2 == 0)
            numbers.insert(holderCode(n), QString::number(n));
        codes.insert(holderCode(n));
    }
    model->personnelNumbers = numbers;
    QList<Record> read;
    for (int n = 0; n < holders; n += 7) {
        read << record(holderCode(n), 0x00, 1);
        if (others)
            read << record(otherCode(n, 1), 0x00, 1);
    }
    read << record(holderCode(0), 0x00, 1);
    read << record(others ? otherCode(0, 1) : holderCode(7), 0x00, 1);
    QVERIFY(stores[2]->loadDevice(KeyLayouts::keyList(read)));
    stores[2]->clearKeys();
    stores[5]->clearKeys();
    for (int n = 0; n < holders; n += 5) {
        QVERIFY(stores[5]->addKey(holderCode(n), 1));
        if (others)
            QVERIFY(stores[5]->addKey(otherCode(n, 2), 1));
    }
    for (const DataKeys *keys : std::as_const(stores)) {
        for (const QByteArray &held : keys->deviceActiveKeys())
            codes.insert(held);
        for (auto it = keys->programKeys().keyBegin(); it != keys->programKeys().keyEnd(); ++it)
            codes.insert(*it);
    }
    QCOMPARE(codes.size(), (others ? holders + (holders + 6) / 7 + (holders + 4) / 5 : holders) + 1);
    model->update();
    QCOMPARE(model->keyRows, sorted(QList<QByteArray>(codes.cbegin(), codes.cend())));
    for (int row = 0; row < model->rowCount(); ++row)
        QCOMPARE(model->rowOrder(row).personnelNumber, numbers.value(model->codeAt(row)));
}

void TestBmKey::withoutStores()
{
    const QMap<quint8, DataKeys *> none;
    BmKEY bare;
    bare.holderNames = model->holderNames;
    bare.setSources(&none, &descriptions);
    QCOMPARE(bare.columnCount(), 5);
    QCOMPARE(bare.keyRows, sorted(model->holderNames.keys()));
}

void TestBmKey::cells()
{
    const int a = model->rowOf(keyA);
    QCOMPARE(model->index(a, 0).data().toString(), QString());
    QCOMPARE(model->index(a, 1).data().toString(), QStringLiteral("Иванов И.И."));
    QCOMPARE(model->index(a, 3).data().toString(), QString::fromLatin1(keyA));
    // A named level shows its name and edits as its number; an unnamed one shows the number.
    QCOMPARE(model->index(a, 5).data().toString(), QStringLiteral("+/-"));
    QCOMPARE(model->index(a, 5).data(Qt::EditRole).toString(), QStringLiteral("1"));
    QCOMPARE(model->index(model->rowOf(keyD), 5).data().toString(), QStringLiteral("7"));
    QCOMPARE(model->index(a, 6).data().toString(), QString());
    QCOMPARE(model->index(a, 6).data(Qt::EditRole).toString(), QString());
    QCOMPARE(model->index(model->rowOf(keyG), 5).data().toString(), QString());
    // The group column offers the groups the controllers define, sorted.
    QVERIFY(stores[5]->setGroup(QStringLiteral("Склад"), 1, 0, {}, {}));
    QVERIFY(stores[2]->setGroup(QStringLiteral("Охрана"), 1, 0, {}, {}));
    QVERIFY(stores[2]->setGroup(QStringLiteral("Склад"), 2, 0, {}, {}));
    QCOMPARE(model->index(a, 4).data(Qt::EditRole).toStringList(),
             QStringList({QStringLiteral("Охрана"), QStringLiteral("Склад")}));
    QCOMPARE(model->index(99, 3).data().toString(), QString());
}

void TestBmKey::colours_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<int>("column");
    QTest::addColumn<Colour>("colour");
    QTest::newRow("same on both sides") << keyA << 5 << None;
    QTest::newRow("blocked in the controller") << keyB << 5 << Red;
    QTest::newRow("read period ended, newer program") << keyC << 5 << Red;
    QTest::newRow("to be added") << keyD << 5 << Yellow;
    QTest::newRow("held, no longer wanted") << keyG << 5 << Yellow;
    QTest::newRow("level differs") << keyE << 6 << Yellow;
    QTest::newRow("in neither side") << keyA << 6 << None;
    QTest::newRow("holder only") << keyF << 5 << None;
    QTest::newRow("full code, bad checksum") << badChecksum << 3 << Red;
    QTest::newRow("full code") << keyA << 3 << None;
    QTest::newRow("short code") << shortKey << 3 << None;
    QTest::newRow("name column") << badChecksum << 1 << None;
    QTest::newRow("beyond the controllers") << keyA << 7 << None;
}

void TestBmKey::colours()
{
    QFETCH(QByteArray, key);
    QFETCH(int, column);
    QFETCH(Colour, colour);
    const QVariant background = model->index(model->rowOf(key), column).data(Qt::BackgroundRole);
    switch (colour) {
    case None:
        QVERIFY(!background.isValid());
        break;
    case Red:
        QCOMPARE(background.value<QBrush>().color(), QColor(Qt::red));
        break;
    case Yellow:
        QCOMPARE(background.value<QBrush>().color(), QColor(Qt::yellow));
        break;
    }
}

void TestBmKey::tester()
{
    BmKeyProxy proxy;
    proxy.setKeyModel(model.get());
    proxy.sort(0);
    QAbstractItemModelTester check(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester checkProxy(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QVERIFY(model->setData(model->index(model->rowOf(keyF), 0), QStringLiteral("12")));
    QVERIFY(model->setData(model->index(model->rowOf(keyA), 3), QStringLiteral("0000000042")));
    QVERIFY(model->setData(model->index(model->rowOf(keyF), 6), QStringLiteral("2")));
    model->setNoteMode(BmKEY::FreeNote);
    model->setControllerAddresses({5});
    model->update();
    QCOMPARE(model->columnCount(), 6);
    stores.clear();
    model->update();
    QCOMPARE(model->keyRows, sorted(model->holderNames.keys()));
}

void TestBmKey::personnelNumbers()
{
    QSignalSpy changes(model.get(), &BmKEY::signalChange);
    const QModelIndex a = model->index(model->rowOf(keyA), 0);
    const QModelIndex f = model->index(model->rowOf(keyF), 0);
    QVERIFY(model->setData(a, QStringLiteral("17")));
    QTest::ignoreMessage(QtInfoMsg, "Такой табельный номер уже есть");
    QVERIFY(!model->setData(f, QStringLiteral("17")));
    QVERIFY(!model->personnelNumbers.contains(keyF));
    QVERIFY(model->setData(a, QStringLiteral("17")));  // its own number again
    QVERIFY(model->setData(f, QStringLiteral("017"))); // exact comparison
    QVERIFY(model->setData(a, QString()));
    QVERIFY(!model->personnelNumbers.contains(keyA));
    QVERIFY(model->setData(f, QStringLiteral("17")));
    QCOMPARE(changes.size(), 5);
    QCOMPARE(changes.last().first().value<uchar>(), uchar(0));
    QVERIFY(!model->setData(a, QStringLiteral("18"), Qt::DisplayRole));
}

void TestBmKey::namesAndNotes()
{
    const int a = model->rowOf(keyA);
    QVERIFY(model->setData(model->index(a, 1), QString()));
    QVERIFY(model->holderNames.contains(keyA));
    QCOMPARE(model->keyRows.size(), 9);
    // Without a note column an edit there is refused.
    QVERIFY(!model->setData(model->index(a, 2), QStringLiteral("Охрана")));
    model->setNoteMode(BmKEY::DepartmentNote);
    QVERIFY(model->setData(model->index(a, 2), QStringLiteral("Охрана")));
    QCOMPARE(model->departments.value(keyA), QStringLiteral("Охрана"));
    model->setNoteMode(BmKEY::FreeNote);
    QCOMPARE(model->index(a, 2).data().toString(), QString());
    QVERIFY(model->setData(model->index(a, 2), QStringLiteral("ключ утерян")));
    QCOMPARE(model->notes.value(keyA), QStringLiteral("ключ утерян"));
    QVERIFY(model->setData(model->index(a, 2), QString()));
    QVERIFY(!model->notes.contains(keyA));
    QCOMPARE(model->departments.value(keyA), QStringLiteral("Охрана"));
}

void TestBmKey::codeEdits_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("autoComplete");
    QTest::addColumn<QByteArray>("result"); // the new code; empty: refused
    QTest::addColumn<QString>("message");   // the refusal's information text
    QTest::newRow("ten digits completed") << "0000000042" << true << typedCode(42) << QString();
    QTest::newRow("ten digits kept short") << "0000000042" << false << QByteArray("0000000042") << QString();
    QTest::newRow("typed in upper case")
        << QString::fromLatin1(typedCode(43).toUpper()) << true << typedCode(43) << QString();
    // Neither form: cut to one, it would name another key.
    QTest::newRow("thirteen digits") << "1234567890123" << true << QByteArray() << BmKEY::badCodeText;
    QTest::newRow("fourteen digits") << "12345678901234" << true << QByteArray() << BmKEY::badCodeText;
    QTest::newRow("a full code and two digits more")
        << QString::fromLatin1(typedCode(44)) + QStringLiteral("00") << true << QByteArray()
        << BmKEY::badCodeText;
    QTest::newRow("twelve digits") << "123456789012" << true << QByteArray("123456789012") << QString();
    QTest::newRow("bad checksum") << "0123456789abcdee" << true << QByteArray() << BmKEY::badChecksumText;
    // Sixteen characters that are not all hex digits are no code, whatever their sum.
    QTest::newRow("sixteen characters, one no hex digit")
        << "0123456789abcdeg" << true << QByteArray() << BmKEY::badCodeText;
    QTest::newRow("sixteen characters, a letter of no hex key")
        << QStringLiteral("0123456789abcdeж") << true << QByteArray() << BmKEY::badCodeText;
    QTest::newRow("cleared") << "" << true << QByteArray() << BmKEY::badCodeText;
    QTest::newRow("blanks") << "   " << true << QByteArray() << BmKEY::badCodeText;
    QTest::newRow("short with f") << "12f4" << true << QByteArray() << BmKEY::badCodeText;
    QTest::newRow("not hex") << "12g4" << true << QByteArray() << BmKEY::badCodeText;
    QTest::newRow("short code's byte form")
        << QString::fromLatin1(keyCodeBytes("55").toHex()) << true << QByteArray() << BmKEY::badCodeText;
    QTest::newRow("another key's code")
        << QString::fromLatin1(keyD) << true << QByteArray() << BmKEY::duplicateKeyText;
    QTest::newRow("its own code") << QString::fromLatin1(keyA) << true << QByteArray() << QString();
}

void TestBmKey::codeEdits()
{
    QFETCH(QString, typed);
    QFETCH(bool, autoComplete);
    QFETCH(QByteArray, result);
    QFETCH(QString, message);
    model->autoComplete = autoComplete;
    QSignalSpy renames(model.get(), &BmKEY::signalRenameKey);
    QSignalSpy changes(model.get(), &BmKEY::signalChange);
    const QList<QByteArray> rows = model->keyRows;
    if (!message.isEmpty())
        QTest::ignoreMessage(QtInfoMsg, qPrintable(message));
    QCOMPARE(model->setData(model->index(model->rowOf(keyA), 3), typed), !result.isEmpty());
    QCOMPARE(changes.size(), 0);
    if (result.isEmpty()) {
        QCOMPARE(renames.size(), 0);
        QCOMPARE(model->keyRows, rows);
        QCOMPARE(int(stores[2]->keyLevels().value(keyA)), 1);
        return;
    }
    QCOMPARE(renames.size(), 1);
    QCOMPARE(renames.first().at(0).toByteArray(), keyA);
    QCOMPARE(renames.first().at(1).toByteArray(), result);
    QVERIFY(model->rowOf(result) >= 0);
    QVERIFY(model->keyRows.contains(keyA)); // controller 2 still holds it
}

void TestBmKey::renameMovesEverything()
{
    model->setNoteMode(BmKEY::PositionNote);
    model->keyGroups.insert(keyA, QStringLiteral("Охрана"));
    model->notes.insert(keyA, QStringLiteral("Примечание"));
    model->departments.insert(keyA, QStringLiteral("Отдел"));
    model->positions.insert(keyA, QStringLiteral("Инженер"));
    model->personnelNumbers.insert(keyA, QStringLiteral("17"));
    QVERIFY(stores[5]->setKey(keyA, 9, 1, true, true, QDate(2024, 1, 1), QDate(2024, 12, 31)));
    const QPersistentModelIndex followed = model->index(model->rowOf(keyA), 6);
    const QPersistentModelIndex other = model->index(model->rowOf(keyF), 1);

    const QByteArray renamed = typedCode(4242);
    QVERIFY(model->setData(model->index(model->rowOf(keyA), 3), QString::fromLatin1(renamed)));
    QCOMPARE(model->holderNames.value(renamed), QStringLiteral("Иванов И.И."));
    QCOMPARE(model->keyGroups.value(renamed), QStringLiteral("Охрана"));
    QCOMPARE(model->notes.value(renamed), QStringLiteral("Примечание"));
    QCOMPARE(model->departments.value(renamed), QStringLiteral("Отдел"));
    QCOMPARE(model->positions.value(renamed), QStringLiteral("Инженер"));
    QCOMPARE(model->personnelNumbers.value(renamed), QStringLiteral("17"));
    for (const auto *texts : {&model->holderNames, &model->keyGroups, &model->notes, &model->departments,
                              &model->positions, &model->personnelNumbers})
        QVERIFY(!texts->contains(keyA));
    // In every controller the key's level, type and period go with it; the read lists keep the old code.
    QCOMPARE(int(stores[5]->keyLevels().value(renamed)), 9);
    QCOMPARE(int(stores[5]->keyTypes().value(renamed)), 0x23);
    QCOMPARE(stores[5]->keyEnds().value(renamed), QDate(2024, 12, 31));
    QCOMPARE(int(stores[2]->keyLevels().value(renamed)), 1);
    QVERIFY(!stores[2]->keyLevels().contains(keyA) && !stores[5]->keyLevels().contains(keyA));
    QVERIFY(stores[2]->deviceKeys().contains(keyA));
    QVERIFY(stores[2]->needsWrite());
    // The row list is rebuilt: the controller still holds the old code, and the new code has its row.
    QVERIFY(model->rowOf(keyA) >= 0);
    QCOMPARE(model->rowCount(), 10);
    QCOMPARE(followed.row(), model->rowOf(renamed));
    QCOMPARE(other.row(), model->rowOf(keyF));
    QCOMPARE(model->index(model->rowOf(renamed), 2).data().toString(), QStringLiteral("Инженер"));
}

void TestBmKey::renameOfAKeyOnlyRead()
{
    // G is only in controller 2's read list: no table holds the new code, so the row stays G.
    const QPersistentModelIndex row = model->index(model->rowOf(keyG), 3);
    QSignalSpy renames(model.get(), &BmKEY::signalRenameKey);
    QVERIFY(model->setData(row, QString::fromLatin1(typedCode(777))));
    QCOMPARE(renames.size(), 1);
    QCOMPARE(model->rowOf(typedCode(777)), -1);
    QCOMPARE(row.row(), model->rowOf(keyG));
}

void TestBmKey::groupColumn()
{
    QVERIFY(stores[2]->setGroup(QStringLiteral("Охрана"), 5, 0x03, QDate(2024, 1, 1), QDate(2024, 12, 31)));
    QSignalSpy changes(model.get(), &BmKEY::signalChange);
    // Controller 2 defines the group: E gets its level, type and period there; controller 5 does not:
    // E leaves its program there, and its cell turns yellow since the controller still holds it.
    const int e = model->rowOf(keyE);
    QVERIFY(model->setData(model->index(e, 4), QStringLiteral("Охрана")));
    QCOMPARE(model->keyGroups.value(keyE), QStringLiteral("Охрана"));
    QCOMPARE(int(stores[2]->keyLevels().value(keyE)), 5);
    QCOMPARE(int(stores[2]->keyTypes().value(keyE)), 0x03);
    QCOMPARE(stores[2]->keyStarts().value(keyE), QDate(2024, 1, 1));
    QVERIFY(!stores[5]->keyLevels().contains(keyE));
    QCOMPARE(model->index(e, 6).data(Qt::BackgroundRole).value<QBrush>().color(), QColor(Qt::yellow));
    QCOMPARE(changes.last().first().value<uchar>(), uchar(4));

    // An empty group leaves the key's controllers as they are.
    QVERIFY(model->setData(model->index(e, 4), QString()));
    QVERIFY(!model->keyGroups.contains(keyE));
    QCOMPARE(int(stores[2]->keyLevels().value(keyE)), 5);
}

void TestBmKey::levelColumn_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("level"); // -1: refused
    QTest::addColumn<bool>("message");
    QTest::newRow("new in the controller") << keyF << 6 << "3" << 3 << false;
    QTest::newRow("changed level") << keyC << 5 << "12" << 12 << false;
    QTest::newRow("highest") << keyF << 5 << "255" << 255 << false;
    QTest::newRow("300 refused") << keyF << 5 << "300" << -1 << true;
    QTest::newRow("256 refused") << keyC << 5 << "256" << -1 << true;
    QTest::newRow("-1 refused") << keyF << 6 << "-1" << -1 << true;
    QTest::newRow("not a number") << keyF << 6 << "три" << -1 << false;
    QTest::newRow("fraction") << keyF << 6 << "2.5" << -1 << false;
    QTest::newRow("no controller") << keyF << 7 << "3" << -1 << false;
}

void TestBmKey::levelColumn()
{
    QFETCH(QByteArray, key);
    QFETCH(int, column);
    QFETCH(QString, typed);
    QFETCH(int, level);
    QFETCH(bool, message);
    model->keyGroups.insert(key, QStringLiteral("Охрана"));
    DataKeys *keys = model->storeOfColumn(column);
    const QMap<QByteArray, quint8> before = keys ? keys->keyLevels() : QMap<QByteArray, quint8>();
    const quint8 typeBefore = keys ? keys->keyTypes().value(key) : 0;
    if (message)
        QTest::ignoreMessage(QtInfoMsg, "Уровень доступа должен быть от 0 до 255.");
    QSignalSpy changes(model.get(), &BmKEY::signalChange);
    QCOMPARE(model->setData(model->index(model->rowOf(key), column), typed), level >= 0);
    if (level < 0) {
        QCOMPARE(changes.size(), 0);
        QVERIFY(model->keyGroups.contains(key));
        if (keys)
            QCOMPARE(keys->keyLevels(), before);
        return;
    }
    QCOMPARE(int(keys->keyLevels().value(key)), level);
    // A key new in the controller is a main key without a period; a known one keeps its type and period.
    QCOMPARE(keys->keyTypes().value(key), typeBefore);
    QVERIFY(keys->needsWrite());
    // Set by hand, the key leaves its group.
    QVERIFY(!model->keyGroups.contains(key));
    QCOMPARE(changes.first().first().value<uchar>(), uchar(column));
}

void TestBmKey::sortByPersonnelNumber()
{
    model->personnelNumbers = {
        {keyF, QStringLiteral("100")}, {keyD, QStringLiteral("2")}, {badChecksum, QStringLiteral("10")}};
    model->rebuildRows();
    // Numbers as numbers, then the keys without one by code, whichever controller holds them in which
    // record (controller 2: A, B, C, G; controller 5: E).
    const QList<QByteArray> ascending = proxyCodes(0);
    const QList<QByteArray> expected =
        QList<QByteArray>{keyD, badChecksum, keyF} + sorted({keyA, keyB, keyC, keyG, keyE, shortKey});
    QCOMPARE(ascending, expected);
    QList<QByteArray> reversed = expected;
    std::reverse(reversed.begin(), reversed.end());
    QCOMPARE(proxyCodes(0, Qt::DescendingOrder), reversed);

    // An edited number takes the key to its place; a sorted view follows at once.
    BmKeyProxy proxy;
    proxy.setKeyModel(model.get());
    proxy.sort(0);
    QVERIFY(model->setData(model->index(model->rowOf(keyE), 0), QStringLiteral("1")));
    QCOMPARE(proxy.index(0, 3).data().toString(), QString::fromLatin1(keyE));
    QCOMPARE(proxyCodes(0).first(), keyE);
    QVERIFY(model->setData(model->index(model->rowOf(keyE), 0), QString()));
    QCOMPARE(proxy.index(int(expected.indexOf(keyE)), 3).data().toString(), QString::fromLatin1(keyE));
}

void TestBmKey::sortWithoutNumbersIsTotal()
{
    // X is held by controller 5 at record 0, Y by controller 2 at record 1, Z by both (2: record 0,
    // 5: record 1). Ordered by the controllers' records the three have no order at all (X < Z by
    // controller 5, Z < Y by 2, and X, Y in none together); by code they have one, which a read or a
    // write does not change.
    const QByteArray x = typedCode(100);
    const QByteArray y = typedCode(200);
    const QByteArray z = typedCode(300);
    QVERIFY(stores[2]->loadDevice(KeyLayouts::keyList({record(z, 0, 1), record(y, 0, 1)})));
    QVERIFY(stores[5]->loadDevice(KeyLayouts::keyList({record(x, 0, 1), record(z, 0, 1)})));
    stores[2]->clearKeys();
    stores[5]->clearKeys();
    model->holderNames.clear();
    model->holderNames.insert(keyF, QString());
    model->holderNames.insert(shortKey, QString());
    model->update();
    QCOMPARE(proxyCodes(0), sorted({z, y, x, shortKey, keyF}));
    QCOMPARE(proxyCodes(0, Qt::DescendingOrder).first(), sorted({z, y, x, shortKey, keyF}).last());
}

void TestBmKey::sortByKey()
{
    const QList<QByteArray> ascending = proxyCodes(3);
    QCOMPARE(ascending, model->keyRows);
    QCOMPARE(ascending.first(), shortKey);
    model->holderNames.insert("abc", QString());
    model->holderNames.insert("99", QString());
    model->update();
    const QList<QByteArray> withShort = proxyCodes(3);
    QCOMPARE(withShort.mid(0, 3), QList<QByteArray>({"99", "abc", shortKey}));
}

QTEST_MAIN(TestBmKey)
#include "tst_bmkey.moc"
