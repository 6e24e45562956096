/*
 * Starts a real server on the loopback address and checks its web interface from outside, through
 * WebSocket clients, the journal file and the log. The consoles and the test certificate are made
 * once, while the access files are written to a fresh data directory before each test function or
 * data row. A test then calls startServer itself, because timers, the flood limit and TLS have to
 * be chosen before the server starts. Requests go out as JSON text, and the replies are mostly
 * compared character for character. The server is destroyed after each run, so failures, bans and
 * journal lines do not pass from one test to the next.
 */
#include "AccessFiles.h"
#include "AccessTables.h"
#include "AppPaths.h"
#include "BinData.h"
#include "LogCapture.h"
#include "TestClient.h"
#include "TestPeers.h"
#include "VadazPKU.h"
#include "VadazServer.h"
#include "WebTestClient.h"
#include "WebThread.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

const QString journal = QStringLiteral("WebSocket.log");
// Holds the characters that break careless text handling: quotes and a backslash for JSON, %1 and
// %2 for QString::arg, and Cyrillic letters for UTF-8. It serves as an operator's name, a
// console's name and a part's name.
const QString hostile = QStringLiteral("Склад \"Север\" \\ %1 %2");

QString base64Secret(const QString &password)
{
    return QString::fromLatin1(TestClient::secretOf(password).toBase64());
}

// Both values go into one arg() call, which fills the places in a single pass, so an ARMID such as
// "ARM %1" is not expanded again. The ARMID is inserted as it is: a caller that wants quotes in it
// must pass them already escaped for JSON.
QString armIdRequest(const QString &armid, const QString &password)
{
    return QStringLiteral("{\"funct\":\"armId\",\"id\":\"%1\",\"pwd\":\"%2\"}")
        .arg(armid, base64Secret(password));
}

// The request with a pair "pad" added whose text makes the whole request size bytes long (UTF-8).
QString padded(const QString &request, qsizetype size)
{
    // The empty pair is measured on its own, 9 characters, so that the rest can be filled with
    // "x", one byte each. For {"funct":"getListPKU"}, 22 bytes, and a size of 6000 the padding is
    // 6000 - 22 - 9 = 5969.
    const QString pair = QStringLiteral(",\"pad\":\"\"");
    const qsizetype padding = size - request.toUtf8().size() - pair.size();
    QString text = request;
    // The pair goes in before the last character, so the request must end with its closing brace
    // and already hold at least one pair. The size must be no smaller than the request plus 9
    // bytes.
    text.insert(text.size() - 1, QStringLiteral(",\"pad\":\"%1\"").arg(QString(padding, QLatin1Char('x'))));
    return text;
}

// Replies are compared with these as text, so the order of the keys and the lack of spaces are
// part of what is tested.
const QString armIdTrue = QStringLiteral("{\"funct\":\"armId\",\"ret\":true}");
const QString armIdFalse = QStringLiteral("{\"funct\":\"armId\",\"ret\":false}");

} // namespace

// Qt Test runs the private slots in the order they are declared and takes the rows for a test from
// the slot of the same name ending in _data. init() and cleanup() surround each row, not just each
// function.
class TestWebApi : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void identification_data();
    void identification();
    void unidentifiedRequestsCloseTheConnection_data();
    void unidentifiedRequestsCloseTheConnection();
    void consoleLists();
    void consoleAccess_data();
    void consoleAccess();
    void malformedAndFragmentedRequests();
    void operatorIdentification();
    void banAfterThreeFailures();
    void failuresForgottenEveryTick();
    void connectionsJournalled();
    void floodOfWaitingConnections();
    void secureWebSocket();
    void loginMessageLimit();

private:
    // By default the tick comes after a minute and the hourly tick after ten, far later than an
    // ordinary test lasts. Only the tests about forgetting failures and lifting bans shorten them.
    void startServer(int tickMs = 60000, int hourMs = 600000, bool tls = false);
    // Usable only after startServer has made the server. It returns 0 until the web part listens,
    // which is what startServer waits for.
    quint16 port() const { return server->webWorker()->serverPort(); }
    bool identify(WebTestClient &client, const QString &armid = QStringLiteral("ARM-WEB"),
                  const QString &password = QStringLiteral("web2"));

    // Filled once in initTestCase and written out again by init() for each run, so tests must not
    // change it.
    AccessFiles files;
    std::unique_ptr<QTemporaryDir> dir;
    QTemporaryDir certificates;
    // Holds plain pointers to the consoles that consoleObjects owns. The server is given the
    // address of this map, so both containers must outlive it; they are declared before the server
    // and are therefore destroyed after it.
    QMap<quint8, VadazPKUnetS *> consoleMap;
    std::vector<std::unique_ptr<VadazPKU>> consoleObjects;
    std::unique_ptr<VadazServer> server;
    // Read by startServer, so a test that wants another limit sets it before that call. init()
    // puts the default back for the next test.
    int floodLimit = VadazServer::defaultFloodLimit;
};

