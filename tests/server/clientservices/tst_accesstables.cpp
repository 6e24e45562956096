/*
 * Checks how AccessTables reads the workstation, operator and key files. Most tests write a file
 * into a temporary folder, through AccessFiles or as raw bytes, load it into a fresh AccessTables
 * and compare the resulting tables and lookups with what was written. The folder is replaced
 * before every test function and data row, so no file carries over from one to the next. Rows that
 * damage the workstation file rely on the order in which its maps are written, since a cut must
 * leave the earlier maps filled and the rest empty.
 */
#include "AccessFiles.h"
#include "AccessTables.h"
#include "BinData.h"
#include "LogCapture.h"
#include "TestClient.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Gives every map of the workstation file at least one entry. The damaged-file test takes an empty
// table to mean "not read", so a map left empty here would make its rows fail. Workstations 2 and
// 3 share one ARMID on purpose, for the duplicate lookup.
AccessFiles sampleFiles()
{
    AccessFiles files;
    files.addWorkstation(1, 0, QStringLiteral("192.168.5.10"), QStringLiteral("ARM-A"), QStringLiteral("one"),
                         {1, 200});
    files.addWorkstation(2, 2, QStringLiteral("fe80::1"), QStringLiteral("ARM-B"), QStringLiteral("two"),
                         {3});
    files.addWorkstation(3, 3, QString(), QStringLiteral("ARM-B"), QStringLiteral("three"));
    files.workstationPlans[1] = QStringList{QStringLiteral("{plan-1}")};
    files.workstationRelayGroup[1] = 2;
    files.relayGroupCodes[2] = {0x000C0102u, 0x010C0000u};
    // The last map of the payload. The loader does not need it, which the "group-name map missing"
    // row shows by cutting it off.
    files.relayGroupNames[QStringLiteral("Склад")] = 2;
    return files;
}

} // namespace

class TestAccessTables : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void missingFilesLeaveEmptyTablesSilently();
    void workstationFileWhole();
    void workstationFileDamaged_data();
    void workstationFileDamaged();
    void armidsSameTextCaseAndEmpty();
    void addressTexts_data();
    void addressTexts();
    void operatorFileAndRights();
    void keyFile_data();
    void keyFile();
    void keyFileLaterLines();

private:
    QString basePath(const QString &name) const { return dir->filePath(QStringLiteral("Base/") + name); }
    bool writeWorkstationPayload(const QByteArray &payload);

    // Held by pointer so that init() can swap in a new folder. It is null until init() has run, so
    // basePath() must not be called from initTestCase() or from a _data() function.
    std::unique_ptr<QTemporaryDir> dir;
};

// Qt Test runs this once before the first test, so the file versions are registered before any
// .bin file is written or read.
void TestAccessTables::initTestCase()
{
    bindata::registerFileVersions();
}

void TestAccessTables::init()
{
    // Assigning the new folder destroys the previous QTemporaryDir, which deletes its files. Qt
    // Test calls init() before each data row too, not just before each function.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // One mkpath() creates both Base and Base/KEYS. The key tests open their file with QFile,
    // which does not create folders.
    QVERIFY(QDir(dir->path()).mkpath(QStringLiteral("Base/KEYS")));
}

// Wraps a payload in the workstation file's format without going through AccessFiles, so that a
// test can store bytes AccessFiles would not produce. A result of 0 or less from the save counts
// as failure.
bool TestAccessTables::writeWorkstationPayload(const QByteArray &payload)
{
    return bindata::saveBinFile(basePath(QStringLiteral("armAccess.bin")), bindata::WorkstationAccessFile,
                                payload) > 0;
}

