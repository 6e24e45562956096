// The console-dependent views of the duty and devices tabs: the partition grids with their console
// labels, rebuilt for every new console set; the tables of each sub-tab kept in step as the operator
// moves the current row, with the chosen object shown on a plan; a unit pressed on a plan followed
// into the "ШС" sub-tab; partition notes; the device card with its live values; the plan zoom.

#include "MainWindow.h"

#include "DeviceTexts.h"
#include "GMaps.h"
#include "PartsView.h"
#include "VadazCPKU.h"
#include "VadazClient.h"
#include "VadazPKU.h"
#include "VadazSEvents.h"
#include "bmParts.h"
#include "bmPkuList.h"
#include "ui_MainWindow.h"

#include <QGraphicsView>
#include <QLabel>
#include <QTimer>

namespace {

// The label above a console's grid: a link (its target is never read) around the console's name.
QString consoleLink(const VadazPKU &console)
{
    // The name is escaped because the label shows rich text: a name with an angle bracket would
    // otherwise be read as markup. The text must remain a link, as only that makes the label send
    // linkActivated, which slotPLabelLink waits for.
    return QStringLiteral("<a href=\\\"\">[%1]</a>").arg(console.namePKU.toHtmlEscaped());
}

constexpr quint8 exchangeRateRequest = 45;
constexpr quint8 measuredValue = 0;

} // namespace

// Rebuilds everything that depends on the set of consoles, from the partition grids to the tables
// of the sub-tabs. loadClient calls it once directly, and after that it runs at each
// signalUpdateCPKU. Since the tables are set to the first console again, an operator's choice of
// another console does not outlast a change of the set.
void MainWindow::slotUpdateCPKU()
{
    if (!consoles)
        return;
    fillFilterLists(0);
    // The widgets of the previous set must go first; they would otherwise stay in the layout next
    // to the new ones, and their models would keep pointers to the old consoles.
    releaseGrids();
    // Partition and state names come from the server: never markup.
    ui->labelPartName->setTextFormat(Qt::PlainText);
    ui->labelNote->setTextFormat(Qt::PlainText);

    const QMap<quint16, VadazPKU *> &loaded = consoles->consoles();
    bool first = true;
    for (auto it = loaded.cbegin(); it != loaded.cend(); ++it) {
        VadazPKU *console = it.value();
        auto *label = new QLabel(this);
        label->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
        label->setTextFormat(Qt::RichText);
        label->setText(consoleLink(*console));
        connect(label, &QLabel::linkActivated, this, &MainWindow::slotPLabelLink);
        ui->verticalLayoutParts->addWidget(label);
        label->setVisible(ui->displayNameAllParts->isChecked());
        partLabels.insert(it.key(), label);

        auto *model = new bmParts(console, this);
        partModels.append(model);

        auto *grid = new PartsView(this);
        grid->setModel(model);
        // A view does not take ownership of its delegate, so one member object serves all grids
        // and survives their deletion.
        grid->setItemDelegate(&cellDelegate);
        partGrids.insert(it.key(), grid);
        ui->verticalLayoutParts->addWidget(grid);
        connect(grid, &PartsView::signalClickedPart, this, &MainWindow::slotClickedPart);
        connect(grid, &PartsView::signalSelectedPart, this, &MainWindow::slotSelectedPart);
        connect(grid, &PartsView::signalShowPart, this, &MainWindow::slotShowPart);

        // The map is sorted by key, so the first console is the one with the lowest server and,
        // within it, the lowest number. All sub-tabs start on it, and shTabKey has to name the
        // same console as the tables.
        if (first) {
            first = false;
            shTabKey = it.key();
            manageGroups.setPKU(console);
            manageGroupParts.setPKU(console);
            manageParts.setPKU(console);
            manageZones.setPKU(console);
            consoleDevices.setPKU(console);
            accessZones.setPKU(console);
            manageParts.setGroup(BmManag_Parts::allParts);
        }
    }

    const QList<QWidget *> consoleTables{ui->viewListPkuE, ui->tablePKU1, ui->tablePKU2, ui->tablePKU3,
                                         ui->tablePKU4};
    // The lists for choosing a console are of use only from two consoles on. With one loaded they
    // are hidden, and its tables were already filled in the loop above; with none the tables are
    // emptied too. The five lists are shown and hidden together, so the state of viewListPkuE
    // stands for all of them.
    if (loaded.size() >= 2 && ui->viewListPkuE->isHidden()) {
        for (QWidget *table : consoleTables)
            table->show();
    } else if (loaded.size() < 2) {
        // No console took the tables over in the loop, so without the clearing they would keep
        // pointing at one that has left the registry.
        if (loaded.isEmpty()) {
            shTabKey = 0;
            manageGroups.clear();
            manageGroupParts.clear();
            manageParts.clear();
            manageZones.clear();
            consoleDevices.clear();
            accessZones.clear(true);
        }
        if (!ui->viewListPkuE->isHidden()) {
            for (QWidget *table : consoleTables)
                table->hide();
        }
    }

    adcWindow.refillConsoles();
    deviceCard.refreshConsole();
    photoReaderTree.update(loaded);
}

