// The peer link: an outgoing framed connection that reconnects by itself, keeps itself alive, drops a
// silent or garbled stream, and never lets a request for one connection reach the next.

#include "LogCapture.h"
#include "TcpClient.h"
#include "TcpClientThread.h"
#include "TcpFrame.h"
#include "TestPeers.h"

#include <QNetworkProxy>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {

// The peer server's side: accepts the links and reads their frames.
class PeerEnd : public QObject
{
public:
    // The three lists grow together and nothing is taken out of them, so an index names the same
    // connection for the whole test, even after it has closed. Frames are read as they arrive,
    // which needs a running event loop.
    PeerEnd()
    {
        // Keeps a proxy set for the application or the system from being applied to this local
        // listener.
        server.setProxy(QNetworkProxy::NoProxy);
        QObject::connect(&server, &QTcpServer::newConnection, this, [this]() {
            // Several links may be waiting when the signal is handled, so they are taken until
            // there are none left.
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                sockets << socket;
                frames.append(QList<QByteArray>());
                readers.append(std::make_shared<TcpFrame>());
                const qsizetype index = sockets.size() - 1;
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, index]() { read(index); });
            }
        });
    }
    // Port 0 lets the system pick a free port, which port() then reports to the test.
    bool listen(quint16 port = 0) { return server.listen(QHostAddress::LocalHost, port); }
    quint16 port() const { return server.serverPort(); }
    // Null before the first link and also once the newest socket has been deleted.
    QTcpSocket *last() const { return sockets.isEmpty() ? nullptr : sockets.last().data(); }
    // Counts every link accepted so far, closed ones included. That is why waiting for 2 means
    // waiting for the first reconnection.
    bool waitForConnections(int n, int timeoutMs = 5000)
    {
        return QTest::qWaitFor([&]() { return sockets.size() >= n; }, timeoutMs);
    }

    QTcpServer server;
    // The server owns the sockets as their parent; QPointer turns null if one is deleted earlier.
    QList<QPointer<QTcpSocket>> sockets;
    QList<QList<QByteArray>> frames; // per connection; an empty entry stands for a keep-alive
    // One reader per connection, kept between calls, so that a frame arriving in pieces is put
    // together from its own stream.
    QList<std::shared_ptr<TcpFrame>> readers;

private:
    void read(qsizetype index)
    {
        QTcpSocket *socket = sockets.at(index);
        // One readyRead may stand for several frames, so reading goes on until the reader gives
        // neither a message nor a keep-alive.
        for (;;) {
            QByteArray payload;
            const TcpFrame::Result result = readers.at(index)->read(*socket, payload);
            if (result == TcpFrame::Result::Message)
                frames[index] << payload;
            else if (result == TcpFrame::Result::KeepAlive)
                frames[index] << QByteArray();
            else
                return;
        }
    }
};

} // namespace

// The last three numbers given to TcpClient are the keep-alive interval, the watchdog interval and
// the reconnect delay, in milliseconds. Tests that are not about the first two set them to 60000,
// so that neither timer fires while they run.
class TestPeerLink : public QObject
{
    Q_OBJECT
private slots:
    void framesBothWays();
    void reconnectsUntilThePeerListens();
    void peerCloseEndsTheConnection();
    void keepAliveAndWatchdog();
    void badFrameReconnects_data();
    void badFrameReconnects();
    void oneReconnectForTwoRequests();
    void requestsForAnEarlierConnectionDoNothing();
    void workerInItsThread();
};

