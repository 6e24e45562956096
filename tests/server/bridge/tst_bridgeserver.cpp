// The console bridge's listener: the challenge and its one answer, the binding of a connector to its
// network console, its replacement and its end, and the journal of all of it, with a test client in
// the connector's place.

#include "AppPaths.h"
#include "BinData.h"
#include "ClientMessage.h"
#include "LogCapture.h"
#include "PkuBridge.h"
#include "TestClient.h"
#include "VadazClientL.h"
#include "VadazPKUnet.h"
#include "VadazServerPKU.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QString journal = QStringLiteral("virtualPKU.log");

QHostAddress loopback(int last)
{
    return QHostAddress(QStringLiteral("127.0.0.%1").arg(last));
}

// SHA-1 over the UTF-8 bytes of the password. The console records and the connector's record both
// go through it, so equal passwords give equal pwdPKU bytes, while "secret" and "Secret" give
// different ones.
QByteArray digest(const QString &password)
{
    return QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha1);
}

// A network console as the listener configures it.
std::unique_ptr<VadazPKUnet> networkConsole(quint8 number, const QString &name, const QString &password,
                                            const QString &address = QString())
{
    auto console = std::make_unique<VadazPKUnet>();
    console->namePKU = name;
    console->pwdPKU = digest(password);
    console->addressEth = address;
    console->typeConnect = 7;
    console->open(number);
    return console;
}

// Only the name and the password digest are filled in. The tests expect the key over this record
// to match a console that also has an address and a connection type, so those two must not
// influence the key.
VadazData connectorRecord(const QString &name, const QString &password)
{
    VadazData record;
    record.namePKU = name;
    record.pwdPKU = digest(password);
    return record;
}

// The challenge is a parameter, not read here, so that a test can send a second answer to the same
// challenge. The remote number is the connector's own number for the console and need not equal
// the number on this server.
void sendAnswer(TestClient &connector, qint32 challenge, const QString &name, const QString &password,
                quint8 remote)
{
    ClientMessage answer(PkuBridge::ChallengeAnswer);
    answer << PkuBridge::key(challenge, connectorRecord(name, password)) << qint16(remote);
    connector.send(answer, true);
}

// Waits for the listener's challenge; 0 when none came.
qint32 takeChallenge(TestClient &connector)
{
    // The value counts only if the message is still valid after the read and really carries the
    // Challenge command; anything else gives 0.
    ClientMessage challenge(connector.waitFor(PkuBridge::Challenge));
    qint32 value = 0;
    challenge >> value;
    return challenge.isValid() && challenge.command() == PkuBridge::Challenge ? value : 0;
}

// The connector's side of the handshake: waits for the challenge and answers it with the key over the
// connector's own record of the console. Returns the challenge.
qint32 answerChallenge(TestClient &connector, const QString &name, const QString &password, quint8 remote)
{
    // A missing challenge is not reported here: the answer is then built over 0, and 0 is
    // returned.
    const qint32 challenge = takeChallenge(connector);
    sendAnswer(connector, challenge, name, password, remote);
    return challenge;
}

} // namespace

// Each test gets consoles 5 and 6 of type 7 and the polled console 7 from init(), changes them if
// it needs to, and only then calls startServer(). The test client plays the connector; results are
// checked in the journal, in the console's own state and in the captured program log.
class TestBridgeServer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void connectorBound();
    // Qt Test pairs this with the slot of the same name without "_data" and runs that slot once
    // per row, with init() and cleanup() around each row.
    void wrongAnswerClosesAtOnce_data();
    void wrongAnswerClosesAtOnce();
    void repeatedRefusalsCounted();
    void otherMessagesBeforeTheAnswerIgnored();
    void framesBoundedUntilBound();
    void lowerNumberWins();
    void secondConnectorReplacesFirst();
    void closedConnectionResetsTheConsole();
    void flood();
    void wideWorkstationsWarned();

