// The push of changes: every change a console announces reaches the operator clients and web clients
// that may see the console, as the reply to the query about the changed object; key, passage and
// history events with their data; requested values only to the workstation that asked; a client that
// stops reading is dropped while the others keep receiving.

#include "ConsoleRequests.h"
#include "LogCapture.h"
#include "ServicesRig.h"
#include "WebTestClient.h"
#include "WebThread.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTcpSocket>
#include <QTest>

namespace {

constexpr quint8 consoleA = ServicesRig::consoleA; // 5
constexpr quint8 consoleB = ServicesRig::consoleB; // 200

// The replies the client gets when it sends the queries itself.
QList<QByteArray> tcpAnswers(TestClient &client, const QList<QByteArray> &queries)
{
    QList<QByteArray> answers;
    for (const QByteArray &hex : queries) {
        const auto message = ServicesRig::message(hex);
        client.send(*message);
        answers << client.waitFor(quint8(message->command() + 1));
    }
    return answers;
}

QStringList webAnswers(WebTestClient &client, const QStringList &queries)
{
    QStringList answers;
    for (const QString &query : queries)
        answers << client.request(query);
    return answers;
}

struct KeyEvent
{
    qint8 console = 0;
    qint16 reader = 0;
    QByteArray key;
    QString holder;
    QByteArray digest;
    QString note;
    QString department;
    QString position;
};

KeyEvent readKeyEvent(const QByteArray &payload)
{
    ClientMessage in(payload);
    KeyEvent e;
    in >> e.console >> e.reader >> e.key >> e.holder >> e.digest >> e.note >> e.department >> e.position;
    return e;
}

} // namespace

class TestPush : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void pushesAreTheQueriesReplies_data();
    void pushesAreTheQueriesReplies();
    void modelChangeReachesBothKinds();
    void nameTableEntries();
    void keyAndPassageEvents();
    void historyRecord();
    void requestedValuesOnlyToTheAsker();
    void slowWebClientDropped();

private:
    std::unique_ptr<ServicesRig> rig;
    QByteArray photo;
};

void TestPush::initTestCase()
{
    rig = std::make_unique<ServicesRig>();
    // Key holders: one with a photograph and every text, one with neither.
    QVERIFY(QDir().mkpath(rig->dataDir() + QStringLiteral("/Base/KEYS")));
    QFile keys(rig->dataDir() + QStringLiteral("/Base/KEYS/keys.csv"));
    QVERIFY(keys.open(QIODevice::WriteOnly));
    keys.write(QStringLiteral("00A1B2C3,Иванов И. И.,Ночная смена,Склад,Кладовщик\n00ffee,Гость\n").toUtf8());
    keys.close();
    photo = "first photograph";
    QFile picture(rig->dataDir() + QStringLiteral("/Base/KEYS/00a1b2c3.jpg"));
    QVERIFY(picture.open(QIODevice::WriteOnly));
    picture.write(photo);
    picture.close();
    QVERIFY(rig->start(ServicesRig::accessFiles(), true));

    // Some live state, so that the replies carry values.
    VadazPKU &a = rig->console(consoleA);
    a.setShState(0x0101, 24);
    a.setRlState(0x0101, 1);
    a.setExState(0x0201, 3);
    a.setRdState(0x0201, 5);
    a.setDeviceState(1, 0x0203);
    {
        VadazState::Writer state(a);
        state->deviceTypes = {{1, 2}};
        state->pkuVersion = 210;
    }
    a.setInfo(QStringLiteral("Пульт 5"));
    rig->connectPushes();
}

void TestPush::cleanupTestCase()
{
    rig.reset();
}

