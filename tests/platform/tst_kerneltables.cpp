// What the kernel tells of a file in use, whatever its mode: the holder of a record lock from its lock
// table, and whether a process listens on a local socket file.

#include "KernelTables.h"
#include "TestFolders.h"

#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

class TestKernelTables : public QObject
{
    Q_OBJECT

private slots:
    void lockTableLines_data();
    void lockTableLines();
    void holderOfAFileNobodyElseMayRead();
    void holderOutsideThisPidNamespace();
    void socketListener_data();
    void socketListener();
};

void TestKernelTables::lockTableLines_data()
{
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<bool>("showsAll"); // the host's table, not a container's
    QTest::addColumn<qint64>("holder");
    QTest::addColumn<int>("sight");
    const int whole = int(KernelTables::Sight::Whole);
    // The file looked up: device fe:00, inode 1234567.
    QTest::newRow("a process's write lock")
        << QByteArray("1: POSIX  ADVISORY  WRITE 4321 fe:00:1234567 0 EOF\n") << true << qint64(4321)
        << whole;
    QTest::newRow("a read lock") << QByteArray("3: POSIX  ADVISORY  READ 77 fe:00:1234567 0 EOF\n") << true
                                 << qint64(77) << whole;
    QTest::newRow("another file") << QByteArray("1: POSIX  ADVISORY  WRITE 4321 fe:00:1234568 0 EOF\n"
                                                "2: POSIX  ADVISORY  WRITE 4322 fe:01:1234567 0 EOF\n")
                                  << true << qint64(0) << whole;
    QTest::newRow("a waiter is no holder")
        << QByteArray("1: POSIX  ADVISORY  WRITE 10 08:01:99 0 EOF\n"
                      "1: -> POSIX  ADVISORY  WRITE 4321 fe:00:1234567 0 EOF\n")
        << true << qint64(0) << whole;
    QTest::newRow("an open file description's lock")
        << QByteArray("5: OFDLCK ADVISORY  WRITE -1 fe:00:1234567 0 EOF\n") << true << qint64(-1) << whole;
    QTest::newRow("a holder in a PID namespace out of sight")
        << QByteArray("5: POSIX  ADVISORY  WRITE 0 fe:00:1234567 0 EOF\n") << true << qint64(-1)
        << int(KernelTables::Sight::Outside);
    QTest::newRow("a flock() lock is no record lock")
        << QByteArray("6: FLOCK  ADVISORY  WRITE 4321 fe:00:1234567 0 EOF\n") << true << qint64(0) << whole;
    QTest::newRow("empty table") << QByteArray() << true << qint64(0) << whole;
    // A container's table lists only the locks of its own processes: a holder found is one, none found
    // says nothing of the processes outside.
    QTest::newRow("a holder in a container's table")
        << QByteArray("1: POSIX  ADVISORY  WRITE 12 fe:00:1234567 0 EOF\n") << false << qint64(12) << whole;
    QTest::newRow("nobody in a container's table")
        << QByteArray("1: POSIX  ADVISORY  WRITE 12 fe:00:1234568 0 EOF\n") << false << qint64(0)
        << int(KernelTables::Sight::Partial);
}

void TestKernelTables::lockTableLines()
{
    QFETCH(QByteArray, table);
    QFETCH(bool, showsAll);
    QFETCH(qint64, holder);
    QFETCH(int, sight);
    KernelTables::Sight seen = KernelTables::Sight::Blind;
    QCOMPARE(KernelTables::lockHolder(table, 0xfe, 0, 1234567, showsAll, &seen), holder);
    QCOMPARE(int(seen), sight);
}