void TestWebApi::initTestCase()
{
    bindata::registerFileVersions();
    files.addWorkstation(1, AccessTables::ByAddress, QStringLiteral("127.0.0.1"), QStringLiteral("ARM-ADDR"),
                         QStringLiteral("web1"), {1, 3, 7, 9});
    files.addWorkstation(2, AccessTables::ByArmid, QString(), QStringLiteral("ARM-WEB"),
                         QStringLiteral("web2"), {3, 9});
    files.addWorkstation(3, AccessTables::ByArmidAndAddress, QStringLiteral("127.0.0.9"),
                         QStringLiteral("ARM-ELSEWHERE"), QStringLiteral("web3"), {3});
    files.addWorkstation(4, AccessTables::Nobody, QString(), QStringLiteral("ARM-NOBODY"),
                         QStringLiteral("web4"));
    files.addWorkstation(5, AccessTables::ByArmid, QString(), QStringLiteral("ARM-OPEN"), QString(), {1});
    files.workstationSecrets[5] = QByteArray();
    files.addOperator(1, hostile, QStringLiteral("op1"), 1);
    files.addOperator(2, QStringLiteral("Петров"), QStringLiteral("op2"), 2);

    // Consoles 1, 3, 7 and 200; 7 goes to a peer server, 9 does not exist.
    for (const quint8 number : {1, 3, 7, 200}) {
        auto console = std::make_unique<VadazPKU>();
        console->pku = number;
        // The version decides the type text that consoleLists expects: 215 gives "В3000М" and 199
        // gives "В3000".
        console->versionPKU = number == 3 ? 215 : 199;
        console->namePKU = number == 3 ? hostile : QStringLiteral("Пульт %1").arg(number);
        console->devType = {{1, 3}, {5, 12}, {7, 3}};
        console->devSh = {{7, {1, 2, 5}}};
        // Part number 300 does not fit in one byte, so a reply that cut part numbers to 8 bits
        // would show 44 instead.
        console->partName = {{1, QStringLiteral("Вход")}, {300, hostile}};
        // A key holds the device number in its high byte and the number of its loop from devSh in
        // the low one: 0x0705 is device 7, number 5, and appears in replies as 7 * 256 + 5 = 1797.
        // The value is the part it belongs to.
        console->shPart = {{0x0701, 1}, {0x0702, 1}, {0x0705, 300}};
        console->rebuildIndexes();
        // The pointer is taken before the move in the next line, which leaves the local variable
        // empty.
        consoleMap.insert(number, console.get());
        consoleObjects.push_back(std::move(console));
    }

    // A failed check in initTestCase makes Qt Test skip all the test functions, so none of them
    // needs to check the certificate again.
    QVERIFY(certificates.isValid());
    QVERIFY2(makeTestCertificate(certificates.path()), "openssl could not make the test certificate");
}

void TestWebApi::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // The data directory and the access files must be in place before the test calls startServer.
    // A new directory each time also means that the journal starts empty.
    AppPaths::setDataDir(dir->path());
    QVERIFY(files.write(dir->path()));
    floodLimit = VadazServer::defaultFloodLimit;
}

void TestWebApi::cleanup()
{
    // Runs even when a test stopped at a failed check. The server has to go before the next init()
    // replaces the temporary directory it works in.
    server.reset();
}

void TestWebApi::startServer(int tickMs, int hourMs, bool tls)
{
    server = std::make_unique<VadazServer>();
    server->setListenAddress(QHostAddress(QHostAddress::LocalHost), 0);
    // The web listener gets a definite free port, while the other listener is given 0 and leaves
    // the choice to the system.
    server->setWebListenAddress(QHostAddress(QHostAddress::LocalHost), freeTcpPort());
    server->setWebTls(tls, certificates.path());
    server->setStartDelay(0);
    server->setTimerIntervals(tickMs, hourMs);
    server->setFloodLimit(floodLimit);
    server->setConsoles(&consoleMap);
    // Console 7 stays in the map but is withheld from web clients, unlike console 9, which is in
    // no map at all. The tests expect the same silence for both.
    server->setExcludedConsoles({7});
    server->start();
    // Waits with the event loop running until the web part reports its port; a client opened
    // earlier would have no port to connect to.
    QVERIFY(QTest::qWaitFor([this]() { return port() != 0; }, 5000));
}

