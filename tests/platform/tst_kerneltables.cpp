// What the kernel tells of a file in use, whatever its mode: the holder of a record lock from its lock
// table, and whether a process listens on a local socket file.

#include "KernelTables.h"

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
    void socketListener_data();
    void socketListener();
};

void TestKernelTables::lockTableLines_data()
{
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<qint64>("holder");
    // The file looked up: device fe:00, inode 1234567.
    QTest::newRow("a process's write lock")
        << QByteArray("1: POSIX  ADVISORY  WRITE 4321 fe:00:1234567 0 EOF\n") << qint64(4321);
    QTest::newRow("a read lock") << QByteArray("3: POSIX  ADVISORY  READ 77 fe:00:1234567 0 EOF\n")
                                 << qint64(77);
    QTest::newRow("another file") << QByteArray("1: POSIX  ADVISORY  WRITE 4321 fe:00:1234568 0 EOF\n"
                                                "2: POSIX  ADVISORY  WRITE 4322 fe:01:1234567 0 EOF\n")
                                  << qint64(0);
    QTest::newRow("a waiter is no holder")
        << QByteArray("1: POSIX  ADVISORY  WRITE 10 08:01:99 0 EOF\n"
                      "1: -> POSIX  ADVISORY  WRITE 4321 fe:00:1234567 0 EOF\n")
        << qint64(0);
    QTest::newRow("an open file description's lock")
        << QByteArray("5: OFDLCK ADVISORY  WRITE -1 fe:00:1234567 0 EOF\n") << qint64(-1);
    QTest::newRow("a holder in a PID namespace out of sight")
        << QByteArray("5: POSIX  ADVISORY  WRITE 0 fe:00:1234567 0 EOF\n") << qint64(-1);
    QTest::newRow("a flock() lock is no record lock")
        << QByteArray("6: FLOCK  ADVISORY  WRITE 4321 fe:00:1234567 0 EOF\n") << qint64(0);
    QTest::newRow("empty table") << QByteArray() << qint64(0);
}

void TestKernelTables::lockTableLines()
{
    QFETCH(QByteArray, table);
    QFETCH(qint64, holder);
    QCOMPARE(KernelTables::lockHolder(table, 0xfe, 0, 1234567), holder);
}

// A lock file made under a strict umask by another account: the kernel's table still names its holder.
void TestKernelTables::holderOfAFileNobodyElseMayRead()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("ServerTorv.lock"));
    bool known = false;
    QCOMPARE(KernelTables::lockHolder(path, &known), 0);
    QVERIFY(known);
    QProcess holder;
    holder.start(QCoreApplication::applicationDirPath() + QStringLiteral("/torv_processlockholder"), {path});
    QVERIFY(holder.waitForStarted());
    QTRY_VERIFY(holder.canReadLine());
    QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0600) == 0);
    QCOMPARE(KernelTables::lockHolder(path, &known), holder.processId());
    QVERIFY(known);
    holder.kill();
    QVERIFY(holder.waitForFinished());
    QTRY_COMPARE(KernelTables::lockHolder(path, &known), 0);
    QVERIFY(known);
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
