#include "ClientMessage.h"
#include "ClientRig.h"
#include "ConsoleRequests.h"
#include "SimConsole.h"
#include "LinkWorker.h"
#include "VadazClient.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

// A server link against the real ServerTorv (a child process polling console 200 on the console
// simulator): the workstation's login, the operator's rights, refusals, commands that reach the
// console, and a server killed and started again.

namespace {

// The commands of the messages the link received, in order.
QList<quint8> commandsOf(const QSignalSpy &received)
{
    QList<quint8> commands;
    for (const QList<QVariant> &args : received)
        commands << quint8(args.first().toByteArray().at(0));
    return commands;
}

// The message with this command among those received; empty when none.
QByteArray messageOf(const QSignalSpy &received, quint8 command)
{
    for (const QList<QVariant> &args : received) {
        const QByteArray payload = args.first().toByteArray();
        if (quint8(payload.at(0)) == command)
            return payload;
    }
    return {};
}

int linesContaining(const QString &text, const QString &needle)
{
    return int(text.count(needle));
}

} // namespace

class TestServerLink : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void loginReachesTheLists();
    void operatorRightsAnswerTheChecks_data();
    void operatorRightsAnswerTheChecks();
    void operatorKeptForEveryLink();
    void wrongOperatorPasswordChangesNothing();
    void refusedWorkstationRetriedOnceASecond_data();
    void refusedWorkstationRetriedOnceASecond();
    void requestsBeforeTheLoginWaitForIt();
    void commandsReachTheConsole();
    void linkComesBackAfterTheServerRestarts();
    void unansweredLoginBegunAgain();
    void loginWhileThisThreadIsBusy();

private:
    // A link of the rig's workstation, started.
    void start(VadazClient &link, const QByteArray &operatorDigest = {});
    ClientRig rig;
};

void TestServerLink::initTestCase()
{
    QVERIFY2(rig.prepare(), qPrintable(rig.errorText()));
    QVERIFY2(rig.startServer(), qPrintable(rig.errorText()));
}

void TestServerLink::start(VadazClient &link, const QByteArray &operatorDigest)
{
    rig.attach(link);
    if (!operatorDigest.isEmpty())
        link.authorizeOperator(operatorDigest);
    link.connection().reConnect();
}

// Message 6 establishes the link; the console list (8, naming console 200) and the plan list (40)
// answer the [7] and [39] that follow it. Without an operator password no operator is logged in.
void TestServerLink::loginReachesTheLists()
{
    VadazClient link;
    QSignalSpy received(&link.connection(), &TcpClient::readyRead);
    QSignalSpy connection(&link, &VadazClient::signalChangedConnection);
    start(link);
    QTRY_VERIFY_WITH_TIMEOUT(link.isEstablished(), 10000);
    QCOMPARE(connection.size(), 1);
    QCOMPARE(connection.first().first().value<uchar>(), uchar(ClientRig::serverIndex));
    QCOMPARE(link.serverVersion(), quint16(ClientMessage::protocolVersion));

    QTRY_VERIFY(commandsOf(received).contains(ConsoleRequest::ConsoleList + 1));
    QTRY_VERIFY(commandsOf(received).contains(ClientMessage::PlanListReply));
    const QList<quint8> commands = commandsOf(received);
    QCOMPARE(commands.mid(0, 3), (QList<quint8>{ClientMessage::Challenge, ClientMessage::LoginAccepted,
                                                ClientMessage::VersionReply}));
    ClientMessage list(messageOf(received, ConsoleRequest::ConsoleList + 1));
    QMap<quint8, qint64> consoles;
    list >> consoles;
    QVERIFY(list.isValid());
    QCOMPARE(consoles.keys(), QList<quint8>{ClientRig::console});

    QVERIFY(!commands.contains(ClientMessage::OperatorReply));
    QVERIFY(link.operatorName().isEmpty());
    QVERIFY(!link.checkAccess1(ClientRig::console, ClientRig::objectKey(ClientRig::zoneDevice, 1)));
}

