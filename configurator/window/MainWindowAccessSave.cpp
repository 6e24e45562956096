// The main window's workstation and operator pages: adding and deleting workstations, relay groups,
// operators and access levels, the allow and deny buttons, the configurator password, and writing
// "Base/armAccess.bin" and "Base/operators.bin".

#include "MainWindow.h"

#include "ui_MainWindow.h"

#include "AppPaths.h"
#include "ConsoleConnection.h"
#include "Dialogs.h"
#include "VadazPKU.h"
#include "bmScene.h"

#include <QCryptographicHash>

namespace {

// Numbered workstations and operators run from 1 to this.
constexpr int lastEntryNumber = 254;
// Relay groups and access levels from this number on can be deleted; those below are fixed.
constexpr quint8 firstOwnNumber = 2;
// Workstation numbers above this one cannot be told apart across the console bridge: the origin word
// that names a command's workstation has seven bits for it.
constexpr quint8 lastBridgeWorkstation = 127;

// The smallest number from 1 that no map holds, so that a new entity never inherits what an old one of
// its number left in another map; 0 when all are used.
template <typename... Maps> quint8 smallestFreeNumber(const Maps &...maps)
{
    // The counter is an int and is narrowed only for the lookup. With one map holding 1 and 3 and
    // another holding 2, the result is 4, since a number is free only if the fold finds it in none
    // of the maps.
    for (int number = 1; number <= lastEntryNumber; ++number) {
        if (!(maps.contains(quint8(number)) || ...))
            return quint8(number);
    }
    return 0;
}

// Removes the rights whose key carries the level above its low eight bits: for level 3 these are
// the keys 768 to 1023. The iterator moves on through erase's return value, because the erased one
// can no longer be incremented.
template <typename Rights> void dropLevel(Rights &rights, quint8 level)
{
    for (auto it = rights.begin(); it != rights.end();) {
        if (it.key() >> 8 == level)
            it = rights.erase(it);
        else
            ++it;
    }
}

// Takes out the entries that point at the number instead of setting them to another value, so an
// owner that referred to it has no entry left in the map.
template <typename Map> void resetReferences(Map &map, quint8 number)
{
    for (auto it = map.begin(); it != map.end();) {
        if (it.value() == number)
            it = map.erase(it);
        else
            ++it;
    }
}

void enableWidgets(std::initializer_list<QWidget *> widgets, bool enabled)
{
    for (QWidget *widget : widgets)
        widget->setEnabled(enabled);
}

// Makes a row current and opens its first cell for editing.
void editRow(QAbstractItemView *view, const QModelIndex &index)
{
    if (!index.isValid())
        return;
    // The current index is set before the editor opens, so the page's currentChanged slot has
    // already dealt with the row when typing starts.
    view->setCurrentIndex(index);
    view->edit(index);
}

} // namespace

void MainWindow::on_armAdd_clicked()
{
    WorkstationFile &w = workstations;
    // With 253 addresses one more workstation is taken, with 254 the button does nothing.
    if (w.armAddresses.size() > lastEntryNumber - 1)
        return;
    // These are the same eight maps that on_armDel_clicked clears. A further map keyed by
    // workstation number has to be added in both places, or a reused number would pick up old data
    // from it.
    const quint8 number = smallestFreeNumber(w.armNames, w.armIdent, w.armAddresses, w.armIdentifiers,
                                             w.armPasswords, w.armPkus, w.armPlans, w.armGroups);
    // Can be reached below the limit above, when leftovers in the other maps occupy the numbers
    // that the address map leaves free.
    if (number == 0)
        return;
    w.armNames.insert(number, QStringLiteral("АРМ%1").arg(number));
    w.armAddresses.insert(number, QStringLiteral("127.0.0.1"));
    const QList<quint8> consoles = pkuMap.keys();
    // A new workstation starts with every console of the configuration; pkuMap's keys are the
    // console numbers.
    w.armPkus.insert(number, QSet<quint8>(consoles.cbegin(), consoles.cend()));
    // The table has to take in the new entry before the loop below can find its row.
    bmArm.update();
    enableSaveLoadARM();
    // The table is ordered by name, so the new row need not be the last one and is found by its
    // number.
    for (int row = 0; row < bmArm.rowCount(); ++row) {
        if (bmArm.workstationAt(row) == number)
            editRow(ui->tableARM, bmArm.index(row, 0));
    }
    warnBridgeWorkstations();
}