// Opens the client and names its workstation, leaving the connection ready for console requests.
// If the connection fails nothing is sent, and any reply other than armIdTrue, including none,
// gives false.
bool TestWebApi::identify(WebTestClient &client, const QString &armid, const QString &password)
{
    return client.open(port()) && client.request(armIdRequest(armid, password)) == armIdTrue;
}

void TestWebApi::identification_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("line");

    QTest::newRow("by ARMID") << armIdRequest(QStringLiteral("ARM-WEB"), QStringLiteral("web2")) << true
                              << QStringLiteral("[09] Подключение IP: 127.0.0.1, ID: ARM-WEB");
    // Workstation 1 is found by address, so its password web1 is the right one although no
    // workstation is called "ARM %1". The marker must reach the journal unchanged.
    QTest::newRow("by address, whatever the ARMID")
        << armIdRequest(QStringLiteral("ARM %1"), QStringLiteral("web1")) << true
        << QStringLiteral("[09] Подключение IP: 127.0.0.1, ID: ARM %1");
    // The password is right, so the refusal comes from the address alone, and the journal says
    // [08], not identified, rather than [07], wrong password.
    QTest::newRow("ARMID from another address")
        << armIdRequest(QStringLiteral("ARM-ELSEWHERE"), QStringLiteral("web3")) << false
        << QStringLiteral("[08] АРМ не идентифицирован IP: 127.0.0.1, ID: ARM-ELSEWHERE");
    QTest::newRow("workstation that admits nobody")
        << armIdRequest(QStringLiteral("ARM-NOBODY"), QStringLiteral("web4")) << false
        << QStringLiteral("[08] АРМ не идентифицирован IP: 127.0.0.1, ID: ARM-NOBODY");
    // web1 is a valid password, but of workstation 1, so this shows that the ARMID decides which
    // secret is compared.
    QTest::newRow("wrong password") << armIdRequest(QStringLiteral("ARM-WEB"), QStringLiteral("web1"))
                                    << false
                                    << QStringLiteral("[07] Неверный пароль IP: 127.0.0.1, ID: ARM-WEB");
    QTest::newRow("password missing") << QStringLiteral("{\"funct\":\"armId\",\"id\":\"ARM-WEB\"}") << false
                                      << QStringLiteral("[07] Неверный пароль IP: 127.0.0.1, ID: ARM-WEB");
    // The ARMID is written with escaped quotes to keep the request valid JSON, and the journal
    // line is expected to show the backslashes too.
    QTest::newRow("place markers and quotes in the ARMID")
        << armIdRequest(QStringLiteral("X \\\"%1\\\" %2"), QStringLiteral("nothing")) << false
        << QStringLiteral("[07] Неверный пароль IP: 127.0.0.1, ID: X \\\"%1\\\" %2");
    QTest::newRow("empty digest, no password")
        << QStringLiteral("{\"funct\":\"armId\",\"id\":\"ARM-OPEN\"}") << true
        << QStringLiteral("[09] Подключение IP: 127.0.0.1, ID: ARM-OPEN");
}

void TestWebApi::identification()
{
    QFETCH(QString, request);
    QFETCH(bool, accepted);
    QFETCH(QString, line);
    startServer();
    WebTestClient client;
    QVERIFY(client.open(port()));
    QCOMPARE(client.request(request), accepted ? armIdTrue : armIdFalse);
    QVERIFY(waitForJournal(journal, line));
    // A refusal is answered but does not close the connection; it is the next request from an
    // unidentified client that does.
    QVERIFY(client.isConnected());

    // Identified, the connection lists its consoles; otherwise the next request closes it.
    client.send(QStringLiteral("{\"funct\":\"getListPKU\"}"));
    if (accepted) {
        QVERIFY(WebTestClient::json(client.waitForText()).contains(QStringLiteral("ret")));
    } else {
        QVERIFY(client.waitForDisconnected());
        QVERIFY(waitForJournal(journal, QStringLiteral("[06] Ошибка! IP: 127.0.0.1")));
    }
}

