// The access-level names: the file "Base/KEYS/levels.csv" as it is read and written, the built-in
// names, the model's rows, the selector items, and the rules for adding and removing names.

#include "AppPaths.h"
#include "BmLevel.h"
#include "KeyFiles.h"
#include "LogCapture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Names = QMap<quint8, QString>;

// Makes the KEYS folder first, since init() creates only "Base". The result of mkpath is not
// looked at: if the folder is missing, opening the file fails and false comes back.
bool writeLevelsFile(const QByteArray &content)
{
    QDir().mkpath(AppPaths::dataPath(QStringLiteral("Base/KEYS")));
    QFile file(BmLevel::filePath());
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A file that cannot be opened gives an empty array, the same as an empty file, so callers compare
// with real content.
QByteArray readLevelsFile()
{
    QFile file(BmLevel::filePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Each test function, and each row of a data-driven one, starts from a fresh data folder, because
// Qt Test runs init() before it. Models are made inside the tests, so names pass from one model to
// another only through the levels file.
class TestBmLevel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void reading_data();
    void reading();
    void missingFile();
    void modelRowsAndTexts();
    void writing();
    void namesWithQuotesComeBack();
    void adding_data();
    void adding();
    void removingBuiltInLevel();
    void failedSave();

private:
    std::unique_ptr<QTemporaryDir> dir;
};

void TestBmLevel::init()
{
    // The new folder exists before the assignment destroys the previous one, and the data path
    // must then be moved to it.
    dir = std::make_unique<QTemporaryDir>();
    AppPaths::setDataDir(dir->path());
    // Only "Base" is made, not KEYS inside it, so a save in a test that wrote no file has to make
    // that folder itself.
    QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("Base")));
}

void TestBmLevel::reading_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<Names>("names");
    // Levels 0 to 2 are expected in the rows below even where the file leaves them out; a line of
    // the file replaces the built-in name of its own number only.
    const Names builtIn{{0, "+/+"}, {1, "+/-"}, {2, "-/+"}};
    QTest::newRow("empty file") << QByteArray() << builtIn;
    QTest::newRow("only level 1 named")
        << QByteArray("1,\"Вход с улицы\"\n") << Names{{0, "+/+"}, {1, "Вход с улицы"}, {2, "-/+"}};
    QTest::newRow("300 is skipped, not taken as 44")
        << QByteArray("300,\"Склад\"\n44,\"Гараж\"\n")
        << Names{{0, "+/+"}, {1, "+/-"}, {2, "-/+"}, {44, "Гараж"}};
    // Pins both ends of the range: 99 is the highest number taken, and a negative number is
    // dropped rather than wrapped.
    QTest::newRow("100 and -1 skipped, 99 taken")
        << QByteArray("100,\"Сто\"\n-1,\"Минус\"\n99,\"Последний\"\n")
        << Names{{0, "+/+"}, {1, "+/-"}, {2, "-/+"}, {99, "Последний"}};
    // The last line also ends in a carriage return and line feed, which must not become part of
    // the name.
    QTest::newRow("number alone and text number skipped")
        << QByteArray("7\nсемь,\"Семь\"\n8,\"Восемь\"\r\n")
        << Names{{0, "+/+"}, {1, "+/-"}, {2, "-/+"}, {8, "Восемь"}};
    // Level 5 is missing from the expected names: nothing but white space follows its comma. The
    // blanks around 12 are ignored, and the runs inside its name shrink to single spaces.
    QTest::newRow("white space simplified")
        << QByteArray("  5 , \r\n 12 ,\"Бухгалтерия   и  \t касса\"\r\n")
        << Names{{0, "+/+"}, {1, "+/-"}, {2, "-/+"}, {12, "Бухгалтерия и касса"}};
    // A quoted empty name counts as a name, unlike the bare 5 of the row above.
    QTest::newRow("empty name taken")
        << QByteArray("6,\"\"\n") << Names{{0, "+/+"}, {1, "+/-"}, {2, "-/+"}, {6, ""}};
    QTest::newRow("later line replaces earlier") << QByteArray("3,\"Первый\"\n3,\"Второй\"\n")
                                                 << Names{{0, "+/+"}, {1, "+/-"}, {2, "-/+"}, {3, "Второй"}};
    QTest::newRow("file names level 0")
        << QByteArray("0,\"Везде\"\n") << Names{{0, "Везде"}, {1, "+/-"}, {2, "-/+"}};
}

void TestBmLevel::reading()
{
    QFETCH(QByteArray, file);
    QFETCH(Names, names);
    QVERIFY(writeLevelsFile(file));
    BmLevel model;
    model.load();
    QCOMPARE(model.levelNames(), names);
    QCOMPARE(model.rowCount(), names.size());
}

void TestBmLevel::missingFile()
{
    BmLevel model;
    model.load();
    QCOMPARE(model.levelNames(), (Names{{0, "+/+"}, {1, "+/-"}, {2, "-/+"}}));
    // Loading without a file falls back to the built-in names and must not create the file.
    QVERIFY(!QFile::exists(BmLevel::filePath()));
}

