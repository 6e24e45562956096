// The key holder file "Base/KEYS/keys.csv" by itself: a large file read in stretches at once gives what
// one reading from the first line to the last gives, whatever the stretches hold.

#include "KeyHolderFile.h"

#include <QTest>

namespace {

const QByteArray byteOrderMark("\xEF\xBB\xBF");

bool sameHolders(const KeyHolders &a, const KeyHolders &b)
{
    return a.names == b.names && a.notes == b.notes && a.departments == b.departments &&
           a.positions == b.positions && a.personnelNumbers == b.personnelNumbers;
}

KeyHolders parsed(const QByteArray &bytes, int parts)
{
    KeyHolders holders;
    KeyHolderFile::parseInParts(bytes, parts, &holders);
    return holders;
}

// The code of holder n: twelve hex digits, out of order, every fifth one typed in upper case.
QByteArray codeOf(int n)
{
    const QByteArray code = QByteArray::number(qint64(n) * 7919 % 1000003, 16).rightJustified(12, '0');
    return n % 5 == 0 ? code.toUpper() : code;
}

// A file of about three megabytes: a byte-order mark first, every seventh line ending in CR LF, no line
// feed after the last line. The codes of the first lines come back near the middle and the end with
// fewer texts. `damaged`: one line in the middle holds bytes that are no UTF-8.
QByteArray largeFile(bool damaged)
{
    constexpr int count = 30000;
    QByteArray file = byteOrderMark;
    for (int n = 0; n < count; ++n) {
        QByteArray line;
        if (n == count / 2 + 17 && damaged)
            line = codeOf(n) + ",\"Broken \xFF\xFE name\",\"\",\"\",\"\",\"\"";
        else if (n % 1000 == 500 && n > count / 2)
            line = codeOf(n / 1000) + ",\"Сотрудник " + QByteArray::number(n) + "\",\"\",\"Склад\"";
        else
            line = codeOf(n) + ",\"Сотрудник  " + QByteArray::number(n) +
                   " Иванович\",\"Примечание, \"\"важное\"\"\","
                   "\"Охрана\",\"Должность " +
                   QByteArray::number(n % 40) + "\"," + QByteArray::number(n);
        file += line;
        if (n + 1 < count)
            file += n % 7 == 0 ? "\r\n" : "\n";
    }
    return file;
}

} // namespace

class TestKeyHolderFile : public QObject
{
    Q_OBJECT

private slots:
    void readInStretches_data();
    void readInStretches();
    void markInsideTheFile_data();
    void markInsideTheFile();
};

void TestKeyHolderFile::readInStretches_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("large file") << largeFile(false);
    QTest::newRow("large file with bytes that are no UTF-8") << largeFile(true);
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("only line ends") << QByteArray("\n\r\n\n\n");
    QTest::newRow("one line without a line feed") << QByteArray("AB12,\"Петров\"");
    QTest::newRow("the same code in the first and the last line")
        << QByteArray("ab12,\"Первый\",\"примечание\",\"Охрана\",\"\",\"7\"\r\n"
                      "cd34,\"Другой\"\n"
                      "ef56,\"Третий\",\"\",\"Склад\"\n"
                      "AB12,\"Второй\",\"\",\"\",\"Инженер\"\n");
}

void TestKeyHolderFile::readInStretches()
{
    QFETCH(QByteArray, file);
    const KeyHolders whole = parsed(file, 1);
    for (int parts = 2; parts <= 9; ++parts)
        QVERIFY2(sameHolders(parsed(file, parts), whole), qPrintable(QString::number(parts)));
    KeyHolders holders;
    KeyHolderFile::parse(file, &holders);
    QVERIFY(sameHolders(holders, whole));

    if (file.size() > 1000000) {
        // A code of the first lines read again later: its later name, and the texts the later line left
        // out from the first.
        const QByteArray code = codeOf(29).toLower();
        QCOMPARE(whole.names.value(code), QStringLiteral("Сотрудник 29500"));
        QCOMPARE(whole.departments.value(code), QStringLiteral("Склад"));
        QCOMPARE(whole.notes.value(code), QStringLiteral("Примечание, \"важное\""));
        QCOMPARE(whole.positions.value(code), QStringLiteral("Должность 29"));
        QCOMPARE(whole.personnelNumbers.value(code), QStringLiteral("29"));
        QCOMPARE(whole.names.value(codeOf(0).toLower()), QStringLiteral("Сотрудник 0 Иванович"));
        QCOMPARE(whole.names.value(codeOf(29999).toLower()), QStringLiteral("Сотрудник 29999 Иванович"));
        QCOMPARE(whole.names.size(), 30000 - 15);
    }
}

void TestKeyHolderFile::markInsideTheFile_data()
{
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<QByteArray>("code");
    // A byte-order mark at the start of a line inside the file stays part of the code, which no key
    // then has; where the file holds bytes that are no UTF-8, it is decoded a line at a time, and each
    // line loses its mark as the file's first line does.
    QTest::newRow("UTF-8 throughout") << QByteArray() << QByteArray("?ab12");
    QTest::newRow("bytes that are no UTF-8 elsewhere") << QByteArray("cd34,\"\xFF\"\n") << QByteArray("ab12");
}

void TestKeyHolderFile::markInsideTheFile()
{
    QFETCH(QByteArray, tail);
    QFETCH(QByteArray, code);
    QByteArray first = byteOrderMark + "ef56,\"Первый\"\n" + tail;
    for (int n = 0; n < 2000; ++n)
        first += codeOf(n) + ",\"Сотрудник " + QByteArray::number(n) + "\"\n";
    QByteArray second = byteOrderMark + "AB12,\"Петров\"\n";
    for (int n = 2000; second.size() + 100 < first.size(); ++n)
        second += codeOf(n) + ",\"Сотрудник " + QByteArray::number(n) + "\"\n";
    // One byte shorter than the first half, the second half begins the second of two stretches.
    const QByteArray padding = "fff0,\"\"\n";
    second += "fff0,\"" + QByteArray(first.size() - 1 - second.size() - padding.size(), 'x') + "\"\n";
    QCOMPARE(second.size(), first.size() - 1);
    for (int parts = 1; parts <= 4; ++parts) {
        const KeyHolders holders = parsed(first + second, parts);
        QCOMPARE(holders.names.value(code), QStringLiteral("Петров"));
        QCOMPARE(holders.names.value("ef56"), QStringLiteral("Первый"));
    }
}

QTEST_GUILESS_MAIN(TestKeyHolderFile)
#include "tst_keyholderfile.moc"