// Deletes the views before the models they show. Deleting a label or grid also takes it out of the
// layout, so slotUpdateCPKU can add the new ones straight away.
void MainWindow::releaseGrids()
{
    qDeleteAll(partLabels);
    partLabels.clear();
    qDeleteAll(partGrids);
    partGrids.clear();
    qDeleteAll(partModels);
    partModels.clear();
}

// Folds or unfolds the grid under the pressed label. The label is found through sender(), so this
// works only as a slot of a label; a direct call finds key 0 and no grid. The folded state lives
// in the grid widget and is lost when the grids are rebuilt.
void MainWindow::slotPLabelLink(const QString &)
{
    const quint16 key = partLabels.key(qobject_cast<QLabel *>(sender()), 0);
    if (PartsView *grid = partGrids.value(key))
        grid->setHidden(!grid->isHidden());
}

// The partition is remembered even while the notes are hidden, so that switching them on in
// on_cboxNote_toggled shows the one pressed last.
void MainWindow::slotClickedPart(ushort key, ushort part)
{
    noteKey = key;
    notePart = part;
    if (ui->cboxNote->isChecked())
        updatePartLabel();
}

// Shows the name and note of the partition held in noteKey and notePart. When that console is not
// in the registry, the old text is left standing.
void MainWindow::updatePartLabel()
{
    const VadazPKU *console = consoles ? consoles->console(noteKey) : nullptr;
    if (!console)
        return;
    // The description is inserted by the last arg call, so a percent sign followed by a digit in
    // it is not taken for a place to fill.
    ui->labelNote->setText(
        QStringLiteral(" Раздел %1: %2").arg(notePart).arg(partDescription(*console, notePart)));
    ui->textNote->setPlainText(console->notes().value(notePart));
}

// Only an update for partition 0 refreshes the note; one that names a single partition is passed
// over here.
void MainWindow::slotUpdatePart(ushort, ushort part)
{
    if (part == 0 && ui->cboxNote->isChecked())
        updatePartLabel();
}

void MainWindow::on_cboxNote_toggled(bool checked)
{
    ui->labelNote->setVisible(checked);
    ui->textNote->setVisible(checked);
    ui->btnNote->setVisible(checked);
    if (checked)
        updatePartLabel();
}

void MainWindow::on_btnNote_clicked()
{
    const VadazPKU *console = consoles ? consoles->console(noteKey) : nullptr;
    if (!console)
        return;
    // For the text "Door checked", a line break, the separator and older entries, only "Door
    // checked" is sent. Without a separator the whole text goes out.
    QString text = ui->textNote->toPlainText();
    // The history the server appends below the separator is not part of the note.
    const int history = text.indexOf(QStringLiteral("\n--------------------"));
    if (history >= 0)
        text.truncate(history);
    // The high byte of noteKey is the server whose link sends the note. Without such a link
    // nothing is sent.
    if (VadazClient *link = clients.value(quint8(noteKey >> 8)))
        link->addNote(console->consoleNumber(), notePart, text);
}

