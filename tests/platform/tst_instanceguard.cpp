// The single-instance guard: the key of a program file, one holder per key among live processes, a
// holder that crashed never blocks the next claim, and a lock that cannot be made or taken over (the
// temporary folder missing, not a folder, closed to the account, another account's lock left behind) is
// a failure that names its causes and fixes, never a claim held elsewhere nor a lock in another folder.

#include "FakeInstanceGuard.h"
#include "LockFileInstanceGuard.h"
#include "TestFolders.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opening shared by the full failure texts below. The tests append the cause to it and compare
// whole messages, so a change of wording in the guard has to be made here too.
const QString couldNotTell = QStringLiteral("Не удалось проверить, не выполняется ли программа уже: ");

// Creates the folder with its missing parents, but sets the mode of the last one only. mkpath()
// also succeeds on a folder that exists, so a second call just changes the mode, as
// asAnotherAccount() does to open folders up.
bool makeFolder(const QString &path, mode_t mode)
{
    // chmod() is not filtered by the umask: 01777 stays 01777, where a mode given at creation
    // under umask 022 would lose its write bits for group and others.
    return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

} // namespace

class TestInstanceGuard : public QObject
{
    Q_OBJECT

private slots:
    void programKey_data();
    void programKey();
    void oneHolderPerKey();
    void otherKeysAreFree();
    void anotherProcessHolds();
    void crashedHolderDoesNotBlock();
    void lockCannotBeMade_data();
    void lockCannotBeMade();
    void asAnotherAccount_data();
    void asAnotherAccount();
    void fakeGuard();

private:
    // The helper is looked for beside the test binary. It takes a folder and a key, prints "held"
    // and keeps running until killed, or prints "refused", with a "failure: " line if there is a
    // reason, and exits with 1.
    QString holderPath() const
    {
        return QCoreApplication::applicationDirPath() + QStringLiteral("/torv_instanceholder");
    }
};

void TestInstanceGuard::programKey_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("samePath");
    // Whether the two paths must give one key; in the rows with false, samePath is in fact a
    // different program.
    QTest::addColumn<bool>("same");
    QTest::newRow("letter case does not count")
        << QStringLiteral("/opt/torv/TorvPass") << QStringLiteral("/OPT/Torv/torvpass") << true;
    // Fails if only ASCII letters are folded to one case.
    QTest::newRow("Cyrillic folder in other case")
        << QStringLiteral("/srv/Пропуска/TorvPass") << QStringLiteral("/srv/ПРОПУСКА/TorvPass") << true;
    QTest::newRow("another folder") << QStringLiteral("/opt/torv/TorvPass")
                                    << QStringLiteral("/opt/torv2/TorvPass") << false;
    QTest::newRow("another program") << QStringLiteral("/opt/torv/TorvPass")
                                     << QStringLiteral("/opt/torv/TorvSetup") << false;
}

void TestInstanceGuard::programKey()
{
    QFETCH(QString, path);
    QFETCH(QString, samePath);
    QFETCH(bool, same);
    const QString key = InstanceGuard::programKey(path);
    // The key becomes the name of the lock file (key + ".lock"), so it must hold nothing but
    // lowercase hex digits: no slash, space or letter from the path.
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(key).hasMatch());
    QCOMPARE(InstanceGuard::programKey(samePath) == key, same);
}

// Two guard objects in one process stand for two instances, so the lock must refuse a second
// object and not just a second process. The lock file exists while the key is held and goes with
// release().
void TestInstanceGuard::oneHolderPerKey()
{
    QTemporaryDir folder;
    const QString key = InstanceGuard::programKey(QStringLiteral("/opt/torv/TorvPass"));
    LockFileInstanceGuard first(folder.path());
    LockFileInstanceGuard second(folder.path());
    QVERIFY(first.claim(key));
    QVERIFY(first.holds());
    QVERIFY(QFile::exists(first.lockFilePath(key)));
    QVERIFY(!second.claim(key));
    QVERIFY(!second.holds());
    first.release();
    QVERIFY(!first.holds());
    QVERIFY(!QFile::exists(first.lockFilePath(key)));
    QVERIFY(second.claim(key));
}