void TestPush::pushesAreTheQueriesReplies_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("object");
    QTest::addColumn<QList<QByteArray>>("tcpQueries");
    QTest::addColumn<QStringList>("webQueries");

    const auto web = [](const char *funct, const char *req) {
        return QStringLiteral("{\"funct\":\"%1\",\"pku\":5,\"req\":[%2]}")
            .arg(QLatin1String(funct), QLatin1String(req));
    };
    QTest::newRow("one zone") << "zone" << 0x0102 << QList<QByteArray>{"1b050102"}
                              << QStringList{web("getShState", "258")};
    QTest::newRow("every zone") << "zone" << 0 << QList<QByteArray>{"1d05"}
                                << QStringList{web("getShState", "257,258,259,513")};
    QTest::newRow("one relay") << "relay" << 0x0101 << QList<QByteArray>{"1f050101"}
                               << QStringList{web("getRelayState", "257")};
    QTest::newRow("every relay") << "relay" << 0 << QList<QByteArray>{"2105"}
                                 << QStringList{web("getRelayState", "257,258,513")};
    QTest::newRow("one exit") << "exit" << 0x0201 << QList<QByteArray>{"23050201"}
                              << QStringList{web("getExitState", "513")};
    QTest::newRow("every exit") << "exit" << 0 << QList<QByteArray>{"2505"}
                                << QStringList{web("getExitState", "513,514")};
    QTest::newRow("one reader") << "reader" << 0x0201 << QList<QByteArray>{"3d050201"}
                                << QStringList{web("getReaderState", "513")};
    QTest::newRow("every reader") << "reader" << 0 << QList<QByteArray>{"3f05"}
                                  << QStringList{web("getReaderState", "512,513,514")};
    QTest::newRow("one device") << "device" << 1 << QList<QByteArray>{"170501"}
                                << QStringList{web("getDeviceState", "1"), web("getDeviceTamperState", "1"),
                                               web("getDevicePowerState", "1")};
    QTest::newRow("every device") << "device" << 0 << QList<QByteArray>{"1905"}
                                  << QStringList{web("getDeviceState", "1,2"),
                                                 web("getDeviceTamperState", "1,2"),
                                                 web("getDevicePowerState", "1,2")};
    QTest::newRow("one partition") << "partition" << 1 << QList<QByteArray>{}
                                   << QStringList{web("getPartState", "1")};
    QTest::newRow("every partition") << "partition" << 0 << QList<QByteArray>{}
                                     << QStringList{web("getPartState", "1,2")};
    QTest::newRow("one group") << "group" << 100 << QList<QByteArray>{}
                               << QStringList{web("getPartState", "100")};
    QTest::newRow("every group, by the partitions with zones")
        << "group" << 0 << QList<QByteArray>{} << QStringList{web("getPartState", "1,2")};
    QTest::newRow("poll finished") << "poll" << 0 << QList<QByteArray>{"3505"} << QStringList{};
    QTest::newRow("device list") << "devices" << 0 << QList<QByteArray>{"1505"} << QStringList{};
    QTest::newRow("info text") << "info" << 1 << QList<QByteArray>{"370501"} << QStringList{};
    QTest::newRow("new events") << "events" << 0 << QList<QByteArray>{"0f05"} << QStringList{};
}

// A change reaches, as the reply to the query about it, the clients that may see the console, and
// nobody else.
void TestPush::pushesAreTheQueriesReplies()
{
    QFETCH(QString, change);
    QFETCH(int, object);
    QFETCH(QList<QByteArray>, tcpQueries);
    QFETCH(QStringList, webQueries);
    const auto seesBoth = rig->login(1);
    const auto seesOther = rig->login(3);
    const auto webBoth = rig->webLogin(1);
    const auto webOther = rig->webLogin(3);
    QVERIFY(seesBoth && seesOther && webBoth && webOther);

    VadazPKU &console = rig->console(consoleA);
    const auto n = ushort(object);
    if (change == QLatin1String("zone"))
        emit console.signalUpdateSh(consoleA, n);
    else if (change == QLatin1String("relay"))
        emit console.signalUpdateRl(consoleA, n);
    else if (change == QLatin1String("exit"))
        emit console.signalUpdateEx(consoleA, n);
    else if (change == QLatin1String("reader"))
        emit console.signalUpdateRd(consoleA, n);
    else if (change == QLatin1String("device"))
        emit console.signalUpdateDeviceState(consoleA, uchar(n));
    else if (change == QLatin1String("partition"))
        emit console.signalUpdatePart(consoleA, n);
    else if (change == QLatin1String("group"))
        emit console.signalUpdateGPart(consoleA, n);
    else if (change == QLatin1String("poll"))
        emit console.signalPollFinished(consoleA);
    else if (change == QLatin1String("devices"))
        emit console.signalUpdateDeviceList(consoleA);
    else if (change == QLatin1String("info"))
        emit console.signalUpdateInfo(consoleA, uchar(n));
    else if (change == QLatin1String("events"))
        emit console.events.signalUpdateEvents(consoleA);

    const QList<QByteArray> pushed = ServicesRig::received(*seesBoth);
    const QStringList webPushed = ServicesRig::received(*webBoth);
    QCOMPARE(pushed, tcpAnswers(*seesBoth, tcpQueries));
    QCOMPARE(webPushed, webAnswers(*webBoth, webQueries));
    QCOMPARE(ServicesRig::received(*seesOther), QList<QByteArray>{});
    QCOMPARE(ServicesRig::received(*webOther), QStringList{});
}

