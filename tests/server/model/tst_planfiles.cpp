/*
 * Checks how plan folder names, console numbers and key codes become file paths under Base, and
 * how plan files become MD4 digests. Before a test row runs, init makes a new temporary folder and
 * points AppPaths at it, so the server functions and the helpers planDir and writePlanFile work on
 * the same tree. Digest tests write known bytes, ask the server for the digest and compare it with
 * ReferenceMd4. That class is itself held against published vectors in the tests declared first,
 * so a fault in it shows up there.
 */
#include "AppPaths.h"
#include "KeyPhotoFile.h"
#include "PlanFiles.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <array>

namespace {

// A plain MD4 (RFC 1320) written for this test, so the server's digests are checked against a
// computation that does not share its code.
class ReferenceMd4
{
public:
    // Pads a copy of the message to whole 64-byte blocks, folds each block into four 32-bit words
    // and returns those words as 16 bytes. An empty message still yields one block of padding and
    // so a full digest.
    static QByteArray digest(const QByteArray &message)
    {
        std::array<quint32, 4> h = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
        QByteArray data = message;
        // The length counts the bits of the message without its padding, so "abc" gives 24.
        const quint64 bitLength = quint64(message.size()) * 8;
        data.append(char(0x80));
        // Padding stops 8 bytes short of a block to leave room for the length. A 55-byte message
        // reaches 56 with the 0x80 byte and fits one block; a 56-byte message becomes 57, is
        // filled up to 120 and takes two.
        while (data.size() % 64 != 56)
            data.append(char(0));
        // The length goes in low byte first; for "abc" the first of the eight bytes is 0x18 and
        // the rest are 0.
        for (int i = 0; i < 8; ++i)
            data.append(char((bitLength >> (8 * i)) & 0xFF));
        for (int block = 0; block < data.size(); block += 64) {
            quint32 x[16];
            for (int i = 0; i < 16; ++i) {
                const auto *p = reinterpret_cast<const uchar *>(data.constData() + block + 4 * i);
                // Joining the bytes by hand gives little-endian words on any host. The bytes must
                // be read as uchar, because a signed char of 0x80 or more would spread its sign
                // into the upper bits. The first word of padded "abc" is 0x80636261.
                x[i] = quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
            }
            // The rounds change these copies only; h keeps the state before the block, which is
            // added back at the end.
            quint32 a = h[0], b = h[1], c = h[2], d = h[3];
            // In these lambdas x is a parameter and hides the array of message words.
            const auto f = [](quint32 x, quint32 y, quint32 z) { return (x & y) | (~x & z); };
            const auto g = [](quint32 x, quint32 y, quint32 z) { return (x & y) | (x & z) | (y & z); };
            const auto hh = [](quint32 x, quint32 y, quint32 z) { return x ^ y ^ z; };
            // The shifts passed in lie between 3 and 19, so 32 - s never reaches 32, which would
            // be undefined for a 32-bit value.
            const auto rotl = [](quint32 v, int s) { return (v << s) | (v >> (32 - s)); };
            static const int r1[4] = {3, 7, 11, 19}, r2[4] = {3, 5, 9, 13}, r3[4] = {3, 9, 11, 15};
            for (int i = 0; i < 16; ++i) {
                const quint32 t = rotl(a + f(b, c, d) + x[i], r1[i % 4]);
                // The order matters: each register takes its neighbour's old value before that
                // neighbour is overwritten.
                a = d, d = c, c = b, b = t;
            }
            static const int k2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
            for (int i = 0; i < 16; ++i) {
                const quint32 t = rotl(a + g(b, c, d) + x[k2[i]] + 0x5a827999u, r2[i % 4]);
                a = d, d = c, c = b, b = t;
            }
            // The third round takes the words in the order of their bit-reversed indexes: step 3,
            // binary 0011, reads word 12, binary 1100.
            static const int k3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
            for (int i = 0; i < 16; ++i) {
                const quint32 t = rotl(a + hh(b, c, d) + x[k3[i]] + 0x6ed9eba1u, r3[i % 4]);
                a = d, d = c, c = b, b = t;
            }
            // Unsigned addition wraps at 32 bits, as MD4 requires, and the sum is the starting
            // state of the next block.
            h[0] += a, h[1] += b, h[2] += c, h[3] += d;
        }
        QByteArray out;
        // The words leave low byte first, the same order in which the message words were read.
        for (const quint32 v : h)
            for (int i = 0; i < 4; ++i)
                out.append(char((v >> (8 * i)) & 0xFF));
        return out;
    }
};

// The bytes differ from run to run, so callers must compare against a digest computed from the
// same array, not against a constant.
QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

} // namespace