private:
    void startServer(int floodLimit = VadazServerPKU::defaultFloodLimit);
    // Stays 0 until the server listens, which is what startServer() waits on.
    quint16 port() const { return server->serverPort(); }

    // A new folder for each test keeps the journal free of lines from earlier tests;
    // repeatedRefusalsCounted() compares the whole journal and depends on that.
    std::unique_ptr<QTemporaryDir> dir;
    // Network consoles by their number on this server. The map does not own them, and the server
    // is given the map's address, so it must outlive the server.
    QMap<quint8, VadazPKUnet *> consoles;
    // Owns the network consoles. They are held through pointers, so adding one more, as
    // lowerNumberWins() does, does not move those already in the maps.
    std::vector<std::unique_ptr<VadazPKUnet>> owned;
    std::unique_ptr<VadazPKUnet> polled;
    // The network consoles together with the polled one, also without ownership. A number found
    // here but not in the other map is a console of another type.
    QMap<quint8, VadazPKUnetS *> all;
    // Uses both maps and the consoles behind them, so it has to be destroyed before them.
    std::unique_ptr<VadazServerPKU> server;
};

void TestBridgeServer::initTestCase()
{
    bindata::registerFileVersions();
}

void TestBridgeServer::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    AppPaths::setDataDir(dir->path());
    // Console 5 accepts a connector from any address, console 6 only from 127.0.0.3.
    owned.push_back(networkConsole(5, QStringLiteral("Склад"), QStringLiteral("secret")));
    owned.push_back(
        networkConsole(6, QStringLiteral("Офис"), QStringLiteral("other"), QStringLiteral("127.0.0.3")));
    for (const auto &console : owned)
        consoles.insert(quint8(console->pku), console.get());
    // A console this server polls, known to the bridge only as a number that is not a network console.
    polled = networkConsole(7, QStringLiteral("Касса"), QStringLiteral("secret"));
    // networkConsole() has set type 7; this overrides it, so a refusal can say that console 7
    // exists but is not of type 7.
    polled->typeConnect = 0;
    for (const auto &console : owned)
        all.insert(quint8(console->pku), console.get());
    // Entered in this map alone. This is what separates number 7, a console of another type, from
    // number 9, which is in neither map.
    all.insert(7, polled.get());
}

void TestBridgeServer::cleanup()
{
    // The server goes first because it works with the maps and consoles cleared below. Its
    // destruction also writes the [02] line to the journal, so the temporary folder is removed
    // last.
    server.reset();
    consoles.clear();
    all.clear();
    owned.clear();
    polled.reset();
    dir.reset();
}

void TestBridgeServer::startServer(int floodLimit)
{
    server = std::make_unique<VadazServerPKU>();
    // Port 0 lets the system pick a free port, so the tests do not depend on a fixed one. AnyIPv4
    // admits connectors from every 127.0.0.x address used here.
    server->setListenAddress(QHostAddress(QHostAddress::AnyIPv4), 0);
    server->setStartDelay(0);
    server->setFloodLimit(floodLimit);
    // The maps are passed by address. A test that needs another set of consoles changes them
    // before this point.
    server->setNetworkConsoles(&consoles);
    server->setConsoles(&all);
    server->start();
    // The port may not be open when start() returns, so wait until a real number shows up; a
    // connector cannot connect before that.
    QVERIFY(QTest::qWaitFor([this]() { return port() != 0; }, 5000));
}

