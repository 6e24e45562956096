// The configurator's end of the local channel, through its window: against the real ServerTorv of its
// program folder (run with -e in a temporary folder) it connects channel 1, drops with the server and
// returns with it; against a raw local server it registers with the exact frame, reads frames that
// arrive in pieces or several at once, treats a damaged header as corrupted data (the connection is
// closed and opened again a second later), retries each second while no server listens, and never
// reaches the server of another folder. The connections view is fed the server's own channel-1
// messages (ConnectionMonitorMessage): lists with and without identifiers, errors, codes it ignores and
// messages cut short, which change nothing.

#include "AppPaths.h"
#include "BinData.h"
#include "ConnectionMonitorMessage.h"
#include "LocalFrame.h"
#include "LocalServerName.h"
#include "MainWindow.h"
#include "NamedChild.h"
#include "RawFrames.h"
#include "ScreenShots.h"
#include "TestFolders.h"
#include "TorvSetupEntry.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QListWidget>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTime>

namespace {

constexpr quint8 infoChannel = 1;

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// The server's channel announcement.
QByteArray announcement(const QList<quint8> &channels)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_12);
    out << qint8(3) << quint32(channels.size());
    for (const quint8 channel : channels)
        out << channel;
    return LocalFrame::encode(0, payload);
}

// A connections message of the server: code 1 (TCP) or 2 (WebSocket) with its two maps.
QByteArray connections(qint8 code, const QMap<qint64, QString> &addresses,
                       const QMap<qint64, QString> &armids)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out << code << addresses << armids;
    return LocalFrame::encode(infoChannel, payload);
}

// The last connection error, code 3 (TCP) or 4 (WebSocket).
QByteArray lastError(qint8 code, const QString &text)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out << code << text;
    return LocalFrame::encode(infoChannel, payload);
}

// The frames in the bytes, as the channel reads them: channel and payload.
QList<QPair<quint8, QByteArray>> framesOf(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    LocalFrame reader;
    QList<QPair<quint8, QByteArray>> frames;
    while (reader.read(buffer) == LocalFrame::Result::Frame)
        frames.append({reader.channel(), reader.payload()});
    return frames;
}

// Waits for the registrations a connection sends and gives the last one's payload; every frame must
// be a channel announcement.
QByteArray lastRegistration(QLocalSocket *socket)
{
    QByteArray bytes;
    if (!QTest::qWaitFor(
            [&] {
                bytes += socket->readAll();
                return bytes.endsWith(hex("030000000101"));
            },
            5000))
        return bytes;
    QTest::qWait(100);
    bytes += socket->readAll();
    const auto frames = framesOf(bytes);
    for (const auto &frame : frames) {
        if (frame.first != 0)
            return QByteArray("a frame on channel ") + QByteArray::number(frame.first);
    }
    return frames.isEmpty() ? QByteArray() : frames.last().second;
}

QStringList rows(const QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->item(i)->text());
    return texts;
}

namespace Monitor = ConnectionMonitorMessage;

// The time the server puts before an error text in these tests.
const QTime errorTime(9, 5, 7);

QByteArray tcpList(const QMap<qintptr, QString> &addresses, const QMap<qintptr, QString> &armIds)
{
    return Monitor::clientList(Monitor::OperatorClients, addresses, armIds);
}

QByteArray webList(const QMap<qintptr, QString> &addresses, const QMap<qintptr, QString> &armIds)
{
    return Monitor::clientList(Monitor::WebClients, addresses, armIds);
}

QByteArray tcpError(const QString &text)
{
    return Monitor::loginError(Monitor::OperatorLoginError, text, errorTime);
}

QByteArray webError(const QString &text)
{
    return Monitor::loginError(Monitor::WebLoginError, text, errorTime);
}

// Every payload shorter than the message, down to its code byte.
QList<QByteArray> cutShort(const QByteArray &message)
{
    QList<QByteArray> pieces;
    for (int size = 1; size < message.size(); ++size)
        pieces.append(message.left(size));
    return pieces;
}

