/*
 * Checks the local socket server that passes framed messages between clients and in-process links,
 * each registered on a channel number. A client's frame reaches the link of its channel as
 * readyRead with a connection id and the payload, and the link answers by emitting sendData with
 * that id. Channel 0 carries the sets of channels that each side announces to the other. Each test
 * gets a fresh server on a socket named after its own temporary folder, with links on channels 1
 * and 3. Results arrive asynchronously, so tests wait for them, and often show that a frame was
 * dropped by sending another one after it.
 */
#include "AppPaths.h"
#include "CanalLocalServer.h"
#include "ChannelControl.h"
#include "LocalChannelClient.h"
#include "LocalFrame.h"
#include "LocalServerName.h"
#include "LogCapture.h"
#include "Logging.h"
#include "RawFrames.h"
#include "ServerLink.h"

#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QStringList journalLines()
{
    return journalTexts(QStringLiteral("CanalLocalServer.log"));
}

// Leaves a socket file behind as a server that died does: bound, listening, closed, never unlinked.
bool makeStaleSocket(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating zero, hence >= and not >. With the 108 bytes that
    // Linux gives sun_path, 107 is the longest name that passes. The zero itself comes from the
    // initialisation of address, as the copy below leaves it out.
    if (size_t(name.size()) >= sizeof(address.sun_path))
        return false;
    memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    // The descriptor is closed whether or not this works. Closing does not remove the path, which
    // is what leaves the stale file.
    const bool bound =
        ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 && ::listen(fd, 1) == 0;
    ::close(fd);
    return bound && QFile::exists(path);
}

// A link that lives in a thread of its own and registers from there.
class ThreadLink : public QObject
{
    Q_OBJECT
public:
    // A plain member without a parent, so moving the ThreadLink to a thread does not take it
    // along: the test has to move both.
    ServerLink link;
    CanalLocalServer *server = nullptr;

public slots:
    // Emits the server's signal from the worker's thread, where the other tests call slotReg
    // directly from the thread that made the server.
    void registerOn(uchar channel) { emit server->signalReg(&link, channel); }
    void send(qintptr id, const QByteArray &payload) { emit link.sendData(id, payload); }
};

} // namespace

class TestLocalChannel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void serverName_data();
    void serverName();
    void frameEncoding();

    void announcesChannelsOnConnect();
    void routesSplitAndMergedFrames();
    void damagedFrameClosesOnlyItsConnection_data();
    void damagedFrameClosesOnlyItsConnection();
    void dropsFramesWithoutLink();
    void announcementsStartChannels();
    void closeTellsEveryLink();
    void registrationRules();
    void registrationReachesConnectedClients();
    void linkInAnotherThread();
    void socketExcludesOtherUsers();
    void staleSocketIsReplaced();
    void liveSocketIsKept();

private:
    // Returns whether the server listens after the first attempt. False is not final: the server
    // goes on retrying at the interval set here, which liveSocketIsKept relies on.
    bool start(CanalLocalServer &server, const QString &name);
    QString socketName() const;

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<CanalLocalServer> server;
    std::unique_ptr<ServerLink> monitor;
    std::unique_ptr<ServerLink> keys;
};

// The data folder is set before start() opens the journal. The links are registered only once the
// server listens, and the tests count on {1, 3} as the set it announces.
void TestLocalChannel::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    AppPaths::setDataDir(dir->path());
    server = std::make_unique<CanalLocalServer>();
    monitor = std::make_unique<ServerLink>();
    keys = std::make_unique<ServerLink>();
    QVERIFY(start(*server, socketName()));
    server->slotReg(monitor.get(), 1);
    server->slotReg(keys.get(), 3);
}

// Takes things down in the reverse of the order in which init() made them. A test may have reset
// some of them already, which does no harm here.
void TestLocalChannel::cleanup()
{
    keys.reset();
    monitor.reset();
    server.reset();
    dir.reset();
}

QString TestLocalChannel::socketName() const
{
    return localServerName(dir->path());
}

bool TestLocalChannel::start(CanalLocalServer &channel, const QString &name)
{
    channel.openJournal();
    channel.setServerName(name);
    // Milliseconds. Kept short so that a test can sit through several retries in a fraction of a
    // second.
    channel.setRetryInterval(50);
    channel.reStartServer();
    return channel.isListening();
}

