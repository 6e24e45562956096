/*
 * Pins the exact texts, colours, addresses and paths that the display functions return for fixed
 * inputs. The static name tables and state colours are loaded once at the start and then shared,
 * so the tests that read them depend on that start-up step having passed. Tests that need a
 * console build their own and fill it through one helper, which keeps changes to the device list
 * or the live state from leaking between tests. The table-driven tests take one row at a time from
 * their data function. The cache tests move the process-wide data folder to a temporary one and
 * put it back at the end.
 */
#include "AppPaths.h"
#include "BinData.h"
#include "ClientCache.h"
#include "DataFixtures.h"
#include "DeviceTexts.h"
#include "DisplayLookups.h"
#include "TestFolders.h"
#include "VadazPKU.h"
#include "VadazStatic.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The operator client's display lookups: measured values with their units (the one shared rule set),
// palette and state colours, version and device texts, state names, the device address list and the
// cache folders.

namespace {

// Packs an address and a number into the key form used by the zone, output, relay and reader maps:
// the address in the high byte, the number in the low one. key(2, 3) is 0x0203, or 515. The widest
// pair, key(255, 255), is 65535 and still fits.
quint16 key(quint8 device, quint8 number)
{
    // The shift is done in int, so no bit of the address is lost before the result is narrowed to
    // 16 bits.
    return quint16(quint16(device) << 8 | number);
}

// A console whose record configures devices 2 (type 2) and 10 (type 200, named by the record) and
// device 7 of a type without a name; the console reports devices 2, 5 and 10.
void configure(VadazPKU &console)
{
    // The high byte is 1 and the low byte 5; partitionLookups() expects this number to be shown as
    // "1/5".
    console.pku = 0x0105;
    console.versionPKU = 199;
    // Each address covers one case of the title lookup: 2 has a type name, 7 has a type but
    // neither a name nor a version, 10 has a name that only the record supplies, and 11 has type
    // 255, which yields no title at all.
    console.devType = {{2, 2}, {7, 31}, {10, 200}, {11, 255}};
    console.devVersion = {{2, 310}, {10, 7}};
    console.typeName = {{2, QStringLiteral("Сигма-20П")}, {200, QStringLiteral("Пользов. 200")}};
    console.partName = {{1, QStringLiteral("Склад")}, {100, QStringLiteral("Раздел 100")}};
    // Number 100 also occurs among the partition names, while 200 exists only here. The pair lets
    // partitionLookups() tell the order of the search from its fallback.
    console.gpartName = {{100, QStringLiteral("Группа 100")}, {200, QStringLiteral("Первый этаж")}};
    console.shPart = {{key(2, 1), 1}};
    console.exPart = {{key(2, 3), 100}};
    console.devPart = {{2, 1}};
    // The reported list differs from the record on purpose. Device 2 has version 305 instead of
    // 310, device 10 has type 34 instead of 200, device 5 is missing from the record, and devices
    // 7 and 11 are not reported. A lookup that read the wrong source would therefore give a
    // different text.
    console.setDeviceList(215, {{2, 2}, {5, 16}, {10, 34}}, {{2, 305}, {5, 115}, {10, 1000}});
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, after initTestCase(), and
// calls a slot named with "_data" to fill the table of the test it belongs to. A new slot needs no
// registration beyond its declaration here.
class TestDisplayLookups : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void measuredValues_data();
    void measuredValues();
    void versionTexts_data();
    void versionTexts();
    void paletteColours_data();
    void paletteColours();
    void stateColourBytes();
    void eventGroupColourBytes();
    void eventGroupRowColours_data();
    void eventGroupRowColours();
    void deviceTitles_data();
    void deviceTitles();
    void modelNames_data();
    void modelNames();
    void stateNames();
    void relayStateTexts();
    void partitionLookups();
    void objectNames();
    void addressListSortedAndKept();
    void cacheFolders();
    void cacheFolderBlockedByAFile();

private:
    // Holds the copied name tables for the whole run and is deleted with the test object. A test
    // that points the data folder elsewhere must set it back to this one.
    QTemporaryDir dir;
};

void TestDisplayLookups::initTestCase()
{
    // The order of the steps matters: the folder must exist before the tables are copied into it,
    // the tables must be there before they are loaded, and the colours are set up last. The "no
    // colour" check works only ahead of the loading, because code 24 has a colour afterwards.
    QVERIFY(dir.isValid());
    AppPaths::setDataDir(dir.path());
    bindata::registerFileVersions();
    // Before the tables are loaded no code has a colour.
    QCOMPARE(stateColorByte(24), quint8(0));
    QVERIFY(DataFixtures::copyShippedNameTables(dir.path()));
    QVERIFY(VadazStatic::loadNameTables(dir.path()));
    initStateColors();
}

void TestDisplayLookups::measuredValues_data()
{
    // A row value must have exactly the type of its column, hence the casts in the rows; a plain
    // int in a quint8 column would stop the test. String literals are accepted for a QString
    // column, as Qt Test converts them from UTF-8.
    QTest::addColumn<quint8>("type");
    QTest::addColumn<quint8>("input");
    QTest::addColumn<quint8>("raw");
    QTest::addColumn<quint16>("version");
    QTest::addColumn<QString>("text");

    QTest::newRow("type 1 open loop") << quint8(1) << quint8(3) << quint8(0) << quint16(0) << "Обрыв";
    // trunc(100.05 + 0.5) = 100, 100 / 10 - 1 = 9.
    QTest::newRow("type 1 loop") << quint8(1) << quint8(3) << quint8(47) << quint16(0) << "9 кОм";
    // 21 is the first supply input of type 2: nearest(134.05) = 134.
    QTest::newRow("type 2 supply") << quint8(2) << quint8(21) << quint8(100) << quint16(0) << "13.4 В";
    // Input 22 follows the same supply rule as 21: the same raw 100 gives the same voltage.
    QTest::newRow("type 2 second supply input")
        << quint8(2) << quint8(22) << quint8(100) << quint16(0) << "13.4 В";
    // x = 1.6 is below 9 and a < 30: the raw value is shown.
    QTest::newRow("type 2 low supply") << quint8(2) << quint8(21) << quint8(12) << quint16(0) << "12 В";
    // Input 0 stands for the device and is read as a voltage. The "type 16" row further down has
    // the same type and raw value at input 1 and gives 10.6 kilo-ohms, so the input decides both
    // the formula and the unit.
    QTest::newRow("device itself") << quint8(16) << quint8(0) << quint8(100) << quint16(0) << "7.6 В";
    // Versions are in hundredths, so 300 means 3.00. From there on the loop inputs of type 2
    // follow another rule, whose two ends are a word for an open loop at low raw values and zero
    // ohms at high ones.
    QTest::newRow("type 2 from 3.00 open") << quint8(2) << quint8(5) << quint8(2) << quint16(300) << "Обрыв";
    QTest::newRow("type 2 from 3.00 short")
        << quint8(2) << quint8(5) << quint8(230) << quint16(300) << "0 Ом";
    // 200 * -6.776... + 1555.007... = 199.79.
    QTest::newRow("type 2 from 3.00 ohms")
        << quint8(2) << quint8(5) << quint8(200) << quint16(300) << "200 Ом";
    // Raw and resistance run in opposite directions here: 50 gives 3.7 kilo-ohms where 200 gives
    // 200 ohms. The unit changes with the size of the result.
    QTest::newRow("type 2 from 3.00 kilo-ohms")
        << quint8(2) << quint8(5) << quint8(50) << quint16(300) << "3.7 кОм";
    // 299 is the last version below the boundary, so this row and the ones at 300 fix the
    // comparison to "300 or later".
    QTest::newRow("type 2 before 3.00") << quint8(2) << quint8(5) << quint8(47) << quint16(299) << "4.7 кОм";
    // The version also decides for type 14: 250 gives no text at input 1, while version 0 in the
    // next row gives a resistance. Input 9 stays without a text even at version 350.
    QTest::newRow("type 14 other firmware") << quint8(14) << quint8(1) << quint8(5) << quint16(250) << "";
    QTest::newRow("type 14 loop") << quint8(14) << quint8(1) << quint8(28) << quint16(0) << "9 кОм";
    QTest::newRow("type 14 input 9") << quint8(14) << quint8(9) << quint8(28) << quint16(350) << "";
    QTest::newRow("type 16") << quint8(16) << quint8(1) << quint8(100) << quint16(0) << "10.6 кОм";
    QTest::newRow("type 33 current") << quint8(33) << quint8(2) << quint8(50) << quint16(0) << "0.99 А";
    // Six significant digits: (4 - 1) * 0.07 is 0.21000000000000002 in binary.
    QTest::newRow("type 33 output") << quint8(33) << quint8(1) << quint8(4) << quint16(0) << "0.21 В";
    // A measured zero is still a value and keeps its unit. The empty text is kept for inputs that
    // have no rule.
    QTest::newRow("type 33 mains") << quint8(33) << quint8(5) << quint8(0) << quint16(0) << "0 В";
    QTest::newRow("type 38 temperature") << quint8(38) << quint8(0) << quint8(25) << quint16(0) << "25 C";
    QTest::newRow("type 39 output") << quint8(39) << quint8(3) << quint8(100) << quint16(0) << "14.4 В";
    // An input of a known type can also be shown as the bare number, without a unit: 42 stays
    // "42".
    QTest::newRow("type 38 input 7") << quint8(38) << quint8(7) << quint8(42) << quint16(0) << "42";
    // Types 54 and 55 scale the mains voltage differently: raw 100 at input 6 is 187 V for type 54
    // at version 1.05, but 213 V for type 55.
    QTest::newRow("type 54 early mains") << quint8(54) << quint8(6) << quint8(100) << quint16(105) << "187 В";
    QTest::newRow("type 55 mains") << quint8(55) << quint8(6) << quint8(100) << quint16(0) << "213 В";
    // Just above 200 the reading drops to zero instead of following the scale further.
    QTest::newRow("type 55 mains above 200") << quint8(55) << quint8(6) << quint8(201) << quint16(0) << "0 В";
    // A type without a rule gives an empty text and not the raw number, whether it lies within the
    // range of handled types, like 20, or beyond it, like 99.
    QTest::newRow("type without a rule") << quint8(20) << quint8(5) << quint8(100) << quint16(0) << "";
    QTest::newRow("type above 55") << quint8(99) << quint8(5) << quint8(100) << quint16(0) << "";
}

void TestDisplayLookups::measuredValues()
{
    QFETCH(quint8, type);
    QFETCH(quint8, input);
    QFETCH(quint8, raw);
    QFETCH(quint16, version);
    QFETCH(QString, text);
    QCOMPARE(VadazStatic::adcValueText(type, input, raw, version), text);
}

void TestDisplayLookups::versionTexts_data()
{
    QTest::addColumn<quint16>("version");
    QTest::addColumn<QString>("text");
    // The last two digits are the minor part and are padded with a zero: 7 becomes "0.07" and 105
    // becomes "1.05". The major part is not limited to one digit, as 1000 shows.
    QTest::newRow("0") << quint16(0) << "0.00";
    QTest::newRow("7") << quint16(7) << "0.07";
    QTest::newRow("105") << quint16(105) << "1.05";
    QTest::newRow("215") << quint16(215) << "2.15";
    QTest::newRow("1000") << quint16(1000) << "10.00";
}

void TestDisplayLookups::versionTexts()
{
    QFETCH(quint16, version);
    QFETCH(QString, text);
    QCOMPARE(versionText(version), text);
}

void TestDisplayLookups::paletteColours_data()
{
    QTest::addColumn<quint8>("index");
    // The fallback travels as an int and is cast back to Qt::GlobalColor in the test, so the
    // column needs nothing but a built-in type.
    QTest::addColumn<int>("fallback");
    QTest::addColumn<QColor>("colour");
    // Indexes count from 1, and 0 means that no colour is set, so the caller's fallback comes
    // back.
    QTest::newRow("0 is no colour") << quint8(0) << int(Qt::black) << QColor(Qt::black);
    QTest::newRow("1 red") << quint8(1) << int(Qt::black) << QColor(Qt::red);
    QTest::newRow("5 dark green") << quint8(5) << int(Qt::gray) << QColor(Qt::darkGreen);
    QTest::newRow("8 brown") << quint8(8) << int(Qt::gray) << QColor(150, 75, 0);
    QTest::newRow("11 white") << quint8(11) << int(Qt::black) << QColor(Qt::white);
    QTest::newRow("12 orange") << quint8(12) << int(Qt::black) << QColor(255, 128, 0);
    // An index comes from half a byte and can reach 15, but the palette ends at 12. The values
    // above it must give the fallback and not read past the end.
    QTest::newRow("13 is no colour") << quint8(13) << int(Qt::gray) << QColor(Qt::gray);
    QTest::newRow("15 is no colour") << quint8(15) << int(Qt::white) << QColor(Qt::white);
}

void TestDisplayLookups::paletteColours()
{
    QFETCH(quint8, index);
    QFETCH(int, fallback);
    QFETCH(QColor, colour);
    // The fallback differs from row to row, which shows that the caller's colour is returned and
    // not a fixed one.
    QCOMPARE(stateColor(index, Qt::GlobalColor(fallback)), colour);
    QCOMPARE(statePalette.size(), 12);
}

void TestDisplayLookups::stateColourBytes()
{
    // Armed: black on green; disarmed: white on blue (the shipped rows).
    QCOMPARE(stateColorByte(24), quint8(0xA4));
    // A colour byte holds two palette indexes, the text in the high half and the background in the
    // low half. 0xB6 is 11 and 6: white text on blue.
    QCOMPARE(stateColorByte(109), quint8(0xB6));
    // 0xA4 >> 4 is 10, black, and 0xA4 & 15 is 4, green. The gray fallback equals neither of them,
    // so an index that failed to resolve would show up.
    QCOMPARE(stateColor(stateColorByte(24) >> 4, Qt::gray), QColor(Qt::black));
    QCOMPARE(stateColor(stateColorByte(24) & 15, Qt::gray), QColor(Qt::green));
    // A code without a colour.
    QCOMPARE(stateColorByte(3), quint8(0));
}

void TestDisplayLookups::eventGroupColourBytes()
{
    // The bytes are packed like the state colours, text first. The whole map is compared, so a
    // group added, dropped or recoloured fails here.
    const QMap<quint8, quint8> expected{{1, 0xA2}, {2, 0xA1}, {3, 0x3A}, {4, 0xA4}, {5, 0x54},
                                        {6, 0xAB}, {7, 0xA3}, {8, 0xA9}, {9, 0xB6}};
    QCOMPARE(eventGroupColours, expected);
}

void TestDisplayLookups::eventGroupRowColours_data()
{
    QTest::addColumn<quint8>("group");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QColor>("text");
    QTest::newRow("alarms") << quint8(2) << QColor(Qt::red) << QColor(Qt::black);
    // Group 5 has the byte 0x54: index 5, dark green, for the text and index 4, green, for the
    // background. Swapped halves would fail on this row.
    QTest::newRow("loops armed or disarmed") << quint8(5) << QColor(Qt::green) << QColor(Qt::darkGreen);
    QTest::newRow("faults") << quint8(3) << QColor(Qt::black) << QColor(Qt::yellow);
    // No group, or one without a colour byte: white behind black.
    QTest::newRow("no group") << quint8(0) << QColor(Qt::white) << QColor(Qt::black);
    QTest::newRow("group 12") << quint8(12) << QColor(Qt::white) << QColor(Qt::black);
}

void TestDisplayLookups::eventGroupRowColours()
{
    QFETCH(quint8, group);
    QFETCH(QColor, background);
    QFETCH(QColor, text);
    QCOMPARE(eventGroupBackground(group), background);
    QCOMPARE(eventGroupForeground(group), text);
}

void TestDisplayLookups::deviceTitles_data()
{
    QTest::addColumn<quint8>("address");
    QTest::addColumn<QString>("configured");
    QTest::addColumn<QString>("reported");
    // The two expected titles differ only in the version, 310 from the record against 305 from the
    // console, so a mix-up of the sources is caught.
    QTest::newRow("named type") << quint8(2) << "Сигма-20П (вер. 3.10)"
                                << "Сигма-20П (вер. 3.05)";
    // The record names type 200, but the console reports type 34 for this address, and that type
    // has no name. The reported version 1000 is still shown.
    QTest::newRow("type the record names") << quint8(10) << "Пользов. 200 (вер. 0.07)"
                                           << "Неизвестный (вер. 10.00)";
    // A configured device without a stored version counts as version 0. The console does not
    // report address 7, so its second title is empty and not "unknown".
    QTest::newRow("type without a name, no version") << quint8(7) << "Неизвестный (вер. 0.00)"
                                                     << "";
    QTest::newRow("reported only") << quint8(5) << ""
                                   << "Неизвестный (вер. 1.15)";
    // Type 255 is treated like an address that does not exist: it gives an empty title, whereas an
    // ordinary type without a name gives the word for "unknown".
    QTest::newRow("type 255") << quint8(11) << ""
                              << "";
    QTest::newRow("unknown address") << quint8(99) << ""
                                     << "";
}

void TestDisplayLookups::deviceTitles()
{
    QFETCH(quint8, address);
    QFETCH(QString, configured);
    QFETCH(QString, reported);
    VadazPKU console;
    configure(console);
    QCOMPARE(deviceTitle(console, address), configured);
    QCOMPARE(deviceTitleFromState(console, address), reported);
}

void TestDisplayLookups::modelNames_data()
{
    QTest::addColumn<quint16>("configured");
    QTest::addColumn<quint16>("reported");
    QTest::addColumn<QString>("fromRecord");
    QTest::addColumn<QString>("fromState");
    // The first letter is a Latin V; the М of the second model is Cyrillic.
    QTest::newRow("199 and 200") << quint16(199) << quint16(200) << "V3000 (вер. 1.99)"
                                 << "V3000М (вер. 2.00)";
    QTest::newRow("215") << quint16(215) << quint16(215) << "V3000М (вер. 2.15)"
                         << "V3000М (вер. 2.15)";
    // Version 0 means that the version is not known, and the name is then left out entirely
    // instead of ending in "0.00".
    QTest::newRow("not known") << quint16(0) << quint16(0) << ""
                               << "";
}

void TestDisplayLookups::modelNames()
{
    QFETCH(quint16, configured);
    QFETCH(quint16, reported);
    QFETCH(QString, fromRecord);
    QFETCH(QString, fromState);
    VadazPKU console;
    console.versionPKU = configured;
    // The device lists are left empty because the model name depends on the console's own version
    // alone.
    console.setDeviceList(reported, {}, {});
    QCOMPARE(deviceModelName(console, true), fromRecord);
    QCOMPARE(deviceModelName(console, false), fromState);
    QVERIFY(fromState.isEmpty() || fromState.startsWith(QLatin1Char('V')));
    // The two letters look alike on screen, so the code point U+041C is checked to catch a Latin
    // M. The comparison also covers the empty name: version 0 is below 200, and the letter is
    // absent.
    QCOMPARE(fromState.contains(QChar(0x041C)), reported >= 200);
}

// State names: the state-name table first, then the event names; nothing for an unknown code.
void TestDisplayLookups::stateNames()
{
    // The three codes take the three ways through the lookup: 24 has a state name, 14 falls
    // through to the event names, and 3 is found in neither table.
    const QMap<quint16, quint8> zones{{key(2, 1), 24}, {key(2, 2), 14}, {key(2, 3), 3}};
    QCOMPARE(stateText(zones, key(2, 1)), QStringLiteral("Взят"));
    // 14 has an event text only.
    QCOMPARE(stateText(zones, key(2, 2)), QStringLiteral("Доступ запрещён"));
    QCOMPARE(stateText(zones, key(2, 3)), QString());
    // No state stored: code 0.
    QCOMPARE(stateText(zones, key(2, 9)), QStringLiteral("Нет данных"));

    // The tamper byte (selector 1) and the power byte of a device's word.
    const QMap<quint8, quint16> words{{2, quint16(149 << 8 | 152)}};
    // One word carries two state codes, here 149 and 152, and the selector decides which of them
    // is named. Selectors 0 and 2 give the same text for this word.
    QCOMPARE(deviceStateName(words, 2, 1), QStringLiteral("Корпус вскрыт"));
    QCOMPARE(deviceStateName(words, 2, 0), QStringLiteral("Норма"));
    QCOMPARE(deviceStateName(words, 2, 2), QStringLiteral("Норма"));
    // Device 3 has no word, which reads as code 0, just as for a zone without a stored state.
    QCOMPARE(deviceStateName(words, 3, 1), QStringLiteral("Нет данных"));
}

// Rele.bin, with the states 1-3 always named by the fixed texts.
void TestDisplayLookups::relayStateTexts()
{
    // The map is static and is filled by the loading in initTestCase(), so this test needs no
    // console.
    const QMap<quint16, QString> &texts = VadazStatic::relayStateTexts;
    QCOMPARE(texts.value(1), QStringLiteral("Включено"));
    QCOMPARE(texts.value(2), QStringLiteral("Выключено"));
    QCOMPARE(texts.value(3), QStringLiteral("Мигает"));
    // Codes outside 1 to 3 take their text from the loaded file.
    QCOMPARE(texts.value(0), QStringLiteral("Сброс"));
    QCOMPARE(texts.value(8), QStringLiteral("Мигать из включенного на время"));
    // The loaded table keeps its own wording for code 2, a command ("switch off"), while the
    // merged map above has the state ("switched off"). The fixed texts must not be written back
    // into the table.
    QCOMPARE(VadazStatic::nameTables.releTexts.value(2), QStringLiteral("Выключить"));
}

void TestDisplayLookups::partitionLookups()
{
    VadazPKU console;
    configure(console);
    QCOMPARE(partitionOf(console, PartitionOf::Zone, key(2, 1)), quint16(1));
    // Zones and outputs are looked up in separate maps although their keys have the same form.
    // key(2, 3) is in a partition as an output but not as a zone, where the answer is 0 for
    // "none".
    QCOMPARE(partitionOf(console, PartitionOf::Zone, key(2, 3)), quint16(0));
    QCOMPARE(partitionOf(console, PartitionOf::Output, key(2, 3)), quint16(100));
    // For a device the bare address is passed, not a packed key.
    QCOMPARE(partitionOf(console, PartitionOf::Device, 2), quint16(1));
    QCOMPARE(partitionOf(console, PartitionOf::Device, 10), quint16(0));
    // The partition's name first, then a group's of that number.
    QCOMPARE(console.partDescription(100), QStringLiteral("Раздел 100"));
    QCOMPARE(console.partDescription(200), QStringLiteral("Первый этаж"));
    QCOMPARE(console.partDescription(300), QString());
    // Address 0 means the console itself. Its number 0x0105 is shown as the high and the low byte,
    // 1 and 5.
    QCOMPARE(deviceDescription(console, 0), QStringLiteral("ПКУ 1/5"));
}

// Zones, relays (and exits) and readers by the names the record gives them; a relay's switching state by
// its name, nothing while it reported none.
void TestDisplayLookups::objectNames()
{
    VadazPKU console;
    configure(console);
    // key(2, 1) is both a zone and a relay, and readers use key(5, 1). The checks below ask each
    // lookup for a key that it lacks, so a search in the wrong map would be noticed.
    console.shDescr = {{key(2, 1), QStringLiteral("Окно склада")}};
    console.rlDescr = {{key(2, 1), QStringLiteral("Сирена")}, {key(2, 3), QStringLiteral("Выход на табло")}};
    console.rdDescr = {{key(5, 1), QStringLiteral("Проходная, вход")}};
    QCOMPARE(zoneDescription(console, key(2, 1)), QStringLiteral("Окно склада"));
    QCOMPARE(zoneDescription(console, key(2, 2)), QString());
    QCOMPARE(relayDescription(console, key(2, 3)), QStringLiteral("Выход на табло"));
    QCOMPARE(relayDescription(console, key(5, 1)), QString());
    QCOMPARE(readerDescription(console, key(5, 1)), QStringLiteral("Проходная, вход"));
    QCOMPARE(readerDescription(console, key(2, 1)), QString());
    const QMap<quint16, quint8> relays{{key(2, 1), 1}, {key(2, 2), 0}, {key(2, 3), 99}};
    QCOMPARE(relayStateText(relays, key(2, 1)), QStringLiteral("Включено"));
    QCOMPARE(relayStateText(relays, key(2, 2)), QStringLiteral("Сброс"));
    // Code 99 has no text and gives nothing. Relay 4 has no entry at all and must also give
    // nothing, not the text of code 0; this differs from stateText(), where a missing entry is
    // read as code 0.
    QCOMPARE(relayStateText(relays, key(2, 3)), QString());
    QCOMPARE(relayStateText(relays, key(2, 4)), QString());
}

// The configured addresses and those only the console reports, ascending; kept until rebuilt and
// forgotten with the live state.
void TestDisplayLookups::addressListSortedAndKept()
{
    VadazPKU console;
    configure(console);
    // With false the function returns the list it kept earlier, which is still empty on a new
    // console; with true it rebuilds the list first.
    QVERIFY(deviceAddresses(console, false).isEmpty());
    const QList<quint8> all{2, 5, 7, 10, 11};
    QCOMPARE(deviceAddresses(console, true), all);
    // The new report leaves out 5 and 10 and adds 40. The kept list must not change until a
    // rebuild is asked for; then 5 disappears, while 10 stays because the record configures it.
    console.setDeviceList(215, {{2, 2}, {40, 16}}, {});
    QCOMPARE(deviceAddresses(console, false), all);
    QCOMPARE(deviceAddresses(console, true), (QList<quint8>{2, 7, 10, 11, 40}));
    // This drops both the kept list and the reported devices, so the next rebuild finds only the
    // four configured addresses.
    console.resetStates();
    QVERIFY(deviceAddresses(console, false).isEmpty());
    QCOMPARE(deviceAddresses(console, true), (QList<quint8>{2, 7, 10, 11}));
}

void TestDisplayLookups::cacheFolders()
{
    QTemporaryDir program;
    AppPaths::setDataDir(program.path());
    QVERIFY(ClientCache::ensureCacheDirs());
    QVERIFY(QDir(program.filePath(QStringLiteral("Cache/Base/Note"))).exists());
    // The second call finds the folders in place, and that must count as success, too.
    QVERIFY(ClientCache::ensureCacheDirs());
    // File names carry the two bytes of the number, three decimal digits each: 0x0105 gives
    // 001-005, and 0x00C8 gives 000-200.
    QCOMPARE(ClientCache::recordPath(0x0105), program.filePath(QStringLiteral("Cache/Base/PKU001-005.bin")));
    QCOMPARE(ClientCache::notesFilePath(0x00C8),
             program.filePath(QStringLiteral("Cache/Base/Note/Note000-200.bin")));
    // The data folder is a process-wide setting, and the local one is deleted when this function
    // ends.
    AppPaths::setDataDir(dir.path());
}

// A file where a folder should be: the note folder cannot be made, yet "Cache/Base" is there, which
// is all the start needs; a file in place of "Cache" itself fails.
void TestDisplayLookups::cacheFolderBlockedByAFile()
{
    QTemporaryDir program;
    AppPaths::setDataDir(program.path());
    QVERIFY(QDir().mkpath(program.filePath(QStringLiteral("Cache/Base"))));
    // Opening for writing creates an empty file under the name that the note folder would need.
    QFile note(program.filePath(QStringLiteral("Cache/Base/Note")));
    QVERIFY(note.open(QIODevice::WriteOnly));
    note.close();
    QVERIFY(ClientCache::ensureCacheDirs());
    // The file must still be there afterwards; it is not replaced by a folder to make room.
    QVERIFY(!QFileInfo(note.fileName()).isDir());

    QTemporaryDir blocked;
    AppPaths::setDataDir(blocked.path());
    QFile cache(blocked.filePath(QStringLiteral("Cache")));
    QVERIFY(cache.open(QIODevice::WriteOnly));
    cache.close();
    QVERIFY(!ClientCache::ensureCacheDirs());
    AppPaths::setDataDir(dir.path());
}

// No GUI application is needed, because QColor works as a plain value without one. The ".moc"
// include after this line is required, as a class with Q_OBJECT is defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(TestDisplayLookups)
#include "tst_displaylookups.moc"
