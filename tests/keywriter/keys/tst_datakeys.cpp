// The key store of one controller: record order and write tables, the comparison of the two sides,
// the blocked and expiry tests, groups and the key setters.

#include "DataKeys.h"
#include "KeyCode.h"
#include "KeyLayouts.h"
#include "SkdMessage.h"

#include <QRandomGenerator>
#include <QSet>
#include <QTest>

using KeyLayouts::Record;

namespace {

// The expiry rows are built around this date, and init() makes the store use it, so results do not
// depend on the day the tests run.
const QDate fixedToday(2024, 6, 15);

// Full code texts for the letters A to O, sorting in letter order: "1000000000000001" for A ...
QByteArray text(char letter)
{
    // The first digit is the letter's place in base 16, so J gives "a" and O gives "f". With the
    // 15 fixed digits that makes 16, or 8 bytes; P would give "10" and one digit too many.
    return QByteArray::number(letter - 'A' + 1, 16) + QByteArray("000000000000001");
}

// The record holds the raw 8-byte code, while the store's setters take the text form. The defaults
// (type 0, level 1, no period) match a key added with addKey at level 1, so such a key and this
// record count as equal.
Record record(char letter, quint8 type = 0, quint8 level = 1, const QDate &start = {}, const QDate &end = {})
{
    return {QByteArray::fromHex(text(letter)), type, level, start, end};
}

// The place of a letter is its record number, so "ABCD" puts B in record 1.
QList<Record> records(const QByteArray &letters)
{
    QList<Record> list;
    for (const char letter : letters)
        list.append(record(letter));
    return list;
}

QList<QByteArray> texts(const QByteArray &letters)
{
    QList<QByteArray> list;
    for (const char letter : letters)
        list.append(text(letter));
    return list;
}

// Turns raw codes from the store into text, so that they can be compared with texts().
QList<QByteArray> textsOf(const QList<QByteArray> &codes)
{
    QList<QByteArray> list;
    for (const QByteArray &code : codes)
        list.append(keyCodeText(code));
    return list;
}

} // namespace

// Most tests follow one pattern: load a device side built by KeyLayouts, set the wanted keys
// through the store's setters, then check the comparison or the write table against bytes laid out
// independently. Dates that depend on today go through the source set in init().
class TestDataKeys : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void slotOrderAndTable_data();
    void slotOrderAndTable();
    void newKeysGoBehind();
    void emptyRecords();
    void codeInTwoRecords();
    void differs_data();
    void differs();
    void expiry_data();
    void expiry();
    void applyGroup_data();
    void applyGroup();
    void applyGroupsAsKeyByKey();
    void setKey_data();
    void setKey();
    void setGroupRefusesUnstorablePeriod();
    void levelsAndRenames();
    void damagedListChangesNothing();
    void tableApplied();
};

void TestDataKeys::init()
{
    // The source is set on the class and not on one store, so it reaches stores that the tests
    // create later.
    DataKeys::setTodaySource([] { return fixedToday; });
}

void TestDataKeys::cleanup()
{
    // Taken back after each test, because it would otherwise outlive the store that used it.
    DataKeys::setTodaySource(nullptr);
}

// The letters of "device" stand in record order, "wanted" in the order the keys are added, and
// "order" is the expected record order. "changed" lists the positions in "order" that must be
// written.
void TestDataKeys::slotOrderAndTable_data()
{
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<QByteArray>("wanted");
    QTest::addColumn<QByteArray>("order");
    QTest::addColumn<QList<int>>("changed");
    // B leaves record 1 free and the only new key, E, takes it; A, C and D stay where they are, so
    // one record is written and the count stays 4.
    QTest::newRow("B replaced by E") << QByteArray("ABCD") << QByteArray("ACDE") << QByteArray("AECD")
                                     << QList<int>{1};
    // With three keys left the count falls to 3 and would cut off D in record 3. D therefore moves
    // into the freed record 1, and that is the only record written.
    QTest::newRow("B removed") << QByteArray("ABCD") << QByteArray("ACD") << QByteArray("ADC")
                               << QList<int>{1};
    // With no records to keep, the order comes from the codes and not from the order of adding.
    QTest::newRow("nothing read yet")
        << QByteArray() << QByteArray("CAB") << QByteArray("ABC") << QList<int>{0, 1, 2};
    // No record needs writing here; the count going from 3 to 0 removes the keys.
    QTest::newRow("all removed") << QByteArray("ABC") << QByteArray() << QByteArray() << QList<int>{};
    // B and D keep records 0 and 1, and A, C and E follow in records 2 to 4.
    QTest::newRow("two added") << QByteArray("BD") << QByteArray("ABCDE") << QByteArray("BDACE")
                               << QList<int>{2, 3, 4};
    // The device's own order stays although it is not sorted; otherwise equal sides would cause
    // needless writing.
    QTest::newRow("unchanged") << QByteArray("DBA") << QByteArray("ABD") << QByteArray("DBA") << QList<int>{};
}

