// The plans page of the configurator's window over a site's "Base" folder: loading the plans into
// tabs (config.ini's order, then the other plan folders, at most 99, only plan uids), their names and
// each console's item file (console 255 included; damaged files give empty sets), the palette groups
// with their pictures and tool tips, the device tree's choice, placing an item and the counts that
// colour the tree, reloading, and the picture of the page.

#include "AppPaths.h"
#include "BaseItem.h"
#include "BinData.h"
#include "BmDevices.h"
#include "DataFixtures.h"
#include "MainWindow.h"
#include "NamedChild.h"
#include "PKUItem.h"
#include "PlanFixtures.h"
#include "PlanPalette.h"
#include "PlanPaths.h"
#include "ScreenShots.h"
#include "ScriptedDialogs.h"
#include "SetupFixture.h"
#include "TestFolders.h"
#include "TorvSetupEntry.h"
#include "bmScene.h"

#include <QApplication>
#include <QDir>
#include <QGraphicsPixmapItem>
#include <QGraphicsView>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QStackedWidget>
#include <QStringListModel>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QWheelEvent>

#include <memory>

using PlanFixtures::Item;
using TorvSetup::bmScene;
using TorvSetup::PKUItem;

namespace {

const QString program = QStringLiteral("TorvSetup");

// The uid is "S" followed by eleven upper-case hex digits, padded with zeros: 0xA gives
// "S0000000000A" and 100 gives "S00000000064". Because the width is fixed, uids in name order are
// also in the order of n, and the tests that expect folders in name order count on this.
QString planUid(int n)
{
    return QStringLiteral("S%1").arg(n, 11, 16, QLatin1Char('0')).toUpper();
}

const QString planA = planUid(0xA);
const QString planB = planUid(0xB);
const QString planC = planUid(0xC);

// Packs a unit's number as the plans store it, with the device in the high byte and the element in
// the low one: key(1, 2) is 0x0102, the unit the comments call 1.2. Kinds share these numbers, so
// zone 1.2 and relay 1.2 have the same key and only the kind tells them apart.
quint16 key(quint8 device, quint8 element)
{
    return quint16(device << 8 | element);
}


} // namespace

// Each test first writes plan folders, item files and the Maps list to disk, then opens a real
// MainWindow that loads them, and checks the scenes, the tree and the buttons through it. The site
// itself is prepared once for the whole run, so a test may leave nothing behind in it; cleanup()
// takes the plans and the list away again, also after a failure.
class TestPlanLoad : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds these four roles by name: initTestCase runs once, init and cleanup run around
    // each test (and around each data row), and a slot ending in _data supplies the rows for its
    // namesake. Any other private slot is run as a test, so helpers belong in the plain private
    // section.
    void initTestCase();
    void init();
    void cleanup();
    void tabsInListOrder();
    void onlyPlanUidsBecomePaths();
    void atMostNinetyNinePlans();
    void itemFilesOfEveryConsole();
    void damagedFilesGiveEmptySets_data();
    void damagedFilesGiveEmptySets();
    void pictureThatIsNone();
    void placementsColourTheTree();
    void palette();
    void deviceTreeChoosesAndThePaletteplaces();
    void pickingOnThePlanShowsTheUnit();
    void reloadDropsChanges();
    void plansPagePicture();
    void wholePlanAtFullSize();
    void wholePlanOnFirstShowing();

private:
    template <typename T> T *child(const QString &name) const { return namedChild<T>(window.get(), name); }
    // Whatever the window should load has to be on disk before this call, because the tests read
    // its plans straight afterwards. There is no show() here: the wait succeeds only if the window
    // shows itself while it is constructed.
    void openWindow()
    {
        window = std::make_unique<MainWindow>();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    void writeMaps(const QStringList &uids);
    bool writePlan(const QString &uid, const QString &name, const QImage &picture = QImage());
    bool writeItems(const QString &uid, quint8 console, const QList<Item> &items);
    QStringList tabTexts() const;
    QPushButton *button(const char *name) const { return child<QPushButton>(QString::fromLatin1(name)); }

    // Members are destroyed in reverse order, so the folder and the registry directory outlive a
    // window that is still open when the object goes.
    TestProgramFolder folder;
    QTemporaryDir registry;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<ScriptedDialogs> dialogs;
};

void TestPlanLoad::initTestCase()
{
    // The fixture returns an error text that is empty on success; comparing it with an empty
    // string puts the text into the test's output when the preparation fails.
    QCOMPARE(SetupFixture::prepareWindowSite(folder, registry.path()), QString());
    // Console 1 with the names of its device types, as an imported configuration has them.
    VadazData one = SetupFixture::consoleOne();
    one.typeName.insert(2, QStringLiteral("Сигма-20П"));
    one.typeName.insert(4, QStringLiteral("В3000-КД"));
    QVERIFY(!DataFixtures::writeConsole(folder.path(), 1, one).isEmpty());
}

void TestPlanLoad::init()
{
    // The refused console files of the fixture are named in warnings.
    dialogs = std::make_unique<ScriptedDialogs>();
}

void TestPlanLoad::cleanup()
{
    // The window goes before the plan folders it was loaded from are removed, and before the
    // object that answers its dialogs.
    window.reset();
    dialogs.reset();
    // No plan outlives its test.
    QDir base(folder.filePath(QStringLiteral("Base")));
    for (const QString &entry : base.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // These two folders are not plans and have to stay, since initTestCase does not run again
        // between the tests.
        if (entry != QLatin1String("Note") && entry != QLatin1String("KEYS"))
            QDir(base.filePath(entry)).removeRecursively();
    }
    writeMaps({});
}

