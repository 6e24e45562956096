// Key programming through a channel, end to end: VadazCSKD over the local channel to the real
// ServerTorv (run from a temporary program folder, polling the console simulator whose access
// controller holds the keys), and over TCP to VintorSim (serving the controller bus simulator's
// model). Search, read into the key store and write after edits; a server restart, a second
// programmer, passwords, refusals, task errors, keep-alives and a silent Vintor.

#include "AppPaths.h"
#include "CanalLocalSocket.h"
#include "CanalTcpSocket.h"
#include "ControllerFixtures.h"
#include "DataKeys.h"
#include "KeyBackends.h"
#include "KeyCode.h"
#include "LocalServerName.h"
#include "LogCapture.h"
#include "SocketLink.h"
#include "VadazCSKD.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using ControllerFixtures::keyA;
using ControllerFixtures::keyB;
using ControllerFixtures::keyC;
using ControllerFixtures::keyD;

namespace {

using KeyBackends::Backend;
using KeyBackends::controller;
using KeyBackends::ServerBackend;
using KeyBackends::VintorBackend;
constexpr int operationTimeoutMs = 20000;

// What one operation reported, in order.
struct Outcome
{
    QStringList events; // "found A T V", "keys A", "programmed A", "error TEXT", "stop"
    QList<QByteArray> lists;
    int stops = 0;

    QStringList errors() const { return events.filter(QRegularExpression(QStringLiteral("^error "))); }
};

// The programmer's side as its main window sets it up for a channel type: a channel object with
// VadazCSKD's link registered on channel 3.
class Programmer : public QObject
{
public:
    // The local channel to the server of the folder.
    explicit Programmer(const QString &serverFolder)
    {
        auto *local = new CanalLocalSocket(this);
        local->openLog(QStringLiteral("CanalLocalSocket.log"));
        local->setServerName(localServerName(serverFolder));
        connect(local, &CanalLocalSocket::signalStrState, this,
                [this](const QString &text) { texts.append(text); });
        canal = local;
        skd.setLocal(true);
        wire();
    }

    // TCP to Vintor.
    Programmer(quint16 port, const QByteArray &password)
    {
        auto *tcp = new CanalTcpSocket(this);
        tcp->openLog(QStringLiteral("CanalTcpSocket.log"));
        tcp->setPeer(QHostAddress(QHostAddress::LocalHost), port);
        canal = tcp;
        skd.setLocal(false);
        skd.setPassword(password);
        wire();
    }

    bool waitForSession(int timeoutMs = operationTimeoutMs)
    {
        return QTest::qWaitFor([&] { return skd.isPeerConnected() && skd.isSessionGranted(); }, timeoutMs);
    }

    Outcome run(const std::function<bool()> &start, int timeoutMs = operationTimeoutMs)
    {
        outcome = Outcome();
        start();
        if (!QTest::qWaitFor([&] { return outcome.stops > 0; }, timeoutMs))
            outcome.events.append(QStringLiteral("timed out"));
        // Nothing may follow the end.
        QTest::qWait(50);
        return outcome;
    }

    QString lastState() const { return states.isEmpty() ? QString() : states.last(); }

    CanalClient *canal = nullptr;
    VadazCSKD skd;
    QStringList texts;  // the local channel's status texts
    QStringList states; // changeConnectionState: "1 text" / "0"

private:
    void wire()
    {
        connect(&skd, &VadazCSKD::changeConnectionState, this, [this](bool up, const QString &text) {
            states.append(QStringLiteral("%1 %2").arg(up).arg(text).trimmed());
        });
        connect(&skd, &VadazCSKD::signalError, this,
                [this](const QString &text) { outcome.events.append(QStringLiteral("error ") + text); });
        connect(&skd, &VadazCSKD::signalStop, this, [this] {
            outcome.events.append(QStringLiteral("stop"));
            ++outcome.stops;
        });
        connect(&skd, &VadazCSKD::signalFoundDev, this, [this](uchar a, uchar t, ushort v) {
            outcome.events.append(QStringLiteral("found %1 %2 %3").arg(a).arg(t).arg(v));
        });
        connect(&skd, &VadazCSKD::signalKeys, this, [this](uchar a, const QByteArray &list) {
            outcome.events.append(QStringLiteral("keys %1").arg(a));
            outcome.lists.append(list);
        });
        connect(&skd, &VadazCSKD::signalKeysProgrammed, this,
                [this](uchar a) { outcome.events.append(QStringLiteral("programmed %1").arg(a)); });
        canal->slotReg(skd.socketLink(), VadazCSKD::channel);
        canal->reconnect();
    }

