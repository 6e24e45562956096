// The configurator's plan editor with a plan of 10,000 items over 20 consoles (zone symbols, value
// symbols, relays, readers, partition rectangles and devices, as PlanFixtures::siteItems spreads them):
// loading every console's item file, one full offscreen render and a rubber-band selection of everything,
// each beside its ceiling (as many plain QGraphicsRectItems created, rendered and selected in the same run).
// Then the main window's plan loading over 99 plans of 500 items each, beside 99 bare views and scenes of as
// many plain items. Goals: the 10,000-item plan loads and renders within 1 s and within 5 times its ceiling;
// the 99 plans load within 3 s.
//
//   bench_planeditor [items, default 10000] [consoles, default 20]

#include "AppPaths.h"
#include "BaseItem.h"
#include "BinData.h"
#include "MainWindow.h"
#include "PKUItem.h"
#include "PlanFixtures.h"
#include "PlanPaths.h"
#include "PlanTables.h"
#include "TorvSetupEntry.h"
#include "bmScene.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsRectItem>
#include <QGraphicsView>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTabWidget>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

using TorvSetup::bmScene;

namespace {

constexpr qint64 planGoalMs = 1000;
constexpr double ceilingFactor = 5;
constexpr qint64 plansGoalMs = 3000;
constexpr int plansCount = 99;
constexpr int planItems = 500;
constexpr int plansConsoles = 5;
// In scene units. The same area is used to place the bare rectangles, to render both scenes and to
// size the selection band, so the paired timings cover equal ground.
const QSizeF planSize(4000, 3000);

// Gives "S" and eleven upper-case hex digits padded with zeros: 0xB16 becomes S00000000B16 and 99
// becomes S00000000063. The large plan's number lies above 99, so it cannot share a uid with the
// numbered plans.
QString uidOf(int n)
{
    return QStringLiteral("S%1").arg(n, 11, 16, QLatin1Char('0')).toUpper();
}

// Stops at the first failure and returns false, leaving whatever was already written in place.
bool writePlan(const QString &uid, int items, int consoles)
{
    if (!AppPaths::ensurePath(planDir(uid)))
        return false;
    QFile name(planNameFile(uid));
    if (!name.open(QIODevice::WriteOnly) || name.write("План") < 0)
        return false;
    // Integer division drops the remainder: 10 items over 3 consoles give 3 each, 9 in all. The
    // report therefore counts the items actually created instead of trusting the argument.
    const int perConsole = items / consoles;
    for (int c = 0; c < consoles; ++c) {
        // Console numbers start at 1 and must fit a quint8, which is why main accepts at most 255
        // consoles.
        if (!PlanFixtures::writeItems(bmScene::planItemsFile(uid, 0, quint8(c + 1)),
                                      PlanFixtures::siteItems(c, perConsole)))
            return false;
    }
    return true;
}

double elapsedMs(const QElapsedTimer &timer)
{
    // Taken from nanoseconds to keep the fraction of a millisecond that elapsed() would drop.
    return double(timer.nsecsElapsed()) / 1e6;
}

void line(const char *what, double ms, double ceilingMs)
{
    // A zero ceiling prints 0.0x instead of dividing by zero.
    std::printf("%-36s %9.2f ms   ceiling %8.2f ms (%.1fx)\n", what, ms, ceilingMs,
                ceilingMs > 0 ? ms / ceilingMs : 0.0);
}

double render(QGraphicsScene &scene)
{
    // Half the plan's size each way, 2000x1500 pixels. The image is allocated and filled before
    // the clock starts, so only the painting is timed.
    QImage image((planSize / 2).toSize(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QElapsedTimer timer;
    timer.start();
    QPainter painter(&image);
    scene.render(&painter, QRectF(QPointF(0, 0), QSizeF(image.size())), QRectF(QPointF(0, 0), planSize));
    // Ends the painting inside the timed span, so that its closing work is counted too.
    painter.end();
    return elapsedMs(timer);
}

// What a rubber band around the whole plan does.
double selectAll(QGraphicsScene &scene)
{
    QPainterPath band;
    // The band runs from (-100, -100) to (4100, 3100). ContainsItemShape takes only items lying
    // wholly inside, so the margin lets in those that overhang the plan's edge by less than 100.
    band.addRect(QRectF(QPointF(-100, -100), planSize + QSizeF(200, 200)));
    QElapsedTimer timer;
    timer.start();
    scene.setSelectionArea(band, Qt::ReplaceSelection, Qt::ContainsItemShape);
    return elapsedMs(timer);
}

} // namespace

int main(int argc, char **argv)
{
    // The platform plugin is chosen while QApplication is constructed, so this has to come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TORV_HEADLESS_DIALOGS", "1");
    QApplication app(argc, argv);
    // Text that is not a number converts to 0 and ends in the usage message below.
    const int items = argc > 1 ? QByteArray(argv[1]).toInt() : 10000;
    const int consoles = argc > 2 ? QByteArray(argv[2]).toInt() : 20;
    if (items <= 0 || consoles <= 0 || consoles > 255) {
        std::fprintf(stderr, "usage: bench_planeditor [items] [consoles]\n");
        return 2;
    }
    QTemporaryDir dir;
    QTemporaryDir registry;
    qputenv("TORV_SERVICE_REGISTRY", registry.path().toUtf8());
    QCoreApplication::setApplicationName(QStringLiteral("TorvSetup"));
    setTorvSetupIdentity();
    // The window's start-up needs the shipped name tables beside it.
    QDir().mkpath(dir.filePath(QStringLiteral("Data")));
    for (const char *table : {"Events.bin", "Rele.bin", "Eventsp.bin"}) {
        const QString name = QString::fromLatin1(table);
        if (!QFile::copy(QStringLiteral(TORV_PROGRAM_DIR "/Data/") + name,
                         dir.filePath(QStringLiteral("Data/") + name))) {
            std::fprintf(stderr, "no name tables in %s/Data\n", TORV_PROGRAM_DIR);
            return 1;
        }
    }
    AppPaths::setDataDir(dir.path());
    // Returns the text of an error; an empty string means success.
    const QString prepared = prepareConfiguratorData(dir.path());
    if (!prepared.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(prepared));
        return 1;
    }

    // One large plan.
    const QString bigPlan = uidOf(0xB16);
    if (!writePlan(bigPlan, items, consoles)) {
        std::fprintf(stderr, "cannot write the item files\n");
        return 1;
    }
    double loadMs = 0;
    double renderMs = 0;
    double selectMs = 0;
    int created = 0;
    {
        // The block destroys this scene before the bare one is built, and neither clock includes
        // that teardown.
        bmScene scene(bigPlan);
        scene.setSceneRect(QRectF(QPointF(0, 0), planSize));
        QElapsedTimer timer;
        timer.start();
        for (int c = 0; c < consoles; ++c)
            scene.loadItems(quint16(c + 1));
        loadMs = elapsedMs(timer);
        // Counted after the clock has stopped. The total sets how many bare rectangles are created
        // and how many selected items are expected.
        for (const TorvSetup::PKUItem *set : std::as_const(scene.pkuItems))
            for (int kind = 0; kind < TorvSetup::PKUItem::kindCount; ++kind)
                for (const auto &list : set->units(kind))
                    created += int(list.size());
        renderMs = render(scene);
        selectMs = selectAll(scene);
        // A mismatch is only printed; it does not affect the verdict on the goals.
        if (scene.selectedItems().size() != created)
            std::printf("selected %lld of %d items\n", static_cast<long long>(scene.selectedItems().size()),
                        created);
    }
    double bareLoadMs = 0;
    double bareRenderMs = 0;
    double bareSelectMs = 0;
    {
        QGraphicsScene bare;
        bare.setSceneRect(QRectF(QPointF(0, 0), planSize));
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < created; ++i) {
            auto *rect = new QGraphicsRectItem(-11, -11, 22, 22);
            // Spreads the centres over x 50 to 3949 and y 50 to 2949, so the 22-unit squares stay
            // inside the plan. Item 106 gives 3922 % 3900 = 22, hence x = 72, and 5618 % 2900 =
            // 2718, hence y = 2768.
            rect->setPos(50 + (i * 37) % 3900, 50 + (i * 53) % 2900);
            // Without the selectable flag the rubber band would select none of them.
            rect->setFlags(QGraphicsItem::ItemIsMovable | QGraphicsItem::ItemIsSelectable);
            bare.addItem(rect);
        }
        bareLoadMs = elapsedMs(timer);
        bareRenderMs = render(bare);
        bareSelectMs = selectAll(bare);
    }
    std::printf("plan of %d items on %d consoles\n", created, consoles);
    line("load (every item file)", loadMs, bareLoadMs);
    line("render (2000x1500)", renderMs, bareRenderMs);
    line("load and render", loadMs + renderMs, bareLoadMs + bareRenderMs);
    line("rubber-band selection of everything", selectMs, bareSelectMs);

