// The TorvPass window's connection types in a temporary program folder: the fields of each type,
// the channel object each makes, keeps or deletes, the address pairs, "Применить" with its stored
// password, and the status bar, against scripted peers (a local socket under the folder's name, TCP)
// and VintorSim; the devices tab with the TCP fields as a picture.

#include "AppPaths.h"
#include "BmDev.h"
#include "CanalLocalSocket.h"
#include "CanalTcpSocket.h"
#include "ChannelControl.h"
#include "ChannelPeer.h"
#include "ControllerFixtures.h"
#include "LocalServerName.h"
#include "LogCapture.h"
#include "MQComBobox.h"
#include "MainWindow.h"
#include "ScreenShots.h"
#include "SerialPorts.h"
#include "SkdMessage.h"
#include "StoredPassword.h"
#include "TorvPassEntry.h"
#include "VintorSimulator.h"
#include "WindowFixture.h"
#include "WindowMessages.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

using SkdMessage::message;

namespace {

using WindowFixture::Settings;
using WindowFixture::storedSetting;
using WindowFixture::writeSettings;

constexpr quint8 keyChannel = VadazCSKD::channel;
// Both texts end in a space because the window appends a detail to them: connected plus "Не верный
// пароль." is compared as one string. Without a detail the space stays, so the comparisons need it
// too.
const QString notConnected = QStringLiteral("🛑 не подключено к Vintor/Торв. ");
const QString connected = QStringLiteral("✅ подключено к Vintor/Торв. ");

void dropDeletedObjects()
{
    // The window leaves a replaced channel to a deferred delete, which normally waits for the
    // event loop. Sending those events here makes it vanish at once, so the child counts and
    // QPointer checks that follow see the final state.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

// Each test function, and each data row, runs between its own init() and cleanup(), with a new
// folder and window. A test writes its settings first and then calls openWindow(), since the
// window takes connection type, address pairs and password as it opens. Scripted peers listen
// before that as well, so the first connection attempt finds them.
class TestChannelSelection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void fieldsOfEachType_data();
    void fieldsOfEachType();
    void switchingTypesReplacesChannels();
    void localChannelIsKept();
    void typeBeyondTheList();
    void editsGoToTheShownPair();
    void applyStoresThePasswordAndReconnects_data();
    void applyStoresThePasswordAndReconnects();
    void applyWithoutTcpChannel();
    void statusBarTexts();
    void picture();

private:
    template <typename T> T *child(const QString &name) const
    {
        return WindowFixture::child<T>(window.get(), name);
    }
    void openWindow();
    QComboBox *types() const { return child<QComboBox>(QStringLiteral("comboBoxConType")); }
    QString status() const { return window->statusBar()->currentMessage(); }
    // findChildren() searches the whole object tree under the window, so a channel counts wherever
    // it hangs there. One already scheduled for deletion counts too until dropDeletedObjects() has
    // run.
    int localChannels() const { return int(window->findChildren<CanalLocalSocket *>().size()); }
    int tcpChannels() const { return int(window->findChildren<CanalTcpSocket *>().size()); }
    // A local peer under the program folder's channel name, as the server of the folder listens.
    std::unique_ptr<ChannelPeer> folderServer() const;

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<MainWindow> window;
};

void TestChannelSelection::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("TorvPass"));
    setTorvPassIdentity();
}

void TestChannelSelection::init()
{
    // Assigning the new directory destroys the previous test's one, which removes its files;
    // cleanup() has already deleted the window that used them.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // folderServer() derives its channel name from this path, so it has to be set before a test
    // makes a peer or a window.
    AppPaths::setDataDir(dir->path());
    // The offered ports and the message box switch are shared by the whole process, so each test
    // starts from one known port and with boxes switched on.
    SerialPorts::clearOfferedPorts();
    SerialPorts::addOfferedPort(QStringLiteral("ttyUSB0"), QStringLiteral("USB-RS485 адаптер"));
    showMessageBoxes = true;
}