// Replaces the whole list; an empty one leaves no Maps array at all. Uids are written as given,
// without a check, so that a test can list names that are not plan uids or have no folder.
void TestPlanLoad::writeMaps(const QStringList &uids)
{
    QSettings config(MainWindow::configFilePath(), QSettings::IniFormat);
    // Writing a shorter array would leave the entries past its end in the file, so the old group
    // is removed first.
    config.remove(QStringLiteral("Maps"));
    if (!uids.isEmpty()) {
        // QSettings stores arrays counted from 1: {planB, planA} becomes a size of 2, with planB's
        // uid in entry 1 and planA's in entry 2.
        config.beginWriteArray(QStringLiteral("Maps"), int(uids.size()));
        for (int i = 0; i < uids.size(); ++i) {
            config.setArrayIndex(i);
            config.setValue(QStringLiteral("uid"), uids.at(i));
        }
        config.endArray();
    }
    config.sync();
}

// Creates the folder with its name.txt, which is what makes it a plan, and image.png only when a
// picture is passed. The uid is not checked here, so folders with unsuitable names can be made as
// well. A null picture counts as success.
bool TestPlanLoad::writePlan(const QString &uid, const QString &name, const QImage &picture)
{
    const QString dir = folder.filePath(QStringLiteral("Base/") + uid);
    if (!QDir().mkpath(dir))
        return false;
    QFile file(dir + QStringLiteral("/name.txt"));
    if (!file.open(QIODevice::WriteOnly) || file.write(name.toUtf8()) < 0)
        return false;
    file.close();
    return picture.isNull() || picture.save(dir + QStringLiteral("/image.png"), "PNG");
}

// The path comes from bmScene itself, so the file lands where the scene's own naming puts it and
// the test holds no second copy of that rule.
bool TestPlanLoad::writeItems(const QString &uid, quint8 console, const QList<Item> &items)
{
    return PlanFixtures::writeItems(bmScene::planItemsFile(uid, 0, console), items);
}

QStringList TestPlanLoad::tabTexts() const
{
    auto *tabs = child<QTabWidget>(QStringLiteral("tabWidgetView"));
    QStringList texts;
    for (int i = 0; i < tabs->count(); ++i)
        texts.append(tabs->tabText(i));
    return texts;
}

void TestPlanLoad::tabsInListOrder()
{
    QVERIFY(writePlan(planA, QStringLiteral("План A")));
    // Only the first line of name.txt is expected as the tab's text.
    QVERIFY(writePlan(planB, QStringLiteral("План B\nвторая строка")));
    QVERIFY(writePlan(planC, QStringLiteral("План C")));
    // A folder without "name.txt" is no plan, even when config.ini lists it; so is a listed uid
    // without a folder; a name longer than 64 characters is cut.
    QVERIFY(QDir().mkpath(folder.filePath(QStringLiteral("Base/") + planUid(0xD))));
    QVERIFY(writePlan(planUid(0x1), QString(70, QLatin1Char('x'))));
    writeMaps({planB, planUid(0xD), planUid(0xE), planA});
    openWindow();

    // The list gives B and A, its two entries in between being skipped. The folders it does not
    // name follow in uid order: 0x1, whose 70 letters are cut to 64, and then C.
    QCOMPARE(tabTexts(), (QStringList{QStringLiteral("План B"), QStringLiteral("План A"),
                                      QString(64, QLatin1Char('x')), QStringLiteral("План C")}));
    auto *list = qobject_cast<QStringListModel *>(child<QListView>(QStringLiteral("listView"))->model());
    QCOMPARE(list->stringList(), tabTexts());
    QCOMPARE(window->plans().size(), 4);
    QCOMPARE(window->planScene(0)->uid, planB);
    QCOMPARE(window->planScene(1)->uid, planA);
    QCOMPARE(window->planScene(3)->name, QStringLiteral("План C"));
    auto *tabs = child<QTabWidget>(QStringLiteral("tabWidgetView"));
    for (int i = 0; i < 4; ++i) {
        auto *view = qobject_cast<QGraphicsView *>(tabs->widget(i));
        QCOMPARE(view, window->plans().at(i));
        QCOMPARE(view->dragMode(), QGraphicsView::RubberBandDrag);
        QCOMPARE(view->rubberBandSelectionMode(), Qt::ContainsItemShape);
        // A QGraphicsView does not own its scene, so the window has to be the parent for the scene
        // to be deleted with it.
        QCOMPARE(view->scene()->parent(), window.get());
    }
    // Nothing to save after loading; a change of selection on a plan offers both.
    QVERIFY(!button("sceneSave")->isEnabled());
    QVERIFY(!button("sceneLoad")->isEnabled());
    bmScene *scene = window->planScene(0);
    // addItem takes only a type and a place. The console and the unit come from the scene's
    // current choice, so both have to be set before it.
    scene->setPku(1);
    scene->setCurrentItem(key(1, 1), 0);
    scene->addItem(0x10, QPolygonF({{50, 50}}));
    // Adding an item from code does not offer saving; the change of selection on the next line
    // does.
    QVERIFY(!button("sceneSave")->isEnabled());
    scene->items().constFirst()->setSelected(true);
    QVERIFY(button("sceneSave")->isEnabled());
    QVERIFY(button("sceneLoad")->isEnabled());
}

