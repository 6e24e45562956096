// The TorvPass window's device operations over the channel types, driven through the devices page:
// search, read and write through the server of the program folder (the real ServerTorv polling the
// console simulator's access controller) and through VintorSim over TCP; a session another programmer
// holds, a wrong password, a link lost during a write and a stopped search, none of which leaves an
// operation running.

#include "BmDev.h"
#include "CanalLocalSocket.h"
#include "ControllerFixtures.h"
#include "DeviceListFile.h"
#include "KeyBackends.h"
#include "KeyCode.h"
#include "KeyFiles.h"
#include "LocalServerName.h"
#include "PassWindowRig.h"
#include "ScriptedDialogs.h"
#include "SkdMessage.h"
#include "StoredPassword.h"
#include "WindowFixture.h"
#include "WindowMessages.h"

#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <memory>

using ControllerFixtures::keyA;
using ControllerFixtures::keyB;
using ControllerFixtures::keyC;
using ControllerFixtures::keyD;
using KeyBackends::Backend;
using KeyBackends::controller;
using KeyBackends::ServerBackend;
using KeyBackends::VintorBackend;

namespace {

constexpr int operationTimeoutMs = 30000;
const QString entrance = QStringLiteral("Проходная");
const QString connected = QStringLiteral("✅ подключено к Vintor/Торв. ");
const QString notConnected = QStringLiteral("🛑 не подключено к Vintor/Торв. ");
const QString noServer = QStringLiteral("Нет связи с сервером.");
const QString held = QStringLiteral("К серверу можно подключиться только одним приложением.");
const QString foundController = QStringLiteral("%1. В3000-2 (версия 3.00)").arg(controller);

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The level the controller keeps for the code in its counted records; -1 when it holds no such key.
int heldLevel(const SimDevice &device, const QByteArray &code)
{
    for (int i = 0; i < device.keyCount && i < device.keys.size(); ++i) {
        // The simulators call the level "type".
        if (keyCodeText(device.keys.at(i).code) == code)
            return device.keys.at(i).type;
    }
    return -1;
}

// The device list with the access controller, and no program for it yet.
void installController()
{
    DeviceList list;
    list.types.insert(controller, 16);
    list.descriptions.insert(controller, entrance);
    QVERIFY(list.save());
}

} // namespace

class TestWindowChannels : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void searchReadWrite_data();
    void searchReadWrite();
    void sessionHeldElsewhere();
    void wrongPasswordAndLostLink();
    void stopSearch();

private:
    // The window on the backend's channel type: the local channel from the server's own folder, or
    // TCP to VintorSim with the password given (a null one: VintorSim's own); with the access
    // controller in its device list, or with none.
    void openOn(Backend &backend, bool withController, const QByteArray &password = QByteArray());
    bool waitGranted() const;
    QString status() const { return rig->window->statusBar()->currentMessage(); }
    bool setLevel(const QByteArray &key, const QString &level);
    // Clicks the button; the operation ends at once with the critical message.
    void endsAtOnce(const QString &button, const QString &text);

    std::unique_ptr<Backend> backend;
    std::unique_ptr<PassWindowRig> rig;
};

void TestWindowChannels::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("TorvPass"));
}

void TestWindowChannels::init()
{
    showMessageBoxes = true;
}

void TestWindowChannels::cleanup()
{
    rig.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    backend.reset();
}

void TestWindowChannels::openOn(Backend &on, bool withController, const QByteArray &password)
{
    if (const auto *server = dynamic_cast<ServerBackend *>(&on)) {
        // The programmer installed beside the server: the same folder names the local channel.
        rig = std::make_unique<PassWindowRig>(server->folder());
        WindowFixture::writeSettings({{"Options/portType", 2}});
    } else {
        const auto &vintor = static_cast<VintorBackend &>(on);
        rig = std::make_unique<PassWindowRig>();
        const QByteArray given = password.isNull() ? VintorBackend::password() : password;
        WindowFixture::writeSettings({{"Options/portType", 3},
                                      {"Options/ethIP2", "127.0.0.1"},
                                      {"Options/ethPort2", vintor.vintor.port()},
                                      {"Options/pwd", encodeStoredPassword(given)}});
    }
    if (withController)
        installController();
    rig->open();
}

bool TestWindowChannels::waitGranted() const
{
    return PassWindowRig::waitFor([this] { return rig->window->channelClient().isSessionGranted(); },
                                  operationTimeoutMs);
}

bool TestWindowChannels::setLevel(const QByteArray &key, const QString &level)
{
    const int column = PassWindowRig::columnTitled(rig->keys(), entrance);
    return rig->keys()->model()->setData(rig->keyCell(key, column), level);
}

void TestWindowChannels::endsAtOnce(const QString &button, const QString &text)
{
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(text));
    rig->clickButton(button);
    QVERIFY2(rig->waitIdle(operationTimeoutMs), qPrintable(button));
    QVERIFY(!rig->window->channelClient().isBusy());
}

