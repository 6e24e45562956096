/*
 * Checks how plan identifiers and key codes turn into paths, and how a file's MD4 digest is taken.
 * init() makes a fresh temporary folder the data folder, so the expected paths are built from dir.
 * The base folder is process-wide state: one test changes it, and cleanup() puts back "Base",
 * which the item-file and photograph tests spell out in their expected paths. A refused name shows
 * as an empty path, checked next to the predicate for that kind of name.
 */
#include "AppPaths.h"
#include "PlanPaths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The paths of plan folders and key holders' photographs under a program's base folder, and the legal
// forms a name from outside must have before it becomes one.
class TestPlanPaths : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void planUids_data();
    void planUids();
    void planFilesUnderTheBaseFolder_data();
    void planFilesUnderTheBaseFolder();
    void itemFiles_data();
    void itemFiles();
    void foreignFolderNamesNameNoFile_data();
    void foreignFolderNamesNameNoFile();
    void keyPhotographs_data();
    void keyPhotographs();
    void digests();

private:
    // Assigning a new object in init() destroys the previous one, and QTemporaryDir removes its
    // folder from disk when destroyed.
    std::unique_ptr<QTemporaryDir> dir;
};

void TestPlanPaths::init()
{
    dir = std::make_unique<QTemporaryDir>();
    // If this fails, QtTest does not run the test function, so no path is checked against an
    // unusable folder.
    QVERIFY(dir->isValid());
    AppPaths::setDataDir(dir->path());
}

void TestPlanPaths::cleanup()
{
    // QtTest calls this after a failed row too, so "Cache/Base" cannot leak from
    // planFilesUnderTheBaseFolder into later tests.
    setPlanBaseFolder(QStringLiteral("Base"));
}