void MainWindow::on_armDel_clicked()
{
    // The row names its workstation through the table's own order (by name).
    const quint8 number = bmArm.workstationAt(ui->tableARM->currentIndex().row());
    // Numbers start at 1, so 0 stands for no workstation and nothing is deleted.
    if (number == 0)
        return;
    WorkstationFile &w = workstations;
    w.armNames.remove(number);
    w.armIdent.remove(number);
    w.armAddresses.remove(number);
    w.armIdentifiers.remove(number);
    w.armPasswords.remove(number);
    w.armPkus.remove(number);
    w.armPlans.remove(number);
    w.armGroups.remove(number);
    bmArm.update();
    enableSaveLoadARM();
}

void MainWindow::on_accessArmAdd_clicked()
{
    addListRow(groupNameModel, groupNameList, ui->listAccessARM, lastEntryNumber);
    enableSaveLoadARM();
}

// Appends an empty row to the model alone and opens it for naming. The stored list stays as it is:
// once a name is committed, the model's dataChanged slot sees a row at or past the end of that
// list, picks a free number and stores the entry.
void MainWindow::addListRow(QStringListModel &model, const QStringList &stored, QListView *view, int limit)
{
    // The limit itself still passes: with 254, a list of 254 names gets a new row and one of 255
    // does not.
    if (stored.size() > limit)
        return;
    // A row added before and never named goes first.
    if (model.rowCount() > stored.size())
        model.setStringList(stored);
    // Must equal the stored size, since that is how the dataChanged slot tells a new entry from a
    // rename.
    const int row = int(stored.size());
    model.insertRows(row, 1);
    editRow(view, model.index(row));
}

void MainWindow::on_accessArmDel_clicked()
{
    const int row = ui->listAccessARM->currentIndex().row();
    if (row < 0)
        return;
    // A row past the stored names was added but never named. It has no number or set, so putting
    // the stored names back into the model is enough.
    if (row >= groupNameList.size()) {
        groupNameModel.setStringList(groupNameList);
    } else {
        const QString name = groupNameList.at(row);
        // A name that is not in the map gives 0, which the next test keeps from deletion just like
        // a fixed group. The number is read first because the name is removed before the group's
        // set and members are.
        const quint8 group = workstations.groupNumbers.value(name);
        if (group >= firstOwnNumber) {
            workstations.groupNumbers.remove(name);
            // The list and the model get the same names in the same order, because rows are used
            // as indexes into groupNameList. The model is reset at once, without the delay of
            // listAccessARMDataChanged, as this change does not come from an editor's commit.
            groupNameList = workstations.groupNumbers.keys();
            groupNameModel.setStringList(groupNameList);
            workstations.groupCodes.remove(group);
            // Its workstations are left without a group: a new group of the number starts memberless.
            resetReferences(workstations.armGroups, group);
            // If the deleted number stayed selected, the next storeRelayGroup would put a set for
            // it back into groupCodes.
            selectedGroup = WorkstationFile::allGroup;
            // Resetting the model drops the current row without a currentChanged signal, so
            // listAccessARMChanged does not run and the controls are switched off here.
            enableWidgets({ui->widgetAccessArm, ui->treeAccessARM, ui->accessArmDel}, false);
            bmArm.update();
        }
    }
    enableSaveLoadARM();
}

// Shared by the four relay-group buttons: one flag chooses allow or deny, the other whether the
// children of the selected rows are included.
void MainWindow::allowInRelayGroup(bool allow, bool withChildren)
{
    const QModelIndexList rows = ui->treeAccessARM->selectionModel()->selectedRows();
    if (withChildren)
        bmAccessArm.setAllowedAll(rows, allow);
    else
        bmAccessArm.setAllowed(rows, allow);
    // The tree holds the marks of one group at a time, and choosing another group replaces them
    // through setAccess. Each change is therefore copied into groupCodes straight away.
    storeRelayGroup();
    enableSaveLoadARM();
}

