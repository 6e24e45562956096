// The polling thread's transports seen from the wire with plain sockets: the datagram header of mode 1,
// peers matched by address (mode 4) or taken whatever their address (mode 5), transport errors logged
// once, and a stop that ends the thread from every wait.

#include "AppPaths.h"
#include "BinData.h"
#include "FrameReceiver.h"
#include "LogCapture.h"
#include "PollingRig.h"
#include "UdpPortSharers.h"

#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// How long something that must come may take on a loaded machine; nothing waits it out when things go
// well.
constexpr int settleMs = 20000;
constexpr quint8 linkLost = 250;
constexpr quint8 linkRestored = 251;
const QHostAddress consoleHost(QStringLiteral("127.0.0.2"));
const QHostAddress strangerHost(QStringLiteral("127.0.0.3"));

std::unique_ptr<CountingConsole> makeConsole(quint8 typeConnect,
                                             const QString &addressEth = QStringLiteral("127.0.0.2"))
{
    auto console = std::make_unique<CountingConsole>();
    console->open(1);
    console->addrRS = 1;
    console->typeConnect = typeConnect;
    console->addressEth = addressEth;
    console->unansweredCount = console->nonResponseLimit;
    return console;
}

// The console's side of a UDP line: a socket at 127.0.0.2 on a port of its own, shared with the server.
bool bindConsoleSide(QUdpSocket &socket)
{
    return socket.bind(consoleHost, 0, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint);
}

// Polls one console at 127.0.0.2 on the port (a network group of its own).
void pollAddress(VadazCOM &poller, VadazPKU *console, quint16 port,
                 const VadazCOM::Timings &timings = PollingRig::quickTimings())
{
    poller.setTimings(timings);
    poller.setPKUHash({{consoleHost, {console}}}, port);
    poller.startPolling();
}

// The start of the line a polling thread writes for console 1's UDP port, held on every address by
// this test's process as well.
QString portSharedLine(quint16 port)
{
    return QStringLiteral("[VadazCOM] UDP порт %1 пультов 1 (настройка «Порт» в связи пульта, portEth) занят "
                          "также другой программой (все адреса, PID %2: ")
        .arg(port)
        .arg(QCoreApplication::applicationPid());
}

QList<quint8> journalled(VadazPKU &console)
{
    QList<quint8> codes;
    for (int i = 0; i < console.events.count(); ++i)
        codes.append(console.events.event(i));
    return codes;
}

// A TCP socket from a given local address to the server's port.
std::unique_ptr<QTcpSocket> connectFrom(const QHostAddress &local, quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->bind(local, 0);
    socket->connectToHost(QHostAddress::LocalHost, port);
    return socket;
}

// A TCP connection from a given local address, made once the server's port takes connections: the
// polling thread listens a moment after it was started, later on a loaded machine. Null when the
// port never took one.
std::unique_ptr<QTcpSocket> connectOnceListening(const QHostAddress &local, quint16 port)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < settleMs) {
        auto socket = connectFrom(local, port);
        bool connected = false;
        const QMetaObject::Connection seen =
            QObject::connect(socket.get(), &QTcpSocket::connected, [&connected] { connected = true; });
        const bool answered = QTest::qWaitFor(
            [&] { return connected || socket->state() == QAbstractSocket::UnconnectedState; }, settleMs);
        QObject::disconnect(seen);
        if (connected)
            return socket;
        if (!answered)
            return nullptr; // neither taken nor refused in all that time
        QTest::qWait(20);   // refused: not listening yet
    }
    return nullptr;
}

// Waits until bytes arrive on the socket; all of them.
QByteArray readSome(QTcpSocket &socket, int ms)
{
    QByteArray bytes;
    QElapsedTimer waited;
    waited.start();
    while (bytes.isEmpty() && waited.elapsed() < ms) {
        QTest::qWait(10);
        bytes += socket.readAll();
    }
    return bytes;
}

