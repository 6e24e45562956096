// The plans page's choice of what to draw: a console in the console list, a partition in the
// partition table, a zone, relay or device of the partition in the aggregate table, and the unit picked
// on a plan shown in all of them.

#include "MainWindow.h"

#include "ui_MainWindow.h"

#include "PlanPalette.h"
#include "VadazPKU.h"
#include "bmScene.h"

#include <QItemSelectionModel>

using TorvSetup::bmScene;
using TorvSetup::unitType;

namespace {

// Makes a row current and selected as a click would; no row (-1) leaves the view without one.
void chooseRow(QAbstractItemView *view, int row)
{
    // Callers pass the result of a row lookup straight in, so a unit without a row does nothing
    // here and the view keeps the state slotUpdateNum has just cleared it to.
    if (row < 0 || row >= view->model()->rowCount())
        return;
    view->selectionModel()->setCurrentIndex(view->model()->index(row, 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

} // namespace

qint8 MainWindow::zonePaletteGroup() const
{
    // lastZoneGroup can also be 4, since showPaletteGroup records groups 1 to 4; 3 stays 3, while
    // 4 or 0 gives group 1.
    return lastZoneGroup >= 1 && lastZoneGroup <= 3 ? qint8(lastZoneGroup) : qint8(1);
}

void MainWindow::currentPkuChanged(const QModelIndex &current, const QModelIndex &)
{
    choosePlanPku(current.row());
}

void MainWindow::on_tableViewPKU_clicked(const QModelIndex &index)
{
    // Clicking the row that is already current changes no current index, so the click has to
    // repeat the choice itself.
    choosePlanPku(index.row());
}

void MainWindow::choosePlanPku(int row)
{
    // Stored before the check, so a cleared table leaves -1 here while planPku and the models keep
    // the last console.
    currentPkuRow = row;
    if (row < 0)
        return;
    showPaletteGroup(PlanPalette::noGroup);
    TorvSetup::VadazPKU *console = bmPku.consoleAt(row);
    if (!console)
        return;
    bmManagParts.setPKU(console);
    bmManagParts.setGroup(-1);
    bmManagSh.setPKU(console);
    bmManagSh.setPart(0xFFFF);
    // The window and its scenes must agree on the console: locateUnit searches the plans by
    // planPku.
    planPku = console->pku;
    for (bmScene *scene : std::as_const(planScenes))
        scene->setPku(planPku);
}

void MainWindow::currentPartChanged(const QModelIndex &current, const QModelIndex &)
{
    choosePlanPart(current.row());
}

void MainWindow::on_tableViewPart_clicked(const QModelIndex &index)
{
    choosePlanPart(index.row());
}

void MainWindow::choosePlanPart(int row)
{
    if (row < 0)
        return;
    // Kind and number change even when the row yields partition 0; the aggregate table, palette
    // and plans then stay as they were.
    planKind = TorvSetup::partKind;
    planNumber = bmManagParts.partitionAt(row);
    if (planNumber == 0)
        return;
    bmManagSh.setPart(planNumber);
    showPaletteGroup(PlanPalette::partGroup);
    locateUnit();
}

void MainWindow::currentShChanged(const QModelIndex &current, const QModelIndex &)
{
    choosePlanAggregate(current.row());
}

void MainWindow::on_tableViewSh_clicked(const QModelIndex &index)
{
    choosePlanAggregate(index.row());
}

void MainWindow::choosePlanAggregate(int row)
{
    if (row < 0)
        return;
    planNumber = bmManagSh.numberAt(row);
    // Rows run zones, relays, devices, and the second bound is cumulative: with bounds 5 and 8,
    // row 4 is a zone, row 7 a relay and row 8 a device.
    if (row < bmManagSh.zoneRows()) {
        planKind = TorvSetup::zoneKind;
        showPaletteGroup(zonePaletteGroup());
    } else if (row < bmManagSh.zoneAndRelayRows()) {
        planKind = TorvSetup::relayKind;
        showPaletteGroup(PlanPalette::relayGroup);
    } else {
        planKind = TorvSetup::deviceKind;
        showPaletteGroup(PlanPalette::deviceGroup);
    }
    locateUnit();
}

void MainWindow::slotUpdateNum(ushort console, ushort unit, unitType kind)
{
    // Clearing comes first so that choosing the same row again counts as a change and runs its
    // handler, and a unit without a row leaves no stale selection.
    const std::initializer_list<QAbstractItemView *> views{ui->tableViewSh, ui->tableViewPart, ui->tableViewPKU,
                                                            ui->treeViewDevice};
    for (QAbstractItemView *view : views) {
        view->clearSelection();
        view->selectionModel()->clearCurrentIndex();
    }
    // The range is tested before narrowing, or console 257 would find console 1. The console row
    // is chosen before any partition lookup, because choosePlanPku points bmManagParts at that
    // console.
    const TorvSetup::VadazPKU *record = console <= 0xFF ? pkuMap.value(quint8(console)) : nullptr;
    if (!record)
        return;
    // Each choice below runs the view's own handler, as the installer's click would.
    chooseRow(ui->tableViewPKU, int(pkuMap.keys().indexOf(quint8(console))));
    if (kind == TorvSetup::partKind) {
        chooseRow(ui->tableViewPart, bmManagParts.partitionRow(unit));
        return;
    }
    // Unit 0, or a unit the tree lacks, falls back to the console's device 0.
    QModelIndex node = unit != 0 ? bmDevices.unitIndex(quint8(console), unit, kind) : QModelIndex();
    if (!node.isValid())
        node = bmDevices.unitIndex(quint8(console), 0, TorvSetup::deviceKind);
    if (node.isValid()) {
        ui->treeViewDevice->scrollTo(node);
        ui->treeViewDevice->setCurrentIndex(node);
    }

    quint16 partition = 0;
    int aggregateRow = -1;
    switch (kind) {
    case TorvSetup::zoneKind:
        partition = record->shPart.value(unit);
        break;
    case TorvSetup::relayKind:
        partition = record->exPart.value(unit);
        break;
    case TorvSetup::deviceKind:
        partition = record->devPart.value(quint8(unit));
        break;
    // Other kinds, readers among them, have no aggregate row and end with the tree's choice.
    default:
        return;
    }
    chooseRow(ui->tableViewPart, bmManagParts.partitionRow(partition));
    // Set directly as well, since a partition without a row runs no handler, and the row lookups
    // below need this partition's contents.
    bmManagSh.setPart(partition);
    switch (kind) {
    case TorvSetup::zoneKind:
        aggregateRow = bmManagSh.zoneRow(unit);
        break;
    case TorvSetup::relayKind:
        aggregateRow = bmManagSh.relayRow(unit);
        break;
    default:
        aggregateRow = bmManagSh.deviceRow(quint8(unit));
        break;
    }
    // This comes last because choosing the partition set planKind and planNumber to the partition;
    // a found row sets them back to the unit.
    chooseRow(ui->tableViewSh, aggregateRow);
}
