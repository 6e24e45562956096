/*
 * Checks the text made from raw device readings and the tables that give event, state and relay
 * codes their names, groups, colours, priorities and attributes. The tables are followed along
 * their whole path: text rows are parsed into a NameTables, compared with the shipped binary
 * tables, and those are loaded from disk into the process-wide VadazStatic::nameTables. Refused
 * input must leave the tables it was aimed at as they were, whether a local copy or the shared
 * ones. Qt Test runs the slots in declaration order, and the last three tests share state: tables
 * stay empty through the refusals, are then loaded, and must survive one more refusal.
 */
#include "BinData.h"
#include "DataFixtures.h"
#include "NameTableRows.h"
#include "VadazStatic.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Every code the system itself gives a meaning to: no state (0), the loop, access and door events,
// the device tamper and power codes, and the console and link events.
const QList<quint8> namedCodes = {0,  14,  15,  17,  20,  21,  23,  24,  26,  27,  28,  29,  31,  32,  33,
                                  80, 109, 112, 149, 152, 198, 199, 217, 218, 250, 251, 252, 253, 254, 255};

// Compares seven maps and leaves out pultcfgEventNames and pultcfgStateNames, which tests check
// themselves where they matter. A failed QCOMPARE returns from this helper alone: the test is
// marked failed, but its caller carries on with the next statement.
void compareTables(const NameTables &actual, const NameTables &expected)
{
    QCOMPARE(actual.eventTexts, expected.eventTexts);
    QCOMPARE(actual.stateTexts, expected.stateTexts);
    QCOMPARE(actual.eventGroups, expected.eventGroups);
    QCOMPARE(actual.stateColourCodes, expected.stateColourCodes);
    QCOMPARE(actual.eventPriorities, expected.eventPriorities);
    QCOMPARE(actual.eventAttributes, expected.eventAttributes);
    QCOMPARE(actual.releTexts, expected.releTexts);
}

// Parses the text rows in the source tree afresh on each call. A read failure is logged and
// whatever rows holds is still returned, so a caller that could pass with empty tables has to
// check for that itself.
NameTables sourceRows()
{
    NameTables rows;
    QString error;
    // TORV_SOURCE_DIR has to be a plain string literal supplied by the build, since it is joined
    // to the path at compile time.
    const QString dir = QStringLiteral(TORV_SOURCE_DIR "/data/names/");
    if (!NameTableRows::readFiles(dir + QLatin1String("events.txt"), dir + QLatin1String("relays.txt"), rows,
                                  &error))
        qCritical("%s", qUtf8Printable(error));
    return rows;
}

} // namespace

class TestNameTables : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void adcValueText_data();
    void adcValueText();
    void firstZonePairs();

    void rowsAccepted();
    void rowsRefused_data();
    void rowsRefused();

    void shippedTablesMatchTheirRows();
    void shippedTablesNameTheSystemsCodes();

    // The process-wide tables: refusals first, while they are empty.
    void refusedFilesLeaveTablesEmpty_data();
    void refusedFilesLeaveTablesEmpty();
    void shippedTablesLoad();
    void refusedFilesKeepLoadedTables();

private:
    // Holds the shipped files for shippedTablesLoad. QTemporaryDir removes the directory when the
    // test object is destroyed.
    QTemporaryDir dir;
    // A tiny valid set of tables, filled once in initTestCase and then only read or copied. It
    // serves as the content that a refused parse must not touch and as the source of well-formed
    // files for the load tests.
    NameTables sample;
};

void TestNameTables::initTestCase()
{
    QVERIFY(dir.isValid());
    bindata::registerFileVersions();
    sample.eventTexts = {{24, QStringLiteral("Взятие")}};
    sample.stateTexts = {{24, QStringLiteral("Взят")}};
    sample.eventGroups = {{24, 5}};
    sample.stateColourCodes = {{24, 0xA4}};
    // Code 0 has a priority and nothing else, so the maps need not share the same keys.
    sample.eventPriorities = {{0, 255}, {24, 10}};
    sample.eventAttributes = {{24, 0x0A}};
    sample.releTexts = {{1, QStringLiteral("Включить")}};
}