    Outcome outcome;
};

// The programmer's side for a backend: the local channel to the server's folder, or TCP to VintorSim
// with the password given (a null one: VintorSim's own).
std::unique_ptr<Programmer> programmerFor(Backend &backend, const QByteArray &password = QByteArray())
{
    if (const auto *server = dynamic_cast<ServerBackend *>(&backend))
        return std::make_unique<Programmer>(server->folder());
    const auto &vintor = static_cast<VintorBackend &>(backend);
    return std::make_unique<Programmer>(vintor.vintor.port(),
                                        password.isNull() ? VintorBackend::password() : password);
}

std::unique_ptr<Backend> makeBackend(bool server)
{
    if (server)
        return std::make_unique<ServerBackend>();
    return std::make_unique<VintorBackend>();
}

} // namespace

class TestKeyChannels : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void searchReadWrite_data();
    void searchReadWrite();
    void serverRestart();
    void secondProgrammer();
    void silentConsoleNamesTheController();
    void vintorPassword();
    void vintorFaults();
    void vintorKeepAliveAndSilence();

private:
    std::unique_ptr<QTemporaryDir> dir;
};

void TestKeyChannels::init()
{
    // The programmer's own folder: its logs and key files.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    AppPaths::setDataDir(dir->path());
}

void TestKeyChannels::searchReadWrite_data()
{
    QTest::addColumn<bool>("server");
    QTest::newRow("ServerTorv, local channel") << true;
    QTest::newRow("VintorSim, tcp") << false;
}

void TestKeyChannels::searchReadWrite()
{
    QFETCH(bool, server);
    const std::unique_ptr<Backend> backend = makeBackend(server);
    QString error;
    QVERIFY2(backend->start(&error), qPrintable(error));
    const std::unique_ptr<Programmer> programmer = programmerFor(*backend);
    QVERIFY(programmer->waitForSession());
    VadazCSKD &skd = programmer->skd;

    // The search finds the access controller.
    Outcome o = programmer->run([&] { return skd.startSearch(); });
    QVERIFY2(o.errors().isEmpty(), qPrintable(o.events.join(QLatin1Char('\n'))));
    QVERIFY2(o.events.contains(QStringLiteral("found %1 16 300").arg(controller)),
             qPrintable(o.events.join(QLatin1Char('\n'))));
    QCOMPARE(o.events.last(), QStringLiteral("stop"));
    QCOMPARE(o.stops, 1);

    // A read stores its keys in the controller's key store.
    o = programmer->run([&] { return skd.startRead({controller}); });
    QCOMPARE(o.events, QStringList({QStringLiteral("keys %1").arg(controller), QStringLiteral("stop")}));
    DataKeys keys(controller);
    QVERIFY(keys.saveDevice(o.lists.first()));
    QVERIFY(keys.deviceLoaded());
    QCOMPARE(keys.deviceKeys(), QList<QByteArray>({keyA, keyB, keyC, keyD}));
    QCOMPARE(keys.deviceTypes(), QList<quint8>({0x00, 0x03, 0x24, 0x05}));
    QCOMPARE(keys.deviceStarts().at(1), QDate(2024, 1, 1));
    QCOMPARE(o.lists.first(), ControllerFixtures::keyListOf(backend->stored()));

    // Edits: B goes, C is unblocked, E comes with a period. The write leaves the controller holding the
    // program, and the program becomes the device side as the main window keeps it.
    QVERIFY(ControllerFixtures::editSampleKeys(keys));
    keys.compare();
    QVERIFY(keys.needsWrite());
    const QByteArray table = keys.deviceKeyTable();
    o = programmer->run([&] { return skd.startWrite({controller}, {table}); });
    QCOMPARE(o.events,
             QStringList({QStringLiteral("programmed %1").arg(controller), QStringLiteral("stop")}));
    QVERIFY(keys.saveDevice(keys.programList()));
    QVERIFY(!keys.needsWrite());
    QCOMPARE(ControllerFixtures::keyListOf(backend->stored()), keys.programList());
    QCOMPARE(int(backend->stored().keyCount), 4);

    // Read back: what the controller holds is what the program wanted.
    o = programmer->run([&] { return skd.startRead({controller}); });
    QCOMPARE(o.lists.size(), 1);
    QVERIFY(keys.saveDevice(o.lists.first()));
    QVERIFY(!keys.needsWrite());
}

