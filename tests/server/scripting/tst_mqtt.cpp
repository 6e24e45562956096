#include "AppPaths.h"
#include "BinData.h"
#include "DataFixtures.h"
#include "LogCapture.h"
#include "MosquittoClient.h"
#include "Mqtt.h"
#include "PackedDateTime.h"
#include "ScriptHarness.h"
#include "ScriptSupervisor.h"
#include "ScriptWatchdog.h"
#include "TestPeers.h"
#include "TestScript.h"
#include "VadazPKU.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QMutex>
#include <QPointer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <mosquitto.h>
#include <pwd.h>
#include <unistd.h>

namespace {

const QString user = QStringLiteral("torv");
const QString password = QStringLiteral("пароль-mqtt");
constexpr int waitMs = 10000;
// How long a hand-over may take: the watchdog's limit and grace are the script thread's processor time,
// many times as long on the clock of a busy machine.
constexpr int othersAgainMs = 180000;

// Started as root, mosquitto would drop to its own user, which cannot read the test's folder.
QString currentUser()
{
    const passwd *entry = getpwuid(getuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QStringLiteral("root");
}

// A broker the test starts: mosquitto on a free loopback port, with a password file and no anonymous
// clients.
class Broker
{
public:
    // On a free port, or on the given one (a broker started again where it was).
    bool start(const QString &folder, QString *error, quint16 onPort = 0)
    {
        const QString passwords = folder + QStringLiteral("/passwords");
        QProcess passwd;
        passwd.start(findProgram(QStringLiteral("mosquitto_passwd")),
                     {QStringLiteral("-b"), QStringLiteral("-c"), passwords, user, password});
        if (!passwd.waitForFinished(10000) || passwd.exitCode() != 0) {
            *error = QStringLiteral("mosquitto_passwd failed: ") +
                     QString::fromLocal8Bit(passwd.readAllStandardError());
            return false;
        }
        port = onPort ? onPort : freeTcpPort();
        const QString config = folder + QStringLiteral("/mosquitto.conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(QStringLiteral("listener %1 127.0.0.1\nallow_anonymous false\npassword_file %2\n"
                                      "persistence false\nuser %3\n")
                           .arg(port)
                           .arg(passwords, currentUser())
                           .toUtf8()) < 0) {
            *error = QStringLiteral("cannot write the broker's configuration");
            return false;
        }
        file.close();
        if (!process.start(findProgram(QStringLiteral("mosquitto")), {QStringLiteral("-c"), config}) ||
            !waitForTcpPort(port)) {
            *error = QStringLiteral("mosquitto did not start: ") + QString::fromLocal8Bit(process.errors());
            return false;
        }
        return true;
    }
    void stop() { process.stop(); }

    quint16 port = 0;

private:
    PeerProcess process;
};

// Another client of the broker, on libmosquitto's own blocking calls, that sees what the broker
// really carries (quality of service, retain flag, bytes).
class BrokerPeer
{
public:
    struct Message
    {
        QString topic;
        QByteArray payload;
        int qos;
        bool retain;
    };

    explicit BrokerPeer(quint16 port)
    {
        mosquitto_lib_init();
        mosq = mosquitto_new("torv-test-peer", true, this);
        mosquitto_username_pw_set(mosq, user.toUtf8().constData(), password.toUtf8().constData());
        mosquitto_message_callback_set(mosq, [](mosquitto *, void *self, const mosquitto_message *m) {
            static_cast<BrokerPeer *>(self)->messages.append(
                {QString::fromUtf8(m->topic),
                 QByteArray(static_cast<const char *>(m->payload), m->payloadlen), m->qos, m->retain});
        });
        mosquitto_connect_callback_set(mosq, [](mosquitto *, void *self, int rc) {
            static_cast<BrokerPeer *>(self)->connected = rc == 0;
        });
        mosquitto_subscribe_callback_set(mosq, [](mosquitto *, void *self, int, int, const int *) {
            ++static_cast<BrokerPeer *>(self)->subscriptions;
        });
        if (mosquitto_connect(mosq, "127.0.0.1", port, 60) == MOSQ_ERR_SUCCESS)
            pumpUntil([this] { return connected; });
    }
    ~BrokerPeer() { mosquitto_destroy(mosq); }

    bool isConnected() const { return connected; }
    void pump() { mosquitto_loop(mosq, 10, 1); }
    template <typename F> bool pumpUntil(F done, int ms = waitMs)
    {
        for (const QDeadlineTimer end(ms); !done() && !end.hasExpired();)
            pump();
        return done();
    }
    QByteArrayList payloads() const
    {
        QByteArrayList all;
        for (const Message &message : messages)
            all.append(message.payload);
        return all;
    }
    bool subscribe(const char *topic)
    {
        const int before = subscriptions;
        mosquitto_subscribe(mosq, nullptr, topic, 0);
        return pumpUntil([&] { return subscriptions > before; });
    }
    void publish(const char *topic, const QByteArray &payload)
    {
        send(topic, payload);
        pump();
    }
    // Without waiting for anything (a flood); flush sends what the socket did not take at once.
    void send(const char *topic, const QByteArray &payload)
    {
        mosquitto_publish(mosq, nullptr, topic, int(payload.size()), payload.constData(), 0, false);
    }
    void flush()
    {
        for (int i = 0; i < 1000 && mosquitto_want_write(mosq); ++i)
            pump();
    }

    QList<Message> messages;

private:
    mosquitto *mosq = nullptr;
    bool connected = false;
    int subscriptions = 0;
};

