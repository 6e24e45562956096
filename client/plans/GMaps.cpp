/*
 * Manages the client's plans: for each uid one scene, shown by two views, one in each tab area.
 * With one level the views are pages of the areas themselves; with two, each area holds one inner
 * tab widget per server and the views sit inside those. setTabWidgets has to come before addPlan,
 * which parents the views to the areas and gives them tabs there. Update calls for an unknown plan
 * end in addPlan, and removePlan undoes both the objects and the files. Tab changes feed
 * lastPlans, which limits how many plans keep their background.
 */
#include "GMaps.h"

#include "BaseItem.h"
#include "BmPlanName.h"
#include "PKUItem.h"
#include "PlanPaths.h"
#include "bmScene.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QGraphicsView>
#include <QRegularExpression>
#include <QTabWidget>

#include <cmath>

namespace {

// The two plan tab areas.
constexpr int lastPlansKept = 2;

// "sPKU<sss>-<nnn>.bin": the server index and the console number of an item file of the cache.
bool itemFileKey(const QString &fileName, quint16 *key)
{
    // The pattern alone lets through 000 and 256 to 299, so the range test below is still needed.
    // "sPKU002-015.bin" gives server 2 and console 15, key 0x020F.
    static const QRegularExpression pattern(QStringLiteral("^sPKU([0-2][0-9][0-9])-([0-2][0-9][0-9])\\.bin$"));
    const QRegularExpressionMatch match = pattern.match(fileName);
    if (!match.hasMatch())
        return false;
    const int server = match.captured(1).toInt();
    const int console = match.captured(2).toInt();
    if (server < 1 || server > 255 || console < 1 || console > 255)
        return false;
    *key = quint16(server << 8 | console);
    return true;
}

} // namespace

GMaps::GMaps(QObject *parent) : QObject(parent) {}

GMaps::~GMaps()
{
    // clear only takes the pages out and deletes none of them; the objects are deleted below.
    for (QTabWidget *tabs : {tabs1.data(), tabs2.data()}) {
        if (tabs)
            tabs->clear();
    }
    for (InnerTabs *inner : {&innerTabs1, &innerTabs2}) {
        for (const QPointer<QTabWidget> &widget : std::as_const(*inner)) {
            if (widget) {
                widget->clear();
                delete widget.data();
            }
        }
    }
    // The plans' views and scenes go with their plans: a new client start makes its own.
    for (Views *views : {&views2, &views1}) {
        // The maps hold QPointers, so a view already destroyed along with a tab widget reads as
        // null, and deleting null does nothing.
        for (const QPointer<QGraphicsView> &view : std::as_const(*views))
            delete view.data();
    }
    for (const QPointer<bmScene> &scene : std::as_const(planScenes))
        delete scene.data();
}

void GMaps::setTabWidgets(QTabWidget *first, QTabWidget *second)
{
    tabs1 = first;
    tabs2 = second;
}

void GMaps::setDoubleClickMode(bool on)
{
    // Kept as well as passed on, because addPlan copies the flag to scenes made later.
    doubleClickMode = on;
    for (const QPointer<bmScene> &scene : std::as_const(planScenes)) {
        if (scene)
            scene->doubleClickMode = on;
    }
}

void GMaps::setFireTestMenu(bool on)
{
    fireTestMenu = on;
    for (const QPointer<bmScene> &scene : std::as_const(planScenes)) {
        if (scene)
            scene->fireTestMenu = on;
    }
}

QTabWidget *GMaps::innerTabs(int area, quint8 server) const
{
    // value leaves the map as it is, so asking for a server without a tab gives null and creates
    // no entry.
    return (area == 0 ? innerTabs1 : innerTabs2).value(server);
}

void GMaps::addPlan(const QString &uid, double scale)
{
    // removePlan deletes files by uid: only a plan uid names a plan.
    if (!isPlanUid(uid) || planScenes.contains(uid) || planScenes.size() >= maxPlans)
        return;
    auto *view1 = new QGraphicsView(tabs1.data());
    auto *view2 = new QGraphicsView(tabs2.data());
    // Scale 0 means that the views keep their default scale, as the update calls ask; scaling by 0
    // would leave nothing to see.
    if (scale != 0) {
        view1->scale(scale, scale);
        view2->scale(scale, scale);
    }
    auto *scene = new bmScene(view1);
    scene->init(uid, cpku);
    scene->loadPlanName();
    // The numbers in the file names are padded to three digits, so the order by name is also the
    // order by server and console.
    const QStringList files = QDir(planDir(uid)).entryList(QDir::Files, QDir::Name);
    for (const QString &file : files) {
        quint16 key = 0;
        if (itemFileKey(file, &key))
            scene->loadPKU(key);
    }
    scene->doubleClickMode = doubleClickMode;
    scene->fireTestMenu = fireTestMenu;
    // Connected after the load, so signals sent while the files are read are not passed on.
    connect(scene, &bmScene::signalChangeInfo, this, &GMaps::signalChangeInfo);
    connect(scene, &bmScene::signalChangeNum, this, &GMaps::signalChangeNum);
    if (planNames)
        connect(scene, &bmScene::signalUpdateSceneState, planNames.data(), &BmPlanName::slotUpdateSceneState);
    // The maps must be filled before addPlanTabs, which finds the scene and both views by uid.
    views1.insert(uid, view1);
    views2.insert(uid, view2);
    planScenes.insert(uid, scene);
    view1->setScene(scene);
    view2->setScene(scene);
    if (planNames)
        planNames->appendPlan(uid, scene->planName());
    addPlanTabs(uid);
}