void TestDataKeys::slotOrderAndTable()
{
    QFETCH(QByteArray, device);
    QFETCH(QByteArray, wanted);
    QFETCH(QByteArray, order);
    QFETCH(QList<int>, changed);
    DataKeys keys(5);
    QVERIFY(keys.loadDevice(KeyLayouts::keyList(records(device))));
    for (const char letter : wanted)
        keys.addKey(text(letter), 1);
    keys.compare();
    // A write is due when a record changes or when the counts differ, as in the row that removes
    // all keys.
    QCOMPARE(keys.needsWrite(), !changed.isEmpty() || device.size() != wanted.size());

    const QByteArray table = keys.deviceKeyTable();
    QCOMPARE(textsOf(keys.progCodes()), texts(order));
    QList<QPair<quint16, Record>> expected;
    // Positions index the expected order, so for "AECD" position 1 means that E goes into record
    // 1.
    for (const int position : changed)
        expected.append(qMakePair(quint16(position), record(order.at(position))));
    QCOMPARE(table, KeyLayouts::keyTable(quint16(device.size()), quint16(wanted.size()), expected));
    // programRecordOf must be the inverse of progCodes: the key at place i reports i.
    for (int i = 0; i < order.size(); ++i)
        QCOMPARE(keys.programRecordOf(text(order.at(i))), i);
}

void TestDataKeys::newKeysGoBehind()
{
    // New keys fill freed records first (the latest new key first), then follow in code order.
    DataKeys keys(1);
    // O is not wanted, so record 1 is free. Of the new keys A, B, E and F the last, F, fills it,
    // and A, B and E go behind D, which gives C F D A B E.
    QVERIFY(keys.loadDevice(KeyLayouts::keyList(records("COD"))));
    for (const char letter : QByteArray("ABCDEF"))
        keys.addKey(text(letter), 1);
    keys.buildSlotOrder();
    QCOMPARE(textsOf(keys.progCodes()), texts("CFDABE"));
}

void TestDataKeys::emptyRecords()
{
    // An empty record (type 0x80) stays a record but is not a key the controller holds; its record is
    // taken again for a wanted key.
    DataKeys keys(1);
    // O is the empty record 0 and B the real key in record 1.
    QVERIFY(keys.loadDevice(KeyLayouts::keyList({record('O', DataKeys::typeEmptyRecord), record('B')})));
    QCOMPARE(keys.deviceKeys(), texts("OB"));
    // The full list keeps the empty record, since record numbers count it; the active list leaves
    // it out.
    QCOMPARE(keys.deviceActiveKeys(), texts("B"));
    keys.addKey(text('B'), 1);
    keys.compare();
    // The device has two records and the program one key, yet nothing is to be written: an empty
    // record does not count as a key to remove.
    QVERIFY(!keys.needsWrite());

    keys.addKey(text('O'), 1);
    keys.compare();
    QVERIFY(keys.needsWrite());
    // O gets its old record back, now with type 0. Both counts are 2, because the device count
    // includes the empty record.
    QCOMPARE(keys.deviceKeyTable(), KeyLayouts::keyTable(2, 2, {qMakePair(quint16(0), record('O'))}));

    keys.removeKey(text('O'));
    keys.addKey(text('A'), 1);
    // A has a different code but takes the same free record. The table follows the latest keys
    // although compare() was not called again after the change.
    QCOMPARE(keys.deviceKeyTable(), KeyLayouts::keyTable(2, 2, {qMakePair(quint16(0), record('A'))}));
}