void MainWindow::on_btnAccessEAllow_clicked()
{
    allowInRelayGroup(true, false);
}

void MainWindow::on_btnAccessEDeny_clicked()
{
    allowInRelayGroup(false, false);
}

void MainWindow::on_btnAccessEAllowAll_clicked()
{
    allowInRelayGroup(true, true);
}

void MainWindow::on_btnAccessEDenyAll_clicked()
{
    allowInRelayGroup(false, true);
}

// Adds the chosen plans to the current workstation's list or takes them out. Plans are recorded by
// uid, which currentArmChanged compares to draw the marks, and not by row.
void MainWindow::allowPlans(bool allow)
{
    const QModelIndex current = ui->tableARM->currentIndex();
    const quint8 number = bmArm.workstationAt(current.row());
    if (number == 0)
        return;
    const QModelIndexList chosen = ui->listView2->selectionModel()->selectedIndexes();
    for (const QModelIndex &index : chosen) {
        const TorvSetup::bmScene *scene = planScene(index.row());
        if (!scene)
            continue;
        // The index operator creates the workstation's list if it has none yet.
        QStringList &plans = workstations.armPlans[number];
        // A uid is kept once: allowing a plan that is already listed changes nothing, and denying
        // removes each occurrence.
        if (allow && !plans.contains(scene->uid))
            plans.append(scene->uid);
        else if (!allow)
            plans.removeAll(scene->uid);
    }
    // The current row has not changed, so no signal would redraw the marks; the slot is called
    // directly with the same index.
    currentArmChanged(current, QModelIndex());
    enableSaveLoadARM();
}

void MainWindow::on_btnAccessGAllow_clicked()
{
    allowPlans(true);
}

void MainWindow::on_btnAccessGDeny_clicked()
{
    allowPlans(false);
}

// Speaks up only if a console uses one of the two bridge connection types and a workstation number
// is above 127. With workstations 5, 127 and 128 the message names 128 alone. It is only a notice:
// the add or save that called it goes on.
void MainWindow::warnBridgeWorkstations()
{
    bool bridged = false;
    for (const TorvSetup::VadazPKU *console : std::as_const(pkuMap)) {
        if (console->typeConnect == ConsoleConnection::VirtPku ||
            console->typeConnect == ConsoleConnection::VirtPkuServer)
            bridged = true;
    }
    QStringList wide;
    for (auto it = workstations.armNames.cbegin(); it != workstations.armNames.cend(); ++it) {
        if (it.key() > lastBridgeWorkstation)
            wide.append(QString::number(it.key()));
    }
    if (!bridged || wide.isEmpty())
        return;
    Dialogs::warning(this, QStringLiteral("Номера АРМ выше 127"),
                     QStringLiteral("АРМ %1: номер выше 127, через мост пультов команды этих АРМ будут "
                                    "подписаны на другом сервере неверно.")
                         .arg(wide.join(QStringLiteral(", "))));
}

bool MainWindow::on_armSave_clicked()
{
    warnBridgeWorkstations();
    QStringList plans;
    for (int tab = 0; tab < planViews.size(); ++tab) {
        // Tabs without a scene are skipped, so a position in this list is not necessarily a tab
        // number.
        if (const TorvSetup::bmScene *scene = planScene(tab))
            plans.append(scene->uid);
    }
    // A failed write is logged by the writer; the page stays pending.
    if (!workstations.write(WorkstationFile::filePath(AppPaths::dataDir()), plans))
        return false;
    // Disabled buttons mean that nothing is pending; the next edit turns them on again through
    // enableSaveLoadARM.
    enableWidgets({ui->armSave, ui->armLoad}, false);
    return true;
}

