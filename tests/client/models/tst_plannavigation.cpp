#include "BackgroundDelegate.h"
#include "BaseItem.h"
#include "BmPlanName.h"
#include "ClientInstallation.h"
#include "ClientMessage.h"
#include "ConsoleRequests.h"
#include "DeviceTexts.h"
#include "DisplayLookups.h"
#include "GMaps.h"
#include "PKUItem.h"
#include "ScreenShots.h"
#include "TcpRelay.h"
#include "VadazCPKU.h"
#include "VadazClient.h"
#include "VadazPKU.h"
#include "VadazStatic.h"
#include "bmScene.h"

#include <QAbstractItemModelTester>
#include <QGraphicsView>
#include <QHeaderView>
#include <QSignalSpy>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

// The plan list and the navigation on the plans, against ServerTorv on the client scenario: two plans
// arrive (zone 2.1 of console 200 on both), the list shows each plan's name and summary state in its
// colours, a row brings its plan forward, a unit is found on the first plan (in uid order) that holds
// it, centred and highlighted, and the duty area's plan asks for its measured values.

namespace {

const QString firstPlan = ClientInstallation::firstPlan();
const QString secondPlan = ClientInstallation::secondPlan();
const quint16 key200 = ClientInstallation::keyOf(ClientInstallation::mainConsole);
const quint16 key201 = ClientInstallation::keyOf(ClientInstallation::secondConsole);

quint16 unit(quint8 device, quint8 number)
{
    return ClientInstallation::unit(device, number);
}

// The zones of the measured-value requests (43) the client sent.
QList<QSet<quint16>> valueRequests(const TcpRelay &relay)
{
    QList<QSet<quint16>> sets;
    for (const QByteArray &m : relay.clientMessages()) {
        if (quint8(m.at(0)) != ConsoleRequest::MeasurementRequest)
            continue;
        ClientMessage in(m);
        quint8 console = 0;
        QSet<quint16> zones;
        in >> console >> zones;
        sets << zones;
    }
    return sets;
}

} // namespace

class TestPlanNavigation : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void namesAndStates();
    void stateOfAPlanWithoutRow();
    void rowShowsItsPlan();
    void unitOnTheFirstPlanThatHoldsIt_data();
    void unitOnTheFirstPlanThatHoldsIt();
    void unitNotOnAnyPlan();
    void stopEndsEveryHighlight();
    void valuesOfTheShownPlan();
    void picture();

private:
    bool isCurrent(const QString &uid) const;
    QPointF centre(const QString &uid) const;

    ClientInstallation site;
    BackgroundDelegate delegate;
    BmPlanName names;
    QWidget window;
    QTabWidget *duty = nullptr;
    QTabWidget *alarm = nullptr;
    QMap<quint8, QString> serverNames = {{ClientInstallation::server, QStringLiteral("Сервер охраны")}};
    std::unique_ptr<GMaps> maps;
};