void TestDataKeys::codeInTwoRecords()
{
    // Lookups take the first record of a code; the second record is cut off by the count.
    DataKeys keys(1);
    // A stands in record 0 with level 2 and again in record 2, blocked and with a period long
    // past, so a lookup that took the later record would show in the checks below.
    QVERIFY(keys.loadDevice(
        KeyLayouts::keyList({record('A', 0, 2), record('B'),
                             record('A', DataKeys::typeBlocked, 9, QDate(2020, 1, 1), QDate(2020, 2, 1))})));
    QCOMPARE(keys.deviceRecordOf(text('A')), 0);
    QVERIFY(!keys.isBlockedInDevice(text('A')));
    QVERIFY(!keys.isDeviceExpired(text('A')));
    keys.addKey(text('A'), 2);
    keys.addKey(text('B'), 1);
    // Level 2 equals that of record 0, so the key itself is unchanged, and the write asked for
    // below comes from the number of records alone.
    QVERIFY(!keys.differs(text('A')));
    keys.compare();
    QVERIFY(keys.needsWrite());
    // No record is rewritten. Lowering the count from 3 to 2 leaves A and B in records 0 and 1 and
    // drops the second A.
    QCOMPARE(keys.deviceKeyTable(), KeyLayouts::keyTable(3, 2, {}));
    QCOMPARE(textsOf(keys.progCodes()), texts("AB"));
}

void TestDataKeys::differs_data()
{
    QTest::addColumn<QDate>("deviceStart");
    QTest::addColumn<QDate>("deviceEnd");
    QTest::addColumn<QDate>("keyStart");
    QTest::addColumn<QDate>("keyEnd");
    QTest::addColumn<int>("keyLevel");
    QTest::addColumn<bool>("differs");
    const QDate a(2024, 1, 1);
    const QDate b(2024, 12, 31);
    QTest::newRow("same period") << a << b << a << b << 1 << false;
    // Without a start there is no period, so the two ends are not compared.
    QTest::newRow("no period, ends differ") << QDate() << b << QDate() << a << 1 << false;
    QTest::newRow("other end") << a << b << a << a << 1 << true;
    // Having a period on one side only is a difference even when type and level agree.
    QTest::newRow("period on one side") << a << b << QDate() << QDate() << 1 << true;
    QTest::newRow("other level") << a << b << a << b << 2 << true;
}

void TestDataKeys::differs()
{
    QFETCH(QDate, deviceStart);
    QFETCH(QDate, deviceEnd);
    QFETCH(QDate, keyStart);
    QFETCH(QDate, keyEnd);
    QFETCH(int, keyLevel);
    QFETCH(bool, differs);
    DataKeys keys(1);
    // The type is 0x03 on both sides, so only the level and the period of the row can make a
    // difference.
    QVERIFY(keys.loadDevice(KeyLayouts::keyList({record('A', 0x03, 1, deviceStart, deviceEnd)})));
    // A group gives the key its values exactly as stored (an end without a start included).
    QVERIFY(keys.setGroup(QStringLiteral("g"), quint8(keyLevel), 0x03, keyStart, keyEnd));
    QVERIFY(keys.applyGroup(text('A'), QStringLiteral("g")));
    QCOMPARE(keys.differs(text('A')), differs);
    keys.compare();
    QCOMPARE(keys.needsWrite(), differs);
    // B is on neither side and so does not differ; once added to the program it is missing from
    // the device and does.
    QVERIFY(!keys.differs(text('B')));
    keys.addKey(text('B'), 1);
    QVERIFY(keys.differs(text('B')));
}

void TestDataKeys::expiry_data()
{
    QTest::addColumn<QDate>("start");
    QTest::addColumn<QDate>("end");
    QTest::addColumn<bool>("expired");
    // The end date is the last valid day: with today at 15 June 2024, an end on 15 June still
    // holds and an end on 14 June has expired.
    QTest::newRow("ends today") << QDate(2024, 1, 1) << fixedToday << false;
    QTest::newRow("ended yesterday") << QDate(2024, 1, 1) << fixedToday.addDays(-1) << true;
    // A past end means nothing without a start, so such a key does not expire.
    QTest::newRow("no period") << QDate() << fixedToday.addDays(-1) << false;
    // A start makes it a period, and a period without a valid end counts as expired.
    QTest::newRow("start without end") << QDate(2024, 1, 1) << QDate() << true;
    // Expiry looks at the end only; a key whose period has yet to begin is not expired.
    QTest::newRow("not begun") << fixedToday.addDays(1) << fixedToday.addDays(9) << false;
}

