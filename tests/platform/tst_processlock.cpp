// The lock by which one process holds a folder: one holder among live processes, named by its PID to
// whoever asks, and gone with its process however it ends (a kill -9 leaves the next start free at once).

#include "ProcessLock.h"
#include "TestFolders.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

class TestProcessLock : public QObject
{
    Q_OBJECT

private slots:
    void anotherProcessIsRefused();
    void killedHolderFreesTheLockAtOnce();
    void ourLockRefusesOthers();
    void unusableFileFails();
    void madeReadableWhateverTheUmask_data();
    void madeReadableWhateverTheUmask();
    void holderInAnotherPidNamespace_data();
    void holderInAnotherPidNamespace();

private:
    QString holderPath() const
    {
        return QCoreApplication::applicationDirPath() + QStringLiteral("/torv_processlockholder");
    }
    // Starts a holder of the lock file; its first line ("held", "refused <pid>").
    QByteArray startHolder(QProcess &holder, const QString &path) const
    {
        holder.start(holderPath(), {path});
        if (!holder.waitForStarted() || !QTest::qWaitFor([&] { return holder.canReadLine(); }, 10000))
            return QByteArray();
        return holder.readLine().trimmed();
    }
};

void TestProcessLock::anotherProcessIsRefused()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("ServerTorv.lock"));
    QCOMPARE(ProcessLock::heldBy(path), 0);
    QProcess holder;
    QCOMPARE(startHolder(holder, path), QByteArray("held"));
    QCOMPARE(ProcessLock::heldBy(path), holder.processId());

    ProcessLock lock(path);
    QCOMPARE(lock.lock(), ProcessLock::Result::HeldElsewhere);
    QVERIFY(!lock.isLocked());
    QCOMPARE(lock.holderPid(), holder.processId());
    holder.kill();
    holder.waitForFinished();
}

void TestProcessLock::killedHolderFreesTheLockAtOnce()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("ServerTorv.lock"));
    QProcess holder;
    QCOMPARE(startHolder(holder, path), QByteArray("held"));
    ::kill(pid_t(holder.processId()), SIGKILL);
    QVERIFY(holder.state() == QProcess::NotRunning || holder.waitForFinished());
    // The file stays behind with the dead holder's PID in it; the lock does not.
    QVERIFY(QFile::exists(path));
    QCOMPARE(ProcessLock::heldBy(path), 0);
    ProcessLock lock(path);
    QCOMPARE(lock.lock(), ProcessLock::Result::Locked);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray::number(qint64(::getpid())) + '\n');
}

void TestProcessLock::ourLockRefusesOthers()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("ServerTorv.lock"));
    {
        ProcessLock lock(path);
        QCOMPARE(lock.lock(), ProcessLock::Result::Locked);
        QProcess second;
        QCOMPARE(startHolder(second, path), QByteArray("refused ") + QByteArray::number(qint64(::getpid())));
        QVERIFY(second.state() == QProcess::NotRunning || second.waitForFinished());
        QCOMPARE(second.exitCode(), 1);
    }
    // Given up with its object: the next one takes it.
    QProcess third;
    QCOMPARE(startHolder(third, path), QByteArray("held"));
    third.kill();
    third.waitForFinished();
}

// A lock file that cannot be made (its folder is missing) is a failure with its reason, not a holder.
void TestProcessLock::unusableFileFails()
{
    QTemporaryDir folder;
    ProcessLock lock(folder.filePath(QStringLiteral("missing/ServerTorv.lock")));
    QString error;
    QCOMPARE(lock.lock(&error), ProcessLock::Result::Failed);
    QVERIFY(!error.isEmpty());
    QCOMPARE(lock.holderPid(), 0);
}

void TestProcessLock::madeReadableWhateverTheUmask_data()
{
    QTest::addColumn<int>("mask");
    QTest::newRow("umask 022") << 022;
    QTest::newRow("umask 002") << 002;
    QTest::newRow("umask 077") << 077;
}

// Made readable by all, so that any account may ask for its holder through it; an existing file keeps
// the mode it has.
void TestProcessLock::madeReadableWhateverTheUmask()
{
    QFETCH(int, mask);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("ServerTorv.lock"));
    const QByteArray native = QFile::encodeName(path);
    const mode_t before = ::umask(mode_t(mask));
    ProcessLock lock(path);
    const ProcessLock::Result result = lock.lock();
    ::umask(before);
    QCOMPARE(result, ProcessLock::Result::Locked);
    struct stat file;
    QVERIFY(::stat(native.constData(), &file) == 0);
    QCOMPARE(file.st_mode & 07777, mode_t(0644));

    lock.unlock();
    QVERIFY(::chmod(native.constData(), 0600) == 0);
    QCOMPARE(lock.lock(), ProcessLock::Result::Locked);
    QVERIFY(::stat(native.constData(), &file) == 0);
    QCOMPARE(file.st_mode & 07777, mode_t(0600));
}

void TestProcessLock::holderInAnotherPidNamespace_data()
{
    QTest::addColumn<int>("mode");          // of the lock file, root's
    QTest::addColumn<bool>("asRoot");       // the process in the namespace; else as nobody
    QTest::addColumn<QString>("asked");     // "--held-by", or "" to take the lock
    QTest::addColumn<QByteArray>("answer"); // what it says
    // The kernel names no PID of a holder outside; whatever PID the holder wrote in the file is one of
    // its own namespace, which may be another process's here.
    QTest::newRow("asked through the file") << 0644 << false << "--held-by" << QByteArray("-1 outside");
    QTest::newRow("asked through the file by root")
        << 0600 << true << "--held-by" << QByteArray("-1 outside");
    // The table read there leaves out the holder: no holder found is no answer.
    QTest::newRow("asked through the lock table") << 0600 << false << "--held-by" << QByteArray("0 partial");
    QTest::newRow("taken by another account") << 0644 << false << "" << QByteArray("refused out of sight");
    QTest::newRow("taken by root") << 0600 << true << "" << QByteArray("refused out of sight");
}

// A process in a PID namespace of its own (a container sharing the folder) with the lock held outside.
void TestProcessLock::holderInAnotherPidNamespace()
{
    QFETCH(int, mode);
    QFETCH(bool, asRoot);
    QFETCH(QString, asked);
    QFETCH(QByteArray, answer);
    const passwd *nobody = ::getpwnam("nobody");
    if (!nobody)
        QSKIP("the host has no account \"nobody\" to ask as");
    QTemporaryDir folder;
    QVERIFY(::chmod(QFile::encodeName(folder.path()).constData(), 0755) == 0);
    const QString path = folder.filePath(QStringLiteral("ServerTorv.lock"));
    QStringList args{path};
    if (!asked.isEmpty())
        args.prepend(asked);
    QString why;
    const QStringList inContainer =
        inPidNamespace(holderPath(), args, asRoot ? 0 : nobody->pw_uid, asRoot ? 0 : nobody->pw_gid, &why);
    if (inContainer.isEmpty())
        QSKIP(qPrintable(why));
    QProcess holder;
    QCOMPARE(startHolder(holder, path), QByteArray("held"));
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);
    QProcess inside;
    inside.start(inContainer.first(), inContainer.mid(1));
    QVERIFY(inside.waitForFinished(10000));
    QCOMPARE(inside.readAllStandardOutput().trimmed(), answer);
    holder.kill();
    QVERIFY(holder.waitForFinished());
}

QTEST_GUILESS_MAIN(TestProcessLock)
#include "tst_processlock.moc"
