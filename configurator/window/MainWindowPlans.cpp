// The main window's plans page: loading the plans into tabs, the palette, the device tree's choice and
// the counts of the plans each unit stands on.

#include "MainWindow.h"

#include "ui_MainWindow.h"

#include "AppPaths.h"
#include "PlanPalette.h"
#include "PlanPaths.h"
#include "bmScene.h"

#include <QDir>
#include <QFile>
#include <QGraphicsView>
#include <QRegularExpression>
#include <QSettings>
#include <QTextStream>

#include <optional>

using PlanPalette::deviceGroup;
using PlanPalette::readerGroup;
using PlanPalette::relayGroup;
using TorvSetup::bmScene;
using TorvSetup::deviceKind;
using TorvSetup::partKind;
using TorvSetup::PKUItem;
using TorvSetup::readerKind;
using TorvSetup::relayKind;
using TorvSetup::unitType;
using TorvSetup::zoneKind;

namespace {

constexpr int maxNameLength = 64;

// A console's plan item file: "sPKU" and the console number in three digits.
std::optional<quint16> itemFileConsole(const QString &fileName)
{
    // The pattern admits 000 to 299, so the check below is still needed: sPKU255.bin gives 255,
    // sPKU256.bin gives nothing.
    static const QRegularExpression pattern(QStringLiteral("^sPKU([0-2][0-9][0-9])\\.bin$"));
    const QRegularExpressionMatch match = pattern.match(fileName);
    if (!match.hasMatch())
        return std::nullopt;
    const int console = match.captured(1).toInt();
    if (console > 0xFF)
        return std::nullopt;
    return quint16(console);
}

QString firstNameLine(const QString &path)
{
    // An empty path, a file that cannot be opened and an empty first line all give an empty name.
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QTextStream in(&file);
    return in.readLine().left(maxNameLength);
}

} // namespace

bmScene *MainWindow::planScene(int tab) const
{
    // value() gives null for an index out of range, so the -1 a tab widget without tabs reports as
    // current ends as a null scene.
    const QGraphicsView *view = planViews.value(tab);
    return view ? qobject_cast<bmScene *>(view->scene()) : nullptr;
}

bmScene *MainWindow::currentPlanScene() const
{
    return planScene(ui->tabWidgetView->currentIndex());
}

void MainWindow::clearPlans()
{
    // Cut off first, so that nothing a scene emits while it is torn down reaches the window's
    // slots.
    for (bmScene *scene : std::as_const(planScenes))
        disconnect(scene, nullptr, this, nullptr);
    // QTabWidget::clear() removes the pages without deleting them, so the views are deleted here,
    // ahead of the scenes they show.
    ui->tabWidgetView->clear();
    qDeleteAll(planViews);
    planViews.clear();
    qDeleteAll(planScenes);
    planScenes.clear();
}

void MainWindow::on_sceneLoad_clicked()
{
    clearPlans();
    for (Placements &counts : unitPlacements)
        counts.clear();

    // The plan list: config.ini's order first, then the other plan folders. Only a plan uid names a
    // plan folder; anything else under "Maps" never becomes a path.
    QStringList uids;
    QSettings &config = *configSettings;
    const int listed = config.beginReadArray(QStringLiteral("Maps"));
    for (int i = 0; i < listed; ++i) {
        config.setArrayIndex(i);
        const QString uid = config.value(QStringLiteral("uid")).toString();
        if (!isPlanUid(uid)) {
            qInfo("[MainWindow::on_sceneLoad_clicked] Не план: \"%s\" в Maps", qUtf8Printable(uid));
            continue;
        }
        // One plan is one tab: a second tab of it would overwrite the first one's files when saved.
        if (!uids.contains(uid))
            uids.append(uid);
    }
    config.endArray();
    const QStringList folders = QDir(AppPaths::dataPath(QStringLiteral("Base")))
                                    .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // Folders add only what the array did not list: with B, A listed and folders A, B, C the tabs
    // come out as B, A, C.
    for (const QString &folder : folders) {
        if (isPlanUid(folder) && !uids.contains(folder))
            uids.append(folder);
    }

    QStringList names;
    // While this is set slotChangStateNum returns at once; otherwise each reported item would
    // search every plan. One recount after the loop replaces all of that.
    loadingPlans = true;
    for (const QString &uid : std::as_const(uids)) {
        // The limit counts opened plans, so a uid skipped for want of a name file takes no place.
        if (planViews.size() >= maxPlans)
            break;
        if (!QFile::exists(bmScene::planNameFile(uid)))
            continue;
        bmScene *scene = appendPlan(uid);
        scene->name = firstNameLine(bmScene::planNameFile(uid));
        const QStringList files = QDir(bmScene::planDir(uid)).entryList(QDir::Files, QDir::Name);
        for (const QString &file : files) {
            if (const std::optional<quint16> console = itemFileConsole(file))
                scene->loadItems(*console);
        }
        names.append(scene->name);
        // The new view is last in planViews, so its tab gets the same index. planScene and
        // locateUnit rely on the two staying in step.
        ui->tabWidgetView->insertTab(int(planViews.size()) - 1, planViews.last(), scene->name);
    }
    loadingPlans = false;
    recountPlacements();

    planNameModel.setStringList(names);
    // Plans just read match their files. The enabled state of sceneSave is also what
    // hasPendingChanges reads, so disabling it clears the pending mark.
    ui->sceneSave->setEnabled(false);
    ui->sceneLoad->setEnabled(false);
}

