// The channel clients against a scripted peer, over a local socket (CanalLocalSocket, as the server's
// local channel) and over TCP (CanalTcpSocket, as to Vintor): frame bytes, the reading loop with split,
// merged and damaged frames, registrations and announcements, reconnects, deletion, status texts, a
// temporary folder that holds no socket, and the TCP variant's keep-alive.

#include "AppPaths.h"
#include "CanalLocalSocket.h"
#include "CanalTcpSocket.h"
#include "ChannelControl.h"
#include "ChannelPeer.h"
#include "LocalFrame.h"
#include "LocalServerName.h"
#include "LogCapture.h"
#include "RawFrames.h"
#include "SocketLink.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

constexpr quint8 keyChannel = 3;

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// A consumer's link with what reached it.
struct Probe
{
    SocketLink link;
    QSignalSpy connectedSpy{&link, &SocketLink::connected};
    QSignalSpy disconnectedSpy{&link, &SocketLink::disconnected};
    QSignalSpy dataSpy{&link, &SocketLink::readyRead};

    QByteArray payload(int i) const { return dataSpy.at(i).at(0).toByteArray(); }
};

QString logName(ChannelPeer::Kind kind)
{
    return kind == ChannelPeer::Tcp ? QStringLiteral("CanalTcpSocket.log")
                                    : QStringLiteral("CanalLocalSocket.log");
}

void addKindRows()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("local") << int(ChannelPeer::Local);
    QTest::newRow("tcp") << int(ChannelPeer::Tcp);
}

// A peer listening, a client connected to it with a probe registered on channel 3, and the peer's
// announcement of channel 3 answered.
struct Rig
{
    explicit Rig(ChannelPeer::Kind kind) : peer(kind) {}

    bool open(bool announce = true)
    {
        if (!peer.listen())
            return false;
        client = peer.makeClient();
        client->slotReg(&probe.link, keyChannel);
        client->reconnect();
        if (!peer.waitForConnections(1) || !QTest::qWaitFor([&] { return client->isPeerConnected(); }, 5000))
            return false;
        if (announce) {
            peer.announce({keyChannel});
            return probe.connectedSpy.wait(5000) || probe.connectedSpy.size() == 1;
        }
        return true;
    }

    QStringList log() const { return journalTexts(logName(peer.kind())); }

    ChannelPeer peer;
    Probe probe;
    std::unique_ptr<CanalClient> client;
};

} // namespace

class TestCanalClients : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void frameBytes_data() { addKindRows(); }
    void frameBytes();
    void splitAndMergedFrames_data() { addKindRows(); }
    void splitAndMergedFrames();
    void damagedInput_data();
    void damagedInput();
    void payloadWithoutLinkIsDropped_data() { addKindRows(); }
    void payloadWithoutLinkIsDropped();
    void announcements_data() { addKindRows(); }
    void announcements();
    void linkRegisteredWhileDisconnected_data() { addKindRows(); }
    void linkRegisteredWhileDisconnected();
    void refusedRegistrations_data() { addKindRows(); }
    void refusedRegistrations();
    void replacedLink_data() { addKindRows(); }
    void replacedLink();
    void linkOfAnotherThread_data() { addKindRows(); }
    void linkOfAnotherThread();
    void lossAndReconnect_data() { addKindRows(); }
    void lossAndReconnect();
    void retriesWhilePeerAbsent_data() { addKindRows(); }
    void retriesWhilePeerAbsent();
    void deletionClosesTheConnection_data() { addKindRows(); }
    void deletionClosesTheConnection();
    void localStatusTexts();
    void socketFolderUnreachable_data();
    void socketFolderUnreachable();
    void tcpAttemptTexts();
    void keepAlivePeriods();
    void keepAliveAndSilence();

private:
    std::unique_ptr<QTemporaryDir> dir;
};

void TestCanalClients::init()
{
    // A fresh log folder for every case.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    AppPaths::setDataDir(dir->path());
}

