// The main window's access groups page: the group table, its panel and buttons, and the application of
// a group's parameters to its member keys.

#include "MainWindow.h"

#include "ui_MainWindow.h"

#include "AccessLevelInput.h"
#include "DataKeys.h"

#include <iterator>

void MainWindow::markGroupsChanged()
{
    groupsOnlyMoved = false;
    enableAll({ui->btnGroupSave, ui->btnGroupLoad}, true);
}

void MainWindow::markKeysChanged()
{
    keysOnlyMoved = false;
    enableAll({ui->btnKeySave, ui->btnKeyLoad}, true);
}

void MainWindow::clearGroupsPending()
{
    groupsOnlyMoved = false;
    enableAll({ui->btnGroupSave, ui->btnGroupLoad}, false);
}

void MainWindow::clearKeysPending()
{
    keysOnlyMoved = false;
    enableAll({ui->btnKeySave, ui->btnKeyLoad}, false);
}

void MainWindow::changeGroup(const QModelIndex &current, const QModelIndex &)
{
    const QModelIndex source = groupProxy.mapToSource(current);
    const DataKeys *keys = source.isValid() ? groupModel.storeOfColumn(source.column()) : nullptr;
    ui->gBoxFroup->setEnabled(keys != nullptr);
    if (!keys)
        return;
    const QString name = groupModel.groupAt(source.row());
    const QList<QWidget *> details{ui->cBoxGType, ui->cBoxGLocked, ui->cBoxGDate};
    const QList<QWidget *> period{ui->dateGEdit1, ui->dateGEdit2, ui->tBtnGDate1, ui->tBtnGDate2};
    const auto level = keys->groupLevels().constFind(name);
    if (level == keys->groupLevels().cend()) {
        // No access for the group's keys on this controller.
        ui->cBoxGLevel->setCurrentIndex(0);
        ui->cBoxGLocked->setChecked(false);
        ui->cBoxGDate->setChecked(false);
        for (QWidget *widget : details + period)
            widget->setEnabled(false);
        return;
    }

    // A named level is its item (after "Запрет"); an unnamed one is typed.
    const QMap<quint8, QString> &names = groupModel.levelTitles;
    const auto named = names.constFind(level.value());
    if (named != names.cend())
        ui->cBoxGLevel->setCurrentIndex(int(std::distance(names.cbegin(), named)) + 1);
    else
        ui->cBoxGLevel->setEditText(QString::number(level.value()));
    const quint8 type = keys->groupTypes().value(name);
    ui->cBoxGLocked->setChecked((type & DataKeys::typeBlocked) != 0);
    ui->cBoxGType->setCurrentIndex(DataKeys::typeIndex(type));
    const QDate start = keys->groupStarts().value(name);
    if (start.isValid()) {
        ui->dateGEdit1->setDate(start);
        ui->dateGEdit2->setDate(keys->groupEnds().value(name));
    }
    ui->cBoxGDate->setChecked(start.isValid());
    for (QWidget *widget : period)
        widget->setEnabled(start.isValid());
    for (QWidget *widget : details)
        widget->setEnabled(true);
}

void MainWindow::reselectGroup()
{
    // The panel shows the current cell anew. (Moving the current index away and back would also
    // close an editor whose commit brought us here.)
    changeGroup(ui->tViewGroup->currentIndex(), QModelIndex());
}

void MainWindow::resortGroups(int column)
{
    if (groupProxy.sortColumn() != column)
        return;
    const Qt::SortOrder order = groupProxy.sortOrder();
    groupProxy.sort(-1, order);
    groupProxy.sort(column, order);
}

void MainWindow::slotRenameGroup(const QString &oldName, const QString &newName)
{
    resortGroups(0);
    reselectGroup();
    bool members = false;
    for (auto it = keyModel.keyGroups.begin(); it != keyModel.keyGroups.end(); ++it) {
        if (it.value() == oldName) {
            it.value() = newName;
            members = true;
        }
    }
    if (members) {
        keyModel.update2();
        markKeysChanged();
    }
    markGroupsChanged();
}

void MainWindow::slotChangeGroup(uchar column)
{
    resortGroups(column);
    reselectGroup();
    markGroupsChanged();
}

