/*
 * Runs a real VadazServer on the loopback interface and checks its answers, the moments it cuts a
 * connection, and what it writes to its journals and log. One set of access tables is built for
 * the whole run, and init() writes it to a new data folder for each test. A test may then change
 * the intervals or the flood limit and has to call startServer() afterwards, which passes them on.
 * A login goes through connection, identification, challenge and answer, with an optional operator
 * login on top, and the tests stop or break it at each stage.
 */
#include "AccessFiles.h"
#include "AccessTables.h"
#include "AppPaths.h"
#include "BinData.h"
#include "LogCapture.h"
#include "TcpFrame.h"
#include "TcpThread.h"
#include "TestClient.h"
#include "VadazServer.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Entries begin with a two-digit code in brackets, which lets a test search for a kind of entry
// whatever address it carries.
const QString journal = QStringLiteral("Connections.log");

QHostAddress loopback(int last)
{
    return QHostAddress(QStringLiteral("127.0.0.%1").arg(last));
}

// The journal line of a text: the journal collapses runs of blanks.
QString line(const QString &text)
{
    // Blanks at the ends go too. An entry with an empty ARMID ends in "ID:" without the blank, and
    // the expected text has to lose it as well.
    return text.simplified();
}

// Connects from the local address to the port and resets the connection at once (SO_LINGER 0): the
// reset reaches the server before it has taken the connection over. False when it could not connect.
bool connectAndReset(const QHostAddress &local, quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    // Zero-initialised, so the source port stays 0 and the system picks a free one; only the
    // address is fixed.
    sockaddr_in from{};
    from.sin_family = AF_INET;
    // toIPv4Address() gives host byte order, the socket structure needs network order.
    from.sin_addr.s_addr = htonl(local.toIPv4Address());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(QHostAddress(QHostAddress::LocalHost).toIPv4Address());
    // Lingering switched on with a time of 0 makes close() send a reset instead of the usual
    // orderly end.
    const linger reset{1, 0};
    // The chain stops at the first step that fails. Setting the option counts as well, since
    // without it the close would be an ordinary one and the test would check something else.
    const bool connected = ::bind(fd, reinterpret_cast<const sockaddr *>(&from), sizeof from) == 0 &&
                           ::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0 &&
                           ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) == 0;
    ::close(fd);
    return connected;
}

// Wraps the rights of a single console; a case that needs more consoles inserts them into the
// result.
ClientMessage::RightsMap rights(quint8 console, const QMap<quint16, quint8> &objects)
{
    ClientMessage::RightsMap map;
    map.insert(console, objects);
    return map;
}

} // namespace

class TestClientLogin : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void loginModes_data();
    void loginModes();
    void wrongAnswerRefused();
    void refusedBeforeLogin_data();
    void refusedBeforeLogin();
    void peerChallengeIgnoredOnClients();
    void operatorLogin_data();
    void operatorLogin();
    void operatorNotFoundStaysLoggedIn_data();
    void operatorNotFoundStaysLoggedIn();
    void consoleAccess();
    void floodOfWaitingConnections();
    void floodOfIdentifiedConnections();
    void keepAliveAndWatchdog();
    void reusedDescriptorIsNotLoggedIn();
    void badFramesCloseOnlyThatConnection_data();
    void badFramesCloseOnlyThatConnection();
    void framesAfterLogin_data();
    void framesAfterLogin();
    void splitFramesLogIn();
    void startAndStopJournalled();
    void resetConnectionJournalledWithItsAddress();

private:
    // Not called by init(), because a test has to set keepAliveMs, watchdogMs and floodLimit
    // before the server is given them.
    void startServer();
    // The server's identifier of the next connection a client makes.
    qintptr connect(TestClient &client, const QHostAddress &local = loopback(1));
    // Stays 0 until the worker listens, which is what startServer() waits for.
    quint16 port() const { return server->tcpWorker()->serverPort(); }

    // Filled once in initTestCase() and not changed by the tests; init() writes the same tables
    // out each time.
    AccessFiles files;
    // Declared before the server, so the folder outlives it when the members are destroyed.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<VadazServer> server;
    // Identifiers in the order the server reported them. connect() takes the last one, so
    // connections have to be made one after another.
    QList<qintptr> accepted;
    // A minute each, far longer than an ordinary test runs, so neither keep-alives nor the
    // watchdog disturb it.
    int keepAliveMs = 60000;
    int watchdogMs = 60000;
    int floodLimit = VadazServer::defaultFloodLimit;
};