// Qt Test calls this after a failed test too. The window goes first, then whatever it left for
// deferred deletion, so no channel of this test lives on into the next one.
void TestChannelSelection::cleanup()
{
    window.reset();
    dropDeletedObjects();
    SerialPorts::clearOfferedPorts();
}

void TestChannelSelection::openWindow()
{
    window = WindowFixture::openWindow();
    QVERIFY(window);
}

// The peer is returned without listening: the caller owns it and starts it with listen(). Its name
// comes from the same function that fieldsOfEachType() checks the window's own local channel
// against.
std::unique_ptr<ChannelPeer> TestChannelSelection::folderServer() const
{
    auto peer = std::make_unique<ChannelPeer>(ChannelPeer::Local);
    peer->setLocalName(localServerName(AppPaths::dataDir()));
    return peer;
}

// The type is the combo box's index. Types 1 and 3 each have an address pair of their own, stored
// as ethIP1/ethPort1 and ethIP2/ethPort2; where network is false, address and port are fillers
// that the test does not look at. The last two columns are the numbers of channel objects
// expected, none for types 0 and 1.
void TestChannelSelection::fieldsOfEachType_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("label"); // labelSP's text; empty: hidden
    QTest::addColumn<bool>("ports");
    QTest::addColumn<bool>("network");
    QTest::addColumn<bool>("password");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("local");
    QTest::addColumn<int>("tcp");
    QTest::newRow("serial port") << 0 << QStringLiteral("Порт:") << true << false << false << QString() << 0
                                 << 0 << 0;
    QTest::newRow("В3000-Ethernet") << 1 << QString() << false << true << false
                                    << QStringLiteral("192.168.10.20") << 4001 << 0 << 0;
    QTest::newRow("same folder") << 2 << QString() << false << false << false << QString() << 0 << 1 << 0;
    QTest::newRow("Vintor over the network") << 3 << QStringLiteral("Пароль:") << false << true << true
                                             << QStringLiteral("127.0.0.5") << 55400 << 0 << 1;
}

void TestChannelSelection::fieldsOfEachType()
{
    QFETCH(int, type);
    QFETCH(QString, label);
    QFETCH(bool, ports);
    QFETCH(bool, network);
    QFETCH(bool, password);
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(int, local);
    QFETCH(int, tcp);
    writeSettings({{"Options/portType", type},
                   {"Options/ethIP1", "192.168.10.20"},
                   {"Options/ethPort1", 4001},
                   {"Options/ethIP2", "127.0.0.5"},
                   {"Options/ethPort2", 55400}});
    openWindow();
    QCOMPARE(types()->currentIndex(), type);
    auto *labelSP = child<QLabel>(QStringLiteral("labelSP"));
    // isVisible() is true only while the parents are shown as well, so these checks depend on
    // openWindow() having shown the window.
    QCOMPARE(labelSP->isVisible(), !label.isEmpty());
    if (!label.isEmpty())
        QCOMPARE(labelSP->text(), label);
    QCOMPARE(child<MQComBobox>(QStringLiteral("portCombo"))->isVisible(), ports);
    for (const char *name : {"labelEth1", "labelEth2", "lineEditIP", "spinBoxPort"})
        QVERIFY2(child<QWidget>(QLatin1String(name))->isVisible() == network, name);
    for (const char *name : {"lineEditPWD", "pushButtonNetSave"})
        QVERIFY2(child<QWidget>(QLatin1String(name))->isVisible() == password, name);
    if (network) {
        QCOMPARE(child<QLineEdit>(QStringLiteral("lineEditIP"))->text(), address);
        QCOMPARE(child<QSpinBox>(QStringLiteral("spinBoxPort"))->value(), port);
    }
    QCOMPARE(localChannels(), local);
    QCOMPARE(tcpChannels(), tcp);
    // The test starts no peer, so address and port here are what the channel was told to reach,
    // not proof of a connection.
    if (tcp == 1) {
        auto *canal = window->findChild<CanalTcpSocket *>();
        QCOMPARE(canal->peerAddress(), QHostAddress(address));
        QCOMPARE(canal->peerPort(), quint16(port));
        QVERIFY(!window->channelClient().isLocal());
    }
    if (local == 1) {
        QCOMPARE(window->findChild<CanalLocalSocket *>()->name(), localServerName(dir->path()));
        QVERIFY(window->channelClient().isLocal());
    }
    // The channel types log their channel from the start, after a separator.
    const QString log = tcp ? QStringLiteral("CanalTcpSocket.log") : QStringLiteral("CanalLocalSocket.log");
    // value(0) yields an empty string for an empty journal, so a missing entry fails the
    // comparison instead of reading past the end. Types without a channel are skipped, because log
    // names the local file for them too.
    if (local + tcp > 0)
        QCOMPARE(journalTexts(log).value(0), QString(20, QLatin1Char('=')));
}