void MainWindow::on_operatorAdd_clicked()
{
    OperatorsFile &o = operators;
    if (o.operatorNames.size() > lastEntryNumber - 1)
        return;
    // The four maps checked here are the ones on_operatorDel_clicked clears, and the two lists
    // have to stay in step.
    const quint8 number =
        smallestFreeNumber(o.operatorNames, o.operatorPasswords, o.operatorPriorities, o.operatorLevels);
    if (number == 0)
        return;
    o.operatorNames.insert(number, QStringLiteral("Оператор%1").arg(number));
    // Priority starts at an explicit 0, while password and level get no entry until they are set.
    o.operatorPriorities.insert(number, 0);
    bmOperator.update();
    enableSaveLoadOperator();
    for (int row = 0; row < bmOperator.rowCount(); ++row) {
        if (bmOperator.operatorAt(row) == number)
            editRow(ui->tableOperators, bmOperator.index(row, 0));
    }
}

void MainWindow::on_operatorDel_clicked()
{
    // The row names its operator through the table's own order (by name).
    const quint8 number = bmOperator.operatorAt(ui->tableOperators->currentIndex().row());
    if (number == 0)
        return;
    operators.operatorNames.remove(number);
    operators.operatorPasswords.remove(number);
    operators.operatorPriorities.remove(number);
    operators.operatorLevels.remove(number);
    bmOperator.update();
    enableSaveLoadOperator();
}

void MainWindow::on_accessOperatorAdd_clicked()
{
    addListRow(levelNameModel, levelNameList, ui->listAccessOperator, lastEntryNumber - 1);
    enableSaveLoadOperator();
}

void MainWindow::on_accessOperatorDel_clicked()
{
    const int row = ui->listAccessOperator->currentIndex().row();
    if (row < 0)
        return;
    // As with relay groups, a row that was never named exists in the model alone and is simply
    // dropped.
    if (row >= levelNameList.size()) {
        levelNameModel.setStringList(levelNameList);
        enableSaveLoadOperator();
        return;
    }
    const QString name = levelNameList.at(row);
    // The map is keyed by number, so the name is searched for among its values. If it is not
    // found, level stays 0, which is below firstOwnNumber, and nothing is deleted.
    quint8 level = 0;
    for (auto it = operators.levelNames.cbegin(); it != operators.levelNames.cend(); ++it) {
        if (it.value() == name) {
            level = it.key();
            break;
        }
    }
    if (level >= firstOwnNumber) {
        operators.levelNames.remove(level);
        levelNameList = operators.levelNames.values();
        // The map yields names in number order, so they are sorted before both the list and the
        // model take them; a row must mean the same level in each.
        std::sort(levelNameList.begin(), levelNameList.end());
        levelNameModel.setStringList(levelNameList);
        // Neither its operators nor a new level of its number keep what the deleted level granted.
        resetReferences(operators.operatorLevels, level);
        // The rights are held by the two trees, not by operators: on_operatorLoad_clicked moves
        // them there, so this is where they have to be dropped.
        dropLevel(bmAccessOperator.zoneRights, level);
        dropLevel(bmAccessOperatorRl.relayRights, level);
        dropLevel(bmAccessOperatorRl.readerRights, level);
        // Otherwise the trees would go on working with the number of the deleted level.
        bmAccessOperator.setCurrentLevel(RightsTree::noLevel);
        bmAccessOperatorRl.setCurrentLevel(RightsTree::noLevel);
        enableWidgets({ui->gBoxAccessOSH, ui->gBoxAccessORL, ui->treeAccessOperator, ui->treeAccessOperatorRl,
                       ui->accessOperatorDel},
                      false);
        bmOperator.update();
    }
    enableSaveLoadOperator();
}

// Changes the rights of the level last given to the tree by setCurrentLevel. No storing step
// follows, unlike for relay groups, because on_operatorSave_clicked reads the rights from the
// trees.
void MainWindow::allowForLevel(RightsTree &tree, QAbstractItemView *view, int mode)
{
    tree.setAllowed(view->selectionModel()->selectedRows(), mode);
    enableSaveLoadOperator();
}

void MainWindow::on_btnAccessOAllowArm_clicked()
{
    allowForLevel(bmAccessOperator, ui->treeAccessOperator, BmAccessOperator::AllowArming);
}