// The network between the scripts and the broker: a loopback port that passes each connection on to the
// broker while open, and refuses connections while cut (nothing listens there), which also ends the
// connections it passed, as a broker that is not there yet or has gone. Served by a thread of its own,
// so that it passes bytes whatever the test's thread does.
class BrokerPath
{
public:
    explicit BrokerPath(quint16 brokerPort) : port(freeTcpPort()), broker(brokerPort)
    {
        QObject::connect(&relay, &QTcpServer::newConnection, &relay, [this] { pass(); });
        relay.moveToThread(&thread);
        thread.start();
    }
    ~BrokerPath()
    {
        cut();
        QMetaObject::invokeMethod(
            &relay, [this] { relay.moveToThread(QCoreApplication::instance()->thread()); },
            Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
    bool open()
    {
        bool listening = false;
        QMetaObject::invokeMethod(
            &relay, [this, &listening] { listening = relay.listen(QHostAddress::LocalHost, port); },
            Qt::BlockingQueuedConnection);
        return listening;
    }
    void cut()
    {
        QMetaObject::invokeMethod(
            &relay,
            [this] {
                relay.close();
                for (const QPointer<QTcpSocket> &socket : std::as_const(sockets)) {
                    if (socket)
                        socket->abort();
                }
                qDeleteAll(sockets);
                sockets.clear();
            },
            Qt::BlockingQueuedConnection);
    }

    // The client-side ports of the connections it has passed on, in the order it took them.
    QList<quint16> passed() const
    {
        QMutexLocker guard(&passedLock);
        return passedPorts;
    }

    const quint16 port;

private:
    // In the path's thread.
    void pass()
    {
        while (QTcpSocket *client = relay.nextPendingConnection()) {
            {
                QMutexLocker guard(&passedLock);
                passedPorts.append(client->peerPort());
            }
            auto *server = new QTcpSocket;
            // What the client sends before the broker's side is connected waits in the socket.
            server->connectToHost(QHostAddress::LocalHost, broker);
            const auto join = [](QTcpSocket *from, QTcpSocket *to) {
                QObject::connect(from, &QTcpSocket::readyRead, to,
                                 [from, to] { to->write(from->readAll()); });
                QObject::connect(from, &QTcpSocket::disconnected, to, [to] { to->disconnectFromHost(); });
            };
            join(client, server);
            join(server, client);
            client->setParent(nullptr);
            sockets.append(client);
            sockets.append(server);
        }
    }

    const quint16 broker;
    QThread thread;
    QTcpServer relay;
    QList<QPointer<QTcpSocket>> sockets;
    mutable QMutex passedLock;
    QList<quint16> passedPorts;
};

// A script that connects to the broker at port when it loads and tells what its client hears in
// mqtt.txt ("connected", "disconnected", "error <text>").
QByteArray connectingScript(quint16 port, const QString &clientId)
{
    return QStringLiteral(
               "mqtt.connected.connect(function() { armTorv.writeFile('mqtt.txt', 'connected'); });\n"
               "mqtt.disconnected.connect(function() {\n"
               "    armTorv.writeFile('mqtt.txt', 'disconnected');\n"
               "});\n"
               "mqtt.error.connect(function(text) { armTorv.writeFile('mqtt.txt', 'error ' + text); });\n"
               "mqtt.init('127.0.0.1', %1, '%2', '%3', '%4');\n"
               "mqtt.connect();\n")
        .arg(port)
        .arg(clientId, user, password)
        .toUtf8();
}

// A script that connects as connectingScript does and sends each record of a console it is told to the
// broker ("record 3 event 103" to torv/records), writing the same to told.txt.
QByteArray recordingScript(quint16 port, const QString &clientId)
{
    return connectingScript(port, clientId) +
           "armTorv.signalNewEvent.connect(function(pku, count) {\n"
           "    var copy = 'record ' + (count - 1) + ' event ' + armTorv.getEvent(pku, count - 1);\n"
           "    mqtt.publish('torv/records', copy);\n"
           "    armTorv.writeFile('told.txt', copy);\n"
           "});\n";
}

// A console whose event journal the test writes, as its polling thread does, each record with an event
// code of its own.
class JournalConsole
{
public:
    explicit JournalConsole(quint8 number)
    {
        static_cast<VadazData &>(console) = DataFixtures::sampleConsole();
        console.rebuildIndexes();
        console.open(number);
        map.insert(number, &console);
    }
    bool store()
    {
        EventData event;
        event.date = packDateTime(QDateTime::currentDateTime());
        event.event = quint8(100 + stored);
        event.device = 1;
        return console.events.append(event) == stored++;
    }
    // What recordingScript sends of every record stored so far, in order.
    QByteArrayList copies() const
    {
        QByteArrayList records;
        for (int i = 0; i < stored; ++i)
            records.append("record " + QByteArray::number(i) + " event " + QByteArray::number(100 + i));
        return records;
    }

    VadazPKU console;
    PkuMap map;
    int stored = 0;
};

} // namespace

class TestMqtt : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void errorTexts_data();
    void errorTexts();
    void publishesAndReceives();
    void retainFlagIsTheScripts();
    void publishedBeforeTheConnectedSignal();
    void heldUpToABound_data();
    void heldUpToABound();
    void unsentAtTheEndIsSaid();
    void handedOverWithinTheBound();
    void stoppedFileKeepsWhatItHeld();
    void cutOffClientClosesItsConnection();
    void brokerThereAfterTheScript();
    void handedOverRecordsReachTheBroker_data();
    void handedOverRecordsReachTheBroker();
    void heldMessagesFollowTheirFile_data();
    void heldMessagesFollowTheirFile();
    void refusedLogin_data();
    void refusedLogin();
    void connectionRefused();
    void portKeepsItsLow16Bits();
    void hostNameIsLookedUp();
    void callsBeforeInitDoNothing();
    void initTwiceKeepsOneClient();
    void disconnectAndConnectAgain();
    void stopFromItsOwnSignal();
    void scriptPublishesAndReceives();
    void brokerGoesAway();
    void stallsUnderTheBoundKeepTheConnection();
    void receivedMessagesWaitUpToABound();

private:
    void connectClient(Mqtt &mqtt, const QString &id);

    QTemporaryDir dir;
    Broker broker;
};

void TestMqtt::initTestCase()
{
    bindata::registerFileVersions();
    QVERIFY(dir.isValid());
    QString error;
    QVERIFY2(broker.start(dir.path(), &error), qPrintable(error));
}

void TestMqtt::connectClient(Mqtt &mqtt, const QString &id)
{
    QSignalSpy connected(&mqtt, &Mqtt::connected);
    mqtt.init(QStringLiteral("127.0.0.1"), broker.port, id, user, password);
    mqtt.connect();
    QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 1, waitMs);
}

void TestMqtt::errorTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << QStringLiteral("Unknown Error");
    QTest::newRow("1") << 1 << QStringLiteral("Socket connection refused");
    QTest::newRow("2") << 2 << QStringLiteral("Socket remote host closed");
    QTest::newRow("14") << 14 << QStringLiteral("Socket ssl handshake failed");
    QTest::newRow("23") << 23 << QStringLiteral("Socket temporary error");
    QTest::newRow("24") << 24 << QStringLiteral("Unknown Error");
    QTest::newRow("65536") << 65536 << QStringLiteral("Mqtt unacceptable protocol version");
    QTest::newRow("65539") << 65539 << QStringLiteral("Mqtt bad user name or password");
    QTest::newRow("65540") << 65540 << QStringLiteral("Mqtt not authorized");
    QTest::newRow("65541") << 65541 << QStringLiteral("Mqtt no ping response");
    QTest::newRow("65542") << 65542 << QStringLiteral("Unknown Error");
    QTest::newRow("-1") << -1 << QStringLiteral("Unknown Error");
    // The broker's refusal codes 1-5 in order.
    QTest::newRow("refusal 1") << MosquittoClient::refusalError(1)
                               << QStringLiteral("Mqtt unacceptable protocol version");
    QTest::newRow("refusal 4") << MosquittoClient::refusalError(4)
                               << QStringLiteral("Mqtt bad user name or password");
    QTest::newRow("refusal 5") << MosquittoClient::refusalError(5) << QStringLiteral("Mqtt not authorized");
    QTest::newRow("refusal 6") << MosquittoClient::refusalError(6) << QStringLiteral("Unknown Error");
}

void TestMqtt::errorTexts()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(Mqtt::errorText(code), text);
}

void TestMqtt::publishesAndReceives()
{
    BrokerPeer peer(broker.port);
    QVERIFY(peer.isConnected());
    QVERIFY(peer.subscribe("torv/out"));

    Mqtt mqtt;
    QSignalSpy received(&mqtt, &Mqtt::received);
    QSignalSpy errors(&mqtt, &Mqtt::error);
    connectClient(mqtt, QStringLiteral("torv-publish"));
    mqtt.subscribe(QStringLiteral("torv/in/#"));
    mqtt.publish(QStringLiteral("torv/out"), QStringLiteral("Тревога: зона 3"));
    QVERIFY(peer.pumpUntil([&] { return !peer.messages.isEmpty(); }));
    QCOMPARE(peer.messages.first().topic, QStringLiteral("torv/out"));
    QCOMPARE(peer.messages.first().payload, QStringLiteral("Тревога: зона 3").toUtf8());
    QCOMPARE(peer.messages.first().qos, 0);
    QCOMPARE(peer.messages.first().retain, false);

    peer.publish("torv/in/zone", QStringLiteral("Снять с охраны").toUtf8());
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, waitMs);
    QCOMPARE(received.first().at(0).toString(), QStringLiteral("torv/in/zone"));
    QCOMPARE(received.first().at(1).toString(), QStringLiteral("Снять с охраны"));

    mqtt.unsubscribe(QStringLiteral("torv/in/#"));
    QTest::qWait(100);
    peer.publish("torv/in/zone", "after unsubscribe");
    QTest::qWait(200);
    QCOMPARE(received.size(), 1);
    QVERIFY(errors.isEmpty());
}

