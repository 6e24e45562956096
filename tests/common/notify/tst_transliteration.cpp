// The transliteration table: every row of both tables, and whole texts.

#include "ClientTransliteration.h"

#include <QTest>

// A slot ending in _data fills a table, and Qt Test runs the slot of the same name once per row of
// it. rows() proves that the 33 letter pairs are present and right, and
// tablesHoldOnlyTheAlphabet() that nothing else is, so a letter added to the tables must be added
// here and to both sizes.
class TestTransliteration : public QObject
{
    Q_OBJECT

private slots:
    void rows_data();
    void rows();
    void tablesHoldOnlyTheAlphabet();
    void texts_data();
    void texts();
};

void TestTransliteration::rows_data()
{
    QTest::addColumn<QString>("upper");
    QTest::addColumn<QString>("upperText");
    QTest::addColumn<QString>("lower");
    QTest::addColumn<QString>("lowerText");

    // The code points are spelled out because the alphabet is not one run: U+0401 and U+0451 lie
    // outside U+0410 to U+042F and U+0430 to U+044F.
    const struct
    {
        char16_t upper;
        const char *upperText;
        char16_t lower;
        const char *lowerText;
    } rows[] = {
        {0x0410, "A", 0x0430, "a"},   {0x0411, "B", 0x0431, "b"},   {0x0412, "V", 0x0432, "v"},
        {0x0413, "G", 0x0433, "g"},   {0x0414, "D", 0x0434, "d"},   {0x0415, "E", 0x0435, "e"},
        {0x0401, "Yo", 0x0451, "yo"}, {0x0416, "Zh", 0x0436, "zh"}, {0x0417, "Z", 0x0437, "z"},
        {0x0418, "I", 0x0438, "i"},   {0x0419, "J", 0x0439, "j"},   {0x041A, "K", 0x043A, "k"},
        {0x041B, "L", 0x043B, "l"},   {0x041C, "M", 0x043C, "m"},   {0x041D, "N", 0x043D, "n"},
        {0x041E, "O", 0x043E, "o"},   {0x041F, "P", 0x043F, "p"},   {0x0420, "R", 0x0440, "r"},
        {0x0421, "S", 0x0441, "s"},   {0x0422, "T", 0x0442, "t"},   {0x0423, "U", 0x0443, "u"},
        {0x0424, "F", 0x0444, "f"},   {0x0425, "X", 0x0445, "x"},   {0x0426, "Cz", 0x0446, "cz"},
        {0x0427, "Ch", 0x0447, "ch"}, {0x0428, "Sh", 0x0448, "sh"}, {0x0429, "Shh", 0x0449, "shh"},
        {0x042A, "``", 0x044A, "``"}, {0x042B, "Y'", 0x044B, "y'"}, {0x042C, "`", 0x044C, "`"},
        {0x042D, "E`", 0x044D, "e`"}, {0x042E, "Yu", 0x044E, "yu"}, {0x042F, "Ya", 0x044F, "ya"},
    };
    int number = 1;
    for (const auto &row : rows) {
        // The tag carries a running number and the capital's code point, so the first row reads "1
        // U+0410" and a failure names its letter in plain ASCII.
        QTest::addRow("%d U+%04X", number++, unsigned(row.upper))
            << QString(QChar(row.upper)) << QString::fromLatin1(row.upperText) << QString(QChar(row.lower))
            << QString::fromLatin1(row.lowerText);
    }
}

void TestTransliteration::rows()
{
    QFETCH(QString, upper);
    QFETCH(QString, upperText);
    QFETCH(QString, lower);
    QFETCH(QString, lowerText);

    // A key that is not in the table gives an empty string from value(), so a lost row fails here
    // as a wrong one does.
    QCOMPARE(ClientTransliteration::upperTable().value(upper.at(0)), upperText);
    QCOMPARE(ClientTransliteration::lowerTable().value(lower.at(0)), lowerText);
    QCOMPARE(ClientTransliteration::transliterate(upper), upperText);
    QCOMPARE(ClientTransliteration::transliterate(lower), lowerText);
}

void TestTransliteration::tablesHoldOnlyTheAlphabet()
{
    const auto &upper = ClientTransliteration::upperTable();
    const auto &lower = ClientTransliteration::lowerTable();
    // rows() finds 33 different keys in each table, so a size of 33 leaves no room for an extra
    // one.
    QCOMPARE(upper.size(), 33);
    QCOMPARE(lower.size(), 33);
    for (auto it = upper.cbegin(); it != upper.cend(); ++it) {
        // With no key in both tables, a letter's text cannot depend on which table is asked first.
        QVERIFY(!lower.contains(it.key()));
        QVERIFY(it.key().isUpper());
    }
    for (auto it = lower.cbegin(); it != lower.cend(); ++it)
        QVERIFY(it.key().isLower());
}

void TestTransliteration::texts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("pike") << QStringLiteral("Щука") << QStringLiteral("Shhuka");
    // Only the first Latin letter of a group is a capital, even in a word of capitals: Щ gives
    // Shh, then U, K, A.
    QTest::newRow("pike capitals") << QStringLiteral("ЩУКА") << QStringLiteral("ShhUKA");
    QTest::newRow("hard sign") << QStringLiteral("съезд") << QStringLiteral("s``ezd");
    QTest::newRow("hard sign and yo") << QStringLiteral("Объём") << QStringLiteral("Ob``yom");
    QTest::newRow("tse") << QStringLiteral("Цех") << QStringLiteral("Czex");
    // Ц gives cz before и as it does before е: the next letter changes nothing.
    QTest::newRow("tse before i") << QStringLiteral("цифра") << QStringLiteral("czifra");
    QTest::newRow("no cyrillic") << QStringLiteral("Zone 5: OK (100%)")
                                 << QStringLiteral("Zone 5: OK (100%)");
    // These letters are Cyrillic but not among the 33, so they stay as they are.
    QTest::newRow("ukrainian passes") << QStringLiteral("і ї Є") << QStringLiteral("і ї Є");
    QTest::newRow("mixed") << QStringLiteral("Тревога в зоне 3!") << QStringLiteral("Trevoga v zone 3!");
    QTest::newRow("empty") << QString() << QString();
}

void TestTransliteration::texts()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(ClientTransliteration::transliterate(text), expected);
}

// String work needs no event loop, so no application object is made. The .moc include below is
// needed because the Q_OBJECT class is declared in a .cpp.
QTEST_APPLESS_MAIN(TestTransliteration)
#include "tst_transliteration.moc"