void TestAccessTables::missingFilesLeaveEmptyTablesSilently()
{
    AccessTables tables;
    {
        // The capture lasts for this block alone, so it covers the three loads and nothing after
        // them. Critical and info messages are checked; other levels are not.
        LogCapture capture;
        tables.loadWorkstations(basePath(QStringLiteral("armAccess.bin")));
        tables.loadOperators(basePath(QStringLiteral("operators.bin")));
        tables.loadKeys(basePath(QStringLiteral("KEYS/keys.csv")));
        QCOMPARE(capture.messages(QtCriticalMsg), QStringList());
        QCOMPARE(capture.messages(QtInfoMsg), QStringList());
    }
    QVERIFY(tables.workstationNames.isEmpty());
    QVERIFY(tables.workstationByArmid.isEmpty());
    QVERIFY(tables.workstationAddresses.isEmpty());
    QVERIFY(tables.operatorSecrets.isEmpty());
    QVERIFY(tables.keyHolders.isEmpty());
}

void TestAccessTables::workstationFileWhole()
{
    const AccessFiles files = sampleFiles();
    QVERIFY(files.write(dir->path()));
    AccessTables tables;
    tables.loadWorkstations(basePath(QStringLiteral("armAccess.bin")));

    QCOMPARE(tables.workstationNames, files.workstationNames);
    QCOMPARE(tables.workstationIdent, files.workstationIdent);
    // The table holds the digest of the password, not its text, so the expected value goes through
    // secretOf() as well.
    QCOMPARE(tables.workstationSecrets[2], TestClient::secretOf(QStringLiteral("two")));
    QCOMPARE(tables.workstationConsoles[1], (QSet<quint8>{1, 200}));
    QCOMPARE(tables.workstationPlans, files.workstationPlans);
    QCOMPARE(tables.workstationRelayGroup, files.workstationRelayGroup);
    QCOMPARE(tables.relayGroupCodes, files.relayGroupCodes);
    QCOMPARE(tables.identMode(2), quint8(AccessTables::ByArmidAndAddress));
    // Workstation 9 is not in the file: an unknown number falls back to identification by address.
    QCOMPARE(tables.identMode(9), quint8(AccessTables::ByAddress));
    QCOMPARE(tables.workstationOfAddress(QHostAddress(QStringLiteral("192.168.5.10"))),
             std::optional<quint8>(1));
    QCOMPARE(tables.workstationOfAddress(QHostAddress(QStringLiteral("192.168.5.11"))), std::nullopt);
    QVERIFY(tables.workstationHasAddress(2, QHostAddress(QStringLiteral("fe80::1"))));
}

void TestAccessTables::workstationFileDamaged_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("filledMaps"); // maps 1..n filled, the rest empty

    // The undamaged bytes from which the damaged rows are made.
    const QByteArray whole = sampleFiles().workstationPayload();

    QByteArray wrongFormat = whole;
    // The first byte of the payload is its format. With a value the loader does not accept,
    // nothing behind it may be used, so all nine tables are expected empty.
    wrongFormat[0] = 11;
    QTest::newRow("format byte 11") << wrongFormat << 0;

    // Cut inside map 6 (consoles): find where map 6 starts by writing maps 0-5 alone.
    const AccessFiles files = sampleFiles();
    // Only the length of these bytes matters: it is the offset at which the console map starts.
    // The maps must be written in the payload's own order, or the cut would land in another map.
    QByteArray head;
    {
        QDataStream out(&head, QIODevice::WriteOnly);
        bindata::startPayload(out);
        out << files.workstationNames << files.workstationIdent << files.workstationAddressTexts
            << files.workstationArmids << files.workstationSecrets;
    }
    // The 7 bytes kept beyond the head hold the map's 4-byte entry count and the start of its
    // first entry, so the map is begun but not whole. The five maps before it stay; the cut one
    // and those after it must be empty, with no half-read entries.
    QTest::newRow("cut inside the console map") << whole.left(head.size() + 7) << 5;
    // The group-name map at the end is never read: without it every table is filled.
    AccessFiles noNames = sampleFiles();
    // An empty map is streamed as its 4-byte count alone, so dropping the last 4 bytes removes
    // exactly this map and nothing of the one before it.
    noNames.relayGroupNames.clear();
    const QByteArray withoutNames = noNames.workstationPayload();
    QTest::newRow("group-name map missing") << withoutNames.left(withoutNames.size() - 4) << 9;
}