void TestPlanLoad::onlyPlanUidsBecomePaths()
{
    // Names config.ini may hold that are no plan uid, each with a folder of that name beside.
    const QStringList others{QStringLiteral("plan-a"), QStringLiteral("S0000000000a"),
                             QStringLiteral("S000000000,A"), QStringLiteral("S0000000000AB")};
    for (const QString &name : others)
        QVERIFY(writePlan(name, QStringLiteral("не план ") + name));
    QVERIFY(writePlan(planB, QStringLiteral("План B")));
    writeMaps(QStringList{QStringLiteral("../Base"), QStringLiteral("/etc")} + others +
              QStringList{planB, planB});
    // An expected message that never arrives fails the test, so this also checks that every
    // refused entry of the list is reported. The messages have to be announced before
    // openWindow(), since loading writes them.
    for (const QString &name : QStringList{QStringLiteral("../Base"), QStringLiteral("/etc")} + others)
        QTest::ignoreMessage(
            QtInfoMsg,
            qPrintable(
                QStringLiteral("[MainWindow::on_sceneLoad_clicked] Не план: \"%1\" в Maps").arg(name)));
    openWindow();
    // Listed twice, shown once: two tabs of one folder would write over each other.
    QCOMPARE(tabTexts(), QStringList{QStringLiteral("План B")});
}

void TestPlanLoad::atMostNinetyNinePlans()
{
    for (int n = 1; n <= 100; ++n)
        QVERIFY(writePlan(planUid(n), QStringLiteral("План %1").arg(n)));
    // Plan 100 is last in uid order, so listing it shows that the list is served before the limit
    // is reached. The folders then fill the other 98 places with plans 1 to 98, and plan 99 is the
    // one left out.
    writeMaps({planUid(100)});
    openWindow();
    QCOMPARE(window->plans().size(), MainWindow::maxPlans);
    const QStringList texts = tabTexts();
    QCOMPARE(texts.size(), 99);
    QCOMPARE(texts.first(), QStringLiteral("План 100"));
    QCOMPARE(texts.last(), QStringLiteral("План 98"));
}

void TestPlanLoad::itemFilesOfEveryConsole()
{
    QVERIFY(writePlan(planA, QStringLiteral("План A")));
    // An Item is written as kind, unit number, type and points. In these tests kind 0 is a zone, 1
    // a relay, 2 a reader and 4 a device or the console itself.
    QVERIFY(writeItems(
        planA, 1,
        {{0, key(1, 1), 0x10, QPolygonF({{100, 100}})}, {3, 1, 0x00, QPolygonF({{0, 0}, {50, 50}})}}));
    QVERIFY(writeItems(
        planA, 255, {{0, key(1, 2), 0x21, QPolygonF({{200, 100}})}, {4, 1, 0x70, QPolygonF({{220, 100}})}}));
    QVERIFY(writeItems(planA, 0, {{1, key(1, 1), 0x60, QPolygonF({{300, 100}})}}));
    const QString dir = folder.filePath(QStringLiteral("Base/") + planA);
    // Names that are no console's item file.
    for (const char *name :
         {"sPKU300.bin", "sPKU01.bin", "SPKU002.bin", "sPKU002.bin.part", "sPKU001-002.bin"})
        QVERIFY(PlanFixtures::writeItems(dir + QLatin1Char('/') + QLatin1String(name),
                                         {{0, 7, 0x10, QPolygonF({{1, 1}})}}));
    openWindow();

    bmScene *scene = window->planScene(0);
    // No stray file adds an entry: neither 2 nor 300, nor 44, which is what 300 would become if
    // cut to eight bits.
    QCOMPARE(scene->pkuItems.keys(), (QList<quint16>{0, 1, 255}));
    QVERIFY(scene->hasItem(1, key(1, 1), 0));
    QVERIFY(scene->hasItem(1, 1, 3));
    QVERIFY(scene->hasItem(255, key(1, 2), 0));
    QVERIFY(scene->hasItem(255, 1, 4));
    QVERIFY(scene->hasItem(0, key(1, 1), 1));
    int items = 0;
    // The scene may hold graphics items that are no plan items, so only those of type BaseItem are
    // counted: two of console 1, two of console 255 and one of console 0.
    for (QGraphicsItem *item : scene->items())
        items += dynamic_cast<BaseItem *>(item) ? 1 : 0;
    QCOMPARE(items, 5);
    // The counts: each unit on one plan.
    QCOMPARE(window->placements(0).value(255u << 16 | key(1, 2)), quint8(1));
    QCOMPARE(window->placements(4).value(255u << 16 | 1u), quint8(1));
    QCOMPARE(window->placements(3).value(1u << 16 | 1u), quint8(1));
}

void TestPlanLoad::damagedFilesGiveEmptySets_data()
{
    QTest::addColumn<QByteArray>("file");
    // A payload that would load as two items, so that each row using it fails for the one thing
    // the row spoils.
    const QByteArray payload = PlanFixtures::payload(PlanFixtures::maps(
        {{0, key(1, 1), 0x10, QPolygonF({{10, 10}})}, {3, 1, 0x00, QPolygonF({{0, 0}, {50, 50}})}}));
    QTest::newRow("another file type") << bindata::encodeBinFile(bindata::ConsoleFile, payload);
    QTest::newRow("another version") << bindata::encodeBinFile(
        bindata::PlanItemsFile, PlanFixtures::payload(PlanFixtures::maps({}), 11));
    // The nine bytes are taken off before encoding, so the container is whole and only reading the
    // payload can find the end missing. The next row cuts the finished file instead.
    QTest::newRow("payload cut short")
        << bindata::encodeBinFile(bindata::PlanItemsFile, payload.left(payload.size() - 9));
    QTest::newRow("file cut short") << bindata::encodeBinFile(bindata::PlanItemsFile, payload).left(20);
    QTest::newRow("no container") << QByteArray("sPKU");
    QTest::newRow("empty") << QByteArray();
}

