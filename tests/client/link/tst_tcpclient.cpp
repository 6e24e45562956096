#include "LogCapture.h"
#include "RawTcpPeer.h"
#include "TcpClient.h"
#include "TcpFrame.h"
#include "TestPeers.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QtEndian>

// The client's framed connection against a raw loopback peer that writes crafted bytes: frames cut
// into messages however the bytes arrive, keep-alives, refused streams, silence, socket errors and a
// server that stops reading.

namespace {

QByteArray littleEndian32(quint32 value)
{
    QByteArray bytes(4, 0);
    qToLittleEndian<quint32>(value, bytes.data());
    return bytes;
}

QByteArray bigEndian32(quint32 value)
{
    QByteArray bytes(4, 0);
    qToBigEndian<quint32>(value, bytes.data());
    return bytes;
}

QByteArray rawFrame(quint8 marker, const QByteArray &body)
{
    return QByteArray(1, char(marker)) + littleEndian32(quint32(body.size())) + body;
}

// A client pointed at the peer with the given periods (a minute: never within a test).
void aim(TcpClient &client, const RawTcpPeer &peer, int keepAliveMs = 60000, int watchdogMs = 60000,
         int reconnectMs = 60000)
{
    client.setIntervals(keepAliveMs, watchdogMs, reconnectMs);
    client.setPeer(QHostAddress(QHostAddress::LocalHost), peer.port());
}

} // namespace

class TestTcpClient : public QObject
{
    Q_OBJECT
private slots:
    void framesBecomeMessages_data();
    void framesBecomeMessages();
    void refusedStreamReconnectsAtOnce_data();
    void refusedStreamReconnectsAtOnce();
    void silenceReconnectsAtAWatchdogTick();
    void keepAlivesKeepTheLinkUp();
    void idleLinkSendsKeepAlives();
    void sendingFramesAndCounts();
    void nothingSentWhileUnconnected();
    void failedLinkRetriedAfterTheDelay();
    void serverThatStopsReadingIsReset();
};

void TestTcpClient::framesBecomeMessages_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<bool>("byteByByte");
    QTest::addColumn<QList<QByteArray>>("messages");

    const QByteArray first = TcpFrame::encode("first", false);
    const QByteArray second = TcpFrame::encode("second, compressed", true);
    const QByteArray split = TcpFrame::encode("split over many segments", false);
    const QByteArray after = TcpFrame::encode("after", false);
    QTest::newRow("two frames in one segment")
        << first + second << false << QList<QByteArray>{"first", "second, compressed"};
    // Four bytes read nothing, a header waits for its payload: one message when the last byte comes.
    QTest::newRow("a frame byte by byte") << split << true << QList<QByteArray>{"split over many segments"};
    QTest::newRow("a compressed frame byte by byte")
        << TcpFrame::encode("packed", true) << true << QList<QByteArray>{"packed"};
    QTest::newRow("keep-alive") << TcpFrame::keepAlive() + after << false << QList<QByteArray>{"after"};
    QTest::newRow("keep-alive byte by byte")
        << TcpFrame::keepAlive() + after << true << QList<QByteArray>{"after"};
    QTest::newRow("compressed keep-alive")
        << rawFrame(0xF1, {}) + after << false << QList<QByteArray>{"after"};
}

void TestTcpClient::framesBecomeMessages()
{
    QFETCH(QByteArray, stream);
    QFETCH(bool, byteByByte);
    QFETCH(QList<QByteArray>, messages);

    RawTcpPeer peer;
    TcpClient client;
    aim(client, peer);
    QSignalSpy received(&client, &TcpClient::readyRead);
    client.reConnect();
    QVERIFY(peer.waitForConnections(1));
    QTRY_VERIFY(client.isConnected());

    if (byteByByte) {
        for (int i = 0; i < stream.size(); ++i) {
            peer.write(stream.mid(i, 1));
            QTest::qWait(3); // one segment per byte
            if (i + 1 < stream.size())
                QCOMPARE(received.size(), 0);
        }
    } else {
        peer.write(stream);
    }
    QTRY_COMPARE(received.size(), messages.size());
    for (int i = 0; i < messages.size(); ++i)
        QCOMPARE(received.at(i).at(0).toByteArray(), messages.at(i));
    // Every byte belonged to a whole frame, and the link stayed the same.
    QCOMPARE(client.bytesReceived(), quint32(stream.size()));
    QCOMPARE(peer.connections(), 1);
}