// Shows a partition chosen in a grid on a plan. showUnit is first tried with the partition itself,
// kind 3; if that fails, the partition's first zone, kind 0, stands in for it. Partition 0 only
// stops the running animation.
void MainWindow::slotSelectedPart(ushort key, ushort part)
{
    if (!plans)
        return;
    plans->stopAnimation();
    if (part == 0 || plans->showUnit(key, part, 3))
        return;
    const VadazPKU *console = consoles ? consoles->console(key) : nullptr;
    const QList<quint16> zones = console ? console->partSh.value(part) : QList<quint16>();
    if (!zones.isEmpty())
        plans->showUnit(key, zones.constFirst(), 0);
}

// Writes the partition under the pointer either into the console's own label or into the common
// line, depending on displayNameAllParts. Both branches have to respect that choice, or the text
// would land in a widget the operator is not shown.
void MainWindow::slotShowPart(ushort key, ushort part)
{
    const VadazPKU *console = consoles ? consoles->console(key) : nullptr;
    if (!console)
        return;
    // The pointer left the grid: the line goes back to what it says with no partition in sight.
    if (part == 0) {
        if (ui->displayNameAllParts->isChecked()) {
            if (QLabel *label = partLabels.value(key))
                label->setText(consoleLink(*console));
        } else {
            ui->labelPartName->setText(QStringLiteral("-"));
        }
        return;
    }
    const QString partText = partDescription(*console, part);
    const QString state = stateText(console->snapshot().partState, part);
    if (ui->displayNameAllParts->isChecked()) {
        // This label reads rich text, so the partition and state are escaped, while consoleLink
        // has already escaped the name. One arg call fills all three places at once, so a percent
        // sign in a name cannot be mistaken for a place.
        if (QLabel *label = partLabels.value(key))
            label->setText(QStringLiteral("%1 %2 (%3)")
                               .arg(consoleLink(*console), partText.toHtmlEscaped(), state.toHtmlEscaped()));
    } else {
        // No escaping here: slotUpdateCPKU set this label to plain text, and escaped characters
        // would appear literally.
        ui->labelPartName->setText(QStringLiteral("[%1] %2 (%3)").arg(console->namePKU, partText, state));
    }
}

// --- Selection following on the duty tab.

void MainWindow::tablePKU1Changed(const QModelIndex &current, const QModelIndex &)
{
    const quint16 key = current.isValid() && consoleList ? consoleList->keyAt(current.row()) : 0;
    if (key == 0)
        return;
    VadazPKU *console = consoles->console(key);
    // Dropping a current row runs tableGPartsChanged or tablePartsGChanged with an invalid index,
    // which both take as number 0 and so choose nothing. It is done before the models change, so
    // no row of the old console remains current under the new one.
    ui->tableGParts->setCurrentIndex(QModelIndex());
    ui->tablePartsG->setCurrentIndex(QModelIndex());
    manageGroups.setPKU(console);
    manageGroupParts.setPKU(console);
}

void MainWindow::tableGPartsChanged(const QModelIndex &current, const QModelIndex &)
{
    // Remembers which of the two tables was used last: true for the groups, and tablePartsGChanged
    // sets it to false for the partitions.
    groupRowChosen = true;
    const quint16 group = current.isValid() ? manageGroups.numbers().value(current.row(), 0) : 0;
    if (group != 0)
        manageGroupParts.setGroup(qint16(group));
}

void MainWindow::tablePartsGChanged(const QModelIndex &current, const QModelIndex &)
{
    groupRowChosen = false;
    if (!plans)
        return;
    plans->stopAnimation();
    const quint16 part = current.isValid() ? manageGroupParts.numbers().value(current.row(), 0) : 0;
    if (part != 0) {
        const VadazPKU *console = manageGroupParts.console();
        plans->showUnit(console ? console->pku : 0, part, 3);
    }
}

// Pressing the row that is already current sends no currentChanged, so the click repeats the
// handler and the partition is shown on the plan again. The other clicked handlers below do the
// same for their tables.
void MainWindow::on_tablePartsG_clicked(const QModelIndex &index)
{
    tablePartsGChanged(index, QModelIndex());
}