void TestLocalChannel::serverName_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    // Digests computed independently (SHA3-256 of the upper-cased UTF-8 path).
    QTest::newRow("windows folder")
        << QStringLiteral("C:/Program Files/X")
        << QStringLiteral("db4e50425d4c1722d608d0ea310057405a62952cc4e2f54d6b26f0551d40ce8620db");
    QTest::newRow("cyrillic folder")
        << QStringLiteral("/opt/torv/Сервер")
        << QStringLiteral("db71b5a5e49650994755848e7c849dadedb91cbdcef6cc673bda1a1b423bf0ee1edb");
}

void TestLocalChannel::serverName()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QCOMPARE(localServerName(folder), name);
    // The path is upper-cased before hashing, so its spelling in lower case must give the same
    // name, for Cyrillic letters too.
    QCOMPARE(localServerName(folder.toLower()), name);
    // The 64 hex digits of a SHA3-256 digest, with "db" before and after them.
    QCOMPARE(name.size(), 68);
}

void TestLocalChannel::frameEncoding()
{
    // Marker BF FA, then the length as four bytes, lowest first, then the channel and the payload.
    // The length counts the channel byte: one byte of payload gives 2.
    QCOMPARE(LocalFrame::encode(3, QByteArray("\x05", 1)), QByteArray::fromHex("bffa020000000305"));
    ChannelControl control;
    control.channels = {3, 1};
    // Here the count has its highest byte first, unlike the frame length. The channels come out in
    // ascending order although a QSet has none, so equal sets encode to equal bytes.
    QCOMPARE(control.encode(), QByteArray::fromHex("03000000020103"));
    // Bytes that cannot be read as a set give an empty set, not a partial one.
    QCOMPARE(ChannelControl::decode(QByteArray::fromHex("0300000002010")).channels, QSet<quint8>());
    QCOMPARE(ChannelControl::decode(QByteArray::fromHex("03000000020103")).channels, QSet<quint8>({1, 3}));
}

void TestLocalChannel::announcesChannelsOnConnect()
{
    LocalChannelClient client;
    QVERIFY(client.connectTo(socketName()));
    const auto channels = client.waitForAnnouncement();
    QVERIFY(channels);
    QCOMPARE(*channels, QSet<quint8>({1, 3}));
    QVERIFY(journalLines().contains(QStringLiteral("Запущен сервер локальных подключений.")));
    QVERIFY(QTest::qWaitFor([] {
        return journalLines()
                   .filter(QRegularExpression(QStringLiteral("^Подключение установлено: <\\d+>\\.$")))
                   .size() == 1;
    }));
}

void TestLocalChannel::routesSplitAndMergedFrames()
{
    QSignalSpy frames(keys.get(), &ServerLink::readyRead);
    LocalChannelClient client;
    QVERIFY(client.connectTo(socketName()));
    QVERIFY(client.waitForAnnouncement());

    const QByteArray first = LocalFrame::encode(3, "first");
    // Marker and length take six bytes. Five stop inside the length field, the sixth completes it
    // with channel and payload still to come, and neither piece may produce a frame.
    client.sendRaw(first.left(5));
    QTest::qWait(50);
    QCOMPARE(frames.size(), 0);
    client.sendRaw(first.mid(5, 1));
    QTest::qWait(50);
    QCOMPARE(frames.size(), 0);
    // The rest of the first frame and two whole ones in a single write must come out as three
    // separate signals, in order. The last has no payload, so its length is 1, the smallest that
    // is valid.
    client.sendRaw(first.mid(6) + LocalFrame::encode(3, "second") + LocalFrame::encode(3, QByteArray()));
    QVERIFY(QTest::qWaitFor([&] { return frames.size() == 3; }));
    QCOMPARE(frames.at(0).at(1).toByteArray(), QByteArray("first"));
    QCOMPARE(frames.at(1).at(1).toByteArray(), QByteArray("second"));
    QCOMPARE(frames.at(2).at(1).toByteArray(), QByteArray());
    QCOMPARE(frames.at(0).at(0), frames.at(1).at(0));

    // Replies go back framed on the link's channel.
    emit keys->sendData(frames.at(0).at(0).value<qintptr>(), "answer");
    QCOMPARE(client.waitFor(3), std::optional<QByteArray>("answer"));
}

