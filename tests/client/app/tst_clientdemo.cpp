// What a newcomer meets in the demo, shown by the operator client: the demo's folders written by the
// calls tools/run-client.sh makes (DemoFolder with the access files, DemoClientFolder) for the scenario
// "demo.ini", served by the built ServerTorv polling the console simulator, and the main window
// offscreen. Before anyone logs in, "Взять" says why nothing happens, and a unit's menu on the plan says
// where its commands come from; the operator then logs in on "Авторизация" with the demo's password. The
// device tree names every device by its type and the card shows the devices' supply values; the plan of the
// workstation shows the partitions, zones, relays and readers live; a relay switched on "Все ШС" changes its
// row; "Запросить АЦП" on a plan zone opens the measurement window with the zone's history; on "Тревоги" F2
// and F3 offer the demo's reasons and measures, and the chosen ones reach the alarm. The pictures are
// build/screens/ClientTorv/demo-*.png.

#include "AppPaths.h"
#include "BaseItem.h"
#include "BinData.h"
#include "ClientRig.h"
#include "ClientTorvEntry.h"
#include "ConsoleRequests.h"
#include "DemoClientFolder.h"
#include "DemoInstallation.h"
#include "DemoPlan.h"
#include "DemoSite.h"
#include "FakeAutoStartStore.h"
#include "GMaps.h"
#include "MainWindow.h"
#include "NamedChild.h"
#include "ScreenShots.h"
#include "ScriptedDialogs.h"
#include "SimConsole.h"
#include "TestFolders.h"
#include "VadazCPKU.h"
#include "VadazClient.h"
#include "VadazPKU.h"
#include "WADC.h"
#include "bmDevInfo.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLineEdit>
#include <QMenu>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTreeView>

#include <memory>

namespace {

const QString program = QStringLiteral("ClientTorv");
constexpr quint8 consoleNumber = 1;
constexpr quint16 key = quint16(quint16(ClientRig::serverIndex) << 8 | consoleNumber);
constexpr quint16 relay = 0x0301;       // "Сирена" of the relay unit
constexpr quint16 measuredZone = 0x0204; // "Дверь склада"
constexpr quint16 windowZone = 0x0202;   // "Окно склада", disarmed
constexpr quint8 relayOff = 2;
constexpr quint8 relayOn = 1;
constexpr int liveMs = 30000;
// The passwords tools/run-client.sh makes anew for each run.
const QString workstationPassword = QStringLiteral("3f9a1c07d2e4b6a85c10e7f2");
const QString operatorPassword = QStringLiteral("b7e2c9d4");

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

    void commandBeforeLogin();
    void planMenuBeforeLogin();
    void login();
    void refusalOfTheServerShown();
    void namedDevices();
    void livePlan();
    void relaySwitchedFromAllZones();
    void measurementsFromAPlanZone();
    void alarmTreatedFromTheDemosLists();

private:
    template <typename T> T *child(const QString &name) const { return namedChild<T>(window.get(), name); }
    VadazPKU *console() const { return window->consoleRegistry()->console(key); }
    QTabWidget *pages() const { return child<QTabWidget>(QStringLiteral("tabWidget")); }
    VadazClient *link() const { return window->serverLinks().value(ClientRig::serverIndex); }
    // The zone tree of "Все ШС" with the row of the unit named, made current.
    QTreeView *chooseOnAllZones(const QString &name);
    // The duty page with the demo's plan in sight.
    QGraphicsView *showPlan();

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

    // The simulator and the server's program folder; then the demo's folder as tools/run-client.sh has
    // DemoFolder write it, with the access files, on the rig's ports.
    QVERIFY2(rig.loadScenario(QStringLiteral("demo.ini")), qPrintable(rig.errorText()));
    QVERIFY2(rig.prepare(), qPrintable(rig.errorText()));
    demoConsole = rig.scenario().consoles.constFirst();
    QString error;
    QVERIFY2(DemoSite::write(rig.serverDir(), rig.scenario(),
                             {rig.serverPort(), rig.webPort(), rig.bridgePort()}, workstationPassword,
                             operatorPassword, &error),
             qPrintable(error));
    QVERIFY2(rig.startServer(), qPrintable(rig.errorText()));

    // The client's folder: its shipped files and the server list DemoClientFolder writes.
    QVERIFY(folder.copyShippedData());
    AppPaths::setDataDir(folder.path());
    QVERIFY2(writeDemoClientFolder(folder.path(), rig.serverPort(), workstationPassword, &error),
             qPrintable(error));