void TestWebApi::unidentifiedRequestsCloseTheConnection_data()
{
    QTest::addColumn<QString>("request");
    QTest::newRow("a list") << QStringLiteral("{\"funct\":\"getListPKU\"}");
    // The operator's password is correct here. It still closes the connection, because a
    // workstation has to be identified before an operator.
    QTest::newRow("operator")
        << QStringLiteral("{\"funct\":\"userId\",\"pwd\":\"%1\"}").arg(base64Secret(QStringLiteral("op1")));
    QTest::newRow("unknown function") << QStringLiteral("{\"funct\":\"getSecrets\"}");
    QTest::newRow("empty object") << QStringLiteral("{ }");
    QTest::newRow("not an object") << QStringLiteral("armId");
    QTest::newRow("cut off") << QStringLiteral("{\"funct\":\"armId\",\"id\":\"ARM-WEB\"");
}

void TestWebApi::unidentifiedRequestsCloseTheConnection()
{
    QFETCH(QString, request);
    startServer();
    WebTestClient client;
    QVERIFY(client.open(port()));
    client.send(request);
    QVERIFY(client.waitForDisconnected());
    // The connection must close without a reply, unlike a refused armId, which is answered with
    // false.
    QVERIFY(client.pending().isEmpty());
    QVERIFY(waitForJournal(journal, QStringLiteral("[06] Ошибка! IP: 127.0.0.1")));
}

void TestWebApi::consoleLists()
{
    startServer();
    WebTestClient client;
    QVERIFY(identify(client, QStringLiteral("ARM-ADDR"), QStringLiteral("web1")));

    // Consoles 1 and 3: console 7 goes to a peer server and console 9 does not exist.
    const QJsonObject list = client.requestJson(QStringLiteral("{\"funct\":\"getListPKU\"}"));
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.value(QStringLiteral("funct")).toString(), QStringLiteral("getListPKU"));
    QList<int> numbers;
    for (const QJsonValue &value : list.value(QStringLiteral("ret")).toArray())
        numbers << value.toInt();
    // The order of the console numbers is not part of what is tested, so they are sorted before
    // the comparison.
    std::sort(numbers.begin(), numbers.end());
    QCOMPARE(numbers, (QList<int>{1, 3}));

    // Each reply is compared whole, which fixes the key order funct, pku, req, ret whatever the
    // order in the request. A number may come as a string, and only its low byte counts for
    // consoles and devices: "259" is 256 + 3, console 3, and 263 is 256 + 7, device 7. A list with
    // nothing in it comes back as [], not as silence.
    const QList<std::pair<QString, QString>> exchanges = {
        {QStringLiteral("{\"funct\":\"getPKUVersion\",\"pku\":3}"),
         QStringLiteral("{\"funct\":\"getPKUVersion\",\"pku\":3,\"ret\":215}")},
        {QStringLiteral("{\"pku\":\"259\",\"funct\":\"getPKUTypeStr\"}"),
         QStringLiteral("{\"funct\":\"getPKUTypeStr\",\"pku\":3,\"ret\":\"В3000М\"}")},
        {QStringLiteral("{\"funct\":\"getPKUTypeStr\",\"pku\":1}"),
         QStringLiteral("{\"funct\":\"getPKUTypeStr\",\"pku\":1,\"ret\":\"В3000\"}")},
        {QStringLiteral("{\"funct\":\"getListDevices\",\"pku\":3}"),
         QStringLiteral("{\"funct\":\"getListDevices\",\"pku\":3,\"ret\":[1,5,7]}")},
        {QStringLiteral("{\"funct\":\"getListParts\",\"pku\":3}"),
         QStringLiteral("{\"funct\":\"getListParts\",\"pku\":3,\"ret\":[1,300]}")},
        {QStringLiteral("{\"funct\":\"getListGParts\",\"pku\":3}"),
         QStringLiteral("{\"funct\":\"getListGParts\",\"pku\":3,\"ret\":[]}")},
        {QStringLiteral("{\"funct\":\"getListPartSh\",\"pku\":3,\"req\":1}"),
         QStringLiteral("{\"funct\":\"getListPartSh\",\"pku\":3,\"req\":1,\"ret\":[1793,1794]}")},
        {QStringLiteral("{\"funct\":\"getListPartExit\",\"pku\":3,\"req\":1}"),
         QStringLiteral("{\"funct\":\"getListPartExit\",\"pku\":3,\"req\":1,\"ret\":[]}")},
        {QStringLiteral("{\"funct\":\"getListPartDev\",\"pku\":3,\"req\":1}"),
         QStringLiteral("{\"funct\":\"getListPartDev\",\"pku\":3,\"req\":1,\"ret\":[]}")},
        {QStringLiteral("{\"funct\":\"getListGPartParts\",\"pku\":3,\"req\":1}"),
         QStringLiteral("{\"funct\":\"getListGPartParts\",\"pku\":3,\"req\":1,\"ret\":[]}")},
        {QStringLiteral("{\"funct\":\"getListSh\",\"pku\":3,\"req\":263}"),
         QStringLiteral("{\"funct\":\"getListSh\",\"pku\":3,\"req\":263,\"ret\":[1793,1794,1797]}")},
        {QStringLiteral("{\"funct\":\"getListExit\",\"pku\":3,\"req\":7}"),
         QStringLiteral("{\"funct\":\"getListExit\",\"pku\":3,\"req\":7,\"ret\":[]}")},
        {QStringLiteral("{\"funct\":\"getListRelay\",\"pku\":3,\"req\":7}"),
         QStringLiteral("{\"funct\":\"getListRelay\",\"pku\":3,\"req\":7,\"ret\":[]}")},
        {QStringLiteral("{\"funct\":\"getListReader\",\"pku\":3,\"req\":7}"),
         QStringLiteral("{\"funct\":\"getListReader\",\"pku\":3,\"req\":7,\"ret\":[]}")},
    };
    for (const auto &[request, reply] : exchanges)
        QCOMPARE(client.request(request), reply);

    // A description with quotes, a backslash and place markers arrives as it is stored.
    const QJsonObject description =
        client.requestJson(QStringLiteral("{\"funct\":\"getPKUDescription\",\"pku\":3}"));
    QCOMPARE(description.value(QStringLiteral("ret")).toString(), hostile);
    QCOMPARE(description.value(QStringLiteral("pku")).toInt(), 3);
    QCOMPARE(description.size(), 3);
}