void TestServerLink::operatorRightsAnswerTheChecks_data()
{
    QTest::addColumn<bool>("fullAccess"); // the dispatcher, else the guard
    QTest::addColumn<int>("check");       // 1 arm, 2 disarm, 3 relay, 4 reader
    QTest::addColumn<quint8>("console");
    QTest::addColumn<quint16>("object");
    QTest::addColumn<bool>("allowed");

    const quint8 c = ClientRig::console;
    const quint16 zone1 = ClientRig::objectKey(ClientRig::zoneDevice, 1);
    const quint16 zone2 = ClientRig::objectKey(ClientRig::zoneDevice, 2);
    const quint16 zone3 = ClientRig::objectKey(ClientRig::zoneDevice, 3);
    const quint16 relay1 = ClientRig::objectKey(ClientRig::zoneDevice, 1);
    const quint16 relay2 = ClientRig::objectKey(ClientRig::zoneDevice, 2);
    const quint16 reader1 = ClientRig::objectKey(ClientRig::accessDevice, 1);
    const quint16 reader2 = ClientRig::objectKey(ClientRig::accessDevice, 2);
    QTest::newRow("guard arms zone 1") << false << 1 << c << zone1 << true;
    QTest::newRow("guard disarms zone 1") << false << 2 << c << zone1 << false;
    QTest::newRow("guard arms zone 2") << false << 1 << c << zone2 << true;
    QTest::newRow("guard disarms zone 2") << false << 2 << c << zone2 << true;
    QTest::newRow("guard arms zone 3") << false << 1 << c << zone3 << false;
    QTest::newRow("guard switches relay 1") << false << 3 << c << relay1 << true;
    QTest::newRow("guard switches relay 2") << false << 3 << c << relay2 << false;
    QTest::newRow("guard controls reader 1") << false << 4 << c << reader1 << true;
    QTest::newRow("guard controls reader 2") << false << 4 << c << reader2 << false;
    QTest::newRow("guard on another console") << false << 1 << quint8(1) << zone1 << false;
    QTest::newRow("dispatcher disarms zone 3") << true << 2 << c << zone3 << true;
    QTest::newRow("dispatcher switches relay 2") << true << 3 << c << relay2 << true;
    QTest::newRow("dispatcher on a console the maps lack") << true << 4 << quint8(7) << reader2 << true;
}

// Message 81 answers the four checks: per object from the level's rights, or everything with full
// access.
void TestServerLink::operatorRightsAnswerTheChecks()
{
    QFETCH(bool, fullAccess);
    QFETCH(int, check);
    QFETCH(quint8, console);
    QFETCH(quint16, object);
    QFETCH(bool, allowed);

    const ClientRig::Operator op = fullAccess ? ClientRig::dispatcher() : ClientRig::guard();
    VadazClient link;
    start(link);
    QTRY_VERIFY_WITH_TIMEOUT(link.isEstablished(), 10000);
    QSignalSpy access(&link, &VadazClient::signalChangedStateAccess);
    link.authorizeOperator(ClientRig::operatorDigest(op));
    // Once when the old operator is forgotten, once when the server's answer arrives.
    QTRY_COMPARE(access.size(), 2);
    QCOMPARE(link.operatorName(), op.name);
    QCOMPARE(link.hasFullAccess(), fullAccess);
    const VadazClientA &checks = link;
    const bool answers[] = {checks.checkAccess1(console, object), checks.checkAccess2(console, object),
                            checks.checkAccess3(console, object), checks.checkAccess4(console, object)};
    QCOMPARE(answers[check - 1], allowed);
}

// An operator password given before the link is up is only kept: the server, which drops a link that
// answers for an operator before its own login, takes the link, and the operator is logged in at
// message 6; after a reset of the link, again.
void TestServerLink::operatorKeptForEveryLink()
{
    VadazClient link;
    QSignalSpy received(&link.connection(), &TcpClient::readyRead);
    QSignalSpy disconnected(&link.connection(), &TcpClient::disconnected);
    start(link, ClientRig::operatorDigest(ClientRig::guard()));
    QTRY_COMPARE_WITH_TIMEOUT(link.operatorName(), ClientRig::guard().name, 10000);
    QCOMPARE(disconnected.size(), 0);
    const QList<quint8> commands = commandsOf(received);
    QVERIFY(commands.indexOf(ClientMessage::OperatorReply) > commands.indexOf(ClientMessage::VersionReply));

    // The link is reset: every right goes at once and comes back with the next login.
    QSignalSpy connection(&link, &VadazClient::signalChangedConnection);
    link.connection().reConnect();
    QCOMPARE(connection.size(), 1);
    QVERIFY(!link.isEstablished());
    QVERIFY(link.operatorName().isEmpty());
    const quint16 zone1 = ClientRig::objectKey(ClientRig::zoneDevice, 1);
    QVERIFY(!link.checkAccess1(ClientRig::console, zone1));
    QVERIFY(!link.checkAccess3(ClientRig::console, zone1));
    QVERIFY(!link.checkAccess4(ClientRig::console, ClientRig::objectKey(ClientRig::accessDevice, 1)));
    QTRY_COMPARE_WITH_TIMEOUT(link.operatorName(), ClientRig::guard().name, 10000);
    QCOMPARE(connection.size(), 2);
    QVERIFY(link.checkAccess1(ClientRig::console, zone1));
}