void TestCanalClients::frameBytes()
{
    QFETCH(int, kind);
    Rig rig{ChannelPeer::Kind(kind)};
    QVERIFY(rig.open(false));
    // On connecting, the registration of channel 3 alone.
    QVERIFY(rig.peer.waitForPayloads(0, 1));
    QCOMPARE(rig.peer.bytes(), hex("bffa0700000000030000000103"));
    emit rig.probe.link.sendData(hex("05"));
    QVERIFY(QTest::qWaitFor([&] { return rig.peer.bytes().size() == 13 + 8; }, 5000));
    QCOMPARE(rig.peer.bytes().mid(13), hex("bffa020000000305"));
    QCOMPARE(rig.log(),
             QStringList({QString(20, QLatin1Char('=')),
                          kind == ChannelPeer::Tcp
                              ? QStringLiteral("Попытка подключиться: 127.0.0.1:%1.").arg(rig.peer.port())
                              : QStringLiteral("Попытка подключиться."),
                          QStringLiteral("Подключение установлено.")}));
}

void TestCanalClients::splitAndMergedFrames()
{
    QFETCH(int, kind);
    Rig rig{ChannelPeer::Kind(kind)};
    QVERIFY(rig.open());

    // Five header bytes, then the sixth, then the body one byte at a time: one delivery at the end.
    const QByteArray frame = LocalFrame::encode(keyChannel, "split payload");
    rig.peer.write(frame.left(5));
    QTest::qWait(50);
    rig.peer.write(frame.mid(5, 1));
    for (int i = 6; i < frame.size(); ++i) {
        QTest::qWait(5);
        QCOMPARE(rig.probe.dataSpy.size(), 0);
        rig.peer.write(frame.mid(i, 1));
    }
    QVERIFY(rig.probe.dataSpy.wait(5000));
    QCOMPARE(rig.probe.dataSpy.size(), 1);
    QCOMPARE(rig.probe.payload(0), QByteArray("split payload"));

    // Three frames in one write, an empty payload among them: all of them, in order.
    rig.peer.write(LocalFrame::encode(keyChannel, "one") + LocalFrame::encode(keyChannel, QByteArray()) +
                   LocalFrame::encode(keyChannel, "three"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.probe.dataSpy.size(), 4, 5000);
    QCOMPARE(rig.probe.payload(1), QByteArray("one"));
    QCOMPARE(rig.probe.payload(2), QByteArray());
    QCOMPARE(rig.probe.payload(3), QByteArray("three"));
    QVERIFY(rig.client->isPeerConnected());
    QCOMPARE(rig.peer.connections(), 1);
}

void TestCanalClients::damagedInput_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("bytes");
    for (const int kind : {int(ChannelPeer::Local), int(ChannelPeer::Tcp)}) {
        const char *name = kind == ChannelPeer::Tcp ? "tcp" : "local";
        QTest::addRow("%s, swapped marker", name) << kind << localFrameHeader(0xFA, 0xBF, 2) + hex("0305");
        QTest::addRow("%s, length 0", name)
            << kind << localFrameHeader(0xBF, 0xFA, 0) + LocalFrame::encode(keyChannel, "x");
        QTest::addRow("%s, length -1", name)
            << kind << localFrameHeader(0xBF, 0xFA, -1) + LocalFrame::encode(keyChannel, "x");
        QTest::addRow("%s, length above the bound", name)
            << kind << localFrameHeader(0xBF, 0xFA, LocalFrame::maxLength + 1);
    }
}

void TestCanalClients::damagedInput()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, bytes);
    Rig rig{ChannelPeer::Kind(kind)};
    QVERIFY(rig.open());

    QElapsedTimer clock;
    clock.start();
    rig.peer.write(bytes);
    QVERIFY(rig.probe.disconnectedSpy.wait(5000));
    QVERIFY(rig.log().contains(QStringLiteral("Данные повреждены.")));
    QVERIFY(rig.log().contains(QStringLiteral("Отключение.")));
    // Nothing of what followed the damage is delivered; the connection is opened again a second later.
    QCOMPARE(rig.probe.dataSpy.size(), 0);
    QVERIFY(rig.client->isReconnectPending());
    QVERIFY(rig.peer.waitForDisconnected(0));
    QVERIFY(rig.peer.waitForConnections(2, 5000));
    QVERIFY2(clock.elapsed() >= CanalClient::reconnectDelayMs - 100,
             qPrintable(QString::number(clock.elapsed())));
    rig.peer.announce({keyChannel});
    QTRY_COMPARE_WITH_TIMEOUT(rig.probe.connectedSpy.size(), 2, 5000);
    rig.peer.sendFrame(keyChannel, "after");
    QVERIFY(rig.probe.dataSpy.wait(5000));
    QCOMPARE(rig.probe.payload(0), QByteArray("after"));
}