void MainWindow::tablePKU2Changed(const QModelIndex &current, const QModelIndex &)
{
    const quint16 key = current.isValid() && consoleList ? consoleList->keyAt(current.row()) : 0;
    if (key == 0)
        return;
    // Kept in step with the tables of this sub-tab, as slotUpdateCPKU does for the first console.
    shTabKey = key;
    VadazPKU *console = consoles->console(key);
    ui->tableParts->setCurrentIndex(QModelIndex());
    ui->tableSh->setCurrentIndex(QModelIndex());
    manageParts.setPKU(console);
    manageParts.setGroup(BmManag_Parts::allParts);
    manageZones.setPKU(console);
}

void MainWindow::tablePartsChanged(const QModelIndex &current, const QModelIndex &)
{
    partRowChosen = true;
    const quint16 part = current.isValid() ? manageParts.numbers().value(current.row(), 0) : 0;
    if (part == 0 || !plans)
        return;
    // Narrows the zone table to the chosen partition, and does so only on a change. slotChangeNum
    // relies on this: after selecting a partition row it searches the lists that this call has
    // filled.
    if (part != manageZones.part() && manageZones.console())
        manageZones.setPart(part);
    const VadazPKU *console = manageZones.console();
    plans->stopAnimation();
    plans->showUnit(console ? console->pku : 0, part, 3);
}

void MainWindow::on_tableParts_clicked(const QModelIndex &index)
{
    tablePartsChanged(index, QModelIndex());
}

// The table holds zones first, then relays, then devices, and the row is turned back into a unit
// by subtracting the start of its block. With 10 zones and relayEnd 14, row 3 is zone entry 3, row
// 12 relay entry 2 and row 15 device entry 1. slotChangeNum does the reverse, so the two must
// change together.
void MainWindow::tableShChanged(const QModelIndex &current, const QModelIndex &)
{
    partRowChosen = false;
    if (!current.isValid() || !plans)
        return;
    const int row = current.row();
    quint16 unit = 0;
    int kind = 4;
    if (row < manageZones.zoneRows()) {
        kind = 0;
        unit = manageZones.zoneList().value(row, 0);
    } else if (row < manageZones.relayEnd()) {
        kind = 1;
        unit = manageZones.relayList().value(row - manageZones.zoneRows(), 0);
    } else {
        unit = manageZones.deviceList().value(row - manageZones.relayEnd(), 0);
    }
    const VadazPKU *console = manageZones.console();
    plans->stopAnimation();
    plans->showUnit(console ? console->pku : 0, unit, kind);
}

void MainWindow::on_tableSh_clicked(const QModelIndex &index)
{
    tableShChanged(index, QModelIndex());
}

void MainWindow::tablePKU3Changed(const QModelIndex &current, const QModelIndex &)
{
    const quint16 key = current.isValid() && consoleList ? consoleList->keyAt(current.row()) : 0;
    if (key == 0)
        return;
    // A console that has left the registry empties the tree instead of leaving the former
    // console's devices in it.
    if (VadazPKU *console = consoles->console(key))
        consoleDevices.setPKU(console);
    else
        consoleDevices.clear();
}

void MainWindow::treeDevShChanged(const QModelIndex &current, const QModelIndex &)
{
    const int kind = consoleDevices.isRelay(current);
    const VadazPKU *console = consoleDevices.console();
    if (kind < 0 || !console || !plans)
        return;
    quint16 unit = 0;
    if (kind == bmSh::DeviceRow) {
        unit = consoleDevices.deviceAddresses().value(current.row(), 0);
    } else {
        // Under a device the zones come first and the relays after them. For device 7 with zones
        // 1, 2, 3 and relays 4, 5, row 3 is the first relay, number 4, and the unit becomes
        // 0x0704: the device in the high byte, the number in the low one.
        const quint8 device = consoleDevices.deviceAddresses().value(current.parent().row(), 0);
        const QList<quint8> zones = console->devSh.value(device);
        const QList<quint8> relays = console->devRl.value(device);
        const int position = current.row();
        const quint8 number =
            position < zones.size() ? zones.at(position) : relays.value(position - int(zones.size()), 0);
        unit = quint16(quint16(device) << 8 | number);
    }
    plans->stopAnimation();
    if (unit != 0)
        plans->showUnit(console->pku, unit, kind);
    // The two buttons serve zones and relays, and their captions follow the chosen row. On a
    // device row, or a relay while relay control is off, the former captions stay.
    if (kind == bmSh::ZoneRow) {
        ui->BttnShArm->setText(QStringLiteral("Взять"));
        ui->BttnShDisarm->setText(QStringLiteral("Снять"));
    } else if (kind == bmSh::RelayRow && ui->cBoxControlRL->isChecked()) {
        ui->BttnShArm->setText(QStringLiteral("Включить"));
        ui->BttnShDisarm->setText(QStringLiteral("Выключить"));
    }
}