void TestMqtt::retainFlagIsTheScripts()
{
    Mqtt mqtt;
    connectClient(mqtt, QStringLiteral("torv-retain"));
    mqtt.publish(QStringLiteral("torv/state"), QStringLiteral("armed"), true);
    mqtt.publish(QStringLiteral("torv/other"), QStringLiteral("not kept"));
    QTest::qWait(200);
    // A later subscriber gets the kept message, and only that one.
    BrokerPeer peer(broker.port);
    QVERIFY(peer.subscribe("torv/#"));
    QVERIFY(peer.pumpUntil([&] { return !peer.messages.isEmpty(); }));
    QTest::qWait(100);
    peer.pump();
    QCOMPARE(peer.messages.size(), 1);
    QCOMPARE(peer.messages.first().topic, QStringLiteral("torv/state"));
    QVERIFY(peer.messages.first().retain);
    mqtt.publish(QStringLiteral("torv/state"), QString(), true); // clears the kept message
    QTest::qWait(100);
}

void TestMqtt::publishedBeforeTheConnectedSignal()
{
    BrokerPeer peer(broker.port);
    QVERIFY(peer.subscribe("torv/early/#"));
    LogCapture log;
    Mqtt mqtt;
    QSignalSpy connected(&mqtt, &Mqtt::connected);
    QSignalSpy received(&mqtt, &Mqtt::received);
    connect(&mqtt, &Mqtt::connected, &mqtt,
            [&mqtt] { mqtt.publish(QStringLiteral("torv/early/b"), QStringLiteral("from the handler")); });
    // Published before the client exists, before it connects and while it connects: each waits for the
    // connection and goes out in order, ahead of what the connected handler publishes.
    mqtt.publish(QStringLiteral("torv/early/a"), QStringLiteral("before init"));
    mqtt.init(QStringLiteral("127.0.0.1"), broker.port, QStringLiteral("torv-early"), user, password);
    mqtt.publish(QStringLiteral("torv/early/a"), QStringLiteral("Тревога до соединения"));
    mqtt.connect();
    mqtt.publish(QStringLiteral("torv/early/a"), QStringLiteral("while connecting"));
    mqtt.subscribe(QStringLiteral("torv/to-early"));
    QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 1, waitMs);
    QVERIFY(peer.pumpUntil([&] { return peer.messages.size() >= 4; }));
    QCOMPARE(peer.payloads(), (QByteArrayList{"before init", QStringLiteral("Тревога до соединения").toUtf8(),
                                              "while connecting", "from the handler"}));
    QCOMPARE(peer.messages.first().topic, QStringLiteral("torv/early/a"));

    // A subscription made before the connection does nothing, and nothing was dropped.
    peer.publish("torv/to-early", "nobody listens");
    mqtt.publish(QStringLiteral("torv/early/a"), QStringLiteral("after"));
    QVERIFY(peer.pumpUntil([&] { return peer.messages.size() >= 5; }));
    QCOMPARE(peer.messages.size(), 5);
    QTest::qWait(200);
    QVERIFY(received.isEmpty());
    QVERIFY2(log.messages(QtInfoMsg).isEmpty(), qPrintable(log.messages(QtInfoMsg).join(QLatin1Char('\n'))));
}

void TestMqtt::heldUpToABound_data()
{
    // count messages of payloadSize bytes, of which the first held fit; then short ones, of which the
    // first shortHeld still fit.
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("payloadSize");
    QTest::addColumn<int>("held");
    QTest::addColumn<int>("shortOnes");
    QTest::addColumn<int>("shortHeld");
    QTest::newRow("messages") << Mqtt::maxHeldMessages + 5 << 8 << Mqtt::maxHeldMessages << 2 << 0;
    // What is left of the bytes after 3 takes no fourth, and still takes a short one.
    QTest::newRow("bytes") << 6 << int(Mqtt::maxHeldBytes / 4) << 3 << 2 << 2;
}

void TestMqtt::heldUpToABound()
{
    QFETCH(int, count);
    QFETCH(int, payloadSize);
    QFETCH(int, held);
    QFETCH(int, shortOnes);
    QFETCH(int, shortHeld);
    BrokerPeer peer(broker.port);
    QVERIFY(peer.subscribe("torv/held"));
    LogCapture log;
    Mqtt mqtt;
    QSignalSpy connected(&mqtt, &Mqtt::connected);
    mqtt.init(QStringLiteral("127.0.0.1"), broker.port, QStringLiteral("torv-held"), user, password);
    const auto payload = [payloadSize](int i) {
        return QString::number(i).leftJustified(payloadSize, QLatin1Char('.'));
    };
    for (int i = 0; i < count; ++i)
        mqtt.publish(QStringLiteral("torv/held"), payload(i));
    for (int i = 0; i < shortOnes; ++i)
        mqtt.publish(QStringLiteral("torv/held"), QStringLiteral("short %1").arg(i));

    // The first message past the bound is said at once, and what follows for the others; they are
    // counted once it connects.
    const QString where = QStringLiteral("MQTT 127.0.0.1:%1: ").arg(broker.port);
    const int messageBytes = int(QByteArray("torv/held").size()) + payloadSize;
    QCOMPARE(log.messages(QtInfoMsg),
             QStringList{where + QStringLiteral("not connected yet: %1 messages (%2 bytes) wait to be "
                                                "published, at most %3 messages or %4 bytes may; until it "
                                                "connects, each message that does not fit in what is left "
                                                "is dropped (this one, of %5 bytes, is the first), and "
                                                "each one that fits still waits")
                                     .arg(held)
                                     .arg(qint64(held) * messageBytes)
                                     .arg(Mqtt::maxHeldMessages)
                                     .arg(Mqtt::maxHeldBytes)
                                     .arg(messageBytes)});
    mqtt.connect();
    QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 1, waitMs);
    mqtt.publish(QStringLiteral("torv/held"), QStringLiteral("connected"));
    QVERIFY(peer.pumpUntil(
        [&] { return !peer.messages.isEmpty() && peer.messages.last().payload == "connected"; }));
    QByteArrayList expected;
    for (int i = 0; i < held; ++i)
        expected.append(payload(i).toUtf8());
    for (int i = 0; i < shortHeld; ++i)
        expected.append("short " + QByteArray::number(i));
    expected.append("connected");
    QCOMPARE(peer.payloads(), expected);
    QCOMPARE(log.messages(QtInfoMsg).size(), 2);
    QCOMPARE(log.messages(QtInfoMsg).last(),
             where + QStringLiteral("connected: %1 messages published before the connection are sent, %2 "
                                    "more were dropped (at most %3 messages or %4 bytes wait for it)")
                         .arg(held + shortHeld)
                         .arg(count - held + shortOnes - shortHeld)
                         .arg(Mqtt::maxHeldMessages)
                         .arg(Mqtt::maxHeldBytes));
}