void TestDataKeys::expiry()
{
    QFETCH(QDate, start);
    QFETCH(QDate, end);
    QFETCH(bool, expired);
    DataKeys keys(1);
    const QByteArray list = KeyLayouts::keyList({record('A', 0x05, 1, start, end)});
    QVERIFY(keys.loadDevice(list));
    QCOMPARE(keys.isDeviceExpired(text('A')), expired);
    // A code that the device does not hold is not expired either.
    QVERIFY(!keys.isDeviceExpired(text('B')));
    QVERIFY(!keys.isBlockedInDevice(text('A')));

    // The program side by the same rule, as a program key file holds it.
    keys.addKey(text('A'), 1);
    // The dates go through a group because setKey drops a period when one of its dates is invalid,
    // which would lose the "start without end" row.
    keys.setGroup(QStringLiteral("g"), 1, 0x05, start, end);
    keys.applyGroup(text('A'), QStringLiteral("g"));
    QCOMPARE(keys.isProgramExpired(text('A')), expired);
    QVERIFY(!keys.isProgramExpired(text('B')));
}

// "changed" is the value applyGroup must return. A group the store does not define removes the
// key, while a defined one adds the key or brings it in line.
void TestDataKeys::applyGroup_data()
{
    QTest::addColumn<bool>("inProgram");
    QTest::addColumn<bool>("defined");
    QTest::addColumn<bool>("sameData");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<bool>("inProgramAfter");
    QTest::newRow("group not here: removed") << true << false << false << true << false;
    QTest::newRow("neither") << false << false << false << false << false;
    QTest::newRow("same data") << true << true << true << false << true;
    QTest::newRow("differs: copied") << true << true << false << true << true;
    QTest::newRow("new here: added") << false << true << false << true << true;
}

void TestDataKeys::applyGroup()
{
    QFETCH(bool, inProgram);
    QFETCH(bool, defined);
    QFETCH(bool, sameData);
    QFETCH(bool, changed);
    QFETCH(bool, inProgramAfter);
    const QString group = QStringLiteral("Охрана");
    const QDate start(2024, 3, 1);
    const QDate end(2025, 3, 1);
    DataKeys keys(1);
    if (defined)
        QVERIFY(keys.setGroup(group, 7, 0x24, start, end));
    if (inProgram) {
        // Type index 2 with the blocked flag gives 0x24, the group's own type, so the key already
        // equals the group and applying it must report no change.
        if (sameData)
            QVERIFY(keys.setKey(text('A'), 7, 2, true, true, start, end));
        else
            keys.addKey(text('A'), 3);
    }
    QCOMPARE(keys.applyGroup(text('A'), group), changed);
    QCOMPARE(keys.keyLevels().contains(text('A')), inProgramAfter);
    QCOMPARE(keys.keyTypes().contains(text('A')), inProgramAfter);
    if (inProgramAfter) {
        QCOMPARE(int(keys.keyLevels().value(text('A'))), 7);
        QCOMPARE(int(keys.keyTypes().value(text('A'))), 0x24);
        QCOMPARE(keys.keyStarts().value(text('A')), start);
        QCOMPARE(keys.keyEnds().value(text('A')), end);
    }
    // An empty code or an empty group name is refused without a change, unlike the name of an
    // undefined group, which removes the key.
    QVERIFY(!keys.applyGroup(QByteArray(), group));
    QVERIFY(!keys.applyGroup(text('A'), QString()));
}

