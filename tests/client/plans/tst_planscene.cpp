/*
 * Runs a bmScene without a window on item, name and picture files that the tests write themselves,
 * and checks what the scene holds, paints or sends afterwards. init() points the data folder at a
 * new temporary directory before each test and each data row, so files never carry over between
 * them. A test writes its files under the shared plan id, calls scene.init() and then loads,
 * paints or removes. The last test also links consoles in a registry to a raw server connection
 * and compares the messages that arrive there.
 */
#include "AppPaths.h"
#include "BaseItem.h"
#include "BinData.h"
#include "ClientCache.h"
#include "ConsoleRequests.h"
#include "DisplayLookups.h"
#include "PKUItem.h"
#include "PlanFixtures.h"
#include "PlanPaths.h"
#include "RawServerLink.h"
#include "ScreenShots.h"
#include "VadazCPKU.h"
#include "VadazPKU.h"
#include "bmScene.h"

#include <QDataStream>
#include <QFile>
#include <QGraphicsPixmapItem>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

// A plan scene's life around its states: consoles loaded from their item files, reloaded and removed
// (with their files), the plan's server, name and picture, and the value requests of its symbols.

namespace {

using PlanFixtures::Item;

const QString uid = QStringLiteral("S00000000A01");

// The key of a console in the scene and in the registry: server in the high byte, console in the
// low one, so keyOf(2, 7) is 0x0207.
quint16 keyOf(quint8 server, quint8 console)
{
    return quint16(quint16(server) << 8 | console);
}

// scene.items() also returns the background pixmap, so the plan's own symbols are counted by their
// type.
int planItems(const QGraphicsScene &scene)
{
    const QList<QGraphicsItem *> all = scene.items();
    return int(std::count_if(all.cbegin(), all.cend(),
                             [](QGraphicsItem *i) { return dynamic_cast<BaseItem *>(i) != nullptr; }));
}

// Renders at one pixel per scene unit: pixel (x, y) of the result is the scene point
// area.topLeft() + (x, y). Tests also call it for its side effect, as painting is what makes the
// scene read its picture.
QImage paint(QGraphicsScene &scene, const QRectF &area)
{
    QImage image(area.size().toSize(), QImage::Format_ARGB32);
    // A new QImage has undefined pixels; without the fill, places the scene leaves unpainted could
    // show any colour.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    scene.render(&painter, QRectF(QPointF(0, 0), area.size()), area);
    return image;
}

// [43, console, zones, kind] as the link writes it.
QByteArray valueRequest(quint8 console, const QSet<quint16> &zones, quint8 kind)
{
    return RawServerLink::consoleMessage(ConsoleRequest::MeasurementRequest, console, zones, kind);
}

} // namespace

class TestPlanScene : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void missingFileStillHoldsTheConsole();
    void loadingTwiceKeepsOneSet();
    void firstConsoleFixesTheServer();
    void planName_data();
    void planName();
    void pictureAndBackground();
    void removingAConsoleDeletesItsFile();
    void initialisedOnce();
    void valueRequests();

private:
    // Replaced in init(); dropping the old object deletes its folder with the files of the test
    // before.
    std::unique_ptr<QTemporaryDir> dir;
};

void TestPlanScene::initTestCase()
{
    bindata::registerFileVersions();
    initStateColors();
    ClientCache::useCacheFolders();
}

void TestPlanScene::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // Set first, so that the cache folders and the plan's folder are made below the new directory.
    AppPaths::setDataDir(dir->path());
    QVERIFY(ClientCache::ensureCacheDirs());
    QVERIFY(AppPaths::ensurePath(planDir(uid)));
}

// No item file was written for console 1/7. Loading still enters it in pkuItems(), with no
// symbols, and makes the scene its parent, so it goes when the scene goes.
void TestPlanScene::missingFileStillHoldsTheConsole()
{
    bmScene scene;
    scene.init(uid, nullptr);
    scene.loadPKU(keyOf(1, 7));
    QVERIFY(scene.pkuItems().value(keyOf(1, 7)));
    QCOMPARE(planItems(scene), 0);
    QCOMPARE(scene.pkuItems().value(keyOf(1, 7))->parent(), &scene);
}

// The second load replaces the symbols of the first: the two records of the file give two items,
// not four.
void TestPlanScene::loadingTwiceKeepsOneSet()
{
    QVERIFY(PlanFixtures::writeItems(planItemsFile(uid, 1, 7), {{0, 0x0201, 0x10, QPolygonF({{10, 10}})},
                                                                {3, 1, 0x01, QPolygonF({{0, 0}, {50, 30}})}}));
    bmScene scene;
    scene.init(uid, nullptr);
    scene.loadPKU(keyOf(1, 7));
    scene.loadPKU(keyOf(1, 7));
    QCOMPARE(planItems(scene), 2);
    QCOMPARE(scene.pkuItems().size(), 1);
}