void TestAccessTables::workstationFileDamaged()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, filledMaps);
    QVERIFY(writeWorkstationPayload(payload));
    AccessTables tables;
    tables.loadWorkstations(basePath(QStringLiteral("armAccess.bin")));

    // Listed in the order of the maps in the file, since the loop compares positions. With
    // filledMaps 5, indexes 0 to 4 must be filled and 5 to 8 empty. Addresses and ARMIDs are
    // checked through the tables derived from their texts.
    const QList<bool> empty{tables.workstationNames.isEmpty(),     tables.workstationIdent.isEmpty(),
                            tables.workstationAddresses.isEmpty(), tables.workstationByArmid.isEmpty(),
                            tables.workstationSecrets.isEmpty(),   tables.workstationConsoles.isEmpty(),
                            tables.workstationPlans.isEmpty(),     tables.workstationRelayGroup.isEmpty(),
                            tables.relayGroupCodes.isEmpty()};
    for (int map = 0; map < empty.size(); ++map)
        QVERIFY2(empty.at(map) == (map >= filledMaps), qPrintable(QStringLiteral("map %1").arg(map + 1)));
}

void TestAccessTables::armidsSameTextCaseAndEmpty()
{
    AccessFiles files = sampleFiles();
    // Workstation 7 has no ARMID. It is here so that a lookup with an empty text would find it if
    // empty identifiers were entered in the table.
    files.addWorkstation(7, 3, QString(), QString(), QStringLiteral("seven"));
    files.addWorkstation(8, 3, QString(), QStringLiteral("arm-a"), QStringLiteral("eight"));
    QVERIFY(files.write(dir->path()));
    AccessTables tables;
    tables.loadWorkstations(basePath(QStringLiteral("armAccess.bin")));

    QCOMPARE(tables.workstationOfArmid(QStringLiteral("ARM-B")),
             std::optional<quint8>(3)); // the higher number
    // Case matters: "ARM-A" is workstation 1, "arm-a" is workstation 8, and "Arm-A" matches
    // neither.
    QCOMPARE(tables.workstationOfArmid(QStringLiteral("ARM-A")), std::optional<quint8>(1));
    QCOMPARE(tables.workstationOfArmid(QStringLiteral("arm-a")), std::optional<quint8>(8));
    QCOMPARE(tables.workstationOfArmid(QStringLiteral("Arm-A")), std::nullopt);
    // An empty identifier names no workstation.
    QCOMPARE(tables.workstationOfArmid(QString()), std::nullopt);
    // An empty but not null string must give the same answer as the null one above.
    QCOMPARE(tables.workstationOfArmid(QStringLiteral("")), std::nullopt);
}

void TestAccessTables::addressTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<QHostAddress>>("addresses");

    QTest::newRow("IPv4") << QStringLiteral("10.1.2.3")
                          << QList<QHostAddress>{QHostAddress(QStringLiteral("10.1.2.3"))};
    // An address written out in IPv6 is kept as it stands; only the results of a name lookup are
    // narrowed to IPv4.
    QTest::newRow("IPv6") << QStringLiteral("2001:db8::7")
                          << QList<QHostAddress>{QHostAddress(QStringLiteral("2001:db8::7"))};
    // The resolver names ::1 as well; the listener is IPv4, so only the IPv4 address is kept.
    QTest::newRow("host name") << QStringLiteral("localhost")
                               << QList<QHostAddress>{QHostAddress(QStringLiteral("127.0.0.1"))};
    QTest::newRow("empty") << QString() << QList<QHostAddress>{};
    // The top-level domain "invalid" is reserved and never resolves, so the row does not depend on
    // the network's names.
    QTest::newRow("unresolvable") << QStringLiteral("no-such-host.invalid") << QList<QHostAddress>{};
}