void TestBridgeServer::connectorBound()
{
    // Created before the server, so that messages from its start are captured too.
    LogCapture log;
    startServer();
    QVERIFY(
        journalTexts(journal).contains(QStringLiteral("[01] Запуск сервера ==============================")));
    TestClient connector;
    QVERIFY(connector.connectTo(port(), loopback(2)));
    // The connector has not answered yet: the [04] line of a first attempt is written on
    // connection, not on the outcome.
    QVERIFY(waitForJournal(journal, QStringLiteral("[04] Попытка     IP: 127.0.0.2")));
    answerChallenge(connector, QStringLiteral("Склад"), QStringLiteral("secret"), 200);

    // The bridge client starts its exchange on the bound connection.
    QVERIFY(!connector.waitFor(PkuBridge::Version).isEmpty());
    QVERIFY(waitForJournal(journal, QStringLiteral("[09] Подключение IP: 127.0.0.2, ID: Склад")));
    // info(1) holds the address of the bound connector and is empty while there is none, so other
    // tests use it as the sign of binding.
    VadazPKUnet &console = *consoles.value(5);
    QCOMPARE(console.info(1).toString(), QStringLiteral("127.0.0.2"));
    // The client is looked up by this server's number, 5, but remembers 200, the number the
    // connector gave in its answer.
    QCOMPARE(server->client(5)->remoteConsole(), quint8(200));

    // Commands go to the connector's console number on the bound connection.
    console.controlSh(0x0101, 2);
    // The console number travels as one signed byte. 200 does not fit into qint8 and is read as
    // -56; the cast to quint8 turns it back into 200.
    ClientMessage command(connector.waitFor(PkuBridge::ControlZones));
    qint8 pku = 0;
    command >> pku;
    QCOMPARE(quint8(pku), quint8(200));
    QVERIFY(log.messages().isEmpty());
}

void TestBridgeServer::wrongAnswerClosesAtOnce_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    // Last part of the connector's address: 4 means it connects from 127.0.0.4.
    QTest::addColumn<int>("from");
    // The console number sent in the answer. When no key fits, it selects the reason: 5 is a
    // network console, 7 is of another type, 9 does not exist.
    QTest::addColumn<int>("remote");
    QTest::addColumn<bool>("withNetworkConsoles");
    // The end of the expected [08] line, after the challenge.
    QTest::addColumn<QString>("reason");

    const QString wrongAnswer = QStringLiteral(
        "неверный ответ для пульта 5 «Склад»: пароль или описание пульта на двух серверах не совпадают");
    QTest::newRow("description one letter off")
        << QStringLiteral("Склад1") << QStringLiteral("secret") << 2 << 5 << true << wrongAnswer;
    QTest::newRow("wrong password") << QStringLiteral("Склад") << QStringLiteral("Secret") << 2 << 5 << true
                                    << wrongAnswer;
    // Console 6 accepts its connector from 127.0.0.3 only.
    QTest::newRow("another address")
        << QStringLiteral("Офис") << QStringLiteral("other") << 4 << 6 << true
        << QStringLiteral(
               "ответ верен для пульта 6 «Офис», но он принимает подключение только с адреса 127.0.0.3");
    QTest::newRow("unknown console number")
        << QStringLiteral("Склад") << QStringLiteral("Secret") << 2 << 9 << true
        << QStringLiteral(
               "пульта 9 на этом сервере нет, и ответ не подошёл ни к одному пульту типа 7: пароль или "
               "описание не совпадают");
    // Console 7 is one this server polls.
    QTest::newRow("console of another type")
        << QStringLiteral("Склад") << QStringLiteral("Secret") << 2 << 7 << true
        << QStringLiteral(
               "пульт 7 на этом сервере не типа 7 (VirtPKU server), и ответ не подошёл ни к одному "
               "пульту типа 7: пароль или описание не совпадают");
    // Name and password are right for console 5, but the test empties the map of network consoles
    // first, so there is nothing to compare the answer with.
    QTest::newRow("no network console")
        << QStringLiteral("Склад") << QStringLiteral("secret") << 2 << 5 << false
        << QStringLiteral("на этом сервере нет пультов типа 7 (VirtPKU server)");
    // The empty name is a signal to the test to send an answer with no content at all.
    QTest::newRow("broken answer") << QString() << QString() << 2 << 5 << true
                                   << QStringLiteral("ответ повреждён");
}

