// The serial port seam: a pseudo-terminal, which QSerialPortInfo never lists, still counts as a port,
// and so does a link to one in a folder of stable names.

#include "SerialPorts.h"

#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

class TestSerialPorts : public QObject
{
    Q_OBJECT

private slots:
    void pseudoTerminalExists();
    void otherPathsDoNotExist();
    void offeredPorts();
};

void TestSerialPorts::pseudoTerminalExists()
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0);
    QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
    char name[256] = {};
    QVERIFY(::ptsname_r(master, name, sizeof name) == 0);
    const QString slave = QString::fromLocal8Bit(name);

    QVERIFY(SerialPorts::exists(slave));
    // A link to the line, as the console simulator makes one, counts too.
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("console.tty"));
    QVERIFY(QFile::link(slave, link));
    QVERIFY(SerialPorts::exists(link));
    // A folder of such links, as udev keeps one for the adapters: the link to the line is offered,
    // described by the line's name; a plain file, a link to one and a broken link are not.
    QFile plain(dir.filePath(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QVERIFY(QFile::link(plain.fileName(), dir.filePath(QStringLiteral("to-plain"))));
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone")), dir.filePath(QStringLiteral("broken"))));
    const QMap<QString, QString> links = SerialPorts::linksIn(dir.path());
    QCOMPARE(links.keys(), QStringList{link});
    QCOMPARE(links.value(link), QFileInfo(slave).fileName());
    QVERIFY(SerialPorts::linksIn(dir.filePath(QStringLiteral("missing"))).isEmpty());
    QVERIFY(!SerialPorts::available().contains(slave));
    ::close(master);
}

void TestSerialPorts::otherPathsDoNotExist()
{
    QTemporaryDir dir;
    QFile plain(dir.filePath(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QVERIFY(!SerialPorts::exists(plain.fileName()));
    QVERIFY(!SerialPorts::exists(dir.filePath(QStringLiteral("missing"))));
    QVERIFY(!SerialPorts::exists(QString()));
    // Every listed port exists.
    const QStringList listed = SerialPorts::available();
    for (const QString &port : listed)
        QVERIFY2(SerialPorts::exists(port), qPrintable(port));
}

void TestSerialPorts::offeredPorts()
{
    // The system's ports with their descriptions, and a simulator's line added for the process.
    const QMap<QString, QString> before = SerialPorts::offered();
    QCOMPARE(before.keys(), [] {
        QStringList names = SerialPorts::available();
        names += SerialPorts::linksIn(SerialPorts::stableNamesFolder).keys();
        names.sort();
        names.removeDuplicates();
        return names;
    }());
    SerialPorts::addOfferedPort(QStringLiteral("/tmp/controllers.tty"),
                                QStringLiteral("Симулятор контроллеров"));
    const QMap<QString, QString> with = SerialPorts::offered();
    QCOMPARE(with.value(QStringLiteral("/tmp/controllers.tty")), QStringLiteral("Симулятор контроллеров"));
    QCOMPARE(with.size(), before.size() + 1);
    SerialPorts::clearOfferedPorts();
    QCOMPARE(SerialPorts::offered(), before);
}

QTEST_GUILESS_MAIN(TestSerialPorts)
#include "tst_serialports.moc"
