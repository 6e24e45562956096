// The main window's workstation and operator pages: the operators file, the relay-group and access-level
// lists with the trees they drive, the pages' Save and Load buttons, and the workstation's plan marks.

#include "MainWindow.h"

#include "ui_MainWindow.h"

#include "AppPaths.h"
#include "Dialogs.h"
#include "MarkIcons.h"
#include "bmScene.h"

#include <QGraphicsView>
#include <QStandardItem>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <utility>

using TorvSetup::bmScene;

namespace {

const QString noRightsLevelName = QStringLiteral("Запретить все");
const QString allRightsLevelName = QStringLiteral("Разрешить все");
constexpr quint8 noRightsLevel = 0;
constexpr quint8 allRightsLevel = 1;
// The highest relay group and access level number a new entry may take.
constexpr int lastNumber = 254;

// The smallest number from first on that no entry of the map's values uses; none past lastNumber.
template <typename Values> std::optional<quint8> smallestFree(const Values &used, int first)
{
    for (int n = first; n <= lastNumber; ++n) {
        if (!used.contains(quint8(n)))
            return quint8(n);
    }
    return std::nullopt;
}

// Gives the list its new texts once the edit that led to them has ended: resetting a list while its
// editor commits leaves the view closing an editor it no longer has.
void showLater(QStringListModel &model, const QStringList &texts)
{
    QMetaObject::invokeMethod(
        &model, [&model, texts] { model.setStringList(texts); }, Qt::QueuedConnection);
}

void enableAll(std::initializer_list<QWidget *> widgets, bool enabled)
{
    for (QWidget *widget : widgets)
        widget->setEnabled(enabled);
}

} // namespace

void MainWindow::attachAccessViews()
{
    bmArm.setTables(&workstations, &pkuDescriptions);
    ui->tableARM->setModel(&bmArm);
    bmOperator.setTables(&operators);
    ui->tableOperators->setModel(&bmOperator);
    // Wide enough for the titles and for a group or level name on one line.
    const auto setWidths = [](QTableView *table, std::initializer_list<int> widths) {
        table->setWordWrap(false);
        int column = 0;
        for (const int width : widths)
            table->setColumnWidth(column++, width);
    };
    setWidths(ui->tableARM, {150, 130, 120, 150, 70, 90, 170});
    setWidths(ui->tableOperators, {180, 90, 80, 170});
    ui->treeAccessARM->setModel(&bmAccessArm);
    ui->treeAccessOperator->setModel(&bmAccessOperator);
    ui->treeAccessOperatorRl->setModel(&bmAccessOperatorRl);
    // Wide enough for a device with its type name beside its address.
    for (QTreeView *tree : {ui->treeAccessARM, ui->treeAccessOperator, ui->treeAccessOperatorRl})
        tree->setColumnWidth(0, 200);
    // The two mark columns need no more than their titles, leaving the descriptions room.
    ui->treeAccessOperator->setColumnWidth(0, 170);
    ui->treeAccessOperator->setColumnWidth(1, 64);
    ui->treeAccessOperator->setColumnWidth(2, 64);

    connect(&bmArm, &BmARM::signalDataChanget, this, &MainWindow::enableSaveLoadARM);
    connect(&bmOperator, &BmOperator::signalDataChanget, this, &MainWindow::enableSaveLoadOperator);
    connect(ui->listAccessARM->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &MainWindow::listAccessARMChanged);
    connect(&groupNameModel, &QAbstractItemModel::dataChanged, this, &MainWindow::listAccessARMDataChanged);
    connect(ui->listAccessOperator->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &MainWindow::listAccessOperatorChanged);
    connect(&levelNameModel, &QAbstractItemModel::dataChanged, this,
            &MainWindow::listAccessOperatorDataChanged);
    connect(ui->tableARM->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &MainWindow::currentArmChanged);
}

void MainWindow::on_operatorLoad_clicked()
{
    const QString path = OperatorsFile::filePath(AppPaths::dataDir());
    OperatorsFile loaded;
    switch (OperatorsFile::read(path, loaded)) {
    case OperatorsFile::Load::Read:
        configuratorPasswordHash = std::exchange(loaded.configuratorPasswordHash, QByteArray());
        break;
    case OperatorsFile::Load::Missing:
        break;
    case OperatorsFile::Load::Refused:
        // Nothing of a damaged file is taken, the rights included: a save would write them back lost.
        if (operators.levelNames.isEmpty()) {
            operators.levelNames.insert(noRightsLevel, noRightsLevelName);
            operators.levelNames.insert(allRightsLevel, allRightsLevelName);
            levelNameList = operators.levelNames.values();
            levelNameModel.setStringList(levelNameList);
        }
        Dialogs::warning(this, QStringLiteral("Не удалось загрузить файл"),
                         QStringLiteral("Не удалось загрузить файл \"%1\".").arg(path));
        return;
    }
    bmAccessOperator.zoneRights = std::exchange(loaded.zoneRights, {});
    bmAccessOperatorRl.relayRights = std::exchange(loaded.relayRights, {});
    bmAccessOperatorRl.readerRights = std::exchange(loaded.readerRights, {});
    operators = std::move(loaded);
    operators.levelNames.insert(noRightsLevel, noRightsLevelName);
    operators.levelNames.insert(allRightsLevel, allRightsLevelName);

    // No level stays chosen, so no tree shows marks of rights that are gone.
    if (QItemSelectionModel *choice = ui->listAccessOperator->selectionModel())
        choice->clear();
    levelNameList = operators.levelNames.values();
    levelNameModel.setStringList(levelNameList);
    enableAll({ui->operatorSave, ui->operatorLoad, ui->gBoxAccessOSH, ui->gBoxAccessORL, ui->treeAccessOperator,
               ui->treeAccessOperatorRl, ui->accessOperatorDel},
              false);
    bmAccessOperator.setCurrentLevel(RightsTree::noLevel);
    bmAccessOperatorRl.setCurrentLevel(RightsTree::noLevel);
    bmOperator.update();
}