void TestMqtt::unsentAtTheEndIsSaid()
{
    // A script whose broker is not there publishes, and its file ends before a connection was made.
    QTemporaryDir data;
    QVERIFY(data.isValid());
    AppPaths::setDataDir(data.path());
    const quint16 nobody = freeTcpPort();
    QVERIFY(ScriptHarness::writeScript(QStringLiteral("alarm.js"),
                                       QStringLiteral("mqtt.error.connect(function(text) {\n"
                                                      "    armTorv.writeFile('mqtt.txt', text);\n"
                                                      "});\n"
                                                      "mqtt.init('127.0.0.1', %1);\n"
                                                      "mqtt.connect();\n"
                                                      "for (var i = 0; i < 3; ++i)\n"
                                                      "    mqtt.publish('torv/alarm', 'Тревога ' + i);\n")
                                           .arg(nobody)
                                           .toUtf8()));
    LogCapture log;
    PkuMap none;
    // The script hears the refusal once; the attempts that follow stay quiet, with one line.
    const QString where = QStringLiteral("MQTT (alarm.js) 127.0.0.1:%1: ").arg(nobody);
    const QString attempts =
        where + QStringLiteral("could not connect (Socket connection refused), connecting "
                               "again");
    {
        ScriptHarness harness;
        harness.start(&none);
        QTRY_COMPARE_WITH_TIMEOUT(ScriptHarness::logFileLines(QStringLiteral("mqtt.txt")),
                                  QStringList{QStringLiteral("Socket connection refused")}, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(log.messages(QtInfoMsg), QStringList{attempts}, waitMs);
        QVERIFY(harness.finish());
    }
    QCOMPARE(ScriptHarness::logFileLines(QStringLiteral("mqtt.txt")),
             QStringList{QStringLiteral("Socket connection refused")});
    const QString line =
        where + QStringLiteral("3 messages the script published were not sent: it ended before its first "
                               "connection");
    QCOMPARE(log.messages(QtInfoMsg), (QStringList{attempts, line}));
    const QStringList scriptLog = ScriptHarness::logFileLines(QStringLiteral("script.log"));
    QCOMPARE(scriptLog.size(), 2);
    QVERIFY2(scriptLog.constFirst().endsWith(attempts), qPrintable(scriptLog.constFirst()));
    QVERIFY2(scriptLog.constLast().endsWith(line), qPrintable(scriptLog.constLast()));
}

void TestMqtt::handedOverWithinTheBound()
{
    // Two clients of one file, one after the other, as in a script thread given up and the one that
    // loads the file again (here both in the test's thread): what the first held waits for the second's
    // first connection, ahead of the second's own, both within one bound.
    BrokerPeer peer(broker.port);
    QVERIFY(peer.subscribe("torv/handed"));
    LogCapture log;
    const auto handOver = std::make_shared<MqttHandOver>();
    const QString file = QStringLiteral("alarm.js");
    const QString topic = QStringLiteral("torv/handed");
    const int each = Mqtt::maxHeldMessages * 3 / 5;
    auto before = std::make_unique<Mqtt>();
    before->followFile(handOver, file);
    for (int i = 0; i < each; ++i)
        before->publish(topic, QStringLiteral("before %1").arg(i));
    handOver->releaseClientsOf(QThread::currentThread(), {});
    QCOMPARE(handOver->waitingFor(file), each);
    // Cut off: what it publishes now reaches nothing, nor does it hold anything at its end.
    before->publish(topic, QStringLiteral("late"));
    before.reset();
    QVERIFY2(log.messages(QtInfoMsg).isEmpty(), qPrintable(log.messages(QtInfoMsg).join(QLatin1Char('\n'))));

    Mqtt after;
    QSignalSpy connected(&after, &Mqtt::connected);
    after.followFile(handOver, file);
    QCOMPARE(handOver->waitingFor(file), 0);
    QCOMPARE(log.messages(QtInfoMsg),
             QStringList{QStringLiteral("MQTT: %1 messages the script published in a script thread that was "
                                        "given up wait for this client's first connection")
                             .arg(each)});
    after.init(QStringLiteral("127.0.0.1"), broker.port, QStringLiteral("torv-handed"), user, password);
    for (int i = 0; i < each; ++i)
        after.publish(topic, QStringLiteral("after %1").arg(i));
    after.connect();
    QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 1, waitMs);
    after.publish(topic, QStringLiteral("connected"));
    QVERIFY(peer.pumpUntil(
        [&] { return !peer.messages.isEmpty() && peer.messages.last().payload == "connected"; }));
    QByteArrayList expected;
    for (int i = 0; i < each; ++i)
        expected.append("before " + QByteArray::number(i));
    for (int i = 0; i < Mqtt::maxHeldMessages - each; ++i)
        expected.append("after " + QByteArray::number(i));
    expected.append("connected");
    QCOMPARE(peer.payloads(), expected);
    QCOMPARE(log.messages(QtInfoMsg).constLast(),
             QStringLiteral("MQTT 127.0.0.1:%1: connected: %2 messages published before the connection are "
                            "sent, %3 more were dropped (at most %2 messages or %4 bytes wait for it)")
                 .arg(broker.port)
                 .arg(Mqtt::maxHeldMessages)
                 .arg(2 * each - Mqtt::maxHeldMessages)
                 .arg(Mqtt::maxHeldBytes));
}

void TestMqtt::stoppedFileKeepsWhatItHeld()
{
    // The stuck file is stopped with its thread: no client of it follows, and its own says at its end
    // what it did not send.
    LogCapture log;
    const auto handOver = std::make_shared<MqttHandOver>();
    const QString file = QStringLiteral("stuck.js");
    auto client = std::make_unique<Mqtt>();
    client->followFile(handOver, file);
    for (int i = 0; i < 3; ++i)
        client->publish(QStringLiteral("torv/stuck"), QStringLiteral("held %1").arg(i));
    handOver->releaseClientsOf(QThread::currentThread(), {file});
    QCOMPARE(handOver->waitingFor(file), 0);
    client.reset();
    QCOMPARE(
        log.messages(QtInfoMsg),
        QStringList{QStringLiteral("MQTT: 3 messages the script published were not sent: it ended before "
                                   "its first connection")});
}

void TestMqtt::cutOffClientClosesItsConnection()
{
    // A connected client whose thread is given up: its network thread closes the connection, and no
    // attempt follows, not even one of the script's own.
    LogCapture log;
    const auto handOver = std::make_shared<MqttHandOver>();
    Mqtt mqtt;
    mqtt.followFile(handOver, QStringLiteral("alarm.js"));
    QSignalSpy disconnected(&mqtt, &Mqtt::disconnected);
    QSignalSpy errors(&mqtt, &Mqtt::error);
    connectClient(mqtt, QStringLiteral("torv-cut"));
    auto *client = mqtt.findChild<MosquittoClient *>();
    QVERIFY(client);
    handOver->releaseClientsOf(QThread::currentThread(), {});
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.size(), 1, waitMs);
    QVERIFY(!client->isConnectedToHost());
    mqtt.connect();
    QVERIFY(!client->isConnectedToHost());
    QCOMPARE(errors.size(), 0);
    QVERIFY2(log.messages(QtInfoMsg).isEmpty(), qPrintable(log.messages(QtInfoMsg).join(QLatin1Char('\n'))));
}

