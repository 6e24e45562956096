// What a newcomer meets in the demo, shown by the operator client: the demo's own folder (the scenario
// "demo.ini" written as DemoFolder writes it, with its plan and measured values) served by the built
// ServerTorv polling the console simulator, and the main window offscreen with the dispatcher logged
// in. The device tree names every device by its type; the plan shows the partitions, zones, relays and
// readers live; a relay switched on "Все ШС" changes its row; "Запросить АЦП" on a plan zone opens the
// measurement window with the zone's history. The pictures are build/screens/ClientTorv/demo-*.png.

#include "AppPaths.h"
#include "BaseItem.h"
#include "BinData.h"
#include "ClientRig.h"
#include "ClientTorvEntry.h"
#include "DemoInstallation.h"
#include "DemoMeasurements.h"
#include "DemoPlan.h"
#include "FakeAutoStartStore.h"
#include "GMaps.h"
#include "MainWindow.h"
#include "NamedChild.h"
#include "ScreenShots.h"
#include "ScriptedDialogs.h"
#include "ServerList.h"
#include "SimConsole.h"
#include "TestFolders.h"
#include "VadazCPKU.h"
#include "VadazClient.h"
#include "VadazPKU.h"
#include "WADC.h"
#include "bmDevInfo.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

#include <memory>

namespace {

const QString program = QStringLiteral("ClientTorv");
constexpr quint8 consoleNumber = 1;
constexpr quint16 key = quint16(quint16(ClientRig::serverIndex) << 8 | consoleNumber);
constexpr quint16 relay = 0x0301;       // "Сирена" of the relay unit
constexpr quint16 measuredZone = 0x0204; // "Дверь склада"
constexpr quint8 relayOff = 2;
constexpr quint8 relayOn = 1;
constexpr int liveMs = 30000;

// The texts of a tree's rows, depth first.
QStringList rowTexts(const QAbstractItemModel *model, const QModelIndex &parent = QModelIndex())
{
    QStringList texts;
    for (int r = 0; r < model->rowCount(parent); ++r) {
        const QModelIndex row = model->index(r, 0, parent);
        texts << row.data().toString() + QLatin1Char(' ') + model->index(r, 1, parent).data().toString();
        texts << rowTexts(model, row);
    }
    return texts;
}

QModelIndex findRow(const QAbstractItemModel *model, const QString &text, int column,
                    const QModelIndex &parent = QModelIndex())
{
    for (int r = 0; r < model->rowCount(parent); ++r) {
        if (model->index(r, column, parent).data().toString().contains(text))
            return model->index(r, 0, parent);
        const QModelIndex below = findRow(model, text, column, model->index(r, 0, parent));
        if (below.isValid())
            return below;
    }
    return QModelIndex();
}

} // namespace

class TestClientDemo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void namedDevices();
    void livePlan();
    void relaySwitchedFromAllZones();
    void measurementsFromAPlanZone();

private:
    template <typename T> T *child(const QString &name) const { return namedChild<T>(window.get(), name); }
    VadazPKU *console() const { return window->consoleRegistry()->console(key); }
    QTabWidget *pages() const { return child<QTabWidget>(QStringLiteral("tabWidget")); }

    ClientRig rig;
    SimConsoleSetup demoConsole;
    TestProgramFolder folder;
    FakeAutoStartStore noAutoStart;
    std::unique_ptr<MainWindow> window;
};