    // 99 plans of 500 items through the main window's loading.
    QDir(planDir(bigPlan)).removeRecursively();
    // The large plan's folder is removed first, because the verdict expects exactly these 99 plans
    // in the window.
    for (int n = 1; n <= plansCount; ++n) {
        if (!writePlan(uidOf(n), planItems, plansConsoles)) {
            std::fprintf(stderr, "cannot write the plans\n");
            return 1;
        }
    }
    double plansMs = 0;
    int tabs = 0;
    {
        // Built before the timer starts, so the window's own start-up is not counted.
        MainWindow window;
        QElapsedTimer timer;
        timer.start();
        // Called by name through the meta-object. The window lives in this thread, so the slot
        // runs directly and has returned before the time is read.
        QMetaObject::invokeMethod(&window, "on_sceneLoad_clicked");
        plansMs = elapsedMs(timer);
        tabs = int(window.plans().size());
    }
    double barePlansMs = 0;
    {
        QTabWidget tabWidget;
        QList<QGraphicsScene *> scenes;
        QElapsedTimer timer;
        timer.start();
        for (int n = 0; n < plansCount; ++n) {
            // A view does not own its scene, so the tab widget is made the parent and deletes it;
            // addTab hands over the view.
            auto *scene = new QGraphicsScene(&tabWidget);
            auto *view = new QGraphicsView(scene);
            for (int i = 0; i < planItems; ++i) {
                auto *rect = new QGraphicsRectItem(-11, -11, 22, 22);
                rect->setPos(50 + (i * 37) % 3900, 50 + (i * 53) % 2900);
                rect->setFlags(QGraphicsItem::ItemIsMovable | QGraphicsItem::ItemIsSelectable);
                scene->addItem(rect);
            }
            tabWidget.addTab(view, QStringLiteral("План"));
        }
        barePlansMs = elapsedMs(timer);
    }
    std::printf("%d plans of %d items on %d consoles\n", tabs, planItems, plansConsoles);
    line("load of the plans (on_sceneLoad_clicked)", plansMs, barePlansMs);

    const double planMs = loadMs + renderMs;
    // The factor applies to load and render together: 500 ms against a bare 110 ms passes, as the
    // limit is 550. The tab count keeps a fast run that loaded too few plans from passing.
    const bool met = planMs < planGoalMs && planMs <= ceilingFactor * (bareLoadMs + bareRenderMs) &&
                     plansMs < plansGoalMs && tabs == plansCount;
    std::printf("goals (plan under %lld ms and %.0fx its ceiling, plans under %lld ms): %s\n",
                static_cast<long long>(planGoalMs), ceilingFactor, static_cast<long long>(plansGoalMs),
                met ? "met" : "NOT met");
    // Missed goals still exit with 0; 1 means the preparation failed and 2 means bad arguments.
    return 0;
}