void TestPlanNavigation::initTestCase()
{
    QVERIFY2(site.start(), qPrintable(site.errorText()));
    auto *layout = new QVBoxLayout(&window);
    duty = new QTabWidget;
    alarm = new QTabWidget;
    layout->addWidget(duty);
    layout->addWidget(alarm);
    // Views smaller than the plans, so that centring shows.
    window.resize(300, 440);
    maps = std::make_unique<GMaps>();
    QVERIFY2(site.connectClient(maps.get()), qPrintable(site.errorText()));
    maps->setRegistry(&site.consoles());
    maps->setTabWidgets(duty, alarm);
    maps->setPlanNames(&names);
    maps->setServerNames(&serverNames);
    maps->setServerIndexes({ClientInstallation::server});
    maps->rebuildTabs(false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY2(site.waitForConsoles(), qPrintable(site.errorText()));
    QTRY_COMPARE_WITH_TIMEOUT(names.rowCount(), 2, 20000);
    for (const QString &uid : {firstPlan, secondPlan}) {
        QTRY_VERIFY_WITH_TIMEOUT(maps->scenes().value(uid) && maps->scenes().value(uid)->pkuItems().contains(key200),
                                 20000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(maps->scenes().value(secondPlan)->pkuItems().contains(key201), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(maps->scenes().value(firstPlan)->planName(), QStringLiteral("Корпус А, 1 этаж"), 10000);
}

void TestPlanNavigation::cleanupTestCase()
{
    maps.reset();
}

bool TestPlanNavigation::isCurrent(const QString &uid) const
{
    QGraphicsView *first = maps->firstView(uid);
    QGraphicsView *second = maps->secondView(uid);
    const auto shownIn = [](QTabWidget *area, QWidget *view) {
        QWidget *current = area->currentWidget();
        if (auto *inner = qobject_cast<QTabWidget *>(current))
            current = inner->currentWidget();
        return current == view;
    };
    return shownIn(duty, first) && shownIn(alarm, second);
}

QPointF TestPlanNavigation::centre(const QString &uid) const
{
    const QGraphicsView *view = maps->firstView(uid);
    return view->mapToScene(view->viewport()->rect().center());
}

void TestPlanNavigation::namesAndStates()
{
    QAbstractItemModelTester tester(&names, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(names.columnCount(), 1);
    const int row = names.rowOf(firstPlan);
    QVERIFY(row >= 0);
    const QModelIndex index = names.index(row, 0);
    const quint8 summary = maps->scenes().value(firstPlan)->summaryState();
    QTRY_COMPARE_WITH_TIMEOUT(names.stateAt(quint16(row)), summary, 10000);
    QCOMPARE(index.data().toString(), QStringLiteral("Корпус А, 1 этаж (%1)").arg(stateCodeText(summary)));
    const quint8 colour = stateColorByte(summary);
    QCOMPARE(index.data(Qt::BackgroundRole).value<QBrush>().color(), stateColor(colour & 0x0F, Qt::transparent));
    QCOMPARE(index.data(Qt::ForegroundRole).value<QBrush>().color(), stateColor(colour >> 4, Qt::black));
    QVERIFY(!index.data(Qt::DecorationRole).isValid());
    QVERIFY(!names.data(QModelIndex()).isValid());
    // The header is the base class's: the section's number.
    QCOMPARE(names.headerData(0, Qt::Vertical).toInt(), 1);

    // A state reported for the row; a code without a name and without colours.
    QSignalSpy changed(&names, &QAbstractItemModel::dataChanged);
    names.slotUpdateSceneState(firstPlan, 0);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().at(0).toModelIndex(), index);
    const QMap<quint8, QString> states = VadazStatic::nameTables.stateTexts;
    const QMap<quint8, QString> events = VadazStatic::nameTables.eventTexts;
    VadazStatic::nameTables.stateTexts.remove(0);
    VadazStatic::nameTables.eventTexts.remove(0);
    QCOMPARE(index.data().toString(), QStringLiteral("Корпус А, 1 этаж ()"));
    VadazStatic::nameTables.stateTexts = states;
    VadazStatic::nameTables.eventTexts = events;
    QCOMPARE(index.data(Qt::BackgroundRole).value<QBrush>().color(),
             stateColor(stateColorByte(0) & 0x0F, Qt::transparent));
    names.slotUpdateSceneState(firstPlan, summary);
}

void TestPlanNavigation::stateOfAPlanWithoutRow()
{
    QSignalSpy changed(&names, &QAbstractItemModel::dataChanged);
    names.slotUpdateSceneState(QStringLiteral("S00000000FFF"), ClientRig::loopAlarm);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(names.planRows().size(), 2);
}

// A row of the list brings its plan forward in both areas, in the single and the two-level layout; a
// row without a plan, or a plan without a view, changes nothing.
void TestPlanNavigation::rowShowsItsPlan()
{
    QCOMPARE(maps->planUidAt(names.rowOf(secondPlan)), secondPlan);
    QCOMPARE(maps->planUidAt(names.rowOf(firstPlan)), firstPlan);
    QCOMPARE(maps->planUidAt(7), QString());
    maps->showPlan(maps->planUidAt(names.rowOf(secondPlan)));
    QVERIFY(isCurrent(secondPlan));
    maps->showPlan(maps->planUidAt(names.rowOf(firstPlan)));
    QVERIFY(isCurrent(firstPlan));
    maps->showPlan(maps->planUidAt(7));
    maps->showPlan(QStringLiteral("S00000000FFF"));
    QVERIFY(isCurrent(firstPlan));

    maps->rebuildTabs(true);
    QCOMPARE(duty->count(), 1);
    QCOMPARE(duty->tabText(0), QStringLiteral("Сервер охраны"));
    // The server's new tab shown first and painted: the plan's picture, loaded at the first paint,
    // makes the scene, and so the room the view may scroll in, the picture's size.
    maps->showPlan(secondPlan);
    const QGraphicsView *view = maps->firstView(secondPlan);
    const bmScene *scene = maps->scenes().value(secondPlan);
    QTRY_VERIFY(scene->background() && view->sceneRect().contains(scene->background()->sceneBoundingRect()));
    maps->showPlan(secondPlan, QPoint(300, 200));
    QVERIFY(isCurrent(secondPlan));
    QVERIFY2(QLineF(centre(secondPlan), QPointF(300, 200)).length() < 2,
             qPrintable(QStringLiteral("%1,%2").arg(centre(secondPlan).x()).arg(centre(secondPlan).y())));
    maps->showPlan(firstPlan);
    QVERIFY(isCurrent(firstPlan));
    maps->rebuildTabs(false);
    QCOMPARE(duty->count(), 2);
}

void TestPlanNavigation::unitOnTheFirstPlanThatHoldsIt_data()
{
    QTest::addColumn<quint16>("key");
    QTest::addColumn<quint16>("number");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("plan");
    QTest::addColumn<QPoint>("point");

    // Zone 2.1 is on both plans: the first uid wins.
    QTest::newRow("zone on both") << key200 << unit(2, 1) << 0 << firstPlan << QPoint(110, 95);
    QTest::newRow("zone on the second") << key200 << unit(2, 5) << 0 << secondPlan << QPoint(180, 60);
    // (300.5, 200.5): halves away from zero.
    QTest::newRow("reader") << key200 << unit(5, 2) << 2 << secondPlan << QPoint(301, 201);
    QTest::newRow("relay") << key200 << unit(2, 1) << 1 << firstPlan << QPoint(150, 240);
    QTest::newRow("part") << key200 << quint16(3) << 3 << secondPlan << QPoint(24, 24);
    QTest::newRow("device") << key200 << quint16(2) << 4 << firstPlan << QPoint(470, 260);
    QTest::newRow("other console") << key201 << unit(7, 1) << 2 << secondPlan << QPoint(440, 240);
}

void TestPlanNavigation::unitOnTheFirstPlanThatHoldsIt()
{
    QFETCH(quint16, key);
    QFETCH(quint16, number);
    QFETCH(int, kind);
    QFETCH(QString, plan);
    QFETCH(QPoint, point);
    maps->showPlan(plan == firstPlan ? secondPlan : firstPlan, QPoint(0, 0));
    maps->stopAnimation();
    QVERIFY(maps->showUnit(key, number, kind));
    QVERIFY(isCurrent(plan));
    bmScene *scene = maps->scenes().value(plan);
    QVERIFY(scene->isAnimating());
    // Both views show the point, centred on each axis where the plan lets them scroll.
    for (QGraphicsView *view : {maps->firstView(plan), maps->secondView(plan)}) {
        const QPoint at = view->mapFromScene(QPointF(point));
        const QString where = QStringLiteral("%1,%2 shown at %3,%4").arg(point.x()).arg(point.y()).arg(at.x()).arg(at.y());
        QVERIFY2(view->viewport()->rect().contains(at), qPrintable(where));
        const auto free = [](const QScrollBar *bar) { return bar->value() > bar->minimum() && bar->value() < bar->maximum(); };
        if (free(view->horizontalScrollBar()))
            QVERIFY2(qAbs(at.x() - view->viewport()->width() / 2) <= 1, qPrintable(where));
        if (free(view->verticalScrollBar()))
            QVERIFY2(qAbs(at.y() - view->viewport()->height() / 2) <= 1, qPrintable(where));
    }
    if (plan == secondPlan && kind == 2) {
        // (301, 201) lies where the view scrolls freely both ways.
        QVERIFY(maps->firstView(plan)->horizontalScrollBar()->value() > 0);
        QVERIFY(maps->firstView(plan)->verticalScrollBar()->value() > 0);
    }
    const PKUItem *holder = scene->pkuItems().value(key);
    if (kind != 3)
        QVERIFY(!holder->highlightMarkers.isEmpty());
    maps->stopAnimation();
}

// A kind past the five finds nothing and changes no tab; so does a unit no plan holds.
void TestPlanNavigation::unitNotOnAnyPlan()
{
    maps->showPlan(secondPlan);
    QVERIFY(!maps->showUnit(key200, unit(2, 1), 5));
    QVERIFY(!maps->showUnit(key200, unit(2, 1), -1));
    QVERIFY(!maps->showUnit(key200, unit(2, 8), 0));
    QVERIFY(!maps->showUnit(ClientInstallation::keyOf(99), unit(2, 1), 0));
    QVERIFY(isCurrent(secondPlan));
    for (const QString &uid : {firstPlan, secondPlan})
        QVERIFY(!maps->scenes().value(uid)->isAnimating());
}

void TestPlanNavigation::stopEndsEveryHighlight()
{
    QVERIFY(maps->showUnit(key200, unit(2, 5), 0));
    maps->scenes().value(firstPlan)->startAnimation(key200, unit(2, 2), 0);
    QVERIFY(maps->scenes().value(firstPlan)->isAnimating());
    QVERIFY(maps->scenes().value(secondPlan)->isAnimating());
    maps->stopAnimation();
    for (const QString &uid : {firstPlan, secondPlan}) {
        QVERIFY(!maps->scenes().value(uid)->isAnimating());
        for (const PKUItem *holder : maps->scenes().value(uid)->pkuItems())
            QVERIFY(holder->highlightMarkers.isEmpty());
    }
    // Again: nothing to stop.
    maps->stopAnimation();
}

// The duty area's plan asks for the values of its value symbols (zone 2.4 on the first plan); the
// second plan has none; another widget in the area asks nothing.
void TestPlanNavigation::valuesOfTheShownPlan()
{
    maps->showPlan(firstPlan);
    site.frames().clear();
    maps->requestCurrentValues();
    QTRY_VERIFY_WITH_TIMEOUT(valueRequests(site.frames()).contains(QSet<quint16>{unit(2, 4)}), 10000);

    maps->rebuildTabs(true);
    maps->showPlan(firstPlan);
    site.frames().clear();
    maps->requestCurrentValues();
    QTRY_VERIFY_WITH_TIMEOUT(valueRequests(site.frames()).contains(QSet<quint16>{unit(2, 4)}), 10000);

    maps->showPlan(secondPlan);
    auto *note = new QWidget;
    duty->addTab(note, QStringLiteral("Заметки"));
    duty->setCurrentWidget(note);
    site.frames().clear();
    maps->requestCurrentValues();
    maps->showPlan(secondPlan);
    maps->requestCurrentValues();
    QTest::qWait(300);
    QVERIFY(valueRequests(site.frames()).isEmpty());
    duty->removeTab(duty->indexOf(note));
    delete note;
    maps->rebuildTabs(false);
}

// The list as the duty tab shows it: the first plan in alarm (zone 2.1 of its partition 1), the
// second with its disarmed partition.
void TestPlanNavigation::picture()
{
    QVERIFY(site.rig.raiseZoneAlarm(1));
    QTRY_COMPARE_WITH_TIMEOUT(names.stateAt(quint16(names.rowOf(firstPlan))), ClientRig::loopAlarm, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(names.stateAt(quint16(names.rowOf(secondPlan))) != 0, 15000);
    QTableView view;
    view.setModel(&names);
    view.setItemDelegate(&delegate);
    view.horizontalHeader()->hide();
    view.verticalHeader()->hide();
    view.horizontalHeader()->setStretchLastSection(true);
    view.resize(320, 80);
    pictureView(&view);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.selectRow(names.rowOf(secondPlan));
    TORV_SAVE_SCREEN(&view, QStringLiteral("ClientTorv"), QStringLiteral("plannames"));
}

QTEST_MAIN(TestPlanNavigation)
#include "tst_plannavigation.moc"