// QtTest runs the private slots in the order of declaration and calls a test once for each row of
// the slot with the same name plus _data. The helpers below them are not slots, so they are not
// taken for tests.
class TestPlanFiles : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void referenceMatchesRfcVectors_data();
    void referenceMatchesRfcVectors();
    void nameDigestOfFileContents_data();
    void nameDigestOfFileContents();
    void itemPaths_data();
    void itemPaths();
    void imageDigestIsCachedOnlyWhenRead();
    void itemDigestsPerConsole();
    void foreignFolderNamesNameNoFile_data();
    void foreignFolderNamesNameNoFile();
    void planFiles();
    void keyPhotographs_data();
    void keyPhotographs();

private:
    // The name is joined without a check, which lets a test also create nested folders such as
    // plan1/inner.
    QString planDir(const QString &plan) const { return dir->filePath(QStringLiteral("Base/") + plan); }
    void writePlanFile(const QString &plan, const QString &name, const QByteArray &bytes);

    // Assigning a new QTemporaryDir destroys the previous one, and with it the files of the
    // previous row.
    std::unique_ptr<QTemporaryDir> dir;
};

void TestPlanFiles::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    AppPaths::setDataDir(dir->path());
}

// Creates the folder when needed and replaces an existing file, since WriteOnly truncates. A
// failed check here marks the test as failed but returns only from this helper; the caller goes
// on.
void TestPlanFiles::writePlanFile(const QString &plan, const QString &name, const QByteArray &bytes)
{
    QVERIFY(QDir().mkpath(planDir(plan)));
    QFile file(planDir(plan) + QLatin1Char('/') + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

void TestPlanFiles::referenceMatchesRfcVectors_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("hex");
    QTest::newRow("empty") << QByteArray() << QByteArray("31d6cfe0d16ae931b73c59d7e0c089c0");
    QTest::newRow("a") << QByteArray("a") << QByteArray("bde52cb31de33e46245e05fbdbd6fb24");
    QTest::newRow("abc") << QByteArray("abc") << QByteArray("a448017aaf21d8525fc10ae87aa6729d");
    QTest::newRow("message digest") << QByteArray("message digest")
                                    << QByteArray("d9130a8164549fe818874806e1c7014b");
    QTest::newRow("alphabet") << QByteArray("abcdefghijklmnopqrstuvwxyz")
                              << QByteArray("d79e1c308aa5bbcdeea8ed63df412da9");
    // This message of 62 bytes and the next one of 80 need a second block, so they also check that
    // the state carries over.
    QTest::newRow("alphanumeric") << QByteArray(
                                         "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")
                                  << QByteArray("043f8582f241db351ce627e153e7f0e4");
    QTest::newRow("digits x8") << QByteArray("1234567890").repeated(8)
                               << QByteArray("e33b4ddc9c38f2199c3e7b164fcc0536");
}

void TestPlanFiles::referenceMatchesRfcVectors()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, hex);
    QCOMPARE(ReferenceMd4::digest(message).toHex(), hex);
}

void TestPlanFiles::nameDigestOfFileContents_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("rfc abc") << QByteArray("abc");
    // The digest covers the UTF-8 bytes in the file, 34 here for 18 characters.
    QTest::newRow("russian name") << QStringLiteral("План первого этажа").toUtf8();
    QTest::newRow("55 bytes (one block)") << randomBytes(55);
    QTest::newRow("56 bytes (two blocks)") << randomBytes(56);
    // A full block of data is followed by a block that holds nothing but padding.
    QTest::newRow("64 bytes") << randomBytes(64);
    QTest::newRow("large binary") << randomBytes(300000);
}

void TestPlanFiles::nameDigestOfFileContents()
{
    QFETCH(QByteArray, contents);
    writePlanFile(QStringLiteral("plan1"), QStringLiteral("name.txt"), contents);
    const QByteArray digest = planNameHash(QStringLiteral("plan1"));
    // The empty file must also give 16 bytes; this is what tells it from a missing file, whose
    // digest is empty.
    QCOMPARE(digest.size(), 16);
    QCOMPARE(digest.toHex(), ReferenceMd4::digest(contents).toHex());
    // A missing name text, or one that cannot be opened (a folder in its place), has no digest.
    QVERIFY(planNameHash(QStringLiteral("plan2")).isEmpty());
    QVERIFY(QDir().mkpath(planDir(QStringLiteral("plan3")) + QStringLiteral("/name.txt")));
    QVERIFY(planNameHash(QStringLiteral("plan3")).isEmpty());
}

