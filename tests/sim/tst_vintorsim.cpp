// The Vintor simulator: its session rules on channel 3, damaged input, and the VintorSim program run on
// the shipped scenario from the command line, reached by the key programmer's TCP channel.

#include "AppPaths.h"
#include "CanalTcpSocket.h"
#include "ChannelControl.h"
#include "JournalFixtures.h"
#include "SimScenario.h"
#include "SkdMessage.h"
#include "SocketLink.h"
#include "TestFolders.h"
#include "TestPeers.h"
#include "VadazCSKD.h"
#include "VintorSimulator.h"

#include <QDataStream>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using SkdMessage::message;

namespace {

// Also the one channel the simulator is expected to announce; see damagedFrameClosesTheConnection.
constexpr quint8 keyChannel = 3;

// A channel client with a bare link on channel 3: the test writes the requests itself.
struct RawClient
{
    // The members are built before this body runs, so both spies are already listening when
    // reconnect() starts the connection. The link is registered ahead of it too, so the channel
    // has its receiver when it comes up.
    explicit RawClient(quint16 port)
    {
        canal.setPeer(QHostAddress(QHostAddress::LocalHost), port);
        canal.slotReg(&link, keyChannel);
        canal.reconnect();
    }
    // wait() notices only a signal emitted after it is called. The size check covers a channel
    // that came up earlier, though the five seconds then pass first.
    bool waitForChannel() { return connectedSpy.wait(5000) || connectedSpy.size() > 0; }
    // The session answer to the request, as "granted reason".
    QString ask(const QByteArray &request)
    {
        // Counted before sending, so that an older reply is not taken for the answer.
        const int before = int(replies.size());
        emit link.sendData(request);
        if (!QTest::qWaitFor([&] { return replies.size() > before; }, 5000))
            return QStringLiteral("no answer");
        // The reply begins with three one-byte fields: code, granted, reason. A grant reads as "1
        // 0", a request refused for want of a session as "0 2".
        QDataStream in(replies.last().at(0).toByteArray());
        qint8 code = 0;
        bool granted = false;
        qint8 reason = 0;
        in >> code >> granted >> reason;
        // Another kind of message comes back as "code N", so a failed comparison shows what
        // arrived instead.
        return code == SkdMessage::SessionAnswer ? QStringLiteral("%1 %2").arg(granted).arg(reason)
                                                 : QStringLiteral("code %1").arg(code);
    }

    CanalTcpSocket canal;
    SocketLink link;
    QSignalSpy connectedSpy{&link, &SocketLink::connected};
    QSignalSpy replies{&link, &SocketLink::readyRead};
};

SimScenario scenario()
{
    SimScenario s;
    QString error;
    // QVERIFY cannot be used here, as it returns without a value, so a scenario that does not
    // parse aborts the run. Port 0 lets the system pick one, which the tests read from
    // vintor.port().
    if (!SimScenario::parse("[link]\ntransport = tcp-server\naddress = 127.0.0.1\nport = 0\n"
                            "[controller 5]\nkey 1 = a200000001b81c02, level 0, type 1\n",
                            QStringLiteral("test"), &s, &error))
        qFatal("%s", qPrintable(error));
    return s;
}

} // namespace

// Three tests drive the simulator in this process, two run the built program. They share dir,
// where the program tests put their scenario and password files. Qt Test calls initTestCase first
// and runs none of the others if it fails.
class TestVintorSim : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sessionRules();
    void damagedFrameClosesTheConnection();
    void stopEndsTheTaskWithoutReply();
    void programRunsTheShippedScenario();
    void programRefusesBadArguments();

private:
    QTemporaryDir dir;
};

void TestVintorSim::initTestCase()
{
    QVERIFY(dir.isValid());
    AppPaths::setDataDir(dir.path());
}