void TestDataKeys::applyGroupsAsKeyByKey()
{
    // Memberships laid out once give every store what applyGroup gives it key by key: keys of groups
    // it defines (some already there with the same or other data), keys of a group it lacks (dropped
    // when there), a key without a group, a code it cannot use, and one group name in two copies.
    const QString guards = QStringLiteral("Охрана");
    // This constructor copies the characters into a buffer of its own, so the two names are equal
    // in text but do not share data. Names must therefore be matched by text.
    const QString otherCopy = QString(guards.constData(), guards.size());
    QMap<QByteArray, QString> memberships{{text('A'), guards},
                                          {text('B'), otherCopy},
                                          {text('C'), QStringLiteral("Склад")},
                                          {text('D'), QString()},
                                          {text('E'), QStringLiteral("Гараж")},
                                          {text('F'), guards},
                                          {QByteArray("../x"), guards}};
    const DataKeys::Memberships laid = DataKeys::Memberships::of(memberships);
    // Six of the seven codes remain, as "../x" is no usable code. D stays among them though it has
    // no group, and the names are three because both copies of the guards' name count as one.
    QCOMPARE(laid.codes.size(), 6);
    QCOMPARE(laid.names.size(), 3);
    // The stores differ on purpose: store 1 lacks the second group, so C is dropped there, and
    // store 2 already holds F with exactly the group's data. The level store + 1 gives each store
    // its own group values.
    for (int store = 0; store < 3; ++store) {
        DataKeys byKey(1);
        DataKeys atOnce(1);
        for (DataKeys *keys : {&byKey, &atOnce}) {
            QVERIFY(keys->setGroup(guards, quint8(store + 1), 0x03, QDate(2024, 1, 1), QDate(2026, 1, 1)));
            if (store != 1)
                QVERIFY(keys->setGroup(QStringLiteral("Склад"), 2, 0x00, {}, {}));
            keys->addKey(text('A'), quint8(store + 1));
            keys->addKey(text('C'), 2);
            keys->addKey(text('D'), 5);
            if (store == 2)
                QVERIFY(keys->setKey(text('F'), 3, 1, false, true, QDate(2024, 1, 1), QDate(2026, 1, 1)));
        }
        bool changed = false;
        // applyGroup stands left of the "or" so that it runs for every membership; with the
        // operands swapped, the calls after the first change would be skipped.
        for (auto it = memberships.cbegin(); it != memberships.cend(); ++it)
            changed = byKey.applyGroup(it.key(), it.value()) || changed;
        QCOMPARE(atOnce.applyGroups(laid), changed);
        QVERIFY(changed);
        QCOMPARE(atOnce.keyLevels(), byKey.keyLevels());
        QCOMPARE(atOnce.keyTypes(), byKey.keyTypes());
        QCOMPARE(atOnce.keyStarts(), byKey.keyStarts());
        QCOMPARE(atOnce.keyEnds(), byKey.keyEnds());
        // C stays where its group is defined, with data equal to the group's, and goes only from
        // store 1.
        QCOMPARE(atOnce.keyLevels().contains(text('C')), store != 1);
        // No store defines this group and E was not there before, so it must not appear.
        QVERIFY(!atOnce.keyLevels().contains(text('E')));
        QVERIFY(!atOnce.keyLevels().contains(QByteArray("../x")));
        // Applied again, nothing changes.
        QVERIFY(!atOnce.applyGroups(laid));
        // The overload that takes the plain map must agree with the one that takes the prepared
        // memberships.
        QVERIFY(!atOnce.applyGroups(memberships));
    }
}