void TestPlanFiles::itemPaths_data()
{
    QTest::addColumn<quint32>("console");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("5") << 5u << QStringLiteral("sPKU005.bin");
    // The file number is the console number modulo 256: 261 - 256 = 5. In the last row the low
    // byte 0x78 gives 120.
    QTest::newRow("261 names the same file as 5") << 261u << QStringLiteral("sPKU005.bin");
    QTest::newRow("0") << 0u << QStringLiteral("sPKU000.bin");
    QTest::newRow("42") << 42u << QStringLiteral("sPKU042.bin");
    QTest::newRow("200") << 200u << QStringLiteral("sPKU200.bin");
    QTest::newRow("255") << 255u << QStringLiteral("sPKU255.bin");
    QTest::newRow("0x12345678") << 0x12345678u << QStringLiteral("sPKU120.bin");
}

// No folder or file is created here, so the path must come from the names alone.
void TestPlanFiles::itemPaths()
{
    QFETCH(quint32, console);
    QFETCH(QString, fileName);
    QCOMPARE(sPkuPath(QStringLiteral("A1B2"), console),
             dir->path() + QStringLiteral("/Base/A1B2/") + fileName);
}

// The caller owns the cache, keyed by plan name. An entry, once made, is returned without regard
// to the disk, so a new picture shows only through a new map.
void TestPlanFiles::imageDigestIsCachedOnlyWhenRead()
{
    const QString plan = QStringLiteral("plan1");
    QMap<QString, QByteArray> cache;
    QVERIFY(QDir().mkpath(planDir(plan)));

    // A missing picture is not cached: the next call looks at the disk again.
    QVERIFY(planImageHash(cache, plan).isEmpty());
    QVERIFY(cache.isEmpty());

    const QByteArray first = randomBytes(5000);
    writePlanFile(plan, QStringLiteral("image.png"), first);
    QCOMPARE(planImageHash(cache, plan), ReferenceMd4::digest(first));
    QCOMPARE(cache.value(plan), ReferenceMd4::digest(first));

    // A replaced picture keeps its old digest while the cache lives, even once it is gone.
    writePlanFile(plan, QStringLiteral("image.png"), randomBytes(7000));
    QCOMPARE(planImageHash(cache, plan), ReferenceMd4::digest(first));
    QVERIFY(QFile::remove(planDir(plan) + QStringLiteral("/image.png")));
    QCOMPARE(planImageHash(cache, plan), ReferenceMd4::digest(first));

    // A fresh cache reads the disk.
    const QByteArray second = randomBytes(100);
    writePlanFile(plan, QStringLiteral("image.png"), second);
    QMap<QString, QByteArray> fresh;
    QCOMPARE(planImageHash(fresh, plan), ReferenceMd4::digest(second));
    QCOMPARE(fresh.keys(), QStringList{plan});
}

void TestPlanFiles::itemDigestsPerConsole()
{
    const QString plan = QStringLiteral("plan1");
    const QByteArray five = randomBytes(1000), two = randomBytes(33);
    writePlanFile(plan, QStringLiteral("sPKU005.bin"), five);
    writePlanFile(plan, QStringLiteral("sPKU200.bin"), two);

    QVERIFY(planPkuHashes(plan, {}).isEmpty());

    const QMap<quint8, QByteArray> hashes = planPkuHashes(plan, {5, 7, 200});
    // QMap returns its keys in ascending order. Console 7 has no file but keeps its key, so the
    // null value checked below is an entry and not a missing one.
    QCOMPARE(hashes.keys(), (QList<quint8>{5, 7, 200}));
    QCOMPARE(hashes.value(5), ReferenceMd4::digest(five));
    QCOMPARE(hashes.value(200), ReferenceMd4::digest(two));
    QVERIFY(hashes.value(7).isNull());

    // The item files are read again on every call.
    const QByteArray changed = randomBytes(10);
    writePlanFile(plan, QStringLiteral("sPKU005.bin"), changed);
    QCOMPARE(planPkuHashes(plan, {5}).value(5), ReferenceMd4::digest(changed));
}