void MainWindow::on_treeDevSh_clicked(const QModelIndex &index)
{
    treeDevShChanged(index, QModelIndex());
}

void MainWindow::tablePKU4Changed(const QModelIndex &current, const QModelIndex &)
{
    const quint16 key = current.isValid() && consoleList ? consoleList->keyAt(current.row()) : 0;
    if (key != 0)
        accessZones.setPKU(consoles->console(key));
}

void MainWindow::tViewSKUDChanged(const QModelIndex &current, const QModelIndex &)
{
    // A row without a reader gives 0 and leaves the plan untouched, a running animation included.
    const quint16 reader = accessZones.readerAt(current);
    if (reader == 0 || !plans)
        return;
    const VadazPKU *console = accessZones.console();
    plans->stopAnimation();
    plans->showUnit(console ? console->pku : 0, reader, 2);
}

void MainWindow::on_tViewSKUD_clicked(const QModelIndex &index)
{
    tViewSKUDChanged(index, QModelIndex());
}

// --- A unit pressed on a plan, followed into the "ШС" sub-tab.

void MainWindow::slotChangeNum(ushort key, ushort unit, int kind)
{
    // clear() drops the current row as well as the selection. Selecting the same row again below
    // is thus a change once more, and the handlers that fill the dependent tables run.
    for (QTableView *table : {ui->tablePKU2, ui->tableParts, ui->tableSh}) {
        if (table->selectionModel())
            table->selectionModel()->clear();
    }
    const VadazPKU *console = consoles ? consoles->console(key) : nullptr;
    if (!console || !eventsTabSource)
        return;
    // The row is looked up in the source on which consoleList is built. Selecting it runs
    // tablePKU2Changed, which puts this console into manageParts and manageZones; the searches
    // below depend on that.
    ui->tablePKU2->selectRow(int(eventsTabSource->keys().indexOf(key)));

    quint16 part = 0;
    // Finds the partition that holds the unit; for kind 3 the unit is the partition itself. Other
    // kinds, such as the readers' 2, leave 0, and then only the console is selected.
    switch (kind) {
    case 0:
        part = partitionOf(*console, PartitionOf::Zone, unit);
        break;
    case 1:
        part = partitionOf(*console, PartitionOf::Output, unit);
        break;
    case 3:
        part = unit;
        break;
    case 4:
        part = partitionOf(*console, PartitionOf::Device, unit);
        break;
    default:
        break;
    }
    if (part == 0)
        return;
    // Selecting the partition runs tablePartsChanged, which narrows manageZones to it. The unit's
    // row must therefore be looked up after this step, since its position depends on the
    // partition.
    const int partRow = int(manageParts.numbers().indexOf(part));
    if (partRow >= 0)
        ui->tableParts->selectRow(partRow);
    if (kind == 3)
        return;

    int row = -1;
    if (kind == 0) {
        row = int(manageZones.zoneList().indexOf(unit));
    } else if (kind == 1) {
        const int position = int(manageZones.relayList().indexOf(unit));
        row = position < 0 ? -1 : manageZones.zoneRows() + position;
    } else {
        // Device addresses are a single byte, so the unit is narrowed for the search and a larger
        // one rejected below: 0x0105 would otherwise be found as device 5.
        const int position = int(manageZones.deviceList().indexOf(quint8(unit)));
        row = position < 0 || unit > 0xFF ? -1 : manageZones.relayEnd() + position;
    }
    if (row >= 0)
        ui->tableSh->selectRow(row);
}

// --- The devices tab.