// Each row gives a device type, a zone, a raw byte and a firmware version, then the expected text.
// Versions are the major number times 100 plus the minor, so 410 is 4.10, and 0 means unknown. The
// columns are int because a row value must have exactly its column's type; string literals are
// stored as QString from UTF-8.
void TestNameTables::adcValueText_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("zone");
    QTest::addColumn<int>("raw");
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("text");

    // The device's own supply voltage: zone 0 and the type's two supply zones.
    QTest::newRow("own voltage, type 2") << 2 << 0 << 100 << 0 << "13.4 В";
    // A low reading is shown as the number itself: 20 stays 20, while 100 in the row above is
    // scaled to 13.4.
    QTest::newRow("own voltage below 30 gives raw") << 2 << 0 << 20 << 0 << "20 В";
    QTest::newRow("own voltage 0") << 2 << 0 << 0 << 0 << "0 В";
    QTest::newRow("type 2 supply zone 21") << 2 << 21 << 100 << 0 << "13.4 В";
    // The version does not affect a supply zone: 3.00 gives the same 13.4 as the unknown version
    // does for zone 21. For the loop zones of type 2 it does matter.
    QTest::newRow("type 2 supply zone 22") << 2 << 22 << 100 << 300 << "13.4 В";
    QTest::newRow("type 4 supply zone 5") << 4 << 5 << 100 << 0 << "13.2 В";
    QTest::newRow("type 9 factor") << 9 << 0 << 100 << 0 << "15.8 В";
    QTest::newRow("type 15 factor") << 15 << 0 << 100 << 0 << "12 В";
    QTest::newRow("type 16 factor") << 16 << 0 << 200 << 0 << "15.2 В";
    QTest::newRow("type 34 supply zone 11") << 34 << 11 << 100 << 0 << "13.5 В";
    QTest::newRow("temperature of type 39") << 39 << 0 << 25 << 0 << "25 C";
    // 255 is also what firstZonePair returns for type 38, which has no supply zones. For type 39,
    // zone 255 must read the same as zone 0, a temperature with the raw number unchanged.
    QTest::newRow("zone 255 without supply zones") << 39 << 255 << 25 << 0 << "25 C";
    // Zone 0 has a fallback for types without a factor of their own; the same type 60 gives an
    // empty text for zone 1 further down.
    QTest::newRow("unknown type, zone 0") << 60 << 0 << 100 << 0 << "13.2 В";

    // Loop resistances.
    QTest::newRow("type 1 open") << 1 << 3 << 0 << 0 << "Обрыв";
    QTest::newRow("type 1") << 1 << 3 << 47 << 0 << "9 кОм";
    QTest::newRow("type 2 from 3.00 open") << 2 << 3 << 2 << 300 << "Обрыв";
    QTest::newRow("type 2 from 3.00 short") << 2 << 3 << 240 << 300 << "0 Ом";
    // The same raw 2 that means an open loop from 3.00 on is an ordinary 134 kOhm below it. Raw
    // 240 differs likewise: 0 Ohm from 3.00, 0.1 kOhm below.
    QTest::newRow("type 2 below 3.00 as type 11") << 2 << 3 << 2 << 250 << "134 кОм";
    QTest::newRow("type 2 below 3.00, high raw") << 2 << 3 << 240 << 250 << "0.1 кОм";
    // Resistance falls as the raw value rises: 4 is 54.5 kOhm, 100 is 1.3 kOhm, 229 is 3 Ohm. The
    // unit changes along the way, with 572 still given in ohms at raw 146.
    QTest::newRow("type 2 table 229") << 2 << 3 << 229 << 300 << "3 Ом";
    QTest::newRow("type 2 table 200") << 2 << 3 << 200 << 300 << "200 Ом";
    QTest::newRow("type 2 table 147") << 2 << 3 << 147 << 300 << "559 Ом";
    QTest::newRow("type 2 table 146") << 2 << 3 << 146 << 300 << "572 Ом";
    QTest::newRow("type 2 table 100") << 2 << 3 << 100 << 300 << "1.3 кОм";
    QTest::newRow("type 2 table 4") << 2 << 3 << 4 << 300 << "54.5 кОм";
    QTest::newRow("type 4") << 4 << 1 << 28 << 0 << "9 кОм";
    QTest::newRow("type 11") << 11 << 1 << 27 << 0 << "9 кОм";
    QTest::newRow("type 16") << 16 << 1 << 100 << 0 << "10.6 кОм";
    QTest::newRow("type 34") << 34 << 1 << 100 << 0 << "1.8 кОм";
    QTest::newRow("type 34 open") << 34 << 1 << 0 << 0 << "Обрыв";

    // Extinguishing controller (type 14): only firmware 0 or 3.xx.
    QTest::newRow("type 14 version 4.10") << 14 << 1 << 50 << 410 << "";
    QTest::newRow("type 14 version 2.50") << 14 << 1 << 50 << 250 << "";
    QTest::newRow("type 14 unknown version") << 14 << 1 << 50 << 0 << "4.6 кОм";
    QTest::newRow("type 14 version 3.99") << 14 << 1 << 50 << 399 << "4.6 кОм";
    QTest::newRow("type 14 zone 4") << 14 << 4 << 100 << 300 << "1.4 кОм";
    // Here a high raw value means an open circuit, the reverse of the loops above, where 0 or 2
    // does.
    QTest::newRow("type 14 zone 4 open") << 14 << 4 << 239 << 300 << "Обрыв";
    QTest::newRow("type 14 zone 7") << 14 << 7 << 10 << 300 << "11.1 В";
    // Zero is a case of its own: raw 10 already reads 11.1 V, so the scale does not run down to 0
    // V evenly.
    QTest::newRow("type 14 zone 7 zero") << 14 << 7 << 0 << 300 << "0 В";
    QTest::newRow("type 14 zone 8") << 14 << 8 << 100 << 0 << "12.1 В";
    QTest::newRow("type 14 zone 9") << 14 << 9 << 100 << 0 << "";

    // Power supplies.
    QTest::newRow("type 33 output") << 33 << 1 << 101 << 0 << "7 В";
    QTest::newRow("type 33 current") << 33 << 2 << 51 << 0 << "1.01 А";
    QTest::newRow("type 33 current zero") << 33 << 2 << 0 << 0 << "0 А";
    QTest::newRow("type 33 mains") << 33 << 5 << 99 << 0 << "190 В";
    QTest::newRow("type 33 mains zero") << 33 << 5 << 0 << 0 << "0 В";
    QTest::newRow("type 33 zone 6") << 33 << 6 << 99 << 0 << "";
    QTest::newRow("type 38 output") << 38 << 1 << 100 << 0 << "7.2 В";
    // Type 39 shows twice what type 38 shows for the same raw 100: 7.2 becomes 14.4.
    QTest::newRow("type 39 output doubled") << 39 << 3 << 100 << 0 << "14.4 В";
    QTest::newRow("type 38 current") << 38 << 2 << 40 << 0 << "1 А";
    QTest::newRow("type 38 mains") << 38 << 5 << 50 << 0 << "222 В";
    // Readings past the end of the mains range give 0 V, not a clamped value; type 54 does the
    // same above 200.
    QTest::newRow("type 38 mains above 139") << 38 << 5 << 150 << 0 << "0 В";
    // Types 38 and 55 return the bare number for a zone they have no conversion for, whereas type
    // 33 returns an empty text for zone 6.
    QTest::newRow("type 38 other zone") << 38 << 7 << 77 << 0 << "77";
    QTest::newRow("type 54 output") << 54 << 1 << 200 << 0 << "12.1 В";
    // Doubling comes before rounding: 24.19 is twice 12.095, which type 54 shows as 12.1. Doubling
    // the rounded value would give 24.2.
    QTest::newRow("type 55 output doubled") << 55 << 5 << 200 << 0 << "24.19 В";
    QTest::newRow("type 54 current") << 54 << 2 << 100 << 0 << "6.34 А";
    QTest::newRow("type 54 mains, version 1.00") << 54 << 6 << 100 << 100 << "187 В";
    QTest::newRow("type 54 mains, version 1.10") << 54 << 6 << 100 << 110 << "213 В";
    // An unknown version is read as the newer firmware: 0 gives 213 V like 1.10, not 187 V like
    // 1.00.
    QTest::newRow("type 54 mains, version unknown") << 54 << 6 << 100 << 0 << "213 В";
    QTest::newRow("type 54 mains above 200") << 54 << 6 << 201 << 100 << "0 В";
    QTest::newRow("type 55 other zone") << 55 << 8 << 5 << 0 << "5";

    // No conversion.
    QTest::newRow("type 60") << 60 << 1 << 10 << 0 << "";
    QTest::newRow("type 9 loop") << 9 << 1 << 10 << 0 << "";
}