// A listening socket whose backlog is full: a connection to it hangs in its handshake.
class FullBacklog
{
public:
    FullBacklog()
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
            ::listen(listener, 0) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            return;
        port = ntohs(address.sin_port);
        for (int i = 0; i < 4; ++i) {
            auto filler = std::make_unique<QTcpSocket>();
            filler->connectToHost(QHostAddress::LocalHost, port);
            fillers.push_back(std::move(filler));
        }
        QTest::qWait(100);
    }
    ~FullBacklog()
    {
        fillers.clear();
        if (listener >= 0)
            ::close(listener);
    }
    // A new connection attempt is still pending after a while.
    bool hangs() const
    {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        QTest::qWait(200);
        return probe.state() == QAbstractSocket::ConnectingState;
    }

    int listener = -1;
    quint16 port = 0;
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
};

} // namespace

class TestPollingTransports : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void udpHeaderAndSequence();
    void repeatedDataAnswerTakenOnce();
    void peersMatchedByAddress();
    void singlePeerAnyAddressLogged();
    void transportErrorLoggedOnce_data();
    void transportErrorLoggedOnce();
    void stopEndsEveryWait_data();
    void stopEndsEveryWait();
    void stopResetsConsolesDeletionDoesNot();
    void serialPause_data();
    void serialPause();
    void socketTablesRead_data();
    void socketTablesRead();
    void sharedUdpPortNamed_data();
    void sharedUdpPortNamed();
    void portTakenLaterNamedWhenSilent_data();
    void portTakenLaterNamedWhenSilent();

private:
    std::unique_ptr<QTemporaryDir> dataDir;
};

void TestPollingTransports::initTestCase()
{
    bindata::registerFileVersions();
}

void TestPollingTransports::init()
{
    dataDir = std::make_unique<QTemporaryDir>();
    QVERIFY(dataDir->isValid());
    AppPaths::setDataDir(dataDir->path());
}

void TestPollingTransports::udpHeaderAndSequence()
{
    QUdpSocket consoleSide;
    QVERIFY(bindConsoleSide(consoleSide));
    auto console = makeConsole(VadazCOM::UdpWithHeader);
    VadazCOM poller;
    pollAddress(poller, console.get(), consoleSide.localPort());

    const QByteArray idlePoll = packFrame(1, 0, ConsoleFrame::idlePoll);
    const auto nextRequest = [&consoleSide]() {
        QElapsedTimer waited;
        waited.start();
        while (!consoleSide.hasPendingDatagrams() && waited.elapsed() < settleMs)
            QTest::qWait(5);
        return consoleSide.receiveDatagram();
    };
    // The first datagram of the transport carries sequence 0, the next one 1: header 10, length, the
    // sequence high byte first, 10.
    for (const quint16 sequence : {0, 1}) {
        const QByteArray request = nextRequest().data();
        QCOMPARE(request, VadazCOM::udpRequestHeader(int(idlePoll.size()), sequence) + idlePoll);
        QCOMPARE(request.left(5).toHex(),
                 QByteArray::fromHex(sequence ? "1005000110" : "1005000010").toHex());
    }

    // Answers with a wrong header are not taken; one with a right header is.
    const QByteArray empty = packFrame(1, 0, 0x02);
    const QList<QByteArray> wrong = {QByteArray::fromHex("1105000000") + empty,  // first byte
                                     QByteArray::fromHex("1006000000") + empty,  // length
                                     QByteArray::fromHex("1005000001") + empty}; // low nibble of byte 4
    for (const QByteArray &answer : wrong) {
        const QNetworkDatagram request = nextRequest();
        consoleSide.writeDatagram(answer, request.senderAddress(), quint16(request.senderPort()));
    }
    QNetworkDatagram request = nextRequest();
    QVERIFY(journalled(*console).isEmpty());
    consoleSide.writeDatagram(QByteArray::fromHex("1005000000") + empty, request.senderAddress(),
                              quint16(request.senderPort()));
    QTRY_COMPARE_WITH_TIMEOUT(journalled(*console), QList<quint8>{linkRestored}, settleMs);
    poller.Stop();
    QVERIFY(poller.wait(2000));
}

