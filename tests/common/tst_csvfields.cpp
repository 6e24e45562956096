// The comma-separated fields of the key holder and level files: how a line is cut, and how a field
// is protected so that it comes back whole.

#include "CsvFields.h"

#include <QTest>

class TestCsvFields : public QObject
{
    Q_OBJECT

private slots:
    void split_data();
    void split();
    void quoteRoundTrip_data();
    void quoteRoundTrip();
};

void TestCsvFields::split_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("fields");
    QTest::newRow("plain fields") << QStringLiteral("0123456789ab,Иванов И.И.,склад")
                                  << QStringList{"0123456789ab", "Иванов И.И.", "склад"};
    QTest::newRow("doubled quote inside") << QStringLiteral("\"a\"\"b\"") << QStringList{"a\"b"};
    // A field counts as quoted when the quote directly follows the comma. After a blank, both the
    // blank and the quotes are kept as text.
    QTest::newRow("blank before the quote makes the field plain")
        << QStringLiteral("1, \"x\"") << QStringList{"1", " \"x\""};
    QTest::newRow("comma inside a quoted field") << QStringLiteral("2,\"x,y\"") << QStringList{"2", "x,y"};
    QTest::newRow("quoted field before more fields")
        << QStringLiteral("\"a,b\",c") << QStringList{"a,b", "c"};
    // An empty field after the last comma is dropped, while the next row keeps the one before the
    // first comma.
    QTest::newRow("letter and comma") << QStringLiteral("a,") << QStringList{"a"};
    QTest::newRow("comma and letter") << QStringLiteral(",a") << QStringList{"", "a"};
    QTest::newRow("ends after an opening quote") << QStringLiteral("1,\"") << QStringList{"1", ""};
    // Each run of white space becomes one blank and the ends of the line are trimmed, but the
    // blank between 7 and the comma stays: "7 ".
    QTest::newRow("white space simplified, inside quotes too")
        << QStringLiteral("  7 ,\"Вход  \t по   карте\"\r\n") << QStringList{"7 ", "Вход по карте"};
    QTest::newRow("line end dropped") << QStringLiteral("3,\"-/+\"\n") << QStringList{"3", "-/+"};
    QTest::newRow("unterminated quoted field runs to the last character")
        << QStringLiteral("\"abc") << QStringList{"ab"};
    // No fields at all, rather than one empty field.
    QTest::newRow("empty line") << QString() << QStringList{};
    QTest::newRow("blank line") << QStringLiteral(" \t\r\n") << QStringList{};
}

void TestCsvFields::split()
{
    QFETCH(QString, line);
    QFETCH(QStringList, fields);
    QCOMPARE(splitCsvLine(line), fields);
}

void TestCsvFields::quoteRoundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("quoted");
    QTest::newRow("no quotes") << QStringLiteral("+/-") << QStringLiteral("+/-");
    // Left single, this quote would stand right before a comma, just as a closing quote does.
    QTest::newRow("quote and comma") << QStringLiteral("Вход \", склад")
                                     << QStringLiteral("Вход \"\", склад");
    QTest::newRow("only quotes") << QStringLiteral("\"\"") << QStringLiteral("\"\"\"\"");
    // Quoting adds no outer quotes, so empty text stays empty; the line written below supplies
    // them and gets an empty second field back.
    QTest::newRow("empty") << QString() << QString();
}

void TestCsvFields::quoteRoundTrip()
{
    QFETCH(QString, text);
    QFETCH(QString, quoted);
    QCOMPARE(quoteCsvField(text), quoted);
    // Written as the files write it, the text comes back as the second field.
    const QStringList fields = splitCsvLine(QStringLiteral("5,\"%1\"").arg(quoteCsvField(text)));
    // This holds for texts whose white space is already simplified, as in the rows above;
    // splitting would shorten a double blank.
    QCOMPARE(fields, (QStringList{QStringLiteral("5"), text}));
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestCsvFields)
#include "tst_csvfields.moc"