void TestPeerLink::framesBothWays()
{
    PeerEnd peer;
    QVERIFY(peer.listen());
    TcpClient link(QHostAddress::LocalHost, peer.port(), 60000, 60000, 50);
    // The spies have to exist before reConnect(), or an early signal would be missed.
    QSignalSpy connected(&link, &TcpClient::connected);
    QSignalSpy received(&link, &TcpClient::readyRead);
    link.reConnect();
    QVERIFY(connected.wait());
    const qintptr id = connected.first().at(0).value<qintptr>();
    QVERIFY(id > 0);
    QCOMPARE(link.connectionId(), id);
    // The link may report its connection before the peer side has accepted it, and last() would
    // still be null.
    QVERIFY(peer.waitForConnections(1));

    // Compressed, plain and empty frames from the peer: empty ones carry nothing.
    QTcpSocket *socket = peer.last();
    socket->write(TcpFrame::encode("first", true));
    socket->write(TcpFrame::keepAlive());
    // Marker f1 with a length of zero: a frame without content. It stands between the two
    // messages, so if it were reported, "second" would not be at index 1.
    socket->write(QByteArray::fromHex("f100000000"));
    socket->write(TcpFrame::encode("second", false));
    QVERIFY(QTest::qWaitFor([&]() { return received.size() >= 2; }, 5000));
    // Leaves time for a surplus signal to show up before the exact count is checked.
    QTest::qWait(50);
    QCOMPARE(received.size(), 2);
    QCOMPARE(received.at(0).at(0).value<qintptr>(), id);
    QCOMPARE(received.at(0).at(1).toByteArray(), QByteArray("first"));
    QCOMPARE(received.at(1).at(1).toByteArray(), QByteArray("second"));

    link.sendData(id, "answer", true);
    link.sendData(id, "plain", false);
    QVERIFY(QTest::qWaitFor([&]() { return peer.frames.at(0).size() >= 2; }, 5000));
    QCOMPARE(peer.frames.at(0), (QList<QByteArray>{"answer", "plain"}));
}

void TestPeerLink::reconnectsUntilThePeerListens()
{
    // A port of this process's own: the link retries it every 50 ms, and a port-0 choice could meanwhile
    // be another test's listener or connection.
    const quint16 port = freeTcpPort();
    TcpClient link(QHostAddress::LocalHost, port, 60000, 60000, 50);
    QSignalSpy connected(&link, &TcpClient::connected);
    link.reConnect();
    // Long enough for several attempts at 50 ms each, all of them refused.
    QTest::qWait(200);
    QCOMPARE(connected.size(), 0);
    // 0 stands for no connection; live identifiers are above it.
    QCOMPARE(link.connectionId(), qintptr(0));
    // Sending while down is dropped, not queued for later.
    link.sendData(1, "lost", true);

    PeerEnd peer;
    QVERIFY(peer.listen(port));
    QVERIFY(connected.wait());
    QVERIFY(peer.waitForConnections(1));
    // The dropped data would need a moment to arrive, so the empty list is checked after a pause
    // and not at once.
    QTest::qWait(100);
    QVERIFY(peer.frames.at(0).isEmpty());
}

void TestPeerLink::peerCloseEndsTheConnection()
{
    PeerEnd peer;
    QVERIFY(peer.listen());
    TcpClient link(QHostAddress::LocalHost, peer.port(), 60000, 60000, 50);
    QSignalSpy connected(&link, &TcpClient::connected);
    QSignalSpy disconnected(&link, &TcpClient::disconnected);
    link.reConnect();
    QVERIFY(connected.wait());
    const qintptr first = connected.first().at(0).value<qintptr>();
    QVERIFY(peer.waitForConnections(1));

    // Closed from the peer's side: the link has to notice it, report the identifier that ended and
    // connect again without being asked.
    peer.last()->close();
    QVERIFY(disconnected.wait());
    QCOMPARE(disconnected.size(), 1);
    QCOMPARE(disconnected.first().at(0).value<qintptr>(), first);
    // Connected again, under a new identifier.
    QVERIFY(peer.waitForConnections(2));
    // The peer may accept the second link before the link itself has reported it, so the signal is
    // awaited separately.
    QVERIFY(QTest::qWaitFor([&]() { return connected.size() == 2; }, 5000));
    QVERIFY(connected.at(1).at(0).value<qintptr>() > first);
    // Four reconnect delays of 50 ms, in which a surplus attempt would become a third connection.
    QTest::qWait(200);
    QCOMPARE(peer.sockets.size(), 2);
}

