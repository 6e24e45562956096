/*
 * Checks the pultcfg name tables, the lookups derived from them and the text helpers beside them.
 * The tables belong to the whole process and are built once, and Qt Test runs slots in declaration
 * order, so the slots form a sequence: refused name files first, then the one successful build,
 * then a repeated build, then lookups in the result. The remaining slots compare number, bit mask
 * and Windows-1251 conversions with expected texts or with Qt's own codec.
 */
#include "BinData.h"
#include "DataFixtures.h"
#include "NameTables.h"
#include "PultcfgVocabulary.h"
#include "TestFolders.h"
#include "pultcfg.h"

#include <QTemporaryDir>
#include <QTest>
#include <QTextCodec>

class TestPultcfgVocabulary : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    // Before the tables are built: a start-up whose name file does not load builds nothing.
    void refusedNameFileBuildsNothing_data();
    // Must stay ahead of the slot that builds the tables: once they exist, initPultcfgTables()
    // returns true even for a bad folder, and every row here would fail.
    void refusedNameFileBuildsNothing();
    void shippedNamesBuildTheTables();
    void secondInitChangesNothing();

    void vocabulary();
    void derivedTables();
    void labelsAreFoundByPosition();

    void versionText_data();
    void versionText();
    void eighthsText_data();
    void eighthsText();
    void eventClassesText_data();
    void eventClassesText();
    void windows1251();
    void simplifiedLines();
};

void TestPultcfgVocabulary::initTestCase()
{
    // The fixtures write data files and the loader reads them in later slots, so the versions are
    // registered before any of that.
    bindata::registerFileVersions();
}

void TestPultcfgVocabulary::refusedNameFileBuildsNothing_data()
{
    // The tag picks the branch that prepares the file. "missing" matches neither branch, so that
    // row leaves an empty Data folder.
    QTest::addColumn<QString>("damage");
    QTest::newRow("missing") << QStringLiteral("missing");
    QTest::newRow("payload format 11") << QStringLiteral("format");
    QTest::newRow("another file type") << QStringLiteral("type");
}

void TestPultcfgVocabulary::refusedNameFileBuildsNothing()
{
    QFETCH(QString, damage);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(NameTables::eventspFile);
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("Data")));
    if (damage == QLatin1String("format")) {
        QByteArray payload = DataFixtures::shippedNameTables().eventspPayload();
        // Only the first payload byte changes; the rest stays as shipped, so the refusal comes
        // from that byte.
        payload[0] = 11;
        QVERIFY(DataFixtures::writeDataFile(path, bindata::EventNamesConfigFile, payload));
    } else if (damage == QLatin1String("type")) {
        // Here the payload is intact and just the file type it is written under differs.
        QVERIFY(DataFixtures::writeDataFile(path, bindata::EventNamesFile,
                                            DataFixtures::shippedNameTables().eventspPayload()));
    }
    QVERIFY(!initPultcfgTables(dir.path()));
    QVERIFY(!pultcfgTablesReady());
    // The section bases stay empty too, so a refused start leaves no half-built state for the next
    // row, which runs in the same process.
    QVERIFY(pultcfgSectionBase().isEmpty());
    QVERIFY(pultcfgEventNames().isEmpty());
}

void TestPultcfgVocabulary::shippedNamesBuildTheTables()
{
    QVERIFY(initPultcfgTables(binDir()));
    QVERIFY(pultcfgTablesReady());
    const NameTables shipped = DataFixtures::shippedNameTables();
    // Without this check, two empty maps would compare equal below and the test would prove
    // nothing.
    QVERIFY(!shipped.pultcfgEventNames.isEmpty());
    QCOMPARE(pultcfgEventNames(), shipped.pultcfgEventNames);
    QCOMPARE(pultcfgStateNames(), shipped.pultcfgStateNames);
    // Looks each name up in reverse. Two codes sharing a name would fail here, because one name
    // can give back only one code.
    for (auto it = shipped.pultcfgStateNames.cbegin(); it != shipped.pultcfgStateNames.cend(); ++it) {
        if (it.key() != 0)
            QCOMPARE(pultcfgStateCode(it.value()), it.key());
    }
    // An unknown event name gives 0 and no other sign of failure, so callers have to treat 0 as
    // "not found".
    QCOMPARE(pultcfgEventCode(QStringLiteral("Нет такого события")), quint8(0));
}