// Type indexes 1, 2 and 3 give 0x03, 0x04 and 0x05, and blocking adds 0x20, so a blocked index 2
// gives 0x24. "withPeriod" tells whether the dates are expected to be kept.
void TestDataKeys::setKey_data()
{
    QTest::addColumn<int>("typeIndex");
    QTest::addColumn<bool>("blocked");
    QTest::addColumn<bool>("period");
    QTest::addColumn<QDate>("start");
    QTest::addColumn<QDate>("end");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("withPeriod");
    const QDate a(2024, 1, 1);
    const QDate b(2030, 1, 1);
    QTest::newRow("main") << 0 << false << false << a << b << true << 0x00 << false;
    QTest::newRow("master, period") << 1 << false << true << a << b << true << 0x03 << true;
    QTest::newRow("opening, blocked") << 2 << true << true << a << b << true << 0x24 << true;
    QTest::newRow("closing") << 3 << false << true << a << b << true << 0x05 << true;
    // An index past the known types falls back to type 0, and blocking still adds its 0x20.
    QTest::newRow("type 4 is main") << 4 << true << false << a << b << true << 0x20 << false;
    // Half a period is not an error: the key is stored, but without either date.
    QTest::newRow("one invalid date: no period")
        << 1 << false << true << a << QDate() << true << 0x03 << false;
    QTest::newRow("first storable day")
        << 0 << false << true << QDate(2000, 1, 1) << b << true << 0x00 << true;
    QTest::newRow("last storable day")
        << 0 << false << true << a << QDate(2254, 12, 31) << true << 0x00 << true;
    // One day outside the storable range on either side refuses the whole key, not just its dates.
    QTest::newRow("start in 1999 refused")
        << 0 << false << true << QDate(1999, 12, 31) << b << false << 0 << false;
    QTest::newRow("end in 2255 refused")
        << 0 << false << true << a << QDate(2255, 1, 1) << false << 0 << false;
    // Dates are checked only when a period is asked for, so the same 1999 start does no harm here
    // and is not stored.
    QTest::newRow("unstorable, no period asked")
        << 0 << false << false << QDate(1999, 12, 31) << b << true << 0x00 << false;
}

void TestDataKeys::setKey()
{
    QFETCH(int, typeIndex);
    QFETCH(bool, blocked);
    QFETCH(bool, period);
    QFETCH(QDate, start);
    QFETCH(QDate, end);
    QFETCH(bool, stored);
    QFETCH(int, type);
    QFETCH(bool, withPeriod);
    DataKeys keys(1);
    // Level 9 differs from the 4 set next, so a refused call can be told from a stored one.
    keys.addKey(text('A'), 9);
    QCOMPARE(keys.setKey(text('A'), 4, quint8(typeIndex), blocked, period, start, end), stored);
    if (!stored) {
        // Refused: the key keeps what it had.
        QCOMPARE(int(keys.keyLevels().value(text('A'))), 9);
        QVERIFY(!keys.keyStarts().value(text('A')).isValid());
        return;
    }
    QCOMPARE(int(keys.keyLevels().value(text('A'))), 4);
    QCOMPARE(int(keys.keyTypes().value(text('A'))), type);
    QCOMPARE(keys.keyStarts().value(text('A')), withPeriod ? start : QDate());
    QCOMPARE(keys.keyEnds().value(text('A')), withPeriod ? end : QDate());
}

void TestDataKeys::setGroupRefusesUnstorablePeriod()
{
    DataKeys keys(1);
    QVERIFY(!keys.setGroup(QStringLiteral("g"), 1, 0, QDate(1999, 12, 31), QDate(2001, 1, 1)));
    QVERIFY(!keys.setGroup(QStringLiteral("g"), 1, 0, QDate(2001, 1, 1), QDate(2300, 1, 1)));
    // A refused group leaves nothing behind, not even its level.
    QVERIFY(keys.groupLevels().isEmpty());
    // Without a start the group gives no period: its end is stored as given.
    QVERIFY(keys.setGroup(QStringLiteral("g"), 1, 0, QDate(), QDate(2300, 1, 1)));
    // Both outer limits of the range are themselves allowed.
    QVERIFY(keys.setGroup(QStringLiteral("h"), 2, 3, QDate(2000, 1, 1), QDate(2254, 12, 31)));
    QCOMPARE(keys.groupLevels().keys(), QList<QString>({QStringLiteral("g"), QStringLiteral("h")}));
    keys.removeGroup(QStringLiteral("g"));
    QCOMPARE(keys.groupLevels().keys(), QList<QString>({QStringLiteral("h")}));
    // The ends are checked besides the levels, because a group's values sit in separate maps and
    // all must lose the name.
    QCOMPARE(keys.groupEnds().keys(), QList<QString>({QStringLiteral("h")}));
}