void TestClientLogin::initTestCase()
{
    bindata::registerFileVersions();

    // Known by address alone: the case "by address" logs in here with an ARMID that no table
    // holds.
    files.addWorkstation(1, AccessTables::ByAddress, QStringLiteral("127.0.0.2"), QStringLiteral("ARM-ONE"),
                         QStringLiteral("ws1"));
    files.addWorkstation(2, AccessTables::ByArmidAndAddress, QStringLiteral("127.0.0.3"),
                         QStringLiteral("ARM-TWO"), QStringLiteral("ws2"));
    // Most tests use this workstation, since its ARMID is accepted from any address. Its list
    // holds console 7, which startServer() excludes, and lacks console 3, so both ways of being
    // refused a console can be checked.
    files.addWorkstation(3, AccessTables::ByArmid, QString(), QStringLiteral("ARM-THREE"),
                         QStringLiteral("ws3"), {1, 7, 200});
    files.addWorkstation(4, AccessTables::Nobody, QStringLiteral("127.0.0.5"), QStringLiteral("ARM-FOUR"),
                         QStringLiteral("ws4"));
    // A host name that stands for 127.0.0.1. Clients that come from there with ARM-THREE still get
    // workstation 3, as its secret is the one that lets them in.
    files.addWorkstation(5, AccessTables::ByAddress, QStringLiteral("localhost"), QString(),
                         QStringLiteral("ws5"));
    // Goes by ARMID and has none. An empty ARMID from a client must not match it, which the case
    // "empty ARMID" checks.
    files.addWorkstation(6, AccessTables::ByArmid, QString(), QString(), QStringLiteral("ws6"));

    // Has a password of its own, so that its refusal in operatorNotFoundStaysLoggedIn() comes from
    // the number 0 and not from an unknown password.
    files.addOperator(0, QStringLiteral("Нулевой"), QStringLiteral("zero"), 1);
    // The last argument is the level: 1 gives full access, 2 takes its rights from the tables
    // below, 0 leaves the operator known but without rights.
    files.addOperator(1, QStringLiteral("Иванов"), QStringLiteral("op1"), 1);
    files.addOperator(2, QStringLiteral("Петров"), QStringLiteral("op2"), 2);
    files.addOperator(3, QStringLiteral("Сидоров"), QStringLiteral("op3"), 0);
    files.addOperator(4, QStringLiteral("Кузнецов"), QStringLiteral("op2"), 1); // the lower number wins
    files.levelZoneRights[AccessTables::rightsKey(2, 200)] = {{0x0101, 3}, {0x0102, 1}};
    files.levelZoneRights[AccessTables::rightsKey(2, 1)] = {{5, 2}};
    files.levelZoneRights[AccessTables::rightsKey(2, 3)] = {{9, 3}}; // console 3 is not the workstation's
    files.levelRelayRights[AccessTables::rightsKey(2, 200)] = {{0x0203, 1}};
    files.levelReaderRights[AccessTables::rightsKey(2, 1)] = {{0x0301, 1}};
    files.levelReaderRights[AccessTables::rightsKey(1, 1)] = {{0x0302, 1}}; // level 1 needs no table
}

// The folder is new for each test, so the journals start empty and tests can count their entries.
// The limits are put back because some tests change them.
void TestClientLogin::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    AppPaths::setDataDir(dir->path());
    QVERIFY(files.write(dir->path()));
    keepAliveMs = 60000;
    watchdogMs = 60000;
    floodLimit = VadazServer::defaultFloodLimit;
    accepted.clear();
}

// Stops the server while its folder still exists; the next init() replaces the folder. Harmless
// when a test never started a server or has stopped it already.
void TestClientLogin::cleanup()
{
    server.reset();
}

void TestClientLogin::startServer()
{
    server = std::make_unique<VadazServer>();
    // Port 0 lets the system choose a free port, so runs side by side do not collide. The number
    // has to be asked for afterwards through port().
    server->setListenAddress(QHostAddress(QHostAddress::LocalHost), 0);
    server->setTransportIntervals(keepAliveMs, watchdogMs);
    server->setStartDelay(0);
    server->setFloodLimit(floodLimit);
    server->setExcludedConsoles({7});
    // Connected before start(), so no connection is missed. Giving this as the context runs the
    // lambda in the test's own thread, so accepted needs no lock. QObject:: is spelled out because
    // connect() of this class hides the inherited one.
    QObject::connect(server->tcpWorker(), &TcpThread::newConnection, this,
                     [this](qintptr id) { accepted << id; });
    server->start();
    QVERIFY(QTest::qWaitFor([this]() { return port() != 0; }, 5000));
}

qintptr TestClientLogin::connect(TestClient &client, const QHostAddress &local)
{
    // Taken before the client connects: the wait below is for the list to grow, and a count taken
    // later might already include the new connection.
    const qsizetype before = accepted.size();
    if (!client.connectTo(port(), local))
        return 0;
    if (!QTest::qWaitFor([&]() { return accepted.size() > before; }, 5000))
        return 0;
    return accepted.last();
}