void TestWebApi::consoleAccess_data()
{
    QTest::addColumn<QString>("request");
    QTest::newRow("console of a peer server") << QStringLiteral("{\"funct\":\"getPKUVersion\",\"pku\":7}");
    QTest::newRow("console that does not exist") << QStringLiteral("{\"funct\":\"getPKUVersion\",\"pku\":9}");
    // Console 200 exists and is not withheld, so only the workstation's own list, {1, 3, 7, 9},
    // keeps it out.
    QTest::newRow("console not the workstation's")
        << QStringLiteral("{\"funct\":\"getListDevices\",\"pku\":200}");
    QTest::newRow("no console") << QStringLiteral("{\"funct\":\"getListSh\",\"req\":7}");
    // 263 is 256 + 7, so the low byte names the withheld console 7. The check has to use the
    // reduced number, or the high bits would be a way past it.
    QTest::newRow("console 7 in the high bits") << QStringLiteral("{\"funct\":\"getListParts\",\"pku\":263}");
    // Function names are matched with their case: this one differs from getListPKU only in its
    // capitals.
    QTest::newRow("unknown function") << QStringLiteral("{\"funct\":\"getlistpku\"}");
    QTest::newRow("empty object") << QStringLiteral("{}");
    QTest::newRow("not an object") << QStringLiteral("getListPKU");
}

void TestWebApi::consoleAccess()
{
    QFETCH(QString, request);
    startServer();
    WebTestClient client;
    QVERIFY(identify(client, QStringLiteral("ARM-ADDR"), QStringLiteral("web1")));
    client.send(request);
    // Nothing comes back, and the connection stays: the next request is answered.
    QCOMPARE(client.request(QStringLiteral("{\"funct\":\"getPKUVersion\",\"pku\":1}")),
             QStringLiteral("{\"funct\":\"getPKUVersion\",\"pku\":1,\"ret\":199}"));
    // Catches a reply to the tested request that came in besides the expected one.
    QVERIFY(client.pending().isEmpty());
}