// What the view shows: the TCP rows, the WebSocket rows, the TCP error, the WebSocket error.
struct InfoView
{
    QStringList tcpRows;
    QStringList webRows;
    QString tcpError;
    QString webError;
    bool operator==(const InfoView &other) const
    {
        return tcpRows == other.tcpRows && webRows == other.webRows && tcpError == other.tcpError &&
               webError == other.webError;
    }
};

char *toString(const InfoView &view)
{
    return qstrdup(qPrintable(QStringLiteral("tcp [%1] web [%2] tcp error \"%3\" web error \"%4\"")
                                  .arg(view.tcpRows.join(QStringLiteral(" | ")),
                                       view.webRows.join(QStringLiteral(" | ")), view.tcpError, view.webError)));
}

// A local server under the name of a program folder that takes each connection and keeps what it sent.
class RawServer
{
public:
    bool listen(const QString &name)
    {
        QLocalServer::removeServer(name);
        return server.listen(name);
    }
    void close() { server.close(); }
    // The next connection, within the time.
    QLocalSocket *next(int timeoutMs = 5000)
    {
        if (!QTest::qWaitFor([this] { return server.hasPendingConnections(); }, timeoutMs))
            return nullptr;
        QLocalSocket *socket = server.nextPendingConnection();
        sockets.append(socket);
        return socket;
    }
    bool quietFor(int ms)
    {
        QTest::qWait(ms);
        return !server.hasPendingConnections();
    }

private:
    QLocalServer server;
    QList<QPointer<QLocalSocket>> sockets;
};

} // namespace

class TestConfiguratorChannel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void withTheServerOfItsFolder();
    void registersChannelOne();
    void framesInPiecesAndTogether();
    void damagedHeader_data();
    void damagedHeader();
    void retriesEachSecond();
    void otherFolderNeverReached();
    void connectionMessages_data();
    void connectionMessages();
    void cutShortOverTheChannel();

private:
    template <typename T> T *child(const QString &name) const { return namedChild<T>(window.get(), name); }
    bool infoShown() const { return child<QGroupBox>(QStringLiteral("groupBoxInfo"))->isEnabled(); }
    InfoView infoView() const
    {
        return {rows(child<QListWidget>(QStringLiteral("listWidgetInfo1"))),
                rows(child<QListWidget>(QStringLiteral("listWidgetInfo2"))),
                child<QTextEdit>(QStringLiteral("textEditInfo1"))->toPlainText(),
                child<QTextEdit>(QStringLiteral("textEditInfo2"))->toPlainText()};
    }
    // The window connected to the raw server, the server's announcement of channel 1 answered.
    QLocalSocket *openAndAnnounce(RawServer &raw);
    bool startServer();

    TestProgramFolder folder;
    QString programFolder;
    QTemporaryDir registry;
    QProcess server;
    std::unique_ptr<MainWindow> window;
};

void TestConfiguratorChannel::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("TorvSetup"));
    setTorvSetupIdentity();
    QVERIFY(!folder.installProgram(QStringLiteral("ServerTorv")).isEmpty());
    // Both ends take the name of the channel from the folder's path as the server sees it.
    programFolder = QFileInfo(folder.path()).canonicalFilePath();
    AppPaths::setDataDir(programFolder);
    QCOMPARE(prepareConfiguratorData(programFolder), QString());
    QVERIFY(folder.useFreeServerPorts());
}

void TestConfiguratorChannel::cleanup()
{
    window.reset();
    if (server.state() != QProcess::NotRunning) {
        server.kill();
        server.waitForFinished(10000);
    }
}

bool TestConfiguratorChannel::startServer()
{
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    startProgram(server, folder.filePath(QStringLiteral("ServerTorv")), {QStringLiteral("-e")},
                 registry.path());
    return server.waitForStarted(10000);
}

QLocalSocket *TestConfiguratorChannel::openAndAnnounce(RawServer &raw)
{
    if (!raw.listen(localServerName(programFolder)))
        return nullptr;
    window = std::make_unique<MainWindow>();
    QLocalSocket *socket = raw.next();
    if (!socket)
        return nullptr;
    socket->write(announcement({infoChannel, 3}));
    if (!QTest::qWaitFor([this] { return infoShown(); }, 5000))
        return nullptr;
    return socket;
}