void MainWindow::enableSaveScene()
{
    if (!ui->sceneSave->isEnabled()) {
        ui->sceneSave->setEnabled(true);
        ui->sceneLoad->setEnabled(true);
    }
}

void MainWindow::recountPlacements()
{
    for (Placements &counts : unitPlacements)
        counts.clear();
    for (const QGraphicsView *view : std::as_const(planViews)) {
        const auto *scene = qobject_cast<const bmScene *>(view->scene());
        if (!scene)
            continue;
        // Console and unit share one key, the console in the upper half: console 3, unit 5 gives
        // 0x30005. slotChangStateNum must build its key the same way.
        for (auto set = scene->pkuItems.cbegin(); set != scene->pkuItems.cend(); ++set) {
            for (unitType kind = 0; kind < PKUItem::kindCount; ++kind) {
                const PKUItem::Units &units = set.value()->units(kind);
                for (auto unit = units.cbegin(); unit != units.cend(); ++unit)
                    ++unitPlacements[kind][quint32(set.key()) << 16 | unit.key()];
            }
        }
    }
    // Two calls cover all kinds, since any kind but a partition refreshes zones, relays, readers
    // and devices together.
    showPlacements(partKind);
    showPlacements(zoneKind);
}

void MainWindow::slotChangStateNum(ushort console, ushort unit, unitType kind)
{
    if (loadingPlans)
        return;
    if (kind >= 0 && kind < PKUItem::kindCount) {
        // The unit is counted afresh over all plans instead of being stepped up or down, so a
        // repeated report cannot make the count drift. A unit taken off its last plan keeps an
        // entry of 0.
        quint8 count = 0;
        for (QGraphicsView *view : std::as_const(planViews)) {
            // Ends the NoDrag mode that paletteButtonClicked set for placing, on every plan and
            // not just the one shown.
            view->setDragMode(QGraphicsView::RubberBandDrag);
            const auto *scene = qobject_cast<const bmScene *>(view->scene());
            if (scene && scene->hasItem(console, unit, kind))
                ++count;
        }
        unitPlacements[kind][quint32(console) << 16 | unit] = count;
    }
    showPlacements(kind);
}

void MainWindow::showPlacements(unitType kind)
{
    if (kind == partKind) {
        bmManagParts.setPlacedParts(unitPlacements.at(partKind));
        bmManagParts.update();
        return;
    }
    bmManagSh.setPlaced(unitPlacements.at(zoneKind), unitPlacements.at(relayKind),
                        unitPlacements.at(deviceKind));
    bmManagSh.update();
    bmDevices.placedZones = unitPlacements.at(zoneKind);
    bmDevices.placedRelays = unitPlacements.at(relayKind);
    bmDevices.placedReaders = unitPlacements.at(readerKind);
    bmDevices.placedDevices = unitPlacements.at(deviceKind);
    bmDevices.update();
}

MainWindow::PaletteGroups MainWindow::paletteGroups() const
{
    // The position in this list is the group number that attachPalette and showPaletteGroup index
    // by, so the order must not change.
    return {ui->buttonG0, ui->buttonG1, ui->buttonG2, ui->buttonG3,
            ui->buttonG4, ui->buttonG5, ui->buttonG6, ui->buttonG7};
}

MainWindow::PaletteButtons MainWindow::paletteButtons() const
{
    // The position here becomes the low four bits of the symbol's type.
    return {ui->buttonS0,  ui->buttonS1,  ui->buttonS2,  ui->buttonS3, ui->buttonS4,  ui->buttonS5,
            ui->buttonS6,  ui->buttonS7,  ui->buttonS8,  ui->buttonS9, ui->buttonS10, ui->buttonS11,
            ui->buttonS12, ui->buttonS13, ui->buttonS14, ui->buttonS15};
}

void MainWindow::attachPalette()
{
    const PaletteGroups groups = paletteGroups();
    // The number is captured by value, so each button keeps its own after the loop has moved on.
    for (int g = 0; g < PlanPalette::groupCount; ++g)
        connect(groups.at(g), &QPushButton::clicked, this, [this, g] { showPaletteGroup(qint8(g)); });
    const PaletteButtons buttons = paletteButtons();
    for (int i = 0; i < PlanPalette::buttonsPerGroup; ++i)
        connect(buttons.at(i), &QPushButton::clicked, this, [this, i] { paletteButtonClicked(i); });
}