void GMaps::addViewTab(QTabWidget *top, InnerTabs &inner, QGraphicsView *view, quint8 server, const QString &name)
{
    if (!top || !view)
        return;
    // The inner map plays no part with one level; the view goes straight into the area.
    if (singleLevel) {
        if (top->indexOf(view) < 0)
            top->addTab(view, name);
        return;
    }
    // operator[] makes a null entry for a new server, and an entry whose widget has been deleted
    // is null too, so both get a new widget here.
    QPointer<QTabWidget> &tabs = inner[server];
    if (!tabs) {
        tabs = new QTabWidget(top);
        // The inner widget takes over the look and behaviour of the area it stands in.
        tabs->setSizePolicy(top->sizePolicy());
        tabs->setFocusPolicy(top->focusPolicy());
        tabs->setTabPosition(top->tabPosition());
        tabs->setElideMode(top->elideMode());
        tabs->setDocumentMode(top->documentMode());
        tabs->setMovable(top->isMovable());
        // Tracking starts before the first page is added, so the page that thereby becomes current
        // is noticed as well.
        if (tabTracking)
            trackTabs(tabs);
    }
    if (top->indexOf(tabs) < 0)
        top->addTab(tabs, serverNames ? serverNames->value(server) : QString());
    // A plan that already has its tab keeps it.
    if (tabs->indexOf(view) < 0)
        tabs->addTab(view, name);
}

// May be called repeatedly for one plan, since addViewTab adds only what is not there yet;
// updatePlanPKU relies on this.
void GMaps::addPlanTabs(const QString &uid)
{
    const QPointer<bmScene> scene = planScenes.value(uid);
    if (!views1.contains(uid) || !scene)
        return;
    const quint8 server = scene->planServer();
    // Two levels: a plan without consoles has no server tab to go under.
    if (!singleLevel && server == 0)
        return;
    addViewTab(tabs1, innerTabs1, views1.value(uid), server, scene->planName());
    addViewTab(tabs2, innerTabs2, views2.value(uid), server, scene->planName());
}

void GMaps::removeViewTab(QTabWidget *top, InnerTabs &inner, QGraphicsView *view)
{
    if (!view)
        return;
    if (singleLevel) {
        if (top && top->indexOf(view) >= 0)
            top->removeTab(top->indexOf(view));
        return;
    }
    // Looks through every server's widget for the view itself, so the plan's server need not be
    // known any more.
    for (auto it = inner.begin(); it != inner.end();) {
        QTabWidget *tabs = it.value();
        if (tabs && tabs->indexOf(view) >= 0) {
            tabs->removeTab(tabs->indexOf(view));
            // A server without plans loses its tab and its inner widget, so that its next plan gets a
            // shown one.
            if (tabs->count() == 0) {
                if (top && top->indexOf(tabs) >= 0)
                    top->removeTab(top->indexOf(tabs));
                tabs->deleteLater();
                // erase returns the next entry, so the loop must skip its own increment or it
                // would pass over one server.
                it = inner.erase(it);
                continue;
            }
        }
        ++it;
    }
}

void GMaps::removePlan(const QString &uid)
{
    const QPointer<bmScene> scene = planScenes.take(uid);
    if (!planScenes.contains(uid) && scene) {
        scene->dropBackground();
        QFile::remove(planImageFile(uid));
        QFile::remove(planNameFile(uid));
        // A copy of the keys, so the loop does not walk the scene's own map while consoles are
        // being removed from it.
        const QList<quint16> keys = scene->pkuItems().keys();
        for (const quint16 key : keys)
            scene->removePKU(key);
        // rmdir removes only an empty directory, so it comes after the files, and a directory that
        // still holds something stays.
        QDir().rmdir(planDir(uid));
        scene->deleteLater();
    }
    const QPointer<QGraphicsView> view2 = views2.take(uid);
    // The tab goes first and the view after it; deleteLater leaves the view alive until control is
    // back in the event loop.
    removeViewTab(tabs2, innerTabs2, view2);
    if (view2)
        view2->deleteLater();
    const QPointer<QGraphicsView> view1 = views1.take(uid);
    removeViewTab(tabs1, innerTabs1, view1);
    if (view1)
        view1->deleteLater();
    // A plan that comes back later compares its new picture with the server's.
    imageHashes.remove(uid);
    lastPlans.removeAll(uid);
    if (planNames)
        planNames->removePlan(uid);
}