void TestPlanLoad::damagedFilesGiveEmptySets()
{
    QFETCH(QByteArray, file);
    QVERIFY(writePlan(planA, QStringLiteral("План A")));
    QFile damaged(bmScene::planItemsFile(planA, 0, 1));
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    damaged.write(file);
    // Closing flushes the bytes to disk before the window reads them.
    damaged.close();
    // A sound file for another console beside the damaged one shows that one failure does not stop
    // the plan's other files from loading.
    QVERIFY(writeItems(planA, 255, {{0, key(1, 2), 0x21, QPolygonF({{200, 100}})}}));
    openWindow();
    bmScene *scene = window->planScene(0);
    QVERIFY(scene);
    // The damaged file still leaves an entry for console 1, with an empty set behind it, rather
    // than no entry.
    QVERIFY(scene->pkuItems.contains(1));
    QVERIFY(scene->pkuItems.value(1)->isEmpty());
    QVERIFY(scene->hasItem(255, key(1, 2), 0));
    QVERIFY(window->placements(0).value(1u << 16 | key(1, 1)) == 0);
}

void TestPlanLoad::pictureThatIsNone()
{
    QVERIFY(writePlan(planA, QStringLiteral("План A")));
    QFile image(bmScene::planImageFile(planA));
    QVERIFY(image.open(QIODevice::WriteOnly));
    // The eight bytes of the PNG signature are right, so the file passes for a PNG by its start
    // and fails only when it is decoded.
    image.write("\x89PNG\r\n\x1a\n but no picture follows");
    image.close();
    openWindow();
    // The plans page has to be in view for its plan to be drawn, and the grab below renders the
    // viewport, so the bad picture has been met by the time the scene is checked.
    child<QStackedWidget>(QStringLiteral("stackedWidget"))->setCurrentIndex(1);
    QCoreApplication::processEvents();
    const QImage shown = window->plans().at(0)->viewport()->grab().toImage();
    QVERIFY(!shown.isNull());
    QCOMPARE(window->planScene(0)->picture, nullptr);
    // A picture that could not be read must not count as one the user changed.
    QVERIFY(!window->planScene(0)->imageChanged);
}

void TestPlanLoad::placementsColourTheTree()
{
    QVERIFY(writePlan(planA, QStringLiteral("План A")));
    QVERIFY(writePlan(planB, QStringLiteral("План B")));
    QVERIFY(writeItems(planA, 1,
                       {{0, key(1, 1), 0x10, QPolygonF({{100, 100}})},
                        {0, key(1, 1), 0x20, QPolygonF({{140, 100}})},
                        {1, key(1, 2), 0x60, QPolygonF({{100, 140}})},
                        {4, 2, 0x72, QPolygonF({{200, 200}})}}));
    QVERIFY(writeItems(planB, 1,
                       {{0, key(1, 1), 0x12, QPolygonF({{100, 100}})},
                        {2, key(2, 1), 0x50, QPolygonF({{120, 120}})},
                        {4, 0, 0x70, QPolygonF({{20, 20}})}}));
    openWindow();
    // The count is of plans, not of items: zone 1.1 lies twice on plan A and once on plan B, which
    // gives 2 and not 3.
    QCOMPARE(window->placements(0).value(1u << 16 | key(1, 1)), quint8(2));

    auto *tree = child<QTreeView>(QStringLiteral("treeViewDevice"));
    const auto *devices = qobject_cast<const BmDevices *>(tree->model());
    QVERIFY(devices);
    // Reads the colour the tree's model gives a unit of console 1. A unit on no plan is white, on
    // one plan green, and on two red.
    const auto colour = [devices](quint16 number, int kind) {
        return devices->unitIndex(1, number, kind).data(Qt::BackgroundRole).value<QColor>();
    };
    QCOMPARE(colour(key(1, 1), 0), QColor(Qt::red));
    QCOMPARE(colour(key(1, 2), 1), QColor(Qt::green));
    QCOMPARE(colour(key(2, 1), 2), QColor(Qt::green));
    QCOMPARE(colour(2, 4), QColor(Qt::green));
    QCOMPARE(colour(0, 4), QColor(Qt::green));
    // Relay 1.2 is on plan A, but zone 1.2 is on none: the same number in another kind must not
    // lend it a colour.
    QCOMPARE(colour(key(1, 2), 0), QColor(Qt::white));
    QCOMPARE(colour(1, 4), QColor(Qt::white));

    // Deleting the zone from one plan makes it green; from both, white (its count stays, at 0).
    bmScene *first = window->planScene(0);
    first->setPku(1);
    first->setCurrentItem(key(1, 1), 0);
    // Plan A shows this zone with two items, and both are selected, because the plan stops
    // counting only when its last item of the unit is gone.
    for (BaseItem *item : first->pkuItems.value(1)->units(0).value(key(1, 1)))
        item->setSelected(true);
    QTest::keyClick(window->plans().at(0)->viewport(), Qt::Key_Delete);
    QCOMPARE(window->placements(0).value(1u << 16 | key(1, 1)), quint8(1));
    QCOMPARE(colour(key(1, 1), 0), QColor(Qt::green));
    bmScene *second = window->planScene(1);
    second->setPku(1);
    for (BaseItem *item : second->pkuItems.value(1)->units(0).value(key(1, 1)))
        item->setSelected(true);
    child<QTabWidget>(QStringLiteral("tabWidgetView"))->setCurrentIndex(1);
    QTest::keyClick(window->plans().at(1)->viewport(), Qt::Key_Delete);
    // value() returns 0 for a missing entry too, so contains() is needed to tell a count kept at 0
    // from one that was removed.
    QVERIFY(window->placements(0).contains(1u << 16 | key(1, 1)));
    QCOMPARE(window->placements(0).value(1u << 16 | key(1, 1)), quint8(0));
    QCOMPARE(colour(key(1, 1), 0), QColor(Qt::white));
}