void TestAccessTables::addressTexts()
{
    QFETCH(QString, text);
    QFETCH(QList<QHostAddress>, addresses);
    AccessFiles files;
    files.addWorkstation(4, 0, text, QString(), QStringLiteral("four"));
    QVERIFY(files.write(dir->path()));
    AccessTables tables;
    tables.loadWorkstations(basePath(QStringLiteral("armAccess.bin")));
    QCOMPARE(tables.workstationAddresses.value(4), addresses);
    // value() returns an empty list for a missing entry too, so this separate check proves that a
    // workstation without a usable address gets no entry at all.
    QCOMPARE(tables.workstationAddresses.contains(4), !addresses.isEmpty());
}

void TestAccessTables::operatorFileAndRights()
{
    AccessFiles files;
    files.addOperator(1, QStringLiteral("Иванов"), QStringLiteral("secret"), 1, 9);
    files.addOperator(2, QStringLiteral("Петров"), QStringLiteral("other"), 2, 5);
    // Has the same password as operator 1, hence the same digest, for the lookup by digest below.
    files.addOperator(3, QStringLiteral("Сидоров"), QStringLiteral("secret"), 3);
    files.levelNames[2] = QStringLiteral("Охрана");
    // Rights are kept per pair of level and console, here level 2 on console 200; the inner map
    // leads from an object's code to its rights byte.
    files.levelZoneRights[AccessTables::rightsKey(2, 200)] = {{0x0101, 3}, {5, 1}};
    files.levelRelayRights[AccessTables::rightsKey(2, 200)] = {{0x0203, 1}};
    files.levelReaderRights[AccessTables::rightsKey(2, 1)] = {{0x0301, 1}};
    files.configuratorSecret = TestClient::secretOf(QStringLiteral("setup"));
    QVERIFY(files.write(dir->path()));

    AccessTables tables;
    tables.loadOperators(basePath(QStringLiteral("operators.bin")));
    QCOMPARE(tables.operatorNames, files.operatorNames);
    QCOMPARE(tables.operatorPriority, files.operatorPriority);
    QCOMPARE(tables.operatorLevel, files.operatorLevel);
    QCOMPARE(tables.levelNames, files.levelNames);
    QCOMPARE(tables.levelZoneRights, files.levelZoneRights);
    QCOMPARE(tables.levelRelayRights, files.levelRelayRights);
    QCOMPARE(tables.levelReaderRights, files.levelReaderRights);

    // The lowest operator with the digest.
    QCOMPARE(tables.operatorOfDigest(TestClient::secretOf(QStringLiteral("secret"))), quint8(1));
    // 0 stands for "no operator with this digest".
    QCOMPARE(tables.operatorOfDigest(TestClient::secretOf(QStringLiteral("nobody"))), quint8(0));

    using Kind = AccessTables::RightsKind;
    QCOMPARE(tables.rightsByte(Kind::Zone, 2, 200, 0x0101), quint8(3));
    // A code missing from an existing table gives 0, the same as having no rights.
    QCOMPARE(tables.rightsByte(Kind::Zone, 2, 200, 0x0102), quint8(0));
    QCOMPARE(tables.rightsByte(Kind::Relay, 2, 200, 0x0203), quint8(1));
    QCOMPARE(tables.rightsByte(Kind::Reader, 2, 1, 0x0301), quint8(1));
    // The reader right was given on console 1, so the same code on console 200 has none.
    QCOMPARE(tables.rightsByte(Kind::Reader, 2, 200, 0x0301), quint8(0));
    // Level 3 has no table of its own.
    QCOMPARE(tables.rightsByte(Kind::Zone, 3, 200, 0x0101), quint8(0));
}

