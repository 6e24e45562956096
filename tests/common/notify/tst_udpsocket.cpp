/*
 * Checks UdpSocket against a plain QUdpSocket over the loopback address, in both directions. When
 * UdpSocket sends, the peer binds first and its port is the target; when it receives,
 * freeUdpPort() finds a port, UdpSocket binds it and the peer writes there. Arrivals are seen only
 * while the event loop runs, so the tests wait with a signal spy or the QTRY macros instead of
 * looking once.
 */
#include "UdpSocket.h"

#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

namespace {

// Binding to port 0 lets the system choose. The probe closes on return, which frees the port for
// the caller to bind; 0 means that the bind failed.
quint16 freeUdpPort()
{
    QUdpSocket probe;
    return probe.bind(QHostAddress::LocalHost, 0) ? probe.localPort() : 0;
}

} // namespace

class TestUdpSocket : public QObject
{
    Q_OBJECT
private slots:
    void sendsUtf8Datagrams_data();
    void sendsUtf8Datagrams();
    void receivesDatagrams_data();
    void receivesDatagrams();
    void noProxyOnTheWay();
};

void TestUdpSocket::sendsUtf8Datagrams_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QByteArray>("bytes"); // empty: nothing may arrive
    QTest::newRow("ok") << QStringLiteral("ok") << QStringLiteral("127.0.0.1") << QByteArray("\x6F\x6B");
    QTest::newRow("cyrillic") << QStringLiteral("Тревога") << QStringLiteral("127.0.0.1")
                              << QStringLiteral("Тревога").toUtf8();
    // Only a literal address is accepted: a name is not resolved, even localhost, and nothing is
    // sent.
    QTest::newRow("host name, no lookup")
        << QStringLiteral("ok") << QStringLiteral("localhost") << QByteArray();
}

void TestUdpSocket::sendsUtf8Datagrams()
{
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(QByteArray, bytes);
    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
    // The spy is set up before the write, so a quick arrival cannot be missed.
    QSignalSpy arrived(&peer, &QUdpSocket::readyRead);

    UdpSocket socket; // never bound: the system picks the source port
    socket.writeDatagram(text, host, peer.localPort());
    if (bytes.isEmpty()) {
        // wait() returns false when the time runs out, so this row passes only after 300 ms of
        // silence.
        QVERIFY(!arrived.wait(300));
        QVERIFY(!peer.hasPendingDatagrams());
        return;
    }
    QTRY_VERIFY(peer.hasPendingDatagrams());
    const QNetworkDatagram datagram = peer.receiveDatagram();
    QCOMPARE(datagram.data(), bytes);
    // One call makes exactly one datagram.
    QVERIFY(!peer.hasPendingDatagrams());
}

void TestUdpSocket::noProxyOnTheWay()
{
    // A program-wide proxy that nothing answers at: the scripts' datagrams go straight out anyway.
    const quint16 deadPort = freeUdpPort();
    QVERIFY(deadPort);
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), deadPort));
    // The application proxy is shared by the whole process. The guard resets it even when a failed
    // check returns early, so later tests do not inherit the dead one.
    const auto restore = qScopeGuard([] { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); });
    QUdpSocket peer;
    // The peer would pick up the application proxy too, and its bind would then go through the
    // dead port.
    peer.setProxy(QNetworkProxy::NoProxy);
    QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
    UdpSocket socket;
    socket.writeDatagram(QStringLiteral("Тревога"), QStringLiteral("127.0.0.1"), peer.localPort());
    QTRY_VERIFY(peer.hasPendingDatagrams());
    QCOMPARE(peer.receiveDatagram().data(), QStringLiteral("Тревога").toUtf8());
}

void TestUdpSocket::receivesDatagrams_data()
{
    QTest::addColumn<QList<QByteArray>>("datagrams");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("utf-8") << QList<QByteArray>{QStringLiteral("Снять с охраны").toUtf8()}
                           << QStringList{QStringLiteral("Снять с охраны")};
    // The literal is split because \xFFb would be read as one hex escape. The stray byte becomes
    // U+FFFD and its neighbours survive.
    QTest::newRow("not utf-8") << QList<QByteArray>{QByteArray("a\xFF"
                                                               "b")}
                               << QStringList{QStringLiteral("a\uFFFDb")};
    // A datagram without bytes still counts: one signal with an empty text.
    QTest::newRow("empty") << QList<QByteArray>{QByteArray()} << QStringList{QString()};
    QTest::newRow("two together") << QList<QByteArray>{"first", "second"}
                                  << QStringList{QStringLiteral("first"), QStringLiteral("second")};
}

void TestUdpSocket::receivesDatagrams()
{
    QFETCH(QList<QByteArray>, datagrams);
    QFETCH(QStringList, texts);
    const quint16 port = freeUdpPort();
    QVERIFY(port != 0);
    UdpSocket socket;
    QSignalSpy received(&socket, &UdpSocket::readDatagram);
    socket.bind(port);

    QUdpSocket peer;
    // The event loop does not run between these writes, so in the "two together" row both
    // datagrams can be waiting when the socket first reads, and each must still get its own
    // signal.
    for (const QByteArray &datagram : std::as_const(datagrams))
        QCOMPARE(peer.writeDatagram(datagram, QHostAddress::LocalHost, port), qint64(datagram.size()));
    // The sizes must match before the loop below indexes the spy. Argument 0 of the signal is the
    // text, argument 1 the sender's address.
    QTRY_COMPARE(received.size(), texts.size());
    for (int i = 0; i < texts.size(); ++i) {
        QCOMPARE(received.at(i).at(0).toString(), texts[i]);
        QCOMPARE(received.at(i).at(1).toString(), QStringLiteral("127.0.0.1"));
    }
}

// Sockets need an event loop but no window system, so a core application is enough.
QTEST_GUILESS_MAIN(TestUdpSocket)
#include "tst_udpsocket.moc"
