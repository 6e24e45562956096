// Two servers in one process on loopback: server A polls a console and hands it to server B through a
// peer link; B shows it as a network console through its console bridge. The handshake, the commands
// B's operators give, what A refuses, and how the pair recovers when A restarts.

#include "AccessFiles.h"
#include "AccessTables.h"
#include "AppPaths.h"
#include "BinData.h"
#include "ClientMessage.h"
#include "LogCapture.h"
#include "Logging.h"
#include "PkuBridge.h"
#include "RepeatedLines.h"
#include "ShowingServer.h"
#include "TcpRelay.h"
#include "TcpThread.h"
#include "TestClient.h"
#include "VadazClientL.h"
#include "VadazPKU.h"
#include "VadazPKUnet.h"
#include "VadazServer.h"
#include "VadazServerPKU.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

constexpr quint8 polledNumber = 3;  // the console's number on server A
constexpr quint8 networkNumber = 5; // its number on server B
constexpr qint64 configStamp = 1700000000000;
constexpr int reconnectMs = 100;
// A connector retrying as often as this for a few seconds stands for one retrying every second for
// hours.
constexpr int quickReconnectMs = 20;
constexpr int summaryMs = 3000;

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

// Server A: the console it polls and its client services with the peer link to B. With a summary
// interval it also has its bridge journal, as the start-up gives it one, and retries at once.
class ServerA
{
public:
    ServerA(quint16 bridgePort, const QString &password, int summaryMs = 0)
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
        services->setPeerLinkIntervals(60000, 60000, summaryMs > 0 ? quickReconnectMs : reconnectMs);
        if (summaryMs > 0) {
            bridge = std::make_unique<VadazServerPKU>();
            services->setPeerSummaryInterval(summaryMs);
            QObject::connect(services.get(), &VadazServer::signalBridgeLog, bridge.get(),
                             &VadazServerPKU::writeLog);
        }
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
    std::unique_ptr<VadazServerPKU> bridge; // for its journal only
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
    void refusalsLoggedOncePerReason();
    void lostLinkLoggedByA();
    void refusalsSummedUpAtStop();
    void restartOfA();

private:
    void startPair(const QString &passwordOfA = QStringLiteral("bridge"));
    // A and B each with a data folder of its own (their journals have the same names), A with its bridge
    // journal and the given summary interval, both consoles numbered 3.
    void startSeparatePair(const QString &passwordOfA, int summaryIntervalMs);