void MainWindow::treeDevChanged(const QModelIndex &current, const QModelIndex &)
{
    const bmDevice::Object object = deviceTree.objectAt(current);
    VadazClient *link = clients.value(object.server);
    if (object.level == bmDevice::ConsoleLevel && link)
        link->sendPkuCommand(exchangeRateRequest, object.console);
    // The flag allows one pending refresh: moving over five rows within a second starts a single
    // timer, not five.
    if (object.level >= bmDevice::ServerLevel && object.level <= bmDevice::DeviceLevel &&
        !devInfoRefreshPending) {
        devInfoRefreshPending = true;
        QTimer::singleShot(1000, this, &MainWindow::slotUpdateDevInfo);
    }
    // The card takes the object first, so that the values asked for are the shown device's.
    deviceCard.setObject(object.server, object.console, object.address);
    if (object.level != bmDevice::DeviceLevel || !link || !consoles)
        return;
    VadazPKU *console = consoles->console(quint16(quint16(object.server) << 8 | object.console));
    if (!console)
        return;
    const quint16 device = quint16(object.address) << 8;
    QSet<quint16> zones;
    switch (deviceCard.cardKind()) {
    case bmDevInfo::DeviceCard:
        zones.insert(device);
        // The device itself is asked for as zone 0, and the supply takes two neighbouring zones.
        // For address 5 with the first supply zone 7 the request holds 0x0500, 0x0507 and 0x0508;
        // without a supply zone only 0x0500.
        if (const quint8 supply = deviceCard.firstSupplyZone()) {
            zones.insert(device | supply);
            zones.insert(device | quint8(supply + 1));
        }
        break;
    case bmDevInfo::OneBatteryCard:
    case bmDevInfo::TwoBatteryCard: {
        // A card with two batteries reads zones 1 to 6, one with a single battery 1 to 5. For
        // address 5 and two batteries these are 0x0501 to 0x0506.
        const quint8 last = deviceCard.cardKind() == bmDevInfo::TwoBatteryCard ? 6 : 5;
        for (quint8 zone = 1; zone <= last; ++zone)
            zones.insert(device | zone);
        break;
    }
    default:
        return;
    }
    console->requestADC(zones, measuredValue);
}

void MainWindow::currentTabChanged(int)
{
    QWidget *page = ui->tabWidget->currentWidget();
    if (page == ui->tabConfig && ui->stackedConfig->currentIndex() == 0) {
        ui->checkConfigPassword->setFocus(Qt::OtherFocusReason);
    } else if (page == ui->tabOperator) {
        ui->operatorPwd->setFocus(Qt::OtherFocusReason);
    } else if (page == ui->tabDevices) {
        // Reset before treeDevChanged is called, so returning to the tab schedules a refresh even
        // if the flag was still set from an earlier visit.
        devInfoRefreshPending = false;
        const QModelIndex current = ui->treeDevices->currentIndex();
        if (current.isValid())
            treeDevChanged(current, QModelIndex());
    }
}

void MainWindow::on_btnTreeCollapse_clicked()
{
    ui->treeDevices->collapseAll();
}

void MainWindow::on_btnTreeExpande_clicked()
{
    ui->treeDevices->expandAll();
}

void MainWindow::slotUpdateADC(ushort key, ushort zone, uchar value)
{
    deviceCard.updateReading(key, zone, value);
    adcWindow.slotUpdateADC(key, zone, value);
}

// Scales the visible duty plan and copies its transform to the alarm plan, rather than scaling
// both, so the two cannot drift apart. A step of 1 enlarges by 1.1 and -1 shrinks by 0.9, so one
// of each leaves 0.99 of the size. Nothing happens unless both tabs show a graphics view.
void MainWindow::zoomPlans(int step)
{
    auto *duty = qobject_cast<QGraphicsView *>(ui->tabWidgetView->currentWidget());
    auto *alarm = qobject_cast<QGraphicsView *>(ui->tabWidgetViewAlarm->currentWidget());
    if (!duty || !alarm)
        return;
    if (step == 1 || step == -1) {
        const qreal factor = step == 1 ? 1.1 : 0.9;
        duty->scale(factor, factor);
        alarm->setTransform(duty->transform());
        return;
    }
    // Any step other than 1 and -1 returns both plans to their unscaled state, which also removes
    // the rounding left by zooming in and out.
    duty->resetTransform();
    alarm->resetTransform();
}