void TestInstanceGuard::otherKeysAreFree()
{
    QTemporaryDir folder;
    LockFileInstanceGuard first(folder.path());
    LockFileInstanceGuard second(folder.path());
    QVERIFY(first.claim(InstanceGuard::programKey(QStringLiteral("/opt/a/TorvPass"))));
    QVERIFY(second.claim(InstanceGuard::programKey(QStringLiteral("/opt/b/TorvPass"))));
    // A guard holds one key: claiming another gives the first up.
    QVERIFY(first.claim(InstanceGuard::programKey(QStringLiteral("/opt/c/TorvPass"))));
    LockFileInstanceGuard third(folder.path());
    // Succeeds only because the first guard gave up /opt/a when it claimed /opt/c; the guard
    // itself is still alive and was never released by hand.
    QVERIFY(third.claim(InstanceGuard::programKey(QStringLiteral("/opt/a/TorvPass"))));
}

void TestInstanceGuard::anotherProcessHolds()
{
    QTemporaryDir folder;
    const QString key = InstanceGuard::programKey(QStringLiteral("/opt/torv/TorvPass"));
    LockFileInstanceGuard mine(folder.path());
    QVERIFY(mine.claim(key));
    QProcess holder;
    holder.start(holderPath(), {folder.path(), key});
    // A holder that wrongly got the key would keep running, so this wait would time out instead of
    // hanging the test.
    QVERIFY(holder.waitForFinished(10000));
    QCOMPARE(holder.readAllStandardOutput().trimmed(), QByteArray("refused"));
    QCOMPARE(holder.exitCode(), 1);
}

void TestInstanceGuard::crashedHolderDoesNotBlock()
{
    QTemporaryDir folder;
    const QString key = InstanceGuard::programKey(QStringLiteral("/opt/torv/TorvPass"));
    QProcess holder;
    holder.start(holderPath(), {folder.path(), key});
    // Waits for the holder's word before claiming here; otherwise this process could take the key
    // first and the holder would be the one refused.
    QVERIFY(holder.waitForReadyRead(10000));
    QCOMPARE(holder.readAllStandardOutput().trimmed(), QByteArray("held"));

    LockFileInstanceGuard mine(folder.path());
    // Shows that the lock works while the holder lives, so the later success can only come from
    // its death.
    QVERIFY(!mine.claim(key));
    holder.kill(); // SIGKILL: the holder gets no chance to give the key up
    // Until the killed child is reaped its PID still exists, and the guard might take the holder
    // for a live one.
    QVERIFY(holder.waitForFinished(10000));
    // The leftover file must be there, or the claim below would find a free folder and prove
    // nothing about taking over a dead holder's lock.
    QVERIFY(QFile::exists(mine.lockFilePath(key)));
    QVERIFY(mine.claim(key));
}

void TestInstanceGuard::lockCannotBeMade_data()
{
    QTest::addColumn<QString>("cause");
    QTest::newRow("TMPDIR not there") << "missing";
    QTest::newRow("TMPDIR not there, relative") << "relative";
    QTest::newRow("a file in the folder's place") << "file";
}