void TestCanalClients::payloadWithoutLinkIsDropped()
{
    QFETCH(int, kind);
    Rig rig{ChannelPeer::Kind(kind)};
    QVERIFY(rig.open());
    rig.peer.sendFrame(7, "nobody");
    // A control message of another code is ignored as well.
    rig.peer.sendFrame(0, hex("05"));
    rig.peer.sendFrame(keyChannel, "mine");
    QVERIFY(rig.probe.dataSpy.wait(5000));
    QCOMPARE(rig.probe.dataSpy.size(), 1);
    QCOMPARE(rig.probe.payload(0), QByteArray("mine"));
    QVERIFY(rig.client->isPeerConnected());
    QCOMPARE(rig.peer.connections(), 1);
}

void TestCanalClients::announcements()
{
    QFETCH(int, kind);
    Rig rig{ChannelPeer::Kind(kind)};
    QVERIFY(rig.open(false));
    rig.peer.announce({1, keyChannel});
    QVERIFY(rig.probe.connectedSpy.wait(5000));
    QCOMPARE(rig.client->peerChannelSet(), QSet<quint8>({1, keyChannel}));
    // The same announcement again, and one without channel 3: no signal.
    rig.peer.announce({1, keyChannel});
    rig.peer.announce({1});
    QTRY_COMPARE_WITH_TIMEOUT(rig.client->peerChannelSet(), QSet<quint8>({1}), 5000);
    QCOMPARE(rig.probe.connectedSpy.size(), 1);
    // Channel 3 offered again: connected again.
    rig.peer.announce({1, keyChannel});
    QVERIFY(rig.probe.connectedSpy.wait(5000));
    QCOMPARE(rig.probe.connectedSpy.size(), 2);

    // A link registered after the announcement is told at once, and the new registration goes out.
    Probe late;
    const int before = int(rig.peer.payloads(0).size());
    rig.client->slotReg(&late.link, 1);
    QCOMPARE(late.connectedSpy.size(), 1);
    QVERIFY(rig.peer.waitForPayloads(0, before + 1));
    QCOMPARE(ChannelControl::decode(rig.peer.payloads(0).last()).channels, QSet<quint8>({1, keyChannel}));
    // A set that cannot be read whole empties the peer's channels.
    rig.peer.sendFrame(0, hex("0300000003"));
    QTRY_VERIFY_WITH_TIMEOUT(rig.client->peerChannelSet().isEmpty(), 5000);
    QCOMPARE(rig.probe.connectedSpy.size(), 2);
}

void TestCanalClients::linkRegisteredWhileDisconnected()
{
    QFETCH(int, kind);
    ChannelPeer peer{ChannelPeer::Kind(kind)};
    QVERIFY(peer.listen());
    auto client = peer.makeClient();
    Probe probe;
    client->slotReg(&probe.link, keyChannel);
    QCOMPARE(probe.connectedSpy.size(), 0);
    client->reconnect();
    QVERIFY(peer.waitForPayloads(0, 1));
    QCOMPARE(ChannelControl::decode(peer.payloads(0).first()).channels, QSet<quint8>({keyChannel}));
    QCOMPARE(probe.connectedSpy.size(), 0);
    peer.announce({keyChannel});
    QVERIFY(probe.connectedSpy.wait(5000));
}