void TestBridgeServer::wrongAnswerClosesAtOnce()
{
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(int, from);
    QFETCH(int, remote);
    QFETCH(bool, withNetworkConsoles);
    QFETCH(QString, reason);
    LogCapture log;
    // Has to happen before startServer(), so that the server starts with no network consoles.
    if (!withNetworkConsoles)
        consoles.clear();
    startServer();

    TestClient connector;
    QVERIFY(connector.connectTo(port(), loopback(from)));
    qint32 challenge = 0;
    if (name.isEmpty()) {
        challenge = takeChallenge(connector);
        connector.send(PkuBridge::ChallengeAnswer); // no key, no console number
    } else {
        challenge = answerChallenge(connector, name, password, quint8(remote));
    }
    // A second answer, the right one, follows at once: the connection is closed after the first.
    sendAnswer(connector, challenge, QStringLiteral("Склад"), QStringLiteral("secret"), 5);
    QVERIFY(connector.waitForDisconnected());

    // The received key stays out of the line; the challenge and the reason are in it.
    const QString refused = QStringLiteral("[08] АРМ не идентифицирован IP: %1, ID: скрыт, %2, %3")
                                .arg(loopback(from).toString(), QString::number(challenge), reason);
    QVERIFY(waitForJournal(journal, refused));
    const QStringList lines = journalTexts(journal);
    // Exactly one refusal: the second answer must not be journalled as another attempt.
    QCOMPARE(lines.count(refused), 1);
    // The second answer is the right one for console 5, so a [09] line would mean that it was
    // still read after the refusal.
    for (const QString &text : lines)
        QVERIFY2(!text.startsWith(QLatin1String("[09]")), qPrintable(text));
    // The map is empty in the row without network consoles, where value(5) would return a null
    // pointer; the first condition keeps it from being dereferenced.
    QVERIFY(consoles.isEmpty() || consoles.value(5)->info(1).toString().isEmpty());
    QVERIFY(consoles.isEmpty() || consoles.value(6)->info(1).toString().isEmpty());
    QVERIFY(log.messages().isEmpty());
}

