/*
 * The whole chain from script to console and back is set up once, in initTestCase: server,
 * simulator, client registry, logged-in link and script object. Each test then runs a script that
 * gives a control and waits on the simulator for its effect; the partition test also reads what
 * came back to the script's handler. Both tests share this one session, so the simulator and the
 * registry keep what an earlier test changed.
 */
#include "AppPaths.h"
#include "BinData.h"
#include "ClientCache.h"
#include "ClientRig.h"
#include "ScriptFiles.h"
#include "SimConsole.h"
#include "VadazCPKU.h"
#include "VadazClient.h"
#include "VadazPKU.h"
#include "VadazScript.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Client scripts against ServerTorv polling console 200 on the console simulator: a script's control
// reaches the console through the server, and the new states come back to the script's handlers.

namespace {

// Server in the high byte, console in the low one: 1 * 256 + 200 = 456, the number written out in
// the partition script.
constexpr quint16 rigKey = quint16(ClientRig::serverIndex) << 8 | ClientRig::console;

} // namespace

class TestClientScriptLive : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void partitionArmReachesTheConsoleAndTheScript();
    void relayReachesTheConsole();

private:
    QString runScript(const QByteArray &text);
    QVariant eval(const QString &path, const QString &code);

    // Members are destroyed in reverse order: the script object first, then the link, the
    // registry, the rig and the folder. Neither the script object nor the link outlives the
    // registry it was given.
    QTemporaryDir clientDir;
    ClientRig rig;
    std::unique_ptr<VadazCPKU> registry;
    std::unique_ptr<VadazClient> link;
    std::unique_ptr<VadazScript> script;
};

// QTest runs this once before the first test, and a failed check here keeps all the tests from
// running. The steps build on each other, so their order matters.
void TestClientScriptLive::initTestCase()
{
    bindata::registerFileVersions();
    QVERIFY(clientDir.isValid());
    QVERIFY2(rig.prepare(), qPrintable(rig.errorText()));
    QVERIFY2(rig.startServer(), qPrintable(rig.errorText()));
    QVERIFY(rig.waitForConsoleLink());
    AppPaths::setDataDir(clientDir.path());
    QVERIFY(ClientCache::ensureCacheDirs());
    // The client starts from the server's own record, so both know the same partitions and zones.
    // QFile::copy does not create folders, which is why the cache folders are made first.
    QVERIFY(QFile::copy(rig.serverDir() + QStringLiteral("/Base/PKU200.bin"), ClientCache::recordPath(rigKey)));
    registry = std::make_unique<VadazCPKU>();
    registry->loadPKU(rigKey);
    VadazPKU *console = registry->console(rigKey);
    QVERIFY(console);
    link = std::make_unique<VadazClient>();
    // Registry, operator and the console's link are all set before reConnect, so nothing is
    // missing once events start to flow.
    rig.attach(*link);
    link->setRegistry(registry.get());
    link->authorizeOperator(ClientRig::operatorDigest(ClientRig::dispatcher()));
    console->setServerLink(link.get());
    link->connection().reConnect();
    // Setup ends only when full access is there; a control sent earlier could not be relied on to
    // go through.
    QTRY_VERIFY_WITH_TIMEOUT(link->hasFullAccess(), 15000);
    script = std::make_unique<VadazScript>();
    script->setConsoles(registry.get());
}

// Every call overwrites the same live.js and runs it under the same path, so a later test's script
// replaces the engine of the one before. When the file could not be written nothing runs and the
// path comes back empty.
QString TestClientScriptLive::runScript(const QByteArray &text)
{
    const QString path =
        ScriptFiles::write(clientDir.filePath(QStringLiteral("Scripts/ScriptsClientMenu/live.js")), text);
    if (!path.isEmpty())
        script->runScript(path);
    return path;
}

QVariant TestClientScriptLive::eval(const QString &path, const QString &code)
{
    return ScriptFiles::eval(*script, path, code);
}

// Partition 1 holds zones 2.1 and 2.2: the script arms it and hears each zone's new state; zone 2.4 of
// partition 2 stays disarmed.
void TestClientScriptLive::partitionArmReachesTheConsoleAndTheScript()
{
    // The handler is connected before the arm command is given, so no state change can be missed.
    // For each zone reported with state 24 it notes the console key under the zone's key.
    const QString path = runScript("var armed = {};\n"
                                   "armTorv.signalUpdateSh.connect(function(pku, zone) {\n"
                                   "    if (armTorv.getShState(pku, zone) == 24) armed[zone] = pku;\n"
                                   "});\n"
                                   "var parts = armTorv.getListParts(456);\n"
                                   "var zones = armTorv.getListPartSh(456, 1);\n"
                                   "armTorv.controlPart_Arm(456, 1);\n");
    QVERIFY(!path.isEmpty());
    // The script text has 456 typed in; this ties it to the rig's constants should they change.
    QCOMPARE(rigKey, quint16(456));
    QCOMPARE(eval(path, QStringLiteral("zones.join()")).toString(),
             QStringLiteral("%1,%2").arg(ClientRig::objectKey(ClientRig::zoneDevice, 1))
                 .arg(ClientRig::objectKey(ClientRig::zoneDevice, 2)));
    SimConsole *sim = rig.simConsole();
    const QByteArray armed(1, char(ClientRig::armedState));
    // First half of the way: the command must go from the script through the server to the
    // simulated console. The states are byte arrays, here one byte long.
    QTRY_COMPARE_WITH_TIMEOUT(sim->zoneStates(ClientRig::objectKey(ClientRig::zoneDevice, 1)), armed, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(sim->zoneStates(ClientRig::objectKey(ClientRig::zoneDevice, 2)), armed, 15000);
    // Read once, without a wait, after both zones of partition 1 are armed; a command that armed
    // more than its partition would show here.
    QCOMPARE(sim->zoneStates(ClientRig::objectKey(ClientRig::zoneDevice, 4)),
             QByteArray(1, char(ClientRig::disarmedState)));
    // Second half: the new states travel back through server and registry to the handler. Sorting
    // makes the result independent of which zone reports first.
    QTRY_COMPARE_WITH_TIMEOUT(eval(path, QStringLiteral("Object.keys(armed).sort().join()")).toString(),
                              QStringLiteral("%1,%2").arg(ClientRig::objectKey(ClientRig::zoneDevice, 1))
                                  .arg(ClientRig::objectKey(ClientRig::zoneDevice, 2)),
                              15000);
    // The signal must also carry the right console key, which the handler stored as the value.
    QCOMPARE(eval(path, QStringLiteral("armed[%1]").arg(ClientRig::objectKey(ClientRig::zoneDevice, 1))).toInt(),
             int(rigKey));
}

// A relay switched on by a script, through the relay control of the long form with its defaults.
void TestClientScriptLive::relayReachesTheConsole()
{
    // The simulator takes device and number packed in one key, while the script call below passes
    // them apart.
    const quint16 relay = ClientRig::objectKey(ClientRig::zoneDevice, 1);
    // The relay must be off to begin with, or finding it on later would prove nothing.
    QCOMPARE(rig.simConsole()->relayState(relay), 0);
    const QString path = runScript(QStringLiteral("armTorv.controlRelay(%1, %2, 1, armTorv.RL_ON);\n")
                                       .arg(rigKey)
                                       .arg(ClientRig::zoneDevice)
                                       .toUtf8());
    QVERIFY(!path.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(rig.simConsole()->relayState(relay), 1, 15000);
}

QTEST_MAIN(TestClientScriptLive)
#include "tst_clientscriptlive.moc"