void TestTcpClient::refusedStreamReconnectsAtOnce_data()
{
    QTest::addColumn<QByteArray>("bad");
    QTest::addColumn<QString>("logged");

    const QString marker = QStringLiteral("Неверный маркер кадра");
    const QString tooLarge = QStringLiteral("Кадр больше допустимого");
    QTest::newRow("marker F2") << rawFrame(0xF2, "x") << marker;
    QTest::newRow("marker 00") << rawFrame(0x00, "x") << marker;
    QTest::newRow("length above the frame bound")
        << QByteArray(1, char(0xF0)) + littleEndian32(TcpFrame::maxFrameSize + 1) << tooLarge;
    QTest::newRow("negative length") << QByteArray(1, char(0xF0)) + littleEndian32(0xFFFFFFFF) << tooLarge;
    QTest::newRow("inflated size above the bound")
        << rawFrame(0xF1, bigEndian32(TcpFrame::maxPayloadSize + 1) + QByteArray(8, 'z')) << tooLarge;
    QTest::newRow("payload that does not inflate")
        << rawFrame(0xF1, bigEndian32(16) + QByteArray("not zlib at all"))
        << QStringLiteral("не распаковываются");
}

// The stream is dropped with a log line and connected again at once (the reconnect delay is a minute);
// what came before the bad frame was delivered, nothing behind it is.
void TestTcpClient::refusedStreamReconnectsAtOnce()
{
    QFETCH(QByteArray, bad);
    QFETCH(QString, logged);

    LogCapture log;
    RawTcpPeer peer;
    TcpClient client;
    aim(client, peer);
    QSignalSpy received(&client, &TcpClient::readyRead);
    QSignalSpy disconnected(&client, &TcpClient::disconnected);
    client.reConnect();
    QVERIFY(peer.waitForConnections(1));
    QTRY_VERIFY(client.isConnected());

    peer.write(TcpFrame::encode("before", false) + bad + TcpFrame::encode("behind", false));
    QVERIFY(peer.waitForConnections(2, 5000));
    QCOMPARE(disconnected.size(), 1);
    QTRY_VERIFY(client.isConnected());
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.first().first().toByteArray(), QByteArray("before"));
    const QStringList lines = log.messages(QtInfoMsg);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(logged) && lines.first().contains(QString::number(peer.port())),
             qPrintable(lines.first()));

    // The new connection reads frames from their start.
    peer.write(TcpFrame::encode("fresh", false));
    QTRY_COMPARE(received.size(), 2);
    QCOMPARE(received.last().first().toByteArray(), QByteArray("fresh"));
}

// A connected link that hears nothing for a whole watchdog period is connected again, at a tick; a
// fresh connection gets a whole period first.
void TestTcpClient::silenceReconnectsAtAWatchdogTick()
{
    constexpr int watchdogMs = 300;
    LogCapture log;
    RawTcpPeer peer;
    TcpClient client;
    aim(client, peer, 60000, watchdogMs);
    client.reConnect();
    QVERIFY(peer.waitForConnections(1));
    QVERIFY(peer.waitForConnections(2, 5000));
    const qint64 silentFor = peer.acceptedAt(1) - peer.acceptedAt(0);
    // Coarse timers may fire up to 5 % early.
    QVERIFY2(silentFor >= watchdogMs * 95 / 100, qPrintable(QString::number(silentFor)));
    QVERIFY2(silentFor <= 10 * watchdogMs, qPrintable(QString::number(silentFor)));
    QVERIFY(log.countContaining(QStringLiteral("Сервер молчит")) >= 1);
}

void TestTcpClient::keepAlivesKeepTheLinkUp()
{
    RawTcpPeer peer;
    TcpClient client;
    aim(client, peer, 60000, 200);
    client.reConnect();
    QVERIFY(peer.waitForConnections(1));
    QTimer alive;
    connect(&alive, &QTimer::timeout, this, [&] { peer.write(TcpFrame::keepAlive()); });
    alive.start(50);
    QTest::qWait(1200);
    alive.stop();
    QCOMPARE(peer.connections(), 1);
    QVERIFY(client.isConnected());
}

// An idle link writes one keep-alive per tick; a link that sends something within a tick writes none.
void TestTcpClient::idleLinkSendsKeepAlives()
{
    constexpr int keepAliveMs = 200;
    RawTcpPeer peer;
    TcpClient client;
    aim(client, peer, keepAliveMs);
    client.reConnect();
    QVERIFY(peer.waitForConnections(1));
    QTRY_VERIFY(client.isConnected());

    // Busy: a request every 10 ms for five ticks.
    const QByteArray request = TcpFrame::encode("request", false);
    QTimer busy;
    connect(&busy, &QTimer::timeout, this, [&] { client.send("request", false); });
    busy.start(10);
    QTest::qWait(5 * keepAliveMs);
    busy.stop();
    QTRY_VERIFY(!peer.bytes().isEmpty());
    const QByteArray busyBytes = peer.bytes();
    QCOMPARE(busyBytes.size() % request.size(), 0);
    QCOMPARE(busyBytes, request.repeated(busyBytes.size() / request.size()));

    // Idle: keep-alives only, about one per tick.
    const int start = int(busyBytes.size());
    QTRY_VERIFY_WITH_TIMEOUT(peer.bytes().size() - start >= 4 * TcpFrame::headerSize, 5000);
    const QByteArray idle = peer.bytes().mid(start);
    QCOMPARE(idle.size() % TcpFrame::headerSize, 0);
    QCOMPARE(idle, TcpFrame::keepAlive().repeated(idle.size() / TcpFrame::headerSize));
    QTRY_COMPARE(client.bytesSent(), quint32(peer.bytes().size()));
}