void TestNameTables::adcValueText()
{
    QFETCH(int, type);
    QFETCH(int, zone);
    QFETCH(int, raw);
    QFETCH(int, version);
    QTEST(VadazStatic::adcValueText(quint8(type), quint8(zone), quint8(raw), quint16(version)), "text");
}

void TestNameTables::firstZonePairs()
{
    // The returned zone is the first of two neighbours, so 21 stands for zones 21 and 22, both of
    // which appear in the rows for type 2 above.
    QCOMPARE(VadazStatic::firstZonePair(2), quint8(21));
    QCOMPARE(VadazStatic::firstZonePair(34), quint8(11));
    QCOMPARE(VadazStatic::firstZonePair(38), quint8(255));
}

void TestNameTables::rowsAccepted()
{
    // The fields are code, event text, state text, group, colour, priority and attributes. The
    // sample mixes what the parser must tolerate: a comment, an empty line, padding, a CRLF
    // ending, and decimal beside hexadecimal numbers, with 0x18 being code 24. An empty field adds
    // no entry to its map, which is why code 0 appears in stateTexts and eventPriorities alone.
    const QString text = QStringLiteral("# comment\n"
                                        "\n"
                                        "  0 |            | Нет     |   |      | 255 |\n"
                                        "0x18 | Взятие   | Взят    | 5 | 0xA4 | 10  | 0x0A\r\n"
                                        "250 | Потеря    |         | 3 |      | 30  | 1\n");
    NameTables tables;
    QString error;
    QVERIFY2(NameTableRows::readEvents(text, tables, &error), qPrintable(error));
    QCOMPARE(tables.eventTexts,
             (QMap<quint8, QString>{{24, QStringLiteral("Взятие")}, {250, QStringLiteral("Потеря")}}));
    QCOMPARE(tables.stateTexts,
             (QMap<quint8, QString>{{0, QStringLiteral("Нет")}, {24, QStringLiteral("Взят")}}));
    QCOMPARE(tables.eventGroups, (QMap<quint8, quint8>{{24, 5}, {250, 3}}));
    QCOMPARE(tables.stateColourCodes, (QMap<quint8, quint8>{{24, 0xA4}}));
    QCOMPARE(tables.eventPriorities, (QMap<quint8, quint8>{{0, 255}, {24, 10}, {250, 30}}));
    QCOMPARE(tables.eventAttributes, (QMap<quint8, quint8>{{24, 0x0A}, {250, 1}}));
    // Reading event rows also fills the pultcfg names, with the same texts.
    QCOMPARE(tables.pultcfgEventNames, tables.eventTexts);
    QCOMPARE(tables.pultcfgStateNames, tables.stateTexts);

    QVERIFY(NameTableRows::readRelays(QStringLiteral("1 | Включить\n65535 | Последняя\n"), tables, &error));
    QCOMPARE(tables.releTexts,
             (QMap<quint16, QString>{{1, QStringLiteral("Включить")}, {65535, QStringLiteral("Последняя")}}));
}