void TestClientDemo::initTestCase()
{
    QCoreApplication::setApplicationName(program);
    setClientTorvVersion();
    bindata::registerFileVersions();

    // The demo's folder, as tools/run-client.sh has DemoFolder write it.
    QVERIFY2(rig.loadScenario(QStringLiteral("demo.ini")), qPrintable(rig.errorText()));
    rig.access().workstationConsoles[ClientRig::workstationNumber] = {consoleNumber};
    rig.access().workstationPlans[ClientRig::workstationNumber] = {DemoPlan::uid(consoleNumber)};
    QVERIFY2(rig.prepare(), qPrintable(rig.errorText()));
    demoConsole = rig.scenario().consoles.constFirst();
    QString error;
    const DemoPlan plan(demoConsole, DemoInstallation(rig.scenario()).consoleRecord(demoConsole));
    QVERIFY2(plan.write(rig.serverDir(), &error), qPrintable(error));
    AppPaths::setDataDir(rig.serverDir());
    QVERIFY2(writeDemoMeasurements(demoConsole, &error), qPrintable(error));
    QVERIFY2(rig.startServer(), qPrintable(rig.errorText()));

    QVERIFY(folder.copyShippedData());
    AppPaths::setDataDir(folder.path());
    ServerList servers;
    servers.names().insert(ClientRig::serverIndex, QStringLiteral("Демо-сервер"));
    servers.hosts().insert(ClientRig::serverIndex, QStringLiteral("127.0.0.1"));
    servers.ports().insert(ClientRig::serverIndex, rig.serverPort());
    servers.passwords().insert(ClientRig::serverIndex, ClientRig::serverSecret());
    servers.setAutoLoginPassword(ClientRig::dispatcher().password);
    QVERIFY(servers.save(ServerList::defaultPath()));

    window = std::make_unique<MainWindow>(nullptr, &noAutoStart, &rig.workstation());
    window->resize(1600, 950);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTRY_VERIFY_WITH_TIMEOUT(console() && console()->snapshot().shState.value(0x0201) == ClientRig::armedState,
                             liveMs);
    QTRY_VERIFY_WITH_TIMEOUT(!window->serverLinks().value(ClientRig::serverIndex)->operatorName().isEmpty(),
                             liveMs);
}

void TestClientDemo::cleanupTestCase()
{
    window.reset();
}

// Every device of the tree shows its type's name, none "Неизвестный".
void TestClientDemo::namedDevices()
{
    pages()->setCurrentWidget(child<QWidget>(QStringLiteral("tabDevices")));
    auto *tree = child<QTreeView>(QStringLiteral("treeDevices"));
    const auto texts = [tree] { return rowTexts(tree->model()).join(QLatin1Char('\n')); };
    QTRY_VERIFY2_WITH_TIMEOUT(texts().contains(QStringLiteral("Сигма-20П (вер. 2.03)")) &&
                                  texts().contains(QStringLiteral("В3000-КД (вер. 2.10)")) &&
                                  texts().contains(QStringLiteral("В3000-2 (вер. 1.15)")),
                              qPrintable(texts()), liveMs);
    QVERIFY2(!texts().contains(QStringLiteral("Неизвестный")), qPrintable(texts()));
    child<QAbstractButton>(QStringLiteral("btnTreeExpande"))->click();
    // The intrusion controller's card with its live values.
    const QModelIndex controller = findRow(tree->model(), QStringLiteral("Сигма-20П"), 1);
    QVERIFY(controller.isValid());
    tree->setCurrentIndex(controller);
    QTRY_VERIFY_WITH_TIMEOUT(window->deviceInfoCard().rowCount() > 0, liveMs);
    QTest::qWait(1500);
    TORV_SAVE_SCREEN(window.get(), program, QStringLiteral("demo-devices"));
}

// The plan of the demo's console: partitions, zones with their live values, relays and readers.
void TestClientDemo::livePlan()
{
    pages()->setCurrentWidget(child<QWidget>(QStringLiteral("tabDuty")));
    child<QTabWidget>(QStringLiteral("tabControlDuty"))->setCurrentIndex(0);
    const QString uid = DemoPlan::uid(consoleNumber);
    QTRY_VERIFY_WITH_TIMEOUT(window->planTabs()->firstView(uid), liveMs);
    window->planTabs()->showPlan(uid);
    QGraphicsView *view = window->planTabs()->firstView(uid);
    QTRY_VERIFY(view->isVisible());
    QSet<int> kinds;
    const auto measuredValues = [&] {
        int shown = 0;
        for (QGraphicsItem *item : view->scene()->items()) {
            const auto *unit = dynamic_cast<const BaseItem *>(item);
            if (!unit)
                continue;
            kinds.insert(unit->kind);
            if (unit->group == 3 && !unit->valueText.isEmpty())
                ++shown;
        }
        return shown;
    };
    // Every zone measures: all eight values come, and the plan holds every kind of unit.
    QTRY_COMPARE_WITH_TIMEOUT(measuredValues(), 8, liveMs);
    QCOMPARE(kinds, QSet<int>({0, 1, 2, 3, 4}));
    // The whole floor in sight.
    window->zoomPlans(-1);
    QTest::qWait(500);
    TORV_SAVE_SCREEN(window.get(), program, QStringLiteral("demo-plan"));
}