// Server 0 means that no console has been loaded yet. The server comes from the high byte of the
// first key, here 0x0207, even though that console has no item file and no registry is given; the
// later 0x0109 does not change it.
void TestPlanScene::firstConsoleFixesTheServer()
{
    bmScene scene;
    scene.init(uid, nullptr);
    QCOMPARE(scene.planServer(), quint8(0));
    scene.loadPKU(keyOf(2, 7));
    QCOMPARE(scene.planServer(), quint8(2));
    scene.loadPKU(keyOf(1, 9));
    QCOMPARE(scene.planServer(), quint8(2));
}

void TestPlanScene::planName_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("name");
    QTest::newRow("first line") << QByteArray("Этаж 1\nвторая строка\n") << QStringLiteral("Этаж 1");
    QTest::newRow("no line feed") << QByteArray("Склад") << QStringLiteral("Склад");
    // The limit is counted in characters, not bytes: this letter takes two bytes in UTF-8, so the
    // file has 140 bytes and the 64 characters kept stand for 128 of them.
    const QString longName = QString(70, QChar(u'Щ'));
    QTest::newRow("70 characters") << longName.toUtf8() << longName.left(64);
}

void TestPlanScene::planName()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, name);
    QFile text(planNameFile(uid));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write(file);
    // Closed before the scene reads it, so that the written text is flushed to the disk.
    text.close();
    bmScene scene;
    scene.init(uid, nullptr);
    scene.loadPlanName();
    QCOMPARE(scene.planName(), name);
    // A name file that cannot be read keeps the name.
    QVERIFY(QFile::remove(planNameFile(uid)));
    scene.loadPlanName();
    QCOMPARE(scene.planName(), name);
}

// The picture is read at the first paint; its top-left pixel colours the scene around it. An unreadable
// picture leaves no background and is tried again at every paint.
void TestPlanScene::pictureAndBackground()
{
    bmScene scene;
    scene.init(uid, nullptr);
    QFile broken(planImageFile(uid));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("not a picture");
    broken.close();
    paint(scene, QRectF(0, 0, 50, 50));
    QVERIFY(!scene.background());

    QImage picture(200, 100, QImage::Format_RGB32);
    picture.fill(QColor(30, 60, 90));
    // One differing corner pixel tells the colour taken for the surroundings from the colour that
    // fills the picture.
    picture.setPixelColor(0, 0, Qt::white);
    QVERIFY(picture.save(planImageFile(uid), "PNG"));
    paint(scene, QRectF(0, 0, 50, 50));
    QVERIFY(scene.background());
    QCOMPARE(scene.background()->zValue(), 0.0);
    QCOMPARE(scene.backgroundBrush().color(), QColor(Qt::white));
    QCOMPARE(scene.backgroundBrush().style(), Qt::SolidPattern);
    // The area starts 50 units left of the picture. Image pixel (100, 50) is therefore scene point
    // (50, 50), on the picture, while (10, 50) is (-40, 50), outside it, where only the background
    // brush paints.
    const QImage shown = paint(scene, QRectF(-50, 0, 300, 100));
    QCOMPARE(shown.pixelColor(100, 50), QColor(30, 60, 90));
    QCOMPARE(shown.pixelColor(10, 50), QColor(Qt::white));

    // A new picture replaces the old once the scene forgets it.
    picture.fill(QColor(200, 10, 10));
    QVERIFY(picture.save(planImageFile(uid), "PNG"));
    scene.dropBackground();
    QVERIFY(!scene.background());
    QCOMPARE(paint(scene, QRectF(0, 0, 50, 50)).pixelColor(25, 25), QColor(200, 10, 10));
    // The old pixmap item has left the scene and does not lie hidden below the new one.
    QCOMPARE(scene.items().size(), 1);
}

void TestPlanScene::removingAConsoleDeletesItsFile()
{
    const QString file = planItemsFile(uid, 1, 4);
    QVERIFY(PlanFixtures::writeItems(file, {{0, 0x0201, 0x10, QPolygonF({{10, 10}})}}));
    // The neighbour has a symbol for the same unit number 0x0201, so removal has to go by console
    // and not by unit.
    QVERIFY(PlanFixtures::writeItems(planItemsFile(uid, 1, 5), {{0, 0x0201, 0x10, QPolygonF({{40, 10}})}}));
    bmScene scene;
    scene.init(uid, nullptr);
    scene.loadPKU(keyOf(1, 4));
    scene.loadPKU(keyOf(1, 5));
    QCOMPARE(planItems(scene), 2);
    scene.removePKU(keyOf(1, 4));
    QCOMPARE(planItems(scene), 1);
    QVERIFY(!scene.pkuItems().contains(keyOf(1, 4)));
    QVERIFY(!QFile::exists(file));
    // A console that was never on the plan still loses a file left in the folder.
    QVERIFY(PlanFixtures::writeItems(planItemsFile(uid, 2, 9), {}));
    scene.removePKU(keyOf(2, 9));
    QVERIFY(!QFile::exists(planItemsFile(uid, 2, 9)));
    QCOMPARE(scene.pkuItems().keys(), QList<quint16>{keyOf(1, 5)});
}