void TestWebApi::malformedAndFragmentedRequests()
{
    startServer();
    WebTestClient client;
    QVERIFY(identify(client));

    // A request sent in frames of 3 bytes is answered as one.
    client.sendFragmented(QStringLiteral("{\n\t\"funct\" : \"getListSh\",\n\t\"pku\" : 3,\n\t\"req\" : 7\n}"),
                          3);
    QCOMPARE(client.waitForText(),
             QStringLiteral("{\"funct\":\"getListSh\",\"pku\":3,\"req\":7,\"ret\":[1793,1794,1797]}"));

    // Malformed pairs end the reading; what was read before counts.
    QCOMPARE(client.request(QStringLiteral("{\"funct\":\"getListSh\",\"pku\":3,\"req\":7,broken:[}")),
             QStringLiteral("{\"funct\":\"getListSh\",\"pku\":3,\"req\":7,\"ret\":[1793,1794,1797]}"));
    // The broken value leaves req at 0, while funct and pku, read before it, are kept. Device 0
    // has no loops, so the list is empty.
    QCOMPARE(client.request(QStringLiteral("{\"funct\":\"getListSh\",\"pku\":3,\"req\":[7}")),
             QStringLiteral("{\"funct\":\"getListSh\",\"pku\":3,\"req\":0,\"ret\":[]}"));
    // None of these may be answered: they lack a usable function or console number. The fourth
    // number is too large even for 64 bits, the fifth opens 70000 braces to try deep nesting, and
    // the sixth repeats one 23-character pair 20000 times, about 460000 characters. The last two
    // are far over the limit for unidentified clients, so they must follow identify().
    const QStringList hostileRequests = {
        QStringLiteral("{\"funct\":\"getListSh\",\"req\":{\"a\":[{}"),
        QStringLiteral("{{{{[[[[\"\"\"::::,,,,}}}}"),
        QStringLiteral("{\"funct\":\"\\u0000\",\"pku\":-2147483648}"),
        QStringLiteral("{\"funct\":\"getPKUVersion\",\"pku\":99999999999999999999}"),
        QString(70000, QLatin1Char('{')) + QLatin1Char('}'),
        QLatin1Char('{') + QStringLiteral("\"funct\":\"getListParts\",").repeated(20000) + QLatin1Char('}'),
    };
    for (const QString &request : hostileRequests)
        client.send(request);
    QCOMPARE(client.request(QStringLiteral("{\"funct\":\"getPKUVersion\",\"pku\":3}")),
             QStringLiteral("{\"funct\":\"getPKUVersion\",\"pku\":3,\"ret\":215}"));
    QVERIFY(client.pending().isEmpty());
}

void TestWebApi::operatorIdentification()
{
    startServer();
    WebTestClient client;
    QVERIFY(identify(client));

    // The operator's name comes back whole, quotes, backslash and place markers included.
    const QString request = QStringLiteral("{\"funct\":\"userId\",\"pwd\":\"%1\"}");
    // The reply carries the operator's name in "pwd", the field in which the request carried the
    // password.
    const QJsonObject known = client.requestJson(request.arg(base64Secret(QStringLiteral("op1"))));
    QCOMPARE(known.value(QStringLiteral("funct")).toString(), QStringLiteral("userId"));
    QCOMPARE(known.value(QStringLiteral("pwd")).toString(), hostile);
    QCOMPARE(known.value(QStringLiteral("ret")).toBool(), true);

    // Characters outside the Base64 alphabet are skipped.
    QString spaced = base64Secret(QStringLiteral("op2"));
    // The two characters go inside the encoded text, after its first group of four, so a decoder
    // that stopped at them would get a different secret and find no operator.
    spaced.insert(4, QStringLiteral("*#"));
    QCOMPARE(client.request(request.arg(spaced)),
             QStringLiteral("{\"funct\":\"userId\",\"pwd\":\"Петров\",\"ret\":true}"));

    // This refusal and the next stay below the three failures that ban an address, so the
    // connection still answers.
    QCOMPARE(client.request(request.arg(base64Secret(QStringLiteral("nobody")))),
             QStringLiteral("{\"funct\":\"userId\",\"pwd\":\"\",\"ret\":false}"));
    QCOMPARE(client.request(QStringLiteral("{\"funct\":\"userId\"}")),
             QStringLiteral("{\"funct\":\"userId\",\"pwd\":\"\",\"ret\":false}"));
    QVERIFY(client.isConnected());
}