void TestWindowChannels::searchReadWrite_data()
{
    QTest::addColumn<bool>("server");
    QTest::newRow("ServerTorv, local channel") << true;
    QTest::newRow("VintorSim, tcp") << false;
}

void TestWindowChannels::searchReadWrite()
{
    QFETCH(bool, server);
    if (server)
        backend = std::make_unique<ServerBackend>();
    else
        backend = std::make_unique<VintorBackend>();
    QString error;
    QVERIFY2(backend->start(&error), qPrintable(error));
    openOn(*backend, false);
    QVERIFY(waitGranted());
    QCOMPARE(status(), connected);

    // The search finds the access controller; its line is added to the device list.
    auto *search = rig->child<QPushButton>(QStringLiteral("btnRsFindDev"));
    rig->clickButton(QStringLiteral("btnRsFindDev"));
    QCOMPARE(search->text(), QStringLiteral("Стоп"));
    QVERIFY(rig->waitIdle(operationTimeoutMs));
    auto *found = rig->child<QListWidget>(QStringLiteral("listRsDev"));
    const QList<QListWidgetItem *> lines = found->findItems(foundController, Qt::MatchExactly);
    QCOMPARE(lines.size(), 1);
    lines.first()->setSelected(true);
    rig->clickButton(QStringLiteral("btnAddFindDev"));
    QCOMPARE(rig->devices()->model()->rowCount(), 1);
    QVERIFY(rig->editDevice(controller, BmDev::DescriptionColumn, entrance));
    rig->clickButton(QStringLiteral("btnDevSave"));

    // The read stores the controller's keys.
    rig->clickButton(QStringLiteral("btnReadDevKey"));
    QVERIFY(!rig->child<QWidget>(QStringLiteral("groupBoxDev"))->isEnabled());
    QVERIFY(rig->waitIdle(operationTimeoutMs));
    QCOMPARE(rig->deviceText(controller, BmDev::ReadColumn), QStringLiteral("Да"));
    QCOMPARE(fileBytes(deviceFileName(controller)),
             qCompress(ControllerFixtures::keyListOf(backend->stored())));

    // Edits: A gets level 6, C and D keep theirs, B is left out of the program.
    QVERIFY(setLevel(keyA, QStringLiteral("6")));
    QVERIFY(setLevel(keyC, QStringLiteral("3")));
    QVERIFY(setLevel(keyD, QStringLiteral("4")));
    QCOMPARE(rig->deviceText(controller, BmDev::SyncColumn), QStringLiteral("Нет"));
    // Leaving B out deletes it from the controller, which the user agrees to.
    ScriptedDialogs dialogs;
    dialogs.answerNext(QMessageBox::Yes);
    rig->clickButton(QStringLiteral("btnSyncDevKey"));
    QVERIFY(rig->waitIdle(operationTimeoutMs));
    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(rig->deviceText(controller, BmDev::SyncColumn), QStringLiteral("Да"));
    const SimDevice stored = backend->stored();
    QCOMPARE(heldLevel(stored, keyA), 6);
    QCOMPARE(heldLevel(stored, keyB), -1);
    QCOMPARE(int(stored.keyCount), 3);
    // What the program records as the controller's keys is what the controller holds.
    QCOMPARE(fileBytes(deviceFileName(controller)), qCompress(ControllerFixtures::keyListOf(stored)));
    QCOMPARE(rig->child<QProgressBar>(QStringLiteral("progressKey"))->value(), 0);
}

void TestWindowChannels::sessionHeldElsewhere()
{
    auto server = std::make_unique<ServerBackend>();
    QString error;
    QVERIFY2(server->start(&error), qPrintable(error));
    // Another programmer of the same folder takes the session with a read.
    VadazCSKD first;
    auto canal = std::make_unique<CanalLocalSocket>();
    canal->setServerName(localServerName(server->folder()));
    canal->slotReg(first.socketLink(), VadazCSKD::channel);
    canal->reconnect();
    QVERIFY(QTest::qWaitFor([&] { return first.isSessionGranted(); }, operationTimeoutMs));
    int firstStops = 0;
    connect(&first, &VadazCSKD::signalStop, this, [&] { ++firstStops; });
    QVERIFY(first.startRead({controller}));
    QVERIFY(QTest::qWaitFor([&] { return firstStops == 1; }, operationTimeoutMs));

    backend = std::move(server);
    openOn(*backend, true);
    QVERIFY(waitGranted());
    // Each operation is refused with the reason and ends; the status bar says why.
    endsAtOnce(QStringLiteral("btnRsFindDev"), held);
    QCOMPARE(status(), connected + held);
    endsAtOnce(QStringLiteral("btnReadDevKey"), held);
    rig->devices()->selectRow(0);
    endsAtOnce(QStringLiteral("btnSyncDevKey"), held);
    QCOMPARE(rig->deviceText(controller, BmDev::ReadColumn), QStringLiteral("Нет"));

    // The other programmer closes: the next read is granted.
    canal.reset();
    QTest::qWait(200);
    rig->clickButton(QStringLiteral("btnReadDevKey"));
    QVERIFY(rig->waitIdle(operationTimeoutMs));
    QCOMPARE(rig->deviceText(controller, BmDev::ReadColumn), QStringLiteral("Да"));
    QCOMPARE(status(), connected);
}

