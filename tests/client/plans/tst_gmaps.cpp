/*
 * Drives GMaps with no server connection: a test writes plan folders into a temporary data
 * directory, has GMaps load or refresh them, and compares the tab widgets, the scenes and the
 * BmPlanName rows with what the files say. Set-up shared by the whole process runs once in
 * initTestCase, and each later test builds its own Plans fixture, which moves the data directory
 * to a new folder. Files must therefore be written after the fixture exists and before the addPlan
 * or update call that reads them. The tests steer GMaps by plan uid and by console key, the server
 * in the high byte and the console in the low one.
 */
#include "AppPaths.h"
#include "BinData.h"
#include "BmPlanName.h"
#include "ClientCache.h"
#include "DisplayLookups.h"
#include "GMaps.h"
#include "PKUItem.h"
#include "PlanFixtures.h"
#include "PlanPaths.h"
#include "ScreenShots.h"
#include "TestFolders.h"
#include "VadazCPKU.h"
#include "VadazPKU.h"
#include "VadazStatic.h"
#include "bmScene.h"

#include <QDir>
#include <QFile>
#include <QGraphicsPixmapItem>
#include <QGraphicsView>
#include <QPainter>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

// The plans as tabs: plans added from their cache folders, the single and the two-level layout, the
// plan list's rows, plans removed with their files, files arriving for a plan, picture digests and the
// tracking that keeps two pictures.

namespace {

using PlanFixtures::Item;

// The letter S and eleven hex digits, padded with zeros: uidOf(10) is S0000000000A and uidOf(256)
// is S00000000100. arg() writes hex in lower case, so toUpper() is needed; refusedPlans shows that
// a lower-case uid is not taken as a plan.
QString uidOf(int n)
{
    return QStringLiteral("S%1").arg(n, 11, 16, QLatin1Char('0')).toUpper();
}

// Device in the high byte, number in the low one: unit(2, 1) is 0x0201.
quint16 unit(quint8 device, quint8 number)
{
    return quint16(quint16(device) << 8 | number);
}

// A floor plan: rooms and a corridor.
bool writeFloor(const QString &uid, const QString &name, const QColor &tone)
{
    // The picture is saved only if writePlan succeeded; false means that either step failed.
    return PlanFixtures::writePlan(uid, name) && PlanFixtures::floorPicture(tone).save(planImageFile(uid), "PNG");
}

// The members are destroyed in reverse order, so the registry, names and server names that GMaps
// holds pointers to are declared before it and outlive it.
struct Plans
{
    // First member, so it is destroyed last: the files are deleted when nothing else of the
    // fixture is left.
    QTemporaryDir dir;
    VadazCPKU registry;
    BmPlanName names;
    QWidget window;
    QTabWidget *tabs1 = new QTabWidget(&window);
    // Unlike tabs1, which the window owns, this one has no parent and is deleted in the
    // destructor.
    QTabWidget *tabs2 = new QTabWidget;
    QMap<quint8, QString> serverNames = {{1, QStringLiteral("Сервер охраны")},
                                         {2, QStringLiteral("Резервный сервер")}};
    // Created by the member initialiser, so before the constructor body sets the data directory.
    std::unique_ptr<GMaps> maps = std::make_unique<GMaps>();

    Plans()
    {
        // The directory is set before ensureCacheDirs, so that the cache folders are made in the
        // temporary directory and not in the one set before.
        AppPaths::setDataDir(dir.path());
        ClientCache::ensureCacheDirs();
        auto *layout = new QVBoxLayout(&window);
        // tabs2 stays out of the window, so the saved pictures show the first area only.
        layout->addWidget(tabs1);
        window.resize(640, 440);
        maps->setRegistry(&registry);
        maps->setTabWidgets(tabs1, tabs2);
        maps->setPlanNames(&names);
        maps->setServerNames(&serverNames);
        maps->setServerIndexes({1, 2});
    }
    ~Plans()
    {
        // GMaps takes its views out of the tab widgets as it goes, so it must go while both
        // widgets still exist.
        maps.reset();
        delete tabs2;
    }