// A connector that keeps being refused writes its [04] and [08] lines once per reason, even when it
// alternates between reasons; its repeats are counted and summed up per reason when it is taken at last
// (or once an hour), and its [04] line comes with the [08] or [09] line it leads to.
void TestBridgeServer::repeatedRefusalsCounted()
{
    startServer();
    // One complete connection per call, closed when the local client goes out of scope. A taken
    // connector is recognised by the Version request that follows binding, a refused one by the
    // disconnection.
    const auto attempt = [this](const QString &password, quint8 remote, bool bound) {
        TestClient connector;
        if (!connector.connectTo(port(), loopback(2)))
            return false;
        answerChallenge(connector, QStringLiteral("Склад"), password, remote);
        return bound ? !connector.waitFor(PkuBridge::Version).isEmpty() : connector.waitForDisconnected();
    };
    const QString wrongAnswer = QStringLiteral(
        "неверный ответ для пульта 5 «Склад»: пароль или описание пульта на двух серверах не совпадают");
    const QString unknownNumber = QStringLiteral(
        "пульта 9 на этом сервере нет, и ответ не подошёл ни к одному пульту типа 7: пароль или описание не "
        "совпадают");
    // Six refusals in mixed order: four with the wrong answer for console 5 and two with the
    // unknown number 9. The alternation at the end checks that a change of reason does not start
    // the counting anew.
    QVERIFY(attempt(QStringLiteral("Secret"), 5, false));
    QVERIFY(attempt(QStringLiteral("Secret"), 5, false));
    QVERIFY(attempt(QStringLiteral("Secret"), 5, false));
    QVERIFY(attempt(QStringLiteral("Secret"), 9, false));
    QVERIFY(attempt(QStringLiteral("Secret"), 5, false));
    QVERIFY(attempt(QStringLiteral("Secret"), 9, false));
    // The right password at last: this attempt brings out the summed counts.
    QVERIFY(attempt(QStringLiteral("secret"), 5, true));
    QVERIFY(waitForJournal(journal, QStringLiteral("[09] Подключение IP: 127.0.0.2, ID: Склад")));

    QStringList lines = journalTexts(journal);
    // The challenges differ from line to line.
    static const QRegularExpression challenge(QStringLiteral(", ID: скрыт, -?\\d+, "));
    // The challenge is a signed number, hence the optional minus in the pattern. The summary lines
    // carry no challenge and stay as they are.
    lines.replaceInStrings(challenge, QStringLiteral(", ID: скрыт, <вызов>, "));
    const QString attemptLine = QStringLiteral("[04] Попытка     IP: 127.0.0.2");
    const QString refused = QStringLiteral("[08] АРМ не идентифицирован IP: 127.0.0.2, ID: скрыт");
    // Of four wrong answers the first is written in full and 3 are summed up; of two unknown
    // numbers one is written and 1 is summed up. The third [04] line belongs to the successful
    // attempt and precedes both sums and the [09] line. The lists are compared whole, so any extra
    // line fails the test.
    QCOMPARE(
        lines,
        QStringList({QStringLiteral("[01] Запуск сервера =============================="), attemptLine,
                     QStringLiteral("%1, <вызов>, %2").arg(refused, wrongAnswer), attemptLine,
                     QStringLiteral("%1, <вызов>, %2").arg(refused, unknownNumber), attemptLine,
                     QStringLiteral("%1, %2, отклонено 3 раз за последний час").arg(refused, wrongAnswer),
                     QStringLiteral("%1, %2, отклонено 1 раз за последний час").arg(refused, unknownNumber),
                     QStringLiteral("[09] Подключение IP: 127.0.0.2, ID: Склад")}));
}

void TestBridgeServer::otherMessagesBeforeTheAnswerIgnored()
{
    startServer();
    TestClient connector;
    // Console 6 takes its connector from this address only.
    QVERIFY(connector.connectTo(port(), loopback(3)));
    const qint32 challenge = takeChallenge(connector);
    connector.send(PkuBridge::Version);
    connector.send(PkuBridge::Synchronised);
    // Silence cannot be waited for as an event, so the server gets a fixed time in which it could
    // have replied or disconnected.
    QTest::qWait(100);
    QVERIFY(connector.isConnected());
    QVERIFY(connector.queued().isEmpty());

    // The first challenge is still good after the ignored messages. Number 11 belongs to no
    // console here, yet the connector is bound to console 6: the key decides, and the number is
    // only the connector's own.
    sendAnswer(connector, challenge, QStringLiteral("Офис"), QStringLiteral("other"), 11);
    QVERIFY(!connector.waitFor(PkuBridge::Version).isEmpty());
    QCOMPARE(consoles.value(6)->info(1).toString(), QStringLiteral("127.0.0.3"));
}

