// The autostart entries: a desktop entry per name in "$XDG_CONFIG_HOME/autostart" that exists, is
// written (its Exec line keeping an awkward path one argument) and removed; the fake keeps the same
// contract in memory.

#include "FakeAutoStartStore.h"
#include "XdgAutoStartStore.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

// Each test gets a fresh temporary folder as its configuration home, so none touches the user's
// real autostart entries or sees those of another test.
class TestAutoStart : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void configHomeHonoured();
    void existsWriteRemove();
    void execKeepsOnePath_data();
    void execKeepsOnePath();
    void unwritableFolder();
    void fakeStore();

private:
    std::unique_ptr<QTemporaryDir> home;
    // Null when the variable was not set before the test, which differs from set but empty.
    QByteArray savedConfigHome;
};

void TestAutoStart::init()
{
    home = std::make_unique<QTemporaryDir>();
    QVERIFY(home->isValid());
    // The old value has to be taken before the next line overwrites it.
    savedConfigHome = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", home->path().toUtf8());
}

void TestAutoStart::cleanup()
{
    // An unset variable is unset again, not left as an empty one, so later tests find the
    // environment as it was.
    if (savedConfigHome.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", savedConfigHome);
}

// One store object is asked under three settings and answers differently, so the folder is worked
// out at each call and not kept from construction.
void TestAutoStart::configHomeHonoured()
{
    XdgAutoStartStore store;
    QCOMPARE(store.folder(), home->path() + QStringLiteral("/autostart"));
    // A relative value is not a configuration home: the one under the home folder is used.
    qputenv("XDG_CONFIG_HOME", "relative/config");
    QCOMPARE(store.folder(), QDir::homePath() + QStringLiteral("/.config/autostart"));
    qunsetenv("XDG_CONFIG_HOME");
    QCOMPARE(store.folder(), QDir::homePath() + QStringLiteral("/.config/autostart"));
}

void TestAutoStart::existsWriteRemove()
{
    const QString key = QStringLiteral("0f3a9c");
    XdgAutoStartStore store;
    QVERIFY(!store.exists(key));
    QVERIFY(store.remove(key)); // nothing to remove is no failure

    QVERIFY(store.write(key, QStringLiteral("/opt/torv/ClientTorv")));
    QVERIFY(store.exists(key));
    QCOMPARE(store.entryPath(key), home->path() + QStringLiteral("/autostart/0f3a9c.desktop"));
    QSettings entry(store.entryPath(key), QSettings::IniFormat);
    QCOMPARE(entry.value(QStringLiteral("Desktop Entry/Type")).toString(), QStringLiteral("Application"));
    // The name is the last part of the program's path.
    QCOMPARE(entry.value(QStringLiteral("Desktop Entry/Name")).toString(), QStringLiteral("ClientTorv"));
    QVERIFY(!store.exists(QStringLiteral("0f3a9d")));

    // Writing again replaces the entry.
    QVERIFY(store.write(key, QStringLiteral("/srv/other/ClientTorv")));
    QFile file(store.entryPath(key));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The raw bytes are searched, since QSettings would undo the quotes and escapes that the line
    // must have.
    QVERIFY(file.readAll().contains("Exec=\"/srv/other/ClientTorv\"\n"));
    file.close();

    QVERIFY(store.remove(key));
    QVERIFY(!store.exists(key));
    QVERIFY(!QFile::exists(store.entryPath(key)));
}

void TestAutoStart::execKeepsOnePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("exec");
    QTest::newRow("plain") << QStringLiteral("/opt/torv/ClientTorv") << QByteArray("Exec=\"/opt/torv/ClientTorv\"");
    QTest::newRow("blank and Cyrillic")
        << QStringLiteral("/home/ivan/АРМ Торв/ClientTorv")
        << QByteArray("Exec=\"/home/ivan/АРМ Торв/ClientTorv\"");
    // Two rules apply in turn: quoting puts a backslash before the quote and the dollar sign, then
    // the escaping of string values doubles that backslash. In the file a"b$HOME becomes
    // a\\"b\\$HOME. The percent sign is doubled so that %f is not taken for a field code.
    QTest::newRow("quote, dollar, percent")
        << QStringLiteral("/opt/a\"b$HOME%f/ClientTorv") << QByteArray("Exec=\"/opt/a\\\\\"b\\\\$HOME%%f/ClientTorv\"");
    // The line break is written as a backslash and an n, which keeps the second "Exec=" inside the
    // quoted path.
    QTest::newRow("line break cannot add a key")
        << QStringLiteral("/opt/x\nExec=/bin/sh/ClientTorv") << QByteArray("Exec=\"/opt/x\\nExec=/bin/sh/ClientTorv\"");
}

void TestAutoStart::execKeepsOnePath()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, exec);
    const QByteArray text = XdgAutoStartStore::entryText(path);
    const QList<QByteArray> lines = text.split('\n');
    QVERIFY2(lines.contains(exec), text);
    int execLines = 0;
    for (const QByteArray &line : lines)
        execLines += line.startsWith("Exec=") ? 1 : 0;
    // Finding the expected line is not enough: a second Exec line beside it would name another
    // program.
    QCOMPARE(execLines, 1);
}

// A file in the folder's place stops the write even for root, whom missing write permission would
// not.
void TestAutoStart::unwritableFolder()
{
    // A plain file where the autostart folder belongs.
    QFile blocker(home->filePath(QStringLiteral("autostart")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    XdgAutoStartStore store;
    QVERIFY(!store.write(QStringLiteral("k"), QStringLiteral("/opt/torv/ClientTorv")));
    QVERIFY(!store.exists(QStringLiteral("k")));
    // A name is one file of the folder, never a path.
    XdgAutoStartStore other(home->filePath(QStringLiteral("entries")));
    // Taken as a path, "../k" would lead out of "entries" and create k.desktop in the home folder,
    // which the next line looks for.
    QVERIFY(!other.write(QStringLiteral("../k"), QStringLiteral("/opt/torv/ClientTorv")));
    QVERIFY(!QFile::exists(home->filePath(QStringLiteral("k.desktop"))));
}

void TestAutoStart::fakeStore()
{
    FakeAutoStartStore store;
    QVERIFY(!store.exists(QStringLiteral("k")));
    QVERIFY(store.write(QStringLiteral("k"), QStringLiteral("/opt/torv/ClientTorv")));
    QVERIFY(store.exists(QStringLiteral("k")));
    QCOMPARE(store.entries.value(QStringLiteral("k")), QStringLiteral("/opt/torv/ClientTorv"));
    QVERIFY(store.remove(QStringLiteral("k")));
    QVERIFY(!store.exists(QStringLiteral("k")));
    // Set once the entry is gone, so the last check shows that a refused write stores nothing.
    store.refusing = true;
    QVERIFY(!store.write(QStringLiteral("k"), QStringLiteral("/opt/torv/ClientTorv")));
    QVERIFY(!store.exists(QStringLiteral("k")));
}

QTEST_GUILESS_MAIN(TestAutoStart)
#include "tst_autostart.moc"
