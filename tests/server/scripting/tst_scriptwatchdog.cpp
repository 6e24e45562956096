// The watch over the scripts that share the script thread: ServerTorv itself with a script file stuck
// in an endless loop beside one that works, and the memory line that names a script that grew the
// program.

#include "AppPaths.h"
#include "BinData.h"
#include "LogCapture.h"
#include "ProcessStats.h"
#include "ScriptHarness.h"
#include "ServerProcess.h"
#include "TestPeers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <algorithm>

namespace {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

int lineCount(const QString &text)
{
    return int(text.count(QLatin1Char('\n')));
}

} // namespace

class TestScriptWatchdog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { bindata::registerFileVersions(); }
    void stuckScriptInTheServer_data();
    void stuckScriptInTheServer();
    void memoryGrowthNamesTheScript();
};

void TestScriptWatchdog::stuckScriptInTheServer_data()
{
    QTest::addColumn<QByteArray>("stuck");
    QTest::addColumn<QString>("what");
    QTest::newRow("while loading") << QByteArray(
                                          "armTorv.writeFile('stall.txt', 'begins');\nwhile (true) {}\n")
                                   << QStringLiteral("while loading");
    QTest::newRow("in a timer") << QByteArray("armTorv.setTimeout(function() {\n"
                                              "    armTorv.writeFile('stall.txt', 'begins');\n"
                                              "    for (;;) {}\n"
                                              "}, 300);\n")
                                << QStringLiteral("in a setTimeout callback");
}

void TestScriptWatchdog::stuckScriptInTheServer()
{
    QFETCH(QByteArray, stuck);
    QFETCH(QString, what);
    ServerProcess server;
    QVERIFY(server.prepare({}, false));
    const quint16 udpPort = freeTcpPort();
    const QString scripts = server.filePath(QStringLiteral("Scripts/ScriptsServer/"));
    QVERIFY(writeFile(scripts + QStringLiteral("a_stuck.js"), stuck));
    // The other file also tries to pass a line of its own for the server's.
    QVERIFY(
        writeFile(scripts + QStringLiteral("b_other.js"),
                  "armTorv.writeFile('Critical.log', '[01.01.26, 00:00:00] Сервер остановлен');\n"
                  "udpSocket.bind(" +
                      QByteArray::number(udpPort) +
                      ");\n"
                      "udpSocket.readDatagram.connect(function(text, host) {\n"
                      "    armTorv.writeFile('other.txt', 'datagram ' + text);\n"
                      "});\n"
                      "armTorv.setInterval(function() { armTorv.writeFile('ticks.txt', 'tick'); }, 200);\n"));
    QVERIFY(server.start());

    QTRY_VERIFY_WITH_TIMEOUT(server.logText(QStringLiteral("stall.txt")).contains(QLatin1String("begins")),
                             10000);
    QElapsedTimer stall;
    stall.start();
    const int ticks = lineCount(server.logText(QStringLiteral("ticks.txt")));
    const int deadline = ScriptWatchdog::runLimitMs + 1000;

    // The clients are served while the script is stuck.
    QVERIFY(server.listConsolesMs() >= 0);
    QVERIFY(stall.elapsed() < ScriptWatchdog::runLimitMs);

    // Within the limit and a second the other file handles a datagram and its timer ticks.
    QUdpSocket sender;
    int sent = 0;
    QTRY_VERIFY_WITH_TIMEOUT(
        (sender.writeDatagram(QByteArray::number(++sent), QHostAddress::LocalHost, udpPort),
         server.logText(QStringLiteral("other.txt")).contains(QLatin1String("datagram "))),
        deadline - int(stall.elapsed()));
    QTRY_VERIFY_WITH_TIMEOUT(lineCount(server.logText(QStringLiteral("ticks.txt"))) > ticks,
                             deadline - int(stall.elapsed()));

    // One critical line names the stuck file; the other file's forged line is in no log of the server.
    const QString line =
        QStringLiteral("Script (a_stuck.js) ran longer than 5 s %1: interrupted, the script is stopped")
            .arg(what);
    QTRY_VERIFY_WITH_TIMEOUT(server.logText(QStringLiteral("Critical.log")).contains(line),
                             deadline - int(stall.elapsed()));
    QCOMPARE(server.logText(QStringLiteral("Critical.log")).count(QLatin1String("a_stuck.js")), 1);
    for (const QString &log : {QStringLiteral("Critical.log"), QStringLiteral("Info.log")})
        QVERIFY2(!server.logText(log).contains(QStringLiteral("00:00:00] Сервер остановлен")),
                 qPrintable(log));
    QVERIFY(server.logText(QStringLiteral("script.log"))
                .contains(QLatin1String("Script file name refused, the program writes Critical.log itself")));

    // Clients and scripts go on after it; the server stops in order.
    QVERIFY(server.listConsolesMs() >= 0);
    const int handled = lineCount(server.logText(QStringLiteral("other.txt")));
    QTRY_VERIFY_WITH_TIMEOUT((sender.writeDatagram("after", QHostAddress::LocalHost, udpPort),
                              lineCount(server.logText(QStringLiteral("other.txt"))) > handled),
                             2000);
    QVERIFY(server.stop(20000));
    QCOMPARE(server.logText(QStringLiteral("Critical.log")).count(QLatin1String("a_stuck.js")), 1);
}

void TestScriptWatchdog::memoryGrowthNamesTheScript()
{
    QTemporaryDir data;
    QVERIFY(data.isValid());
    AppPaths::setDataDir(data.path());
    // 192 MiB, every page written, kept.
    QVERIFY(ScriptHarness::writeScript(QStringLiteral("big.js"),
                                       "var keep = [];\n"
                                       "armTorv.setTimeout(function() {\n"
                                       "    for (var i = 0; i < 48; ++i) {\n"
                                       "        var block = new Uint8Array(4 * 1024 * 1024);\n"
                                       "        block.fill(1);\n"
                                       "        keep.push(block);\n"
                                       "    }\n"
                                       "}, 10);\n"));
    QVERIFY(ScriptHarness::writeScript(QStringLiteral("idle.js"), "var quiet = true;\n"));
    LogCapture log;
    ScriptHarness harness;
    PkuMap none;
    harness.load(&none);
    // The level lies halfway up the growth the script makes.
    const qint64 level = ProcessStats::residentKiB() * 1024 + 96 * 1024 * 1024;
    harness.script()->watchdog().setMemoryLevel(level);

    QTRY_VERIFY_WITH_TIMEOUT(!log.messages(QtCriticalMsg).isEmpty(), 20000);
    const QString line = log.messages(QtCriticalMsg).constFirst();
    QVERIFY2(line.startsWith(
                 QStringLiteral("Scripts: the program's memory passed %1 MB (").arg(level / (1024 * 1024))),
             qPrintable(line));
    // The file that grew it comes first, with most of the growth (the others, if any, were loading as the
    // memory grew by a little).
    const QRegularExpression first(
        QStringLiteral("it grew while these script files ran: big\\.js \\(\\+(\\d+) MB\\)"));
    const QRegularExpressionMatch match = first.match(line);
    QVERIFY2(match.hasMatch(), qPrintable(line));
    QVERIFY2(match.captured(1).toInt() >= 48, qPrintable(line));
    const QStringList logged = ScriptHarness::logFileLines(QStringLiteral("script.log"));
    QVERIFY(std::any_of(logged.cbegin(), logged.cend(),
                        [&](const QString &text) { return text.endsWith(line); }));
}

QTEST_MAIN(TestScriptWatchdog)
#include "tst_scriptwatchdog.moc"