void MainWindow::showPaletteGroup(qint8 group)
{
    paletteGroup = quint8(group);
    const PaletteGroups groups = paletteGroups();
    const PaletteButtons buttons = paletteButtons();
    for (QPushButton *button : groups)
        button->setEnabled(false);
    // The zone groups are offered together: a zone takes a symbol of any of them.
    if (group >= 1 && group <= 4) {
        for (int g = 1; g <= 4; ++g)
            groups.at(g)->setEnabled(true);
        // Remembered so that choosing a zone later reopens the group last used, by way of
        // zonePaletteGroup.
        lastZoneGroup = quint8(group);
    } else if (group >= 0 && group < PlanPalette::groupCount) {
        groups.at(group)->setEnabled(true);
    }
    const int shown = PlanPalette::buttonCount(group);
    for (int i = 0; i < PlanPalette::buttonsPerGroup; ++i) {
        buttons.at(i)->setVisible(i < shown);
        // The type packs the group above the button: group 2, button 3 is 0x23. Buttons past the
        // group's count are hidden and keep their old icon.
        if (i < shown)
            buttons.at(i)->setIcon(itemIcon(quint8(group << 4 | i)));
    }
    // Group 4 names its one button and leaves the others' tips; the other groups clear them.
    constexpr int tippedButtons = 5;
    for (int i = 0; i < tippedButtons; ++i) {
        if (group != 4 || i == 0)
            buttons.at(i)->setToolTip(PlanPalette::toolTip(group, i));
    }
}

void MainWindow::paletteButtonClicked(int button)
{
    // Kept beyond this click: the Enter key applies the same type through setItemType.
    paletteType = quint8(paletteGroup << 4 | button);
    if (auto *view = qobject_cast<QGraphicsView *>(ui->tabWidgetView->currentWidget())) {
        // With rubber-band dragging left on, a press on empty plan would start a selection.
        view->setDragMode(QGraphicsView::NoDrag);
        if (auto *scene = qobject_cast<bmScene *>(view->scene()))
            scene->beginPlace(paletteType);
    }
    // Picking a symbol marks the plans pending even before anything is placed.
    enableSaveScene();
}

void MainWindow::currentViewDeviceChanged(const QModelIndex &current, const QModelIndex &)
{
    if (!current.isValid() || current.row() < 0 || current.column() < 0)
        return;
    const quintptr id = current.internalId();
    quint32 code = 0;
    unitType kind = deviceKind;
    switch (BmDevices::levelOf(id)) {
    case BmDevices::ElementLevel: {
        code = bmDevices.zoneCode(id);
        // The top byte is the type, the next the console, the low 16 bits the unit: 0x01030005 is
        // a relay, console 3, unit 5. Types other than 0 and 1 are taken as readers.
        const quint32 type = code >> 24;
        kind = type == 0 ? zoneKind : type == 1 ? relayKind : readerKind;
        break;
    }
    default:
        code = bmDevices.deviceCode(id);
        break;
    }
    const auto console = quint16((code >> 16) & 0xFF);
    // Scenes are told only of a change, as planPku and their console are set together. The console
    // table's own row is not moved.
    if (console != planPku) {
        planPku = console;
        for (bmScene *scene : std::as_const(planScenes))
            scene->setPku(console);
    }
    planNumber = quint16(code & 0xFFFF);
    planKind = kind;
    switch (kind) {
    case zoneKind:
        showPaletteGroup(zonePaletteGroup());
        break;
    case relayKind:
        showPaletteGroup(relayGroup);
        break;
    case readerKind:
        showPaletteGroup(readerGroup);
        break;
    default:
        showPaletteGroup(deviceGroup);
        break;
    }
    locateUnit();
}

void MainWindow::on_treeViewDevice_clicked(const QModelIndex &index)
{
    // Repeats the choice for a click on the node that is already current, for instance after
    // another tab was opened.
    currentViewDeviceChanged(index, QModelIndex());
}

void MainWindow::locateUnit()
{
    for (int tab = 0; tab < planViews.size(); ++tab) {
        bmScene *scene = planScene(tab);
        // The first plan in tab order wins, even when the tab now shown holds the unit too.
        if (scene && scene->hasItem(planPku, planNumber, planKind)) {
            ui->tabWidgetView->setCurrentIndex(tab);
            scene->setCurrentItem(planNumber, planKind);
            return;
        }
    }
    // No plan holds the unit: the tab stays, and its scene is still given the number and kind.
    if (bmScene *scene = currentPlanScene())
        scene->setCurrentItem(planNumber, planKind);
}