void TestMqtt::brokerThereAfterTheScript()
{
    // The script connects as it loads, before the broker can be reached (a server started before its
    // broker), and publishes at load and at each tick.
    QTemporaryDir data;
    QVERIFY(data.isValid());
    AppPaths::setDataDir(data.path());
    BrokerPeer peer(broker.port);
    QVERIFY(peer.subscribe("torv/first"));
    BrokerPath path(broker.port);
    QVERIFY(ScriptHarness::writeScript(QStringLiteral("first.js"),
                                       connectingScript(path.port, QStringLiteral("torv-first")) +
                                           "mqtt.connected.connect(function() {\n"
                                           "    mqtt.publish('torv/first', 'from the handler');\n"
                                           "});\n"
                                           "mqtt.publish('torv/first', 'at load');\n"
                                           "var ticks = 0;\n"
                                           "var tick = armTorv.setInterval(function() {\n"
                                           "    mqtt.publish('torv/first', 'tick ' + ticks);\n"
                                           "    armTorv.writeFile('ticks.txt', 'tick ' + ticks);\n"
                                           "    if (++ticks == 6) armTorv.clearInterval(tick);\n"
                                           "}, 400);\n"));
    LogCapture log;
    ScriptHarness harness;
    PkuMap none;
    harness.start(&none);
    const auto heard = [] { return ScriptHarness::logFileLines(QStringLiteral("mqtt.txt")); };
    const QString where = QStringLiteral("MQTT (first.js) 127.0.0.1:%1: ").arg(path.port);
    const QString attempts =
        where + QStringLiteral("could not connect (Socket connection refused), connecting "
                               "again");
    QTRY_COMPARE_WITH_TIMEOUT(heard(), QStringList{QStringLiteral("error Socket connection refused")},
                              waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(log.messages(QtInfoMsg).contains(attempts), waitMs);
    // The ticks outlast the first attempt made again (after 1 s): it stays quiet.
    QTRY_COMPARE_WITH_TIMEOUT(ScriptHarness::logFileLines(QStringLiteral("ticks.txt")).size(), 6, waitMs);
    QCOMPARE(heard(), QStringList{QStringLiteral("error Socket connection refused")});

    // The broker can be reached: the connection is made, and what was published meanwhile reaches it
    // once, in order, ahead of what the connected handler publishes.
    QVERIFY(path.open());
    const QByteArrayList expected{"at load", "tick 0", "tick 1", "tick 2",
                                  "tick 3",  "tick 4", "tick 5", "from the handler"};
    QTRY_VERIFY_WITH_TIMEOUT((peer.pump(), peer.messages.size() >= expected.size()),
                             Mqtt::lastRetryMs + waitMs);
    QCOMPARE(peer.payloads(), expected);
    QCOMPARE(heard(),
             (QStringList{QStringLiteral("error Socket connection refused"), QStringLiteral("connected")}));
    QCOMPARE(log.messages(QtInfoMsg), (QStringList{attempts, where + QStringLiteral("connected")}));
    QCOMPARE(
        harness.eval(QStringLiteral("first.js"), QStringLiteral("mqtt.publish('torv/first', 'later'); 1")),
        QVariant(1));
    QVERIFY(peer.pumpUntil([&] { return peer.messages.size() > expected.size(); }));
    QCOMPARE(peer.payloads().constLast(), QByteArray("later"));
    QCOMPARE(peer.messages.size(), expected.size() + 1);
    QVERIFY(harness.finish());
}

void TestMqtt::handedOverRecordsReachTheBroker_data()
{
    QTest::addColumn<bool>("outage");
    QTest::newRow("broker there") << false;
    // The broker cannot be reached from the stall on: the file loaded again finds no broker, and
    // connects once it can be reached again.
    QTest::newRow("broker away") << true;
}

void TestMqtt::handedOverRecordsReachTheBroker()
{
    QFETCH(bool, outage);
    QTemporaryDir data;
    QVERIFY(data.isValid());
    AppPaths::setDataDir(data.path());
    JournalConsole journal(7);
    const PkuMap &consoles = journal.map;
    const auto store = [&journal] { return journal.store(); };
    const auto expected = [&journal] { return journal.copies(); };

    // b_mqtt.js sends each record it is told to the broker; a_stuck.js holds the script thread in a call
    // deaf to the interruption once it has a spinner, so that the thread is given up.
    BrokerPeer peer(broker.port);
    QVERIFY(peer.subscribe("torv/records"));
    BrokerPath path(broker.port);
    QVERIFY(path.open());
    QVERIFY(ScriptHarness::writeScript(QStringLiteral("a_stuck.js"),
                                       "var stuck = armTorv.setInterval(function() {\n"
                                       "    if (typeof spinner === 'undefined') return;\n"
                                       "    armTorv.clearInterval(stuck);\n"
                                       "    armTorv.writeFile('stall.txt', 'begins');\n"
                                       "    spinner.spin(10000);\n"
                                       "}, 20);\n"));
    QVERIFY(ScriptHarness::writeScript(QStringLiteral("b_mqtt.js"),
                                       recordingScript(path.port, QStringLiteral("torv-records"))));
    LogCapture log;
    ScriptSupervisor supervisor;
    supervisor.start(&consoles);
    // The broker's peer is served while the test waits, however long that is.
    const auto pumped = [&peer](bool done) { return peer.pump(), done; };
    const auto heard = [](const QString &what) {
        return ScriptHarness::logFileLines(QStringLiteral("mqtt.txt")).count(what);
    };
    const auto connections = [&heard] { return heard(QStringLiteral("connected")); };
    QTRY_VERIFY_WITH_TIMEOUT(pumped(connections() == 1), 20000);
    // A record stored while the file's client is connected goes out at once.
    QVERIFY(store());
    QVERIFY(peer.pumpUntil([&] { return peer.messages.size() == 1; }));

    // Records the console stores while the script thread is held.
    QVERIFY(supervisor.currentWorker());
    QVERIFY(ScriptHarness::giveSpinner(supervisor.currentWorker(), QStringLiteral("a_stuck.js")));
    QTRY_VERIFY_WITH_TIMEOUT(pumped(!ScriptHarness::logFileLines(QStringLiteral("stall.txt")).isEmpty()),
                             20000);
    if (outage)
        path.cut();
    for (int i = 0; i < 6; ++i)
        QVERIFY(store());

    // The thread is given up and the file loaded again in a new one, where it is told each of them
    // before its new client has connected: each reaches the broker once, in order. Without a broker the
    // file's first attempt fails, and the attempts go on until the broker can be reached.
    if (outage) {
        const QString refused = QStringLiteral("error Socket connection refused");
        QTRY_VERIFY_WITH_TIMEOUT(pumped(supervisor.threadsStarted() == 2 && heard(refused) == 1),
                                 othersAgainMs);
        QTRY_VERIFY_WITH_TIMEOUT(
            pumped(log.countContaining(QStringLiteral("MQTT (b_mqtt.js) 127.0.0.1:%1: could not connect "
                                                      "(Socket connection refused), connecting again")
                                           .arg(path.port)) == 1),
            waitMs);
        QVERIFY(path.open());
        QTRY_VERIFY_WITH_TIMEOUT(pumped(connections() == 2), Mqtt::lastRetryMs + waitMs);
        QCOMPARE(heard(refused), 1);
    }
    QTRY_VERIFY_WITH_TIMEOUT(pumped(supervisor.threadsStarted() == 2 && connections() == 2), othersAgainMs);
    QVERIFY2(peer.pumpUntil([&] { return peer.messages.size() >= journal.stored; }),
             qPrintable(QStringLiteral("%1 of %2 records reached the broker: %3")
                            .arg(peer.messages.size())
                            .arg(journal.stored)
                            .arg(QString::fromUtf8(peer.payloads().join(", ")))));
    // And a record stored after the hand-over as ever.
    QVERIFY(store());
    QVERIFY(peer.pumpUntil([&] { return peer.messages.size() >= journal.stored; }));
    QCOMPARE(peer.payloads(), expected());
    QVERIFY(log.countContaining(QStringLiteral("console 7 records 1-6")) > 0);

    QTRY_VERIFY_WITH_TIMEOUT(
        pumped(log.countContaining(QStringLiteral("a script thread that was given up has ended")) > 0),
        othersAgainMs);
    QVERIFY(supervisor.finish());
    peer.pump();
    QCOMPARE(peer.payloads(), expected());
}

void TestMqtt::heldMessagesFollowTheirFile_data()
{
    QTest::addColumn<int>("handOvers");
    QTest::addColumn<bool>("watchdog");
    QTest::addColumn<bool>("brokerAtFirst");
    // A server started before its broker, whose script thread the watchdog gives up, stuck in a long
    // built-in call, before the broker can be reached.
    QTest::newRow("watchdog") << 1 << true << false;
    // Given up as the watchdog gives a thread up, stuck in a call that spends no processor time, twice:
    // the second thread held messages of the first.
    QTest::newRow("two hand-overs") << 2 << false << false;
    // The same in one outage: the first thread's client was connected until the first stall began.
    QTest::newRow("two hand-overs in an outage") << 2 << false << true;
}

void TestMqtt::heldMessagesFollowTheirFile()
{
    QFETCH(int, handOvers);
    QFETCH(bool, watchdog);
    QFETCH(bool, brokerAtFirst);
    QTemporaryDir data;
    QVERIFY(data.isValid());
    AppPaths::setDataDir(data.path());
    JournalConsole journal(7);
    BrokerPeer peer(broker.port);
    QVERIFY(peer.subscribe("torv/records"));
    BrokerPath path(broker.port);
    QVERIFY(ScriptHarness::writeScript(QStringLiteral("b_mqtt.js"),
                                       recordingScript(path.port, QStringLiteral("torv-records"))));
    // a_stuck<n>.js stalls the script thread in its latch once it has one. The stall comes in a turn of
    // the thread's timers that begins once the next attempt of b_mqtt.js's client is due (a second after
    // its first one failed), so that the attempt's timer fires right after the stall ends.
    const auto stuckFile = [](int n) { return QStringLiteral("a_stuck%1.js").arg(n); };
    for (int n = 1; n <= handOvers; ++n)
        QVERIFY(ScriptHarness::writeScript(
            stuckFile(n), QStringLiteral("var poll = armTorv.setInterval(function() {\n"
                                         "    if (typeof latch === 'undefined') return;\n"
                                         "    armTorv.clearInterval(poll);\n"
                                         "    armTorv.setTimeout(function() {\n"
                                         "        armTorv.writeFile('stall.txt', 'begins');\n"
                                         "        latch.wait(%1);\n"
                                         "    }, 0);\n"
                                         "    var until = Date.now() + %2;\n"
                                         "    while (Date.now() < until) {}\n"
                                         "}, 20);\n")
                              .arg(watchdog ? ScriptWatchdog::runLimitMs + ScriptWatchdog::graceMs + 1000 : 0)
                              .arg(2 * Mqtt::firstRetryMs)
                              .toUtf8()));
    if (brokerAtFirst)
        QVERIFY(path.open());
    LogCapture log;
    const auto gate = std::make_shared<QSemaphore>();
    ScriptSupervisor supervisor;
    // Whatever fails, no thread waits in its latch past the test.
    const auto letGo = qScopeGuard([gate, handOvers] { gate->release(handOvers); });
    supervisor.start(&journal.map);
    const auto pumped = [&peer](bool done) { return peer.pump(), done; };
    const auto lines = [](const char *file) { return ScriptHarness::logFileLines(QLatin1String(file)); };
    const auto heard = [&lines](const char *what) { return lines("mqtt.txt").count(QLatin1String(what)); };
    const QString attempts =
        QStringLiteral("MQTT (b_mqtt.js) 127.0.0.1:%1: could not connect (Socket connection "
                       "refused), connecting again")
            .arg(path.port);
    for (int n = 1; n <= handOvers; ++n) {
        // This thread's client is connected, or could not connect and tries again a second later.
        if (brokerAtFirst && n == 1)
            QTRY_COMPARE_WITH_TIMEOUT(heard("connected"), 1, waitMs);
        else
            QTRY_VERIFY_WITH_TIMEOUT(pumped(supervisor.threadsStarted() == n &&
                                            log.countContaining(attempts) == (brokerAtFirst ? n - 1 : n)),
                                     othersAgainMs);
        // Records the file is told and publishes, one by one (the handler reads the count as it is
        // when it runs).
        for (int i = 0; i < 2; ++i) {
            QVERIFY(journal.store());
            QTRY_COMPARE_WITH_TIMEOUT(lines("told.txt").size(), journal.stored, waitMs);
        }
        QVERIFY(Latch::give(supervisor.currentWorker(), stuckFile(n), gate));
        QTRY_COMPARE_WITH_TIMEOUT(lines("stall.txt").size(), n, waitMs);
        if (brokerAtFirst && n == 1) {
            QVERIFY(peer.pumpUntil([&] { return peer.messages.size() == journal.stored; }));
            path.cut();
        }
        // Records stored while the thread is stuck: the next thread is told them.
        for (int i = 0; i < 2; ++i)
            QVERIFY(journal.store());
        if (!watchdog)
            emit supervisor.currentWorker()->signalThreadLost(stuckFile(n));
        QTRY_VERIFY_WITH_TIMEOUT(pumped(supervisor.threadsStarted() == n + 1), othersAgainMs);
    }
    QTRY_COMPARE_WITH_TIMEOUT(lines("told.txt").size(), journal.stored, waitMs);

    // The broker can be reached: the live file's client connects once, and every copy of every record
    // reaches the broker once, in order, the ones the given-up threads held first.
    QVERIFY(path.open());
    const int connections = brokerAtFirst ? 2 : 1;
    QTRY_VERIFY_WITH_TIMEOUT(pumped(heard("connected") == connections), Mqtt::lastRetryMs + waitMs);
    QVERIFY2(peer.pumpUntil([&] { return peer.messages.size() >= journal.stored; }),
             qPrintable(QStringLiteral("%1 of %2 records reached the broker: %3")
                            .arg(peer.messages.size())
                            .arg(journal.stored)
                            .arg(QString::fromUtf8(peer.payloads().join(", ")))));
    QCOMPARE(peer.payloads(), journal.copies());

    // The given-up threads come back, with their clients' next attempts due: none is made. Every
    // connection made through the path is counted once it has passed one more made after them.
    gate->release(handOvers);
    QTRY_VERIFY_WITH_TIMEOUT(pumped(log.countContaining(QStringLiteral(
                                        "a script thread that was given up has ended")) == handOvers),
                             othersAgainMs);
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, path.port);
    QVERIFY(probe.waitForConnected(waitMs));
    QTRY_VERIFY_WITH_TIMEOUT(path.passed().contains(probe.localPort()), waitMs);
    QCOMPARE(path.passed().size(), connections + 1);
    probe.abort();
    // The live client was never thrown off, and still sends.
    QVERIFY(journal.store());
    QVERIFY(peer.pumpUntil([&] { return peer.messages.size() >= journal.stored; }));
    QCOMPARE(peer.payloads(), journal.copies());
    QCOMPARE(heard("connected"), connections);
    QCOMPARE(heard("disconnected"), 0);
    QVERIFY(supervisor.finish());
}