void TestCanalClients::refusedRegistrations()
{
    QFETCH(int, kind);
    Rig rig{ChannelPeer::Kind(kind)};
    QVERIFY(rig.open());
    QVERIFY(rig.peer.waitForPayloads(0, 1));
    // Channel 0, the same link under another channel, and a null link: nothing changes, nothing is sent.
    Probe other;
    rig.client->slotReg(&other.link, 0);
    rig.client->slotReg(&rig.probe.link, 5);
    rig.client->slotReg(nullptr, 6);
    QVERIFY(!QTest::qWaitFor([&] { return rig.peer.payloads(0).size() > 1; }, 300));
    QCOMPARE(rig.client->channelOf(&other.link), quint8(0));
    QCOMPARE(rig.client->channelOf(&rig.probe.link), keyChannel);
    // What an unregistered link sends is dropped.
    emit other.link.sendData("dropped");
    emit rig.probe.link.sendData("sent");
    QVERIFY(rig.peer.waitForPayloads(keyChannel, 1));
    QCOMPARE(rig.peer.payloads(keyChannel), QList<QByteArray>({"sent"}));
    QVERIFY(rig.peer.payloads(5).isEmpty());
    QVERIFY(rig.peer.payloads(0).size() == 1);
}

void TestCanalClients::replacedLink()
{
    QFETCH(int, kind);
    Rig rig{ChannelPeer::Kind(kind)};
    QVERIFY(rig.open());
    Probe second;
    rig.client->slotReg(&second.link, keyChannel);
    QCOMPARE(second.connectedSpy.size(), 1);
    rig.peer.sendFrame(keyChannel, "to the new one");
    QVERIFY(second.dataSpy.wait(5000));
    QCOMPARE(rig.probe.dataSpy.size(), 0);
    emit rig.probe.link.sendData("old");
    emit second.link.sendData("new");
    QVERIFY(rig.peer.waitForPayloads(keyChannel, 1));
    QVERIFY(!rig.peer.waitForPayloads(keyChannel, 2, -1, 200));
    QCOMPARE(rig.peer.payloads(keyChannel), QList<QByteArray>({"new"}));
    // Registered again after being replaced, the first link sends once, not twice.
    rig.client->slotReg(&rig.probe.link, 4);
    emit rig.probe.link.sendData("once");
    QVERIFY(rig.peer.waitForPayloads(4, 1));
    QVERIFY(!rig.peer.waitForPayloads(4, 2, -1, 200));
}