// A change made through the model's setter: the operator client gets the reply to the zone query, the
// web client the getShState reply (and the partition's new state, which the setter recomputes).
void TestPush::modelChangeReachesBothKinds()
{
    const auto client = rig->login(1);
    const auto web = rig->webLogin(1);
    QVERIFY(client && web);
    rig->console(consoleA).setShState(0x0102, 24);
    QCOMPARE(ServicesRig::received(*client), QList<QByteArray>{QByteArray::fromHex("1c05010218")});
    const QStringList texts = ServicesRig::received(*web);
    QVERIFY(!texts.isEmpty());
    QCOMPARE(texts.first(),
             QStringLiteral("{\"funct\":\"getShState\",\"pku\":5,\"req\":[258],\"ret\":[24]}"));
    for (const QString &text : texts.mid(1))
        QVERIFY2(text.startsWith(QLatin1String("{\"funct\":\"getPartState\",\"pku\":5,\"req\":[")),
                 qPrintable(text));
}

void TestPush::nameTableEntries()
{
    const auto client = rig->login(1);
    const auto other = rig->login(3);
    QVERIFY(client && other);
    VadazEvents &events = rig->console(consoleA).events;
    const qint64 before = events.namesStamp();
    events.setUserName(17, QStringLiteral("Кузьмин"), 0);
    const QList<QByteArray> received = ServicesRig::received(*client);
    QCOMPARE(received.size(), 1);
    ClientMessage in(received.first());
    qint8 console = 0;
    qint8 kind = 0;
    qint64 previous = 0;
    qint64 current = 0;
    qint16 index = 0;
    QString text;
    in >> console >> kind >> previous >> current >> index >> text;
    QCOMPARE(in.command(), quint8(ConsoleRequest::TextAdded));
    QCOMPARE(console, qint8(consoleA));
    QCOMPARE(kind, qint8(1));
    QCOMPARE(previous, before);
    QCOMPARE(current, events.namesStamp());
    QVERIFY(current > previous);
    QCOMPARE(index, qint16(17));
    QCOMPARE(text, QStringLiteral("Кузьмин"));
    QVERIFY(in.isValid() && in.atEnd());
    QCOMPARE(ServicesRig::received(*other), QList<QByteArray>{});

    // The whole table replaced: no single entry brings a copy up to date, so the "before" stamp is the
    // new stamp and every client with an older copy fetches the table.
    events.setUserNames({{1, QStringLiteral("А")}}, 0);
    const QList<QByteArray> whole = ServicesRig::received(*client);
    QCOMPARE(whole.size(), 1);
    ClientMessage table(whole.first());
    table >> console >> kind >> previous >> current >> index;
    QCOMPARE(previous, events.namesStamp());
    QCOMPARE(current, events.namesStamp());
    QCOMPARE(index, qint16(0));
}

void TestPush::keyAndPassageEvents()
{
    const auto client = rig->login(1);
    const auto other = rig->login(3);
    QVERIFY(client && other);
    VadazPKU &console = rig->console(consoleA);
    const QByteArray digest = QCryptographicHash::hash(photo, QCryptographicHash::Md4);

    emit console.signalKey(consoleA, 0x0201, "00a1b2c3", QStringLiteral("Иванов И. И."));
    QList<QByteArray> received = ServicesRig::received(*client);
    QCOMPARE(received.size(), 1);
    QCOMPARE(quint8(received.first().at(0)), quint8(0x41));
    KeyEvent e = readKeyEvent(received.first());
    QCOMPARE(e.console, qint8(consoleA));
    QCOMPARE(e.reader, qint16(0x0201));
    QCOMPARE(e.key, QByteArray("00a1b2c3"));
    QCOMPARE(e.holder, QStringLiteral("Иванов И. И."));
    QCOMPARE(e.digest, digest);
    QCOMPARE(e.note, QStringLiteral("Ночная смена"));
    QCOMPARE(e.department, QStringLiteral("Склад"));
    QCOMPARE(e.position, QStringLiteral("Кладовщик"));

    // The photograph's digest is taken once: a replaced photograph keeps it until the server restarts.
    QFile picture(rig->dataDir() + QStringLiteral("/Base/KEYS/00a1b2c3.jpg"));
    QVERIFY(picture.open(QIODevice::WriteOnly));
    picture.write("second photograph");
    picture.close();
    emit console.signalKey(consoleA, 0x0201, "00a1b2c3", QStringLiteral("Иванов И. И."));
    received = ServicesRig::received(*client);
    QCOMPARE(received.size(), 1);
    QCOMPARE(readKeyEvent(received.first()).digest, digest);

    // No photograph, no texts: null values.
    emit console.signalKey(consoleA, 0x0202, "00ffee", QStringLiteral("Гость"));
    received = ServicesRig::received(*client);
    QCOMPARE(received.size(), 1);
    e = readKeyEvent(received.first());
    QCOMPARE(e.holder, QStringLiteral("Гость"));
    QVERIFY(e.digest.isNull());
    QVERIFY(e.note.isNull() && e.department.isNull() && e.position.isNull());

    emit console.signalZone(consoleA, 0x0201, 3, QStringLiteral("Иванов И. И."));
    received = ServicesRig::received(*client);
    QCOMPARE(received.size(), 1);
    ClientMessage passage(received.first());
    qint8 pku = 0;
    qint16 reader = 0;
    qint16 zone = 0;
    QString person;
    passage >> pku >> reader >> zone >> person;
    QCOMPARE(passage.command(), quint8(0x42));
    QCOMPARE(pku, qint8(consoleA));
    QCOMPARE(reader, qint16(0x0201));
    QCOMPARE(zone, qint16(3));
    QCOMPARE(person, QStringLiteral("Иванов И. И."));

    // A workstation that may not see the console hears of neither.
    QCOMPARE(ServicesRig::received(*other), QList<QByteArray>{});
}

