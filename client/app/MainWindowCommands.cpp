// The operator's commands on the duty tab (arming and disarming partitions, groups and zones,
// switching relays), the menu scripts, and the device card's refresh once a second. The commands go
// out whatever the operator's rights: the server decides, and the outcome comes back as new states.
// Only before any operator has logged in are they held back, with the reason, since a server drops
// every command of a connection without an operator and says nothing. A server that cannot send a
// command (its console's journal cannot be written) says so, and the operator is told the same way.

#include "MainWindow.h"

#include "Dialogs.h"
#include "PartsView.h"
#include "VadazCPKU.h"
#include "VadazClient.h"
#include "VadazPKU.h"
#include "ZoneSets.h"
#include "bmParts.h"
#include "ui_MainWindow.h"

namespace {

constexpr quint8 armCode = 2;
constexpr quint8 disarmCode = 0;
constexpr quint8 relayOn = 1;
constexpr quint8 relayOff = 2;
constexpr quint8 disarmedState = 109;

} // namespace

void MainWindow::slotCommandRefused(uchar, const QString &text)
{
    // The server's words are shown as they are, never read as markup.
    Dialogs::information(this, QStringLiteral("АРМ Торв"),
                         Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text) : text);
}

bool MainWindow::commandsAccepted()
{
    bool reached = false;
    for (const VadazClient *link : std::as_const(clients)) {
        if (!link->isEstablished())
            continue;
        if (!link->operatorName().isEmpty())
            return true;
        reached = true;
    }
    if (!reached)
        return true;
    Dialogs::information(this, QStringLiteral("АРМ Торв"),
                         QStringLiteral("Команда не выполнена: оператор не авторизован. Войдите на вкладке "
                                        "«Авторизация»."));
    return false;
}

void MainWindow::controlGrids(quint8 code, quint8 targetState)
{
    if (!commandsAccepted())
        return;
    int position = 0;
    for (auto grid = partGrids.cbegin(); grid != partGrids.cend(); ++grid, ++position) {
        bmParts *model = partModels.value(position);
        if (!model || !grid.value()->selectionModel())
            continue;
        const QSet<quint16> parts =
            model->controlSelected(grid.value()->selectionModel()->selectedIndexes(), code);
        VadazPKU *console = consoles ? consoles->console(model->consoleKey()) : nullptr;
        if (!console || parts.isEmpty())
            continue;
        // A partition already in the wanted state gets no new state to repaint it.
        const QMap<quint16, quint8> states = console->snapshot().partState;
        for (const quint16 part : parts) {
            if (states.value(part, 0) == targetState)
                model->slotUpdatePart(0, part);
        }
    }
}

void MainWindow::on_BttnPartsArm_clicked()
{
    controlGrids(armCode, ZoneSets::armedState);
}

void MainWindow::on_BttnPartsDisarm_clicked()
{
    controlGrids(disarmCode, disarmedState);
}

void MainWindow::on_BttnGPartArm_clicked()
{
    controlGroupTables(armCode);
}

void MainWindow::on_BttnGPartDisarm_clicked()
{
    controlGroupTables(disarmCode);
}

void MainWindow::controlGroupTables(quint8 code)
{
    if (!commandsAccepted())
        return;
    QTableView *table = groupRowChosen ? ui->tableGParts : ui->tablePartsG;
    const QModelIndexList selected =
        table->selectionModel() ? table->selectionModel()->selectedIndexes() : QModelIndexList();
    if (groupRowChosen)
        manageGroups.controlSelected(selected, code);
    else
        manageGroupParts.controlSelected(selected, code);
    table->clearSelection();
}

void MainWindow::on_BttnPartArm_clicked()
{
    controlPartTables(armCode);
}

void MainWindow::on_BttnPartDisarm_clicked()
{
    controlPartTables(disarmCode);
}

void MainWindow::controlPartTables(quint8 code)
{
    if (!commandsAccepted())
        return;
    QTableView *table = partRowChosen ? ui->tableParts : ui->tableSh;
    const QModelIndexList selected =
        table->selectionModel() ? table->selectionModel()->selectedIndexes() : QModelIndexList();
    if (partRowChosen)
        manageParts.controlSelected(selected, code);
    else
        manageZones.controlSelected(selected, code);
    table->clearSelection();
}

void MainWindow::on_BttnPartArmAll_clicked()
{
    controlConsoleZones(true);
}

void MainWindow::on_BttnPartDisarmAll_clicked()
{
    controlConsoleZones(false);
}

void MainWindow::controlConsoleZones(bool armAll)
{
    if (!commandsAccepted())
        return;
    VadazPKU *console = consoles ? consoles->console(shTabKey) : nullptr;
    if (!console)
        return;
    // Sent also when the set is empty.
    if (armAll)
        console->controlShs(ZoneSets::notArmed(*console), armCode);
    else
        console->controlShs(ZoneSets::failedArming(*console), disarmCode);
}

void MainWindow::on_BttnShArm_clicked()
{
    controlTreeRow(true);
}

void MainWindow::on_BttnShDisarm_clicked()
{
    controlTreeRow(false);
}

void MainWindow::controlTreeRow(bool arm)
{
    if (!commandsAccepted())
        return;
    const QModelIndex current = ui->treeDevSh->currentIndex();
    if (!current.isValid())
        return;
    switch (consoleDevices.isRelay(current)) {
    case bmSh::ZoneRow:
        consoleDevices.controlSh(current, arm ? armCode : disarmCode);
        break;
    case bmSh::RelayRow:
        if (ui->cBoxControlRL->isChecked())
            consoleDevices.controlRelay(current, arm ? relayOn : relayOff);
        break;
    default:
        break;
    }
}

void MainWindow::on_btnStartScripts_clicked()
{
    QStringList paths;
    const QModelIndexList selected = ui->treeViewScript->selectionModel()
                                         ? ui->treeViewScript->selectionModel()->selectedIndexes()
                                         : QModelIndexList();
    for (const QModelIndex &index : selected) {
        if (index.column() == 0 && !scriptTree.isDir(index))
            paths.append(scriptTree.filePath(index));
    }
    for (const QString &path : std::as_const(paths))
        script.runScript(path);
}

void MainWindow::on_treeViewScript_doubleClicked(const QModelIndex &index)
{
    if (!index.isValid() || scriptTree.isDir(index))
        return;
    const QString path = scriptTree.filePath(index);
    if (!path.isEmpty())
        script.runScript(path);
}

void MainWindow::slotUpdateDevInfo()
{
    devInfoRefreshPending = false;
    const QModelIndex current = ui->treeDevices->currentIndex();
    if (current.isValid() && ui->tabWidget->currentWidget() == ui->tabDevices)
        treeDevChanged(current, QModelIndex());
}