// Goes from TCP to local, back to TCP and on to the direct link in one window, with both peers
// listening all along. Steps are checked from both ends: the channel objects under the window and
// the connections the peers see.
void TestChannelSelection::switchingTypesReplacesChannels()
{
    ChannelPeer vintor(ChannelPeer::Tcp);
    QVERIFY(vintor.listen());
    const std::unique_ptr<ChannelPeer> server = folderServer();
    QVERIFY(server->listen());
    writeSettings(
        {{"Options/portType", 3}, {"Options/ethIP2", "127.0.0.1"}, {"Options/ethPort2", vintor.port()}});
    openWindow();
    // Attached after the window has opened, so signals sent while opening are not counted. downs()
    // counts the signals whose first argument is false; leaving the TCP channel must add exactly
    // one, and leaving the local channel one more.
    QSignalSpy states(&window->channelClient(), &VadazCSKD::changeConnectionState);
    auto downs = [&] {
        return int(std::count_if(states.cbegin(), states.cend(),
                                 [](const QList<QVariant> &a) { return !a.at(0).toBool(); }));
    };
    QVERIFY(vintor.waitForConnections(1));
    vintor.announce({keyChannel});
    QTRY_VERIFY_WITH_TIMEOUT(window->channelClient().isPeerConnected(), 5000);
    // QPointer turns null when its object is destroyed, so it can be tested after the switch,
    // where a plain pointer would dangle.
    const QPointer<CanalTcpSocket> firstTcp = window->findChild<CanalTcpSocket *>();

    // To the local type: the TCP channel goes, the local one comes.
    types()->setCurrentIndex(2);
    dropDeletedObjects();
    QVERIFY(firstTcp.isNull());
    QCOMPARE(tcpChannels(), 0);
    QCOMPARE(localChannels(), 1);
    QCOMPARE(downs(), 1);
    QVERIFY(vintor.waitForDisconnected(0));
    QVERIFY(server->waitForConnections(1));
    // No session answer is sent here: on the local channel the session must count as granted
    // without one, whereas statusBarTexts() sends a SessionAnswer over TCP.
    server->announce({1, keyChannel});
    QTRY_VERIFY_WITH_TIMEOUT(window->channelClient().isPeerConnected(), 5000);
    QVERIFY(window->channelClient().isSessionGranted());

    // And back: a fresh TCP channel object, the local one deleted.
    types()->setCurrentIndex(3);
    dropDeletedObjects();
    QCOMPARE(localChannels(), 0);
    QCOMPARE(tcpChannels(), 1);
    QVERIFY(window->findChild<CanalTcpSocket *>() != firstTcp.data());
    QCOMPARE(downs(), 2);
    QVERIFY(server->waitForDisconnected(0));
    // Closed connections still count: the return to TCP is Vintor's second connection, which has
    // index 1 in the waitForDisconnected() below.
    QVERIFY(vintor.waitForConnections(2));

    // The direct link's types: no channel at all.
    types()->setCurrentIndex(1);
    dropDeletedObjects();
    QCOMPARE(localChannels() + tcpChannels(), 0);
    QVERIFY(vintor.waitForDisconnected(1));
    QCOMPARE(status(), QString());
}