void TestNameTables::rowsRefused_data()
{
    QTest::addColumn<bool>("relays");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    QTest::newRow("too few fields") << false << "24 | Взятие | Взят | 5 | | 10"
                                    << "line 1: expected 7 fields, found 6";
    QTest::newRow("code above 255") << false << "# x\n256 | A | | | | |"
                                    << "line 2: code \"256\" is not a number from 0 to 255";
    QTest::newRow("code twice") << false << "1 | A | | | | |\n1 | B | | | | |"
                                << "line 2: code 1 is listed twice";
    QTest::newRow("group 0") << false << "1 | A | | 0 | | |"
                             << "line 1: group \"0\" is not a number from 1 to 9";
    QTest::newRow("group 10") << false << "1 | A | | 10 | | |"
                              << "line 1: group \"10\" is not a number from 1 to 9";
    QTest::newRow("colour not a number") << false << "1 | A | | | red | |"
                                         << "line 1: colour \"red\" is not a number from 0 to 255";
    QTest::newRow("octal-looking number is decimal")
        << false << "1 | A | | | | 0400 |"
        << "line 1: priority \"0400\" is not a number from 0 to 255";
    // A text may belong to one code only within its column, even when both codes are valid.
    QTest::newRow("event text twice") << false << "1 | A | | | | |\n2 | A | | | | |"
                                      << "line 2: event text \"A\" names another code too";
    QTest::newRow("state text twice") << false << "1 | | S | | | |\n2 | | S | | | |"
                                      << "line 2: state text \"S\" names another code too";
    QTest::newRow("relay code above 65535") << true << "65536 | A"
                                            << "line 1: code \"65536\" is not a number from 0 to 65535";
    // The bar makes this two fields, the second empty, so the missing name is reported and not a
    // wrong field count.
    QTest::newRow("relay without name") << true << "3 |"
                                        << "line 1: code 3 has no name";
    QTest::newRow("relay three fields") << true << "3 | A | B"
                                        << "line 1: expected 2 fields, found 3";
}

