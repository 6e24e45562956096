// Start-up of a large server: ServerTorv started (-e) in a temporary program folder with 255 consoles,
// every console file a full configuration and every console with event and alarm journals of 100,000
// records. Reports the time from the start of the process to the first poll on the consoles' line,
// the open files and the resident memory then, and the memory per console against a server started
// with no console at all. Goals: the first poll within 2 s, under 1 MB per console.
//
//   bench_startup [devices per console, default 32] [journal records, default 100000]
//
// The consoles are on one UDP line at 127.0.0.2; this program takes the line's datagrams itself and
// answers nothing. The journals are written once for console 1 and hard-linked into the other
// consoles' folders, so the run needs a few MB of disk, not gigabytes.

#include "AppPaths.h"
#include "BinData.h"
#include "DataFixtures.h"
#include "ProcessStats.h"
#include "TestFolders.h"
#include "TestPeers.h"
#include "VadazAlarms.h"
#include "VadazEvent.h"
#include "VadazEvents.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTimer>
#include <QUdpSocket>

#include <cstdio>

#include <csignal>
#include <unistd.h>

namespace {

constexpr int consoleCount = 255;
const QHostAddress consoleAddress(QStringLiteral("127.0.0.2"));

quint16 key(quint8 device, quint8 unit)
{
    return quint16(device << 8 | unit);
}

// A console with every section of its configuration filled: devices of 20 zones, exits, relays,
// readers and channels, partitions and groups, levels, scenarios, all with descriptions.
VadazData fullConsole(int devices, quint16 udpPort)
{
    VadazData d = DataFixtures::sampleConsole();
    d.typeConnect = 1;
    d.addressEth = consoleAddress.toString();
    d.portEth = udpPort;
    for (int p = 1; p <= 16; ++p)
        d.partName.insert(quint16(p), QStringLiteral("Раздел охраны номер %1").arg(p));
    for (int g = 100; g < 104; ++g) {
        d.gpartName.insert(quint16(g), QStringLiteral("Группа разделов %1").arg(g));
        d.gpartParts.insert(quint16(g), {quint16(g - 99), quint16(g - 95), quint16(g - 91)});
    }
    for (int a = 1; a <= devices; ++a) {
        const quint8 dev = quint8(a);
        const quint16 part = quint16(1 + a % 16);
        d.devType.insert(dev, 2);
        d.devVersion.insert(dev, 310);
        d.devPart.insert(dev, part);
        d.devCid.insert(dev, quint16(a));
        d.devDescr.insert(dev, QStringLiteral("Прибор приёмно-контрольный %1").arg(a));
        QList<quint8> zones;
        for (int z = 1; z <= 20; ++z) {
            const quint16 k = key(dev, quint8(z));
            zones.append(quint8(z));
            d.shType.insert(k, quint8(1 + z % 6));
            d.shPart.insert(k, part);
            d.shCid.insert(k, quint16(a * 100 + z));
            d.shDescr.insert(
                k, QStringLiteral("Шлейф %1 прибора %2, помещение %3").arg(z).arg(a).arg(a * 20 + z));
            d.shDelay.insert(k, quint8(z % 4 * 10));
        }
        d.devSh.insert(dev, zones);
        d.devEx.insert(dev, {1, 2});
        d.devRl.insert(dev, {1, 2});
        d.devRd.insert(dev, {0, 1, 2});
        d.devChannel.insert(dev, {1});
        for (quint8 u = 1; u <= 2; ++u) {
            d.exPart.insert(key(dev, u), part);
            d.rlProgram.insert(key(dev, u), u);
            d.rlParts.insert(key(dev, u), {part});
            d.rlDescr.insert(key(dev, u), QStringLiteral("Реле %1 прибора %2").arg(u).arg(a));
            d.rdPart.insert(key(dev, u), part);
            d.rdDescr.insert(key(dev, u), QStringLiteral("Считыватель %1 прибора %2").arg(u).arg(a));
        }
        d.channelPart.insert(key(dev, 1), part);
        d.channelDescr.insert(key(dev, 1), QStringLiteral("Канал оповещения прибора %1").arg(a));
    }
    d.rebuildIndexes();
    return d;
}

// The journals of console 1 with n records each, written through the journal classes.
bool writeJournals(const QString &folder, int n)
{
    AppPaths::setDataDir(folder);
    VadazData config = fullConsole(1, 0);
    VadazEvents events;
    VadazAlarms alarms;
    events.open(&config, false, 1);
    alarms.open(&config, true, 1);
    const quint32 firstDate = 0x40000000u;
    for (int i = 0; i < n; ++i) {
        EventRecord r;
        r.cdate = firstDate + quint32(i);
        r.data.date = r.cdate;
        r.data.event = quint8(1 + i % 200);
        r.data.device = quint8(1 + i % 32);
        r.data.unit = quint8(1 + i % 20);
        r.data.other1 = quint16(i);
        const QByteArray image = r.toBytes();
        if (!events.writeRecord(i, image) || !alarms.writeRecord(i, image))
            return false;
    }
    events.flush();
    alarms.flush();
    return events.count() == n && alarms.count() == n;
}

// Console n's journal folder made of hard links to console 1's files.
bool linkJournals(const QString &folder, int n)
{
    AppPaths::setDataDir(folder);
    const QDir first(VadazEvent::folderPath(1));
    const QString target = VadazEvent::folderPath(quint16(n));
    if (!QDir().mkpath(target))
        return false;
    for (const QString &name : first.entryList(QDir::Files)) {
        if (::link(QFile::encodeName(first.filePath(name)).constData(),
                   QFile::encodeName(target + name).constData()) != 0)
            return false;
    }
    return true;
}

void writeSettings(const QString &folder)
{
    QSettings ini(folder + QStringLiteral("/Base/config.ini"), QSettings::IniFormat);
    ini.setValue(QStringLiteral("Options/serverPort"), QString::number(freeTcpPort()));
    ini.setValue(QStringLiteral("Options/webPort"), QString::number(freeTcpPort()));
    ini.setValue(QStringLiteral("Options/serverPortPKU"), QString::number(freeTcpPort()));
}

struct Run
{
    qint64 readyMs = -1;     // "server started" in the program log
    qint64 firstPollMs = -1; // first datagram on the consoles' line
    qint64 residentKiB = 0;  // at the first poll (before it: once ready)
    int openFiles = 0;
    int exitCode = -1;
};

bool logSays(const QString &folder, const char *text)
{
    QFile log(folder + QStringLiteral("/log/ServerTorv/Info.log"));
    return log.open(QIODevice::ReadOnly) && log.readAll().contains(text);
}

// Starts the server in its folder and waits for it to be ready and, with consoles, for the first
// poll; then stops it with SIGTERM.
Run runServer(const QString &folder, const QString &program, QUdpSocket *line, const QString &registry)
{
    Run run;
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QFile::remove(folder + QStringLiteral("/log/ServerTorv/Info.log"));
    QElapsedTimer clock;
    clock.start();
    startProgram(server, program, {QStringLiteral("-e")}, registry);
    if (!server.waitForStarted())
        return run;
    const qint64 pid = server.processId();

    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (run.readyMs < 0 && logSays(folder, "Сервер запущен")) {
            run.readyMs = clock.elapsed();
            run.residentKiB = ProcessStats::residentKiB(pid);
            run.openFiles = ProcessStats::openFiles(pid);
        }
        if (line && run.firstPollMs < 0 && line->hasPendingDatagrams()) {
            run.firstPollMs = clock.elapsed();
            run.residentKiB = ProcessStats::residentKiB(pid);
            run.openFiles = ProcessStats::openFiles(pid);
        }
        const bool done = run.readyMs >= 0 && (!line || run.firstPollMs >= 0);
        if (done || clock.elapsed() > 20000 || server.state() != QProcess::Running)
            loop.quit();
    });
    poll.start(1);
    loop.exec();
    ::kill(pid_t(pid), SIGTERM);
    if (!server.waitForFinished(30000)) {
        server.kill();
        server.waitForFinished();
    }
    run.exitCode = server.exitStatus() == QProcess::NormalExit ? server.exitCode() : -1;
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int devices = args.size() > 1 ? args.at(1).toInt() : 32;
    const int records = args.size() > 2 ? args.at(2).toInt() : 100000;
    bindata::registerFileVersions();

    QTemporaryDir registry;
    TestProgramFolder empty;
    TestProgramFolder large;
    const QString emptyProgram = empty.installProgram(QStringLiteral("ServerTorv"));
    const QString largeProgram = large.installProgram(QStringLiteral("ServerTorv"));
    if (emptyProgram.isEmpty() || largeProgram.isEmpty()) {
        std::fprintf(stderr, "ServerTorv not found in %s\n", qPrintable(binDir()));
        return 1;
    }
    QDir().mkpath(empty.filePath(QStringLiteral("Base")));
    writeSettings(empty.path());

    // The consoles' line: this program takes the datagrams the server sends to the consoles.
    QUdpSocket line;
    if (!line.bind(consoleAddress, 0, QUdpSocket::ShareAddress)) {
        std::fprintf(stderr, "cannot bind %s: %s\n", qPrintable(consoleAddress.toString()),
                     qPrintable(line.errorString()));
        return 1;
    }

    std::printf("Preparing %d consoles (%d devices each), journals of %d records...\n", consoleCount, devices,
                records);
    std::fflush(stdout);
    const VadazData config = fullConsole(devices, line.localPort());
    for (int n = 1; n <= consoleCount; ++n) {
        if (DataFixtures::writeConsole(large.path(), quint8(n), config).isEmpty() ||
            DataFixtures::writePasswords(large.path(), quint8(n), DataFixtures::samplePasswords())
                .isEmpty()) {
            std::fprintf(stderr, "cannot write the console files\n");
            return 1;
        }
    }
    writeSettings(large.path());
    if (!writeJournals(large.path(), records)) {
        std::fprintf(stderr, "cannot write the journals\n");
        return 1;
    }
    for (int n = 2; n <= consoleCount; ++n) {
        if (!linkJournals(large.path(), n)) {
            std::fprintf(stderr, "cannot link the journals of console %d\n", n);
            return 1;
        }
    }
    const qint64 consoleFileBytes = QFileInfo(DataFixtures::consoleFile(large.path(), 1)).size();

    const Run base = runServer(empty.path(), emptyProgram, nullptr, registry.path());
    const Run full = runServer(large.path(), largeProgram, &line, registry.path());

    const double perConsoleKiB = double(full.residentKiB - base.residentKiB) / consoleCount;
    std::printf("console file: %lld bytes; journals: %d event and %d alarm records per console\n",
                static_cast<long long>(consoleFileBytes), records, records);
    std::printf("no consoles:  ready %lld ms, resident %lld KiB, %d open files, exit %d\n",
                static_cast<long long>(base.readyMs), static_cast<long long>(base.residentKiB),
                base.openFiles, base.exitCode);
    std::printf("%d consoles: ready %lld ms, first poll %lld ms, resident %lld KiB, %d open files, exit %d\n",
                consoleCount, static_cast<long long>(full.readyMs), static_cast<long long>(full.firstPollMs),
                static_cast<long long>(full.residentKiB), full.openFiles, full.exitCode);
    std::printf("memory per console: %.0f KiB (goal under 1024 KiB): %s\n", perConsoleKiB,
                perConsoleKiB < 1024 ? "met" : "MISSED");
    std::printf("first poll: %lld ms (goal under 2000 ms): %s\n", static_cast<long long>(full.firstPollMs),
                full.firstPollMs >= 0 && full.firstPollMs < 2000 ? "met" : "MISSED");
    return 0;
}