void TestBmLevel::modelRowsAndTexts()
{
    QVERIFY(writeLevelsFile("7,\"Склад\"\n"));
    BmLevel model;
    model.load();
    QCOMPARE(model.columnCount(), 2);
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("№"));
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Название"));
    QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
    // Rows follow the level numbers, so 0, 1 and 2 take rows 0 to 2 and level 7 lands in row 3.
    QCOMPARE(model.data(model.index(3, 0)).toInt(), 7);
    QCOMPARE(model.data(model.index(3, 1)).toString(), QStringLiteral("Склад"));
    QCOMPARE(model.data(model.index(3, 0), Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    QVERIFY(!model.data(model.index(3, 1), Qt::TextAlignmentRole).isValid());
    QVERIFY(!model.flags(model.index(3, 1)).testFlag(Qt::ItemIsEditable));
    QCOMPARE(model.levelOfRow(3), 7);
    // Row 4 is one past the last, and -1 cannot be mistaken for a level.
    QCOMPARE(model.levelOfRow(4), -1);
    // The selector has one item ahead of the levels, so an item's index is its row plus one: level
    // 7 is row 3 but item 4.
    QCOMPARE(model.levelTexts(), (QStringList{"Запрет", "0 (+/+)", "1 (+/-)", "2 (-/+)", "7 (Склад)"}));
}

void TestBmLevel::writing()
{
    BmLevel model;
    model.load();
    QVERIFY(model.addLevel(10, QStringLiteral("Серверная")));
    QVERIFY(model.save());
    // Built-in names are written too, in number order: 10 comes after 2, where sorting as text
    // would put it before.
    QCOMPARE(readLevelsFile(),
             QStringLiteral("0,\"+/+\"\n1,\"+/-\"\n2,\"-/+\"\n10,\"Серверная\"\n").toUtf8());
}

void TestBmLevel::namesWithQuotesComeBack()
{
    // A name holding a quote and a comma is written with its quotes doubled, so it is not cut on reading.
    const QString name = QStringLiteral("Цех \"Север\", 2 этаж");
    BmLevel model;
    model.load();
    QVERIFY(model.addLevel(4, name));
    QVERIFY(model.save());
    // The raw bytes are checked as well as the round trip, which would also pass if writer and
    // reader shared the same wrong quoting.
    QVERIFY(readLevelsFile().contains("4,\"Цех \"\"Север\"\", 2 этаж\"\n"));
    BmLevel reread;
    reread.load();
    QCOMPARE(reread.levelNames().value(4), name);
}

void TestBmLevel::adding_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("added");
    QTest::newRow("new number and name") << 7 << QStringLiteral("Склад") << true;
    QTest::newRow("name of level 0") << 7 << QStringLiteral("+/+") << false;
    QTest::newRow("name of a level of the file") << 7 << QStringLiteral("Касса") << false;
    QTest::newRow("number of the file already named") << 3 << QStringLiteral("Склад") << false;
    QTest::newRow("built-in number already named") << 1 << QStringLiteral("Склад") << false;
    // Names are compared with case, so this one does not clash with the name in the file.
    QTest::newRow("name in other case") << 7 << QStringLiteral("КАССА") << true;
    // An empty name may be added, matching the quoted empty name that reading accepts.
    QTest::newRow("empty name") << 8 << QString() << true;
    QTest::newRow("above 99") << 100 << QStringLiteral("Сто") << false;
}

void TestBmLevel::adding()
{
    QFETCH(int, number);
    QFETCH(QString, name);
    QFETCH(bool, added);
    QVERIFY(writeLevelsFile("3,\"Касса\"\n"));
    BmLevel model;
    model.load();
    const Names before = model.levelNames();
    // The cast loses nothing for these numbers: 100 still fits in 8 bits, so its refusal comes
    // from addLevel and not from wrapping.
    QCOMPARE(model.addLevel(quint8(number), name), added);
    if (!added)
        QCOMPARE(model.levelNames(), before);
    else
        QCOMPARE(model.levelNames().value(quint8(number)), name);
}

void TestBmLevel::removingBuiltInLevel()
{
    BmLevel model;
    model.load();
    QVERIFY(model.addLevel(5, QStringLiteral("Гараж")));
    QVERIFY(model.removeLevels({1, 5}));
    // Level 1 is already gone, so removing it again reports that nothing was removed.
    QVERIFY(!model.removeLevels({1}));
    QVERIFY(model.save());
    QCOMPARE(readLevelsFile(), QByteArray("0,\"+/+\"\n2,\"-/+\"\n"));
    // At the next start level 1 has its built-in name again.
    BmLevel reread;
    reread.load();
    QCOMPARE(reread.levelNames(), (Names{{0, "+/+"}, {1, "+/-"}, {2, "-/+"}}));
}

void TestBmLevel::failedSave()
{
    // Without the program's "Base" folder the save fails with the writers' message; nothing is made.
    QVERIFY(QDir(dir->path()).rmdir(QStringLiteral("Base")));
    BmLevel model;
    model.load();
    QVERIFY(model.addLevel(9, QStringLiteral("Лаборатория")));
    LogCapture log;
    QVERIFY(!model.save());
    QCOMPARE(log.messages(), QStringList{saveErrorText.arg(BmLevel::filePath())});
    QVERIFY(!QDir(AppPaths::dataPath(QStringLiteral("Base"))).exists());
    // A failed save leaves the added name in the model, so the user's change is not lost with it.
    QCOMPARE(model.levelNames().value(9), QStringLiteral("Лаборатория"));

    // A plain file where the KEYS folder belongs: no folder can be made, the save fails again.
    QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("Base")));
    QFile blocker(AppPaths::dataPath(QStringLiteral("Base/KEYS")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    log.clear();
    QVERIFY(!model.save());
    // Only this message is counted here, so other messages in the log would not fail the test,
    // unlike the whole-list comparison above.
    QCOMPARE(log.count(saveErrorText.arg(BmLevel::filePath())), 1);
}

QTEST_GUILESS_MAIN(TestBmLevel)
#include "tst_bmlevel.moc"