// A password the server does not know gets no answer: no operator, no right, and the link stays.
void TestServerLink::wrongOperatorPasswordChangesNothing()
{
    VadazClient link;
    QSignalSpy received(&link.connection(), &TcpClient::readyRead);
    QSignalSpy disconnected(&link.connection(), &TcpClient::disconnected);
    start(link, ClientMessage::passwordDigest(QStringLiteral("not a password")));
    QTRY_VERIFY_WITH_TIMEOUT(commandsOf(received).contains(ClientMessage::PlanListReply), 10000);
    QVERIFY(!commandsOf(received).contains(ClientMessage::OperatorReply));
    QVERIFY(link.isEstablished());
    QVERIFY(link.operatorName().isEmpty());
    QVERIFY(!link.hasFullAccess());
    QCOMPARE(disconnected.size(), 0);
}

void TestServerLink::refusedWorkstationRetriedOnceASecond_data()
{
    QTest::addColumn<bool>("wrongSecret"); // else an unknown workstation
    QTest::addColumn<QString>("journalled");
    QTest::newRow("wrong server password") << true << QStringLiteral("Неверный пароль");
    QTest::newRow("unknown workstation") << false << QStringLiteral("АРМ не идентифицирован");
}

// The server closes a link it refuses; the link tries again after its reconnect delay, for ever, and
// never counts as established.
void TestServerLink::refusedWorkstationRetriedOnceASecond()
{
    QFETCH(bool, wrongSecret);
    QFETCH(QString, journalled);

    FakeWorkstationInfo otherMachine;
    otherMachine.host = QStringLiteral("unknown-host");
    VadazClient link;
    rig.attach(link);
    if (wrongSecret)
        link.setServerSecret(ClientMessage::passwordDigest(QStringLiteral("wrong")));
    else
        link.setWorkstation(&otherMachine);
    QSignalSpy connection(&link, &VadazClient::signalChangedConnection);
    QSignalSpy connected(&link.connection(), &TcpClient::connected);
    QSignalSpy disconnected(&link.connection(), &TcpClient::disconnected);
    QElapsedTimer clock;
    clock.start();
    link.connection().reConnect();
    QTRY_VERIFY_WITH_TIMEOUT(connected.size() >= 3, 15000);
    // Each round: 500 ms to the identification, the refusal, 1000 ms to the next attempt.
    QVERIFY2(clock.elapsed() >= 2 * (VadazClient::identifyDelayMs + TcpClient::defaultReconnectMs) * 9 / 10,
             qPrintable(QString::number(clock.elapsed())));
    QVERIFY(disconnected.size() >= 2);
    QCOMPARE(connection.size(), 0);
    QVERIFY(!link.isEstablished());
    const QString journal = rig.serverLog(QStringLiteral("Connections.log"));
    QVERIFY2(linesContaining(journal, journalled) >= 2, qPrintable(journal));
}

// The window asks for values once a second whatever the link is doing; when its second falls in step
// with the reconnect delay, every new connection meets a request before its login. The server drops a
// connection that sends one, so the request waits for the login's end: the link logs in and the
// server refuses nothing.
void TestServerLink::requestsBeforeTheLoginWaitForIt()
{
    VadazClient link;
    rig.attach(link);
    const QSet<quint16> zones{ClientRig::objectKey(ClientRig::zoneDevice, 1)};
    const auto refusals = [this] {
        return linesContaining(rig.serverLog(QStringLiteral("Connections.log")), QStringLiteral("Ошибка!"));
    };
    const int refusedBefore = refusals();
    connect(&link.connection(), &TcpClient::connected, &link,
            [&] { link.requestValues(ClientRig::console, zones, 0); });
    link.connection().reConnect();
    QTRY_VERIFY_WITH_TIMEOUT(link.isEstablished(), 10000);
    QCOMPARE(refusals(), refusedBefore);

    // After the login the request goes out at once.
    const quint32 before = link.connection().bytesSent();
    link.requestValues(ClientRig::console, zones, 0);
    QVERIFY(link.connection().bytesSent() > before);
}

