/*
 * Runs a server inside the test process on loopback addresses, logs TCP and web clients in and
 * out, and checks what local channel clients then hear on channel 1. There, code 1 carries the
 * operator client list, 2 the web client list, 3 a refused operator login and 4 a refused web
 * login. The server and its data directory are rebuilt for every test function, while the
 * workstation accounts are defined once. Messages are read in order of arrival, so a test first
 * takes the two lists sent on connecting, and then reads what each step causes before going on to
 * the next.
 */
#include "AccessFiles.h"
#include "AccessTables.h"
#include "AppPaths.h"
#include "BinData.h"
#include "CanalLocalServer.h"
#include "LocalChannelClient.h"
#include "LocalServerName.h"
#include "PollingRig.h"
#include "SimConsole.h"
#include "SkdMessage.h"
#include "TcpThread.h"
#include "TestClient.h"
#include "TestPeers.h"
#include "VadazSKD.h"
#include "VadazServer.h"
#include "WebTestClient.h"
#include "WebThread.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Monitor = LocalChannelClient::Monitor;

namespace {

QHostAddress loopback(int last)
{
    return QHostAddress(QStringLiteral("127.0.0.%1").arg(last));
}

} // namespace

// The configurators' view of the server's connections, on channel 1 of the local channel.
class TestConnectionMonitor : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void listsFollowLogins();
    void refusedLogins_data();
    void refusedLogins();
    void oneClientOnBothChannels();
    void webClients();

private:
    qintptr login(TestClient &client, int local, const QString &armid, const QString &password);
    bool configurator(LocalChannelClient &client, const QSet<quint8> &channels);

    AccessFiles files;
    // The path is used twice: as the server's data directory and as the input for the local server
    // name that configurator() connects to.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<VadazServer> server;
    // Ids of accepted TCP connections in order of arrival. Web connections are not recorded here.
    QList<qintptr> accepted;
};

void TestConnectionMonitor::initTestCase()
{
    bindata::registerFileVersions();
    files.addWorkstation(1, AccessTables::ByAddress, QStringLiteral("127.0.0.2"), QStringLiteral("ARM-ONE"),
                         QStringLiteral("ws1"));
    files.addWorkstation(3, AccessTables::ByArmid, QString(), QStringLiteral("ARM-THREE"),
                         QStringLiteral("ws3"));
}

// The data directory is set and the account files are written before the server is constructed,
// and the signal is connected before start() so that no connection goes uncounted.
void TestConnectionMonitor::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    AppPaths::setDataDir(dir->path());
    QVERIFY(files.write(dir->path()));
    accepted.clear();
    server = std::make_unique<VadazServer>();
    // Port 0 lets the system choose a free port. The real number is known only once the worker
    // listens, hence the wait for a non-zero serverPort() below.
    server->setListenAddress(QHostAddress(QHostAddress::LocalHost), 0);
    server->setWebListenAddress(QHostAddress(QHostAddress::LocalHost), freeTcpPort());
    server->setStartDelay(0);
    // With this as the context object the lambda runs in the test's own thread, whichever thread
    // emits the signal. The list therefore needs no lock, but it grows only while the test runs
    // its event loop.
    QObject::connect(server->tcpWorker(), &TcpThread::newConnection, this,
                     [this](qintptr id) { accepted << id; });
    server->start();
    QVERIFY(QTest::qWaitFor([this]() { return server->tcpWorker()->serverPort() != 0; }, 5000));
    QVERIFY(server->localChannel().isListening());
}

// The server goes first, while the directory it was given still exists. Qt Test also calls this
// after a failed test.
void TestConnectionMonitor::cleanup()
{
    server.reset();
    dir.reset();
}

// Returns the connection's id, or 0 if a step fails. The id is the last one in accepted once the
// list has grown, say from 2 entries to 3, so clients must connect one at a time. An empty
// password stops after the connection is accepted, leaving the client not logged in.
qintptr TestConnectionMonitor::login(TestClient &client, int local, const QString &armid,
                                     const QString &password)
{
    const qsizetype before = accepted.size();
    if (!client.connectTo(server->tcpWorker()->serverPort(), loopback(local)) ||
        !QTest::qWaitFor([&]() { return accepted.size() > before; }, 5000))
        return 0;
    if (!password.isEmpty() && !client.login(armid, TestClient::secretOf(password)))
        return 0;
    return accepted.last();
}