    // A plan of the server's console 200 (server 0: no console file).
    static void plan(const QString &uid, const QString &name, quint8 server, const QColor &tone = QColor(250, 248, 235))
    {
        // A failing QVERIFY returns from this helper only: the failure is recorded, but the
        // calling test runs on with an incomplete plan.
        QVERIFY(writeFloor(uid, name, tone));
        // The first number of an item is its kind. Kinds 0, 1 and 2 carry a device and number
        // packed by unit(), kinds 3 and 4 a plain number. Kind 3 is given two corner points, the
        // others a single point.
        if (server != 0)
            QVERIFY(PlanFixtures::writeItems(planItemsFile(uid, server, 200),
                                             {{0, unit(2, 1), 0x10, QPolygonF({{110, 95}})},
                                              {0, unit(2, 2), 0x21, QPolygonF({{290, 95}})},
                                              {0, unit(2, 3), 0x32, QPolygonF({{460, 95}})},
                                              {1, unit(2, 1), 0x60, QPolygonF({{150, 240}})},
                                              {2, unit(5, 1), 0x50, QPolygonF({{260, 190}})},
                                              {3, 1, 0x00, QPolygonF({{24, 24}, {172, 142}})},
                                              {4, 2, 0x72, QPolygonF({{470, 260}})}}));
    }
    QStringList tabTexts(QTabWidget *tabs) const
    {
        QStringList out;
        // innerTabs() gives null for a server without a tab; the list is then empty and the
        // comparison fails instead of the test crashing.
        for (int i = 0; tabs && i < tabs->count(); ++i)
            out << tabs->tabText(i);
        return out;
    }
};

} // namespace

// Qt Test runs the slots in the order they are declared. tabsPictures loads name tables shared by
// the whole process, so it stands last and the other tests run without them.
class TestGMaps : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void singleLevel();
    void refusedPlans();
    void twoLevels();
    void removePlanDeletesFilesAndKeepsRowsCompact();
    void lastPlanOfAServer();
    void arrivingFiles();
    void imageHashes();
    void tabTracking();
    void freedWithTheTabs();
    void tabsPictures();
};

void TestGMaps::initTestCase()
{
    bindata::registerFileVersions();
    initStateColors();
    ClientCache::useCacheFolders();
}

void TestGMaps::singleLevel()
{
    Plans p;
    Plans::plan(uidOf(1), QStringLiteral("Этаж 1"), 1);
    Plans::plan(uidOf(2), QStringLiteral("Этаж 2"), 2);
    // Set before any plan exists: GMaps has to remember the mode and give it to the scenes it
    // makes later.
    p.maps->setDoubleClickMode(true);
    p.maps->addPlan(uidOf(1), 1.5);
    p.maps->addPlan(uidOf(2), 0);
    QCOMPARE(p.tabTexts(p.tabs1), (QStringList{"Этаж 1", "Этаж 2"}));
    QCOMPARE(p.tabTexts(p.tabs2), (QStringList{"Этаж 1", "Этаж 2"}));
    QGraphicsView *view = p.maps->firstView(uidOf(1));
    QCOMPARE(view->transform().m11(), 1.5);
    // Both areas show the same scene through views of their own. The scene is a child of the first
    // view, so deleting that view deletes it for the second one too.
    QCOMPARE(p.maps->secondView(uidOf(1))->scene(), view->scene());
    auto *scene = qobject_cast<bmScene *>(view->scene());
    QCOMPARE(scene->parent(), view);
    QVERIFY(scene->doubleClickMode);
    // Server 1 and console 200 (0xC8) make the key 0x01C8.
    QCOMPARE(scene->pkuItems().keys(), QList<quint16>{0x01C8});
    QCOMPARE(p.names.rowCount(), 2);
    QCOMPARE(p.names.rowOf(uidOf(2)), 1);
    QCOMPARE(p.names.nameAt(1), QStringLiteral("Этаж 2"));
    // The scenes report to the plan list and through GMaps.
    QSignalSpy picked(p.maps.get(), &GMaps::signalChangeNum);
    emit scene->signalChangeNum(0x01C8, unit(2, 1), 0);
    // Exactly one signal, although the scene is shown in two views.
    QCOMPARE(picked.size(), 1);
    emit scene->signalUpdateSceneState(uidOf(1), 3);
    QCOMPARE(p.names.stateAt(0), quint8(3));
}