void TestChannelSelection::localChannelIsKept()
{
    const std::unique_ptr<ChannelPeer> server = folderServer();
    QVERIFY(server->listen());
    writeSettings({{"Options/portType", 2}});
    openWindow();
    QVERIFY(server->waitForConnections(1));
    // The first condition keeps last() off an empty list. The wait ends when the newest message on
    // channel 0 names the key channel; the number of messages taken after it is the baseline that
    // must not grow.
    QTRY_VERIFY_WITH_TIMEOUT(
        !server->payloads(0).isEmpty() &&
            ChannelControl::decode(server->payloads(0).last()).channels.contains(keyChannel),
        5000);
    const QPointer<CanalLocalSocket> canal = window->findChild<CanalLocalSocket *>();
    const int registrations = int(server->payloads(0).size());
    // The same kind again (the slot's index 4 is the local type as well): nothing is touched.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "on_comboBoxConType_currentIndexChanged", Q_ARG(int, 4)));
    dropDeletedObjects();
    QCOMPARE(window->findChild<CanalLocalSocket *>(), canal.data());
    QVERIFY(!canal.isNull());
    // Nothing happening cannot be waited for, so the event loop runs a while to give an unwanted
    // reconnect or another registration time to reach the server.
    QTest::qWait(200);
    QCOMPARE(server->connections(), 1);
    QVERIFY(server->isConnected());
    QCOMPARE(int(server->payloads(0).size()), registrations);
    // Two switches within one turn of the event loop leave one live channel, not a deleted one.
    types()->setCurrentIndex(0);
    types()->setCurrentIndex(2);
    dropDeletedObjects();
    // The channel left must be the one made for index 2: the old object is gone, which turns canal
    // null, and the server sees a second connection.
    QCOMPARE(localChannels(), 1);
    QVERIFY(canal.isNull());
    QVERIFY(server->waitForConnections(2));
}