// The fields of a line are code, holder, note, department and position; anything after them is
// ignored. Codes are stored in lower case.
void TestAccessTables::keyFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QString>("holder");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("department");
    QTest::addColumn<QString>("position");
    QTest::addColumn<int>("keys");

    const QString none;
    QTest::newRow("configurator line, blanks collapsed")
        << QByteArray("0123ABCDEF012345,\"Иванов  Иван\"\n") << QByteArray("0123abcdef012345")
        << QStringLiteral("Иванов Иван") << none << none << none << 1;
    QTest::newRow("programmer line with doubled quotes")
        << QByteArray("ABC,\"x\",\"a \"\"b\"\" c\",\"\",\"y\",7\r\n") << QByteArray("abc")
        << QStringLiteral("x") << QStringLiteral("a \"b\" c") << none << QStringLiteral("y") << 1;
    QTest::newRow("code only") << QByteArray("00FF\n") << QByteArray("00ff") << QString() << none << none
                               << none << 1;
    QTest::newRow("empty first field and empty line skipped")
        << QByteArray(",\"nobody\"\n\n  \n00AA,\"A\"") << QByteArray("00aa") << QStringLiteral("A") << none
        << none << none << 1;
    // The letter takes two bytes in UTF-8 but becomes a single "?", so the text is decoded before
    // the code is reduced to one byte per character.
    QTest::newRow("Cyrillic letter in the code") << QByteArray("12Ж4,\"B\"\n") << QByteArray("12?4")
                                                 << QStringLiteral("B") << none << none << none << 1;
    // A quote has its special meaning only at the start of a field. Further in, it is ordinary
    // text, and the next comma still ends the field.
    QTest::newRow("unquoted field keeps its quote")
        << QByteArray("77,Ann \"Sm\"ith,n\n") << QByteArray("77") << QStringLiteral("Ann \"Sm\"ith")
        << QStringLiteral("n") << none << none << 1;
    QTest::newRow("unclosed last quoted field loses its last character")
        << QByteArray("88,\"x\",\"note") << QByteArray("88") << QStringLiteral("x") << QStringLiteral("not")
        << none << none << 1;
    // The literal is split after the mark because a hex escape takes in every hex digit that
    // follows: joined up, "\xBF" would run on into "A1B2".
    QTest::newRow("byte-order mark dropped")
        << QByteArray("\xEF\xBB\xBF"
                      "A1B2,\"C\"\n")
        << QByteArray("a1b2") << QStringLiteral("C") << none << none << none << 1;
}

void TestAccessTables::keyFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, code);
    QFETCH(QString, holder);
    QFETCH(QString, note);
    QFETCH(QString, department);
    QFETCH(QString, position);
    QFETCH(int, keys);

    QFile file(basePath(QStringLiteral("KEYS/keys.csv")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
    // Closing flushes the written bytes, which the loader then reads through a handle of its own.
    file.close();

    AccessTables tables;
    tables.loadKeys(file.fileName());
    QCOMPARE(tables.keyHolders.size(), keys);
    QVERIFY(tables.keyHolders.contains(code));
    QCOMPARE(tables.keyHolders.value(code), holder);
    // QString compares null and empty as equal, so the line above cannot tell them apart. A line
    // with a code alone must leave a null holder.
    QCOMPARE(tables.keyHolders.value(code).isNull(), holder.isNull());
    QCOMPARE(tables.keyNotes.value(code), note);
    // Checks only whether there is an entry: an empty department field must not create one.
    QCOMPARE(tables.keyDepartments.contains(code), !department.isEmpty());
    QCOMPARE(tables.keyPositions.value(code), position);
}

// "AA" and "aa" are the same key, so the second line updates the first. Its filled fields, holder
// and department, replace the old values; the empty note and the absent position leave "note 1"
// and "pos 1" in place.
void TestAccessTables::keyFileLaterLines()
{
    QFile file(basePath(QStringLiteral("KEYS/keys.csv")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("AA,\"First\",\"note 1\",\"dep 1\",\"pos 1\",1\n"
               "aa,\"Second\",\"\",\"dep 2\"\n");
    file.close();
    AccessTables tables;
    tables.loadKeys(file.fileName());
    QCOMPARE(tables.keyHolders.value("aa"), QStringLiteral("Second"));
    QCOMPARE(tables.keyNotes.value("aa"), QStringLiteral("note 1"));
    QCOMPARE(tables.keyDepartments.value("aa"), QStringLiteral("dep 2"));
    QCOMPARE(tables.keyPositions.value("aa"), QStringLiteral("pos 1"));
}

QTEST_GUILESS_MAIN(TestAccessTables)
#include "tst_accesstables.moc"