void TestPeerLink::keepAliveAndWatchdog()
{
    PeerEnd peer;
    QVERIFY(peer.listen());
    // Keep-alives every 100 ms and a watchdog at 400 ms: at least two keep-alives fit in before
    // the silent peer is dropped at the first tick.
    TcpClient link(QHostAddress::LocalHost, peer.port(), 100, 400, 50);
    QSignalSpy connected(&link, &TcpClient::connected);
    link.reConnect();
    QVERIFY(peer.waitForConnections(1));
    // An idle link sends keep-alives.
    QVERIFY(QTest::qWaitFor([&]() { return peer.frames.at(0).count(QByteArray()) >= 2; }, 5000));

    // A peer that never sends is dropped at a watchdog tick and connected again.
    QVERIFY(peer.waitForConnections(2, 5000));
    // Not an exact number, since the peer is still silent and further rounds may already have
    // passed.
    QVERIFY(connected.size() >= 2);

    // A peer that keeps sending keeps its connection.
    QTcpSocket *socket = peer.last();
    const qsizetype count = peer.sockets.size();
    QTimer alive;
    // The socket is the context object, so the timer stops writing to it if it is deleted.
    QObject::connect(&alive, &QTimer::timeout, socket, [socket]() { socket->write(TcpFrame::keepAlive()); });
    alive.start(50);
    // Three watchdog periods of 400 ms, with a keep-alive from the peer every 50 ms; one missed
    // period would add a connection.
    QTest::qWait(1200);
    QCOMPARE(peer.sockets.size(), count);
}

// A frame is a marker byte, a four-byte length with the low byte first, then the content. ffffff7f
// is thus 0x7fffffff, far more than is accepted, and 04000000 announces the four zero bytes that
// follow it.
void TestPeerLink::badFrameReconnects_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    QTest::newRow("bad marker") << QByteArray::fromHex("aa00000000")
                                << QStringLiteral("[TcpClient] Bad magic bytes");
    QTest::newRow("too large") << QByteArray::fromHex("f0ffffff7f")
                               << QStringLiteral("[TcpClient] Frame too large");
    QTest::newRow("inflates to nothing")
        << QByteArray::fromHex("f10400000000000000") << QStringLiteral("[TcpClient] Bad data");
}

void TestPeerLink::badFrameReconnects()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    LogCapture log;
    PeerEnd peer;
    QVERIFY(peer.listen());
    TcpClient link(QHostAddress::LocalHost, peer.port(), 60000, 60000, 50);
    QSignalSpy received(&link, &TcpClient::readyRead);
    link.reConnect();
    QVERIFY(peer.waitForConnections(1));
    // A good frame follows the bad one in the same write. It must not be delivered: after a bad
    // frame the rest of the stream is dropped with the connection.
    peer.last()->write(bytes + TcpFrame::encode("after", false));
    QVERIFY(peer.waitForConnections(2));
    QCOMPARE(received.size(), 0);
    // One fault gives one line in the log, although more bytes were waiting behind it.
    QCOMPARE(log.messages().size(), 1);
    QVERIFY2(log.messages().first().startsWith(message), qPrintable(log.messages().first()));
}

void TestPeerLink::oneReconnectForTwoRequests()
{
    PeerEnd peer;
    QVERIFY(peer.listen());
    // The link's own delay is 1000 ms, well above the 100 ms asked for below, so the two can be
    // told apart.
    TcpClient link(QHostAddress::LocalHost, peer.port(), 60000, 60000, 1000);
    QSignalSpy connected(&link, &TcpClient::connected);
    link.reConnect();
    QVERIFY(connected.wait());
    const qintptr id = connected.first().at(0).value<qintptr>();

    // Three requests while one connection is live, two bound to its identifier and one not, have
    // to end in a single reconnection.
    link.reConnectTimeId(id, 100);
    link.reConnectTimeId(id, 100);
    link.reConnectTime(100);
    QVERIFY(peer.waitForConnections(2));
    // Four times the requested delay: a second timer left running would have made a third
    // connection by now.
    QTest::qWait(400);
    QCOMPARE(peer.sockets.size(), 2);
    QCOMPARE(connected.size(), 2);
}