void TestPlanPaths::planUids_data()
{
    QTest::addColumn<QString>("uid");
    QTest::addColumn<bool>("valid");
    // The legal form is a capital S and eleven digits from 0-9 and A-F, twelve characters in all.
    QTest::newRow("digits and letters") << QStringLiteral("S0123456789A") << true;
    QTest::newRow("all F") << QStringLiteral("SFFFFFFFFFFF") << true;
    QTest::newRow("lower-case s") << QStringLiteral("s0123456789A") << false;
    QTest::newRow("lower-case digit") << QStringLiteral("S0123456789a") << false;
    QTest::newRow("11 characters") << QStringLiteral("S0123456789") << false;
    QTest::newRow("13 characters") << QStringLiteral("S0123456789AB") << false;
    QTest::newRow("G") << QStringLiteral("S0123456789G") << false;
    // Has the right first letter and the right length (1 + 11), so only the check of each digit
    // can refuse it.
    QTest::newRow("climbing") << QStringLiteral("S../../../..") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestPlanPaths::planUids()
{
    QFETCH(QString, uid);
    QFETCH(bool, valid);
    QCOMPARE(isPlanUid(uid), valid);
}

void TestPlanPaths::planFilesUnderTheBaseFolder_data()
{
    QTest::addColumn<QString>("base");
    QTest::newRow("server and configurator") << QStringLiteral("Base");
    // A base of two levels must be joined as it stands, giving <data
    // folder>/Cache/Base/S0123456789A.
    QTest::newRow("operator client") << QStringLiteral("Cache/Base");
}

void TestPlanPaths::planFilesUnderTheBaseFolder()
{
    QFETCH(QString, base);
    setPlanBaseFolder(base);
    const QString folder = dir->path() + QLatin1Char('/') + base + QStringLiteral("/S0123456789A");
    QCOMPARE(planDir(QStringLiteral("S0123456789A")), folder);
    QCOMPARE(planImageFile(QStringLiteral("S0123456789A")), folder + QStringLiteral("/image.png"));
    QCOMPARE(planNameFile(QStringLiteral("S0123456789A")), folder + QStringLiteral("/name.txt"));
    QCOMPARE(keyPhotoDir(), dir->path() + QLatin1Char('/') + base + QStringLiteral("/KEYS"));
}

void TestPlanPaths::itemFiles_data()
{
    // The streamed values need the quint8 casts: QtTest asserts that each value has exactly its
    // column's type, and a plain 0 would be an int.
    QTest::addColumn<quint8>("server");
    QTest::addColumn<quint8>("console");
    QTest::addColumn<QString>("fileName");
    // Server 0 leaves the server part out: console 7 gives sPKU007.bin, while server 1 with
    // console 7 gives sPKU001-007.bin. Numbers are padded to three digits, enough for 255.
    QTest::newRow("server's own, 7") << quint8(0) << quint8(7) << QStringLiteral("sPKU007.bin");
    QTest::newRow("server's own, 200") << quint8(0) << quint8(200) << QStringLiteral("sPKU200.bin");
    QTest::newRow("server 1, console 7") << quint8(1) << quint8(7) << QStringLiteral("sPKU001-007.bin");
    QTest::newRow("server 12, console 200") << quint8(12) << quint8(200) << QStringLiteral("sPKU012-200.bin");
    QTest::newRow("server 255, console 0") << quint8(255) << quint8(0) << QStringLiteral("sPKU255-000.bin");
}

void TestPlanPaths::itemFiles()
{
    QFETCH(quint8, server);
    QFETCH(quint8, console);
    QFETCH(QString, fileName);
    QCOMPARE(planItemsFile(QStringLiteral("S0123456789A"), server, console),
             dir->path() + QStringLiteral("/Base/S0123456789A/") + fileName);
}

void TestPlanPaths::foreignFolderNamesNameNoFile_data()
{
    QTest::addColumn<QString>("plan");
    QTest::newRow("empty") << QString();
    QTest::newRow("dot") << QStringLiteral(".");
    QTest::newRow("dot dot") << QStringLiteral("..");
    QTest::newRow("climbing") << QStringLiteral("../outside");
    QTest::newRow("nested") << QStringLiteral("plan1/inner");
    // On Unix a backslash is an ordinary character in a file name, yet it is refused there as
    // well.
    QTest::newRow("backslash") << QStringLiteral("..\\outside");
    // QString counts the zero character, so this name has five characters, whereas a C string
    // would end after "plan".
    QTest::newRow("NUL") << QStringLiteral("plan") + QChar(0);
}

void TestPlanPaths::foreignFolderNamesNameNoFile()
{
    QFETCH(QString, plan);
    QVERIFY(!isPlanFolderName(plan));
    QVERIFY(planDir(plan).isEmpty());
    QVERIFY(planImageFile(plan).isEmpty());
    QVERIFY(planNameFile(plan).isEmpty());
    QVERIFY(planItemsFile(plan, 1, 1).isEmpty());
    // Server 0 takes the other form of file name, so the refusal is checked for both forms.
    QVERIFY(planItemsFile(plan, 0, 1).isEmpty());
    // The rule for folder names is wider than the one for identifiers: "plan1" passes without the
    // S and eleven digits. It also shows that the predicate does not refuse everything.
    QVERIFY(isPlanFolderName(QStringLiteral("plan1")));
}

void TestPlanPaths::keyPhotographs_data()
{
    QTest::addColumn<QString>("key");
    // An empty file name marks a code that must be refused.
    QTest::addColumn<QString>("file");
    QTest::newRow("upper case") << QStringLiteral("AB12") << QStringLiteral("ab12.jpg");
    QTest::newRow("one digit") << QStringLiteral("f") << QStringLiteral("f.jpg");
    QTest::newRow("sixteen digits") << QStringLiteral("0123456789ABCDEF")
                                    << QStringLiteral("0123456789abcdef.jpg");
    // One digit more than the longest code accepted, sixteen.
    QTest::newRow("seventeen digits") << QStringLiteral("0123456789ABCDEF0") << QString();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("climbing") << QStringLiteral("../../etc/passwd") << QString();
    QTest::newRow("dot dot") << QStringLiteral("..") << QString();
    QTest::newRow("separator") << QStringLiteral("ab/cd") << QString();
    QTest::newRow("not hexadecimal") << QStringLiteral("0x1F") << QString();
    QTest::newRow("blank") << QStringLiteral("1f ") << QString();
    // QChar::isDigit() is true for this character, so a check built on it would let the code in.
    QTest::newRow("fullwidth digit") << QStringLiteral("１") << QString();
}

void TestPlanPaths::keyPhotographs()
{
    QFETCH(QString, key);
    QFETCH(QString, file);
    QCOMPARE(isKeyCode(key), !file.isEmpty());
    // An accepted code is lower-cased for the file name: "AB12" becomes Base/KEYS/ab12.jpg under
    // the data folder.
    QCOMPARE(keyPhotoPath(key), file.isEmpty() ? QString() : dir->path() + QStringLiteral("/Base/KEYS/") + file);
}

void TestPlanPaths::digests()
{
    const QString path = dir->filePath(QStringLiteral("a.bin"));
    // The file does not exist yet; a digest that cannot be taken is an empty array.
    QVERIFY(fileDigest(path).isEmpty());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("abc");
    // Closing writes out QFile's buffer; before that, a second reader of the path might find no
    // bytes.
    file.close();
    // MD4("abc"), RFC 1320.
    QCOMPARE(fileDigest(path).toHex(), QByteArray("a448017aaf21d8525fc10ae87aa6729d"));
    QVERIFY(fileDigest(QString()).isEmpty());
    QVERIFY(fileDigest(dir->path()).isEmpty());
}

QTEST_GUILESS_MAIN(TestPlanPaths)
#include "tst_planpaths.moc"