    window = std::make_unique<MainWindow>(nullptr, &noAutoStart, &rig.workstation());
    window->resize(1600, 950);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTRY_VERIFY_WITH_TIMEOUT(console() && console()->snapshot().shState.value(0x0201) == ClientRig::armedState,
                             liveMs);
    QVERIFY(link()->isEstablished());
}

QTreeView *TestClientDemo::chooseOnAllZones(const QString &name)
{
    pages()->setCurrentWidget(child<QWidget>(QStringLiteral("tabDuty")));
    child<QTabWidget>(QStringLiteral("tabControlDuty"))->setCurrentIndex(3);
    auto *tree = child<QTreeView>(QStringLiteral("treeDevSh"));
    tree->expandAll();
    const QModelIndex row = findRow(tree->model(), name, 1);
    if (row.isValid())
        tree->setCurrentIndex(row);
    return row.isValid() ? tree : nullptr;
}

QGraphicsView *TestClientDemo::showPlan()
{
    pages()->setCurrentWidget(child<QWidget>(QStringLiteral("tabDuty")));
    const QString uid = DemoPlan::uid(consoleNumber);
    if (!QTest::qWaitFor([&] { return window->planTabs()->firstView(uid) != nullptr; }, liveMs))
        return nullptr;
    window->planTabs()->showPlan(uid);
    QGraphicsView *view = window->planTabs()->firstView(uid);
    return QTest::qWaitFor([view] { return view->isVisible(); }) ? view : nullptr;
}

// Before anyone has logged in, the servers drop every command without a word: "Взять" says why, and
// the zone stays as it was.
void TestClientDemo::commandBeforeLogin()
{
    QVERIFY(link()->operatorName().isEmpty());
    QTreeView *tree = chooseOnAllZones(QStringLiteral("Окно склада"));
    QVERIFY(tree);
    ScriptedDialogs dialogs;
    QString boxError;
    dialogs.whileShown([&boxError](const Dialogs::Request &request) {
        boxError = ScreenShots::saveBox(request, QMessageBox::Information, program,
                                        QStringLiteral("demo-before-login"));
    });
    child<QAbstractButton>(QStringLiteral("BttnShArm"))->click();
    QVERIFY2(boxError.isEmpty(), qPrintable(boxError));
    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(dialogs.asked().constFirst().kind, Dialogs::Information);
    QCOMPARE(dialogs.asked().constFirst().title, QStringLiteral("АРМ Торв"));
    QCOMPARE(
        dialogs.asked().constFirst().text,
        QStringLiteral("Команда не выполнена: оператор не авторизован. Войдите на вкладке «Авторизация»."));
    // The grid's button says the same.
    child<QTabWidget>(QStringLiteral("tabControlDuty"))->setCurrentIndex(0);
    child<QAbstractButton>(QStringLiteral("BttnPartsDisarm"))->click();
    QCOMPARE(dialogs.count(), 2);
    QCOMPARE(dialogs.asked().at(1).text, dialogs.asked().constFirst().text);
    QCOMPARE(rig.simConsoleAt(consoleNumber)->zoneStates(windowZone),
             QByteArray(1, char(ClientRig::disarmedState)));
}

// Before the login a zone's menu on the plan offers "Запросить АЦП" and, in the place of "Взять" and
// "Снять", a line that cannot be chosen saying that the commands come after a login on "Авторизация".
void TestClientDemo::planMenuBeforeLogin()
{
    QVERIFY(link()->operatorName().isEmpty());
    QGraphicsView *view = showPlan();
    QVERIFY(view);
    const DemoPlan plan(demoConsole, DemoInstallation(rig.scenario()).consoleRecord(demoConsole));
    const QPoint click = view->mapFromScene(plan.position(0, windowZone));
    const QString loginFirst =
        QStringLiteral("Оператор не авторизован: команды появятся после входа на вкладке «Авторизация»");
    ScriptedDialogs dialogs;
    QString pictureError;
    bool disabled = false;
    dialogs.whileMenuShown([&](QMenu *menu) {
        for (const QAction *action : menu->actions()) {
            if (action->text() == loginFirst)
                disabled = !action->isEnabled();
        }
        // As the operator sees it: open at the click, over the plan.
        pictureError = ScreenShots::saveMenuAt(window.get(), menu, view->viewport()->mapToGlobal(click), program,
                                               QStringLiteral("demo-plan-menu-before-login"));
    });
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, click);
    QCOMPARE(dialogs.menus().size(), 1);
    const QStringList entries = dialogs.menus().constFirst();
    QVERIFY2(pictureError.isEmpty(), qPrintable(pictureError));
    QCOMPARE(entries.value(0), loginFirst);
    QVERIFY(disabled);
    QVERIFY(entries.contains(QStringLiteral("Запросить АЦП")));
    QVERIFY(!entries.contains(QStringLiteral("Взять")));
    QVERIFY(!entries.contains(QStringLiteral("Снять")));
    QVERIFY2(entries.join(QLatin1Char('|')).contains(QStringLiteral("Окно склада")),
             qPrintable(entries.join(QLatin1Char('|'))));
}