void TestPlanScene::initialisedOnce()
{
    // Declared before the scene, so it is destroyed after the scene that was given its address.
    VadazCPKU registry;
    bmScene scene;
    scene.init(uid, &registry);
    scene.init(QStringLiteral("S00000000A02"), nullptr);
    QCOMPARE(scene.planUid(), uid);
}

// Every second the plan asks each console's server for the values its symbols show, one request per
// kind in the order measured value, counter, interval, dust; consoles without value symbols, and
// consoles the registry does not know, send nothing.
void TestPlanScene::valueRequests()
{
    RawServerLink raw;
    VadazCPKU registry;
    const quint8 console = 5;
    const quint16 key = keyOf(RawServerLink::serverIndex, console);
    registry.getPKU(key)->setServerLink(&raw.client);
    registry.getPKU(keyOf(RawServerLink::serverIndex, 6))->setServerLink(&raw.client);
    QVERIFY(raw.connect());
    // Messages sent while connecting are counted here and skipped later by sentFrom(before).
    const int before = int(raw.peer.messages().size());
    QVERIFY(PlanFixtures::writeItems(planItemsFile(uid, RawServerLink::serverIndex, console),
                                     {{0, 0x0201, 0x30, QPolygonF({{10, 10}})},
                                      {0, 0x0202, 0x32, QPolygonF({{40, 10}})},
                                      {0, 0x0203, 0x34, QPolygonF({{90, 10}})},
                                      {0, 0x0204, 0x33, QPolygonF({{150, 10}})},
                                      {1, 0x0201, 0x30, QPolygonF({{10, 40}})}}));
    // Console 6 is linked, but its only symbol shows no value. Console 1 of server 9 has a value
    // symbol, but no getPKU() call has put it in the registry. Both must stay silent.
    QVERIFY(PlanFixtures::writeItems(planItemsFile(uid, RawServerLink::serverIndex, 6),
                                     {{0, 0x0201, 0x10, QPolygonF({{10, 80}})}}));
    QVERIFY(PlanFixtures::writeItems(planItemsFile(uid, 9, 1), {{0, 0x0201, 0x30, QPolygonF({{10, 120}})}}));
    bmScene scene;
    scene.init(uid, &registry);
    scene.loadPKU(key);
    scene.loadPKU(keyOf(RawServerLink::serverIndex, 6));
    scene.loadPKU(keyOf(9, 1));
    scene.requestValues();
    raw.client.sendCommand(0x7F); // a marker behind the requests
    QVERIFY(!raw.peer.waitForMessage(0x7F).isEmpty());
    // Symbols 0x30 and 0x32 share one request of kind 0, 0x34 needs the two kinds 7 and 8, and
    // 0x33 needs kind 10. In the file 0x34 stands before 0x33; the requests follow the order of
    // the kinds.
    const QList<QByteArray> expected = {valueRequest(console, {0x0201, 0x0202}, 0),
                                        valueRequest(console, {0x0203}, 7), valueRequest(console, {0x0203}, 8),
                                        valueRequest(console, {0x0204}, 10), QByteArray(1, char(0x7F))};
    QList<QByteArray> sent = raw.sentFrom(before);
    // Checked before the loop, which indexes both lists with the same i.
    QCOMPARE(sent.size(), expected.size());
    for (int i = 0; i < sent.size(); ++i) {
        // Sets go out in hash order: compare them as sets.
        QDataStream got(sent.at(i));
        QDataStream want(expected.at(i));
        got.setVersion(QDataStream::Qt_4_6);
        want.setVersion(QDataStream::Qt_4_6);
        quint8 gc = 0, wc = 0, gn = 0, wn = 0, gk = 0, wk = 0;
        QSet<quint16> gz, wz;
        got >> gc;
        want >> wc;
        QCOMPARE(gc, wc);
        // The marker is a single byte, with no fields behind the code to read.
        if (gc != ConsoleRequest::MeasurementRequest)
            continue;
        got >> gn >> gz >> gk;
        want >> wn >> wz >> wk;
        QCOMPARE(gn, wn);
        QCOMPARE(gz, wz);
        QCOMPARE(gk, wk);
    }
}

QTEST_MAIN(TestPlanScene)
#include "tst_planscene.moc"