void TestClientLogin::loginModes_data()
{
    // The last number of the client's loopback address.
    QTest::addColumn<int>("local");
    QTest::addColumn<QString>("armid");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("identified");

    QTest::newRow("by address") << 2 << QStringLiteral("whatever") << QStringLiteral("ws1") << true;
    QTest::newRow("by address and ARMID") << 3 << QStringLiteral("ARM-TWO") << QStringLiteral("ws2") << true;
    QTest::newRow("by ARMID") << 9 << QStringLiteral("ARM-THREE") << QStringLiteral("ws3") << true;
    QTest::newRow("by host name") << 1 << QString() << QStringLiteral("ws5") << true;
    QTest::newRow("ARMID from another address") << 4 << QStringLiteral("ARM-TWO") << QString() << false;
    QTest::newRow("workstation that admits nobody") << 5 << QStringLiteral("ARM-FOUR") << QString() << false;
    QTest::newRow("unknown workstation") << 9 << QStringLiteral("nobody") << QString() << false;
    QTest::newRow("empty ARMID") << 9 << QString() << QString() << false;
    QTest::newRow("ARMID in other letter case") << 9 << QStringLiteral("arm-three") << QString() << false;
}

void TestClientLogin::loginModes()
{
    QFETCH(int, local);
    QFETCH(QString, armid);
    QFETCH(QString, password);
    QFETCH(bool, identified);
    startServer();
    const QString address = loopback(local).toString();

    TestClient client;
    QVERIFY(connect(client, loopback(local)) != 0);
    QVERIFY(waitForJournal(journal, line(QStringLiteral("[04] Попытка     IP: %1").arg(address))));
    QCOMPARE(client.identify(armid), identified);
    // A refusal leaves two entries, the reason and then the disconnection, and both carry the
    // ARMID the client claimed, even an unknown one.
    if (!identified) {
        const QString refused =
            QStringLiteral("[08] АРМ не идентифицирован IP: %1, ID: %2").arg(address, armid);
        QVERIFY(waitForJournal(journal, line(refused)));
        QVERIFY(client.waitForDisconnected());
        QVERIFY(waitForJournal(journal,
                               line(QStringLiteral("[05] Отключение  IP: %1, ID: %2").arg(address, armid))));
        return;
    }
    QVERIFY(client.answer(TestClient::secretOf(password)));
    QVERIFY(
        waitForJournal(journal, line(QStringLiteral("[09] Подключение IP: %1, ID: %2").arg(address, armid))));

    // Logged in: the protocol version and the server time.
    client.send(ClientMessage::Version);
    ClientMessage version(client.waitFor(ClientMessage::VersionReply));
    qint16 value = 0;
    version >> value;
    QCOMPARE(value, qint16(0x020F));
    client.send(ClientMessage::ServerTime);
    ClientMessage time(client.waitFor(ClientMessage::ServerTimeReply));
    QDateTime now;
    time >> now;
    QVERIFY(time.isValid());
    QCOMPARE(now.timeSpec(), Qt::UTC);
    // The difference may have either sign, so its absolute value is compared; five seconds allow
    // for a slow machine.
    QVERIFY(qAbs(now.msecsTo(QDateTime::currentDateTimeUtc())) < 5000);
    QVERIFY(client.isConnected());
}

void TestClientLogin::wrongAnswerRefused()
{
    startServer();
    TestClient client;
    QVERIFY(connect(client) != 0);
    QVERIFY(client.identify(QStringLiteral("ARM-THREE")));
    // A valid secret, but that of workstation 2: the answer has to match the workstation that was
    // identified.
    QVERIFY(!client.answer(TestClient::secretOf(QStringLiteral("ws2"))));
    QVERIFY(
        waitForJournal(journal, line(QStringLiteral("[07] Неверный пароль IP: 127.0.0.1, ID: ARM-THREE"))));
    QVERIFY(client.waitForDisconnected());

    // A second answer on a logged-in connection is checked again.
    TestClient again;
    QVERIFY(connect(again) != 0);
    QVERIFY(again.login(QStringLiteral("ARM-THREE"), TestClient::secretOf(QStringLiteral("ws3"))));
    QVERIFY(!again.answer(TestClient::secretOf(QStringLiteral("wrong"))));
    // The entry reads the same as the one the first client caused, so two of them have to be
    // there; waiting for one would succeed at once and prove nothing.
    QVERIFY(waitForJournal(journal, line(QStringLiteral("[07] Неверный пароль IP: 127.0.0.1, ID: ARM-THREE")),
                           2));
    QVERIFY(again.waitForDisconnected());
}