void TestVintorSim::sessionRules()
{
    VintorSimulator vintor;
    vintor.setScenario(scenario());
    vintor.setPassword("pass");
    QString error;
    QVERIFY2(vintor.start(&error), qPrintable(error));

    RawClient a(vintor.port());
    QVERIFY(a.waitForChannel());
    // The first message must open the session, with the password.
    QCOMPARE(a.ask(message(SkdMessage::Search)), QStringLiteral("0 2"));
    // Reason 1 is a wrong password, 2 a request without a session, 3 a session held by another
    // client. A refusal leaves the connection open, so the same client can try again.
    QCOMPARE(a.ask(message(SkdMessage::OpenSession, QByteArray("wrong"))), QStringLiteral("0 1"));
    QCOMPARE(a.ask(message(SkdMessage::ReadKeys, qint8(5))), QStringLiteral("0 2"));
    QCOMPARE(a.ask(message(SkdMessage::OpenSession, QByteArray("pass"))), QStringLiteral("1 0"));
    // The holder may open its session again; it is not refused as held.
    QCOMPARE(a.ask(message(SkdMessage::OpenSession, QByteArray("pass"))), QStringLiteral("1 0"));

    // One holder at a time.
    RawClient b(vintor.port());
    QVERIFY(b.waitForChannel());
    QCOMPARE(b.ask(message(SkdMessage::OpenSession, QByteArray("pass"))), QStringLiteral("0 3"));
    // Reconnecting gives up the old connection and with it the session of a. The third accepted
    // connection (a, b, a again) marks the point from which b can be granted.
    a.canal.reconnect();
    QTRY_COMPARE_WITH_TIMEOUT(vintor.connectionsAccepted(), 3, 5000);
    QCOMPARE(b.ask(message(SkdMessage::OpenSession, QByteArray("pass"))), QStringLiteral("1 0"));

    // Refusals on demand.
    vintor.refuseSessions(SkdMessage::SessionHeld);
    // At this moment b holds the session and is refused all the same; after refuseSessions(-1) the
    // usual rules apply again.
    QCOMPARE(b.ask(message(SkdMessage::OpenSession, QByteArray("pass"))), QStringLiteral("0 3"));
    vintor.refuseSessions(-1);
    QCOMPARE(b.ask(message(SkdMessage::OpenSession, QByteArray("pass"))), QStringLiteral("1 0"));
}

void TestVintorSim::damagedFrameClosesTheConnection()
{
    VintorSimulator vintor;
    vintor.setScenario(scenario());
    QString error;
    QVERIFY2(vintor.start(&error), qPrintable(error));
    // A plain socket, so the bytes go out just as written, with no channel client framing them.
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, vintor.port());
    QVERIFY(raw.waitForConnected(5000));
    // The connection must be counted before the write, or the 0 awaited afterwards could be the
    // count from before it was accepted.
    QTRY_COMPARE_WITH_TIMEOUT(vintor.connectionCount(), 1, 5000);
    raw.write(QByteArray::fromHex("fabf0200000003"));
    QTRY_COMPARE_WITH_TIMEOUT(vintor.connectionCount(), 0, 5000);
    QVERIFY(QTest::qWaitFor([&] { return raw.state() == QAbstractSocket::UnconnectedState; }, 5000));
    // Its announcement came first: channel 3 with the period.
    const QByteArray announcement = raw.readAll();
    // decode() is given what follows the first seven bytes, so there must be at least seven. They
    // were buffered by the socket and stay readable after the close.
    QVERIFY(announcement.size() > 6);
    const ChannelControl control = ChannelControl::decode(announcement.mid(7));
    QCOMPARE(control.channels, QSet<quint8>({keyChannel}));
    QCOMPARE(control.keepAlivePeriodMs, VintorSimulator::defaultKeepAlivePeriodMs);
}

void TestVintorSim::stopEndsTheTaskWithoutReply()
{
    VintorSimulator vintor;
    SimScenario s = scenario();
    // This delay keeps the search going long enough to be seen running and then stopped.
    s.link.answerDelayMs = 200;
    vintor.setScenario(s);
    QString error;
    QVERIFY2(vintor.start(&error), qPrintable(error));
    RawClient client(vintor.port());
    QVERIFY(client.waitForChannel());
    // No password was set in this simulator, and an empty one opens the session.
    QCOMPARE(client.ask(message(SkdMessage::OpenSession, QByteArray())), QStringLiteral("1 0"));
    // Emitted directly, because ask() would wait for a reply, and StopTask has to be sent while
    // the task still runs.
    emit client.link.sendData(message(SkdMessage::Search));
    QTRY_VERIFY_WITH_TIMEOUT(vintor.isTaskRunning(), 5000);
    const int before = int(client.replies.size());
    emit client.link.sendData(message(SkdMessage::StopTask));
    QTRY_VERIFY_WITH_TIMEOUT(!vintor.isTaskRunning(), 5000);
    // Twice the answer delay, so a reply still on its way would have been counted by the end.
    QTest::qWait(400);
    QCOMPARE(int(client.replies.size()), before);
}