void TestPush::historyRecord()
{
    const auto client = rig->login(1);
    const auto other = rig->login(3);
    QVERIFY(client && other);
    VadazADC &history = rig->console(consoleA).adc;
    QVERIFY(history.addValue(0x0103, 40));
    QVERIFY(history.addValue(0x0103, 41));
    QVERIFY(history.addValue(0x0103, 42));
    const QList<QByteArray> received = ServicesRig::received(*client);
    QCOMPARE(received.size(), 3);
    ClientMessage in(received.last());
    qint8 pku = 0;
    qint16 object = 0;
    qint32 index = 0;
    qint8 value = 0;
    qint32 date = 0;
    in >> pku >> object >> index >> value >> date;
    QCOMPARE(in.command(), quint8(0x2A));
    QCOMPARE(pku, qint8(consoleA));
    QCOMPARE(object, qint16(0x0103));
    QCOMPARE(index, 2);
    QCOMPARE(value, qint8(42));
    QCOMPARE(quint32(date), history.date(0x0103, 2));
    QVERIFY(in.isValid() && in.atEnd());
    QCOMPARE(ServicesRig::received(*other), QList<QByteArray>{});
}

// A requested value goes to every connection of the workstation that asked, once, and to nobody else.
void TestPush::requestedValuesOnlyToTheAsker()
{
    const auto asker = rig->login(1);
    const auto sameWorkstation = rig->login(1);
    const auto otherWorkstation = rig->login(4); // sees console 5 too, asked nothing
    const auto webAsker = rig->webLogin(2);
    const auto webOther = rig->webLogin(1);
    QVERIFY(asker && sameWorkstation && otherWorkstation && webAsker && webOther);

    const auto values(ServicesRig::message("2b05000000010102 00"));
    QVERIFY(ServicesRig::silent(*asker, *values));
    const auto counters(ServicesRig::message("2b05000000010101 07"));
    QVERIFY(ServicesRig::silent(*asker, *counters));
    webAsker->send(QStringLiteral("{\"funct\":\"getShADC\",\"pku\":5,\"req\":[258]}"));
    QCOMPARE(ServicesRig::received(*webAsker), QStringList{});

    VadazADC &adc = rig->console(consoleA).adc;
    emit adc.signalUpdateADC(consoleA, 0x0102, uchar(117));
    const QList<QByteArray> value{QByteArray::fromHex("2c05010275")};
    QCOMPARE(ServicesRig::received(*asker), value);
    QCOMPARE(ServicesRig::received(*sameWorkstation), value);
    QCOMPARE(ServicesRig::received(*otherWorkstation), QList<QByteArray>{});
    const QStringList web = ServicesRig::received(*webAsker);
    QCOMPARE(web.size(), 1);
    const QJsonObject reply = WebTestClient::json(web.first());
    QCOMPARE(reply.value(QStringLiteral("funct")).toString(), QStringLiteral("getShADC"));
    QCOMPARE(reply.value(QStringLiteral("pku")).toInt(), 5);
    QCOMPARE(reply.value(QStringLiteral("sh")).toInt(), 258);
    QCOMPARE(reply.value(QStringLiteral("ret")).toInt(), 117);
    QVERIFY(reply.value(QStringLiteral("val")).isString());
    QCOMPARE(ServicesRig::received(*webOther), QStringList{});

    // Answered once: the next value of the same zone goes nowhere.
    emit adc.signalUpdateADC(consoleA, 0x0102, uchar(118));
    QCOMPARE(ServicesRig::received(*asker), QList<QByteArray>{});
    QCOMPARE(ServicesRig::received(*webAsker), QStringList{});

    // A counter of the kind that was asked for; another kind sends nothing.
    emit adc.signalUpdateADCV(consoleA, 0x0101, QVariant(quint32(1234)), uchar(9));
    QCOMPARE(ServicesRig::received(*asker), QList<QByteArray>{});
    emit adc.signalUpdateADCV(consoleA, 0x0101, QVariant(quint32(1234)), uchar(7));
    QList<QByteArray> received = ServicesRig::received(*asker);
    QCOMPARE(received.size(), 1);
    ClientMessage in(received.first());
    qint8 pku = 0;
    qint16 object = 0;
    QVariant counter;
    qint8 kind = 0;
    in >> pku >> object >> counter >> kind;
    QCOMPARE(in.command(), quint8(0x3C));
    QCOMPARE(object, qint16(0x0101));
    QCOMPARE(counter, QVariant(quint32(1234)));
    QCOMPARE(kind, qint8(7));
    QCOMPARE(ServicesRig::received(*sameWorkstation), received);
}