void TestClientLogin::refusedBeforeLogin_data()
{
    // Tells whether the client gets its challenge before it sends the command, which covers both
    // stages ahead of the login.
    QTest::addColumn<bool>("identifyFirst");
    QTest::addColumn<int>("command");

    QTest::newRow("version before identification") << false << int(ClientMessage::Version);
    QTest::newRow("answer before identification") << false << int(ClientMessage::LoginAnswer);
    QTest::newRow("operator login before identification") << false << int(ClientMessage::OperatorLogin);
    QTest::newRow("version before the answer") << true << int(ClientMessage::Version);
    QTest::newRow("unknown command before the answer") << true << 0x99;
    QTest::newRow("command 0 before identification") << false << 0;
    // Each would be answered with a challenge.
    QTest::newRow("a second identification") << true << int(ClientMessage::Identify);
}

void TestClientLogin::refusedBeforeLogin()
{
    QFETCH(bool, identifyFirst);
    QFETCH(int, command);
    startServer();
    TestClient client;
    QVERIFY(connect(client) != 0);
    if (identifyFirst)
        QVERIFY(client.identify(QStringLiteral("ARM-THREE")));
    // The command goes out without any fields, so it is refused for coming at the wrong stage
    // before its contents could matter.
    client.send(quint8(command));
    QVERIFY(client.waitForDisconnected());
    QVERIFY(waitForJournal(journal, line(QStringLiteral("[06] Ошибка!     IP: 127.0.0.1"))));
    // Nothing was sent back before the connection was closed, not even a second challenge.
    QVERIFY(client.queued().isEmpty());
}

void TestClientLogin::peerChallengeIgnoredOnClients()
{
    startServer();
    TestClient client;
    QVERIFY(connect(client) != 0);
    ClientMessage challenge(0x57);
    challenge << qint32(12345);
    client.send(challenge, true);
    // Ignored without a word; the connection may still log in.
    QVERIFY(client.login(QStringLiteral("ARM-THREE"), TestClient::secretOf(QStringLiteral("ws3"))));
    QVERIFY(client.queued().isEmpty());
    // Searches the joined entries for the code alone, so an error entry with any address or text
    // would be found.
    QVERIFY(!journalTexts(journal).join(QLatin1Char('\n')).contains(QStringLiteral("[06]")));
}

void TestClientLogin::operatorLogin_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("fullAccess");
    QTest::addColumn<ClientMessage::RightsMap>("zones");
    QTest::addColumn<ClientMessage::RightsMap>("relays");
    QTest::addColumn<ClientMessage::RightsMap>("readers");

    const ClientMessage::RightsMap none;
    // Level 2 has zone rights for consoles 200, 1 and 3 in the tables. Only 200 and 1 are
    // expected, since console 3 is not on the list of workstation 3.
    ClientMessage::RightsMap zones = rights(200, {{0x0101, 3}, {0x0102, 1}});
    zones.insert(1, {{5, 2}});
    QTest::newRow("full access") << QStringLiteral("op1") << QStringLiteral("Иванов") << true << none << none
                                 << none;
    // The password op2 belongs to operators 2 and 4. The name Петров shows that number 2 was
    // chosen; number 4 has level 1 and would have brought full access.
    QTest::newRow("level rights of the workstation's consoles")
        << QStringLiteral("op2") << QStringLiteral("Петров") << false << zones << rights(200, {{0x0203, 1}})
        << rights(1, {{0x0301, 1}});
    QTest::newRow("known without rights")
        << QStringLiteral("op3") << QStringLiteral("Сидоров") << false << none << none << none;
}

void TestClientLogin::operatorLogin()
{
    QFETCH(QString, password);
    QFETCH(QString, name);
    QFETCH(bool, fullAccess);
    QFETCH(ClientMessage::RightsMap, zones);
    QFETCH(ClientMessage::RightsMap, relays);
    QFETCH(ClientMessage::RightsMap, readers);
    startServer();
    TestClient client;
    QVERIFY(connect(client) != 0);
    QVERIFY(client.login(QStringLiteral("ARM-THREE"), TestClient::secretOf(QStringLiteral("ws3"))));
    const std::optional<TestClient::OperatorRights> op = client.loginOperator(TestClient::secretOf(password));
    // Must come before the fields are read, as going through an empty optional is undefined.
    QVERIFY(op.has_value());
    QCOMPARE(op->name, name);
    QCOMPARE(op->fullAccess, fullAccess);
    QCOMPARE(op->zones, zones);
    QCOMPARE(op->relays, relays);
    QCOMPARE(op->readers, readers);
}