// Waits for the server to announce its channels, and requires channel 1 among them, before
// announcing the client's own. The lists sent in response stay queued for the caller to read.
bool TestConnectionMonitor::configurator(LocalChannelClient &client, const QSet<quint8> &channels)
{
    if (!client.connectTo(localServerName(dir->path())))
        return false;
    const auto served = client.waitForAnnouncement();
    if (!served || !served->contains(1))
        return false;
    client.announce(channels);
    return true;
}

void TestConnectionMonitor::listsFollowLogins()
{
    TestClient one;
    TestClient three;
    const qintptr idOne = login(one, 2, QStringLiteral("ARM-ONE"), QStringLiteral("ws1"));
    const qintptr idThree = login(three, 1, QStringLiteral("ARM-THREE"), QStringLiteral("ws3"));
    QVERIFY(idOne != 0 && idThree != 0);

    // A configurator that connects gets both lists, operator clients first.
    LocalChannelClient first;
    QVERIFY(configurator(first, {1, 3}));
    auto monitor = first.waitForMonitor();
    QVERIFY(monitor);
    QCOMPARE(monitor->code, qint8(1));
    // Both maps are keyed by the id that login() returned, so an address and a workstation id can
    // be matched to one connection.
    const QMap<qint64, QString> addresses{{idOne, QStringLiteral("127.0.0.2")},
                                          {idThree, QStringLiteral("127.0.0.1")}};
    const QMap<qint64, QString> armIds{{idOne, QStringLiteral("ARM-ONE")},
                                       {idThree, QStringLiteral("ARM-THREE")}};
    QCOMPARE(monitor->addresses, addresses);
    QCOMPARE(monitor->armIds, armIds);
    // The web list is sent even when it is empty, so a new configurator always has two messages to
    // read.
    monitor = first.waitForMonitor();
    QVERIFY(monitor);
    QCOMPARE(monitor->code, qint8(2));
    QVERIFY(monitor->addresses.isEmpty() && monitor->armIds.isEmpty());

    // A second configurator; a client that speaks channel 3 only hears nothing.
    LocalChannelClient second;
    LocalChannelClient keysOnly;
    QVERIFY(configurator(second, {1}));
    QVERIFY(configurator(keysOnly, {3}));
    QCOMPARE(second.waitForMonitor()->code, qint8(1));
    QCOMPARE(second.waitForMonitor()->code, qint8(2));

    // A new login reaches both; a client that leaves before its login changes nothing.
    TestClient late;
    const qintptr idLate = login(late, 1, QStringLiteral("ARM-THREE"), QStringLiteral("ws3"));
    QVERIFY(idLate != 0);
    for (LocalChannelClient *client : {&first, &second}) {
        monitor = client->waitForMonitor();
        QVERIFY(monitor && monitor->code == 1);
        // one, three and late make 3 entries. Two of them are ARM-THREE: the list holds
        // connections, not workstations, so the same id may appear twice.
        QCOMPARE(monitor->addresses.size(), 3);
        QCOMPARE(monitor->armIds.value(idLate), QStringLiteral("ARM-THREE"));
    }
    TestClient leaver;
    QVERIFY(login(leaver, 1, QString(), QString()) != 0);
    leaver.close();

    // A logged-in client that leaves is dropped from the list.
    one.close();
    for (LocalChannelClient *client : {&first, &second}) {
        monitor = client->waitForMonitor();
        QVERIFY(monitor && monitor->code == 1);
        // This also covers the leaver: a list sent on its account would be read here first and
        // would still contain idOne. QMap returns its keys in ascending order, so the comparison
        // relies on idThree being less than idLate.
        QCOMPARE(monitor->addresses.keys(), QList<qint64>({idThree, idLate}));
        QVERIFY(client->quietFor(1, 100));
    }
    // By now the other two have each read four messages on channel 1.
    QCOMPARE(keysOnly.queued(1), 0);
}