void TestPeerLink::requestsForAnEarlierConnectionDoNothing()
{
    PeerEnd peer;
    QVERIFY(peer.listen());
    TcpClient link(QHostAddress::LocalHost, peer.port(), 60000, 60000, 50);
    QSignalSpy connected(&link, &TcpClient::connected);
    link.reConnect();
    QVERIFY(connected.wait());
    const qintptr old = connected.first().at(0).value<qintptr>();
    // Called on a live link, this gives up the connection and opens another, which leaves old as
    // an outdated identifier.
    link.reConnect();
    QVERIFY(connected.wait());
    const qintptr live = connected.at(1).at(0).value<qintptr>();
    QVERIFY(peer.waitForConnections(2));

    // Each of these names the earlier connection. If one were obeyed, "stale" would arrive ahead
    // of "fresh", the live link would close, or a third connection would appear after 10 ms.
    link.sendData(old, "stale", true);
    link.disConnectId(old);
    link.reConnectTimeId(old, 10);
    link.sendData(live, "fresh", true);
    QVERIFY(QTest::qWaitFor([&]() { return !peer.frames.at(1).isEmpty(); }, 5000));
    QTest::qWait(200);
    // Index 1 is the second connection; the exact list shows that "stale" did not reach it.
    QCOMPARE(peer.frames.at(1), QList<QByteArray>{"fresh"});
    QCOMPARE(link.connectionId(), live);
    QCOMPARE(peer.sockets.size(), 2);
}

void TestPeerLink::workerInItsThread()
{
    PeerEnd peer;
    QVERIFY(peer.listen());
    // The worker is deleted through the thread's finished signal, the thread itself by hand at the
    // end of the test.
    auto *thread = new QThread;
    auto *worker = new TcpClientThread;
    // Peer and intervals are set while the worker still belongs to the test's thread and before
    // process() can run.
    worker->setPeer(QHostAddress::LocalHost, peer.port());
    worker->setTimerIntervals(60000, 60000, 50);
    worker->moveToThread(thread);
    // The worker lives in the new thread by now, so process() runs there and not in the test's
    // thread.
    QObject::connect(thread, &QThread::started, worker, &TcpClientThread::process);
    QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    QSignalSpy connected(worker, &TcpClientThread::connected);
    QSignalSpy received(worker, &TcpClientThread::readyRead);
    QSignalSpy disconnected(worker, &TcpClientThread::disconnected);
    thread->start();

    // The worker's signals are emitted in the link thread, possibly before a wait would start.
    QVERIFY(QTest::qWaitFor([&]() { return connected.size() == 1; }, 5000));
    const qintptr id = connected.first().at(0).value<qintptr>();
    QCOMPARE(worker->connectionId(), id);
    QCOMPARE(worker->peerAddress(), QHostAddress(QHostAddress::LocalHost));
    QVERIFY(peer.waitForConnections(1));
    // Requests are made by emitting the worker's signals, not by calling into the link, which
    // belongs to the other thread.
    emit worker->signalSendData(id, "reply", false);
    QVERIFY(QTest::qWaitFor([&]() { return !peer.frames.at(0).isEmpty(); }, 5000));
    QCOMPARE(peer.frames.at(0).first(), QByteArray("reply"));
    peer.last()->write(TcpFrame::encode("request", true));
    QVERIFY(QTest::qWaitFor([&]() { return received.size() == 1; }, 5000));
    QCOMPARE(received.first().at(1).toByteArray(), QByteArray("request"));

    // A requested close differs from one by the peer: no reconnection follows by itself, though
    // the delay is just 50 ms.
    emit worker->signalDisConnect(id);
    QVERIFY(QTest::qWaitFor([&]() { return disconnected.size() == 1; }, 5000));
    QCOMPARE(worker->connectionId(), qintptr(0));
    // Closed on request: it stays closed until asked to connect again.
    QTest::qWait(200);
    QCOMPARE(peer.sockets.size(), 1);
    // The identifier is that of the closed connection and is still accepted, since no newer one
    // has taken its place.
    emit worker->signalReConnectTime(id, 10);
    QVERIFY(peer.waitForConnections(2));

    thread->quit();
    // The thread has to have ended before it is deleted; destroying a QThread that is still
    // running aborts the program.
    QVERIFY(thread->wait(5000));
    delete thread;
}

QTEST_GUILESS_MAIN(TestPeerLink)
#include "tst_peerlink.moc"