void TestClientLogin::operatorNotFoundStaysLoggedIn_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("no operator has it") << QStringLiteral("nobody's");
    QTest::newRow("operator number 0") << QStringLiteral("zero");
}

void TestClientLogin::operatorNotFoundStaysLoggedIn()
{
    QFETCH(QString, password);
    startServer();
    TestClient client;
    QVERIFY(connect(client) != 0);
    QVERIFY(client.login(QStringLiteral("ARM-THREE"), TestClient::secretOf(QStringLiteral("ws3"))));
    QVERIFY(!client.loginOperator(TestClient::secretOf(password), 500).has_value());
    // A failed operator login must leave the workstation's login alone. The reply shows that the
    // server still serves this client, and the empty queue after it that no late operator answer
    // followed.
    client.send(ClientMessage::Version);
    QVERIFY(!client.waitFor(ClientMessage::VersionReply).isEmpty());
    QVERIFY(client.queued().isEmpty());
}

// Follows one connection through its stages and asks for the same console each time: refused when
// connected, refused when identified, granted after the answer, refused again once closed.
void TestClientLogin::consoleAccess()
{
    startServer();
    TestClient client;
    const qintptr id = connect(client);
    QVERIFY(id != 0);
    QVERIFY(!server->checkAccessPKU(id, 200));
    QVERIFY(client.identify(QStringLiteral("ARM-THREE")));
    QVERIFY(!server->checkAccessPKU(id, 200)); // identified, not logged in
    QVERIFY(client.answer(TestClient::secretOf(QStringLiteral("ws3"))));
    QVERIFY(server->checkAccessPKU(id, 200));
    QVERIFY(server->checkAccessPKU(id, 1));
    QVERIFY(!server->checkAccessPKU(id, 3)); // not the workstation's
    // On the workstation's own list, so it is the exclusion set in startServer() that refuses it.
    QVERIFY(!server->checkAccessPKU(id, 7)); // handed to a peer server
    client.close();
    // The server learns of the close some time after the client makes it. Asking for access before
    // this entry is written could still find the old login.
    QVERIFY(waitForJournal(journal, line(QStringLiteral("[05] Отключение  IP: 127.0.0.1, ID: ARM-THREE"))));
    QVERIFY(!server->checkAccessPKU(id, 200));
}

void TestClientLogin::floodOfWaitingConnections()
{
    // With a limit of 3, three waiting connections are tolerated and the fourth sets off the
    // protection. The three older ones are then dropped and the newcomer stays.
    floodLimit = 3;
    startServer();
    TestClient waiting[3];
    for (TestClient &client : waiting)
        QVERIFY(connect(client) != 0);
    QVERIFY(!journalTexts(journal).contains(line(QStringLiteral("[03] Сработала защита от DoS атаки"))));

    TestClient last;
    QVERIFY(connect(last) != 0);
    QVERIFY(waitForJournal(journal, line(QStringLiteral("[03] Сработала защита от DoS атаки"))));
    for (TestClient &client : waiting)
        QVERIFY(client.waitForDisconnected());
    // The newcomer is admitted to the list and may log in.
    QVERIFY(last.login(QStringLiteral("ARM-THREE"), TestClient::secretOf(QStringLiteral("ws3"))));
    // One entry for the whole event, not one for each of the three connections dropped.
    QCOMPARE(journalTexts(journal).count(line(QStringLiteral("[03] Сработала защита от DoS атаки"))), 1);
}

// Here the connections have got as far as the challenge. The logged-in client and the two
// identified ones make three, and last goes over the limit. The two are dropped, while the
// logged-in client goes on being served.
void TestClientLogin::floodOfIdentifiedConnections()
{
    floodLimit = 3;
    startServer();
    TestClient logged;
    QVERIFY(connect(logged) != 0);
    QVERIFY(logged.login(QStringLiteral("ARM-THREE"), TestClient::secretOf(QStringLiteral("ws3"))));
    TestClient identified[2];
    for (TestClient &client : identified) {
        QVERIFY(connect(client) != 0);
        QVERIFY(client.identify(QStringLiteral("ARM-THREE")));
    }
    TestClient last;
    QVERIFY(connect(last) != 0);
    QVERIFY(last.identify(QStringLiteral("ARM-THREE")));
    QVERIFY(waitForJournal(journal, line(QStringLiteral("[03] Сработала защита от DoS атаки"))));
    for (TestClient &client : identified)
        QVERIFY(client.waitForDisconnected());
    QVERIFY(last.answer(TestClient::secretOf(QStringLiteral("ws3"))));
    logged.send(ClientMessage::Version);
    QVERIFY(!logged.waitFor(ClientMessage::VersionReply).isEmpty());
}

