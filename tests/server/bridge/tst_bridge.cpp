// Two servers in one process on loopback: server A polls a console and hands it to server B through a
// peer link; B shows it as a network console through its console bridge. The handshake, the commands
// B's operators give, what A refuses, and how the pair recovers when A restarts.

#include "AccessFiles.h"
#include "AccessTables.h"
#include "AppPaths.h"
#include "BinData.h"
#include "ClientMessage.h"
#include "LogCapture.h"
#include "PkuBridge.h"
#include "ShowingServer.h"
#include "TcpThread.h"
#include "TestClient.h"
#include "VadazClientL.h"
#include "VadazPKU.h"
#include "VadazPKUnet.h"
#include "VadazServer.h"
#include "VadazServerPKU.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr quint8 polledNumber = 3;  // the console's number on server A
constexpr quint8 networkNumber = 5; // its number on server B
constexpr qint64 configStamp = 1700000000000;
constexpr int reconnectMs = 100;

const QString connections = QStringLiteral("Connections.log");
const QString bridgeJournal = QStringLiteral("virtualPKU.log");
const QString consoleName = QStringLiteral("Пульт склада");

QByteArray digest(const QString &password)
{
    return QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha1);
}

QString line(const QString &text)
{
    return text.simplified();
}

// Server A: the console it polls and its client services with the peer link to B.
class ServerA
{
public:
    ServerA(quint16 bridgePort, const QString &password)
    {
        console.namePKU = consoleName;
        console.pwdPKU = digest(password);
        console.typeConnect = 6;
        console.addressEth = QStringLiteral("127.0.0.1");
        console.portEth = bridgePort;
        console.VadazData::fileStamp = configStamp;
        console.open(polledNumber);
        consoles.insert(polledNumber, &console);

        services = std::make_unique<VadazServer>();
        services->setListenAddress(QHostAddress(QHostAddress::LocalHost), 0);
        services->setStartDelay(0);
        services->setConsoles(&consoles);
        services->addPeerLink(polledNumber, QHostAddress(console.addressEth), quint16(console.portEth));
        services->setPeerLinkIntervals(60000, 60000, reconnectMs);
        services->start();
    }
    quint16 clientPort() const { return services->tcpWorker()->serverPort(); }
    QList<PkuCommand> queued()
    {
        const std::lock_guard<std::recursive_mutex> lock(console.mutex);
        return console.commandQueue;
    }

    VadazPKU console;
    QMap<quint8, VadazPKUnetS *> consoles;
    std::unique_ptr<VadazServer> services;
};

// B's record of the console: the connector's description and the bridge password.
VadazData recordOfB()
{
    VadazData record;
    record.namePKU = consoleName;
    record.pwdPKU = digest(QStringLiteral("bridge"));
    record.fileStamp = configStamp;
    return record;
}

} // namespace

class TestBridge : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void handshakeOverThePeerLink();
    void commandsOfBReachA();
    void changesOfAPushedToB();
    void bridgeRequestsOfAnOrdinaryClientRefused_data();
    void bridgeRequestsOfAnOrdinaryClientRefused();
    void wrongPasswordRefusedAfterOneAnswer();
    void restartOfA();

private:
    void startPair(const QString &passwordOfA = QStringLiteral("bridge"));

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ShowingServer> b;
    std::unique_ptr<ServerA> a;
};

void TestBridge::initTestCase()
{
    bindata::registerFileVersions();
}

void TestBridge::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    AppPaths::setDataDir(dir->path());
    AccessFiles files;
    files.addWorkstation(1, AccessTables::ByAddress, QStringLiteral("127.0.0.2"), QStringLiteral("ARM-ONE"),
                         QStringLiteral("ws1"), {polledNumber});
    QVERIFY(files.write(dir->path()));
}

void TestBridge::cleanup()
{
    a.reset();
    b.reset();
    dir.reset();
}

void TestBridge::startPair(const QString &passwordOfA)
{
    b = std::make_unique<ShowingServer>(recordOfB(), networkNumber);
    QVERIFY(QTest::qWaitFor([this]() { return b->port() != 0; }, 5000));
    a = std::make_unique<ServerA>(b->port(), passwordOfA);
    QVERIFY(QTest::qWaitFor([this]() { return a->clientPort() != 0; }, 5000));
}