// Until a connector is bound to a console its frames are no larger than a login message; what it sends
// right behind its answer is read under the bound the answer earned.
void TestBridgeServer::framesBoundedUntilBound()
{
    LogCapture log;
    startServer();
    ClientMessage large(0x7E); // known to nobody: ignored
    large << QByteArray(64 * 1024, 'b');

    TestClient early;
    QVERIFY(early.connectTo(port(), loopback(2)));
    QVERIFY(takeChallenge(early) != 0);
    // The challenge has been received but not answered, so the connection is still under the small
    // limit and is reset.
    early.send(large, false);
    QVERIFY(early.waitForDisconnected());
    QCOMPARE(log.count(QStringLiteral("[TcpServer] Frame too large before login, reset, IP: 127.0.0.2")), 1);

    TestClient bound;
    QVERIFY(bound.connectTo(port(), loopback(2)));
    // The large frames follow without waiting for Version, so they can reach the server together
    // with the answer. The larger bound must therefore apply as soon as the answer is accepted.
    answerChallenge(bound, QStringLiteral("Склад"), QStringLiteral("secret"), 200);
    bound.send(large, false);
    bound.send(large, true);
    QVERIFY(!bound.waitFor(PkuBridge::Version).isEmpty());
    // The reply behind the large frames is taken, so they were read (and ignored) before it.
    ClientMessage version(PkuBridge::VersionReply);
    version << qint16(0x020F);
    bound.send(version);
    // Sync is the server's next step after the version reply, which shows that the reply was read
    // from behind the large frames.
    QVERIFY(!bound.waitFor(PkuBridge::Sync).isEmpty());
    QVERIFY(bound.isConnected());
    QCOMPARE(consoles.value(5)->info(1).toString(), QStringLiteral("127.0.0.2"));
    // Still only the message about the early connector: the large frames of the bound one were not
    // reported.
    QCOMPARE(log.messages().size(), 1);
}

void TestBridgeServer::lowerNumberWins()
{
    // Same name and password as console 5, so one key fits both consoles.
    owned.push_back(networkConsole(9, QStringLiteral("Склад"), QStringLiteral("secret")));
    consoles.insert(9, owned.back().get());
    startServer();
    TestClient connector;
    QVERIFY(connector.connectTo(port(), loopback(2)));
    // Number 1 matches neither 5 nor 9, so the number in the answer cannot settle the choice.
    answerChallenge(connector, QStringLiteral("Склад"), QStringLiteral("secret"), 1);
    QVERIFY(!connector.waitFor(PkuBridge::Version).isEmpty());
    QCOMPARE(consoles.value(5)->info(1).toString(), QStringLiteral("127.0.0.2"));
    QVERIFY(consoles.value(9)->info(1).toString().isEmpty());
}

void TestBridgeServer::secondConnectorReplacesFirst()
{
    startServer();
    VadazPKUnet &console = *consoles.value(5);
    TestClient first;
    QVERIFY(first.connectTo(port(), loopback(2)));
    answerChallenge(first, QStringLiteral("Склад"), QStringLiteral("secret"), 9);
    QVERIFY(!first.waitFor(PkuBridge::Version).isEmpty());
    // A zone's state as the connector reports it: its own console number 9, as given in the
    // answer, then zone 0x0101 and state 24. The state must appear in shState under 0x0101.
    ClientMessage zone(0x1C);
    zone << qint8(9) << qint16(0x0101) << qint8(24);
    first.send(zone);
    QVERIFY(QTest::qWaitFor([&]() { return console.snapshot().shState.value(0x0101) == 24; }, 5000));

    TestClient second;
    QVERIFY(second.connectTo(port(), loopback(4)));
    answerChallenge(second, QStringLiteral("Склад"), QStringLiteral("secret"), 9);
    QVERIFY(!second.waitFor(PkuBridge::Version).isEmpty());
    QVERIFY(first.waitForDisconnected());
    // The state 24 came over the first connection and must not survive into the second, which has
    // reported nothing yet.
    QVERIFY(console.snapshot().shState.isEmpty());
    QCOMPARE(console.info(1).toString(), QStringLiteral("127.0.0.4"));

    const QStringList lines = journalTexts(journal);
    // indexOf() gives -1 for a missing line. The check for replaced >= 0 is needed because any
    // found [09] line would be greater than -1. Together the two checks fix the order: the old
    // connector is signed off before the new one is signed on.
    const qsizetype replaced = lines.indexOf(QStringLiteral("[05] Отключение  IP: 127.0.0.2, ID: Склад"));
    const qsizetype bound = lines.indexOf(QStringLiteral("[09] Подключение IP: 127.0.0.4, ID: Склад"));
    QVERIFY(replaced >= 0);
    QVERIFY(bound > replaced);

    // The old connection's answers reach nothing any more; the new one's do.
    ClientMessage late(0x1C);
    // Another zone and another state than before, so the value can only come from the second
    // connection.
    late << qint8(9) << qint16(0x0102) << qint8(25);
    second.send(late);
    QVERIFY(QTest::qWaitFor([&]() { return console.snapshot().shState.value(0x0102) == 25; }, 5000));
}