// Changes the label of the tab that holds the view; a view without a tab is passed over.
void GMaps::renameViewTab(QTabWidget *top, const InnerTabs &inner, QGraphicsView *view, const QString &name)
{
    if (!view)
        return;
    if (singleLevel) {
        if (top && top->indexOf(view) >= 0)
            top->setTabText(top->indexOf(view), name);
        return;
    }
    for (const QPointer<QTabWidget> &tabs : inner) {
        if (tabs && tabs->indexOf(view) >= 0) {
            tabs->setTabText(tabs->indexOf(view), name);
            return;
        }
    }
}

void GMaps::updatePlanName(const QString &uid)
{
    const QPointer<bmScene> scene = planScenes.value(uid);
    if (!scene) {
        // addPlan loads the name itself, so nothing is left to rename.
        addPlan(uid, 0);
        return;
    }
    scene->loadPlanName();
    renameViewTab(tabs1, innerTabs1, views1.value(uid), scene->planName());
    renameViewTab(tabs2, innerTabs2, views2.value(uid), scene->planName());
    if (planNames)
        planNames->renamePlan(uid, scene->planName());
}

void GMaps::updatePlanImage(const QString &uid)
{
    const QPointer<bmScene> scene = planScenes.value(uid);
    if (!scene) {
        addPlan(uid, 0);
        return;
    }
    scene->dropBackground();
}

void GMaps::updatePlanPKU(const QString &uid, quint16 key)
{
    const QPointer<bmScene> scene = planScenes.value(uid);
    if (!scene) {
        addPlan(uid, 0);
        return;
    }
    // For a plan already open, only this console's items are loaded, not the whole plan.
    scene->loadPKU(key);
    // The plan's server may be known only now.
    if (!singleLevel)
        addPlanTabs(uid);
}

QByteArray GMaps::imageHash(const QString &uid, bool useCache)
{
    // Without useCache the file is read again and the new digest replaces the stored one.
    if (useCache) {
        const auto cached = imageHashes.constFind(uid);
        if (cached != imageHashes.cend())
            return cached.value();
    }
    const QByteArray digest = fileDigest(planImageFile(uid));
    // An empty digest is not stored, so the next call reads the file again instead of returning
    // the empty result.
    if (!digest.isEmpty())
        imageHashes.insert(uid, digest);
    return digest;
}

void GMaps::rebuildTabs(bool twoLevel)
{
    // Set first, because connectTabs and addViewTab both choose their level by it.
    singleLevel = !twoLevel;
    // Going to one level, this starts tracking the two areas. Going to two, it stops tracking
    // them, and the inner widgets made further down are tracked as addViewTab creates them.
    if (tabTracking)
        connectTabs(true);
    for (InnerTabs *inner : {&innerTabs1, &innerTabs2}) {
        for (const QPointer<QTabWidget> &tabs : std::as_const(*inner)) {
            if (tabs) {
                tabs->clear();
                // Deletion waits for the event loop, so the plans listed below have their views in
                // new tabs before the old widgets go.
                tabs->deleteLater();
            }
        }
        inner->clear();
    }
    for (QTabWidget *tabs : {tabs1.data(), tabs2.data()}) {
        if (tabs)
            tabs->clear();
    }
    if (!planNames)
        return;
    // The map is sorted by uid, so that is the order in which the tabs are added again, not the
    // row order of the name list.
    const QMap<QString, qint16> rows = planNames->planRows();
    for (auto it = rows.cbegin(); it != rows.cend(); ++it)
        addPlanTabs(it.key());
}

void GMaps::trackTabs(QTabWidget *tabs)
{
    if (tabs)
        connect(tabs, &QTabWidget::currentChanged, this, &GMaps::slotTabChanged);
}