// The first row pairs ARM-THREE with the password of ARM-ONE, so it fails at the answer. In the
// second row the empty password marks a refusal that comes earlier, at identification.
void TestConnectionMonitor::refusedLogins_data()
{
    QTest::addColumn<QString>("armid");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("text");
    QTest::newRow("wrong answer") << QStringLiteral("ARM-THREE") << QStringLiteral("ws1")
                                  << QStringLiteral("[07] Неверный пароль IP: 127.0.0.1, ID: ARM-THREE");
    QTest::newRow("unknown workstation")
        << QStringLiteral("NOBODY") << QString()
        << QStringLiteral("[08] АРМ не идентифицирован IP: 127.0.0.1, ID: NOBODY");
}

void TestConnectionMonitor::refusedLogins()
{
    QFETCH(QString, armid);
    QFETCH(QString, password);
    QFETCH(QString, text);
    LocalChannelClient watcher;
    QVERIFY(configurator(watcher, {1}));
    QCOMPARE(watcher.waitForMonitor()->code, qint8(1));
    QCOMPARE(watcher.waitForMonitor()->code, qint8(2));

    TestClient client;
    // Only connects; the login steps are made one by one below to show which of them is refused.
    QVERIFY(login(client, 1, QString(), QString()) != 0);
    if (password.isEmpty()) {
        QVERIFY(!client.identify(armid));
    } else {
        QVERIFY(client.identify(armid));
        QVERIFY(!client.answer(TestClient::secretOf(password)));
    }
    const auto monitor = watcher.waitForMonitor();
    QVERIFY(monitor);
    QCOMPARE(monitor->code, qint8(3));
    const QRegularExpression prefix(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "));
    QVERIFY2(prefix.match(monitor->text).hasMatch(), qPrintable(monitor->text));
    // The time prefix, such as "[12:34:56] ", is 11 characters long, so mid(11) leaves the fixed
    // text.
    QCOMPARE(monitor->text.mid(11), text);
    // The test never closes this client itself, so the disconnection has to come from the server.
    // No new list follows, as the client was never in one.
    QVERIFY(client.waitForDisconnected());
    QVERIFY(watcher.quietFor(1, 100));
}

void TestConnectionMonitor::oneClientOnBothChannels()
{
    // The server as the start-up assembles it: the access-key service on channel 3 of the client
    // services' local channel, its steps going out through the access-control console's polling thread.
    VadazSKD keys;
    server->localChannel().slotReg(keys.localLink(), VadazSKD::localChannel);
    PollingRig rig;
    QVERIFY(rig.start(Wire::UdpPlain, {1}, PollingRig::quickTimings(), 20, &keys));
    SimDevice controller;
    // The search reply is expected to bring this address back.
    controller.address = 4;
    controller.type = VadazSKD::controllerType;
    controller.version = 300;
    controller.keyStore = true;
    rig.sim.console(1)->setDevice(controller);

    LocalChannelClient tool;
    QVERIFY(configurator(tool, {1, 3}));
    QCOMPARE(tool.waitForMonitor()->code, qint8(1));
    QCOMPARE(tool.waitForMonitor()->code, qint8(2));
    TestClient operatorClient;
    const qintptr id = login(operatorClient, 2, QStringLiteral("ARM-ONE"), QStringLiteral("ws1"));
    QVERIFY(id != 0);
    const auto monitor = tool.waitForMonitor();
    QVERIFY(monitor && monitor->code == 1);
    QCOMPARE(monitor->armIds, (QMap<qint64, QString>{{id, QStringLiteral("ARM-ONE")}}));

    tool.searchControllers();
    // Error ends the wait as well as SearchFinished. With one simulated controller the replies are
    // the granted session, one DeviceFound for address 4 and the finish, 3 in all.
    const auto replies = tool.waitForKeyReplyOf({SkdMessage::SearchFinished, SkdMessage::Error});
    QVERIFY(replies);
    QCOMPARE(replies->size(), 3);
    QVERIFY(replies->at(0).code == SkdMessage::SessionAnswer && replies->at(0).granted);
    QCOMPARE(replies->at(1).code, qint8(SkdMessage::DeviceFound));
    QCOMPARE(replies->at(1).address, 4);
    QCOMPARE(replies->at(2).code, qint8(SkdMessage::SearchFinished));
    // The search on channel 3 must leave nothing on channel 1.
    QVERIFY(tool.quietFor(1, 50));
    QVERIFY(rig.stop());
}

void TestConnectionMonitor::webClients()
{
    // init() waits only for the TCP worker's port, so the web worker's port is awaited here.
    QVERIFY(QTest::qWaitFor([this]() { return server->webWorker()->serverPort() != 0; }, 5000));
    const quint16 port = server->webWorker()->serverPort();
    LocalChannelClient watcher;
    QVERIFY(configurator(watcher, {1}));
    QCOMPARE(watcher.waitForMonitor()->code, qint8(1));
    QCOMPARE(watcher.waitForMonitor()->code, qint8(2));
    const QRegularExpression prefix(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "));
    // Builds the identification request, with the secret in Base64 so that its bytes fit in a JSON
    // string. The two-argument arg() fills both places in one pass, so a percent sign in a value
    // is not taken for a placeholder.
    const auto armId = [](const QString &armid, const QString &password) {
        return QStringLiteral("{\"funct\":\"armId\",\"id\":\"%1\",\"pwd\":\"%2\"}")
            .arg(armid, QString::fromLatin1(TestClient::secretOf(password).toBase64()));
    };

    // Refused identifications are reported as web login errors; the connection stays open.
    WebTestClient web;
    QVERIFY(web.open(port));
    // NOBODY is sent with a password that is valid for ARM-THREE, so the unknown id alone causes
    // the first refusal.
    const QList<QPair<QString, QString>> refusals{
        {armId(QStringLiteral("NOBODY"), QStringLiteral("ws3")),
         QStringLiteral("[08] АРМ не идентифицирован IP: 127.0.0.1, ID: NOBODY")},
        {armId(QStringLiteral("ARM-THREE"), QStringLiteral("ws1")),
         QStringLiteral("[07] Неверный пароль IP: 127.0.0.1, ID: ARM-THREE")}};
    for (const auto &[request, text] : refusals) {
        QCOMPARE(web.request(request), QStringLiteral("{\"funct\":\"armId\",\"ret\":false}"));
        const auto monitor = watcher.waitForMonitor();
        QVERIFY(monitor);
        QCOMPARE(monitor->code, qint8(4));
        QVERIFY2(prefix.match(monitor->text).hasMatch(), qPrintable(monitor->text));
        QCOMPARE(monitor->text.mid(11), text);
    }

    // An identified web client joins the web list, and leaves it when it disconnects.
    QCOMPARE(web.request(armId(QStringLiteral("ARM-THREE"), QStringLiteral("ws3"))),
             QStringLiteral("{\"funct\":\"armId\",\"ret\":true}"));
    auto monitor = watcher.waitForMonitor();
    QVERIFY(monitor && monitor->code == 2);
    // The test has no id for a web connection, so it compares the values and then checks that both
    // maps share the same keys.
    QCOMPARE(monitor->addresses.values(), QStringList{QStringLiteral("127.0.0.1")});
    QCOMPARE(monitor->armIds.values(), QStringList{QStringLiteral("ARM-THREE")});
    QCOMPARE(monitor->armIds.keys(), monitor->addresses.keys());
    web.close();
    monitor = watcher.waitForMonitor();
    QVERIFY(monitor && monitor->code == 2);
    QVERIFY(monitor->addresses.isEmpty() && monitor->armIds.isEmpty());
    QVERIFY(watcher.quietFor(1, 100));
}

// Runs the tests under a QCoreApplication, which provides the event loop without needing a
// display. The moc file is included below because the Q_OBJECT class is defined in a source file,
// not a header.
QTEST_GUILESS_MAIN(TestConnectionMonitor)
#include "tst_connectionmonitor.moc"