// As root, for whom every folder is writable: where the folder cannot hold a lock the claim fails with why,
// and no lock goes to the working folder or "/".
void TestInstanceGuard::lockCannotBeMade()
{
    QFETCH(QString, cause);
    // Both folders are made before TMPDIR is changed, since QTemporaryDir itself creates its
    // folder under it. They are separate so that a lock that strayed into the working folder can
    // be told from one beside the missing folder.
    QTemporaryDir base;
    QTemporaryDir work;
    const QString key = InstanceGuard::programKey(QStringLiteral("/opt/torv/TorvSetup"));
    const QString self = QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);
    QString tmpdir = base.filePath(QStringLiteral("tmp"));
    QString named = tmpdir;
    // %1 is the folder and %2 an optional second command, joined without a space because it brings
    // its own " && ". For account u and folder /x/tmp the advice reads "mkdir -p /x/tmp && chown u
    // /x/tmp"; for root it ends after the path.
    QString expected = couldNotTell + QStringLiteral("временная папка %1 не существует (No such file or "
                                                     "directory), и файл блокировки программы создать негде: "
                                                     "создайте её (mkdir -p %1%2) или запустите программу с "
                                                     "существующей временной папкой (например, TMPDIR=/tmp)");
    const auto chown = [&](const QString &folder) {
        return ::geteuid() == 0 ? QString() : QStringLiteral(" && chown %1 %2").arg(self, folder);
    };
    if (cause == QLatin1String("relative")) {
        // Taken from the working folder it is started in, as the server takes it.
        tmpdir = QStringLiteral("tmp");
        // TMPDIR says only "tmp", but the message must give the absolute path, which holds
        // wherever its reader runs the command.
        named = work.filePath(QStringLiteral("tmp"));
        expected = expected.arg(named, chown(named));
    } else if (cause == QLatin1String("file")) {
        QFile file(named);
        QVERIFY(file.open(QIODevice::WriteOnly));
        expected =
            couldNotTell + QStringLiteral("временная папка %1 не папка, и файл блокировки программы создать "
                                          "негде: запустите программу с временной папкой, в которую учётная "
                                          "запись %2 может писать (например, TMPDIR=/tmp)")
                               .arg(named, self);
    } else {
        expected = expected.arg(named, chown(named));
    }
    const QByteArray before = qgetenv("TMPDIR");
    const QString workingFolder = QDir::currentPath();
    // A failed check returns from the function at once, so only a scope guard restores these
    // process-wide settings for the next rows. It runs before the temporary folders are removed,
    // so the process has left the working folder by then.
    const auto restore = qScopeGuard([&] {
        qputenv("TMPDIR", before);
        QDir::setCurrent(workingFolder);
    });
    qputenv("TMPDIR", QFile::encodeName(tmpdir));
    QVERIFY(QDir::setCurrent(work.path()));
    // Given no folder, the guard works it out from TMPDIR, so it is made only after TMPDIR and the
    // working folder are set.
    LockFileInstanceGuard guard;
    QVERIFY(!guard.claim(key));
    QVERIFY(!guard.holds());
    QCOMPARE(guard.failure(), expected);
    for (const QString &folder : {work.path(), QStringLiteral("/"), base.path()})
        QVERIFY2(!QFile::exists(QDir(folder).filePath(key + QStringLiteral(".lock"))), qPrintable(folder));
    // Once the folder is there, the claim holds.
    if (cause == QLatin1String("file"))
        QVERIFY(QFile::remove(named));
    // absoluteFilePath() puts a relative "tmp" under the working folder and leaves an absolute
    // path as it is, so one line serves all rows.
    QVERIFY(QDir().mkpath(QDir(work.path()).absoluteFilePath(tmpdir)));
    // The same object tries again: an earlier failure must not stick, and success must clear its
    // text.
    QVERIFY(guard.claim(key));
    QVERIFY(guard.failure().isEmpty());
}

void TestInstanceGuard::asAnotherAccount_data()
{
    QTest::addColumn<QString>("cause");
    QTest::newRow("a folder it may not write") << "unwritable";
    QTest::newRow("the same, inside a folder it may not enter") << "closed";
    QTest::newRow("a lock root's instance left behind") << "stale";
    QTest::newRow("a lock root's running instance holds") << "running";
}