void TestCanalClients::linkOfAnotherThread()
{
    QFETCH(int, kind);
    Rig rig{ChannelPeer::Kind(kind)};
    QVERIFY(rig.open());
    // A consumer in a worker thread registers through signalReg, which returns once it is done, and
    // sends through a queued connection.
    QThread worker;
    worker.start();
    SocketLink link;
    link.moveToThread(&worker);
    QSignalSpy connectedSpy(&link, &SocketLink::connected);
    std::atomic<bool> registered{false};
    QMetaObject::invokeMethod(
        &link,
        [&] {
            emit rig.client->signalReg(&link, 6);
            registered = rig.client->channelOf(&link) == 6;
            emit link.sendData("from the worker");
        },
        Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(registered, 5000);
    QVERIFY(rig.peer.waitForPayloads(6, 1));
    QCOMPARE(rig.peer.payloads(6).first(), QByteArray("from the worker"));
    rig.peer.announce({keyChannel, 6});
    QTRY_COMPARE_WITH_TIMEOUT(connectedSpy.size(), 1, 5000);
    QThread *main = thread();
    QMetaObject::invokeMethod(
        &link, [&] { link.moveToThread(main); }, Qt::BlockingQueuedConnection);
    worker.quit();
    worker.wait();
}

void TestCanalClients::lossAndReconnect()
{
    QFETCH(int, kind);
    Rig rig{ChannelPeer::Kind(kind)};
    QVERIFY(rig.open());
    QElapsedTimer clock;
    clock.start();
    rig.peer.close();
    QVERIFY(rig.probe.disconnectedSpy.wait(5000));
    QCOMPARE(rig.probe.disconnectedSpy.size(), 1);
    QVERIFY(rig.log().contains(QStringLiteral("Отключение.")));
    QVERIFY(!rig.client->isPeerConnected());
    QVERIFY(rig.client->peerChannelSet().isEmpty());
    // The peer is back where it was: the client finds it a second later, and the link once the channel
    // is announced again.
    QVERIFY(rig.peer.listen());
    QVERIFY(rig.peer.waitForConnections(2, 5000));
    QVERIFY(clock.elapsed() >= CanalClient::reconnectDelayMs - 100);
    rig.peer.announce({keyChannel});
    QTRY_COMPARE_WITH_TIMEOUT(rig.probe.connectedSpy.size(), 2, 5000);
}

void TestCanalClients::retriesWhilePeerAbsent()
{
    QFETCH(int, kind);
    ChannelPeer peer{ChannelPeer::Kind(kind)};
    QVERIFY(peer.listen());
    auto client = peer.makeClient();
    peer.close();
    client->reconnect();
    QTRY_VERIFY_WITH_TIMEOUT(client->isReconnectPending(), 5000);
    // More errors while a reconnect is pending schedule nothing more: one attempt a second.
    for (int i = 0; i < 5; ++i)
        QMetaObject::invokeMethod(client.get(), "reconnectTime");
    QTest::qWait(2600);
    const QStringList attempts =
        journalTexts(logName(peer.kind())).filter(QStringLiteral("Попытка подключиться"));
    QVERIFY2(attempts.size() >= 2 && attempts.size() <= 4, qPrintable(attempts.join(QLatin1Char('\n'))));
    QVERIFY(!journalTexts(logName(peer.kind())).contains(QStringLiteral("Отключение.")));
}

void TestCanalClients::deletionClosesTheConnection()
{
    QFETCH(int, kind);
    Rig rig{ChannelPeer::Kind(kind)};
    QVERIFY(rig.open());
    rig.client.reset();
    QCOMPARE(rig.probe.disconnectedSpy.size(), 1);
    QCOMPARE(rig.log().last(), QStringLiteral("Отключение."));
    QVERIFY(rig.peer.waitForDisconnected());
    QTest::qWait(CanalClient::reconnectDelayMs + 200);
    QCOMPARE(rig.peer.connections(), 1);
    QCOMPARE(rig.probe.disconnectedSpy.size(), 1);
}

void TestCanalClients::localStatusTexts()
{
    ChannelPeer peer(ChannelPeer::Local);
    QVERIFY(peer.listen());
    CanalLocalSocket client;
    client.setServerName(peer.serverName());
    QSignalSpy texts(&client, &CanalLocalSocket::signalStrState);
    client.reconnect();
    QVERIFY(peer.waitForConnections(1));
    QTRY_COMPARE_WITH_TIMEOUT(texts.size(), 2, 5000);
    peer.write(localFrameHeader(0xFA, 0xBF, 2));
    QTRY_COMPARE_WITH_TIMEOUT(texts.size(), 4, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(texts.size(), 6, 5000);
    QStringList seen;
    for (const QList<QVariant> &args : std::as_const(texts))
        seen.append(args.at(0).toString());
    QCOMPARE(
        seen,
        QStringList({QStringLiteral("Попытка подключиться."), QStringLiteral("Подключение установлено."),
                     QStringLiteral("Данные повреждены."), QStringLiteral("Отключение."),
                     QStringLiteral("Попытка подключиться."), QStringLiteral("Подключение установлено.")}));
    // Without an open log the texts are only signalled.
    QVERIFY(journalTexts(QStringLiteral("CanalLocalSocket.log")).isEmpty());
}

void TestCanalClients::socketFolderUnreachable_data()
{
    QTest::addColumn<QString>("cause");
    QTest::newRow("TMPDIR not there") << "missing";
    QTest::newRow("a file in the folder's place") << "file";
    QTest::newRow("too long for a socket") << "long";
}

// Where the server's socket cannot be for its folder, the client says why once, with the fix, however
// often it tries, and tries no socket elsewhere; done as it says, it connects.
void TestCanalClients::socketFolderUnreachable()
{
    QFETCH(QString, cause);
    QTemporaryDir base;
    const QString name =
        localServerName(QStringLiteral("/opt/torv-%1").arg(QCoreApplication::applicationPid()));
    const QString fix = QStringLiteral("запустите программу с той временной папкой, в которой сервер создаёт "
                                       "свой сокет (обычно TMPDIR=/tmp)");
    QString tmp;
    QString good;
    QString said;
    if (cause == QLatin1String("missing")) {
        tmp = base.filePath(QStringLiteral("нет"));
        good = tmp;
        said =
            QStringLiteral("временная папка %1 не существует (No such file or directory), и сокет локального "
                           "канала найти негде: ")
                .arg(tmp) +
            fix;
    } else if (cause == QLatin1String("file")) {
        tmp = base.filePath(QStringLiteral("file"));
        good = base.filePath(QStringLiteral("folder"));
        QFile file(tmp);
        QVERIFY(file.open(QIODevice::WriteOnly));
        said =
            QStringLiteral("временная папка %1 не папка, и сокет локального канала найти негде: ").arg(tmp) +
            fix;
    } else {
        // One byte more than a socket's address takes.
        const int limit = localSocketPathLimit();
        const int fill = limit - int(name.size()) - 1 - int(QFile::encodeName(base.path()).size());
        if (fill < 2)
            QSKIP("the test's temporary folder is too long to make one of the length a socket allows");
        tmp = base.filePath(QString(fill, QLatin1Char('t')));
        good = tmp.chopped(1);
        QVERIFY(QDir().mkpath(tmp));
        said =
            QStringLiteral("временная папка %1 слишком длинная для сокета локального канала: путь сокета %2 "
                           "занимает %3 байт, а путь локального сокета не длиннее %4; ")
                .arg(tmp, tmp + QLatin1Char('/') + name)
                .arg(limit + 1)
                .arg(limit) +
            fix;
    }
    const QByteArray before = qgetenv("TMPDIR");
    const auto restore = qScopeGuard([&] { qputenv("TMPDIR", before); });
    qputenv("TMPDIR", QFile::encodeName(tmp));

    CanalLocalSocket client;
    client.setServerName(name);
    QSignalSpy texts(&client, &CanalLocalSocket::signalStrState);
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(said));
    client.reconnect();
    const auto count = [&](const QString &text) {
        qsizetype found = 0;
        for (const QList<QVariant> &args : std::as_const(texts))
            found += args.at(0).toString() == text ? 1 : 0;
        return found;
    };
    QTRY_VERIFY_WITH_TIMEOUT(count(QStringLiteral("Попытка подключиться.")) >= 3, 10000);
    QCOMPARE(count(said), 1);
    QVERIFY(!client.isPeerConnected());

    // The server's folder given.
    QVERIFY(QDir().mkpath(good));
    qputenv("TMPDIR", QFile::encodeName(good));
    QLocalServer server;
    QVERIFY(server.listen(name));
    QTRY_VERIFY_WITH_TIMEOUT(client.isPeerConnected(), 10000);
    QCOMPARE(server.fullServerName(), QFileInfo(good).canonicalFilePath() + QLatin1Char('/') + name);
}

void TestCanalClients::tcpAttemptTexts()
{
    CanalTcpSocket client;
    client.openLog(QStringLiteral("CanalTcpSocket.log"));
    // An address text that is no address: every attempt fails, once a second.
    client.setPeer(QHostAddress(QStringLiteral("657.711.843.346")), 40000);
    client.reconnect();
    QVERIFY(waitForJournal(QStringLiteral("CanalTcpSocket.log"),
                           QStringLiteral("Попытка подключиться: :40000."), 2, 5000));
    QVERIFY(!client.isPeerConnected());
    QCOMPARE(client.peerAddress(), QHostAddress());
}

void TestCanalClients::keepAlivePeriods()
{
    Rig rig(ChannelPeer::Tcp);
    QVERIFY(rig.open(false));
    auto *tcp = static_cast<CanalTcpSocket *>(rig.client.get());
    QCOMPARE(tcp->keepAlivePeriod(), CanalTcpSocket::defaultKeepAlivePeriodMs);
    QCOMPARE(tcp->keepAliveTick(), CanalTcpSocket::defaultKeepAlivePeriodMs / 2);
    rig.peer.announce({keyChannel}, 20000);
    QVERIFY(rig.probe.connectedSpy.wait(5000));
    QTRY_COMPARE_WITH_TIMEOUT(tcp->keepAlivePeriod(), 20000, 5000);
    QCOMPARE(tcp->keepAliveTick(), 10000);
    // 4000 and less, or no period at all: ignored.
    rig.peer.announce({keyChannel}, 4000);
    rig.peer.announce({keyChannel, 1});
    QTRY_COMPARE_WITH_TIMEOUT(tcp->peerChannelSet(), QSet<quint8>({1, keyChannel}), 5000);
    QCOMPARE(tcp->keepAlivePeriod(), 20000);
    QCOMPARE(tcp->keepAliveTick(), 10000);
    // Kept across a reconnect.
    rig.peer.write(localFrameHeader(0xFA, 0xBF, 2));
    QVERIFY(rig.peer.waitForConnections(2, 5000));
    QTRY_VERIFY_WITH_TIMEOUT(tcp->isPeerConnected(), 5000);
    QCOMPARE(tcp->keepAliveTick(), 10000);
}

void TestCanalClients::keepAliveAndSilence()
{
    // Two clients side by side with the shortest legal period (a tick of 2 s): one peer keeps talking,
    // the other falls silent after its announcement and one more frame.
    const qint32 period = CanalTcpSocket::shortestKeepAlivePeriodMs + 2;
    Rig chatty(ChannelPeer::Tcp);
    Rig silent(ChannelPeer::Tcp);
    QVERIFY(chatty.open(false));
    QVERIFY(silent.open(false));
    chatty.peer.announce({keyChannel}, period);
    silent.peer.announce({keyChannel}, period);
    QTRY_COMPARE_WITH_TIMEOUT(static_cast<CanalTcpSocket *>(silent.client.get())->keepAlivePeriod(), period,
                              5000);
    // The new period restarts the ticks: the peer owes a frame in each period from now on.
    QElapsedTimer clock;
    clock.start();
    silent.peer.sendFrame(0, ChannelControl::keepAliveMessage());

    QTimer talk;
    connect(&talk, &QTimer::timeout, this,
            [&] { chatty.peer.sendFrame(0, ChannelControl::keepAliveMessage()); });
    talk.start(500);
    // The silent peer passes the check one period later and fails the next one.
    QTest::qWait(period + 800);
    QVERIFY(silent.client->isPeerConnected());
    QVERIFY(silent.probe.disconnectedSpy.wait(15000));
    const qint64 closedAt = clock.elapsed();
    QVERIFY2(closedAt >= 2 * period - 1500 && closedAt <= 2 * period + 2500,
             qPrintable(QString::number(closedAt)));
    QVERIFY(silent.log().contains(QStringLiteral("Отключение.")));
    QVERIFY(!silent.log().contains(QStringLiteral("Данные повреждены.")));
    QVERIFY(silent.peer.waitForConnections(2, 5000));

    // The idle client with a chatty peer stays connected and sends one keep-alive per period.
    QCOMPARE(chatty.peer.connections(), 1);
    QVERIFY(chatty.client->isPeerConnected());
    const QList<QByteArray> control = chatty.peer.payloads(0);
    const int keepAlives = int(control.count(ChannelControl::keepAliveMessage()));
    QVERIFY2(keepAlives >= 1 && keepAlives <= 3, qPrintable(QString::number(keepAlives)));
    QVERIFY(chatty.peer.bytes().contains(hex("bffa020000000000")));
    // A client that sends frames of its own sends no keep-alive meanwhile.
    QTimer send;
    connect(&send, &QTimer::timeout, this, [&] { emit chatty.probe.link.sendData("busy"); });
    send.start(300);
    const int before = int(chatty.peer.payloads(0).count(ChannelControl::keepAliveMessage()));
    QTest::qWait(period + 500);
    QCOMPARE(int(chatty.peer.payloads(0).count(ChannelControl::keepAliveMessage())), before);
    QVERIFY(chatty.client->isPeerConnected());
}

QTEST_GUILESS_MAIN(TestCanalClients)
#include "tst_canalclients.moc"
