// The key holder file "Base/KEYS/keys.csv" by itself: a large file read in stretches at once gives what
// one reading from the first line to the last gives, whatever the stretches hold; the file's image kept
// only when writing the holders gives the same bytes.

#include "KeyHolderFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QByteArray byteOrderMark("\xEF\xBB\xBF");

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

// Holder lines as a save writes them, codes ascending from `first`.
QByteArray writtenLines(int first, int count)
{
    QByteArray lines;
    for (int n = first; n < first + count; ++n) {
        lines += QByteArray::number(n, 16).rightJustified(12, '0') + ",\"Сотрудник " + QByteArray::number(n) +
                 "\",\"" + (n % 3 == 0 ? QByteArray("Примечание, \"\"важное\"\"") : QByteArray()) +
                 "\",\"Охрана\",\"Должность " + QByteArray::number(n % 40) + "\",\"" + QByteArray::number(n) +
                 "\"\n";
    }
    return lines;
}

// The writer as it was when it built the text as UTF-16 and converted it at the end: what encode must
// still give, byte for byte.
void appendQuotedAsBefore(QString &out, QStringView text)
{
    for (const QChar c : text) {
        if (c == QLatin1Char('"'))
            out += QStringView(u"\"\"");
        else if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            out += QLatin1Char(' ');
        else
            out += c;
    }
}

QByteArray encodedAsBefore(const KeyHolders &holders)
{
    QString text;
    for (auto it = holders.names.cbegin(); it != holders.names.cend(); ++it) {
        const QString code = QString::fromLatin1(it.key());
        if (code.contains(QLatin1Char(',')) || code.contains(QLatin1Char('"'))) {
            text += QLatin1Char('"');
            appendQuotedAsBefore(text, code);
            text += QLatin1Char('"');
        } else {
            text += code;
        }
        for (const QMap<QByteArray, QString> *field : {&holders.names, &holders.notes, &holders.departments,
                                                       &holders.positions, &holders.personnelNumbers}) {
            text += QStringView(u",\"");
            appendQuotedAsBefore(text, field->value(it.key()));
            text += QLatin1Char('"');
        }
        text += QLatin1Char('\n');
    }
    return text.toUtf8();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

Q_DECLARE_METATYPE(KeyHolders)

class TestKeyHolderFile : public QObject
{
    Q_OBJECT

private slots:
    void readInStretches_data();
    void readInStretches();
    void markInsideTheFile_data();
    void markInsideTheFile();
    void image_data();
    void image();
    void noImageWithoutAFile();
    void saveBytes();
    void encodeAsBefore_data();
    void encodeAsBefore();
};

void TestKeyHolderFile::readInStretches_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("large file") << largeFile(false);
    QTest::newRow("large file with bytes that are no UTF-8") << largeFile(true);
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("only line ends") << QByteArray("\n\r\n\n\n");
    QTest::newRow("one line without a line feed") << QByteArray("AB12,\"Петров\"");
    QTest::newRow("a character cut short at the end")
        << QByteArray("ab12,\"Первый\"\ncd34,\"Второй\"\nef56,\"Третий\"\n\xF0\x9F\x98");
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
        QVERIFY2(parsed(file, parts) == whole, qPrintable(QString::number(parts)));
    KeyHolders holders;
    KeyHolderFile::parse(file, &holders);
    QVERIFY(holders == whole);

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

void TestKeyHolderFile::image_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("asWritten");
    const QByteArray first = "0011aa,\"Иванов, \"\"Ваня\"\"\",\"\",\"Охрана\",\"\",\"7\"\n";
    const QByteArray second = "0022bb,\"\",\"примечание\",\"\",\"Инженер\",\"\"\n";
    const QByteArray third = "0033cc,\"Петров П. П.\",\"\"\"\",\"\",\"\",\"\"\n";
    const QByteArray written = first + second + third;
    QTest::newRow("as written") << written << true;
    QTest::newRow("empty") << QByteArray("") << true;
    QTest::newRow("large, as written") << writtenLines(0, 20000) << true;
    QTest::newRow("large, halves in the wrong order")
        << writtenLines(20000, 10000) + writtenLines(0, 10000) << false;
    QTest::newRow("byte-order mark") << "\xEF\xBB\xBF" + written << false;
    QTest::newRow("CR LF") << first + QByteArray(second).replace("\n", "\r\n") + third << false;
    QTest::newRow("no line feed at the end") << written.chopped(1) << false;
    QTest::newRow("empty line") << first + "\n" + second + third << false;
    QTest::newRow("empty line at the end") << written + "\n" << false;
    QTest::newRow("line without a code") << ",\"Никто\",\"\",\"\",\"\",\"\"\n" + written << false;
    QTest::newRow("code in upper case") << first + QByteArray(second).replace("bb", "BB") + third << false;
    QTest::newRow("code in quotes") << first + QByteArray(second).replace("0022bb", "\"0022bb\"") + third
                                    << false;
    QTest::newRow("quote in a code") << first + QByteArray(second).replace("0022bb", "0022b\"b") + third
                                     << false;
    QTest::newRow("code that is no ASCII")
        << first + QByteArray(second).replace("0022bb", "0022бб") + third << false;
    QTest::newRow("codes out of order") << first + third + second << false;
    QTest::newRow("the same code twice") << first + second + second + third << false;
    QTest::newRow("two fields") << first + "0022bb,\"Сидоров\"\n" + third << false;
    QTest::newRow("seven fields") << first + QByteArray(second).replace("\n", ",\"лишнее\"\n") + third
                                  << false;
    QTest::newRow("comma after the last field")
        << first + QByteArray(second).replace("\n", ",\n") + third << false;
    QTest::newRow("text without quotes") << QByteArray(first).replace("\"7\"", "7") + second + third << false;
    QTest::newRow("blank inside the quotes")
        << QByteArray(first).replace("\"7\"", "\"7 \"") + second + third << false;
    QTest::newRow("two blanks") << first + second + QByteArray(third).replace("П. П.", "П.  П.") << false;
    QTest::newRow("blank at the end of the line")
        << first + QByteArray(second).replace("\n", " \n") + third << false;
    QTest::newRow("tab") << first + second + QByteArray(third).replace("П. П.", "П.\tП.") << false;
    QTest::newRow("no-break space") << first + second + QByteArray(third).replace("П. П.", "П.\u00a0П.")
                                    << false;
    QTest::newRow("quote not doubled")
        << first + second + QByteArray(third).replace("П. П.", "П. \"П.") << false;
    QTest::newRow("single quotes") << first + second + QByteArray(third).replace("П. П.", "\"П.\" П.")
                                   << false;
    QTest::newRow("three quotes") << first + second + QByteArray(third).replace("П. П.", "П. \"\"\"П.")
                                  << false;
    QTest::newRow("text after the closing quote")
        << first + second + QByteArray(third).replace("П. П.\"", "П. П.\"x") << false;
    QTest::newRow("text after doubled quotes at the end")
        << first + second + QByteArray(third).replace(",\"\"\n", ",\"a\"\"x\n") << false;
    QTest::newRow("unclosed quote at the end") << first + second + "0033cc,\"\",\"\",\"\",\"\",\"\n" << false;
    QTest::newRow("bytes that are no UTF-8")
        << first + QByteArray(second).replace("Инженер", "\xFF") + third << false;
}