// The holder run as nobody, with root's folders and locks: each cause is named with what mends it, and
// only a live instance's lock counts as held.
void TestInstanceGuard::asAnotherAccount()
{
    QFETCH(QString, cause);
    const passwd *nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody)
        QSKIP("runs the holder as nobody, which needs root and a nobody account");
    QTemporaryDir base;
    // QTemporaryDir opens its folder to its owner alone. Without this, nobody could reach neither
    // the holder nor the lock folder, and the rows would fail for the wrong cause.
    QVERIFY(::chmod(QFile::encodeName(base.path()).constData(), 0755) == 0);
    // The holder where nobody may run it.
    const QString holder = base.filePath(QStringLiteral("torv_instanceholder"));
    QVERIFY(QFile::copy(holderPath(), holder));
    QVERIFY(::chmod(QFile::encodeName(holder).constData(), 0755) == 0);
    const QString key = InstanceGuard::programKey(QStringLiteral("/opt/torv/TorvPass"));
    const QString closed = base.filePath(QStringLiteral("closed"));
    QString folder = base.filePath(QStringLiteral("tmp"));
    QString expected;
    QProcess root;
    // Stops root's holder on every way out, failed checks included, and before the folder it uses
    // is removed. In rows that never started it, this does nothing.
    const auto stopRoot = qScopeGuard([&] {
        root.kill();
        root.waitForFinished();
    });
    if (cause == QLatin1String("unwritable")) {
        QVERIFY(makeFolder(folder, 0755));
        expected =
            QStringLiteral("учётная запись nobody не может создать файл блокировки программы в папке %1 "
                           "(Permission denied): дайте учётной записи nobody право записи в %1 или "
                           "запустите программу с временной папкой, в которую она может писать (например, "
                           "TMPDIR=/tmp)")
                .arg(folder);
    } else if (cause == QLatin1String("closed")) {
        folder = closed + QStringLiteral("/tmp");
        // Two rights are missing here: entry to the outer folder (0700) and writing in the inner
        // one (0755, root's). The message must therefore ask for both.
        QVERIFY(makeFolder(folder, 0755) && makeFolder(closed, 0700));
        expected =
            QStringLiteral("учётная запись nobody не может создать файл блокировки программы в папке %1: "
                           "она не может войти в папку %2 (Permission denied), а что за ней, ей не видно: "
                           "дайте учётной записи nobody право входа в %2 и право записи в %1 или "
                           "запустите программу с временной папкой, в которую она может писать (например, "
                           "TMPDIR=/tmp)")
                .arg(folder, closed);
    } else {
        // Root's instance in a folder as /tmp, where only a file's owner may remove it.
        QVERIFY(makeFolder(folder, 01777));
        root.start(holder, {folder, key});
        QVERIFY(root.waitForReadyRead(10000));
        QCOMPARE(root.readAllStandardOutput().trimmed(), QByteArray("held"));
        // In the running row the holder is left alive and the expected text stays empty: a key
        // held by a live instance is a plain refusal, not a failure.
        if (cause == QLatin1String("stale")) {
            root.kill();
            QVERIFY(root.waitForFinished(10000));
            const QString lock = LockFileInstanceGuard(folder).lockFilePath(key);
            QVERIFY(QFile::exists(lock));
            expected =
                QStringLiteral("файл блокировки программы %1 остался от её экземпляра, который уже не "
                               "работает, и учётная запись nobody не может его удалить; он принадлежит "
                               "учётной записи root: удалите его от её имени (rm -f %1)")
                    .arg(lock);
        }
    }
    QProcess asNobody;
    // Set before the first start; the same QProcess is started again below and must still run as
    // nobody.
    runAsAccount(asNobody, nobody->pw_uid, nobody->pw_gid);
    asNobody.start(holder, {folder, key});
    QVERIFY(asNobody.waitForFinished(10000));
    const QString said = QString::fromUtf8(asNobody.readAllStandardOutput()).trimmed();
    // The exit code is 1 for a refusal and a failure alike; only the printed text tells them
    // apart.
    QCOMPARE(asNobody.exitCode(), 1);
    QCOMPARE(said, expected.isEmpty() ? QStringLiteral("refused")
                                      : QStringLiteral("refused\nfailure: ") + couldNotTell + expected);
    // What it says is enough: done, the account holds the key.
    if (cause == QLatin1String("running"))
        return;
    // Does as root what the message advised: removes the dead instance's lock, or grants the
    // rights. 0711 lets others pass through the outer folder without listing it.
    if (cause == QLatin1String("stale"))
        QVERIFY(QFile::remove(LockFileInstanceGuard(folder).lockFilePath(key)));
    else
        QVERIFY(makeFolder(folder, 01777) && makeFolder(closed, 0711));
    asNobody.start(holder, {folder, key});
    QVERIFY(asNobody.waitForReadyRead(10000));
    QCOMPARE(asNobody.readAllStandardOutput().trimmed(), QByteArray("held"));
    asNobody.kill();
    asNobody.waitForFinished();
}

void TestInstanceGuard::fakeGuard()
{
    FakeInstanceGuard guard;
    guard.runningElsewhere.insert(QStringLiteral("busy"));
    QVERIFY(!guard.claim(QStringLiteral("busy")));
    QVERIFY(!guard.holds());
    QVERIFY(guard.claim(QStringLiteral("free")));
    QVERIFY(guard.holds());
    // Claims are recorded in order, refused ones too.
    QCOMPARE(guard.asked, (QStringList{QStringLiteral("busy"), QStringLiteral("free")}));
    QVERIFY(guard.failure().isEmpty());
    guard.failing = QStringLiteral("why");
    // A set failure text comes before everything else: even the key granted a moment ago is
    // refused.
    QVERIFY(!guard.claim(QStringLiteral("free")));
    QCOMPARE(guard.failure(), QStringLiteral("why"));
}

// Makes a QCoreApplication, which holderPath() needs for the program's folder, and requires no
// display.
QTEST_GUILESS_MAIN(TestInstanceGuard)
#include "tst_instanceguard.moc"