void TestNameTables::rowsRefused()
{
    QFETCH(bool, relays);
    QFETCH(QString, text);
    // Starting from filled tables exposes a partial write. In "code twice" the first row is good,
    // yet its code 1 must not be left behind when the second row is refused.
    NameTables tables = sample;
    QString error;
    QVERIFY(!(relays ? NameTableRows::readRelays(text, tables, &error)
                     : NameTableRows::readEvents(text, tables, &error)));
    QTEST(error, "error");
    compareTables(tables, sample);
}

void TestNameTables::shippedTablesMatchTheirRows()
{
    const NameTables rows = sourceRows();
    // Without this check, a failed read of the rows could match equally empty shipped tables and
    // pass.
    QVERIFY(!rows.eventTexts.isEmpty());
    const NameTables shipped = DataFixtures::shippedNameTables();
    compareTables(shipped, rows);
    QCOMPARE(shipped.pultcfgEventNames, rows.eventTexts);
    QCOMPARE(shipped.pultcfgStateNames, rows.stateTexts);
}

void TestNameTables::shippedTablesNameTheSystemsCodes()
{
    const NameTables t = DataFixtures::shippedNameTables();
    // namedCodes must stay in ascending order, because it is compared below with QMap::keys(),
    // which returns sorted keys.
    for (const quint8 code : namedCodes) {
        const QByteArray which = QByteArray::number(code);
        QVERIFY2(t.eventPriorities.contains(code), which);
        QVERIFY2(t.eventAttributes.contains(code), which);
        // Code 0 stands for no state, so no event text or group is demanded of it, and it cannot
        // rank before itself. For the others a missing entry fails too, since value() then gives
        // an empty text or group 0.
        if (code != 0) {
            QVERIFY2(!t.eventTexts.value(code).isEmpty(), which);
            QVERIFY2(t.eventGroups.value(code) >= 1 && t.eventGroups.value(code) <= 9, which);
            // No member without a state may outrank a member with one.
            QVERIFY2(t.eventPriorities.value(code) < t.eventPriorities.value(0), which);
        }
    }
    // Only the codes the system names are shipped.
    QCOMPARE(t.eventAttributes.keys(), namedCodes);
    // A lower number ranks higher, and 255 is the largest quint8, so code 0 comes last.
    QCOMPARE(t.eventPriorities.value(0), quint8(255));

    // What the server does with some of them rests on their class bits.
    const auto hasBits = [&t](quint8 code, quint8 bits) {
        // Every bit of the mask must be set: 0x0A asks for both 0x08 and 0x02, and a plain
        // non-zero test would accept either one. A code absent from the map counts as 0 and fails.
        return (t.eventAttributes.value(code) & bits) == bits;
    };
    QVERIFY(hasBits(250, 0x01)); // a lost link is an alarm
    QVERIFY(hasBits(149, 0x01)); // so is an opened case
    for (const quint8 code : {17, 20, 21, 23, 24, 80, 109, 112})
        QVERIFY2(hasBits(code, 0x0A), QByteArray::number(code)); // loop events carry their partition
    for (const quint8 code : {15, 27, 31, 33})
        QVERIFY2(hasBits(code, 0x10), QByteArray::number(code)); // door states are exit states
    for (const quint8 code : {14, 26, 28, 29})
        QVERIFY2(hasBits(code, 0x20), QByteArray::number(code)); // access events come from readers
    QVERIFY(hasBits(32, 0x24));                                  // a passage carries its access zone

    // Device codes: an opened case or a power fault outranks the normal case code.
    QVERIFY(t.eventPriorities.value(149) < t.eventPriorities.value(152));
    QVERIFY(t.eventPriorities.value(198) < t.eventPriorities.value(152));
    QVERIFY(t.eventPriorities.value(199) < t.eventPriorities.value(152));
    // A failed arming has to win over the armed state, or it would be hidden behind it.
    QVERIFY(t.eventPriorities.value(17) < t.eventPriorities.value(24));
    QCOMPARE(t.stateTexts.value(24), QStringLiteral("Взят"));
    QCOMPARE(t.stateTexts.value(109), QStringLiteral("Снят"));
    QCOMPARE(t.eventTexts.value(17), QStringLiteral("Неудачное взятие"));

    // Relay programs 0-8 of the relay commands.
    QCOMPARE(t.releTexts.keys(), (QList<quint16>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

// The setup word selects a branch in the test below. The message is a pattern for the critical log
// line expected, and an empty one means that none is expected. Each pattern ends in the file name,
// which pins down which file was refused; with both missing, it is Events.bin.
void TestNameTables::refusedFilesLeaveTablesEmpty_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("message");
    QTest::newRow("no files") << "none"
                              << "^\\[bindata::loadBinFile\\] .*: .*/Data/Events\\.bin$";
    QTest::newRow("no relay names") << "no rele"
                                    << "^\\[bindata::loadBinFile\\] .*: .*/Data/Rele\\.bin$";
    QTest::newRow("events of another type")
        << "events type"
        << "^\\[bindata::loadBinFile\\] Неверный тип файла: .*/Data/Events\\.bin$";
    QTest::newRow("damaged relay names")
        << "rele damaged"
        << "^\\[bindata::loadBinFile\\] Ошибка загрузки данных из: .*/Data/Rele\\.bin$";
    QTest::newRow("events of another format") << "events 11"
                                              << "";
    QTest::newRow("relay names of another format") << "rele 13"
                                                   << "";
}

void TestNameTables::refusedFilesLeaveTablesEmpty()
{
    QFETCH(QString, setup);
    QFETCH(QString, message);
    QTemporaryDir data;
    if (setup != QLatin1String("none"))
        QVERIFY(DataFixtures::writeNameTables(data.path(), sample));
    const QString events = data.filePath(NameTables::eventsFile);
    const QString rele = data.filePath(NameTables::releFile);
    // The first byte of a payload is its format number. Changing it and writing the file anew
    // gives a well-formed file that must be refused for its format alone.
    QByteArray otherFormat = sample.eventsPayload();
    if (setup == QLatin1String("no rele")) {
        QVERIFY(QFile::remove(rele));
    } else if (setup == QLatin1String("events type")) {
        QVERIFY(DataFixtures::writeDataFile(events, bindata::RelayNamesFile, sample.eventsPayload()));
    } else if (setup == QLatin1String("rele damaged")) {
        QFile file(rele);
        // ReadWrite keeps the existing content, so seven bytes inside the payload are overwritten
        // while the header stays intact. The file is flushed and closed at the end of this block,
        // before the load.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(bindata::headerSize + 6));
        QVERIFY(file.write("garbage") == 7);
    } else if (setup == QLatin1String("events 11")) {
        otherFormat[0] = 11;
        QVERIFY(DataFixtures::writeDataFile(events, bindata::EventNamesFile, otherFormat));
    } else if (setup == QLatin1String("rele 13")) {
        otherFormat = sample.relePayload();
        otherFormat[0] = 13;
        QVERIFY(DataFixtures::writeDataFile(rele, bindata::RelayNamesFile, otherFormat));
    }
    // This has to precede the load. Qt Test also fails the test if the expected message never
    // arrives.
    if (!message.isEmpty())
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(message));
    QVERIFY(!VadazStatic::loadNameTables(data.path()));
    QVERIFY(!VadazStatic::nameTablesLoaded());
    compareTables(VadazStatic::nameTables, NameTables());
}

void TestNameTables::shippedTablesLoad()
{
    QVERIFY(DataFixtures::copyShippedNameTables(dir.path()));
    // Bytes after the last map are ignored.
    NameTables shipped = DataFixtures::shippedNameTables();
    // The relay file copied above is replaced by the same payload with eight extra bytes, and the
    // tables must still equal the source rows.
    QByteArray payload = shipped.relePayload();
    payload.append("trailing");
    QVERIFY(
        DataFixtures::writeDataFile(dir.filePath(NameTables::releFile), bindata::RelayNamesFile, payload));

    QVERIFY(VadazStatic::loadNameTables(dir.path()));
    QVERIFY(VadazStatic::nameTablesLoaded());
    compareTables(VadazStatic::nameTables, sourceRows());
}

void TestNameTables::refusedFilesKeepLoadedTables()
{
    // A copy of what shippedTablesLoad left behind, so this test depends on running after it.
    const NameTables before = VadazStatic::nameTables;
    QTemporaryDir data;
    QVERIFY(DataFixtures::writeNameTables(data.path(), sample));
    // The events file stays valid and differs from the loaded tables. If loading replaced events
    // before finding the relay file missing, the comparison below would show it.
    QVERIFY(QFile::remove(data.filePath(NameTables::releFile)));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("Rele\\.bin$")));
    QVERIFY(!VadazStatic::loadNameTables(data.path()));
    compareTables(VadazStatic::nameTables, before);
}

QTEST_GUILESS_MAIN(TestNameTables)
#include "tst_nametables.moc"