void TestVintorSim::programRunsTheShippedScenario()
{
    // The shipped scenario, on a free port.
    QFile shipped(QStringLiteral(TORV_VINTOR_SCENARIO_DIR "/vintor.ini"));
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    QByteArray text = shipped.readAll();
    const quint16 port = freeTcpPort();
    // Should the shipped file name another port, this replaces nothing and the check of the
    // printed line fails, since it expects the free port.
    text.replace("port = 55321", "port = " + QByteArray::number(port));
    const QString path = dir.filePath(QStringLiteral("vintor.ini"));
    QVERIFY(JournalFixtures::writeFile(path, text));
    const QString passwordPath = dir.filePath(QStringLiteral("password.txt"));
    // The file ends with a newline and the client's password below has none, so the program has to
    // drop the line end for the session to be granted.
    QVERIFY(JournalFixtures::writeFile(passwordPath, "Пароль Винтора\n"));

    QProcess program;
    program.start(binPath(QStringLiteral("VintorSim")),
                  {path, QStringLiteral("--password-file"), passwordPath, QStringLiteral("--period"),
                   QStringLiteral("20000")});
    QVERIFY(program.waitForStarted());
    QTRY_VERIFY(program.canReadLine());
    const QString line = QString::fromUtf8(program.readLine());
    QVERIFY2(line.contains(QStringLiteral("controller 5, 127 on tcp 127.0.0.1:%1;").arg(port)),
             qPrintable(line));

    // The key programmer's channel with that password: the period taken, the session granted, and the
    // scenario's controllers found and read.
    CanalTcpSocket canal;
    VadazCSKD skd;
    skd.setLocal(false);
    skd.setPassword(QByteArray("Пароль Винтора"));
    canal.setPeer(QHostAddress(QHostAddress::LocalHost), port);
    // Registered before reconnect(), as in RawClient. The session is then opened by skd itself;
    // the test writes no request for it.
    canal.slotReg(skd.socketLink(), VadazCSKD::channel);
    canal.reconnect();
    QTRY_VERIFY_WITH_TIMEOUT(skd.isSessionGranted(), 5000);
    // The value has gone from --period through the simulator's announcement to the client.
    QCOMPARE(canal.keepAlivePeriod(), 20000);
    QSignalSpy found(&skd, &VadazCSKD::signalFoundDev);
    QSignalSpy keys(&skd, &VadazCSKD::signalKeys);
    QSignalSpy stops(&skd, &VadazCSKD::signalStop);
    QVERIFY(skd.startSearch());
    // signalStop marks the end of a task, so the finds can be counted without a fixed wait. The
    // spy keeps its entries, which is why the read further down is over at 2.
    QTRY_COMPARE_WITH_TIMEOUT(stops.size(), 1, 5000);
    QCOMPARE(found.size(), 2);
    QCOMPARE(found.at(0).at(0).value<uchar>(), uchar(5));
    QCOMPARE(found.at(1).at(0).value<uchar>(), uchar(127));
    QCOMPARE(found.at(1).at(2).value<ushort>(), ushort(102));
    QVERIFY(skd.startRead({5}));
    QTRY_COMPARE_WITH_TIMEOUT(stops.size(), 2, 5000);
    QCOMPARE(keys.size(), 1);
    const auto list = SkdMessage::DeviceKeyList::decode(keys.at(0).at(1).toByteArray());
    QVERIFY(list);
    QCOMPARE(list->codes.size(), 3);
    QCOMPARE(list->codes.at(1), QByteArray::fromHex("e500000001b81c01"));
    // The byte 0x23 arrives among the types and the 2 among the levels, whereas a SimDevice key
    // holds 0x23 as level and 2 as type; compare scenarioFileDescribesTheBus.
    QCOMPARE(list->types.at(1), quint8(0x23));
    QCOMPARE(list->levels.at(1), quint8(2));
    QCOMPARE(list->endDates.at(1), QDate(2030, 12, 31));
    // The password is printed nowhere.
    program.terminate();
    QVERIFY(program.waitForFinished(5000));
    QCOMPARE(program.exitCode(), 0);
    // The first line was already taken by readLine(), so it is joined to the rest. Checking after
    // the exit takes in the closing output as well.
    QVERIFY(!(line.toUtf8() + program.readAll() + program.readAllStandardError()).contains("Винтора"));
}

void TestVintorSim::programRefusesBadArguments()
{
    const QString consoles = dir.filePath(QStringLiteral("consoles.ini"));
    QVERIFY(JournalFixtures::writeFile(consoles, "[console 1]\n"));
    const QString controllers = dir.filePath(QStringLiteral("controllers.ini"));
    // A usable scenario, so the cases that name it fail through their other arguments.
    QVERIFY(JournalFixtures::writeFile(controllers,
                                       "[link]\ntransport = tcp-server\nport = 0\n[controller 5]\n"));
    struct Case
    {
        QStringList args;
        int exitCode;
    };
    // Exit code 1 is for a file that cannot be used, 2 for a command line that makes no sense,
    // such as a period that is not a number or no scenario at all.
    const QList<Case> cases = {
        {{consoles}, 1},
        {{dir.filePath(QStringLiteral("missing.ini"))}, 1},
        {{controllers, QStringLiteral("--password-file"), dir.filePath(QStringLiteral("none.txt"))}, 1},
        {{controllers, QStringLiteral("--period"), QStringLiteral("soon")}, 2},
        {{}, 2},
    };
    for (const Case &c : cases) {
        QProcess bad;
        bad.start(binPath(QStringLiteral("VintorSim")), c.args);
        QVERIFY(bad.waitForFinished(5000));
        QCOMPARE(bad.exitCode(), c.exitCode);
        QVERIFY(!bad.readAllStandardError().isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestVintorSim)
#include "tst_vintorsim.moc"