void TestPlanLoad::palette()
{
    openWindow();
    // The temporary byte array lives until the end of the whole expression, so the pointer stays
    // valid while button() uses it.
    const auto groupButton = [this](int g) {
        return button(QStringLiteral("buttonG%1").arg(g).toLatin1().constData());
    };
    const auto paletteButton = [this](int i) {
        return button(QStringLiteral("buttonS%1").arg(i).toLatin1().constData());
    };
    // Counts with isHidden() because this test never turns to the plans page: isVisible() is false
    // for every button on a page out of view, while isHidden() tells whether the button itself was
    // hidden.
    const auto shown = [&] {
        int count = 0;
        for (int i = 0; i < 16; ++i)
            count += paletteButton(i)->isHidden() ? 0 : 1;
        return count;
    };
    const auto enabledGroups = [&] {
        QList<int> groups;
        for (int g = 0; g < 8; ++g)
            if (groupButton(g)->isEnabled())
                groups.append(g);
        return groups;
    };
    // At start: no group.
    QCOMPARE(window->shownPaletteGroup(), quint8(0xFF));
    QVERIFY(enabledGroups().isEmpty());
    QCOMPARE(shown(), 0);

    // For each group: how many palette buttons it shows and which group buttons it leaves enabled.
    // Groups 1 to 4 are the zone groups and leave one another enabled; the others leave only
    // themselves.
    const struct
    {
        int group;
        int buttons;
        QList<int> enabled;
    } groups[] = {{0, 3, {0}},          {1, 15, {1, 2, 3, 4}}, {2, 7, {1, 2, 3, 4}}, {3, 5, {1, 2, 3, 4}},
                  {4, 1, {1, 2, 3, 4}}, {5, 2, {5}},           {6, 9, {6}},          {7, 3, {7}}};
    for (const auto &g : groups) {
        // The group buttons' slots (most of the buttons are disabled; the device tree shows those groups).
        emit groupButton(g.group)->clicked();
        QCOMPARE(window->shownPaletteGroup(), quint8(g.group));
        QCOMPARE(shown(), g.buttons);
        QCOMPARE(enabledGroups(), g.enabled);
        for (int i = 0; i < g.buttons; ++i) {
            // An item type holds its group in the high four bits and its button in the low four,
            // so group 3's button 2 is 0x32. Icons cannot be compared directly, hence the pictures
            // drawn at one size.
            QCOMPARE(paletteButton(i)->icon().pixmap(21, 21).toImage(),
                     itemIcon(quint8(g.group << 4 | i)).pixmap(21, 21).toImage());
        }
    }
    // Tool tips: group 3 names its five buttons, group 4 its one and leaves the others'.
    emit groupButton(3)->clicked();
    const QStringList valueTips{
        QStringLiteral("Индикатор АЦП"), QStringLiteral("Для отрицательных чисел (температура)"),
        QStringLiteral("Перевод АЦП в значение"), QStringLiteral("Индикатор запыленности (для ДИП-Д4)"),
        QStringLiteral("Индикатор счетчиков (для В3000-АСР)")};
    for (int i = 0; i < 5; ++i)
        QCOMPARE(paletteButton(i)->toolTip(), valueTips.at(i));
    // The zone groups switch among themselves by their enabled buttons.
    QTest::mouseClick(groupButton(4), Qt::LeftButton);
    QCOMPARE(paletteButton(0)->toolTip(), QStringLiteral("Технологический ШС, расширенная визуализация"));
    QCOMPARE(paletteButton(1)->toolTip(), valueTips.at(1));
    QTest::mouseClick(groupButton(2), Qt::LeftButton);
    QCOMPARE(window->shownPaletteGroup(), quint8(2));
    // Group 2 also clears the tips it has none for, including those that groups 3 and 4 left on
    // the buttons.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(paletteButton(i)->toolTip(), QString());
}