void TestMqtt::refusedLogin_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("pass");
    QTest::newRow("wrong password") << user << QStringLiteral("wrong");
    QTest::newRow("unknown user") << QStringLiteral("intruder") << password;
    QTest::newRow("anonymous") << QString() << QString();
}

void TestMqtt::refusedLogin()
{
    QFETCH(QString, name);
    QFETCH(QString, pass);
    Mqtt mqtt;
    QSignalSpy errors(&mqtt, &Mqtt::error);
    QSignalSpy connected(&mqtt, &Mqtt::connected);
    QSignalSpy disconnected(&mqtt, &Mqtt::disconnected);
    mqtt.init(QStringLiteral("127.0.0.1"), broker.port, QStringLiteral("torv-refused"), name, pass);
    mqtt.connect();
    QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, waitMs);
    // This broker refuses a login with code 5, not authorised.
    QCOMPARE(errors.first().at(0).toString(), Mqtt::errorText(MosquittoClient::MqttNotAuthorizedError));
    QTest::qWait(200);
    QCOMPARE(errors.size(), 1);
    QVERIFY(connected.isEmpty());
    QVERIFY(disconnected.isEmpty());

    // The same object connects once the script gives the right password.
    mqtt.init(QStringLiteral("127.0.0.1"), broker.port, QStringLiteral("torv-refused"), user, password);
    mqtt.connect();
    QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 1, waitMs);
}