void MainWindow::on_btnAccessOAllowDArm_clicked()
{
    allowForLevel(bmAccessOperator, ui->treeAccessOperator, BmAccessOperator::AllowDisarming);
}

void MainWindow::on_btnAccessODenyArm_clicked()
{
    allowForLevel(bmAccessOperator, ui->treeAccessOperator, BmAccessOperator::DenyArming);
}

void MainWindow::on_btnAccessODenyDArm_clicked()
{
    allowForLevel(bmAccessOperator, ui->treeAccessOperator, BmAccessOperator::DenyDisarming);
}

void MainWindow::on_btnAccessOAllowRl_clicked()
{
    allowForLevel(bmAccessOperatorRl, ui->treeAccessOperatorRl, BmAccessOperatorRl::AllowControl);
}

void MainWindow::on_btnAccessODenyRl_clicked()
{
    allowForLevel(bmAccessOperatorRl, ui->treeAccessOperatorRl, BmAccessOperatorRl::DenyControl);
}

void MainWindow::on_btnPWD_clicked()
{
    // The password is typed twice, the second time without the first in sight, so that a slip of the
    // finger cannot lock the installer out at the next start; what changed is said, with when it counts.
    const QString title = QStringLiteral("Пароль на конфигуратор");
    const QString text = ui->lineEditPWD->text();
    // The password stays on the screen no longer than it takes to set it.
    ui->lineEditPWD->clear();
    // An empty field is a request to remove the password, or brings up a hint if none is set. An
    // empty hash stands for no password.
    if (text.isEmpty()) {
        if (configuratorPasswordHash.isEmpty()) {
            Dialogs::information(
                this, title,
                QStringLiteral("Пароль на конфигуратор не задан. Чтобы задать его, введите пароль "
                               "в поле \"Пароль на конфигуратор:\" и нажмите \"Задать\"."));
            return;
        }
        // No is the default button, so the password is removed only on an explicit Yes.
        if (Dialogs::question(this, title, QStringLiteral("Снять пароль на конфигуратор?"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
            return;
        configuratorPasswordHash.clear();
        enableSaveLoadOperator();
        Dialogs::information(
            this, title,
            QStringLiteral("Пароль на конфигуратор снят. Конфигуратор перестанет спрашивать его "
                           "при запуске, когда изменения будут сохранены."));
        return;
    }
    bool confirmed = false;
    const QString repeated =
        Dialogs::password(this, title, QStringLiteral("Повторите пароль на конфигуратор:"), &confirmed);
    // Cancelling the second entry leaves the present hash untouched and the page's pending state
    // as it was.
    if (!confirmed)
        return;
    if (repeated != text) {
        Dialogs::warning(this, title,
                         QStringLiteral("Пароли не совпадают. Пароль на конфигуратор не изменён, введите его "
                                        "снова."));
        return;
    }
    // The digest of the UTF-8 bytes is kept, not the text. Whatever compares a password with it
    // must use the same encoding and hash, or Cyrillic passwords would not match. It reaches the
    // file only with on_operatorSave_clicked.
    configuratorPasswordHash = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1);
    enableSaveLoadOperator();
    Dialogs::information(this, title,
                         QStringLiteral("Пароль на конфигуратор задан. Конфигуратор будет спрашивать его при "
                                        "запуске, когда изменения будут сохранены."));
}

bool MainWindow::on_operatorSave_clicked()
{
    // The file is put together in a copy: names, passwords, priorities and levels come from
    // operators, the rights from the trees and the hash from the window. The trees stay the one
    // place where rights are edited.
    OperatorsFile file = operators;
    file.zoneRights = bmAccessOperator.zoneRights;
    file.relayRights = bmAccessOperatorRl.relayRights;
    file.readerRights = bmAccessOperatorRl.readerRights;
    file.configuratorPasswordHash = configuratorPasswordHash;
    // A failed write is logged by the writer; the page stays pending.
    if (!file.write(OperatorsFile::filePath(AppPaths::dataDir())))
        return false;
    enableWidgets({ui->operatorSave, ui->operatorLoad}, false);
    return true;
}