void GMaps::connectTabs(bool on)
{
    // Old connections are dropped even when tracking is being turned on again; otherwise one tab
    // change would call the slot twice.
    if (tabTracking) {
        for (QTabWidget *tabs : {tabs1.data(), tabs2.data()}) {
            if (tabs)
                disconnect(tabs, nullptr, this, nullptr);
        }
        for (const InnerTabs *inner : {&innerTabs1, &innerTabs2}) {
            for (const QPointer<QTabWidget> &tabs : *inner) {
                if (tabs)
                    disconnect(tabs, nullptr, this, nullptr);
            }
        }
    }
    tabTracking = on;
    if (!on)
        return;
    if (singleLevel) {
        trackTabs(tabs1);
        trackTabs(tabs2);
        return;
    }
    // With two levels only the inner widgets are tracked, since the pages of an area are then tab
    // widgets and not plan views.
    for (const InnerTabs *inner : {&innerTabs1, &innerTabs2}) {
        for (const QPointer<QTabWidget> &tabs : *inner)
            trackTabs(tabs);
    }
}

void GMaps::slotTabChanged(int index)
{
    if (!tabTracking)
        return;
    const auto *tabs = qobject_cast<QTabWidget *>(sender());
    // The index is -1 when the last tab goes; widget then gives null, and the casts carry it to
    // the return below.
    const auto *view = tabs ? qobject_cast<QGraphicsView *>(tabs->widget(index)) : nullptr;
    const auto *scene = view ? qobject_cast<bmScene *>(view->scene()) : nullptr;
    if (!scene)
        return;
    if (!lastPlans.contains(scene->planUid()))
        lastPlans.append(scene->planUid());
    // The plan listed first goes first: after plans A, B and C, the list holds three, A is taken
    // out and its background dropped.
    while (lastPlans.size() > lastPlansKept) {
        const QPointer<bmScene> old = planScenes.value(lastPlans.takeFirst());
        if (old)
            old->dropBackground();
    }
}

void GMaps::showView(QTabWidget *top, const InnerTabs &inner, QGraphicsView *view, std::optional<QPoint> point)
{
    if (!view)
        return;
    if (singleLevel) {
        if (top && top->indexOf(view) >= 0)
            top->setCurrentWidget(view);
    } else {
        for (const QPointer<QTabWidget> &tabs : inner) {
            if (tabs && tabs->indexOf(view) >= 0) {
                // Both levels have to switch: the server's tab in the area, then the plan's tab
                // within it.
                if (top && top->indexOf(tabs) >= 0)
                    top->setCurrentWidget(tabs);
                tabs->setCurrentWidget(view);
                break;
            }
        }
    }
    // Without a point the view keeps its place, so a plan can be brought to the front without
    // scrolling it.
    if (point)
        view->centerOn(QPointF(*point));
}

void GMaps::showPlan(const QString &uid, std::optional<QPoint> point)
{
    showView(tabs1, innerTabs1, views1.value(uid), point);
    showView(tabs2, innerTabs2, views2.value(uid), point);
}

bool GMaps::showUnit(quint16 key, quint16 number, int kind)
{
    // kind indexes the units array below, so a value outside it is refused before any plan is
    // searched.
    if (kind < 0 || kind >= PKUItem::kindCount)
        return false;
    for (auto it = planScenes.cbegin(); it != planScenes.cend(); ++it) {
        bmScene *scene = it.value();
        const PKUItem *holder = scene ? scene->pkuItems().value(key) : nullptr;
        if (!holder || !holder->hasUnit(number, kind))
            continue;
        // Stays (0, 0) when the unit has no shape, and the views are then centred there. Otherwise
        // the first corner of its first item is used, so (10.5, -2.5) becomes (11, -3).
        QPoint point;
        const BaseItem *first = holder->units[kind].value(number).value(0);
        const QPolygonF shape = first ? first->polygon() : QPolygonF();
        // Halves away from zero, as the plan's own coordinates are rounded.
        if (!shape.isEmpty())
            point = QPoint(int(std::lround(shape.first().x())), int(std::lround(shape.first().y())));
        showPlan(it.key(), point);
        scene->startAnimation(key, number, kind);
        // The search ends at the first plan that holds the unit; others showing it too are neither
        // brought up nor animated.
        return true;
    }
    return false;
}

void GMaps::stopAnimation()
{
    for (const QPointer<bmScene> &scene : std::as_const(planScenes)) {
        if (scene)
            scene->stopAnimation();
    }
}

void GMaps::requestCurrentValues()
{
    // Only the first area counts, and with two levels its current page is a server's tab widget,
    // so the plan is one step further down.
    QWidget *shown = tabs1 ? tabs1->currentWidget() : nullptr;
    if (auto *inner = qobject_cast<QTabWidget *>(shown))
        shown = inner->currentWidget();
    const auto *view = qobject_cast<QGraphicsView *>(shown);
    if (auto *scene = view ? qobject_cast<bmScene *>(view->scene()) : nullptr)
        scene->requestValues();
}

QString GMaps::planUidAt(int row) const
{
    return planNames ? planNames->uidAt(row) : QString();
}