void TestLocalChannel::damagedFrameClosesOnlyItsConnection_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("badLength");
    // The length is valid here, so the marker alone is at fault. This case expects no critical
    // message, only the journal line that all the cases share.
    QTest::newRow("swapped marker") << localFrameHeader(0xFA, 0xBF, 2) << false;
    // Zero is invalid because the length includes the channel byte.
    QTest::newRow("zero length") << localFrameHeader(0xBF, 0xFA, 0) << true;
    QTest::newRow("negative length") << localFrameHeader(0xBF, 0xFA, -1) << true;
    QTest::newRow("huge length") << localFrameHeader(0xBF, 0xFA, 0x7FFFFFFF) << true;
    QTest::newRow("just above the bound") << localFrameHeader(0xBF, 0xFA, LocalFrame::maxLength + 1) << true;
}

void TestLocalChannel::damagedFrameClosesOnlyItsConnection()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, badLength);
    QSignalSpy closed(keys.get(), &ServerLink::delConnection);
    QSignalSpy frames(keys.get(), &ServerLink::readyRead);
    LocalChannelClient good;
    LocalChannelClient bad;
    QVERIFY(good.connectTo(socketName()));
    QVERIFY(bad.connectTo(socketName()));
    QVERIFY(good.waitForAnnouncement());
    QVERIFY(bad.waitForAnnouncement());

    // An expected message that never comes fails the test, so it is announced only for the cases
    // that log one.
    if (badLength)
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression(QStringLiteral("^\\[CanalLocalServer\\] Bad frame length")));
    // The good frame sent right behind the damaged bytes must be lost with the connection: the
    // server does not search for the next marker.
    bad.sendRaw(bytes + LocalFrame::encode(3, "after"));
    QVERIFY(bad.waitForDisconnected());
    QVERIFY(QTest::qWaitFor([&] { return closed.size() == 1; }));
    const qintptr id = closed.at(0).at(0).value<qintptr>();
    QCOMPARE(frames.size(), 0);
    QVERIFY(journalLines().contains(QStringLiteral("Данные повреждены: <%1>.").arg(id)));
    QVERIFY(journalLines().contains(QStringLiteral("Отключение: %1.").arg(id)));

    good.send(3, "still served");
    QVERIFY(QTest::qWaitFor([&] { return frames.size() == 1; }));
    QCOMPARE(frames.at(0).at(1).toByteArray(), QByteArray("still served"));
    QVERIFY(server->isListening());
}

void TestLocalChannel::dropsFramesWithoutLink()
{
    QSignalSpy frames(keys.get(), &ServerLink::readyRead);
    LocalChannelClient client;
    QVERIFY(client.connectTo(socketName()));
    QVERIFY(client.waitForAnnouncement());
    // Frames of one connection are handled in order, so once "somebody" has arrived, the frame for
    // channel 7, which has no link, has already been dropped.
    client.send(7, "nobody");
    client.send(3, "somebody");
    QVERIFY(QTest::qWaitFor([&] { return frames.size() == 1; }));
    QCOMPARE(frames.at(0).at(1).toByteArray(), QByteArray("somebody"));
    QVERIFY(client.isConnected());
}

void TestLocalChannel::announcementsStartChannels()
{
    QSignalSpy monitorNew(monitor.get(), &ServerLink::newConnection);
    QSignalSpy keysNew(keys.get(), &ServerLink::newConnection);
    QSignalSpy keyFrames(keys.get(), &ServerLink::readyRead);
    LocalChannelClient client;
    QVERIFY(client.connectTo(socketName()));
    QVERIFY(client.waitForAnnouncement());

    // A channel starts when it appears in a client's set and was not in the previous one. The
    // first {1, 3} starts both, its repetition starts nothing, {3} withdraws channel 1, and the
    // last {1, 3} starts channel 1 again. That makes two starts for monitor and one for keys.
    client.announce({1, 3});
    QVERIFY(QTest::qWaitFor([&] { return monitorNew.size() == 1 && keysNew.size() == 1; }));
    client.announce({1, 3});
    client.announce({3});
    client.announce({1, 3});
    client.send(3, "marker");
    QVERIFY(QTest::qWaitFor([&] { return keyFrames.size() == 1; }));
    QCOMPARE(monitorNew.size(), 2);
    QCOMPARE(keysNew.size(), 1);
    // The server never answers an announcement.
    QVERIFY(client.quietFor(0, 50));

    // An unreadable set counts as empty: channel 1 starts again on the next announcement.
    client.send(0, QByteArray::fromHex("0300000002"));
    // Had the unreadable bytes been ignored, {1, 3} would still stand and this would start
    // nothing.
    client.announce({1});
    QVERIFY(QTest::qWaitFor([&] { return monitorNew.size() == 3; }));
    QCOMPARE(keysNew.size(), 1);
}