void TestConfiguratorChannel::withTheServerOfItsFolder()
{
    window = std::make_unique<MainWindow>();
    QVERIFY(!infoShown());

    // The server acknowledges channel 1: the connections view comes alive.
    QVERIFY(startServer());
    QTRY_VERIFY_WITH_TIMEOUT(infoShown(), 20000);

    // The server ends: the view is emptied and greyed out.
    child<QListWidget>(QStringLiteral("listWidgetInfo1"))->addItem(QStringLiteral("IP: 10.0.0.7, ARMid: "));
    child<QTextEdit>(QStringLiteral("textEditInfo2"))->setPlainText(QStringLiteral("ошибка"));
    server.kill();
    QVERIFY(server.waitForFinished(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!infoShown(), 5000);
    QCOMPARE(child<QListWidget>(QStringLiteral("listWidgetInfo1"))->count(), 0);
    QCOMPARE(child<QTextEdit>(QStringLiteral("textEditInfo2"))->toPlainText(), QString());

    // It returns with the server, which it keeps trying to reach.
    QTest::qWait(1500);
    QVERIFY(!infoShown());
    QVERIFY(startServer());
    QTRY_VERIFY_WITH_TIMEOUT(infoShown(), 20000);
}

void TestConfiguratorChannel::registersChannelOne()
{
    RawServer raw;
    QVERIFY(raw.listen(localServerName(programFolder)));
    window = std::make_unique<MainWindow>();
    QLocalSocket *socket = raw.next();
    QVERIFY(socket);
    // Channel 0, announcing {1}: the payload 03 00 00 00 01 01 in a frame of length 7. (A connection
    // that completes before the link is registered announces the empty set first.)
    QByteArray bytes;
    QVERIFY(QTest::qWaitFor(
        [&] {
            bytes += socket->readAll();
            return bytes.endsWith(hex("bffa07000000"
                                      "00"
                                      "030000000101"));
        },
        5000));
    const auto frames = framesOf(bytes);
    QVERIFY(frames.size() == 1 || (frames.size() == 2 && frames.first().second == hex("0300000000")));
    QCOMPARE(frames.last(), (QPair<quint8, QByteArray>(0, hex("030000000101"))));
    QVERIFY(!infoShown());

    // An announcement without channel 1 leaves the view off; one with it turns it on, once.
    socket->write(announcement({3}));
    QTest::qWait(200);
    QVERIFY(!infoShown());
    socket->write(announcement({infoChannel, 3}));
    QTRY_VERIFY(infoShown());
    // The configurator sends nothing else.
    QTest::qWait(200);
    QCOMPARE(socket->bytesAvailable(), qint64(0));
}

void TestConfiguratorChannel::framesInPiecesAndTogether()
{
    RawServer raw;
    QLocalSocket *socket = openAndAnnounce(raw);
    QVERIFY(socket);
    auto *tcpList = child<QListWidget>(QStringLiteral("listWidgetInfo1"));
    auto *webList = child<QListWidget>(QStringLiteral("listWidgetInfo2"));

    // A message that arrives a byte at a time is read once, when its last byte is there.
    const QByteArray first =
        connections(1, {{7, QStringLiteral("192.168.1.31")}, {9, QStringLiteral("192.168.1.45")}},
                    {{7, QStringLiteral("5f2c0e91")}});
    for (int i = 0; i < first.size() - 1; ++i) {
        socket->write(first.mid(i, 1));
        socket->flush();
        QTest::qWait(2);
    }
    QTest::qWait(50);
    QCOMPARE(tcpList->count(), 0);
    socket->write(first.right(1));
    QTRY_COMPARE(rows(tcpList), (QStringList{QStringLiteral("IP: 192.168.1.31, ARMid: 5f2c0e91"),
                                             QStringLiteral("IP: 192.168.1.45, ARMid: ")}));

    // Several frames in one write are all read, in order: an error, the web list, a new TCP list
    // (which clears the TCP error), and the web error.
    socket->write(lastError(3, QStringLiteral("<b>192.168.1.77</b>: рабочее место не найдено")) +
                  connections(2, {{3, QStringLiteral("10.1.1.5")}}, {{3, QStringLiteral("web-1")}}) +
                  connections(1, {{9, QStringLiteral("192.168.1.45")}}, {}) +
                  lastError(4, QStringLiteral("отказ в доступе")));
    QTRY_COMPARE(rows(webList), QStringList{QStringLiteral("IP: 10.1.1.5, ARMid:web-1")});
    QTRY_COMPARE(rows(tcpList), QStringList{QStringLiteral("IP: 192.168.1.45, ARMid: ")});
    QCOMPARE(child<QTextEdit>(QStringLiteral("textEditInfo1"))->toPlainText(), QString());
    QCOMPARE(child<QTextEdit>(QStringLiteral("textEditInfo2"))->toPlainText(),
             QStringLiteral("отказ в доступе"));

    // An error text is shown as it came, not read as markup.
    socket->write(lastError(3, QStringLiteral("<b>192.168.1.77</b>: рабочее место не найдено")));
    QTRY_COMPARE(child<QTextEdit>(QStringLiteral("textEditInfo1"))->toPlainText(),
                 QStringLiteral("<b>192.168.1.77</b>: рабочее место не найдено"));
    QVERIFY(infoShown());
    QVERIFY(socket->state() == QLocalSocket::ConnectedState);
}

void TestConfiguratorChannel::damagedHeader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("swapped marker") << localFrameHeader(0xFA, 0xBF, 7) + hex("01"
                                                                             "010000000000000000");
    QTest::newRow("length 0") << localFrameHeader(0xBF, 0xFA, 0) + hex("01");
    QTest::newRow("negative length") << localFrameHeader(0xBF, 0xFA, -5) + announcement({infoChannel});
    QTest::newRow("length past the bound")
        << localFrameHeader(0xBF, 0xFA, LocalFrame::maxLength + 1) + hex("01");
    QTest::newRow("largest length") << localFrameHeader(0xBF, 0xFA, 0x7fffffff) + hex("01");
}

