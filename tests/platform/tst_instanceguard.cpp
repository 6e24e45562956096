// The single-instance guard: the key of a program file, one holder per key among live processes, and
// a holder that crashed never blocks the next claim.

#include "FakeInstanceGuard.h"
#include "LockFileInstanceGuard.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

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
    void fakeGuard();

private:
    QString holderPath() const
    {
        return QCoreApplication::applicationDirPath() + QStringLiteral("/torv_instanceholder");
    }
};

void TestInstanceGuard::programKey_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("samePath");
    QTest::addColumn<bool>("same");
    QTest::newRow("letter case does not count")
        << QStringLiteral("/opt/torv/TorvPass") << QStringLiteral("/OPT/Torv/torvpass") << true;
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
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(key).hasMatch());
    QCOMPARE(InstanceGuard::programKey(samePath) == key, same);
}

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
    QVERIFY(holder.waitForReadyRead(10000));
    QCOMPARE(holder.readAllStandardOutput().trimmed(), QByteArray("held"));

    LockFileInstanceGuard mine(folder.path());
    QVERIFY(!mine.claim(key));
    holder.kill(); // SIGKILL: the holder gets no chance to give the key up
    QVERIFY(holder.waitForFinished(10000));
    QVERIFY(QFile::exists(mine.lockFilePath(key)));
    QVERIFY(mine.claim(key));
}

void TestInstanceGuard::fakeGuard()
{
    FakeInstanceGuard guard;
    guard.runningElsewhere.insert(QStringLiteral("busy"));
    QVERIFY(!guard.claim(QStringLiteral("busy")));
    QVERIFY(!guard.holds());
    QVERIFY(guard.claim(QStringLiteral("free")));
    QVERIFY(guard.holds());
    QCOMPARE(guard.asked, (QStringList{QStringLiteral("busy"), QStringLiteral("free")}));
}

QTEST_GUILESS_MAIN(TestInstanceGuard)
#include "tst_instanceguard.moc"