void TestDataKeys::damagedListChangesNothing()
{
    DataKeys keys(1);
    const QByteArray list = KeyLayouts::keyList(records("AB"));
    QVERIFY(keys.loadDevice(list));
    // The list must fit to the byte: one byte short and one byte too many are both refused.
    QVERIFY(!keys.loadDevice(list.left(list.size() - 1)));
    QVERIFY(!keys.loadDevice(list + QByteArray(1, '\0')));
    // No bytes at all is not the same as no records: a valid empty list still has its five zero
    // counts, 20 bytes.
    QVERIFY(!keys.loadDevice(QByteArray()));
    // The failed loads must leave the keys of the last good list in place.
    QCOMPARE(keys.deviceKeys(), texts("AB"));

    DataKeys fresh(2);
    // Ten bytes hold the count, the first code's length and two bytes of that code, so the cut
    // falls inside an element.
    QVERIFY(!fresh.loadDevice(list.left(10)));
    QVERIFY(!fresh.deviceLoaded());
}

void TestDataKeys::levelsAndRenames()
{
    const QDate start(2024, 3, 1);
    const QDate end(2025, 3, 1);
    DataKeys keys(1);
    // Type index 1 with blocking gives 0x23, which the checks after the level change expect to
    // find untouched.
    QVERIFY(keys.setKey(text('A'), 4, 1, true, true, start, end));
    // A level typed for a key keeps its type and period; a new key gets type 0 and no period.
    keys.setLevel(text('A'), 9);
    keys.setLevel(text('B'), 2);
    QCOMPARE(int(keys.keyLevels().value(text('A'))), 9);
    QCOMPARE(int(keys.keyTypes().value(text('A'))), 0x23);
    QCOMPARE(keys.keyStarts().value(text('A')), start);
    QCOMPARE(int(keys.keyLevels().value(text('B'))), 2);
    QCOMPARE(int(keys.keyTypes().value(text('B'))), 0);
    QVERIFY(!keys.keyStarts().value(text('B')).isValid());

    // Renaming has to move all four values of the key, level, type, start and end, and leave none
    // under the old code.
    keys.renameKey(text('A'), text('C'));
    QVERIFY(!keys.keyLevels().contains(text('A')) && !keys.keyTypes().contains(text('A')) &&
            !keys.keyStarts().contains(text('A')) && !keys.keyEnds().contains(text('A')));
    QCOMPARE(int(keys.keyLevels().value(text('C'))), 9);
    QCOMPARE(int(keys.keyTypes().value(text('C'))), 0x23);
    QCOMPARE(keys.keyEnds().value(text('C')), end);
    // Renaming an absent key must not create the new one, so only B and C remain.
    keys.renameKey(text('D'), text('E')); // not in the program
    QCOMPARE(keys.keyLevels().keys(), texts("BC"));

    QVERIFY(keys.setGroup(QStringLiteral("Охрана"), 5, 0x24, start, end));
    keys.setGroupLevel(QStringLiteral("Охрана"), 6);
    // Setting the level of an unknown group creates it with type 0 and no period, just as setLevel
    // does for a key.
    keys.setGroupLevel(QStringLiteral("Склад"), 1);
    QCOMPARE(int(keys.groupTypes().value(QStringLiteral("Охрана"))), 0x24);
    QCOMPARE(int(keys.groupLevels().value(QStringLiteral("Охрана"))), 6);
    QCOMPARE(int(keys.groupTypes().value(QStringLiteral("Склад"))), 0);
    QVERIFY(!keys.groupStarts().value(QStringLiteral("Склад")).isValid());
    // The names differ only in the case of the first letter and are still two different names, so
    // the old one must be gone afterwards.
    keys.renameGroup(QStringLiteral("Охрана"), QStringLiteral("охрана"));
    // Map keys sort by character code, where capital letters come before small ones.
    QCOMPARE(keys.groupLevels().keys(), QStringList({QStringLiteral("Склад"), QStringLiteral("охрана")}));
    QCOMPARE(keys.groupEnds().value(QStringLiteral("охрана")), end);
    QVERIFY(!keys.groupTypes().contains(QStringLiteral("Охрана")));
}