void TestPultcfgVocabulary::secondInitChangesNothing()
{
    const QByteArray base = pultcfgSectionBase();
    QTemporaryDir empty;
    // A folder without the name file is refused while nothing is built, so true here shows that
    // the earlier tables are still in use.
    QVERIFY(initPultcfgTables(empty.path())); // built already: the folder is not even read
    QCOMPARE(pultcfgSectionBase(), base);
    QVERIFY(!pultcfgEventNames().isEmpty());
}

void TestPultcfgVocabulary::vocabulary()
{
    QCOMPARE(pultcfgSections().size(), 13);
    QCOMPARE(pultcfgLineKinds().size(), 13);
    // One pattern for each line kind of all sections together; derivedTables() reaches the same 40
    // by adding up the sections.
    QCOMPARE(pultcfgFieldPatterns().size(), 40);
    // The first header's "V" is Latin, the title's "В" Cyrillic.
    QCOMPARE(pultcfgSectionHeader(0), QStringLiteral("[Версия пульта V3000]"));
    // Position 15 follows the bracket, six letters, a blank, six letters and a blank: 1 + 6 + 1 +
    // 6 + 1.
    QCOMPARE(pultcfgSectionHeader(0).at(15), QLatin1Char('V'));
    QCOMPARE(pultcfgSectionHeader(12), QStringLiteral("[Сценарии управления]"));
    QVERIFY(pultcfgSectionHeader(13).isEmpty());
    QCOMPARE(pultcfgLineKinds().at(9), QStringLiteral("Пульт|Принтер|Адрес|Раздел|Группа_разделов"));
    QCOMPARE(rightsNames().size(), 8);
    QCOMPARE(passwordTypeNames(), QStringList({QStringLiteral("Ключ"), QStringLiteral("Пароль")}));
    QCOMPARE(eventClassNames().size(), 10);
    QCOMPARE(eventGroupNames().size(), 9);
    QCOMPARE(eventGroupNames().value(QStringLiteral("Реле")), quint8(8));
    // The expected code is 0, which is also what value() returns for a missing key. The default of
    // 9 makes a missing name fail.
    QCOMPARE(eventFormatNames().value(QStringLiteral("Раздел, прибор, шлейф"), 9), quint8(0));
    QCOMPARE(controlScenarioTypeNames().value(QStringLiteral("управление шлейфом")), quint8(3));
}

// A section's base is the number of line kinds in the sections before it. Section 9 starts at 22
// and section 10 at 27, which leaves five kinds, the five words vocabulary() finds in entry 9.
void TestPultcfgVocabulary::derivedTables()
{
    // 0, 1, 2, 4, 14, 15, 17, 20, 21, 22, 27, 31, 33
    QCOMPARE(pultcfgSectionBase(), QByteArray::fromHex("000102040E0F111415161B1F21"));
    QCOMPARE(pultcfgKindIndex().size(), 13);
    QCOMPARE(pultcfgKindIndex().at(3).value(QStringLiteral("Канал_передачи_извещений")), quint8(9));
    QCOMPARE(pultcfgKindIndex().at(12).value(QStringLiteral("Запрещающее условие")), quint8(3));
    int kinds = 0;
    for (const auto &section : pultcfgFieldIndex())
        kinds += int(section.size());
    QCOMPARE(kinds, 40);
    // Field positions count from 0, so 255 marks a missing label without being mistaken for a real
    // position.
    QCOMPARE(pultcfgFieldIndex().at(12).at(1).value(QStringLiteral("Статус:"), 255), quint8(6));
    // The same label sits at 6 in this kind and at 5 in kind 2 of the same section, so a position
    // holds only for its own section and kind.
    QCOMPARE(pultcfgFieldIndex().at(3).at(7).value(QStringLiteral("Сценарий_упр:"), 255), quint8(6));
    // A device's keyboard carries a control scenario as its sixth field.
    QCOMPARE(pultcfgFieldIndex().at(3).at(2).value(QStringLiteral("Сценарий_упр:"), 255), quint8(5));
}