void TestMqtt::connectionRefused()
{
    Mqtt mqtt;
    QSignalSpy errors(&mqtt, &Mqtt::error);
    mqtt.init(QStringLiteral("127.0.0.1"), freeTcpPort());
    mqtt.connect();
    QCOMPARE(errors.size(), 0); // told from the event loop, not inside the script's call
    QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, waitMs);
    QCOMPARE(errors.first().at(0).toString(), QStringLiteral("Socket connection refused"));
}

void TestMqtt::portKeepsItsLow16Bits()
{
    Mqtt mqtt;
    QSignalSpy connected(&mqtt, &Mqtt::connected);
    mqtt.init(QStringLiteral("127.0.0.1"), 0x10000u + broker.port, QStringLiteral("torv-port"), user,
              password);
    mqtt.connect();
    QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 1, waitMs);
}

void TestMqtt::hostNameIsLookedUp()
{
    Mqtt mqtt;
    QSignalSpy connected(&mqtt, &Mqtt::connected);
    QSignalSpy errors(&mqtt, &Mqtt::error);
    mqtt.init(QStringLiteral("localhost"), broker.port, QStringLiteral("torv-name"), user, password);
    mqtt.connect();
    QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 1, waitMs);

    Mqtt unknown;
    QSignalSpy unknownErrors(&unknown, &Mqtt::error);
    unknown.init(QStringLiteral("no-such-host.invalid"), broker.port);
    unknown.connect();
    QTRY_COMPARE_WITH_TIMEOUT(unknownErrors.size(), 1, waitMs);
    QCOMPARE(unknownErrors.first().at(0).toString(), QStringLiteral("Socket host not found"));
}

void TestMqtt::callsBeforeInitDoNothing()
{
    Mqtt mqtt;
    QSignalSpy connected(&mqtt, &Mqtt::connected);
    QSignalSpy disconnected(&mqtt, &Mqtt::disconnected);
    QSignalSpy errors(&mqtt, &Mqtt::error);
    mqtt.connect();
    mqtt.disconnect();
    mqtt.subscribe(QStringLiteral("a"));
    mqtt.unsubscribe(QStringLiteral("a"));
    mqtt.publish(QStringLiteral("a"), QStringLiteral("b"));
    mqtt.stop();
    QTest::qWait(100);
    QVERIFY(connected.isEmpty() && disconnected.isEmpty() && errors.isEmpty());
}

void TestMqtt::initTwiceKeepsOneClient()
{
    BrokerPeer peer(broker.port);
    Mqtt mqtt;
    QSignalSpy received(&mqtt, &Mqtt::received);
    mqtt.init(QStringLiteral("127.0.0.1"), broker.port, QStringLiteral("torv-twice"), user, password);
    connectClient(mqtt, QStringLiteral("torv-twice"));
    QCOMPARE(mqtt.findChildren<MosquittoClient *>().size(), 1);
    mqtt.subscribe(QStringLiteral("torv/twice"));
    QTest::qWait(100);
    peer.publish("torv/twice", "once");
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, waitMs);
    QTest::qWait(200);
    QCOMPARE(received.size(), 1);
}

void TestMqtt::disconnectAndConnectAgain()
{
    Mqtt mqtt;
    QSignalSpy connected(&mqtt, &Mqtt::connected);
    QSignalSpy disconnected(&mqtt, &Mqtt::disconnected);
    QSignalSpy errors(&mqtt, &Mqtt::error);
    connectClient(mqtt, QStringLiteral("torv-again"));
    mqtt.disconnect();
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.size(), 1, waitMs);
    mqtt.publish(QStringLiteral("torv/x"), QStringLiteral("dropped")); // not connected: dropped silently
    mqtt.connect();
    QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 2, waitMs);
    QVERIFY(errors.isEmpty());
}

void TestMqtt::stopFromItsOwnSignal()
{
    BrokerPeer peer(broker.port);
    Mqtt mqtt;
    QSignalSpy received(&mqtt, &Mqtt::received);
    connect(&mqtt, &Mqtt::received, &mqtt, &Mqtt::stop);
    connectClient(mqtt, QStringLiteral("torv-stop"));
    mqtt.subscribe(QStringLiteral("torv/stop"));
    QTest::qWait(100);
    peer.publish("torv/stop", "first");
    peer.publish("torv/stop", "second");
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, waitMs);
    QTRY_VERIFY(mqtt.findChildren<MosquittoClient *>().isEmpty());
    QTest::qWait(100);
    QCOMPARE(received.size(), 1);

    // A later init makes a new client.
    disconnect(&mqtt, &Mqtt::received, &mqtt, &Mqtt::stop);
    connectClient(mqtt, QStringLiteral("torv-stop"));
}

void TestMqtt::scriptPublishesAndReceives()
{
    BrokerPeer peer(broker.port);
    QVERIFY(peer.subscribe("torv/js/#"));
    TestScript script;
    Mqtt mqtt;
    script.publish(QStringLiteral("mqtt"), &mqtt);
    script.set(QStringLiteral("port"), broker.port);
    script.set(QStringLiteral("user"), user);
    script.set(QStringLiteral("password"), password);
    const QString error = script.run(QStringLiteral(
        "mqtt.connected.connect(function () {\n"
        "    mqtt.subscribe('torv/js/#');\n"
        "    mqtt.publish('torv/js/alarm', 'Тревога из скрипта');\n"
        "});\n"
        "mqtt.received.connect(function (topic, payload) { log.push(topic + '=' + payload); });\n"
        "mqtt.error.connect(function (text) { log.push('error ' + text); });\n"
        "mqtt.init('127.0.0.1', 1);\n"
        "mqtt.init('127.0.0.1', port, 'torv-script', user, password);\n"
        "mqtt.connect();\n"));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(script.log(), QStringList{QStringLiteral("torv/js/alarm=Тревога из скрипта")},
                              waitMs);
    QVERIFY(peer.pumpUntil([&] { return !peer.messages.isEmpty(); }));
    QCOMPARE(peer.messages.first().payload, QStringLiteral("Тревога из скрипта").toUtf8());

    peer.publish("torv/js/command", "arm");
    QTRY_COMPARE_WITH_TIMEOUT(script.log().size(), 2, waitMs);
    QCOMPARE(script.log().last(), QStringLiteral("torv/js/command=arm"));
}