void MainWindow::enableSaveLoadARM()
{
    if (!ui->armSave->isEnabled())
        enableAll({ui->armSave, ui->armLoad}, true);
}

void MainWindow::enableSaveLoadOperator()
{
    if (!ui->operatorSave->isEnabled())
        enableAll({ui->operatorSave, ui->operatorLoad}, true);
}

void MainWindow::storeRelayGroup()
{
    if (selectedGroup > WorkstationFile::noneGroup)
        workstations.groupCodes.insert(selectedGroup, bmAccessArm.denied());
}

void MainWindow::listAccessARMChanged(const QModelIndex &current, const QModelIndex &)
{
    if (current.row() < 0)
        return;
    selectedGroup = workstations.groupNumbers.value(groupNameList.value(current.row()), WorkstationFile::allGroup);
    const bool editable = selectedGroup > WorkstationFile::noneGroup;
    enableAll({ui->widgetAccessArm, ui->treeAccessARM, ui->accessArmDel}, editable);
    if (!editable)
        return;
    bmAccessArm.setAccess(workstations.groupCodes.value(selectedGroup));
    bmAccessArm.update();
}

void MainWindow::listAccessARMDataChanged(const QModelIndex &topLeft, const QModelIndex &)
{
    const int row = topLeft.row();
    if (row < 0)
        return;
    QMap<QString, quint8> &groups = workstations.groupNumbers;
    const QString text = groupNameModel.data(groupNameModel.index(row), Qt::DisplayRole).toString();
    if (row < groupNameList.size()) {
        const QString old = groupNameList.at(row);
        // The group keeps its number: its workstations and its set stay with it under the new name.
        if (!text.isEmpty() && !groups.contains(text) && groups.value(old) > WorkstationFile::noneGroup) {
            groups.insert(text, groups.take(old));
            enableSaveLoadARM();
        }
    } else {
        if (text.isEmpty())
            return;
        const std::optional<quint8> number = smallestFree(groups.values(), 1);
        if (groups.contains(text) || !number) {
            groupNameModel.setData(groupNameModel.index(row), QString());
            return;
        }
        groups.insert(text, *number);
        storeRelayGroup();
        enableSaveLoadARM();
    }
    // Rebuilding also takes back a refused rename.
    groupNameList = groups.keys();
    showLater(groupNameModel, groupNameList);
}

void MainWindow::listAccessOperatorChanged(const QModelIndex &current, const QModelIndex &)
{
    if (current.row() < 0)
        return;
    const quint8 level = operators.levelNames.key(levelNameList.value(current.row()), noRightsLevel);
    const bool editable = level > allRightsLevel;
    enableAll({ui->gBoxAccessOSH, ui->gBoxAccessORL, ui->treeAccessOperator, ui->treeAccessOperatorRl,
               ui->accessOperatorDel},
              editable);
    if (!editable)
        return;
    bmAccessOperator.setCurrentLevel(level);
    bmAccessOperatorRl.setCurrentLevel(level);
}

void MainWindow::listAccessOperatorDataChanged(const QModelIndex &topLeft, const QModelIndex &)
{
    const int row = topLeft.row();
    if (row < 0)
        return;
    QMap<quint8, QString> &levels = operators.levelNames;
    const QString text = levelNameModel.data(levelNameModel.index(row), Qt::DisplayRole).toString();
    const bool taken = std::find(levels.cbegin(), levels.cend(), text) != levels.cend();
    if (row < levelNameList.size()) {
        const auto level = levels.key(levelNameList.at(row), noRightsLevel);
        if (!text.isEmpty() && !taken && level > allRightsLevel) {
            levels.insert(level, text);
            enableSaveLoadOperator();
        }
    } else {
        if (text.isEmpty())
            return;
        const std::optional<quint8> number = smallestFree(levels.keys(), 0);
        if (taken || !number) {
            levelNameModel.setData(levelNameModel.index(row), QString());
            return;
        }
        levels.insert(*number, text);
        enableSaveLoadOperator();
    }
    levelNameList = levels.values();
    std::sort(levelNameList.begin(), levelNameList.end());
    showLater(levelNameModel, levelNameList);
}

void MainWindow::currentArmChanged(const QModelIndex &current, const QModelIndex &)
{
    if (current.row() < 0)
        return;
    const QStringList shown = workstations.armPlans.value(bmArm.workstationAt(current.row()));
    armPlanModel.clear();
    armPlanModel.setRowCount(planNameModel.rowCount());
    armPlanModel.setColumnCount(1);
    for (int row = 0; row < planViews.size() && row < armPlanModel.rowCount(); ++row) {
        const bmScene *scene = planScene(row);
        if (!scene)
            continue;
        auto *item = new QStandardItem(scene->name);
        item->setData(MarkIcons::mark(shown.contains(scene->uid)), Qt::DecorationRole);
        armPlanModel.setItem(row, 0, item);
    }
}