void TestGMaps::refusedPlans()
{
    Plans p;
    Plans::plan(uidOf(1), QStringLiteral("Этаж 1"), 1);
    p.maps->addPlan(uidOf(1), 0);
    QGraphicsView *view = p.maps->firstView(uidOf(1));
    // The same uid again changes nothing: the view stays the same object and the list gains no
    // row.
    p.maps->addPlan(uidOf(1), 2);
    QCOMPARE(p.maps->firstView(uidOf(1)), view);
    QCOMPARE(p.names.rowCount(), 1);
    // removePlan deletes files by uid: no other name becomes a plan.
    QVERIFY(QDir().mkpath(AppPaths::dataPath(QStringLiteral("Cache/Base/KEYS"))));
    for (const QString &foreign : {QStringLiteral("KEYS"), QStringLiteral(".."), QStringLiteral("s0000000000a")})
        p.maps->addPlan(foreign, 0);
    QCOMPARE(p.maps->scenes().size(), 1);
    // 255 plans at most.
    for (int n = 2; n <= 256; ++n)
        p.maps->addPlan(uidOf(n), 0);
    // With plan 1 already there, uids 2 to 255 fill the limit and uid 256 is the one turned away.
    // None of these has files, yet each counts as a plan.
    QCOMPARE(p.maps->scenes().size(), 255);
    QVERIFY(!p.maps->scenes().contains(uidOf(256)));
    QCOMPARE(p.names.rowCount(), 255);
}

void TestGMaps::twoLevels()
{
    Plans p;
    Plans::plan(uidOf(1), QStringLiteral("Этаж 1"), 1);
    Plans::plan(uidOf(2), QStringLiteral("Склад"), 2);
    Plans::plan(uidOf(3), QStringLiteral("Этаж 2"), 1);
    Plans::plan(uidOf(4), QStringLiteral("Без пультов"), 0);
    // The layout is chosen while there are no plans, so each addPlan below must find or make the
    // tab of its server.
    p.maps->rebuildTabs(true);
    for (int n = 1; n <= 4; ++n)
        p.maps->addPlan(uidOf(n), 0);
    QCOMPARE(p.tabTexts(p.tabs1), (QStringList{"Сервер охраны", "Резервный сервер"}));
    // Plan 3 was added after plan 2 but belongs to server 1, so it joins plan 1: tabs are grouped
    // by server and keep the order of adding within it.
    QCOMPARE(p.tabTexts(p.maps->innerTabs(0, 1)), (QStringList{"Этаж 1", "Этаж 2"}));
    QCOMPARE(p.tabTexts(p.maps->innerTabs(1, 2)), QStringList{"Склад"});
    // The plan without consoles has no tab until one of its files arrives; a second file adds none.
    QVERIFY(PlanFixtures::writeItems(planItemsFile(uidOf(4), 2, 7), {{0, unit(2, 1), 0x10, QPolygonF({{50, 50}})}}));
    // 0x0207 is server 2, console 7, matching the file just written. That file is what ties plan 4
    // to a server.
    p.maps->updatePlanPKU(uidOf(4), 0x0207);
    p.maps->updatePlanPKU(uidOf(4), 0x0207);
    QCOMPARE(p.tabTexts(p.maps->innerTabs(0, 2)), (QStringList{"Склад", "Без пультов"}));
    QCOMPARE(p.tabTexts(p.maps->innerTabs(1, 2)), (QStringList{"Склад", "Без пультов"}));
    // Back to one level: every plan a tab of the top widgets.
    p.maps->rebuildTabs(false);
    QCOMPARE(p.tabTexts(p.tabs1).size(), 4);
    QVERIFY(!p.maps->innerTabs(0, 1));
}