void TestClientLogin::keepAliveAndWatchdog()
{
    // A watchdog of several keep-alive periods: the live client answers within it on a loaded machine.
    keepAliveMs = 200;
    watchdogMs = 1500;
    // Created before the server starts, so that nothing the server logs is missed.
    LogCapture log;
    startServer();
    TestClient live;
    TestClient silent;
    // Receives keep-alives like any client but does not answer them, so the watchdog is what
    // should end it.
    silent.setAnswerKeepAlives(false);
    QVERIFY(connect(live) != 0);
    QVERIFY(connect(silent) != 0);
    QVERIFY(live.login(QStringLiteral("ARM-THREE"), TestClient::secretOf(QStringLiteral("ws3"))));
    QVERIFY(silent.login(QStringLiteral("ARM-THREE"), TestClient::secretOf(QStringLiteral("ws3"))));

    QVERIFY(silent.waitForDisconnected(20000));
    // Shows that the client had been asked at least once and was cut for not answering.
    QVERIFY(silent.keepAlivesReceived() >= 1);
    // One such message although both clients have the same address: the live one was not reset.
    QCOMPARE(log.count(QStringLiteral("[TcpServer] Bad keep alive, reset, IP: 127.0.0.1")), 1);
    QVERIFY(waitForJournal(journal, line(QStringLiteral("[05] Отключение  IP: 127.0.0.1, ID: ARM-THREE"))));

    // The live client outlasts more than a watchdog period more by answering.
    const int seen = live.keepAlivesReceived();
    // Ten more keep-alives at 200 ms take about 2000 ms, longer than the watchdog's 1500. The
    // second condition ends the wait early if the client is dropped, and the next line then fails
    // the test.
    QTRY_VERIFY_WITH_TIMEOUT(live.keepAlivesReceived() >= seen + 10 || !live.isConnected(), 30000);
    QVERIFY(live.isConnected());
    live.send(ClientMessage::Version);
    QVERIFY(!live.waitFor(ClientMessage::VersionReply).isEmpty());
}

void TestClientLogin::reusedDescriptorIsNotLoggedIn()
{
    startServer();
    TcpThread *tcp = server->tcpWorker();
    TestClient first;
    const qintptr firstId = connect(first);
    QVERIFY(firstId != 0);
    // Asked while the connection is open; the number is needed later to show that the second
    // connection really got the same one.
    const qintptr descriptor = tcp->socketDescriptor(firstId);
    QVERIFY(descriptor >= 0);
    QVERIFY(first.login(QStringLiteral("ARM-THREE"), TestClient::secretOf(QStringLiteral("ws3"))));
    const qint32 firstChallenge = first.challenge();
    first.close();
    // The server must have let go of the first socket before the second client connects, otherwise
    // the descriptor would not be free to be given out again.
    QVERIFY(waitForJournal(journal, line(QStringLiteral("[05] Отключение  IP: 127.0.0.1, ID: ARM-THREE"))));

    // The system gives the next socket the same descriptor; the server gives it a new identifier and
    // nothing of the old login.
    TestClient second;
    const qintptr secondId = connect(second);
    QVERIFY(secondId != 0);
    // POSIX hands out the lowest free descriptor. Without this check the test could pass on a
    // different descriptor and say nothing about reuse.
    QCOMPARE(tcp->socketDescriptor(secondId), descriptor);
    QVERIFY(secondId != firstId);
    QVERIFY(!server->checkAccessPKU(secondId, 200));
    // Not even the old answer is taken.
    ClientMessage replay(ClientMessage::LoginAnswer);
    // A correct answer to the first connection's challenge. The second connection has not
    // identified itself and has no challenge open, so it is refused with [06] as out of turn, not
    // with [07] as a wrong password.
    replay << ClientMessage::answerDigest(firstChallenge, TestClient::secretOf(QStringLiteral("ws3")));
    second.send(replay);
    QVERIFY(second.waitForDisconnected());
    QVERIFY(waitForJournal(journal, line(QStringLiteral("[06] Ошибка!     IP: 127.0.0.1"))));
    QVERIFY(second.queued().isEmpty());
}

namespace {

// A frame header with the marker and length, and nothing behind it.
QByteArray frameHeader(quint8 marker, quint32 length)
{
    // One byte for the marker and four for the length, lowest byte first: a length of 40 is
    // written as 28 00 00 00.
    QByteArray header(5, '\0');
    header[0] = char(marker);
    qToLittleEndian<quint32>(length, header.data() + 1);
    return header;
}

// A compressed frame whose body declares the size but inflates to the bytes.
QByteArray declaringFrame(const QByteArray &inflated, quint32 declared)
{
    QByteArray body = qCompress(inflated);
    // qCompress() puts the inflated size in front of the data as four bytes, highest first.
    // Overwriting them makes the body claim any size while the data behind stay valid.
    qToBigEndian<quint32>(declared, body.data());
    // The length in the header is the true one, so the frame arrives whole and the false size
    // inside is its only fault.
    return frameHeader(TcpFrame::markerCompressed, quint32(body.size())) + body;
}

} // namespace