// "Включить" on the relay's row of "Все ШС" (with the settings box that allows it) switches the relay
// in the simulated unit, and the row shows the state the server read back.
void TestClientDemo::relaySwitchedFromAllZones()
{
    child<QCheckBox>(QStringLiteral("cBoxControlRL"))->click();
    QVERIFY(child<QCheckBox>(QStringLiteral("cBoxControlRL"))->isChecked());
    pages()->setCurrentWidget(child<QWidget>(QStringLiteral("tabDuty")));
    child<QTabWidget>(QStringLiteral("tabControlDuty"))->setCurrentIndex(3);
    auto *tree = child<QTreeView>(QStringLiteral("treeDevSh"));
    tree->expandAll();
    QTRY_COMPARE_WITH_TIMEOUT(console()->snapshot().rlState.value(relay), relayOff, liveMs);
    const QModelIndex row = findRow(tree->model(), QStringLiteral("Сирена"), 1);
    QVERIFY2(row.isValid(), qPrintable(rowTexts(tree->model()).join(QLatin1Char('\n'))));
    const QModelIndex text = row.siblingAtColumn(1);
    tree->setCurrentIndex(row);
    auto *on = child<QAbstractButton>(QStringLiteral("BttnShArm"));
    QCOMPARE(on->text(), QStringLiteral("Включить"));
    const QString before = text.data().toString();
    TORV_SAVE_SCREEN(window.get(), program, QStringLiteral("demo-relay-before"));

    on->click();
    QTRY_COMPARE_WITH_TIMEOUT(quint8(rig.simConsoleAt(consoleNumber)->relayState(relay)), relayOn, liveMs);
    QTRY_COMPARE_WITH_TIMEOUT(console()->snapshot().rlState.value(relay), relayOn, liveMs);
    QTRY_VERIFY(text.data().toString() != before);
    // The other relays stay as they were.
    for (const quint16 other : {quint16(relay + 1), quint16(relay + 2), quint16(relay + 3)})
        QCOMPARE(rig.simConsoleAt(consoleNumber)->relayState(other), int(relayOff));
    tree->viewport()->update();
    QTest::qWait(200);
    TORV_SAVE_SCREEN(window.get(), program, QStringLiteral("demo-relay-after"));
}

// "Запросить АЦП" on a zone of the plan: the measurement window opens at that zone with its history.
void TestClientDemo::measurementsFromAPlanZone()
{
    pages()->setCurrentWidget(child<QWidget>(QStringLiteral("tabDuty")));
    const QString uid = DemoPlan::uid(consoleNumber);
    QTRY_VERIFY_WITH_TIMEOUT(window->planTabs()->firstView(uid), liveMs);
    window->planTabs()->showPlan(uid);
    QGraphicsView *view = window->planTabs()->firstView(uid);
    QTRY_VERIFY(view->isVisible());
    const DemoPlan plan(demoConsole, DemoInstallation(rig.scenario()).consoleRecord(demoConsole));
    const QPointF zone = plan.position(0, measuredZone);
    QVERIFY(!zone.isNull());

    WADC &measurements = window->measurementWindow();
    ScriptedDialogs dialogs;
    dialogs.chooseNextMenuEntry(QStringLiteral("Запросить АЦП"));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->mapFromScene(zone));
    QCOMPARE(dialogs.menus().size(), 1);
    QTRY_VERIFY(measurements.isVisible());
    QCOMPARE(measurements.journalConsole(), key);
    QCOMPARE(measurements.journalZone(), measuredZone);
    QTRY_VERIFY_WITH_TIMEOUT(measurements.journalModel().rowCount() >= 144, liveMs);
    QTest::qWait(300);
    TORV_SAVE_SCREEN(&measurements, program, QStringLiteral("demo-measurements"));
    measurements.close();
}

QTEST_MAIN(TestClientDemo)
#include "tst_clientdemo.moc"