    QString logOfA;
    QString logOfB;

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

void TestBridge::startSeparatePair(const QString &passwordOfA, int summaryIntervalMs)
{
    QVERIFY(QDir(dir->path()).mkpath(QStringLiteral("a")) && QDir(dir->path()).mkpath(QStringLiteral("b")));
    AppPaths::setDataDir(dir->filePath(QStringLiteral("b")));
    logOfB = logDirPath();
    b = std::make_unique<ShowingServer>(recordOfB(), polledNumber);
    b->bridge->setSummaryInterval(summaryIntervalMs);
    QVERIFY(QTest::qWaitFor([this]() { return b->port() != 0; }, 5000));
    AppPaths::setDataDir(dir->filePath(QStringLiteral("a")));
    logOfA = logDirPath();
    a = std::make_unique<ServerA>(b->port(), passwordOfA, summaryIntervalMs);
}

// A connector with the wrong password retries for ever (here every 20 ms for a summary interval of 3 s):
// each side writes the refusal once and one summary with the count of repeats; A's connection journal
// keeps the first attempt only and no connection.
void TestBridge::refusalsLoggedOncePerReason()
{
    LogCapture log;
    startSeparatePair(QStringLiteral("wrong"), summaryMs);
    // The console's changes keep coming, each pushed to A's clients: never to the refused link.
    a->services->connectConsole(&a->console);
    QTimer changes;
    quint8 state = 0;
    QObject::connect(&changes, &QTimer::timeout,
                     [this, &state]() { a->console.setShState(0x0101, ++state); });
    changes.start(5);
    const QString reasonOfB = QStringLiteral("неверный ответ для пульта 3 «Пульт склада»: пароль или "
                                             "описание пульта на двух серверах не совпадают");
    const QString refusedB = QStringLiteral("[08] АРМ не идентифицирован IP: 127.0.0.1, ID: скрыт");
    const QString refusedA = QStringLiteral(
        "Сервер IP: 127.0.0.1 отклонил подключение пульта 3 «Пульт склада»: пароль, описание пульта или "
        "разрешённый адрес на двух серверах не совпадают, причина записана в virtualPKU.log того сервера");
    const QRegularExpression summaryB(
        QStringLiteral("^%1, отклонено (\\d+) раз за последний час$")
            .arg(QRegularExpression::escape(refusedB + QStringLiteral(", ") + reasonOfB)));
    const QRegularExpression summaryA(QStringLiteral("^%1, отклонено (\\d+) раз за последний час$")
                                          .arg(QRegularExpression::escape(refusedA)));
    QVERIFY(QTest::qWaitFor(
        [&]() {
            return !journalTextsIn(logOfB, bridgeJournal).filter(summaryB).isEmpty() &&
                   !journalTextsIn(logOfA, bridgeJournal).filter(summaryA).isEmpty();
        },
        4 * summaryMs));
    changes.stop();
    a.reset();

    // B: the start, the first attempt, its refusal with the challenge and the reason, the summary.
    const QStringList linesB = journalTextsIn(logOfB, bridgeJournal);
    QCOMPARE(linesB.size(), 4);
    QCOMPARE(linesB.at(0), QStringLiteral("[01] Запуск сервера =============================="));
    QCOMPARE(linesB.at(1), QStringLiteral("[04] Попытка     IP: 127.0.0.1"));
    QVERIFY2(QRegularExpression(
                 QStringLiteral("^%1, -?\\d+, %2$")
                     .arg(QRegularExpression::escape(refusedB), QRegularExpression::escape(reasonOfB)))
                 .match(linesB.at(2))
                 .hasMatch(),
             qPrintable(linesB.at(2)));
    QVERIFY2(summaryB.match(linesB.at(3)).captured(1).toInt() >= 10, qPrintable(linesB.at(3)));

    // A: its refusal and its summary, in its bridge journal and in "Info.log"; then, when it retried
    // since, the summary of those retries its stop wrote out; then its stop.
    const QStringList linesA = journalTextsIn(logOfA, bridgeJournal);
    QVERIFY2(linesA.size() == 3 || linesA.size() == 4, qPrintable(linesA.join(QLatin1Char('\n'))));
    QCOMPARE(linesA.last(), QStringLiteral("[02] Останов сервера"));
    QCOMPARE(linesA.at(0), refusedA);
    QVERIFY2(summaryA.match(linesA.at(1)).captured(1).toInt() >= 10, qPrintable(linesA.at(1)));
    QStringList expectedInfo;
    for (int i = 0; i + 1 < linesA.size(); ++i) {
        if (i > 1)
            QVERIFY2(summaryA.match(linesA.at(i)).hasMatch(), qPrintable(linesA.at(i)));
        expectedInfo << QStringLiteral("Мост: %1").arg(linesA.at(i));
    }
    QCOMPARE(log.messages(QtInfoMsg), expectedInfo);
    // A's connection journal: its start, the first attempt, its stop; B never took the link, so A
    // never says it connected.
    const QStringList connectionsA = journalTextsIn(logOfA, connections);
    QCOMPARE(connectionsA.count(line(QStringLiteral("[04] Попытка     IP: 127.0.0.1"))), 1);
    QCOMPARE(connectionsA.size(), 3);
    QVERIFY(!b->isBound());
    QVERIFY(log.messages().isEmpty());
}

// A says once that its bridge went down, in its bridge journal and "Info.log"; its failing attempts to
// reach B again are written once and summed up.
void TestBridge::lostLinkLoggedByA()
{
    LogCapture log;
    startSeparatePair(QStringLiteral("bridge"), 1000);
    QVERIFY(QTest::qWaitFor([this]() { return b->isBound(); }, 5000));
    const QString up = QStringLiteral("[09] Подключение IP: 127.0.0.1, ID: %1").arg(consoleName);
    QVERIFY(QTest::qWaitFor([&]() { return journalTextsIn(logOfA, bridgeJournal).contains(up); }, 5000));

    const quint16 bridgePort = b->port();
    b.reset();
    const QString lost = QStringLiteral("[05] Отключение  IP: 127.0.0.1, ID: %1").arg(consoleName);
    const QString noLink = QStringLiteral("Нет связи с сервером IP: 127.0.0.1, порт %1 для пульта 3 «%2»: ")
                               .arg(bridgePort)
                               .arg(consoleName);
    const QRegularExpression summary(QStringLiteral("^%1.+, отклонено (\\d+) раз за последний час$")
                                         .arg(QRegularExpression::escape(noLink)));
    QVERIFY(QTest::qWaitFor(
        [&]() { return !journalTextsIn(logOfA, bridgeJournal).filter(summary).isEmpty(); }, 5000));
    a.reset();

    // The retries since the last summary are summed up by the stop, before its line.
    const QStringList lines = journalTextsIn(logOfA, bridgeJournal);
    QVERIFY2(lines.size() == 5 || lines.size() == 6, qPrintable(lines.join(QLatin1Char('\n'))));
    QCOMPARE(lines.last(), QStringLiteral("[02] Останов сервера"));
    QCOMPARE(lines.at(0), up);
    QCOMPARE(lines.at(1), lost);
    QVERIFY2(lines.at(2).startsWith(noLink) && lines.at(2).size() > noLink.size(), qPrintable(lines.at(2)));
    QVERIFY2(summary.match(lines.at(3)).captured(1).toInt() >= 5, qPrintable(lines.at(3)));
    if (lines.size() == 6)
        QVERIFY2(summary.match(lines.at(4)).hasMatch(), qPrintable(lines.at(4)));
    const QStringList info = log.messages(QtInfoMsg);
    QCOMPARE(info.count(QStringLiteral("Мост: %1").arg(lost)), 1);
    QVERIFY(log.messages().isEmpty());
}

// The hourly summary is far off when both servers stop in order: each writes out the refusals it counted
// so far, then its stop line, and no repeat goes unsaid.
void TestBridge::refusalsSummedUpAtStop()
{
    QVERIFY(QDir(dir->path()).mkpath(QStringLiteral("a")) && QDir(dir->path()).mkpath(QStringLiteral("b")));
    AppPaths::setDataDir(dir->filePath(QStringLiteral("b")));
    logOfB = logDirPath();
    b = std::make_unique<ShowingServer>(recordOfB(), polledNumber);
    QVERIFY(QTest::qWaitFor([this]() { return b->port() != 0; }, 5000));
    // A reaches B through a relay that counts its attempts (one answer each).
    TcpRelay relay(QHostAddress::LocalHost, b->port());
    AppPaths::setDataDir(dir->filePath(QStringLiteral("a")));
    logOfA = logDirPath();
    a = std::make_unique<ServerA>(relay.port(), QStringLiteral("wrong"), RepeatedLines::defaultSummaryMs);
    QVERIFY(QTest::qWaitFor([&relay]() { return relay.allClientMessages().size() >= 6; }, 10000));
    a.reset();
    b.reset();

    const QRegularExpression summary(QStringLiteral(", отклонено (\\d+) раз за последний час$"));
    for (const QString &log : {logOfA, logOfB}) {
        const QStringList lines = journalTextsIn(log, bridgeJournal);
        QVERIFY2(lines.size() >= 3, qPrintable(lines.join(QLatin1Char('\n'))));
        QCOMPARE(lines.last(), QStringLiteral("[02] Останов сервера"));
        const QString summed = lines.at(lines.size() - 2);
        QVERIFY2(summary.match(summed).captured(1).toInt() >= 4, qPrintable(summed));
        QCOMPARE(lines.filter(summary).size(), 1);
    }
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
                           QStringLiteral("[05] Отключение  IP: 127.0.0.1, ID: %1").arg(consoleName)));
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