void TestPlanLoad::deviceTreeChoosesAndThePaletteplaces()
{
    QVERIFY(writePlan(planA, QStringLiteral("План A")));
    QVERIFY(writePlan(planB, QStringLiteral("План B")));
    QVERIFY(writeItems(planB, 1, {{1, key(1, 2), 0x60, QPolygonF({{100, 100}})}}));
    openWindow();
    // The page has to be shown for the view to have its real size, on which the clicks further
    // down depend.
    child<QStackedWidget>(QStringLiteral("stackedWidget"))->setCurrentIndex(1);
    auto *tree = child<QTreeView>(QStringLiteral("treeViewDevice"));
    const auto *devices = qobject_cast<const BmDevices *>(tree->model());
    auto *tabs = child<QTabWidget>(QStringLiteral("tabWidgetView"));
    QCOMPARE(tabs->currentIndex(), 0);

    // Relay 1.2 of console 1: plan B holds it, so plan B comes up with it marked; the relay group shows.
    tree->setCurrentIndex(devices->unitIndex(1, key(1, 2), 1));
    QCOMPARE(window->shownPaletteGroup(), quint8(6));
    QCOMPARE(tabs->currentIndex(), 1);
    // The console becomes current on both plans, although only plan B has a relay of it.
    for (int tab = 0; tab < 2; ++tab)
        QCOMPARE(window->planScene(tab)->currentPku, quint16(1));
    QCOMPARE(window->planScene(1)->currentNumber, key(1, 2));
    QCOMPARE(window->planScene(1)->currentKind, 1);
    const BaseItem *relay = window->planScene(1)->pkuItems.value(1)->units(1).value(key(1, 2)).constFirst();
    // The marked item is drawn in cyan at half brightness, which is what darker(200) gives.
    QCOMPARE(relay->brush(BaseItem::PairA).color(), QColor(Qt::cyan).darker(200));

    // Zone 1.3, on no plan: the plan in view takes it, the zone groups show; a palette button places.
    tree->setCurrentIndex(devices->unitIndex(1, key(1, 3), 0));
    QCOMPARE(window->shownPaletteGroup(), quint8(1));
    QCOMPARE(tabs->currentIndex(), 1);
    // Button 3 of the shown group 1 stands for type 0x13. It only arms the plan; the item appears
    // with the click on the plan.
    QMetaObject::invokeMethod(button("buttonS3"), "click");
    QCOMPARE(window->chosenPaletteType(), quint8(0x13));
    QVERIFY(window->planScene(1)->placing);
    // While an item waits to be placed, a press must not start a selection rectangle, so dragging
    // is off. It returns after the one click that places the item.
    QCOMPARE(window->plans().at(1)->dragMode(), QGraphicsView::NoDrag);
    QVERIFY(button("sceneSave")->isEnabled());
    QGraphicsView *view = window->plans().at(1);
    // mouseClick takes viewport coordinates, so the point on the plan is mapped first and holds
    // for any scrolling or scale.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->mapFromScene(QPointF(300, 200)));
    QVERIFY(window->planScene(1)->hasItem(1, key(1, 3), 0));
    QCOMPARE(view->dragMode(), QGraphicsView::RubberBandDrag);
    QCOMPARE(window->placements(0).value(1u << 16 | key(1, 3)), quint8(1));
    QCOMPARE(devices->unitIndex(1, key(1, 3), 0).data(Qt::BackgroundRole).value<QColor>(), QColor(Qt::green));

    // Readers show group 5, devices and the console group 7; the console node is console 1's unit 0.
    tree->setCurrentIndex(devices->unitIndex(1, key(2, 1), 2));
    QCOMPARE(window->shownPaletteGroup(), quint8(5));
    tree->setCurrentIndex(devices->unitIndex(1, 0, 4));
    QCOMPARE(window->shownPaletteGroup(), quint8(7));
    QCOMPARE(window->planScene(1)->currentNumber, quint16(0));
    QCOMPARE(window->planScene(1)->currentKind, 4);
    // Console 255 becomes current on every plan.
    tree->setCurrentIndex(devices->unitIndex(255, key(1, 2), 0));
    for (int tab = 0; tab < 2; ++tab)
        QCOMPARE(window->planScene(tab)->currentPku, quint16(255));
    // Neither plan has an item file for console 255, so this entry comes from the choice in the
    // tree alone.
    QVERIFY(window->planScene(0)->pkuItems.contains(255));
}

void TestPlanLoad::pickingOnThePlanShowsTheUnit()
{
    QVERIFY(writePlan(planA, QStringLiteral("План A")));
    QVERIFY(writeItems(planA, 255, {{0, key(1, 2), 0x21, QPolygonF({{200, 100}})}}));
    QVERIFY(writeItems(planA, 1, {{2, key(2, 1), 0x50, QPolygonF({{100, 100}})}}));
    openWindow();
    child<QStackedWidget>(QStringLiteral("stackedWidget"))->setCurrentIndex(1);
    auto *tree = child<QTreeView>(QStringLiteral("treeViewDevice"));
    const auto *devices = qobject_cast<const BmDevices *>(tree->model());
    QGraphicsView *view = window->plans().at(0);
    // The click falls two units right of the item's point and one below it, so it is the item's
    // shape that is hit. From there the choice goes to the tree, to the console table and on to
    // the palette.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->mapFromScene(QPointF(202, 101)));
    QCOMPARE(tree->currentIndex(), devices->unitIndex(255, key(1, 2), 0));
    // With no row selected, value(0) gives an invalid index whose row is -1, so the comparison
    // fails instead of reading past an empty list.
    QCOMPARE(
        child<QTableView>(QStringLiteral("tableViewPKU"))->selectionModel()->selectedRows().value(0).row(),
        1);
    // The tree's choice went on as the installer's: the zone groups show.
    QCOMPARE(window->shownPaletteGroup(), quint8(1));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->mapFromScene(QPointF(101, 99)));
    QCOMPARE(tree->currentIndex(), devices->unitIndex(1, key(2, 1), 2));
    QCOMPARE(
        child<QTableView>(QStringLiteral("tableViewPKU"))->selectionModel()->selectedRows().value(0).row(),
        0);
    QCOMPARE(window->shownPaletteGroup(), quint8(5));
}