void TestLocalChannel::closeTellsEveryLink()
{
    QSignalSpy monitorClosed(monitor.get(), &ServerLink::delConnection);
    QSignalSpy keysClosed(keys.get(), &ServerLink::delConnection);
    QSignalSpy keysNew(keys.get(), &ServerLink::newConnection);
    LocalChannelClient client;
    QVERIFY(client.connectTo(socketName()));
    QVERIFY(client.waitForAnnouncement());
    // Only channel 3 is announced, yet the link on channel 1 is also told of the close, with the
    // same id. A link can therefore get delConnection for an id it never saw in newConnection.
    client.announce({3});
    QVERIFY(QTest::qWaitFor([&] { return keysNew.size() == 1; }));
    client.close();
    QVERIFY(QTest::qWaitFor([&] { return monitorClosed.size() == 1 && keysClosed.size() == 1; }));
    QCOMPARE(monitorClosed.at(0).at(0), keysNew.at(0).at(0));
    QCOMPARE(server->connectionCount(), 0);

    // Ids are never handed out again.
    QVERIFY(client.connectTo(socketName()));
    client.announce({3});
    QVERIFY(QTest::qWaitFor([&] { return keysNew.size() == 2; }));
    QVERIFY(keysNew.at(1).at(0).value<qintptr>() > keysNew.at(0).at(0).value<qintptr>());
}

void TestLocalChannel::registrationRules()
{
    ServerLink replacement;
    QSignalSpy frames(monitor.get(), &ServerLink::readyRead);
    QSignalSpy replacementFrames(&replacement, &ServerLink::readyRead);
    // Channel 0 belongs to the announcements, so this registration is refused. The link stays free
    // and can register on channel 1 below.
    server->slotReg(&replacement, 0);
    server->slotReg(monitor.get(), 5); // registered already
    LocalChannelClient client;
    QVERIFY(client.connectTo(socketName()));
    QCOMPARE(client.waitForAnnouncement(), std::optional<QSet<quint8>>({1, 3}));

    // Registering on a taken channel displaces the link that held it. The set is announced again
    // even though it has not changed.
    server->slotReg(&replacement, 1);
    QCOMPARE(client.waitForAnnouncement(), std::optional<QSet<quint8>>({1, 3}));
    client.send(1, "to the new one");
    QVERIFY(QTest::qWaitFor([&] { return replacementFrames.size() == 1; }));
    QCOMPARE(frames.size(), 0);
    const qintptr id = replacementFrames.at(0).at(0).value<qintptr>();
    // Sent first on purpose: if the displaced link could still reach the client, its text would be
    // the first to arrive.
    emit monitor->sendData(id, "from the old one");
    emit replacement.sendData(id, "from the new one");
    QCOMPARE(client.waitFor(1), std::optional<QByteArray>("from the new one"));
    QVERIFY(client.quietFor(1, 50));

    // A link destroyed while registered: its channel is still announced, its frames are dropped.
    keys.reset();
    LocalChannelClient late;
    QVERIFY(late.connectTo(socketName()));
    QCOMPARE(late.waitForAnnouncement(), std::optional<QSet<quint8>>({1, 3}));
    late.send(3, "lost");
    late.send(1, "kept");
    QVERIFY(QTest::qWaitFor([&] { return replacementFrames.size() == 2; }));
}

void TestLocalChannel::registrationReachesConnectedClients()
{
    ServerLink events;
    QSignalSpy eventsNew(&events, &ServerLink::newConnection);
    LocalChannelClient speaks;
    LocalChannelClient silent;
    QVERIFY(speaks.connectTo(socketName()));
    QVERIFY(silent.connectTo(socketName()));
    QVERIFY(speaks.waitForAnnouncement());
    QVERIFY(silent.waitForAnnouncement());
    // The server remembers announced channels that have no link yet. When one registers on channel
    // 5, newConnection is emitted at once for this client, and not for the other, which announced
    // only channel 1.
    speaks.announce({5});
    silent.announce({1});
    QTest::qWait(50);
    QCOMPARE(eventsNew.size(), 0);

    server->slotReg(&events, 5);
    QCOMPARE(speaks.waitForAnnouncement(), std::optional<QSet<quint8>>({1, 3, 5}));
    QCOMPARE(silent.waitForAnnouncement(), std::optional<QSet<quint8>>({1, 3, 5}));
    QCOMPARE(eventsNew.size(), 1);
}