void TestBridgeServer::closedConnectionResetsTheConsole()
{
    startServer();
    VadazPKUnet &console = *consoles.value(5);
    TestClient connector;
    QVERIFY(connector.connectTo(port(), loopback(2)));
    answerChallenge(connector, QStringLiteral("Склад"), QStringLiteral("secret"), 9);
    QVERIFY(!connector.waitFor(PkuBridge::Version).isEmpty());
    // Leaves a nonzero exchange counter on the console: without it, the zero expected after the
    // disconnection would prove nothing.
    ClientMessage count(0x2E);
    count << qint8(9) << qint32(77) << qint32(4000);
    connector.send(count);
    QVERIFY(QTest::qWaitFor([&]() { return console.exchangeCounter.load() == 77; }, 5000));

    connector.close();
    // The server notices the closed connection some time later; the [05] line marks that it has,
    // and only then are the reset values checked.
    QVERIFY(waitForJournal(journal, QStringLiteral("[05] Отключение  IP: 127.0.0.2, ID: Склад")));
    QCOMPARE(console.exchangeCounter.load(), quint32(0));
    QVERIFY(console.info(1).toString().isEmpty());
    // Destroyed here, ahead of cleanup(), because the [02] line is written on destruction and the
    // journal folder must still exist to read it. The later reset in cleanup() then finds a null
    // pointer and does nothing.
    server.reset();
    QVERIFY(journalTexts(journal).contains(QStringLiteral("[02] Останов сервера")));
}

void TestBridgeServer::flood()
{
    // With a limit of 2, the third connection from the same address sets off the protection. The
    // first two are each awaited up to their challenge, so both are certainly accepted before the
    // third arrives.
    startServer(2);
    TestClient a;
    TestClient b;
    QVERIFY(a.connectTo(port(), loopback(2)));
    QVERIFY(!a.waitFor(PkuBridge::Challenge).isEmpty());
    QVERIFY(b.connectTo(port(), loopback(2)));
    QVERIFY(!b.waitFor(PkuBridge::Challenge).isEmpty());
    TestClient c;
    QVERIFY(c.connectTo(port(), loopback(2)));
    QVERIFY(waitForJournal(journal, QStringLiteral("[03] Сработала защита от DoS атаки")));
    // Both waiting connections are dropped, not just the oldest.
    QVERIFY(a.waitForDisconnected());
    QVERIFY(b.waitForDisconnected());
    // The newcomer is still challenged.
    QVERIFY(!c.waitFor(PkuBridge::Challenge).isEmpty());
    QVERIFY(c.isConnected());
}

void TestBridgeServer::wideWorkstationsWarned()
{
    LogCapture log;
    // Workstation 1 raises no warning and 200 does. The names are set before the start because the
    // warning is expected by the time startServer() returns.
    for (VadazPKUnet *console : std::as_const(consoles))
        console->setLocalNames({{1, QStringLiteral("Пост 1")}, {200, QStringLiteral("Пост 200")}}, {});
    startServer();
    // Both network consoles carry the same names, yet a single message is expected, not one per
    // console.
    QCOMPARE(log.messages().size(), 1);
    QVERIFY(log.messages().first().contains(QLatin1String("(200)")));
}

// Runs the tests under QCoreApplication: sockets and waits get their event loop without a display.
// The moc file is included below because the Q_OBJECT class is defined in this source file, not in
// a header.
QTEST_GUILESS_MAIN(TestBridgeServer)
#include "tst_bridgeserver.moc"