// A lock file made under a strict umask by another account: the kernel's table still names its holder.
void TestKernelTables::holderOfAFileNobodyElseMayRead()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("ServerTorv.lock"));
    // No file, nobody: as certain in a container as on the host.
    KernelTables::Sight sight = KernelTables::Sight::Blind;
    QCOMPARE(KernelTables::lockHolder(path, &sight), 0);
    QCOMPARE(sight, KernelTables::Sight::Whole);
    QProcess holder;
    holder.start(QCoreApplication::applicationDirPath() + QStringLiteral("/torv_processlockholder"), {path});
    QVERIFY(holder.waitForStarted());
    QTRY_VERIFY(holder.canReadLine());
    QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0600) == 0);
    QCOMPARE(KernelTables::lockHolder(path, &sight), holder.processId());
    QCOMPARE(sight, KernelTables::Sight::Whole);
    holder.kill();
    QVERIFY(holder.waitForFinished());
    const KernelTables::Sight none =
        KernelTables::lockTableShowsAll() ? KernelTables::Sight::Whole : KernelTables::Sight::Partial;
    QTRY_COMPARE(KernelTables::lockHolder(path, &sight), 0);
    QCOMPARE(sight, none);
}

// Read in a PID namespace of its own (a container's /proc), the table leaves out a holder outside: no
// holder is then no answer.
void TestKernelTables::holderOutsideThisPidNamespace()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("ServerTorv.lock"));
    const QString program =
        QCoreApplication::applicationDirPath() + QStringLiteral("/torv_processlockholder");
    QString why;
    const QStringList inContainer =
        inPidNamespace(program, {QStringLiteral("--lock-table"), path}, 0, 0, &why);
    if (inContainer.isEmpty())
        QSKIP(qPrintable(why));
    const auto askInside = [&] {
        QProcess inside;
        inside.start(inContainer.first(), inContainer.mid(1));
        return inside.waitForFinished(10000) ? inside.readAllStandardOutput().trimmed() : QByteArray();
    };
    QFile made(path);
    QVERIFY(made.open(QIODevice::WriteOnly));
    made.close();
    QCOMPARE(askInside(), QByteArray("0 partial"));
    QProcess holder;
    holder.start(program, {path});
    QVERIFY(holder.waitForStarted());
    QTRY_VERIFY(holder.canReadLine());
    QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));
    KernelTables::Sight sight = KernelTables::Sight::Blind;
    QCOMPARE(KernelTables::lockHolder(path, &sight), holder.processId());
    QCOMPARE(sight, KernelTables::Sight::Whole);
    QCOMPARE(askInside(), QByteArray("0 partial"));
    holder.kill();
    QVERIFY(holder.waitForFinished());
}

void TestKernelTables::socketListener_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("listener");
    QTest::newRow("a local server") << "server" << int(KernelTables::Listener::Listening);
    // Bound in a folder of its own and moved into place, as a server reachable by its user and group only.
    QTest::newRow("a local server for its user and group")
        << "private server" << int(KernelTables::Listener::Listening);
    QTest::newRow("a socket file nobody listens on") << "left" << int(KernelTables::Listener::None);
    QTest::newRow("a plain file") << "file" << int(KernelTables::Listener::Unknown);
    QTest::newRow("no file") << "none" << int(KernelTables::Listener::Unknown);
}

void TestKernelTables::socketListener()
{
    QFETCH(QString, kind);
    QFETCH(int, listener);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("s"));
    QLocalServer server;
    int bound = -1;
    const auto closeBound = qScopeGuard([&bound] {
        if (bound >= 0)
            ::close(bound);
    });
    if (kind.endsWith(QLatin1String("server"))) {
        if (kind.startsWith(QLatin1String("private")))
            server.setSocketOptions(QLocalServer::UserAccessOption | QLocalServer::GroupAccessOption);
        QVERIFY2(server.listen(path), qPrintable(server.errorString()));
    } else if (kind == QLatin1String("left")) {
        // Bound and never listening: what a killed server's socket is to the kernel.
        bound = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(bound >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(path);
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        QVERIFY(::bind(bound, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0);
    } else if (kind == QLatin1String("file")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QCOMPARE(int(KernelTables::socketListener(path)), listener);
}

QTEST_GUILESS_MAIN(TestKernelTables)
#include "tst_kerneltables.moc"