// Before login a connection sends no frame larger than a login message: a larger header closes it at
// once, before any payload is taken.
void TestClientLogin::badFramesCloseOnlyThatConnection_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");

    const QString beforeLogin =
        QStringLiteral("[TcpServer] Frame too large before login, reset, IP: 127.0.0.1");
    // The length is passed explicitly here and in the row with zero bytes; taken as a C string,
    // the data would end at the first zero.
    QTest::newRow("malformed") << QByteArray("\x17\x01\x02\x03\x04\x05", 6)
                               << QStringLiteral("[TcpServer] Bad magic bytes, reset, IP: 127.0.0.1");
    QTest::newRow("oversize") << frameHeader(TcpFrame::markerPlain, TcpFrame::maxFrameSize + 1)
                              << beforeLogin;
    // One byte over the bound, the smallest length that has to be refused.
    QTest::newRow("larger than a login message")
        << frameHeader(TcpFrame::markerPlain, TcpFrame::maxLoginFrameSize + 1) << beforeLogin;
    // The data inflate to a single byte, but the size claimed is 1 GiB. The claim alone is enough
    // for the refusal.
    QTest::newRow("oversize when inflated") << declaringFrame("x", 0x40000000) << beforeLogin;
    // Here the claim is true. Repeated bytes compress well, so it is the inflated size that is
    // over the bound, not the length on the wire.
    QTest::newRow("inflates larger than a login message")
        << declaringFrame(QByteArray(TcpFrame::maxLoginFrameSize + 1, 'x'), TcpFrame::maxLoginFrameSize + 1)
        << beforeLogin;
    // Claims 1000 bytes, which is within the bound, and holds 1 MiB. It gets past the size check
    // and fails as bad data when inflated.
    QTest::newRow("inflates past its declared size")
        << declaringFrame(QByteArray(1024 * 1024, 'x'), 1000)
        << QStringLiteral("[TcpServer] Bad data, reset, IP: 127.0.0.1");
    QTest::newRow("inflates to nothing") << QByteArray("\xF1\x04\0\0\0\0\0\0\0", 9)
                                         << QStringLiteral("[TcpServer] Bad data, reset, IP: 127.0.0.1");
    // The header promises more than the 40 bytes that follow the cut, so the server keeps waiting
    // for the rest. No log message is expected, which the empty string tells the test.
    QTest::newRow("frame cut off, then closed")
        << TcpFrame::encode(QByteArray(100, 'x'), false).left(40) << QString();
}

void TestClientLogin::badFramesCloseOnlyThatConnection()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    LogCapture log;
    startServer();
    TestClient other;
    QVERIFY(connect(other, loopback(2)) != 0);
    QVERIFY(other.login(QString(), TestClient::secretOf(QStringLiteral("ws1"))));

    TestClient bad;
    QVERIFY(connect(bad) != 0);
    // Identified but not logged in, so the tighter bound on the frame size still applies.
    QVERIFY(bad.identify(QStringLiteral("ARM-THREE")));
    bad.sendRaw(bytes);
    if (message.isEmpty()) {
        // The partial frame has to reach the server before the close, so it is flushed and given a
        // moment; otherwise the server might see nothing but a disconnection.
        bad.socket().flush();
        QTest::qWait(50);
        bad.close();
    } else {
        QVERIFY(bad.waitForDisconnected());
        QCOMPARE(log.count(message), 1);
    }
    QVERIFY(waitForJournal(journal, line(QStringLiteral("[05] Отключение  IP: 127.0.0.1, ID: ARM-THREE"))));

    // The server keeps serving the others, and new ones.
    other.send(ClientMessage::Version);
    QVERIFY(!other.waitFor(ClientMessage::VersionReply).isEmpty());
    TestClient next;
    QVERIFY(connect(next) != 0);
    QVERIFY(next.login(QStringLiteral("ARM-THREE"), TestClient::secretOf(QStringLiteral("ws3"))));
}