void TestBridge::handshakeOverThePeerLink()
{
    LogCapture log;
    startPair();
    QVERIFY(QTest::qWaitFor([this]() { return b->isBound(); }, 5000));
    QCOMPARE(b->console.info(1).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(b->bridge->client(networkNumber)->remoteConsole(), polledNumber);
    QVERIFY(waitForJournal(bridgeJournal,
                           line(QStringLiteral("[09] Подключение IP: 127.0.0.1, ID: %1").arg(consoleName))));
    QVERIFY(
        waitForJournal(connections, line(QStringLiteral("[09] Подключение IP: 127.0.0.1, ID: VirtualPKU"))));

    // B's synchronisation request leaves B's operator and workstation names with A's console.
    QVERIFY(QTest::qWaitFor(
        [this]() {
            return a->console.originName(CommandOrigin::fromPeer(0x8102)) ==
                   QStringLiteral("Иванов, [АРМ]: Пост 1");
        },
        5000));
    QCOMPARE(b->bridge->client(networkNumber)->remoteVersion(), quint16(ClientMessage::protocolVersion));
    QVERIFY(log.messages().isEmpty());
}

void TestBridge::commandsOfBReachA()
{
    startPair();
    QVERIFY(QTest::qWaitFor([this]() { return b->isBound(); }, 5000));
    QVERIFY(QTest::qWaitFor(
        [this]() { return !a->console.originName(CommandOrigin::fromPeer(0x8102)).isEmpty(); }, 5000));

    // What B's client services do for an operator's commands.
    VadazPKUnet &shown = b->console;
    shown.setShOrigins({0x0101}, 0x0102);
    shown.controlShs({0x0101}, 2);
    shown.controlSh(0x0102, 11); // no such action: A drops it
    shown.setRlOrigin(0x0201, 0x0102);
    shown.controlRelay(0x0201, 1, 3, 8, 16);
    shown.controlReader(0x0301, 2);
    shown.sendDeviceBeep(2, 6); // no such action
    shown.sendDeviceText(2, QStringLiteral("Тревога"));

    const QList<PkuCommand> expected{
        PkuCommand(PkuCommand::ControlZone, 0x01, 0x01, 2),
        PkuCommand(PkuCommand::ControlRelay, 0x02, 0x01, 1, QByteArray::fromHex("0300080010")),
        PkuCommand(PkuCommand::ControlReader, 0x03, 0x01, 2)};
    QVERIFY(QTest::qWaitFor([&]() { return a->queued().size() >= 4; }, 5000));
    QTest::qWait(100);
    const QList<PkuCommand> queued = a->queued();
    QCOMPARE(queued.size(), 4);
    QCOMPARE(queued.mid(0, 3), expected);
    QCOMPARE(queued.at(3).code, quint32(PkuCommand::DeviceOutput));
    // The console's events for those objects name B's operator at B's workstation (the names come over
    // the link apart from the commands).
    QTRY_COMPARE(a->console.originText(OriginKind::Zone, 0x0101), QStringLiteral("Иванов, [АРМ]: Пост 1"));
    QTRY_COMPARE(a->console.originText(OriginKind::Relay, 0x0201), QStringLiteral("Иванов, [АРМ]: Пост 1"));
}

// A's client services push a change of the console to the peer link as to any client, and B's copy
// follows it.
void TestBridge::changesOfAPushedToB()
{
    startPair();
    QVERIFY(QTest::qWaitFor([this]() { return b->isBound(); }, 5000));
    // B's synchronisation copied the states as they were.
    QVERIFY(QTest::qWaitFor(
        [this]() { return !a->console.originName(CommandOrigin::fromPeer(0x8102)).isEmpty(); }, 5000));
    QTest::qWait(200);
    QCOMPARE(b->console.snapshot().shState.value(0x0101), quint8(0));
    a->services->connectConsole(&a->console);
    a->console.setShState(0x0101, 24);
    a->console.setRlState(0x0201, 1);
    QTRY_COMPARE_WITH_TIMEOUT(b->console.snapshot().shState.value(0x0101), quint8(24), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(b->console.snapshot().rlState.value(0x0201), quint8(1), 5000);
}

void TestBridge::bridgeRequestsOfAnOrdinaryClientRefused_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("logged");
    const auto message = [](quint8 command, const auto &...fields) {
        ClientMessage m(command);
        ((m << fields), ...);
        return m.bytes();
    };
    const QString bridgeRequest = QStringLiteral("Console bridge request");
    QTest::newRow("zone control") << message(0x80, qint8(polledNumber), qint8(2), QSet<quint16>{0x0101})
                                  << bridgeRequest;
    QTest::newRow("zone origins") << message(0x85, qint8(polledNumber), QSet<quint16>{0x0101}, qint16(0x0102))
                                  << bridgeRequest;
    QTest::newRow("synchronise") << message(0x88, qint8(polledNumber), configStamp, QMap<quint8, QString>(),
                                            QMap<quint8, QString>())
                                 << bridgeRequest;
    QTest::newRow("configuration") << message(0x0E, qint8(polledNumber), qint8(0), configStamp)
                                   << QStringLiteral("A console configuration that was not asked for");
}

void TestBridge::bridgeRequestsOfAnOrdinaryClientRefused()
{
    QFETCH(QByteArray, request);
    QFETCH(QString, logged);
    LogCapture log;
    startPair();
    QVERIFY(QTest::qWaitFor([this]() { return b->isBound(); }, 5000));
    // B's synchronisation (after the version exchange that follows the binding) has left its names
    // with A's console: the refusal below must leave them there.
    QVERIFY(QTest::qWaitFor(
        [this]() {
            return a->console.originName(CommandOrigin::fromPeer(0x8102)) ==
                   QStringLiteral("Иванов, [АРМ]: Пост 1");
        },
        5000));

    TestClient client;
    QVERIFY(client.connectTo(a->clientPort(), QHostAddress(QStringLiteral("127.0.0.2"))));
    QVERIFY(client.login(QStringLiteral("ARM-ONE"), TestClient::secretOf(QStringLiteral("ws1"))));
    client.sendRaw(TcpFrame::encode(request, false));
    QVERIFY(client.waitForDisconnected());
    QVERIFY(waitForJournal(connections, line(QStringLiteral("[06] Ошибка!     IP: 127.0.0.2"))));
    QCOMPARE(log.messages().size(), 1);
    QVERIFY(log.messages().first().contains(logged));
    QVERIFY(a->queued().isEmpty());
    QVERIFY(a->console.originName(CommandOrigin::fromPeer(0x8102)) ==
            QStringLiteral("Иванов, [АРМ]: Пост 1"));
    // The peer link itself is untouched.
    QVERIFY(b->isBound());
}

void TestBridge::wrongPasswordRefusedAfterOneAnswer()
{
    startPair(QStringLiteral("wrong"));
    const QString attempt = line(QStringLiteral("[04] Попытка     IP: 127.0.0.1"));
    const QString refused =
        line(QStringLiteral("[08] АРМ не идентифицирован IP: 127.0.0.1, ID: %1").arg(polledNumber));
    // The link is closed after its answer and connects again: one refusal for each attempt.
    QVERIFY(waitForJournal(bridgeJournal, refused, 3));
    QTest::qWait(reconnectMs / 2);
    const QStringList lines = journalTexts(bridgeJournal);
    QVERIFY(lines.count(attempt) - lines.count(refused) <= 1);
    QVERIFY(!b->isBound());
    for (const QString &text : lines)
        QVERIFY2(!text.startsWith(QLatin1String("[09]")), qPrintable(text));
    // A's side saw the challenge and answered it every time.
    QVERIFY(journalTexts(connections)
                .count(line(QStringLiteral("[09] Подключение IP: 127.0.0.1, ID: VirtualPKU"))) >= 3);
}

void TestBridge::restartOfA()
{
    startPair();
    QVERIFY(QTest::qWaitFor([this]() { return b->isBound(); }, 5000));
    b->console.setShOrigin(0x0101, 0x0102);
    b->console.controlSh(0x0101, 2);
    QVERIFY(QTest::qWaitFor([this]() { return a->queued().size() == 1; }, 5000));

    const quint16 bridgePort = b->port();
    a.reset();
    QVERIFY(waitForJournal(bridgeJournal,
                           line(QStringLiteral("[05] Отключение  IP: 127.0.0.1, ID: %1").arg(consoleName))));
    QVERIFY(!b->isBound());
    // Commands while the bridge is down are dropped, not kept for later.
    b->console.controlSh(0x0102, 2);

    a = std::make_unique<ServerA>(bridgePort, QStringLiteral("bridge"));
    QVERIFY(QTest::qWaitFor([this]() { return b->isBound(); }, 5000));
    QVERIFY(waitForJournal(
        bridgeJournal, line(QStringLiteral("[09] Подключение IP: 127.0.0.1, ID: %1").arg(consoleName)), 2));
    QVERIFY(QTest::qWaitFor(
        [this]() { return !a->console.originName(CommandOrigin::fromPeer(0x8102)).isEmpty(); }, 5000));
    b->console.controlSh(0x0103, 0);
    QVERIFY(QTest::qWaitFor([this]() { return !a->queued().isEmpty(); }, 5000));
    QTest::qWait(100);
    QCOMPARE(a->queued(), QList<PkuCommand>{PkuCommand(PkuCommand::ControlZone, 0x01, 0x03, 0)});
}

QTEST_GUILESS_MAIN(TestBridge)
#include "tst_bridge.moc"