// A web client that stops reading is dropped once its unsent data passes the bound; a web client
// that follows the same events and an operator client keep receiving.
void TestPush::slowWebClientDropped()
{
    LogCapture log;
    rig->server().webWorker()->setSendLimit(256 * 1024);
    VadazEvents &events = rig->console(consoleA).events;
    EventData event;
    event.event = 1;
    event.device = 1;
    while (events.count() < 1000)
        events.append(event);

    // Each window of a thousand events is waited for as long as a loaded machine takes to make and carry
    // it.
    constexpr int pushWithinMs = 60000;
    const auto operatorClient = rig->login(1);
    const auto good = rig->webLogin(1);
    const auto slow = rig->webLogin(1);
    QVERIFY(operatorClient && good && slow);
    const QString follow = QStringLiteral("{\"funct\":\"getEvents\",\"pku\":5,\"first\":-1,\"count\":1000}");
    QVERIFY(good->request(follow, pushWithinMs).startsWith(QLatin1String("{\"funct\":\"getEvents\"")));
    QVERIFY(slow->request(follow, pushWithinMs).startsWith(QLatin1String("{\"funct\":\"getEvents\"")));
    // It reads nothing from now on, at any load (a client that reads a little at a time reads as fast as
    // this thread turns, which load changes), and keeps a small kernel receive buffer: that buffer would
    // otherwise grow to tens of megabytes (tcp_rmem), each round's push being the whole window, and the
    // server's own send limit is what stops the pushes, within a few rounds.
    slow->stopReading();

    const auto dropped = [&log]() {
        for (const QString &line : log.messages()) {
            if (line.startsWith(QLatin1String("[WebServer] Client does not read, ")))
                return true;
        }
        return false;
    };
    // How many pushes the socket buffers absorb before the send limit is reached depends on the kernel's
    // buffer tuning, which grows under load: the bound only keeps a broken limit from looping for ever.
    const auto pushed = [&good](const QString &total) {
        return QTest::qWaitFor(
            [&]() {
                const QStringList &texts = good->pending();
                return std::any_of(texts.cbegin(), texts.cend(),
                                   [&total](const QString &text) { return text.contains(total); });
            },
            pushWithinMs);
    };
    int rounds = 0;
    for (; rounds < 2000 && !dropped(); ++rounds) {
        events.append(event);
        QVERIFY(pushed(QStringLiteral("\"total\":%1,").arg(events.count())));
        while (!good->pending().isEmpty())
            good->waitForText(0);
    }
    QVERIFY(dropped());
    qInfo("ROUNDS %d", rounds);
    QVERIFY(rounds > 1);

    // The others are still served: the next push is the new event's.
    events.append(event);
    const QString total = QStringLiteral("\"total\":%1,").arg(events.count());
    QVERIFY(pushed(total));
    QCOMPARE(good->pending().size(), 1);
    QCOMPARE(ServicesRig::received(*operatorClient).size(), rounds + 1);
    rig->server().webWorker()->setSendLimit(WebServer::defaultSendLimit);
}

QTEST_GUILESS_MAIN(TestPush)
#include "tst_push.moc"