void TestWebApi::banAfterThreeFailures()
{
    constexpr int hourMs = 2500;
    // Started before the server, so it shows at least as much time as the server's own hourly
    // timer has run. The check further down relies on this.
    QElapsedTimer sinceStart;
    sinceStart.start();
    // The ordinary tick is put off to ten minutes so that it cannot clear the failures while they
    // are being counted.
    startServer(600000, hourMs);
    WebTestClient client;
    QVERIFY(identify(client));

    // Two failures of any kind, then a wrong workstation password: the third bans the address.
    QCOMPARE(client.request(QStringLiteral("{\"funct\":\"userId\",\"pwd\":\"AAAA\"}")),
             QStringLiteral("{\"funct\":\"userId\",\"pwd\":\"\",\"ret\":false}"));
    QCOMPARE(client.request(armIdRequest(QStringLiteral("ARM-WEB"), QStringLiteral("wrong"))), armIdFalse);
    // The third failure is still answered; the ban applies to what comes after it.
    QCOMPARE(client.request(armIdRequest(QStringLiteral("ARM-WEB"), QStringLiteral("wrong"))), armIdFalse);

    // Every connection from the address is ignored: no reply, no close, no journal line.
    WebTestClient other;
    // A banned address can still open a WebSocket connection, and only its requests are ignored.
    // The list request would otherwise close this unidentified connection and leave a [06] line.
    QVERIFY(other.open(port()));
    other.send(armIdRequest(QStringLiteral("ARM-WEB"), QStringLiteral("web2")));
    other.send(QStringLiteral("{\"funct\":\"getListPKU\"}"));
    client.send(QStringLiteral("{\"funct\":\"getListPKU\"}"));
    QVERIFY(other.silentFor(300));
    // No further wait is needed, since the 300 ms before it covered this client's request as well.
    QVERIFY(client.silentFor(0));
    QVERIFY(other.isConnected());
    QVERIFY(!journalTexts(journal).contains(QStringLiteral("[06] Ошибка! IP: 127.0.0.1")));
    // If the tick had already come, the ban would have been lifted and the silence would prove
    // nothing, so a slow run is reported as such.
    QVERIFY2(sinceStart.elapsed() < hourMs, "the hourly tick came before the ban was checked");

    // The hourly tick forgives the address.
    QVERIFY(QTest::qWaitFor(
        [&]() {
            return other.request(armIdRequest(QStringLiteral("ARM-WEB"), QStringLiteral("web2")), 200) ==
                   armIdTrue;
        },
        hourMs + 3000));
}

void TestWebApi::failuresForgottenEveryTick()
{
    startServer(300);
    WebTestClient client;
    QVERIFY(client.open(port()));
    QCOMPARE(client.request(armIdRequest(QStringLiteral("ARM-WEB"), QStringLiteral("wrong"))), armIdFalse);
    QCOMPARE(client.request(armIdRequest(QStringLiteral("ARM-WEB"), QStringLiteral("wrong"))), armIdFalse);
    // 700 ms covers at least two ticks of 300 ms, so the two failures above are forgotten and the
    // next one counts as the first. Without that it would be the third, and the correct password
    // after it would get no answer.
    QTest::qWait(700);
    QCOMPARE(client.request(armIdRequest(QStringLiteral("ARM-WEB"), QStringLiteral("wrong"))), armIdFalse);
    QCOMPARE(client.request(armIdRequest(QStringLiteral("ARM-WEB"), QStringLiteral("web2"))), armIdTrue);
}

void TestWebApi::connectionsJournalled()
{
    startServer();
    {
        // The block ends this client's life, and so its connection, before the next one opens. It
        // sends nothing, so the server has no ARMID to journal.
        WebTestClient silent;
        QVERIFY(silent.open(port()));
        QVERIFY(waitForJournal(journal, QStringLiteral("[04] Попытка IP: 127.0.0.1")));
    }
    WebTestClient client;
    QVERIFY(client.open(port()));
    // The workstation is refused, yet its ARMID is remembered and appears in the disconnection
    // line.
    QCOMPARE(client.request(armIdRequest(QStringLiteral("ARM-NOBODY"), QString())), armIdFalse);
    client.close();
    QVERIFY(waitForJournal(journal, QStringLiteral("[05] Отключение IP: 127.0.0.1, ID: ARM-NOBODY")));
    // Only the connection that sent its ARMID leaves a line.
    QTest::qWait(100);
    int disconnects = 0;
    for (const QString &line : journalTexts(journal))
        disconnects += line.startsWith(QStringLiteral("[05]")) ? 1 : 0;
    QCOMPARE(disconnects, 1);
    QCOMPARE(journalTexts(journal).first(),
             QStringLiteral("[01] Запуск сервера =============================="));
    // Destroying the server writes the closing line, so the journal is read only afterwards.
    // cleanup() then finds the pointer already empty, which is harmless.
    server.reset();
    QCOMPARE(journalTexts(journal).last(), QStringLiteral("[02] Останов сервера"));
}