void MainWindow::on_btnAddGroup_clicked()
{
    const QString name = QStringLiteral("Группа %1").arg(groupModel.rowCount() + 1);
    groupModel.addGroup(name);
    // The user names the group at once (an existing group of that name is opened instead).
    const QModelIndex cell = groupProxy.mapFromSource(groupModel.index(groupModel.rowOf(name), 0));
    ui->tViewGroup->setCurrentIndex(cell);
    ui->tViewGroup->edit(cell);
    markGroupsChanged();
}

void MainWindow::on_btnRmGroup_clicked()
{
    QStringList removed;
    const QModelIndexList cells = ui->tViewGroup->selectionModel()->selectedIndexes();
    for (const QModelIndex &cell : cells) {
        const QString name = groupModel.groupAt(groupProxy.mapToSource(cell).row());
        if (!name.isEmpty() && !removed.contains(name))
            removed << name;
    }
    groupModel.removeGroups(removed);
    // The members keep their access in every controller but leave the group: a key list load would
    // otherwise apply a group no controller defines and remove them everywhere.
    for (auto it = keyModel.keyGroups.begin(); it != keyModel.keyGroups.end();) {
        if (removed.contains(it.value()))
            it = keyModel.keyGroups.erase(it);
        else
            ++it;
    }
    keyModel.update2();
    markKeysChanged();
    markGroupsChanged();
}

void MainWindow::on_btnChangeGroup_clicked()
{
    // A number gives the level; any other text ("Запрет") takes the group's access away.
    const std::optional<qint64> number = AccessLevelInput::selectorNumber(ui->cBoxGLevel->currentText());
    quint8 level = 0;
    if (number && !AccessLevelInput::takeLevel(*number, &level))
        return;
    // A selector without a current item gives a main key.
    const quint8 type =
        DataKeys::typeByte(quint8(qMax(0, ui->cBoxGType->currentIndex())), ui->cBoxGLocked->isChecked());
    const bool period = ui->cBoxGDate->isChecked();
    const QDate start = period ? ui->dateGEdit1->date() : QDate();
    const QDate end = period ? ui->dateGEdit2->date() : QDate();

    QMap<quint8, DataKeys *> stores;
    QStringList names;
    const QModelIndexList cells = ui->tViewGroup->selectionModel()->selectedIndexes();
    for (const QModelIndex &cell : cells) {
        const QModelIndex source = groupProxy.mapToSource(cell);
        DataKeys *keys = groupModel.storeOfColumn(source.column());
        const QString name = groupModel.groupAt(source.row());
        if (!keys || name.isEmpty())
            continue;
        if (number)
            keys->setGroup(name, level, type, start, end);
        else
            keys->removeGroup(name);
        stores.insert(keys->address(), keys);
        if (!names.contains(name))
            names << name;
    }
    if (stores.isEmpty())
        return;

    // The members take the group's new parameters, or leave the controllers that no longer admit it.
    for (auto it = keyModel.keyGroups.cbegin(); it != keyModel.keyGroups.cend(); ++it) {
        if (!names.contains(it.value()))
            continue;
        for (DataKeys *keys : std::as_const(stores))
            keys->applyGroup(it.key(), it.value());
    }
    for (DataKeys *keys : std::as_const(stores))
        keys->compare();
    groupModel.update2();
    keyModel.update2();
    reselectGroup();
    markGroupsChanged();
    markKeysChanged();
}

void MainWindow::on_btnGroupSave_clicked()
{
    saveGroups();
}

bool MainWindow::saveGroups()
{
    clearGroupsPending();
    if (groupModel.save())
        return true;
    // Still unsaved: a file that could not be written keeps the buttons.
    markGroupsChanged();
    return false;
}

void MainWindow::on_btnGroupLoad_clicked()
{
    clearGroupsPending();
    groupModel.load();
    changeGroup(ui->tViewGroup->currentIndex(), QModelIndex());
}

void MainWindow::on_cBoxGDate_toggled(bool checked)
{
    enableAll({ui->dateGEdit1, ui->dateGEdit2, ui->tBtnGDate1, ui->tBtnGDate2}, checked);
}

void MainWindow::on_cBoxGLevel_currentIndexChanged(int index)
{
    enableAll({ui->cBoxGType, ui->cBoxGLocked, ui->cBoxGDate}, index > 0);
}

void MainWindow::on_tBtnGDate1_clicked()
{
    openCalendar(3, ui->dateGEdit1->date());
}

void MainWindow::on_tBtnGDate2_clicked()
{
    openCalendar(4, std::max(ui->dateGEdit2->date(), QDate::currentDate()));
}