void TestPollingTransports::repeatedDataAnswerTakenOnce()
{
    QUdpSocket consoleSide;
    QVERIFY(bindConsoleSide(consoleSide));
    auto console = makeConsole(VadazCOM::UdpPlain);
    VadazCOM poller;
    pollAddress(poller, console.get(), consoleSide.localPort());

    // The console answers its first two requests with the same data answer, as a console does whose
    // acknowledgement got lost, and then has nothing more.
    const QByteArray data = QByteArray::fromHex("0201020304050607080910");
    const quint8 dataSequence = 7;
    FrameReceiver requests(FrameReceiver::Role::Console);
    QList<quint8> acknowledged;
    int answered = 0;
    QElapsedTimer waited;
    waited.start();
    while (answered < 6 && waited.elapsed() < settleMs) {
        if (!consoleSide.hasPendingDatagrams()) {
            QTest::qWait(2);
            continue;
        }
        const QNetworkDatagram datagram = consoleSide.receiveDatagram();
        for (bool complete = requests.receiveFrame(datagram.data()); complete;
             complete = requests.receiveFrame(QByteArrayView())) {
            const ConsoleFrame request = requests.frame();
            if (request.type == ConsoleFrame::acknowledgement) {
                acknowledged.append(request.sequence);
                continue;
            }
            const QByteArray answer =
                answered < 2 ? packFrame(1, dataSequence, 0x04, data) : packFrame(1, request.sequence, 0x02);
            consoleSide.writeDatagram(answer, datagram.senderAddress(), quint16(datagram.senderPort()));
            ++answered;
        }
    }
    poller.Stop();
    QVERIFY(poller.wait(2000));

    // Acknowledged each time it came, taken once.
    QCOMPARE(answered, 6);
    QCOMPARE(acknowledged, (QList<quint8>{dataSequence, dataSequence}));
    QCOMPARE(console->processedData(), QList<QByteArray>{data});
}

void TestPollingTransports::peersMatchedByAddress()
{
    const quint16 port = PollingRig::freePort();
    auto console = makeConsole(VadazCOM::TcpServerByAddress);
    VadazCOM poller;
    pollAddress(poller, console.get(), port);

    // A peer whose address names no console is closed at once.
    auto stranger = connectOnceListening(strangerHost, port);
    QVERIFY(stranger);
    QTRY_COMPARE_WITH_TIMEOUT(stranger->state(), QAbstractSocket::UnconnectedState, settleMs);

    // The console's address is polled; a second connection from it replaces the first.
    auto first = connectFrom(consoleHost, port);
    QVERIFY(readSome(*first, settleMs).startsWith(packFrame(1, 0, ConsoleFrame::idlePoll)));
    auto second = connectFrom(consoleHost, port);
    QTRY_COMPARE_WITH_TIMEOUT(first->state(), QAbstractSocket::UnconnectedState, settleMs);
    QVERIFY(!readSome(*second, settleMs).isEmpty());
    poller.Stop();
    QVERIFY(poller.wait(2000));
}

void TestPollingTransports::singlePeerAnyAddressLogged()
{
    LogCapture log;
    const quint16 port = PollingRig::freePort();
    auto console = makeConsole(VadazCOM::TcpServerSinglePeer);
    VadazCOM poller;
    poller.setTimings(PollingRig::quickTimings());
    poller.setPKUList({console.get()}, port);
    poller.startPolling();

    // Whatever its address, the newest peer is the line; every change names the addresses.
    auto first = connectOnceListening(consoleHost, port);
    QVERIFY(first);
    QVERIFY(!readSome(*first, settleMs).isEmpty());
    const QString firstPeer = QStringLiteral("127.0.0.2:%1").arg(first->localPort());
    auto second = connectFrom(strangerHost, port);
    QTRY_COMPARE_WITH_TIMEOUT(first->state(), QAbstractSocket::UnconnectedState, settleMs);
    QVERIFY(!readSome(*second, settleMs).isEmpty());
    const QString secondPeer = QStringLiteral("127.0.0.3:%1").arg(second->localPort());
    poller.Stop();
    QVERIFY(poller.wait(2000));

    QCOMPARE(log.countContaining(
                 QStringLiteral("[VadazCOM] Порт %1: подключение с адреса %2.").arg(port).arg(firstPeer)),
             1);
    QCOMPARE(
        log.countContaining(
            QStringLiteral("[VadazCOM] Порт %1: подключение с адреса %2 заменяет подключение с адреса %3.")
                .arg(port)
                .arg(secondPeer, firstPeer)),
        1);
}