void TestMqtt::brokerGoesAway()
{
    // A broker of its own, stopped under a connected client and started again.
    QTemporaryDir own;
    Broker second;
    QString error;
    QVERIFY2(second.start(own.path(), &error), qPrintable(error));
    LogCapture log;
    Mqtt mqtt;
    QSignalSpy connected(&mqtt, &Mqtt::connected);
    QSignalSpy disconnected(&mqtt, &Mqtt::disconnected);
    QSignalSpy errors(&mqtt, &Mqtt::error);
    mqtt.init(QStringLiteral("127.0.0.1"), second.port, QStringLiteral("torv-away"), user, password);
    mqtt.connect();
    QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 1, waitMs);
    second.stop();
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.size(), 1, waitMs);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().at(0).toString(), QStringLiteral("Socket remote host closed"));
    mqtt.publish(QStringLiteral("torv/x"), QStringLiteral("dropped"));
    const QString where = QStringLiteral("MQTT 127.0.0.1:%1: ").arg(second.port);
    QTRY_VERIFY(log.messages(QtInfoMsg).contains(
        where + QStringLiteral("connection lost (Socket remote host closed), connecting again")));

    // The attempts while it is away stay quiet; once it is back the connection is made again, as the
    // script's own connect would, and the script hears connected again.
    QTest::qWait(1500);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(second.start(own.path(), &error, second.port), qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 2, 4 * Mqtt::lastRetryMs);
    QVERIFY(log.messages(QtInfoMsg).contains(where + QStringLiteral("connected again")));
    QCOMPARE(errors.size(), 1);
    QCOMPARE(disconnected.size(), 1);
    BrokerPeer peer(second.port);
    QVERIFY(peer.subscribe("torv/back"));
    mqtt.publish(QStringLiteral("torv/back"), QStringLiteral("again"));
    QVERIFY(peer.pumpUntil([&] { return !peer.messages.isEmpty(); }));

    // A connection the script closes itself is not made again.
    mqtt.disconnect();
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.size(), 2, waitMs);
    QTest::qWait(Mqtt::firstRetryMs + 500);
    QCOMPARE(connected.size(), 2);
}

void TestMqtt::stallsUnderTheBoundKeepTheConnection()
{
    // The script thread as the server runs it, stalled just under the watchdog's limit four times in
    // a row: no packet of the script's own for 18 s, three times as long as the broker waits.
    QTemporaryDir data;
    QVERIFY(data.isValid());
    AppPaths::setDataDir(data.path());
    BrokerPeer peer(broker.port);
    QVERIFY(peer.subscribe("torv/stall"));
    const int stallMs = ScriptWatchdog::runLimitMs - 500;
    QVERIFY(ScriptHarness::writeScript(
        QStringLiteral("stall.js"),
        QStringLiteral(
            "var stalls = 0;\n"
            "function stall() {\n"
            "    var until = Date.now() + %1;\n"
            "    while (Date.now() < until) {}\n"
            "    if (++stalls < 4)\n"
            "        armTorv.setTimeout(stall, 20);\n"
            "    else\n"
            "        mqtt.publish('torv/stall', 'after the stalls');\n"
            "}\n"
            "mqtt.connected.connect(function() {\n"
            "    armTorv.writeFile('mqtt.txt', 'connected');\n"
            "    if (stalls == 0) {\n"
            "        mqtt.publish('torv/stall', 'before the stalls');\n"
            "        armTorv.setTimeout(stall, 20);\n"
            "    }\n"
            "});\n"
            "mqtt.disconnected.connect(function() { armTorv.writeFile('mqtt.txt', 'disconnected'); });\n"
            "mqtt.error.connect(function(text) { armTorv.writeFile('mqtt.txt', 'error ' + text); });\n"
            "mqtt.init('127.0.0.1', %2, 'torv-stall', '%3', '%4');\n"
            "mqtt.connect();\n")
            .arg(stallMs)
            .arg(broker.port)
            .arg(user, password)
            .toUtf8()));
    LogCapture log;
    ScriptHarness harness;
    PkuMap none;
    harness.start(&none);

    QVERIFY(peer.pumpUntil([&] { return !peer.messages.isEmpty(); }));
    QCOMPARE(peer.messages.first().payload, QByteArray("before the stalls"));
    QVERIFY(QTest::qWaitFor(
        [&] {
            peer.pump();
            return peer.messages.size() >= 2;
        },
        4 * stallMs + waitMs));
    QCOMPARE(peer.messages.at(1).payload, QByteArray("after the stalls"));
    // Connected all along: no stall cost the connection, and none was over the limit.
    QCOMPARE(ScriptHarness::logFileLines(QStringLiteral("mqtt.txt")),
             QStringList{QStringLiteral("connected")});
    QVERIFY(log.messages(QtCriticalMsg).isEmpty());
    QVERIFY(harness.finish());
}

void TestMqtt::receivedMessagesWaitUpToABound()
{
    // This thread, the client's owner, is busy while a flood arrives: the client keeps up to its bound
    // and counts the rest, and the log hears of them once the owner takes what waits.
    LogCapture log;
    Mqtt mqtt;
    QSignalSpy received(&mqtt, &Mqtt::received);
    connectClient(mqtt, QStringLiteral("torv-bound"));
    mqtt.subscribe(QStringLiteral("torv/flood"));
    auto *client = mqtt.findChild<MosquittoClient *>();
    QVERIFY(client);
    BrokerPeer peer(broker.port);
    // The subscription is in once a message of the peer's own comes back; all of them are in once the
    // last one sent is.
    QTRY_VERIFY_WITH_TIMEOUT((peer.publish("torv/flood", "first"), !received.isEmpty()), waitMs);
    peer.publish("torv/flood", "last");
    QTRY_COMPARE_WITH_TIMEOUT(received.constLast().at(1).toString(), QStringLiteral("last"), waitMs);
    received.clear();

    const int sent = MosquittoClient::maxPendingMessages + 2000;
    for (int i = 0; i < sent; ++i)
        peer.send("torv/flood", QByteArray::number(i));
    // Busy: no event of this thread runs while the flood comes in.
    const QDeadlineTimer deadline(waitMs * 3);
    while (client->droppedMessages() == 0 && !deadline.hasExpired()) {
        peer.flush();
        QThread::msleep(10);
    }
    QVERIFY(client->droppedMessages() > 0);
    QCOMPARE(client->waitingMessages(), MosquittoClient::maxPendingMessages);
    QCOMPARE(received.size(), 0);

    // Taken in order, up to the bound, with one line for the rest.
    QTRY_VERIFY_WITH_TIMEOUT(received.size() >= MosquittoClient::maxPendingMessages, waitMs);
    QCOMPARE(received.first().at(1).toString(), QStringLiteral("0"));
    QCOMPARE(received.at(MosquittoClient::maxPendingMessages - 1).at(1).toString(),
             QString::number(MosquittoClient::maxPendingMessages - 1));
    const auto droppedLine = [&] {
        const QStringList lines = log.messages(QtInfoMsg);
        return std::any_of(lines.cbegin(), lines.cend(), [](const QString &line) {
            return line.contains(
                QLatin1String("received messages dropped, the script thread did not take them"));
        });
    };
    QTRY_VERIFY(droppedLine());
    peer.flush();
    QTRY_COMPARE(client->waitingMessages(), 0);
    QVERIFY(received.size() < sent);
}

QTEST_GUILESS_MAIN(TestMqtt)
#include "tst_mqtt.moc"