void TestPlanLoad::reloadDropsChanges()
{
    QVERIFY(writePlan(planA, QStringLiteral("План A")));
    QVERIFY(writeItems(planA, 1, {{0, key(1, 1), 0x10, QPolygonF({{100, 100}})}}));
    openWindow();
    bmScene *scene = window->planScene(0);
    scene->setPku(1);
    scene->setCurrentItem(key(1, 2), 0);
    scene->addItem(0x11, QPolygonF({{150, 100}}));
    // Selecting the item is what enables the reload button, and click() does nothing on a disabled
    // one.
    scene->pkuItems.value(1)->units(0).value(key(1, 2)).constFirst()->setSelected(true);
    QVERIFY(button("sceneLoad")->isEnabled());
    scene->removePku(1);
    // Taking the console off the scene leaves the count and the item file as they were. The file
    // is what the reload reads back.
    QCOMPARE(window->placements(0).value(1u << 16 | key(1, 2)), quint8(1));
    QVERIFY(QFile::exists(bmScene::planItemsFile(planA, 0, 1)));
    // Scene pointers taken before this click are not to be used after it; the scene is fetched
    // from the window again.
    QMetaObject::invokeMethod(button("sceneLoad"), "click");
    // The plan as stored: console 1 back with its one zone, the new one gone.
    scene = window->planScene(0);
    QVERIFY(scene->hasItem(1, key(1, 1), 0));
    QVERIFY(!scene->hasItem(1, key(1, 2), 0));
    QCOMPARE(window->placements(0).value(1u << 16 | key(1, 2)), quint8(0));
    QVERIFY(!button("sceneSave")->isEnabled());
}

void TestPlanLoad::plansPagePicture()
{
    // A plan with a floor picture and items of every kind; a second plan holding some of the units.
    QVERIFY(writePlan(planA, QStringLiteral("Первый этаж"), PlanFixtures::officePicture()));
    // The second floor is the same picture flipped left to right, so the two plans can be told
    // apart.
    QVERIFY(writePlan(planB, QStringLiteral("Второй этаж"), PlanFixtures::officePicture().mirrored(true, false)));
    QVERIFY(writeItems(
        planA, 1,
        {{3, 1, 0x00, QPolygonF({{50, 50}, {365, 325}})},
         {3, 2, 0x02, QPolygonF({{430, 50}, {750, 50}, {750, 370}, {430, 370}, {430, 260}, {560, 200}})},
         {3, 2, 0x01, QPolygonF({{800, 420}, {220, 200}})},
         {0, key(1, 1), 0x10, QPolygonF({{150, 120}, {1.5, 0}})},
         {0, key(1, 2), 0x13, QPolygonF({{300, 120}, {1.5, 0}})},
         {0, key(1, 3), 0x26, QPolygonF({{230, 260}, {1.5, 0}})},
         {0, key(2, 1), 0x21, QPolygonF({{600, 300}, {1.5, 0}})},
         {0, key(1, 3), 0x32, QPolygonF({{300, 560}, {1.5, 0}})},
         {0, key(2, 1), 0x34, QPolygonF({{260, 470}})},
         {0, key(1, 1), 0x40, QPolygonF({{120, 600}, {1.5, 0}})},
         {1, key(1, 1), 0x62, QPolygonF({{500, 120}, {1.5, 0}})},
         {1, key(1, 2), 0x65, QPolygonF({{700, 120}, {1.5, 90}})},
         {1, key(2, 1), 0x63, QPolygonF({{700, 620}, {1.5, 0}})},
         {2, key(2, 1), 0x50, QPolygonF({{880, 620}, {1.5, 0}})},
         {2, key(2, 2), 0x51, QPolygonF({{950, 620}, {1.5, 0}})},
         {4, 1, 0x72, QPolygonF({{850, 150}, {1.5, 0}})},
         {4, 2, 0x70, QPolygonF({{950, 150}, {1.5, 0}})},
         {4, 0, 0x71, QPolygonF({{900, 250}, {1.5, 0}})}}));
    QVERIFY(writeItems(planA, 255, {{0, key(1, 1), 0x31, QPolygonF({{600, 520}, {1.5, 0}})}}));
    // Zone 1.1 and relay 1.1 are on plan A too, so their count is 2 and the tree shows them red
    // among the green units of one plan.
    QVERIFY(writeItems(
        planB, 1,
        {{0, key(1, 1), 0x12, QPolygonF({{150, 120}})}, {1, key(1, 1), 0x60, QPolygonF({{500, 120}})}}));
    writeMaps({planA, planB});
    openWindow();
    // A maximized window would not keep the size asked for, so it is put back to normal first.
    window->showNormal();
    window->resize(1600, 1000);
    child<QStackedWidget>(QStringLiteral("stackedWidget"))->setCurrentIndex(1);
    child<QTabWidget>(QStringLiteral("tabWidget"))->setCurrentIndex(2);
    auto *tree = child<QTreeView>(QStringLiteral("treeViewDevice"));
    const auto *devices = qobject_cast<const BmDevices *>(tree->model());
    tree->expandAll();
    // Zone 1.3 is on plan A only, so that plan stays in front with both items of the zone marked.
    tree->setCurrentIndex(devices->unitIndex(1, key(1, 3), 0));
    // fitInView works out its scale from the viewport's present size, so it comes after the resize
    // and the change of page.
    window->plans().at(0)->fitInView(window->planScene(0)->itemsBoundingRect(), Qt::KeepAspectRatio);
    QCoreApplication::processEvents();
    QVERIFY(window->planScene(0)->picture);
    TORV_SAVE_SCREEN(window.get(), program, QStringLiteral("torvsetup-plans"));

    // The plan alone, at its own size.
    const QString error =
        ScreenShots::saveScene(window->planScene(0), program, QStringLiteral("torvsetup-plan"));
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestPlanLoad::wholePlanAtFullSize()
{
    // A saved plan wider and higher than the view, reopened at 100 %: the view scrolls over all of it.
    const QImage floor = PlanFixtures::officePicture().scaled(2600, 1700);
    QVERIFY(writePlan(planA, QStringLiteral("Склад"), floor));
    QVERIFY(writeItems(planA, 1, {{0, key(1, 1), 0x10, QPolygonF({{150, 120}, {1.5, 0}})}}));
    writeMaps({planA});
    openWindow();
    window->showNormal();
    window->resize(1440, 900);
    child<QStackedWidget>(QStringLiteral("stackedWidget"))->setCurrentIndex(1);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTRY_VERIFY(window->planScene(0)->picture);
    // Reopened while the page is shown.
    dialogs->answerNext(QMessageBox::Ok);
    child<QAbstractButton>(QStringLiteral("btnUndo"))->click();
    child<QToolButton>(QStringLiteral("tBtnM1"))->click();
    // Fetched only after the plans were reopened, for a view taken earlier might no longer be the
    // one on the page.
    QGraphicsView *view = window->plans().at(0);
    QTRY_VERIFY(window->planScene(0)->picture);
    const QRectF whole(QPointF(0, 0), QSizeF(floor.size()));
    QTRY_VERIFY(view->sceneRect().contains(whole));
    // The identity transform means 100 %: one unit of the plan to one pixel.
    QCOMPARE(view->transform(), QTransform());
    QTRY_VERIFY(view->horizontalScrollBar()->maximum() > 0);
    QVERIFY(view->verticalScrollBar()->maximum() > 0);
    // Scrolled to the end, the picture's right and lower edges come into view.
    view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->maximum());
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    const QPointF corner = view->mapToScene(view->viewport()->rect().bottomRight());
    // The viewport's bottom-right is its last pixel, one short of the picture's edge: for 2600
    // pixels that pixel is 2599, while whole.right() is 2600. Hence the allowance of 1.
    QVERIFY2(corner.x() >= whole.right() - 1 && corner.y() >= whole.bottom() - 1,
             qPrintable(QStringLiteral("%1, %2").arg(corner.x()).arg(corner.y())));
    view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->maximum() / 2);
    view->verticalScrollBar()->setValue(0);
    QCoreApplication::processEvents();
    TORV_SAVE_SCREEN(window.get(), program, QStringLiteral("torvsetup-plan-100"));
}