void TestKeyChannels::serverRestart()
{
    ServerBackend backend;
    QString error;
    QVERIFY2(backend.start(&error), qPrintable(error));
    const std::unique_ptr<Programmer> programmer = programmerFor(backend);
    QVERIFY(programmer->waitForSession());
    QCOMPARE(programmer->texts.mid(0, 2), QStringList({QStringLiteral("Попытка подключиться."),
                                                       QStringLiteral("Подключение установлено.")}));

    QVERIFY2(backend.rig.stopServer(), qPrintable(backend.rig.errorText()));
    QTRY_VERIFY_WITH_TIMEOUT(programmer->texts.contains(QStringLiteral("Отключение.")), 10000);
    QCOMPARE(programmer->lastState(), QStringLiteral("0"));
    Outcome o = programmer->run([&] { return programmer->skd.startSearch(); });
    QCOMPARE(o.events, QStringList({QStringLiteral("error Нет связи с сервером."), QStringLiteral("stop")}));
    // While the server is away the client tries once a second.
    const int attemptsBefore = int(programmer->texts.count(QStringLiteral("Попытка подключиться.")));
    QTest::qWait(3200);
    const int attempts =
        int(programmer->texts.count(QStringLiteral("Попытка подключиться."))) - attemptsBefore;
    QVERIFY2(attempts >= 2 && attempts <= 5, qPrintable(QString::number(attempts)));

    QVERIFY2(backend.rig.startServer(), qPrintable(backend.rig.errorText()));
    QVERIFY(programmer->waitForSession());
    QCOMPARE(programmer->lastState(), QStringLiteral("1"));
    QVERIFY(backend.rig.waitForConsoleLink());
    o = programmer->run([&] { return programmer->skd.startSearch(); });
    QVERIFY2(o.events.contains(QStringLiteral("found %1 16 300").arg(controller)),
             qPrintable(o.events.join(QLatin1Char('\n'))));
    const QStringList log = journalTexts(QStringLiteral("CanalLocalSocket.log"));
    QVERIFY(log.contains(QStringLiteral("Отключение.")));
    QCOMPARE(log.count(QStringLiteral("Подключение установлено.")), 2);
}

void TestKeyChannels::secondProgrammer()
{
    ServerBackend backend;
    QString error;
    QVERIFY2(backend.start(&error), qPrintable(error));
    auto first = programmerFor(backend);
    auto second = programmerFor(backend);
    QVERIFY(first->waitForSession());
    QVERIFY(second->waitForSession());

    // The first takes the session with its first request.
    Outcome o = first->run([&] { return first->skd.startRead({controller}); });
    QCOMPARE(o.lists.size(), 1);
    // The second is refused: its search ends at once with the reason.
    const QString held = QStringLiteral("К серверу можно подключиться только одним приложением.");
    o = second->run([&] { return second->skd.startSearch(); });
    QCOMPARE(o.events, QStringList({QStringLiteral("error ") + held, QStringLiteral("stop")}));
    QCOMPARE(second->lastState(), QStringLiteral("1 ") + held);
    QVERIFY(!second->skd.isBusy());
    // Again while the first is there: refused again.
    o = second->run([&] { return second->skd.startRead({controller}); });
    QCOMPARE(o.events.first(), QStringLiteral("error ") + held);

    // The first programmer closes: the second's next request is granted.
    first.reset();
    QTest::qWait(200);
    o = second->run([&] { return second->skd.startRead({controller}); });
    QCOMPARE(o.events, QStringList({QStringLiteral("keys %1").arg(controller), QStringLiteral("stop")}));
    QCOMPARE(second->lastState(), QStringLiteral("1"));
    QVERIFY(second->skd.isSessionGranted());
}

void TestKeyChannels::silentConsoleNamesTheController()
{
    // The console behind the server stops answering: the server's time-out says "from the controller",
    // and the programmer says which.
    ServerBackend backend;
    QString error;
    QVERIFY2(backend.start(&error), qPrintable(error));
    auto programmer = programmerFor(backend);
    QVERIFY(programmer->waitForSession());
    backend.rig.simulator().stop();
    const Outcome o = programmer->run([&] { return programmer->skd.startRead({controller}); });
    QCOMPARE(
        o.events,
        QStringList(
            {QStringLiteral("error Прибор №%1: превышено время ожидания ответа от прибора.").arg(controller),
             QStringLiteral("stop")}));
}

void TestKeyChannels::vintorPassword()
{
    VintorBackend backend;
    QString error;
    QVERIFY2(backend.start(&error), qPrintable(error));
    auto programmer = programmerFor(backend, "не тот");
    QTRY_COMPARE_WITH_TIMEOUT(programmer->lastState(), QStringLiteral("1 Не верный пароль."), 10000);
    QCOMPARE(programmer->states.first(), QStringLiteral("1 Ожидается авторизация."));
    for (int i = 0; i < 2; ++i) {
        const Outcome o = programmer->run([&] { return programmer->skd.startSearch(); });
        QCOMPARE(o.events,
                 QStringList({QStringLiteral("error Нет связи с сервером."), QStringLiteral("stop")}));
    }
    QCOMPARE(backend.vintor.requests(), QList<qint8>({SkdMessage::OpenSession}));

    // The right password applied: the channel reconnects and the session is granted.
    programmer->skd.setPassword(VintorBackend::password());
    programmer->canal->reconnect();
    QVERIFY(programmer->waitForSession(10000));
    QCOMPARE(programmer->states.mid(programmer->states.size() - 2),
             QStringList({QStringLiteral("1 Ожидается авторизация."), QStringLiteral("1")}));
    const Outcome o = programmer->run([&] { return programmer->skd.startSearch(); });
    QCOMPARE(o.events, QStringList({QStringLiteral("found %1 16 300").arg(controller),
                                    QStringLiteral("found 127 16 102"), QStringLiteral("stop")}));
    // The password never reaches a log.
    const QStringList log = journalTexts(QStringLiteral("CanalTcpSocket.log"));
    QVERIFY(!log.join(QLatin1Char('\n')).contains(QStringLiteral("Винтор")));
}

