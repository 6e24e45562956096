// The key store against the server's access-key service: a key list built by the server's read path
// loads into the store, and the table the store builds is decoded and written by the server's write
// path, through the access-control console's polling thread to the console simulator. The keys the
// server wrote read back over the direct link as the same list.

#include "AppPaths.h"
#include "CanalLocalServer.h"
#include "ControllerFixtures.h"
#include "ControllerSimulator.h"
#include "DataKeys.h"
#include "KeyCode.h"
#include "LocalChannelClient.h"
#include "LocalServerName.h"
#include "PollingRig.h"
#include "SimConsole.h"
#include "VadazDevice.h"
#include "VadazSKD.h"

#include <QTemporaryDir>
#include <QTest>

using ControllerFixtures::keyA;
using ControllerFixtures::keyB;
using ControllerFixtures::keyC;
using ControllerFixtures::keyD;
using ControllerFixtures::keyE;
using ControllerFixtures::simKey;

namespace {

constexpr quint8 consoleAddress = 1;
constexpr quint8 controller = 5;
constexpr int taskTimeoutMs = 10000;

} // namespace

class TestServerKeyLists : public QObject
{
    Q_OBJECT

private slots:
    void readAndWriteThroughTheServer();

private:
    LocalChannelClient::KeyReply finish(LocalChannelClient &client, const QSet<qint8> &last);
};

LocalChannelClient::KeyReply TestServerKeyLists::finish(LocalChannelClient &client, const QSet<qint8> &last)
{
    const auto replies = client.waitForKeyReplyOf(last, taskTimeoutMs);
    return replies && !replies->isEmpty() ? replies->last() : LocalChannelClient::KeyReply();
}

void TestServerKeyLists::readAndWriteThroughTheServer()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    AppPaths::setDataDir(dir.path());
    CanalLocalServer channel;
    channel.setServerName(localServerName(dir.path()));
    channel.reStartServer();
    QVERIFY(channel.isListening());
    VadazSKD skd;
    channel.slotReg(skd.localLink(), VadazSKD::localChannel);

    PollingRig rig;
    QVERIFY(rig.start(Wire::UdpPlain, {consoleAddress}, PollingRig::quickTimings(), 20, &skd));
    SimDevice device;
    device.address = controller;
    device.type = VadazSKD::controllerType;
    device.version = 300;
    device.keyStore = true;
    device.keys = ControllerFixtures::sampleKeys();
    device.keyCount = quint16(device.keys.size());
    rig.sim.console(consoleAddress)->setDevice(device);

    LocalChannelClient client;
    QVERIFY(client.connectTo(channel.name()));
    QCOMPARE(client.waitForAnnouncement(), std::optional<QSet<quint8>>(QSet<quint8>{3}));
    client.announce({3});

    // The list the server's read path builds loads here, byte for byte into the device key file.
    client.readKeys(controller);
    LocalChannelClient::KeyReply reply = finish(client, {SkdMessage::KeyList, SkdMessage::Error});
    QCOMPARE(reply.code, qint8(SkdMessage::KeyList));
    DataKeys keys(controller);
    QVERIFY(keys.saveDevice(reply.keyList));
    QCOMPARE(keys.deviceKeys(), QList<QByteArray>({keyA, keyB, keyC, keyD}));
    QCOMPARE(keys.deviceTypes(), QList<quint8>({0x00, 0x03, 0x24, 0x05}));
    QCOMPARE(keys.deviceLevels(), QList<quint8>({1, 2, 3, 4}));
    QCOMPARE(keys.deviceStarts().at(1), QDate(2024, 1, 1));
    QCOMPARE(keys.deviceEnds().at(1), QDate(2024, 12, 31));
    QVERIFY(!keys.deviceStarts().at(0).isValid());
    QVERIFY(keys.isBlockedInDevice(keyC));

    // B goes, C is unblocked, E comes with a period: the server's write path decodes the table built
    // here and leaves the controller holding exactly the program.
    QVERIFY(ControllerFixtures::editSampleKeys(keys));
    keys.compare();
    QVERIFY(keys.needsWrite());
    client.writeKeys(controller, keys.deviceKeyTable());
    reply = finish(client, {SkdMessage::WriteFinished, SkdMessage::Error});
    QCOMPARE(reply.code, qint8(SkdMessage::WriteFinished));

    const SimDevice stored = rig.sim.console(consoleAddress)->device(controller);
    QCOMPARE(int(stored.keyCount), 4);
    const QList<SimKey> expected = {simKey(keyA, 0x00, 1),
                                    simKey(keyE, 0x23, 9, QDate(2025, 5, 1), QDate(2026, 4, 30)),
                                    simKey(keyC, 0x04, 3), simKey(keyD, 0x05, 4)};
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(stored.keys.at(i).code, expected.at(i).code);
        QCOMPARE(stored.keys.at(i).level, expected.at(i).level);
        QCOMPARE(stored.keys.at(i).type, expected.at(i).type);
        QCOMPARE(stored.keys.at(i).start, expected.at(i).start);
        QCOMPARE(stored.keys.at(i).end, expected.at(i).end);
    }

    // Read back, the controller holds what the program wanted: nothing left to write.
    client.readKeys(controller);
    reply = finish(client, {SkdMessage::KeyList, SkdMessage::Error});
    QCOMPARE(reply.code, qint8(SkdMessage::KeyList));
    QVERIFY(keys.saveDevice(reply.keyList));
    QVERIFY(!keys.needsWrite());

    // The controller the server wrote, read over the direct link: the same list, byte for byte.
    ControllerSimulator bus;
    bus.setController(rig.sim.console(consoleAddress)->device(controller));
    SimLinkSetup link;
    link.transport = SimLinkSetup::Udp;
    link.address = QStringLiteral("127.0.0.2");
    QString error;
    QVERIFY2(bus.start(link, &error), qPrintable(error));
    VadazDevice direct;
    direct.setEthernet(QHostAddress(link.address), bus.localPort());
    QByteArray directList;
    bool stopped = false;
    connect(&direct, &VadazDevice::signalKeys, this,
            [&](uchar, const QByteArray &list) { directList = list; });
    connect(&direct, &VadazDevice::signalStop, this, [&] { stopped = true; });
    QVERIFY(direct.startRead({controller}));
    QTRY_VERIFY_WITH_TIMEOUT(stopped, taskTimeoutMs);
    QCOMPARE(directList, reply.keyList);
    QVERIFY(rig.stop());
}

QTEST_GUILESS_MAIN(TestServerKeyLists)
#include "tst_serverkeylists.moc"