void TestChannelSelection::typeBeyondTheList()
{
    ChannelPeer vintor(ChannelPeer::Tcp);
    QVERIFY(vintor.listen());
    writeSettings({{"Options/portType", 7},
                   {"Options/ethIP2", "127.0.0.9"},
                   {"Options/ethIP3", "127.0.0.1"},
                   {"Options/ethPort3", vintor.port()}});
    openWindow();
    QCOMPARE(types()->currentIndex(), -1);
    // The TCP type's fields with the third pair.
    QCOMPARE(child<QLabel>(QStringLiteral("labelSP"))->text(), QStringLiteral("Пароль:"));
    QVERIFY(child<QLineEdit>(QStringLiteral("lineEditPWD"))->isVisible());
    QCOMPARE(child<QLineEdit>(QStringLiteral("lineEditIP"))->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(child<QSpinBox>(QStringLiteral("spinBoxPort"))->value(), int(vintor.port()));
    QVERIFY(vintor.waitForConnections(1));
    // Edits go into no pair.
    QTest::keyClicks(child<QLineEdit>(QStringLiteral("lineEditIP")), QStringLiteral("0"));
    child<QSpinBox>(QStringLiteral("spinBoxPort"))->setValue(1234);
    // Closing saves the settings. The fields now differ from both stored pairs, so a pair that had
    // taken the edits would fail the comparisons below.
    QVERIFY(window->close());
    QCOMPARE(storedSetting(QStringLiteral("Options/ethIP2")).toString(), QStringLiteral("127.0.0.9"));
    QCOMPARE(storedSetting(QStringLiteral("Options/ethIP3")).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(storedSetting(QStringLiteral("Options/ethPort3")).toUInt(), uint(vintor.port()));
    // The test stored no ethPort2, so 55321 is the default that the window saves for it. The type
    // is saved as the combo box's current index, which turns the 7 into -1.
    QCOMPARE(storedSetting(QStringLiteral("Options/ethPort2")).toUInt(), 55321u);
    QCOMPARE(storedSetting(QStringLiteral("Options/portType")).toInt(), -1);
}

void TestChannelSelection::editsGoToTheShownPair()
{
    ChannelPeer first(ChannelPeer::Tcp);
    ChannelPeer second(ChannelPeer::Tcp);
    QVERIFY(first.listen());
    QVERIFY(second.listen());
    writeSettings({{"Options/portType", 1}});
    openWindow();
    auto *address = child<QLineEdit>(QStringLiteral("lineEditIP"));
    auto *port = child<QSpinBox>(QStringLiteral("spinBoxPort"));
    // No pair is stored, so the fields show the defaults: port 40000 for the converter's pair and,
    // further down, 55321 for the TCP one, both on 127.0.0.1.
    QCOMPARE(address->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(port->value(), 40000);
    // The converter's pair takes the edits at once.
    address->clear();
    QTest::keyClicks(address, QStringLiteral("10.0.0.7"));
    port->setValue(4002);

    // The TCP type shows its own pair; its channel keeps its address until "Применить".
    types()->setCurrentIndex(3);
    QCOMPARE(address->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(port->value(), 55321);
    // This goes into the second pair without moving the channel just made. Leaving type 3 deletes
    // that channel, and the one made on return takes the edited port, so first gets its connection
    // then.
    port->setValue(first.port());
    types()->setCurrentIndex(1);
    QCOMPARE(address->text(), QStringLiteral("10.0.0.7"));
    QCOMPARE(port->value(), 4002);
    types()->setCurrentIndex(3);
    QCOMPARE(port->value(), int(first.port()));
    QVERIFY(first.waitForConnections(1));
    port->setValue(second.port());
    // Gives an unwanted reconnect time to show: the edit alone must leave the channel on first's
    // port.
    QTest::qWait(300);
    QCOMPARE(second.connections(), 0);
    QCOMPARE(window->findChild<CanalTcpSocket *>()->peerPort(), first.port());
    child<QPushButton>(QStringLiteral("pushButtonNetSave"))->click();
    QVERIFY(second.waitForConnections(1));
    QVERIFY(first.waitForDisconnected(0));

    QVERIFY(window->close());
    QCOMPARE(storedSetting(QStringLiteral("Options/ethIP1")).toString(), QStringLiteral("10.0.0.7"));
    QCOMPARE(storedSetting(QStringLiteral("Options/ethPort1")).toUInt(), 4002u);
    QCOMPARE(storedSetting(QStringLiteral("Options/ethPort2")).toUInt(), uint(second.port()));
}

// The first row has letters that take more than one byte in UTF-8; the second is a null string,
// the edge case for the stored form and for the session message.
void TestChannelSelection::applyStoresThePasswordAndReconnects_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("text") << QStringLiteral("Пароль Винтора");
    QTest::newRow("empty") << QString();
}

void TestChannelSelection::applyStoresThePasswordAndReconnects()
{
    QFETCH(QString, password);
    ChannelPeer vintor(ChannelPeer::Tcp);
    QVERIFY(vintor.listen());
    writeSettings({{"Options/portType", 3},
                   {"Options/ethIP2", "127.0.0.1"},
                   {"Options/ethPort2", vintor.port()},
                   {"Options/pwd", encodeStoredPassword("старый")}});
    openWindow();
    // The stored password must be decoded and handed to the client as the window opens; it is then
    // sent in the first message on the key channel once the peer has announced that channel.
    QCOMPARE(window->channelClient().currentPassword(), QByteArray("старый"));
    QVERIFY(vintor.waitForConnections(1));
    vintor.announce({keyChannel});
    QVERIFY(vintor.waitForPayloads(keyChannel, 1));
    QCOMPARE(vintor.payloads(keyChannel).first(), message(SkdMessage::OpenSession, QByteArray("старый")));

    // Typed as a user would (key clicks take no Cyrillic letters).
    auto *field = child<QLineEdit>(QStringLiteral("lineEditPWD"));
    // insert() replaces the selection, so whatever the field held is gone even when the inserted
    // text is empty.
    field->selectAll();
    field->insert(password);
    child<QPushButton>(QStringLiteral("pushButtonNetSave"))->click();
    // Stored as a byte array of the Base64 form, given to the client, and sent on a new connection.
    const QVariant stored = storedSetting(QStringLiteral("Options/pwd"));
    QCOMPARE(stored.typeId(), QMetaType::QByteArray);
    QCOMPARE(decodeStoredPassword(stored.toString()), password.toUtf8());
    // qCompress() puts the length in four bytes ahead of the data and returns just four zero bytes
    // for empty input, so the empty password is stored as AAAAAA== and not as an empty value.
    QCOMPARE(stored.toByteArray(), QByteArray(qCompress(password.toUtf8()).toBase64()));
    QCOMPARE(window->channelClient().currentPassword(), password.toUtf8());
    QVERIFY(vintor.waitForConnections(2));
    vintor.announce({keyChannel});
    // This relies on the peer's payload list starting anew with each connection; otherwise first()
    // would still be the message with the old password.
    QVERIFY(vintor.waitForPayloads(keyChannel, 1));
    // An empty field is an empty password, not a missing one.
    const QByteArray sent = password.isEmpty() ? QByteArray("") : password.toUtf8();
    // In the empty row toUtf8() gives a null array, so the expected message is built from
    // QByteArray(""), which is empty but not null.
    QCOMPARE(vintor.payloads(keyChannel).first(), message(SkdMessage::OpenSession, sent));
    // No password in the channel's log, nor in the settings in clear.
    const QString log = journalTexts(QStringLiteral("CanalTcpSocket.log")).join(QLatin1Char('\n'));
    QVERIFY(!log.contains(QStringLiteral("старый")));
    QFile file(MainWindow::settingsFilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains(QByteArray("старый")));
    // The mask leaves the read bits of group and others, and both must be clear.
    QCOMPARE(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::Permissions());
}

void TestChannelSelection::applyWithoutTcpChannel()
{
    writeSettings({{"Options/portType", 0}});
    openWindow();
    child<QLineEdit>(QStringLiteral("lineEditPWD"))->setText(QStringLiteral("только сохранить"));
    // Type 0 hides the button, so its slot is called by name. Within one thread the call is
    // direct, and its results can be checked right after it.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "on_pushButtonNetSave_clicked"));
    QCOMPARE(decodeStoredPassword(storedSetting(QStringLiteral("Options/pwd")).toString()),
             QByteArray("только сохранить"));
    QCOMPARE(tcpChannels(), 0);
    QCOMPARE(window->channelClient().currentPassword(), QByteArray("только сохранить"));
}

// Follows the text through a whole connection: none for type 0, not connected, waiting for
// authorisation, refused, granted, dropped, and none again for type 1. Peer messages arrive
// through the event loop, so those steps poll for up to 5 seconds, while a type switch must show
// its text at once.
void TestChannelSelection::statusBarTexts()
{
    ChannelPeer vintor(ChannelPeer::Tcp);
    QVERIFY(vintor.listen());
    writeSettings(
        {{"Options/portType", 0}, {"Options/ethIP2", "127.0.0.1"}, {"Options/ethPort2", vintor.port()}});
    openWindow();
    QCOMPARE(status(), QString());
    types()->setCurrentIndex(3);
    QCOMPARE(status(), notConnected);
    QVERIFY(vintor.waitForConnections(1));
    vintor.announce({keyChannel});
    QTRY_COMPARE_WITH_TIMEOUT(status(), connected + QStringLiteral("Ожидается авторизация."), 5000);
    // The answer carries the result and a reason code: false with WrongPassword adds the text for
    // that reason, while true with 0 leaves the connected text alone.
    vintor.sendFrame(keyChannel, message(SkdMessage::SessionAnswer, false, qint8(SkdMessage::WrongPassword)));
    QTRY_COMPARE_WITH_TIMEOUT(status(), connected + QStringLiteral("Не верный пароль."), 5000);
    vintor.sendFrame(keyChannel, message(SkdMessage::SessionAnswer, true, qint8(0)));
    QTRY_COMPARE_WITH_TIMEOUT(status(), connected, 5000);
    // The channel drops.
    vintor.close();
    QTRY_COMPARE_WITH_TIMEOUT(status(), notConnected, 5000);
    // The direct link's types show no channel text.
    types()->setCurrentIndex(1);
    QCOMPARE(status(), QString());
}

void TestChannelSelection::picture()
{
    // Vintor on this machine with two controllers; the programmer logged in with its password has
    // found them, added them to its list and read their keys.
    VintorSimulator vintor;
    SimScenario scenario;
    scenario.link.transport = SimLinkSetup::TcpServer;
    scenario.link.address = QStringLiteral("127.0.0.1");
    scenario.link.port = VintorSimulator::defaultPort;
    // The arguments are address, number of keys and, for the second controller, the firmware: its
    // 102 is listed below as 1.02, while the first shows the default 3.00.
    scenario.controllers = {ControllerFixtures::controller(5, 3),
                            ControllerFixtures::controller(12, 40, 102)};
    vintor.setScenario(scenario);
    vintor.setPassword("Vintor-2024");
    QString error;
    // Vintor's own port when it is free here, any other otherwise.
    if (!vintor.start(&error)) {
        // Port 0 lets the system pick a free one. The changed scenario has to be handed over
        // again, and the settings below take the actual number from vintor.port().
        scenario.link.port = 0;
        vintor.setScenario(scenario);
        QVERIFY2(vintor.start(&error), qPrintable(error));
    }
    writeSettings({{"Options/portType", 3},
                   {"Options/portName", "ttyUSB0"},
                   {"Options/ethIP2", "127.0.0.1"},
                   {"Options/ethPort2", vintor.port()},
                   {"Options/pwd", encodeStoredPassword("Vintor-2024")}});
    openWindow();
    // The search and the read go through this session, so it must be granted before the first
    // click.
    QTRY_VERIFY_WITH_TIMEOUT(window->channelClient().isSessionGranted(), 10000);
    QCOMPARE(status(), connected);
    // The search runs through Vintor.
    auto *search = child<QPushButton>(QStringLiteral("btnRsFindDev"));
    search->click();
    // The caption differs while a search runs, so its return marks the end and the list can be
    // counted.
    QTRY_COMPARE_WITH_TIMEOUT(search->text(), QStringLiteral("Поиск приборов"), 10000);
    auto *found = child<QListWidget>(QStringLiteral("listRsDev"));
    QCOMPARE(found->count(), 2);
    QCOMPARE(found->item(0)->text(), QStringLiteral("5. В3000-2 (версия 3.00)"));
    QCOMPARE(found->item(1)->text(), QStringLiteral("12. В3000-2 (версия 1.02)"));
    // Both go into the device list, and their keys are read through Vintor.
    found->selectAll();
    child<QPushButton>(QStringLiteral("btnAddFindDev"))->click();
    auto *read = child<QPushButton>(QStringLiteral("btnReadDevKey"));
    read->click();
    // The button stays disabled during the read, so being enabled again means that the read has
    // ended. Row 1 of the list is controller 12.
    QTRY_VERIFY_WITH_TIMEOUT(read->isEnabled(), 10000);
    auto *devices = child<QTableView>(QStringLiteral("tViewDev"));
    QCOMPARE(devices->model()->rowCount(), 2);
    QCOMPARE(devices->model()->index(1, BmDev::ReadColumn).data().toString(), QStringLiteral("Да"));
    // Leaves just the second device selected for the picture and lets pending events run before it
    // is taken.
    found->clearSelection();
    found->item(1)->setSelected(true);
    QCoreApplication::processEvents();
    TORV_SAVE_SCREEN(window.get(), QStringLiteral("TorvPass"), QStringLiteral("torvpass-channel-tcp"));
}

// Creates the application object and runs the private slots as tests. The moc output is included
// below because the Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(TestChannelSelection)
#include "tst_channelselection.moc"