void TestDataKeys::tableApplied()
{
    // Random device sides (empty records and codes held twice among them) and random wanted keys: the
    // table applied to the device side (records replaced or added, then the count set) gives exactly the
    // wanted keys, each once, with their data; the store then sees nothing to write.
    QRandomGenerator random(4646);
    // Up to nine records are drawn from these twelve letters with repeats allowed, which is how a
    // code comes to stand in two records.
    const QByteArray pool("ABCDEFGHIJKL");
    const QList<QDate> days = {QDate(), QDate(2024, 1, 1), QDate(2024, 6, 1), QDate(2025, 1, 1)};
    // Type 0x80 marks an empty record, so about a quarter of the device records hold no key.
    constexpr quint8 deviceTypes[] = {0x00, 0x03, 0x20, 0x80};
    for (int run = 0; run < 6000; ++run) {
        QList<Record> device;
        const int length = random.bounded(10);
        for (int i = 0; i < length; ++i) {
            const QDate start = days.at(random.bounded(days.size()));
            device.append(record(pool.at(random.bounded(pool.size())), deviceTypes[random.bounded(4)],
                                 quint8(random.bounded(3)), start,
                                 start.isValid() ? start.addDays(30) : QDate()));
        }
        DataKeys keys(1);
        QVERIFY(keys.loadDevice(KeyLayouts::keyList(device)));
        QMap<QByteArray, Record> wanted;
        for (const char letter : pool) {
            // About one letter in three is wanted, on average four keys, so runs occur in which
            // the device side has to grow and others in which it has to shrink.
            if (random.bounded(3) != 0)
                continue;
            const QDate start = days.at(random.bounded(days.size()));
            // An invalid start also turns the period off, and adding days to an invalid date
            // leaves it invalid.
            QVERIFY(keys.setKey(text(letter), quint8(random.bounded(3)), quint8(random.bounded(4)),
                                random.bounded(2) == 1, start.isValid(), start, start.addDays(30)));
            // The expected values are read back from the store, so this test checks the table
            // against the store's data and leaves the setter rules to the setKey test.
            wanted.insert(text(letter),
                          {QByteArray::fromHex(text(letter)), keys.keyTypes().value(text(letter)),
                           keys.keyLevels().value(text(letter)), keys.keyStarts().value(text(letter)),
                           keys.keyEnds().value(text(letter))});
        }

        const auto table = SkdMessage::DeviceKeyTable::decode(keys.deviceKeyTable());
        QVERIFY(table);
        // The count before writing covers all device records, empty and repeated ones included.
        QCOMPARE(int(table->countReadBefore), device.size());
        QCOMPARE(int(table->countToWrite), wanted.size());
        QList<Record> result = device;
        for (int i = 0; i < table->records.size(); ++i) {
            // Strictly rising record numbers mean that no record is written twice, and that new
            // records can be appended in the order they come.
            if (i > 0)
                QVERIFY(table->records.at(i) > table->records.at(i - 1));
            const Record written{table->codes.at(i), table->types.at(i), table->levels.at(i),
                                 table->startDates.at(i), table->endDates.at(i)};
            const int position = table->records.at(i);
            if (position < device.size()) {
                result[position] = written;
            } else {
                // New records go behind the counted ones, one after another.
                QCOMPARE(position, int(result.size()));
                result.append(written);
            }
        }
        // The count is applied last, as it cuts off records that were moved or are no longer
        // wanted: device ABCD with ACD wanted first becomes ADCD, then ADC.
        result.resize(table->countToWrite);

        QSet<QByteArray> seen;
        for (const Record &r : std::as_const(result)) {
            const QByteArray t = keyCodeText(r.code);
            // No repeats here, only wanted codes, and equal sizes at the end together prove that
            // both sets of keys are the same.
            QVERIFY2(!seen.contains(t), "a key written twice");
            seen.insert(t);
            QVERIFY(wanted.contains(t));
            const Record &w = wanted[t];
            QCOMPARE(r.type, w.type);
            QCOMPARE(r.level, w.level);
            // Periods are compared through the store's own samePeriod rather than date by date.
            QVERIFY(DataKeys::samePeriod(r.start, r.end, w.start, w.end));
        }
        QCOMPARE(seen.size(), wanted.size());

        // The written result is loaded as the new device side, as if the controller had been read
        // again; a second table must then contain no records.
        QVERIFY(keys.loadDevice(KeyLayouts::keyList(result)));
        QVERIFY(!keys.needsWrite());
        const auto again = SkdMessage::DeviceKeyTable::decode(keys.deviceKeyTable());
        QVERIFY(again && again->records.isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestDataKeys)
#include "tst_datakeys.moc"