void TestPlanLoad::wholePlanOnFirstShowing()
{
    // A saved plan larger than the view, and a fresh start: the first click on "Планы" shows the plan
    // from its top-left corner, with scroll bars that reach every edge of it.
    const QImage floor = PlanFixtures::officePicture().scaled(1400, 900);
    QVERIFY(writePlan(planA, QStringLiteral("Склад"), floor));
    // Both items lie near the middle of the plan, so a view that opened centred on them would not
    // pass the corner check below.
    QVERIFY(writeItems(planA, 1,
                       {{0, key(1, 1), 0x10, QPolygonF({{620, 380}, {1.5, 0}})},
                        {1, key(1, 1), 0x62, QPolygonF({{700, 420}, {1.5, 0}})}}));
    writeMaps({planA});
    openWindow();
    window->showNormal();
    window->resize(1280, 800);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // The page is opened by its button and not by setting the index, so whatever the window does
    // on that click is part of the test.
    QTest::mouseClick(child<QToolButton>(QStringLiteral("btnPage2")), Qt::LeftButton);
    QGraphicsView *view = window->plans().at(0);
    QTRY_VERIFY(view->isVisible());
    // Checks the test's own premise: if the picture fitted the viewport, the scroll bar checks
    // below would prove nothing.
    QVERIFY(view->viewport()->width() < floor.width() && view->viewport()->height() < floor.height());

    const QRectF whole(QPointF(0, 0), QSizeF(floor.size()));
    QTRY_VERIFY(view->sceneRect().contains(whole));
    QScrollBar *across = view->horizontalScrollBar();
    QScrollBar *down = view->verticalScrollBar();
    // A scroll bar's range plus one page is the whole length it covers: a viewport 1000 wide needs
    // a range of 400 to reach all 1400 pixels. Polled, since the bars are set only once the layout
    // has settled.
    QTRY_VERIFY(across->maximum() - across->minimum() + across->pageStep() >= floor.width());
    QTRY_VERIFY(down->maximum() - down->minimum() + down->pageStep() >= floor.height());
    // The plan starts at the view's top-left corner, nothing of it cut off above or to the left.
    QTRY_COMPARE(view->mapFromScene(QPointF(0, 0)), QPoint(0, 0));
    QVERIFY(across->isVisible());
    QVERIFY(down->isVisible());
    TORV_SAVE_SCREEN(window.get(), program, QStringLiteral("torvsetup-plan-first-open"));

    // The wheel scrolls it down.
    const QPoint middle = view->viewport()->rect().center();
    // An angle of -120 is one notch of an ordinary wheel, 15 degrees in eighths of a degree,
    // turned towards the user.
    QWheelEvent wheel(middle, view->viewport()->mapToGlobal(middle), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &wheel);
    QTRY_VERIFY(down->value() > 0);
    // With the view scrolled down, the plan's top edge lies above the viewport, so it maps to a
    // negative y.
    QVERIFY(view->mapFromScene(QPointF(0, 0)).y() < 0);

    // Scrolled to the end, the picture's right and lower edges come into view.
    across->setValue(across->maximum());
    down->setValue(down->maximum());
    const QPointF corner = view->mapToScene(view->viewport()->rect().bottomRight());
    QVERIFY2(corner.x() >= whole.right() - 1 && corner.y() >= whole.bottom() - 1,
             qPrintable(QStringLiteral("%1, %2").arg(corner.x()).arg(corner.y())));
}

// Creates the QApplication that the widgets need and runs the tests in the order of their
// declaration. The moc output is included below because a class with Q_OBJECT is defined in this
// source file and not in a header.
QTEST_MAIN(TestPlanLoad)
#include "tst_planload.moc"