void TestKeyHolderFile::image()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, asWritten);
    const QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("keys.csv"));
    QVERIFY(writeFile(path, file));
    KeyHolders holders;
    QByteArray image("left over");
    QCOMPARE(KeyHolderFile::load(path, &holders, &image), KeyHolderFile::Load::Loaded);
    QVERIFY(holders == parsed(file, 1));
    // Either way the image tells the truth: encode gives the file back exactly when there is one.
    QCOMPARE(KeyHolderFile::encode(holders) == file, asWritten);
    QCOMPARE(image.isNull(), !asWritten);
    if (asWritten)
        QCOMPARE(image, file);
    for (int parts = 1; parts <= 4; ++parts) {
        KeyHolders again;
        QCOMPARE(KeyHolderFile::parseInParts(file, parts, &again), asWritten);
    }
}

void TestKeyHolderFile::noImageWithoutAFile()
{
    const QTemporaryDir dir;
    QVERIFY(dir.isValid());
    KeyHolders holders;
    holders.names.insert("0011aa", QStringLiteral("Иванов"));
    QByteArray image("left over");
    QCOMPARE(KeyHolderFile::load(dir.filePath(QStringLiteral("keys.csv")), &holders, &image),
             KeyHolderFile::Load::Missing);
    QVERIFY(image.isNull());
    QVERIFY(holders.names.isEmpty());
    QCOMPARE(KeyHolderFile::load(dir.path(), &holders, &image), KeyHolderFile::Load::Unreadable);
    QVERIFY(image.isNull());
}