// The operator logs in on "Авторизация" with the demo's password; "Взять" then arms the zone.
// A control the server refused and did not send (the console's journal cannot be written) is shown to
// the operator in the server's words, as the window's own refusals are; it arrives on the link as the
// server sends it, to this connection only.
void TestClientDemo::refusalOfTheServerShown()
{
    const QString text = QStringLiteral("Пульт %1 (%2): журнал пульта не записывается, команда не отправлена")
                             .arg(consoleNumber)
                             .arg(console()->namePKU);
    ScriptedDialogs dialogs;
    QString boxError;
    dialogs.whileShown([&boxError](const Dialogs::Request &request) {
        boxError = ScreenShots::saveBox(request, QMessageBox::Information, program,
                                        QStringLiteral("demo-control-refused"));
    });
    ClientMessage refused(ConsoleRequest::ControlRefused);
    refused << consoleNumber << text;
    link()->readyRead(refused.bytes());
    QTRY_COMPARE(dialogs.count(), 1);
    QVERIFY2(boxError.isEmpty(), qPrintable(boxError));
    QCOMPARE(dialogs.asked().constFirst().kind, Dialogs::Information);
    QCOMPARE(dialogs.asked().constFirst().title, QStringLiteral("АРМ Торв"));
    QCOMPARE(dialogs.asked().constFirst().text, text);
    // Markup in the server's words is shown as text.
    dialogs.whileShown([](const Dialogs::Request &) {});
    ClientMessage marked(ConsoleRequest::ControlRefused);
    marked << consoleNumber << QStringLiteral("<b>Пульт</b>");
    link()->readyRead(marked.bytes());
    QTRY_COMPARE(dialogs.count(), 2);
    QVERIFY(dialogs.asked().at(1).text.contains(QStringLiteral("&lt;b&gt;Пульт")));
}