void TestGMaps::removePlanDeletesFilesAndKeepsRowsCompact()
{
    Plans p;
    for (int n = 1; n <= 3; ++n)
        Plans::plan(uidOf(n), QStringLiteral("План %1").arg(n), 1);
    for (int n = 1; n <= 3; ++n)
        p.maps->addPlan(uidOf(n), 0);
    // Plan 3 is in row 2 now. The distinct state 7 lets the checks below see that its state moves
    // to row 1 along with its name.
    p.names.slotUpdateSceneState(uidOf(3), 7);
    // A QPointer turns null when the view is deleted, which lets the test see the deletion without
    // owning the view.
    const QPointer<QGraphicsView> view = p.maps->firstView(uidOf(2));
    p.maps->removePlan(uidOf(2));
    QVERIFY(!QFileInfo::exists(planDir(uidOf(2))));
    QVERIFY(!p.maps->scenes().contains(uidOf(2)));
    QCOMPARE(p.tabTexts(p.tabs1), (QStringList{"План 1", "План 3"}));
    // The rows after the removed one move up, with their names and states.
    QCOMPARE(p.names.rowCount(), 2);
    QCOMPARE(p.names.rowOf(uidOf(3)), 1);
    QCOMPARE(p.names.nameAt(1), QStringLiteral("План 3"));
    QCOMPARE(p.names.stateAt(1), quint8(7));
    // The next plan takes a free row: no other plan's name or state is overwritten.
    Plans::plan(uidOf(4), QStringLiteral("План 4"), 1);
    p.maps->addPlan(uidOf(4), 0);
    // Rows 0 and 1 belong to plans 1 and 3, so the free row is 2. A row number taken from the
    // count of plans ever added would be 3.
    QCOMPARE(p.names.rowOf(uidOf(4)), 2);
    QCOMPARE(p.names.nameAt(1), QStringLiteral("План 3"));
    QCOMPARE(p.names.stateAt(1), quint8(7));
    // Tried repeatedly while events run, since the view need not be gone as soon as removePlan
    // returns.
    QTRY_VERIFY(!view);
    // A folder that holds something else stays, without the plan's files.
    QFile other(planDir(uidOf(3)) + QStringLiteral("/notes.txt"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.close();
    p.maps->removePlan(uidOf(3));
    QVERIFY(QFileInfo::exists(planDir(uidOf(3)) + QStringLiteral("/notes.txt")));
    QCOMPARE(QDir(planDir(uidOf(3))).entryList(QDir::Files), QStringList{"notes.txt"});
}

// Two levels: when a server's last plan goes, so does its tab; its next plan is shown again.
void TestGMaps::lastPlanOfAServer()
{
    Plans p;
    Plans::plan(uidOf(1), QStringLiteral("Этаж 1"), 1);
    Plans::plan(uidOf(2), QStringLiteral("Склад"), 2);
    p.maps->rebuildTabs(true);
    p.maps->addPlan(uidOf(1), 0);
    p.maps->addPlan(uidOf(2), 0);
    p.maps->removePlan(uidOf(2));
    QCOMPARE(p.tabTexts(p.tabs1), QStringList{"Сервер охраны"});
    Plans::plan(uidOf(3), QStringLiteral("Склад 2"), 2);
    p.maps->addPlan(uidOf(3), 0);
    QCOMPARE(p.tabTexts(p.tabs1), (QStringList{"Сервер охраны", "Резервный сервер"}));
    // Only the new plan is listed: nothing of the removed one comes back with the server's tab.
    QCOMPARE(p.tabTexts(p.maps->innerTabs(0, 2)), QStringList{"Склад 2"});
}

void TestGMaps::arrivingFiles()
{
    Plans p;
    Plans::plan(uidOf(1), QStringLiteral("Этаж 1"), 1);
    // A file of a plan not shown yet brings the plan.
    p.maps->updatePlanName(uidOf(1));
    QCOMPARE(p.tabTexts(p.tabs1), QStringList{"Этаж 1"});
    QFile name(planNameFile(uidOf(1)));
    QVERIFY(name.open(QIODevice::WriteOnly));
    // The line break at the end must not reach the tab text, as the comparisons below show.
    name.write("Первый этаж\n");
    // Closing writes the buffered text to disk; before that updatePlanName could read an empty
    // file.
    name.close();
    p.maps->updatePlanName(uidOf(1));
    QCOMPARE(p.tabTexts(p.tabs1), QStringList{"Первый этаж"});
    QCOMPARE(p.tabTexts(p.tabs2), QStringList{"Первый этаж"});
    QCOMPARE(p.names.nameAt(0), QStringLiteral("Первый этаж"));
    // A new picture: the scene forgets the old one and reads the new at its next paint.
    bmScene *scene = p.maps->scenes().value(uidOf(1));
    QImage image(40, 40, QImage::Format_RGB32);
    QPainter painter(&image);
    // Rendering into an image takes the place of a paint: the window is never shown here, and the
    // scene loads its picture only when it is drawn.
    scene->render(&painter);
    QVERIFY(scene->background());
    p.maps->updatePlanImage(uidOf(1));
    QVERIFY(!scene->background());
    // An item file: the console's items again.
    QVERIFY(PlanFixtures::writeItems(planItemsFile(uidOf(1), 1, 200), {{0, unit(2, 9), 0x10, QPolygonF({{5, 5}})}}));
    p.maps->updatePlanPKU(uidOf(1), 0x01C8);
    // The new file replaces the console's items and is not merged with them: 2.9 is there and 2.1
    // is gone.
    QVERIFY(scene->pkuItems().value(0x01C8)->hasUnit(unit(2, 9), 0));
    QVERIFY(!scene->pkuItems().value(0x01C8)->hasUnit(unit(2, 1), 0));
}

void TestGMaps::imageHashes()
{
    Plans p;
    Plans::plan(uidOf(1), QStringLiteral("Этаж 1"), 1);
    // With true a digest kept earlier is returned if there is one. Nothing is kept yet, so this
    // call reads the file and keeps the result.
    const QByteArray first = p.maps->imageHash(uidOf(1), true);
    QCOMPARE(first, fileDigest(planImageFile(uidOf(1))));
    QVERIFY(writeFloor(uidOf(1), QStringLiteral("Этаж 1"), Qt::cyan));
    // The file has changed, but the kept digest still answers.
    QCOMPARE(p.maps->imageHash(uidOf(1), true), first);
    // With false the file is read again and the new digest replaces the kept one, which the next
    // line sees through true.
    QCOMPARE(p.maps->imageHash(uidOf(1), false), fileDigest(planImageFile(uidOf(1))));
    QVERIFY(p.maps->imageHash(uidOf(1), true) != first);
    // A missing picture: empty, and nothing kept.
    QVERIFY(p.maps->imageHash(uidOf(9), true).isEmpty());
    // A plan removed and listed again compares the picture it gets then.
    p.maps->addPlan(uidOf(1), 0);
    p.maps->removePlan(uidOf(1));
    // removePlan deleted the picture and must forget its digest as well; a digest still kept would
    // be returned here.
    QVERIFY(p.maps->imageHash(uidOf(1), true).isEmpty());
}

// Viewing A, B and C keeps B's and C's pictures; A's is dropped and read again when A is viewed.
void TestGMaps::tabTracking()
{
    Plans p;
    for (int n = 1; n <= 4; ++n) {
        Plans::plan(uidOf(n), QStringLiteral("План %1").arg(n), 1);
        p.maps->addPlan(uidOf(n), 0);
    }
    // Connected after the plans are added, so the tab that became current while adding does not
    // count as viewed.
    p.maps->connectTabs(true);
    QImage image(40, 40, QImage::Format_RGB32);
    QPainter painter(&image);
    const auto scene = [&](int n) { return p.maps->scenes().value(uidOf(n)); };
    // All four pictures are loaded first, so that a missing background later means it was dropped.
    for (int n = 1; n <= 4; ++n)
        scene(n)->render(&painter);
    // Plans 4, 1, 2, 3 viewed in turn.
    for (const int index : {3, 0, 1, 2})
        p.tabs1->setCurrentIndex(index);
    QCOMPARE(p.maps->viewedPlans(), (QStringList{uidOf(2), uidOf(3)}));
    QVERIFY(!scene(1)->background());
    QVERIFY(!scene(4)->background());
    QVERIFY(scene(2)->background());
    QVERIFY(scene(3)->background());
    p.tabs1->setCurrentIndex(0);
    // Plan 1 comes in as the newest and pushes out plan 2, the oldest of the two kept.
    QCOMPARE(p.maps->viewedPlans(), (QStringList{uidOf(3), uidOf(1)}));
    QVERIFY(!scene(2)->background());
    scene(1)->render(&painter);
    QVERIFY(scene(1)->background());
    // Off: nothing is tracked.
    p.maps->connectTabs(false);
    p.tabs1->setCurrentIndex(3);
    QCOMPARE(p.maps->viewedPlans(), (QStringList{uidOf(3), uidOf(1)}));
}

void TestGMaps::freedWithTheTabs()
{
    Plans p;
    Plans::plan(uidOf(1), QStringLiteral("Этаж 1"), 1);
    p.maps->addPlan(uidOf(1), 0);
    const QPointer<QGraphicsView> view1 = p.maps->firstView(uidOf(1));
    const QPointer<QGraphicsView> view2 = p.maps->secondView(uidOf(1));
    const QPointer<bmScene> scene = p.maps->scenes().value(uidOf(1));
    // Checked at once, without running events: destroying GMaps must delete the views directly.
    // The fixture's destructor resets the empty pointer again, which does nothing.
    p.maps.reset();
    QVERIFY(!view1);
    QVERIFY(!view2);
    QVERIFY(!scene);
    QCOMPARE(p.tabs1->count(), 0);
}

void TestGMaps::tabsPictures()
{
    // The shipped colours and states.
    QVERIFY(VadazStatic::loadNameTables(binDir()));
    Plans p;
    VadazPKU *console = p.registry.getPKU(0x01C8);
    // Zones 2.1 and 2.2 belong to partition 1, zone 2.3 to none. These members are written
    // directly, so rebuildIndexes has to follow.
    console->shPart = {{unit(2, 1), 1}, {unit(2, 2), 1}};
    console->partName = {{1, QStringLiteral("Склад")}};
    console->rebuildIndexes();
    console->setDeviceList(260, {{2, 2}, {5, 16}}, {{2, 203}, {5, 115}});
    console->setDeviceStates({{2, 0}, {5, 0}});
    console->setZoneStates({{unit(2, 1), 24}, {unit(2, 2), 24}, {unit(2, 3), 109}});
    console->setRelayStates({{unit(2, 1), 1}});
    Plans::plan(uidOf(1), QStringLiteral("Этаж 1"), 1);
    Plans::plan(uidOf(2), QStringLiteral("Этаж 2"), 1, QColor(235, 245, 250));
    Plans::plan(uidOf(3), QStringLiteral("Склад"), 2, QColor(245, 240, 250));
    for (int n = 1; n <= 3; ++n)
        p.maps->addPlan(uidOf(n), 0);
    // The text goes to the scene, which exists only after addPlan.
    p.maps->scenes().value(uidOf(1))->setValueText(0x01C8, unit(2, 3), QStringLiteral("12,5 В"), 0);
    p.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&p.window));
    TORV_SAVE_SCREEN(&p.window, QStringLiteral("ClientTorv"), QStringLiteral("plan-tabs-single"));
    p.maps->rebuildTabs(true);
    p.tabs1->setCurrentIndex(0);
    // Lets the rebuilt tabs be laid out and painted before the picture is taken.
    QTest::qWait(20);
    TORV_SAVE_SCREEN(&p.window, QStringLiteral("ClientTorv"), QStringLiteral("plan-tabs-two-level"));
}

QTEST_MAIN(TestGMaps)
#include "tst_gmaps.moc"