void TestPlanFiles::foreignFolderNamesNameNoFile_data()
{
    QTest::addColumn<QString>("plan");
    QTest::newRow("empty") << QString();
    QTest::newRow("dot") << QStringLiteral(".");
    QTest::newRow("dot dot") << QStringLiteral("..");
    QTest::newRow("climbing") << QStringLiteral("../outside");
    QTest::newRow("nested") << QStringLiteral("plan1/inner");
    QTest::newRow("backslash") << QStringLiteral("..\\outside");
}

// Each row gets real files at the places its name could lead to, so an empty result means that the
// name was refused and not that nothing was there. For example, Base/../outside would reach
// outside/name.txt.
void TestPlanFiles::foreignFolderNamesNameNoFile()
{
    QFETCH(QString, plan);
    // Files that such a name would reach, were it used as a path.
    writePlanFile(QStringLiteral("plan1/inner"), QStringLiteral("name.txt"), "inner");
    QVERIFY(QDir().mkpath(dir->filePath(QStringLiteral("outside"))));
    for (const QString &name : {QStringLiteral("Base/name.txt"), QStringLiteral("name.txt"),
                                QStringLiteral("outside/name.txt"), QStringLiteral("Base/image.png"),
                                QStringLiteral("outside/image.png"), QStringLiteral("outside/sPKU001.bin")}) {
        QFile file(dir->filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
    }

    QVERIFY(!isPlanFolderName(plan));
    QVERIFY(sPkuPath(plan, 1).isEmpty());
    QVERIFY(planNameHash(plan).isEmpty());
    QMap<QString, QByteArray> cache;
    QVERIFY(planImageHash(cache, plan).isEmpty());
    QVERIFY(cache.isEmpty());
    // This holds for a missing entry as well as for an empty digest.
    QVERIFY(planPkuHashes(plan, {1}).value(1).isEmpty());
    QVERIFY(!planExists(plan));
    QVERIFY(planNameFile(plan).isEmpty());
    QVERIFY(planImageFile(plan).isEmpty());
    // An ordinary name must pass, or a check that refuses everything would satisfy this test.
    QVERIFY(isPlanFolderName(QStringLiteral("plan1")));
}

// A plan exists once name.txt is there, even with no bytes in it; a picture alone is not enough.
void TestPlanFiles::planFiles()
{
    const QString plan = QStringLiteral("S0123456789A");
    QVERIFY(!planExists(plan));
    writePlanFile(plan, QStringLiteral("image.png"), "png");
    QVERIFY(!planExists(plan));
    writePlanFile(plan, QStringLiteral("name.txt"), QByteArray());
    QVERIFY(planExists(plan));
    QCOMPARE(planNameFile(plan), dir->path() + QStringLiteral("/Base/S0123456789A/name.txt"));
    QCOMPARE(planImageFile(plan), dir->path() + QStringLiteral("/Base/S0123456789A/image.png"));
}

// An empty file name marks a key that must be refused. Accepted keys have 1 to 16 hexadecimal
// digits and give a lower-case file name.
void TestPlanFiles::keyPhotographs_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("file");
    QTest::newRow("upper case") << QStringLiteral("0A1B") << QStringLiteral("0a1b.jpg");
    QTest::newRow("one digit") << QStringLiteral("f") << QStringLiteral("f.jpg");
    QTest::newRow("sixteen digits") << QStringLiteral("0123456789ABCDEF")
                                    << QStringLiteral("0123456789abcdef.jpg");
    QTest::newRow("seventeen digits") << QStringLiteral("0123456789ABCDEF0") << QString();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("climbing") << QStringLiteral("../../etc/passwd") << QString();
    QTest::newRow("dot dot") << QStringLiteral("..") << QString();
    QTest::newRow("separator") << QStringLiteral("ab/cd") << QString();
    QTest::newRow("not hexadecimal") << QStringLiteral("0x1F") << QString();
    QTest::newRow("blank") << QStringLiteral("1f ") << QString();
    // Unicode counts this character as a digit, so a test by character class alone would let it
    // through.
    QTest::newRow("fullwidth digit") << QStringLiteral("１") << QString();
}

void TestPlanFiles::keyPhotographs()
{
    QFETCH(QString, key);
    QFETCH(QString, file);
    QCOMPARE(isKeyCode(key), !file.isEmpty());
    // The photograph is never created, so the path is expected whether or not the file exists.
    QCOMPARE(keyPhotoFile(key),
             file.isEmpty() ? QString() : dir->path() + QStringLiteral("/Base/KEYS/") + file);
}

QTEST_GUILESS_MAIN(TestPlanFiles)
#include "tst_planfiles.moc"