// A zone armed and a relay switched on through the command interface reach the simulated console as
// console commands and change its state.
void TestServerLink::commandsReachTheConsole()
{
    QVERIFY(rig.waitForConsoleLink());
    VadazClient link;
    start(link, ClientRig::operatorDigest(ClientRig::dispatcher()));
    QTRY_VERIFY_WITH_TIMEOUT(link.hasFullAccess(), 10000);
    SimConsole *console = rig.simConsole();
    console->clearCommands();
    const quint16 zone = ClientRig::objectKey(ClientRig::zoneDevice, 3);
    const quint16 relay = ClientRig::objectKey(ClientRig::zoneDevice, 2);
    QCOMPARE(console->zoneStates(zone), QByteArray(1, char(ClientRig::disarmedState)));
    QCOMPARE(console->relayState(relay), 0);

    VadazClientA &commands = link;
    commands.controlObjectSet(ClientRig::console, {zone}, 2);
    QTRY_COMPARE_WITH_TIMEOUT(console->zoneStates(zone), QByteArray(1, char(ClientRig::armedState)), 15000);
    commands.controlRelay(ClientRig::console, relay, 1, 0, 0, 0);
    QTRY_COMPARE_WITH_TIMEOUT(console->relayState(relay), 1, 15000);
    const QList<SimCommand> received = console->commands();
    QVERIFY(received.size() >= 2);
    for (const SimCommand &command : received)
        QCOMPARE(command.console, ClientRig::console);
}

// ServerTorv killed: the link says it is lost and keeps trying; ServerTorv started again: the link
// comes back by itself and the operator is logged in again.
void TestServerLink::linkComesBackAfterTheServerRestarts()
{
    VadazClient link;
    start(link, ClientRig::operatorDigest(ClientRig::guard()));
    QTRY_COMPARE_WITH_TIMEOUT(link.operatorName(), ClientRig::guard().name, 10000);
    QSignalSpy connection(&link, &VadazClient::signalChangedConnection);

    rig.killServer();
    QTRY_VERIFY_WITH_TIMEOUT(!link.isEstablished(), 10000);
    QCOMPARE(connection.size(), 1);
    QVERIFY(link.operatorName().isEmpty());

    QVERIFY2(rig.startServer(), qPrintable(rig.errorText()));
    QTRY_VERIFY_WITH_TIMEOUT(link.isEstablished(), 20000);
    QCOMPARE(connection.size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(link.operatorName(), ClientRig::guard().name, 10000);
    QVERIFY(link.checkAccess2(ClientRig::console, ClientRig::objectKey(ClientRig::zoneDevice, 2)));
    QVERIFY2(rig.stopServer(), qPrintable(rig.errorText()));
}

// A server that accepts the connection and never answers the login: the link says so and logs in
// again on a new connection within seconds, not only once the silent link is dropped (30-60 s).
void TestServerLink::unansweredLoginBegunAgain()
{
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    QList<QTcpSocket *> accepted;
    QList<qint64> acceptedAt;
    QElapsedTimer clock;
    connect(&silent, &QTcpServer::newConnection, &silent, [&] {
        while (QTcpSocket *socket = silent.nextPendingConnection()) {
            accepted << socket;
            acceptedAt << clock.elapsed();
        }
    });
    VadazClient link;
    rig.attach(link);
    link.setPeer(QHostAddress::LocalHost, silent.serverPort());
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("вход без ответа")));
    clock.start();
    link.connection().reConnect();
    QTRY_VERIFY_WITH_TIMEOUT(acceptedAt.size() >= 2, LinkWorker::loginPatienceMs + 10000);
    const qint64 waited = acceptedAt.at(1) - acceptedAt.at(0);
    QVERIFY2(waited >= LinkWorker::loginPatienceMs * 9 / 10, qPrintable(QString::number(waited)));
    QVERIFY(!link.isEstablished());
    qDeleteAll(accepted);
}

// The workstation logs in from the link's own thread: this thread, busy and turning no event loop (a
// window being built), holds none of it up - the server logs the login before this thread turns its
// loop again.
void TestServerLink::loginWhileThisThreadIsBusy()
{
    if (!rig.isServerRunning())
        QVERIFY2(rig.startServer(), qPrintable(rig.errorText()));
    const auto logins = [this] {
        return int(rig.serverLog(QStringLiteral("Connections.log")).count(QStringLiteral("[09] Подключение")));
    };
    const int before = logins();
    VadazClient link;
    rig.attach(link);
    link.runInThread();
    link.reConnect();
    const QDeadlineTimer patience(20000);
    int now = before;
    while (now == before && !patience.hasExpired()) {
        QThread::msleep(20);
        now = logins();
    }
    QVERIFY2(now > before, "the login waited for this thread's event loop");
    QTRY_VERIFY_WITH_TIMEOUT(link.isEstablished(), 10000);
}

QTEST_GUILESS_MAIN(TestServerLink)
#include "tst_serverlink.moc"