void TestClientDemo::login()
{
    pages()->setCurrentWidget(child<QWidget>(QStringLiteral("tabOperator")));
    auto *password = child<QLineEdit>(QStringLiteral("operatorPwd"));
    QTRY_VERIFY(password->isEnabled());
    QTest::keyClicks(password, operatorPassword);
    child<QAbstractButton>(QStringLiteral("Authorize"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(link()->operatorName(), DemoSite::operatorName, liveMs);

    QVERIFY(chooseOnAllZones(QStringLiteral("Окно склада")));
    ScriptedDialogs dialogs;
    child<QAbstractButton>(QStringLiteral("BttnShArm"))->click();
    QCOMPARE(dialogs.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(rig.simConsoleAt(consoleNumber)->zoneStates(windowZone),
                              QByteArray(1, char(ClientRig::armedState)), liveMs);

    // The plan's menu now offers the commands, and no longer the line.
    QGraphicsView *view = showPlan();
    QVERIFY(view);
    const DemoPlan plan(demoConsole, DemoInstallation(rig.scenario()).consoleRecord(demoConsole));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->mapFromScene(plan.position(0, windowZone)));
    QCOMPARE(dialogs.menus().size(), 1);
    QCOMPARE(dialogs.menus().constFirst().mid(0, 2),
             (QStringList{QStringLiteral("Взять"), QStringLiteral("Снять")}));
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
    const bmDevInfo &card = window->deviceInfoCard();
    const auto value = [&card](int row) { return card.index(row, 1).data().toString(); };
    const auto values = [&] {
        QStringList texts;
        for (int row = 0; row < card.rowCount(); ++row)
            texts << card.index(row, 0).data().toString() + QLatin1String(": ") + value(row);
        return texts.join(QLatin1Char('\n'));
    };

    // The access controller's card: its supply voltage.
    const QModelIndex access = findRow(tree->model(), QStringLiteral("В3000-2"), 1);
    QVERIFY(access.isValid());
    tree->setCurrentIndex(access);
    QTRY_COMPARE_WITH_TIMEOUT(card.rowCount(), 8, liveMs);
    QTRY_VERIFY2_WITH_TIMEOUT(value(5) == QStringLiteral("13.5 В"), qPrintable(values()), liveMs);

    // The intrusion controller's card with its live supply values: the states and readings of its
    // supply inputs and its own voltage, as the server holds them.
    const QModelIndex controller = findRow(tree->model(), QStringLiteral("Сигма-20П"), 1);
    QVERIFY(controller.isValid());
    tree->setCurrentIndex(controller);
    QTRY_VERIFY2_WITH_TIMEOUT(
        value(2) == QStringLiteral("2") && value(3) == QStringLiteral("Норма") &&
            value(4) == QStringLiteral("Норма") && value(5) == QStringLiteral("13.4 В") &&
            value(6) == QStringLiteral("13.5 В") && value(7) == QStringLiteral("13.7 В"),
        qPrintable(values()), liveMs);
    QTest::qWait(300);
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
    QTRY_COMPARE_WITH_TIMEOUT(console()->snapshot().rlState.value(relay), relayOff, liveMs);
    QTreeView *tree = chooseOnAllZones(QStringLiteral("Сирена"));
    QVERIFY(tree);
    const QModelIndex text = tree->currentIndex().siblingAtColumn(1);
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
    // Beside the main window, its tabs in sight.
    const QTabBar *bar = pages()->tabBar();
    QVERIFY(!measurements.frameGeometry().intersects(QRect(bar->mapToGlobal(QPoint(0, 0)), bar->size())));
    QTest::qWait(300);
    TORV_SAVE_SCREEN(&measurements, program, QStringLiteral("demo-measurements"));
    // The plan with the measurement window over it, as the operator sees both.
    const QString both = ScreenShots::saveWithWindows(window.get(), {&measurements}, program,
                                                      QStringLiteral("demo-plan-measurements"));
    QVERIFY2(both.isEmpty(), qPrintable(both));
    measurements.close();
}

// The scenario's forced door is an alarm. On "Тревоги" the operator chooses it; F2 offers the demo's
// reasons and F3 its measures (as DemoClientFolder wrote them), and the ones chosen reach the alarm
// through the server.
void TestClientDemo::alarmTreatedFromTheDemosLists()
{
    pages()->setCurrentWidget(child<QWidget>(QStringLiteral("tabAlarms")));
    child<QTabWidget>(QStringLiteral("tabAlarms2"))->setCurrentIndex(0);
    auto *alarms = child<QTableView>(QStringLiteral("tableAlarmsC"));
    QTRY_VERIFY_WITH_TIMEOUT(alarms->model() && alarms->model()->rowCount() > 0, 3 * liveMs);
    const QModelIndex alarm = alarms->model()->index(0, 0);
    QTest::mouseClick(alarms->viewport(), Qt::LeftButton, {}, alarms->visualRect(alarm).center());
    QCOMPARE(alarms->currentIndex().row(), 0);
    const auto rowText = [alarms] {
        QStringList cells;
        for (int column = 0; column < alarms->model()->columnCount(); ++column)
            cells << alarms->model()->index(0, column).data().toString();
        return cells.join(QLatin1Char('|'));
    };

    const QList<QPair<QString, QString>> choices{
        {QStringLiteral("cBoxReasons"), QStringLiteral("Ложное срабатывание")},
        {QStringLiteral("cBoxMeasures"), QStringLiteral("Выезд группы быстрого реагирования")}};
    for (const auto &choice : choices) {
        auto *box = child<QComboBox>(choice.first);
        // F2 or F3 where the operator is, on the alarm's row.
        alarms->setFocus();
        QTest::keyClick(alarms,
                        box == child<QComboBox>(QStringLiteral("cBoxReasons")) ? Qt::Key_F2 : Qt::Key_F3);
        QTRY_VERIFY(box->view()->isVisible());
        QStringList offered;
        for (int i = 0; i < box->count(); ++i)
            offered << box->itemText(i);
        QVERIFY2(offered.size() >= 5 && offered.contains(choice.second),
                 qPrintable(offered.join(QLatin1Char('|'))));
        if (box == child<QComboBox>(QStringLiteral("cBoxReasons"))) {
            QCOMPARE(offered.constFirst(), QStringLiteral("Причина неизвестна"));
            QVERIFY(offered.contains(QStringLiteral("Проникновение на объект")));
        }
        box->view()->setCurrentIndex(box->model()->index(box->findText(choice.second), 0));
        QTest::keyClick(box->view(), Qt::Key_Return);
        QTRY_VERIFY(!box->view()->isVisible());
        QTRY_VERIFY2_WITH_TIMEOUT(rowText().contains(choice.second), qPrintable(rowText()), liveMs);
    }
    QTest::qWait(200);
    TORV_SAVE_SCREEN(window.get(), program, QStringLiteral("demo-alarm-treated"));
}

QTEST_MAIN(TestClientDemo)
#include "tst_clientdemo.moc"