void TestConfiguratorChannel::damagedHeader()
{
    QFETCH(QByteArray, bytes);
    RawServer raw;
    QLocalSocket *socket = openAndAnnounce(raw);
    QVERIFY(socket);
    child<QListWidget>(QStringLiteral("listWidgetInfo1"))->addItem(QStringLiteral("IP: 10.0.0.7, ARMid: "));

    // The stream cannot be trusted past a damaged header: the configurator closes the connection, and
    // the frame after it is never read.
    QElapsedTimer sinceDamage;
    sinceDamage.start();
    socket->write(bytes + connections(1, {{1, QStringLiteral("10.9.9.9")}}, {}));
    QTRY_VERIFY(socket->state() == QLocalSocket::UnconnectedState);
    QVERIFY(!infoShown());
    QCOMPARE(child<QListWidget>(QStringLiteral("listWidgetInfo1"))->count(), 0);

    // A second later it connects again and registers anew.
    QLocalSocket *again = raw.next(5000);
    QVERIFY(again);
    const qint64 waited = sinceDamage.elapsed();
    QVERIFY2(waited >= 900 && waited < 3000, qPrintable(QString::number(waited)));
    QCOMPARE(lastRegistration(again), hex("030000000101"));
}

void TestConfiguratorChannel::retriesEachSecond()
{
    // No server yet: the window keeps trying.
    window = std::make_unique<MainWindow>();
    QTest::qWait(2300);
    RawServer raw;
    QElapsedTimer sinceListening;
    sinceListening.start();
    QVERIFY(raw.listen(localServerName(programFolder)));
    QLocalSocket *socket = raw.next(3000);
    QVERIFY(socket);
    // Within a second's retry, with room for a loaded machine; far less than a slower retry would take.
    QVERIFY2(sinceListening.elapsed() < 2500, qPrintable(QString::number(sinceListening.elapsed())));
    // One connection, not one per failed attempt.
    QVERIFY(raw.quietFor(1500));
}

void TestConfiguratorChannel::otherFolderNeverReached()
{
    // A server running from another folder listens under another name.
    QTemporaryDir other;
    RawServer raw;
    QVERIFY(raw.listen(localServerName(QFileInfo(other.path()).canonicalFilePath())));
    window = std::make_unique<MainWindow>();
    QVERIFY(raw.quietFor(2500));
    QVERIFY(!infoShown());
}