void TestLocalChannel::linkInAnotherThread()
{
    QThread thread;
    ThreadLink worker;
    worker.server = server.get();
    worker.moveToThread(&thread);
    worker.link.moveToThread(&thread);
    thread.start();
    // Runs on early returns from failed checks too. Being declared after thread and worker, it
    // stops the thread before either is destroyed; destroying a QThread that still runs aborts the
    // program.
    const auto stop = qScopeGuard([&] {
        thread.quit();
        thread.wait();
    });
    QSignalSpy frames(&worker.link, &ServerLink::readyRead);

    QMetaObject::invokeMethod(&worker, "registerOn", Qt::QueuedConnection, Q_ARG(uchar, 6));
    LocalChannelClient client;
    QVERIFY(client.connectTo(socketName()));
    // The client may connect before the queued registration is handled and first get a set without
    // 6, so announcements are read until one has it.
    QVERIFY(QTest::qWaitFor([&] {
        const auto channels = client.waitForAnnouncement(10);
        return channels && channels->contains(6);
    }));
    client.send(6, "request");
    QVERIFY(QTest::qWaitFor([&] { return frames.size() == 1; }));
    QMetaObject::invokeMethod(&worker, "send", Qt::QueuedConnection,
                              Q_ARG(qintptr, frames.at(0).at(0).value<qintptr>()),
                              Q_ARG(QByteArray, QByteArray("reply")));
    QCOMPARE(client.waitFor(6), std::optional<QByteArray>("reply"));
}

void TestLocalChannel::socketExcludesOtherUsers()
{
    struct stat info
    {
    };
    QCOMPARE(::stat(QFile::encodeName(server->fullServerName()).constData(), &info), 0);
    QVERIFY(S_ISSOCK(info.st_mode));
    // The mask drops the file type bits. Owner and group have full access and others none; on
    // Linux, connecting takes write permission on the socket file.
    QCOMPARE(info.st_mode & 0777, mode_t(0770));
}

void TestLocalChannel::staleSocketIsReplaced()
{
    // Read before the reset, as the name is needed after the server is gone. Its destruction
    // removes the socket file, so the stale one has to be made by hand.
    const QString path = server->fullServerName();
    server.reset();
    QVERIFY(!QFile::exists(path));
    QVERIFY(makeStaleSocket(path));

    CanalLocalServer restarted;
    QTest::ignoreMessage(
        QtInfoMsg, qPrintable(QStringLiteral("[CanalLocalServer] Removing the stale socket %1").arg(path)));
    // Binding to an existing path fails even if nobody listens there, so the file has to be
    // removed for this first attempt to succeed.
    QVERIFY(start(restarted, socketName()));
    restarted.slotReg(keys.get(), 3);
    LocalChannelClient client;
    QVERIFY(client.connectTo(socketName()));
    QCOMPARE(client.waitForAnnouncement(), std::optional<QSet<quint8>>({3}));
}

void TestLocalChannel::liveSocketIsKept()
{
    CanalLocalServer second;
    QVERIFY(!start(second, socketName()));
    QTest::qWait(200); // several retries
    const QStringList failures =
        journalLines().filter(QStringLiteral("Не удается создать сервер локальных подключений"));
    // At 50 ms between attempts about four retries have failed by now, but only the first failure
    // is written to the journal.
    QCOMPARE(failures.size(), 1);

    // The running server keeps its socket and its clients.
    LocalChannelClient client;
    QVERIFY(client.connectTo(socketName()));
    QCOMPARE(client.waitForAnnouncement(), std::optional<QSet<quint8>>({1, 3}));

    // Once the first server is gone, the retry takes the name.
    server.reset();
    QVERIFY(QTest::qWaitFor([&] { return second.isListening(); }));
    QVERIFY(client.waitForDisconnected());
    QVERIFY(client.connectTo(socketName()));
    // No link was registered on the second server, so it announces an empty set. That differs from
    // an empty optional, which would mean that no announcement came.
    QCOMPARE(client.waitForAnnouncement(), std::optional<QSet<quint8>>(QSet<quint8>()));
}

QTEST_GUILESS_MAIN(TestLocalChannel)
#include "tst_localchannel.moc"