void TestPollingTransports::transportErrorLoggedOnce_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("message");
    QTest::newRow("serial port missing")
        << int(VadazCOM::SerialLine) << QStringLiteral("[VadazCOM] Ошибка при работе с COM портом");
    QTest::newRow("tcp connection refused")
        << int(VadazCOM::TcpClient) << QStringLiteral("[VadazCOM] Ошибка при установлении TCP подключения");
    QTest::newRow("tcp port taken") << int(VadazCOM::TcpServerSinglePeer)
                                    << QStringLiteral(
                                           "[VadazCOM] Не удается создать сервер сетевых подключений");
}

void TestPollingTransports::transportErrorLoggedOnce()
{
    QFETCH(int, mode);
    QFETCH(QString, message);
    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress::AnyIPv4, 0));
    const quint16 taken = occupant.serverPort();
    const quint16 closed = PollingRig::freePort();

    LogCapture log;
    VadazCOM::Timings timings = PollingRig::quickTimings();
    timings.retryPauseMs = 20;
    auto console = makeConsole(quint8(mode));
    VadazCOM poller;
    poller.setTimings(timings);
    poller.setPKUList({console.get()}, mode == VadazCOM::TcpClient ? closed : taken);
    if (mode == VadazCOM::SerialLine)
        poller.setSerialLine(dataDir->filePath(QStringLiteral("ttyMissing")), 9600);
    poller.startPolling();

    // Many attempts (one every 20 ms), one line in the log.
    QTRY_COMPARE_WITH_TIMEOUT(log.countContaining(message), 1, settleMs);
    QTest::qWait(400);
    poller.Stop();
    QVERIFY(poller.wait(2000));
    QCOMPARE(log.countContaining(message), 1);
}

void TestPollingTransports::stopEndsEveryWait_data()
{
    QTest::addColumn<QString>("wait");
    QTest::newRow("pause between attempts") << QStringLiteral("pause");
    QTest::newRow("tcp connection") << QStringLiteral("connect");
    QTest::newRow("answer time-out") << QStringLiteral("answer");
    QTest::newRow("first peer") << QStringLiteral("peer");
}

void TestPollingTransports::stopEndsEveryWait()
{
    QFETCH(QString, wait);
    constexpr int longWait = 600000;
    VadazCOM::Timings timings;
    timings.retryPauseMs = longWait;
    timings.connectTimeoutMs = longWait;
    timings.answerTimeoutMs = longWait;
    timings.firstPeerWaitMs = longWait;

    FullBacklog backlog;
    QUdpSocket silent;
    QVERIFY(bindConsoleSide(silent));
    std::unique_ptr<CountingConsole> console;
    VadazCOM poller;
    poller.setTimings(timings);
    if (wait == QLatin1String("pause")) {
        console = makeConsole(VadazCOM::SerialLine);
        poller.setPKUList({console.get()}, 0);
        poller.setSerialLine(dataDir->filePath(QStringLiteral("ttyMissing")), 9600);
    } else if (wait == QLatin1String("connect")) {
        if (!backlog.hangs())
            QSKIP("this host answers a connection to a full backlog at once");
        console = makeConsole(VadazCOM::TcpClient, QStringLiteral("127.0.0.1"));
        poller.setPKUList({console.get()}, backlog.port);
    } else if (wait == QLatin1String("answer")) {
        console = makeConsole(VadazCOM::UdpPlain);
        poller.setPKUHash({{consoleHost, {console.get()}}}, silent.localPort());
    } else {
        console = makeConsole(VadazCOM::TcpServerSinglePeer);
        poller.setPKUList({console.get()}, PollingRig::freePort());
    }
    LogCapture log;
    poller.startPolling();
    QTest::qWait(300);
    QVERIFY(poller.isRunning());

    // Every wait is ten minutes long: a stop that ends the thread at all within half a minute ended it.
    poller.Stop();
    QVERIFY(poller.wait(30000));
    // A stop is not a transport failure.
    if (wait != QLatin1String("pause"))
        QCOMPARE(log.countContaining(QStringLiteral("[VadazCOM]")), 0);
}