void TestConfiguratorChannel::connectionMessages_data()
{
    QTest::addColumn<QList<QByteArray>>("payloads");
    QTest::addColumn<QStringList>("tcpRows");
    QTest::addColumn<QStringList>("webRows");
    QTest::addColumn<QString>("tcpError");
    QTest::addColumn<QString>("webError");

    const QMap<qintptr, QString> twoAddresses{{7, QStringLiteral("192.168.1.31")}, {9, QStringLiteral("192.168.1.45")}};
    const QMap<qintptr, QString> twoArmIds{{7, QStringLiteral("5f2c0e91d6a4")}, {9, QStringLiteral("пост-2")}};
    const QString wrongPassword = QStringLiteral("[07] Неверный пароль IP: 192.168.1.77, ID: 3a9f");
    const QString unknownWeb = QStringLiteral("[08] АРМ не идентифицирован IP: 10.1.1.9, ID: web-9");
    const QString shownWrongPassword = QStringLiteral("[09:05:07] ") + wrongPassword;
    const QString shownUnknownWeb = QStringLiteral("[09:05:07] ") + unknownWeb;
    const QStringList twoRows{QStringLiteral("IP: 192.168.1.31, ARMid: 5f2c0e91d6a4"),
                              QStringLiteral("IP: 192.168.1.45, ARMid: пост-2")};
    // Both lists and both errors, as a start for the rows that must leave them.
    const QList<QByteArray> everything{tcpList(twoAddresses, twoArmIds),
                                       webList({{3, QStringLiteral("10.1.1.5")}}, {{3, QStringLiteral("web-1")}}),
                                       tcpError(wrongPassword), webError(unknownWeb)};
    const QStringList webRow{QStringLiteral("IP: 10.1.1.5, ARMid:web-1")};

    QTest::newRow("code 1, two workstations") << QList<QByteArray>{tcpList(twoAddresses, twoArmIds)} << twoRows
                                             << QStringList() << QString() << QString();
    QTest::newRow("code 1, an identifier missing")
        << QList<QByteArray>{tcpList(twoAddresses, {{9, QStringLiteral("пост-2")}})}
        << QStringList{QStringLiteral("IP: 192.168.1.31, ARMid: "), QStringLiteral("IP: 192.168.1.45, ARMid: пост-2")}
        << QStringList() << QString() << QString();
    QTest::newRow("code 1, an identifier alone makes no row")
        << QList<QByteArray>{tcpList({{9, QStringLiteral("192.168.1.45")}}, twoArmIds)}
        << QStringList{QStringLiteral("IP: 192.168.1.45, ARMid: пост-2")} << QStringList() << QString() << QString();
    QTest::newRow("code 2, no blank after the colon")
        << QList<QByteArray>{webList({{3, QStringLiteral("10.1.1.5")}, {4, QStringLiteral("10.1.1.6")}},
                                     {{3, QStringLiteral("web-1")}})}
        << QStringList() << QStringList{QStringLiteral("IP: 10.1.1.5, ARMid:web-1"), QStringLiteral("IP: 10.1.1.6, ARMid:")}
        << QString() << QString();
    QTest::newRow("code 3 after code 1 keeps the list")
        << QList<QByteArray>{tcpList(twoAddresses, twoArmIds), tcpError(wrongPassword)} << twoRows << QStringList()
        << shownWrongPassword << QString();
    QTest::newRow("code 4") << QList<QByteArray>{webError(unknownWeb)} << QStringList() << QStringList() << QString()
                            << shownUnknownWeb;
    QTest::newRow("everything") << everything << twoRows << webRow << shownWrongPassword << shownUnknownWeb;
    QTest::newRow("a TCP list clears the TCP error only")
        << everything + QList<QByteArray>{tcpList({}, {})} << QStringList() << webRow << QString() << shownUnknownWeb;
    QTest::newRow("a web list clears the web error only")
        << everything + QList<QByteArray>{webList({}, {})} << twoRows << QStringList() << shownWrongPassword << QString();
    QTest::newRow("codes 0 and 5 change nothing")
        << everything + QList<QByteArray>{Monitor::clientList(Monitor::Code(0), {}, {}),
                                         Monitor::loginError(Monitor::Code(5), QStringLiteral("ошибка"), errorTime),
                                         Monitor::clientList(Monitor::Code(5), {}, {})}
        << twoRows << webRow << shownWrongPassword << shownUnknownWeb;
    QTest::newRow("messages cut short change nothing")
        << everything + cutShort(tcpList({}, {})) + cutShort(webList(twoAddresses, twoArmIds)) +
               cutShort(tcpError(QStringLiteral("другая ошибка"))) + cutShort(webError(QString())) +
               QList<QByteArray>{QByteArray()}
        << twoRows << webRow << shownWrongPassword << shownUnknownWeb;
}