void TestKeyHolderFile::saveBytes()
{
    const QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Base/KEYS/keys.csv"));
    const QByteArray bytes = writtenLines(0, 3);
    QVERIFY(KeyHolderFile::save(path, bytes));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), bytes);
    // A folder in the file's place: nothing is written, and what was there stays.
    const QString blocked = dir.filePath(QStringLiteral("blocked"));
    QVERIFY(QDir().mkpath(blocked + QStringLiteral("/kept")));
    QString error;
    QVERIFY(!KeyHolderFile::save(blocked, bytes, &error));
    QVERIFY(QDir(blocked + QStringLiteral("/kept")).exists());
    // The reason is the user's, in Russian.
    QCOMPARE(error, QStringLiteral("на месте файла папка"));
    // A file where the folder belongs: the folder is not made, and that is the reason.
    const QString plain = dir.filePath(QStringLiteral("plain"));
    QVERIFY(QFile(plain).open(QIODevice::WriteOnly));
    QVERIFY(!KeyHolderFile::save(plain + QStringLiteral("/KEYS/keys.csv"), bytes, &error));
    QCOMPARE(error, QStringLiteral("папка %1/KEYS не создана: часть пути не папка").arg(plain));
}

void TestKeyHolderFile::encodeAsBefore_data()
{
    QTest::addColumn<KeyHolders>("holders");
    const auto one = [](const QByteArray &code, const QString &name, const QString &text = QString()) {
        KeyHolders holders;
        holders.names.insert(code, name);
        if (!text.isEmpty()) {
            holders.notes.insert(code, text);
            holders.positions.insert(code, text + text);
        }
        return holders;
    };
    QTest::newRow("none") << KeyHolders();
    QTest::newRow("quotes") << one("0011aa", QStringLiteral("Иванов, \"Ваня\""), QStringLiteral("\"\"x\""));
    QTest::newRow("line breaks") << one("0011aa", QStringLiteral("a\r\nb\n"), QStringLiteral("\rc\r"));
    QTest::newRow("Cyrillic and a character beyond 16 bits")
        << one("0011aa", QStringLiteral("Пётр 😀"), QStringLiteral("😀\"ё"));
    // UTF-16 units as they are, whether they make characters or not.
    const auto units = [](std::initializer_list<char16_t> list) {
        QString text;
        for (const char16_t unit : list)
            text += QChar(unit);
        return text;
    };
    QTest::newRow("surrogates without their partner")
        << one("0011aa", units({u'a', 0xD83D}), units({0xDE00, u'b', 0xD83D, u'"', 0xD83D, 0xD83D, 0xDE00}));
    QTest::newRow("non-characters, a null, a byte-order mark")
        << one("0011aa", units({0xFFFF, 0xFFFE}), units({0xFEFF, 0, u'z'}));
    QTest::newRow("empty name, texts without a name") << [] {
        KeyHolders holders;
        holders.names.insert("0022bb", QString());
        holders.notes.insert("0011aa", QStringLiteral("никому"));
        holders.departments.insert("0022bb", QStringLiteral("Охрана"));
        holders.personnelNumbers.insert("0033cc", QStringLiteral("7"));
        return holders;
    }();
    QTest::newRow("code with a comma") << one("00,1", QStringLiteral("a"));
    QTest::newRow("code with a quote and a line break") << one("0\"1\r\n", QStringLiteral("a"));
    QTest::newRow("code with a line break") << one("0\r1", QStringLiteral("a"));
    QTest::newRow("code of Latin-1") << one("0\xE9"
                                            "1",
                                            QStringLiteral("a"));
    QTest::newRow("quoted code of Latin-1") << one("0\xE9"
                                                   ",1",
                                                   QStringLiteral("a"));
    // Enough names for the writer to write them in stretches at once.
    QTest::newRow("many, some long") << [] {
        KeyHolders holders;
        for (int n = 0; n < 20000; ++n) {
            const QByteArray code = QByteArray::number(n, 16).rightJustified(12, '0');
            holders.names.insert(code, QStringLiteral("Сотрудник %1 Иванович").arg(n));
            if (n % 3 == 0)
                holders.notes.insert(code, QStringLiteral("Примечание, \"важное\" %1").arg(n));
            if (n % 1000 == 1)
                holders.departments.insert(code, QString(5000 + n, QChar(0x0416)));
            holders.personnelNumbers.insert(code, QString::number(n));
            // Texts of codes no name has, between the names, wherever a stretch of names may end.
            if (n % 7 == 0)
                holders.positions.insert(code + "x", QStringLiteral("ничья"));
        }
        return holders;
    }();
}

void TestKeyHolderFile::encodeAsBefore()
{
    QFETCH(KeyHolders, holders);
    QCOMPARE(KeyHolderFile::encode(holders), encodedAsBefore(holders));
}

QTEST_GUILESS_MAIN(TestKeyHolderFile)
#include "tst_keyholderfile.moc"