void TestKeyChannels::vintorFaults()
{
    VintorBackend backend;
    QString error;
    QVERIFY2(backend.start(&error), qPrintable(error));
    auto programmer = programmerFor(backend);
    QVERIFY(programmer->waitForSession());

    // A device error that does not end the task, then one that does.
    backend.vintor.failNextTask(QStringLiteral("Прибор 5 не отвечает (2)."), false);
    Outcome o = programmer->run([&] { return programmer->skd.startRead({controller}); });
    QCOMPARE(o.events, QStringList({QStringLiteral("error Прибор 5 не отвечает (2)."),
                                    QStringLiteral("keys %1").arg(controller), QStringLiteral("stop")}));
    backend.vintor.failNextTask(QStringLiteral("Один из ключей не записан."));
    o = programmer->run([&] { return programmer->skd.startRead({controller, 127}); });
    QCOMPARE(o.events,
             QStringList({QStringLiteral("error Прибор №%1: один из ключей не записан.").arg(controller),
                          QStringLiteral("stop")}));
    // A controller that is not there: the task ends after the answer time, naming it.
    o = programmer->run([&] { return programmer->skd.startRead({9}); });
    QCOMPARE(o.events,
             QStringList({QStringLiteral("error Прибор №9: превышено время ожидания ответа от прибора."),
                          QStringLiteral("stop")}));
    // A write whose device count differs from the controller's: refused, nothing written.
    SkdMessage::DeviceKeyTable stale;
    stale.countReadBefore = 2;
    stale.countToWrite = 2;
    o = programmer->run([&] { return programmer->skd.startWrite({controller}, {stale.encode()}); });
    QCOMPARE(o.events.size(), 2);
    QVERIFY(o.events.first().startsWith(QStringLiteral("error Не совпадает количество ключей")));
    QCOMPARE(int(backend.stored().keyCount), 4);

    // Sessions refused on demand: after a reconnect every start ends at once.
    backend.vintor.refuseSessions(SkdMessage::SessionHeld);
    programmer->canal->reconnect();
    QTRY_COMPARE_WITH_TIMEOUT(programmer->lastState(),
                              QStringLiteral("1 К серверу можно подключиться только одним приложением."),
                              10000);
    o = programmer->run([&] { return programmer->skd.startSearch(); });
    QCOMPARE(o.events, QStringList({QStringLiteral("error Нет связи с сервером."), QStringLiteral("stop")}));
}

void TestKeyChannels::vintorKeepAliveAndSilence()
{
    VintorBackend backend;
    const qint32 period = CanalTcpSocket::shortestKeepAlivePeriodMs + 2;
    backend.period = period;
    QString error;
    QVERIFY2(backend.start(&error), qPrintable(error));
    auto programmer = programmerFor(backend);
    QVERIFY(programmer->waitForSession());
    auto *tcp = static_cast<CanalTcpSocket *>(programmer->canal);
    QCOMPARE(tcp->keepAlivePeriod(), period);

    // Idle on both sides: keep-alives go both ways and the connection stays.
    QTest::qWait(period + 1000);
    QVERIFY(backend.vintor.keepAlivesReceived() >= 1);
    QCOMPARE(backend.vintor.connectionsAccepted(), 1);
    QVERIFY(programmer->skd.isSessionGranted());

    // Vintor falls silent: within two periods the client gives up the connection and opens a new one.
    backend.vintor.setSilent(true);
    QTRY_VERIFY_WITH_TIMEOUT(programmer->lastState() == QStringLiteral("0"), 2 * period + 3000);
    QTRY_COMPARE_WITH_TIMEOUT(backend.vintor.connectionsAccepted(), 2, 5000);
    backend.vintor.setSilent(false);
    // The new connection's password message went unanswered while silent: open the session again.
    programmer->canal->reconnect();
    QVERIFY(programmer->waitForSession(10000));
    const Outcome o = programmer->run([&] { return programmer->skd.startRead({127}); });
    QCOMPARE(o.events, QStringList({QStringLiteral("keys 127"), QStringLiteral("stop")}));
}

QTEST_GUILESS_MAIN(TestKeyChannels)
#include "tst_keychannels.moc"