void TestConfiguratorChannel::connectionMessages()
{
    QFETCH(QList<QByteArray>, payloads);
    QFETCH(QStringList, tcpRows);
    QFETCH(QStringList, webRows);
    QFETCH(QString, tcpError);
    QFETCH(QString, webError);
    window = std::make_unique<MainWindow>();
    // As the channel hands each message of channel 1 to the window.
    for (const QByteArray &payload : payloads) {
        QVERIFY(QMetaObject::invokeMethod(window.get(), "readyReadLocal", Qt::DirectConnection,
                                          Q_ARG(QByteArray, payload)));
    }
    QCOMPARE(infoView(), (InfoView{tcpRows, webRows, tcpError, webError}));
}

void TestConfiguratorChannel::cutShortOverTheChannel()
{
    RawServer raw;
    QLocalSocket *socket = openAndAnnounce(raw);
    QVERIFY(socket);
    const QMap<qintptr, QString> addresses{{11, QStringLiteral("192.168.1.31")},
                                           {12, QStringLiteral("192.168.1.45")},
                                           {15, QStringLiteral("10.0.0.200")}};
    const QMap<qintptr, QString> armIds{{11, QStringLiteral("5f2c0e91d6a4b7c3e8f1a2b3c4d5e6f708192a3b")},
                                        {12, QStringLiteral("пост-2")},
                                        {15, QStringLiteral("Пожарный пост")}};
    for (const QByteArray &payload :
         {tcpList(addresses, armIds),
          webList({{21, QStringLiteral("10.1.1.5")}, {22, QStringLiteral("10.1.1.6")}},
                  {{21, QStringLiteral("web-proxy-1")}, {22, QStringLiteral("dashboard")}}),
          tcpError(QStringLiteral("[07] Неверный пароль IP: 192.168.1.77, ID: 3a9f0c11"))}) {
        socket->write(LocalFrame::encode(infoChannel, payload));
    }
    QTRY_COMPARE(infoView().tcpError,
                 QStringLiteral("[09:05:07] [07] Неверный пароль IP: 192.168.1.77, ID: 3a9f0c11"));
    const InfoView full = infoView();
    QCOMPARE(full.tcpRows.size(), 3);
    QCOMPARE(full.webRows.size(), 2);
    TORV_SAVE_SCREEN(child<QGroupBox>(QStringLiteral("groupBoxInfo")), QStringLiteral("TorvSetup"),
                     QStringLiteral("torvsetup-connections"));

    // A list cut short in a whole frame is not taken; the error behind it shows it was read.
    socket->write(LocalFrame::encode(infoChannel, tcpList({}, {}).left(8)) +
                  LocalFrame::encode(infoChannel, webError(QStringLiteral("отказ"))));
    QTRY_COMPARE(infoView().webError, QStringLiteral("[09:05:07] отказ"));
    QCOMPARE(infoView(), (InfoView{full.tcpRows, full.webRows, full.tcpError, infoView().webError}));

    // The server goes: both lists and both errors are emptied and the box is greyed out.
    socket->disconnectFromServer();
    QTRY_VERIFY(!infoShown());
    QCOMPARE(infoView(), InfoView());
}

QTEST_MAIN(TestConfiguratorChannel)
#include "tst_configuratorchannel.moc"