void TestPultcfgVocabulary::labelsAreFoundByPosition()
{
    // The arguments are section, kind within the section and field within the kind, each from 0.
    QCOMPARE(pultcfgLabel(0, 0, 0), QStringLiteral("Версия:"));
    QCOMPARE(pultcfgLabel(12, 0, 3), QStringLiteral("Исх. программа упр.:"));
    QCOMPARE(pultcfgLabel(2, 1, 0), QStringLiteral("Клавиатура"));
    const QString style = pultcfgLabel(6, 0, 2);
    QCOMPARE(style.at(0), QLatin1Char('C')); // Latin, as the consoles' program writes it
    QCOMPARE(style.mid(1), QStringLiteral("тиль_управления:"));
    // Positions past the end give an empty string. Section 3 has 14 - 4 = 10 kinds, numbered 0 to
    // 9, so kind 10 below is the first one outside.
    QVERIFY(pultcfgLabel(6, 0, 3).isEmpty());
    QVERIFY(pultcfgLabel(13, 0, 0).isEmpty());
    QCOMPARE(pultcfgKindWord(3, 1), QStringLiteral("Состояние прибора с адресом"));
    QVERIFY(pultcfgKindWord(3, 10).isEmpty());
}

void TestPultcfgVocabulary::versionText_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << QStringLiteral("0.00");
    QTest::newRow("7") << 7 << QStringLiteral("0.07");
    QTest::newRow("100") << 100 << QStringLiteral("1.00");
    // The value counts hundredths, with the fraction padded to two digits: 205 is 2 and 05.
    QTest::newRow("205") << 205 << QStringLiteral("2.05");
    QTest::newRow("1234") << 1234 << QStringLiteral("12.34");
    QTest::newRow("65535") << 65535 << QStringLiteral("655.35");
}

void TestPultcfgVocabulary::versionText()
{
    QFETCH(int, value);
    QFETCH(QString, text);
    QCOMPARE(pultcfg::versionText(quint16(value)), text);
}

void TestPultcfgVocabulary::eighthsText_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << QStringLiteral("0.0");
    QTest::newRow("7") << 7 << QStringLiteral("0.875");
    QTest::newRow("8") << 8 << QStringLiteral("1.0");
    QTest::newRow("9") << 9 << QStringLiteral("1.125");
    QTest::newRow("40") << 40 << QStringLiteral("5.0");
    // The value counts eighths. 44 is 5 * 8 + 4, and 4 * 125 gives the three digits 500; a zero
    // remainder is written as a single 0, as for 40.
    QTest::newRow("44") << 44 << QStringLiteral("5.500");
    QTest::newRow("65535") << 65535 << QStringLiteral("8191.875");
}

void TestPultcfgVocabulary::eighthsText()
{
    QFETCH(int, value);
    QFETCH(QString, text);
    QCOMPARE(pultcfg::eighthsText(quint16(value)), text);
}

void TestPultcfgVocabulary::eventClassesText_data()
{
    QTest::addColumn<int>("mask");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << 0 << QString();
    // Names do not come out in bit order: 0x201 sets bits 0 and 9, yet bit 9's name stands sixth
    // in the full list, ahead of those for bits 5 and 8 in 0x120.
    QTest::newRow("fires and unknown") << 0x201 << QStringLiteral("Пожары, Неизвестные");
    QTest::newRow("all ten") << 0x3FF
                             << QStringLiteral(
                                    "Пожары, Тревоги, Неисправности, Взятие/снятие, Вз/сн шлейфов, "
                                    "Неизвестные, Служебные, Технологические, Доступ, Реле");
    QTest::newRow("bits 10-15 ignored") << 0xFC00 << QString();
    QTest::newRow("relays and service") << 0x120 << QStringLiteral("Служебные, Реле");
}