void TestClientLogin::framesAfterLogin_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    // The same kinds of frame as before login, measured against maxFrameSize, and the message no
    // longer speaks of the login.
    QTest::newRow("oversize") << frameHeader(TcpFrame::markerPlain, TcpFrame::maxFrameSize + 1)
                              << QStringLiteral("[TcpServer] Frame too large, reset, IP: 127.0.0.1");
    QTest::newRow("oversize when inflated")
        << declaringFrame("x", TcpFrame::maxFrameSize + 1)
        << QStringLiteral("[TcpServer] Frame too large, reset, IP: 127.0.0.1");
    QTest::newRow("inflates past its declared size")
        << declaringFrame(QByteArray(4 * 1024 * 1024, 'x'), 4096)
        << QStringLiteral("[TcpServer] Bad data, reset, IP: 127.0.0.1");
}

// A logged-in client may send frames of any legal size, plain or compressed; the bounds on the wire and
// inflated still hold.
void TestClientLogin::framesAfterLogin()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    LogCapture log;
    startServer();
    TestClient client;
    QVERIFY(connect(client) != 0);
    QVERIFY(client.login(QStringLiteral("ARM-THREE"), TestClient::secretOf(QStringLiteral("ws3"))));
    ClientMessage large(0x7E); // no such command: admitted and ignored
    large << QByteArray(256 * 1024, 'n');
    // Sent once plain and once compressed. The version reply that follows shows that both were
    // read to their exact end, as a wrong length would have put the next frame out of step.
    client.send(large, false);
    client.send(large, true);
    client.send(ClientMessage::Version);
    QVERIFY(!client.waitFor(ClientMessage::VersionReply).isEmpty());
    QVERIFY(client.isConnected());

    client.sendRaw(bytes);
    QVERIFY(client.waitForDisconnected());
    QCOMPARE(log.count(message), 1);
}

void TestClientLogin::splitFramesLogIn()
{
    startServer();
    TestClient client;
    QVERIFY(connect(client) != 0);
    ClientMessage identify(ClientMessage::Identify);
    identify << QStringLiteral("ARM-THREE");
    const QByteArray frame = TcpFrame::encode(identify.bytes(), true);
    // The bytes go out singly, flushed and spaced, so that the server has to put the frame
    // together from many reads, header included.
    for (const char byte : frame) {
        client.sendRaw(QByteArray(1, byte));
        client.socket().flush();
        QTest::qWait(2);
    }
    const QByteArray challenge = client.waitFor(ClientMessage::Challenge);
    QVERIFY(!challenge.isEmpty());
    // The challenge is read by hand because the answer has to go out as raw bytes in two parts,
    // which login() would not do.
    ClientMessage in(challenge);
    qint32 value = 0;
    in >> value;
    ClientMessage answer(ClientMessage::LoginAnswer);
    answer << ClientMessage::answerDigest(value, TestClient::secretOf(QStringLiteral("ws3")));
    const QByteArray answerFrame = TcpFrame::encode(answer.bytes(), false);
    // The header takes five bytes, so a cut after seven falls inside the payload: the server knows
    // the length by then and has to wait for the rest.
    client.sendRaw(answerFrame.left(7));
    client.socket().flush();
    QTest::qWait(30);
    client.sendRaw(answerFrame.mid(7));
    QVERIFY(!client.waitFor(ClientMessage::LoginAccepted).isEmpty());
}

void TestClientLogin::startAndStopJournalled()
{
    startServer();
    // Destroying the server is what stops it and writes the stop entry.
    server.reset();
    const QString start = line(QStringLiteral("[01] Запуск сервера =============================="));
    const QString stop = line(QStringLiteral("[02] Останов сервера"));
    // The whole list is compared, so each journal must hold these two entries in this order and
    // nothing else.
    for (const QString &name : {journal, QStringLiteral("WebSocket.log")})
        QCOMPARE(journalTexts(name), (QStringList{start, stop}));
}

// A client that resets its connection at once: its attempt is journalled with the address it came from
// all the same (the server takes it as the connection is accepted).
void TestClientLogin::resetConnectionJournalledWithItsAddress()
{
    startServer();
    // Whether the reset overtakes the server is a matter of timing, so a single try could miss the
    // case.
    constexpr int connections = 100;
    const QHostAddress local = loopback(4);
    for (int i = 0; i < connections; ++i)
        QVERIFY(connectAndReset(local, port()));
    const QString attempt = line(QStringLiteral("[04] Попытка     IP: %1").arg(local.toString()));
    QVERIFY(waitForJournal(journal, attempt, connections, 20000));
    // Collects the attempts whatever address they show. With both counts at 100, there is neither
    // an attempt missing nor one with an empty or different address.
    const QStringList attempts = journalTexts(journal).filter(QStringLiteral("[04]"));
    QCOMPARE(attempts.size(), connections);
    QCOMPARE(attempts.count(attempt), connections);
}

QTEST_GUILESS_MAIN(TestClientLogin)
#include "tst_clientlogin.moc"