// send() frames the payload as it is or compressed, and counts whole frames; a request of a few bytes
// leaves at once (the socket holds no small segment back).
void TestTcpClient::sendingFramesAndCounts()
{
    RawTcpPeer peer;
    TcpClient client;
    aim(client, peer);
    client.reConnect();
    QVERIFY(peer.waitForConnections(1));
    QTRY_VERIFY(client.isConnected());
    const auto *socket = client.findChild<QTcpSocket *>();
    QVERIFY(socket);
    QCOMPARE(tcpNoDelay(socket->localPort(), peer.port()), 1);
    const QByteArray large(100000, 'a');
    client.send("plain", false);
    client.send(large, true);
    const QByteArray expected = TcpFrame::encode("plain", false) + TcpFrame::encode(large, true);
    QTRY_COMPARE(peer.bytes().size(), expected.size());
    QCOMPARE(peer.bytes(), expected);
    QCOMPARE(quint8(peer.bytes().at(0)), TcpFrame::markerPlain);
    QCOMPARE(quint8(peer.bytes().at(TcpFrame::headerSize + 5)), TcpFrame::markerCompressed);
    QCOMPARE(client.bytesSent(), quint32(expected.size()));
}

void TestTcpClient::nothingSentWhileUnconnected()
{
    RawTcpPeer peer;
    TcpClient client;
    aim(client, peer);
    client.send("lost", false);
    QCOMPARE(client.bytesSent(), quint32(0));
    client.reConnect();
    // Connecting is not connected: still nothing.
    client.send("lost too", false);
    QCOMPARE(client.bytesSent(), quint32(0));
    QVERIFY(peer.waitForConnections(1));
    QTRY_VERIFY(client.isConnected());
    client.send("kept", false);
    QTRY_COMPARE(peer.bytes(), TcpFrame::encode("kept", false));
}

// A refused connection and a link the server closes are tried again after the reconnect delay.
void TestTcpClient::failedLinkRetriedAfterTheDelay()
{
    constexpr int reconnectMs = 400;
    RawTcpPeer peer;
    const quint16 port = peer.port();
    peer.close();
    TcpClient client;
    client.setIntervals(60000, 60000, reconnectMs);
    client.setPeer(QHostAddress(QHostAddress::LocalHost), port);
    QTcpSocket *socket = client.findChild<QTcpSocket *>();
    QVERIFY(socket);
    QSignalSpy errors(socket, &QTcpSocket::errorOccurred);
    // Refused: the next attempt comes after the delay. The clock starts before the attempt, so before
    // the client starts its delay; noticing the refusal late, as a loaded machine does, cannot shorten
    // what is measured.
    QElapsedTimer clock;
    clock.start();
    client.reConnect();
    QTRY_COMPARE(errors.size(), 1);
    QVERIFY(peer.listenAgain());
    QVERIFY(peer.waitForConnections(1, 5000));
    QVERIFY2(clock.elapsed() >= reconnectMs * 95 / 100, qPrintable(QString::number(clock.elapsed())));
    QTRY_VERIFY(client.isConnected());

    // Closed by the server: disconnected at once, connected again after the delay.
    QSignalSpy disconnected(&client, &TcpClient::disconnected);
    QSignalSpy connected(&client, &TcpClient::connected);
    clock.restart();
    peer.socket(0)->close();
    QTRY_COMPARE(disconnected.size(), 1);
    QVERIFY(peer.waitForConnections(2, 5000));
    QVERIFY2(clock.elapsed() >= reconnectMs * 95 / 100, qPrintable(QString::number(clock.elapsed())));
    QTRY_COMPARE(connected.size(), 1);
}

// A server that takes nothing: the frames wait in the client's buffer until the bound, then the link
// is reset with a log line and connected again; nothing blocks on the way.
void TestTcpClient::serverThatStopsReadingIsReset()
{
    LogCapture log;
    RawTcpPeer peer;
    peer.setReadLimit(1024);
    TcpClient client;
    aim(client, peer, 60000, 60000, 200);
    client.setMaxPendingBytes(1024 * 1024);
    client.reConnect();
    QVERIFY(peer.waitForConnections(1));
    QTRY_VERIFY(client.isConnected());
    QSignalSpy disconnected(&client, &TcpClient::disconnected);

    const QByteArray payload(256 * 1024, 'p');
    for (int i = 0; i < 400 && disconnected.isEmpty(); ++i) {
        client.send(payload, false);
        QCoreApplication::processEvents();
    }
    QCOMPARE(disconnected.size(), 1);
    QVERIFY(log.countContaining(QStringLiteral("Сервер не принимает данные")) == 1);
    QVERIFY(peer.waitForConnections(2, 5000));
    QTRY_VERIFY(client.isConnected());
}

QTEST_GUILESS_MAIN(TestTcpClient)
#include "tst_tcpclient.moc"