void TestPollingTransports::stopResetsConsolesDeletionDoesNot()
{
    // A console that never answers keeps its start-up requests queued.
    QUdpSocket silent;
    QVERIFY(bindConsoleSide(silent));
    const auto queued = [](VadazPKU &console) {
        const std::lock_guard<std::recursive_mutex> lock(console.mutex);
        return console.commandQueue.size();
    };

    auto stopped = makeConsole(VadazCOM::UdpPlain);
    {
        VadazCOM poller;
        pollAddress(poller, stopped.get(), silent.localPort());
        QTRY_VERIFY_WITH_TIMEOUT(queued(*stopped) > 0, settleMs);
        poller.Stop();
        QVERIFY(poller.wait(2000));
    }
    QCOMPARE(queued(*stopped), 0);
    QVERIFY(stopped->linkLost);

    auto deleted = makeConsole(VadazCOM::UdpPlain);
    {
        VadazCOM poller;
        pollAddress(poller, deleted.get(), silent.localPort());
        QTRY_VERIFY_WITH_TIMEOUT(queued(*deleted) > 0, settleMs);
        // The destructor ends the thread by itself, and leaves the consoles as they are.
    }
    QVERIFY(queued(*deleted) > 0);
}

void TestPollingTransports::serialPause_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("pauseUs");
    QTest::newRow("9600") << 9600 << 2000;
    QTest::newRow("19200") << 19200 << 1000;
    QTest::newRow("115200") << 115200 << 166;
    // Below 293 Bd the quotient no longer fits 16 bits and wraps.
    QTest::newRow("292") << 292 << (19200000 / 292) % 65536;
}

void TestPollingTransports::serialPause()
{
    QFETCH(int, baud);
    QFETCH(int, pauseUs);
    QCOMPARE(int(VadazCOM::serialPauseUs(baud)), pauseUs);
}

void TestPollingTransports::socketTablesRead_data()
{
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<QStringList>("bound"); // "address inode" of the sockets on port 4001
    const QByteArray heading =
        "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   "
        "uid  timeout inode ref pointer drops\n";
    QTest::newRow("IPv4") << heading + " 4197: 0200007F:0FA1 00000000:0000 07 00000000:00000000 00:00000000 "
                                       "00000000     0        0 302639 2 000000005d803f48 0\n"
                                       " 12: 00000000:0FA1 00000000:0000 07 00000000:00000000 00:00000000 "
                                       "00000000   65534        0 302700 2 000000005d803f48 0\n"
                                       " 13: 0100007F:0FA2 00000000:0000 07 00000000:00000000 00:00000000 "
                                       "00000000     0        0 302701 2 000000005d803f48 0\n"
                          << QStringList{"127.0.0.2 302639", "0.0.0.0 302700"};
    QTest::newRow("IPv6")
        << heading + " 4197: 00000000000000000000000000000000:0FA1 00000000000000000000000000000000:0000 07 "
                     "00000000:00000000 00:00000000 00000000     0        0 302649 2 00000000264108d6 0\n"
                     " 4198: 0000000000000000FFFF00000200007F:0FA1 00000000000000000000000000000000:0000 07 "
                     "00000000:00000000 00:00000000 00000000     0        0 302650 2 00000000264108d6 0\n"
        << QStringList{":: 302649", "::ffff:127.0.0.2 302650"};
    QTest::newRow("cut and damaged lines")
        << heading +
               " 1: 0200007F:0FA1 00000000:0000 07\n 2: 020G007F:0FA1 00000000:0000 07 00000000:00000000 "
               "00:00000000 00000000 0 0 5 2\n 3: 0200007F 00000000:0000 07 00000000:00000000 00:00000000 "
               "00000000 0 0 6 2\n"
        << QStringList();
}