void TestWindowChannels::wrongPasswordAndLostLink()
{
    auto owned = std::make_unique<VintorBackend>();
    VintorSimulator &vintor = owned->vintor;
    QString error;
    QVERIFY2(owned->start(&error), qPrintable(error));
    backend = std::move(owned);
    openOn(*backend, true, "не тот");
    QVERIFY(PassWindowRig::waitFor(
        [this] { return status() == connected + QStringLiteral("Не верный пароль."); }));
    endsAtOnce(QStringLiteral("btnRsFindDev"), noServer);
    endsAtOnce(QStringLiteral("btnReadDevKey"), noServer);
    rig->devices()->selectRow(0);
    endsAtOnce(QStringLiteral("btnSyncDevKey"), noServer);
    QCOMPARE(vintor.requests(), QList<qint8>({SkdMessage::OpenSession}));

    // The right password applied: the channel reconnects and the session is granted.
    auto *field = rig->child<QLineEdit>(QStringLiteral("lineEditPWD"));
    field->selectAll();
    field->insert(QString::fromUtf8(VintorBackend::password()));
    rig->clickButton(QStringLiteral("pushButtonNetSave"));
    QVERIFY(waitGranted());
    rig->clickButton(QStringLiteral("btnReadDevKey"));
    QVERIFY(rig->waitIdle(operationTimeoutMs));
    QCOMPARE(rig->deviceText(controller, BmDev::ReadColumn), QStringLiteral("Да"));

    // Vintor drops the link as the write arrives: the write ends, and what the controller holds is
    // unknown, so its read keys are forgotten.
    QVERIFY(setLevel(keyA, QStringLiteral("6")));
    // The program holds only A: each write deletes the others, which the user agrees to.
    ScriptedDialogs dialogs;
    dialogs.answerNext(QMessageBox::Yes);
    dialogs.answerNext(QMessageBox::Yes);
    const QMetaObject::Connection drop =
        connect(&vintor, &VintorSimulator::requestReceived, this, [&](qint8 code) {
            if (code == SkdMessage::WriteKeys)
                QTimer::singleShot(0, &vintor, &VintorSimulator::dropConnections);
        });
    rig->clickButton(QStringLiteral("btnSyncDevKey"));
    QVERIFY(rig->waitIdle(operationTimeoutMs));
    disconnect(drop);
    QCOMPARE(rig->deviceText(controller, BmDev::ReadColumn), QStringLiteral("Нет"));
    QVERIFY(!QFile::exists(deviceFileName(controller)));

    // The channel comes back by itself with the password; a read and the write then agree.
    QVERIFY(waitGranted());
    rig->clickButton(QStringLiteral("btnReadDevKey"));
    QVERIFY(rig->waitIdle(operationTimeoutMs));
    rig->clickButton(QStringLiteral("btnSyncDevKey"));
    QVERIFY(rig->waitIdle(operationTimeoutMs));
    QCOMPARE(dialogs.count(), 2);
    QCOMPARE(rig->deviceText(controller, BmDev::SyncColumn), QStringLiteral("Да"));
    QCOMPARE(heldLevel(backend->stored(), keyA), 6);
}

void TestWindowChannels::stopSearch()
{
    auto owned = std::make_unique<VintorBackend>();
    VintorSimulator &vintor = owned->vintor;
    QString error;
    QVERIFY2(owned->start(&error), qPrintable(error));
    // Two controllers, a long pause between them.
    vintor.setStepDelay(5000);
    backend = std::move(owned);
    openOn(*backend, false);
    QVERIFY(waitGranted());
    rig->clickButton(QStringLiteral("btnRsFindDev"));
    QVERIFY(PassWindowRig::waitFor([&] { return vintor.isTaskRunning(); }));
    // The same button stops it: the window is idle at once and Vintor is told.
    rig->clickButton(QStringLiteral("btnRsFindDev"));
    QVERIFY(rig->idle());
    QVERIFY(PassWindowRig::waitFor([&] { return vintor.requests().contains(SkdMessage::StopTask); }));
    QVERIFY(PassWindowRig::waitFor([&] { return !vintor.isTaskRunning(); }));
}

QTEST_MAIN(TestWindowChannels)
#include "tst_windowchannels.moc"