void TestPultcfgVocabulary::eventClassesText()
{
    QFETCH(int, mask);
    QFETCH(QString, text);
    QCOMPARE(pultcfg::eventClassesText(quint16(mask)), text);
}

void TestPultcfgVocabulary::windows1251()
{
    // Lines are decoded and texts encoded by the codec's own mapping, taken once: byte for byte the
    // codec's results.
    QTextCodec *const codec = QTextCodec::codecForName("Windows-1251");
    QVERIFY(codec);
    for (int b = 0; b < 256; ++b) {
        const QByteArray byte(1, char(b));
        QCOMPARE(fromWindows1251(byte), codec->toUnicode(byte));
    }
    for (int u = 1; u < 0x10000; ++u) {
        const QChar c(u);
        // Half of a pair is no character by itself; the two strings after the loop cover
        // surrogates.
        if (c.isSurrogate())
            continue;
        // Compared by hand so that a failure names the code point, which the differing bytes would
        // not show.
        if (toWindows1251(QString(c)) != codec->fromUnicode(QString(c)))
            QFAIL(qPrintable(QStringLiteral("U+%1").arg(u, 4, 16, QLatin1Char('0'))));
        QCOMPARE(windows1251Holds(QString(c)), codec->canEncode(QString(c)));
    }
    const QString pair = QStringLiteral("a\U0001F600b");
    QCOMPARE(toWindows1251(pair), codec->fromUnicode(pair));
    // A high half before a letter and a low half at the end: malformed text must still encode as
    // the codec does it.
    const QString lone = QLatin1Char('a') + QChar(0xD800) + QLatin1Char('b') + QChar(0xDC00);
    QCOMPARE(toWindows1251(lone), codec->fromUnicode(lone));

    const QString text = QStringLiteral("Сценарий_упр: 5, Описание: \"Ёлка №1\"");
    const QByteArray bytes = QTextCodec::codecForName("Windows-1251")->fromUnicode(text);
    QCOMPARE(bytes.size(), text.size()); // one byte a character
    QCOMPARE(fromWindows1251(bytes), text);
}

void TestPultcfgVocabulary::simplifiedLines()
{
    // A line is simplified and decoded in one step, into a buffer used again: as simplifying the bytes
    // and decoding them would give it, for every byte between blanks and blank runs of every kind.
    QString text = QStringLiteral("a longer line left in the buffer");
    const QList<QByteArray> lines{"",
                                  " \t\r\n",
                                  "Шаг:\r\n",
                                  "  a \t\v\f b\r\n",
                                  "\r\ra\rb\r",
                                  "x\xA0 y\x98\x00z",
                                  "[\xD0\xE0\xE7\xE4\xE5\xEB\xFB]  \n"};
    // The buffer goes from long to empty to short again, so leftovers from an earlier line would
    // show up in the comparison.
    for (const QByteArray &line : lines) {
        simplifiedFromWindows1251(line, text);
        QCOMPARE(text, fromWindows1251(line.simplified()));
    }
    // Puts each byte value on both sides of a tab. "A" has to give "A A", while a blank byte
    // leaves nothing but blanks and has to give an empty text.
    for (int b = 0; b < 256; ++b) {
        const QByteArray line =
            QByteArray(" \t") + char(b) + QByteArray("\t") + char(b) + QByteArray(" \r\n");
        simplifiedFromWindows1251(line, text);
        QCOMPARE(text, fromWindows1251(line.simplified()));
    }
}

QTEST_GUILESS_MAIN(TestPultcfgVocabulary)
#include "tst_pultcfgvocabulary.moc"