// The kernel's socket tables, read as it writes them: each address as the hexadecimal of its 32-bit
// words in the host's byte order, the port in hexadecimal.
void TestPollingTransports::socketTablesRead()
{
    QFETCH(QByteArray, table);
    QFETCH(QStringList, bound);
    QStringList read;
    for (const UdpPortSharers::Entry &entry : UdpPortSharers::parseTable(table, 4001))
        read << entry.address.toString() + QLatin1Char(' ') + QString::number(entry.inode);
    QCOMPARE(read, bound);
}

void TestPollingTransports::sharedUdpPortNamed_data()
{
    QTest::addColumn<bool>("otherServer");
    QTest::newRow("another program on every address") << true;
    QTest::newRow("only the console, simulated on its own address") << false;
}

// A console's UDP port is bound shared, so that a console simulated on this host can stand on it at its
// own address; another program bound to the same port on every address (a second server whose console
// uses it) may then get the console's answers. The polling thread says so once, naming the port, its
// consoles, the setting and the other program; the console's own socket is not named.
void TestPollingTransports::sharedUdpPortNamed()
{
    QFETCH(bool, otherServer);
    LogCapture log;
    QUdpSocket consoleSide;
    QVERIFY(bindConsoleSide(consoleSide));
    const quint16 port = consoleSide.localPort();
    QUdpSocket other;
    if (otherServer)
        QVERIFY(other.bind(QHostAddress::Any, port,
                           QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint));
    auto console = makeConsole(VadazCOM::UdpPlain);
    VadazCOM poller;
    VadazCOM::Timings timings = PollingRig::quickTimings();
    pollAddress(poller, console.get(), port, timings);
    // The port is looked at once it is bound, before the first request goes out.
    QTRY_VERIFY_WITH_TIMEOUT(consoleSide.hasPendingDatagrams() || other.hasPendingDatagrams(), settleMs);
    poller.Stop();
    QVERIFY(poller.wait(2000));

    QCOMPARE(log.countContaining(portSharedLine(port)), otherServer ? 1 : 0);
    QCOMPARE(log.countContaining(QStringLiteral("UDP порт %1").arg(port)), otherServer ? 1 : 0);
}

void TestPollingTransports::portTakenLaterNamedWhenSilent_data()
{
    QTest::addColumn<bool>("otherServer");
    QTest::newRow("another program bound the port since") << true;
    QTest::newRow("the console alone went silent") << false;
}

// A program that binds a console's UDP port after the polling thread did (a second server started later)
// may take that console's answers, and the thread saw nothing of it when it bound the port: when the
// console falls silent, the thread looks at the port again and names the other program, once however
// long the silence lasts. A console that merely went silent names nothing.
void TestPollingTransports::portTakenLaterNamedWhenSilent()
{
    QFETCH(bool, otherServer);
    LogCapture log;
    constexpr quint8 limit = 4;
    VadazCOM::Timings timings = PollingRig::quickTimings();
    timings.answerTimeoutMs = 80;
    PollingRig rig;
    QVERIFY(rig.start(Wire::UdpPlain, {1}, timings, limit));
    QTRY_VERIFY_WITH_TIMEOUT(rig.journalled(1).contains(linkRestored), settleMs);
    const quint16 port = rig.sim.localPort();
    const QString portNamed = QStringLiteral("UDP порт %1").arg(port);
    // The simulated console on the port at its own address is not another program.
    QCOMPARE(log.countContaining(portNamed), 0);

    QUdpSocket other;
    if (otherServer)
        QVERIFY(other.bind(QHostAddress::Any, port,
                           QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint));
    rig.sim.injectFault(SimFault(SimFault::Silence, -1, 1));
    QTRY_COMPARE_WITH_TIMEOUT(rig.journalled(1).count(linkLost), 1, settleMs);
    const int seen = rig.requestCount();
    QTRY_VERIFY_WITH_TIMEOUT(rig.requestCount() >= seen + limit + 2, settleMs);
    QVERIFY(rig.stop());
    QCOMPARE(log.countContaining(portSharedLine(port)), otherServer ? 1 : 0);
    QCOMPARE(log.countContaining(portNamed), otherServer ? 1 : 0);
}

QTEST_GUILESS_MAIN(TestPollingTransports)
#include "tst_pollingtransports.moc"