void TestWebApi::floodOfWaitingConnections()
{
    floodLimit = 2;
    startServer();
    WebTestClient first, second, third;
    QVERIFY(first.open(port()));
    QVERIFY(second.open(port()));
    // Both connections must be registered as waiting before the third opens. With a limit of 2 the
    // third then sets off the protection, which drops the two older ones and keeps the newcomer.
    QVERIFY(waitForJournal(journal, QStringLiteral("[04] Попытка IP: 127.0.0.1"), 2));
    QVERIFY(third.open(port()));
    QVERIFY(first.waitForDisconnected());
    QVERIFY(second.waitForDisconnected());
    QVERIFY(waitForJournal(journal, QStringLiteral("[03] Сработала защита от DoS атаки")));
    QVERIFY(third.isConnected());
    QCOMPARE(third.request(armIdRequest(QStringLiteral("ARM-WEB"), QStringLiteral("web2"))), armIdTrue);
}

void TestWebApi::secureWebSocket()
{
    startServer(60000, 600000, true);
    // Built from the directory that startServer also gives to the server, so the client trusts the
    // certificate the server presents.
    const QSslConfiguration trust = trustingConfiguration(certificates.path());
    WebTestClient client;
    QVERIFY(client.open(port(), &trust));
    QCOMPARE(client.request(armIdRequest(QStringLiteral("ARM-WEB"), QStringLiteral("web2"))), armIdTrue);
    // ARM-WEB lists consoles 3 and 9, and 9 does not exist, so only 3 is left.
    QCOMPARE(client.request(QStringLiteral("{\"funct\":\"getListPKU\"}")),
             QStringLiteral("{\"funct\":\"getListPKU\",\"ret\":[3]}"));
    QCOMPARE(
        WebTestClient::json(client.request(QStringLiteral("{\"funct\":\"getPKUDescription\",\"pku\":3}")))
            .value(QStringLiteral("ret"))
            .toString(),
        hostile);
}

// Until a web client has named its workstation its requests may be no longer than 4 KiB, as an operator
// client's frames before its login: a longer one closes the connection with a line in "Critical.log",
// unread. Once identified, the client may send longer requests.
void TestWebApi::loginMessageLimit()
{
    // Created before the server so that it is listening for messages from the start.
    LogCapture log;
    startServer();
    const QString identification = armIdRequest(QStringLiteral("ARM-WEB"), QStringLiteral("web2"));
    WebTestClient client;
    QVERIFY(client.open(port()));
    // Exactly 4 KiB is still accepted, and the unknown pair "pad" is ignored.
    QCOMPARE(client.request(padded(identification, 4096)), armIdTrue);

    // One byte over the limit and far over it, 921600 bytes. Each size needs a connection of its
    // own, because the server closes it.
    for (const qsizetype size : {qsizetype(4097), qsizetype(900 * 1024)}) {
        WebTestClient early;
        QVERIFY(early.open(port()));
        early.send(padded(identification, size));
        QVERIFY2(early.waitForDisconnected(), qPrintable(QString::number(size)));
        QVERIFY(early.pending().isEmpty());
    }
    // The log line may arrive after the client has seen the disconnection, so the count is retried
    // until it reaches 2, one for each size.
    QTRY_COMPARE(log.messages()
                     .filter(QStringLiteral("[WebServer] Message too large before login, IP: 127.0.0.1"))
                     .size(),
                 2);
    // The oversized requests held a valid identification, so a second [09] line would mean that
    // one of them had been read.
    QCOMPARE(journalTexts(journal).filter(QStringLiteral("[09] Подключение")).size(), 1);

    QCOMPARE(client.request(padded(QStringLiteral("{\"funct\":\"getListPKU\"}"), 6000)),
             QStringLiteral("{\"funct\":\"getListPKU\",\"ret\":[3]}"));
}

// The class is declared in a source file, so the code moc makes for it has to be included here,
// after the class.
QTEST_MAIN(TestWebApi)
#include "tst_webapi.moc"
