// The event and alarm journal views: the events tab's console choice, filter and report types with
// their counters, the duty table's columns, rows followed onto plans and between the tables, the
// export and copy of selected rows, a plan unit's events, and current alarms moved to the archive.

#include "MainWindow.h"

#include "Dialogs.h"
#include "EventExport.h"
#include "Logging.h"
#include "PackedDateTime.h"
#include "StayAtEnd.h"
#include "VadazCAlarms.h"
#include "VadazCEvents.h"
#include "VadazCPKU.h"
#include "VadazClient.h"
#include "VadazSEvents.h"
#include "VadazStatic.h"
#include "bmAlarmEvents.h"
#include "bmAlarmInfo.h"
#include "bmAlarmsProxy.h"
#include "bmEvents.h"
#include "bmEventsProxy.h"
#include "ui_MainWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMenu>
#include <QSettings>

namespace {

// Report types 1 to 4 put this code into codeFilter; type 0 takes its code from the event box
// instead.
constexpr quint8 keyEventCode = 32;
// More rows than this and the filter reports its progress.
constexpr int progressRows = 100000;

// The leading word of a list entry ("12 Склад" -> "12").
QString firstWord(const QString &text)
{
    // A text without a space comes back whole, and one that starts with a space gives an empty
    // string, which callers read as no number.
    return text.section(QLatin1Char(' '), 0, 0);
}

// A number of the filter lists when its low byte is not 0, read capped at 65536 (so 256 and 512 are
// no condition); 0 for a text that is no number.
uint numberWithLowByte(const QString &text)
{
    // The cap works together with the low byte test: 70001 becomes 65536, whose low byte is 0, and
    // so yields 0. 300 is 0x12C with low byte 44 and is returned whole, so a caller that narrows
    // it to quint8 keeps 44.
    bool ok = false;
    const uint value = qMin(text.trimmed().toUInt(&ok), 65536u);
    return ok && (value & 0xFF) != 0 ? value : 0;
}

// The operator's earlier choice does not survive the refill, so a caller that wants an entry
// selected has to set it afterwards.
void fill(QComboBox *box, const QStringList &entries)
{
    box->clear();
    box->addItems(entries);
}

} // namespace

// --- The console choice of the events tab.

void MainWindow::fillFilterLists(quint16 key)
{
    if (!consoles)
        return;
    fill(ui->comboBoxFG_USER, consoles->userFilterList(key));
    fill(ui->comboBoxFG_PART, consoles->partFilterList(key));
    fill(ui->comboBoxFG_DEVICE, consoles->deviceFilterList(key));
    fill(ui->cBoxFG_Rd, consoles->readerFilterList(key));
}

void MainWindow::pkuListEventChanged(const QModelIndex &current, const QModelIndex &)
{
    // A cleared selection reports an invalid index with row -1; the console chosen before then
    // stays in force.
    if (current.row() < 0 || !eventsTabSource)
        return;
    // The source is switched before the lists are filled, because currentKey() below has to name
    // the console just selected. Row 0 is the entry above the single consoles, which is why
    // slotChangeInfo selects a console's position plus one.
    eventsTabSource->selectConsole(current.row());
    ui->tableAllEvents->scrollToBottom();
    fillFilterLists(eventsTabSource->currentKey());
}

void MainWindow::updateCBoxUser(ushort key, ushort)
{
    if (!eventsTabSource || !consoles)
        return;
    // Key 0 means every console is shown, so news from any of them refills the list. With one
    // console chosen, only news for that key does, and the operator's choice in the box is not
    // lost to the others.
    const quint16 chosen = eventsTabSource->currentKey();
    if (chosen != 0 && key != chosen)
        return;
    fill(ui->comboBoxFG_USER, consoles->userFilterList(chosen));
}

// --- A plan unit's events.

void MainWindow::slotChangeInfo(ushort key, ushort number, int kind)
{
    // With the events tab switched off there is no page to lead the operator to, so the filter is
    // left untouched.
    if (!ui->checkBoxTabEvents->isChecked() || !consoles || !eventsTabSource)
        return;
    // An index that is already current emits no signal, so this line alone would not clear an
    // earlier filter when the report type is 0 already. The explicit reset below covers that case.
    ui->cBoxTReport->setCurrentIndex(0);
    on_buttonDefaultFilter_clicked();
    // The console has to be chosen before any filter box is set, because pkuListEventChanged
    // refills those boxes and drops their choices. A key that is not in the list gives -1 and
    // leaves the console as it is.
    const int position = int(eventsTabSource->keys().indexOf(key));
    if (!ui->viewListPkuE->isHidden() && consoles->console(key) && position >= 0)
        ui->viewListPkuE->selectRow(position + 1);

    // Kinds 0 to 2 are a loop, a relay and a reader, in the order of the array below. Their number
    // holds the device address in the high byte and the unit in the low one: 0x0305 is unit 5 of
    // device 3.
    if (kind >= 0 && kind <= 2) {
        QRadioButton *unitKind[] = {ui->radioButtonFG_USH, ui->radioButtonFG_URL, ui->radioButtonFG_URD};
        unitKind[kind]->setChecked(true);
        ui->spinBoxFG_UNIT->setValue(number & 0xFF);
    }
    // Kind 3 is a partition, whose number is compared whole with the leading number of each entry.
    // The position found is used as the box's index, so the box must hold the same list in the
    // same order; no match falls back to entry 0.
    if (kind == 3) {
        const QStringList parts = consoles->partFilterList(key);
        const QString wanted = QString::number(number);
        int index = 0;
        for (int i = 0; i < parts.size(); ++i) {
            if (firstWord(parts.at(i)) == wanted) {
                index = i;
                break;
            }
        }
        ui->comboBoxFG_PART->setCurrentIndex(index);
    } else {
        // Kind 4 is a device and its number is the address itself; the other kinds carry it in the
        // high byte, so 0x0305 looks for the entry that begins with "3". Address 0 is not searched
        // for and takes entry 1.
        const quint16 address = kind == 4 ? number : quint16(number >> 8);
        int index = 0;
        if (address == 0) {
            index = 1;
        } else {
            const QStringList devices = consoles->deviceFilterList(key);
            const QString wanted = QString::number(address);
            for (int i = 0; i < devices.size(); ++i) {
                if (firstWord(devices.at(i)) == wanted) {
                    index = i;
                    break;
                }
            }
        }
        ui->comboBoxFG_DEVICE->setCurrentIndex(index);
    }
    // The boxes set above have no effect until the filter is applied, and the page is brought to
    // the front only after that, already filtered.
    on_buttonSetFilter_clicked();
    ui->tabWidget->setCurrentWidget(ui->tabEvents);
}

// --- Filter and report types.

void MainWindow::on_cBoxTReport_currentIndexChanged(int index)
{
    // slotChangeInfo and the operator can both ask for the type already in force; the criteria
    // entered for it are then kept.
    if (index == reportType)
        return;
    reportType = index;
    on_buttonDefaultFilter_clicked();
    // An index outside the table would read past its rows. The type is stored all the same, and
    // readFilterCriteria then applies nothing but the dates.
    if (index < 0 || index > 4)
        return;
    // Panels: groups, date, partition and address, person, event, unit, access zone, reader.
    static const bool shown[5][8] = {{true, true, true, true, true, true, false, false},
                                     {false, true, false, true, false, false, false, false},
                                     {false, true, false, false, false, false, false, true},
                                     {false, true, false, false, false, false, true, false},
                                     {false, true, false, false, false, false, true, false}};
    // The order has to match the columns of the table above. Types 3 and 4 show the same panels
    // because they differ only in followExit.
    QWidget *panels[] = {ui->widgetFilter1, ui->widgetFilter2, ui->widgetFilter3, ui->widgetFilter4,
                         ui->widgetFilter5, ui->widgetFilter6, ui->widgetFilter7, ui->widgetFilter8};
    for (int i = 0; i < 8; ++i)
        panels[i]->setVisible(shown[index][i]);
}

QList<QCheckBox *> MainWindow::groupBoxes() const
{
    // A box's position in this list is its bit number in groupFilter, as readFilterCriteria sets
    // it, so moving an entry changes which group of events a box lets through.
    return {ui->checkBoxFG_NOGROUP, ui->checkBoxFG_FIRES, ui->checkBoxFG_ALARM,   ui->checkBoxFG_FAULT,
            ui->checkBoxFG_PARMD,   ui->checkBoxFG_SARMD, ui->checkBoxFG_SERVICE, ui->checkBoxFG_TECHNO,
            ui->checkBoxFG_ACCESS,  ui->checkBoxFG_RELAY};
}

void MainWindow::on_checkBoxFG_All_toggled(bool checked)
{
    // This box and checkBoxFG_ONLYALARMS exclude each other. Unchecking the other one first lets
    // its handler enable the group boxes before they are checked here. The two handlers cannot
    // call each other endlessly, since each acts on the other only when it is being checked.
    if (checked)
        ui->checkBoxFG_ONLYALARMS->setChecked(false);
    for (QCheckBox *box : groupBoxes())
        box->setChecked(checked);
}

void MainWindow::on_checkBoxFG_ONLYALARMS_toggled(bool checked)
{
    // Unchecking the common box also unchecks every group box through its handler, so the groups
    // are empty as well as disabled while only alarms are wanted.
    if (checked)
        ui->checkBoxFG_All->setChecked(false);
    for (QCheckBox *box : groupBoxes())
        box->setEnabled(!checked);
}

void MainWindow::on_checkBoxFG_DATE_toggled(bool checked)
{
    // The range comes from the index of all consoles, not from the console chosen, and is widened
    // to whole days. A first record on the 3rd at 12:30 and a last one on the 5th at 08:00 give
    // the 3rd 00:00:00 to the 5th 23:59:59. With an empty journal the fields keep their values.
    const int rows = eventIndex ? eventIndex->count() : 0;
    if (checked && rows > 0) {
        ui->dateTimeEditFG_B->setDateTime(
            QDateTime(unpackDateTime(eventIndex->date(0)).date(), QTime(0, 0, 0)));
        ui->dateTimeEditFG_E->setDateTime(
            QDateTime(unpackDateTime(eventIndex->date(rows - 1)).date(), QTime(23, 59, 59)));
    }
    // The casts give the braced list a single element type, which the range loop needs to deduce
    // it from different widget classes.
    for (QWidget *widget :
         {static_cast<QWidget *>(ui->dateTimeEditFG_B), static_cast<QWidget *>(ui->dateTimeEditFG_E),
          static_cast<QWidget *>(ui->toolDateBegin), static_cast<QWidget *>(ui->toolDateEnd)})
        widget->setEnabled(checked);
}

void MainWindow::on_toolDateBegin_clicked()
{
    // Records which field the calendar was opened for, 0 for the beginning and 1 for the end,
    // since both buttons share one calendar window.
    calendarTarget = 0;
    calendarWindow.popUp(ui->dateTimeEditFG_B, ui->dateTimeEditFG_B->date());
}

void MainWindow::on_toolDateEnd_clicked()
{
    calendarTarget = 1;
    calendarWindow.popUp(ui->dateTimeEditFG_E, ui->dateTimeEditFG_E->date());
}

void MainWindow::showEventsTableModel(QAbstractItemModel *model)
{
    // Asking again for the model already shown must not disturb the selection or add a second
    // connection to it.
    if (ui->tableAllEvents->model() == model)
        return;
    showModel(ui->tableAllEvents, model);
    // The row following and the auto-scroll go with the model shown.
    connect(ui->tableAllEvents->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &MainWindow::currentAllEventChanged);
    // The scroll connection is tied to one model's rowsInserted, so it has to be dropped and made
    // again for the new model.
    on_checkBoxAutoScrolAllEvents_toggled(ui->checkBoxAutoScrolAllEvents->isChecked());
}

void MainWindow::readFilterCriteria()
{
    // Expects resetFilters() to have run just before: each report type writes only its own
    // criteria, and the others must stand at their defaults or a condition of the previous filter
    // would stay in force.
    bmEventsProxy &filter = *eventsFilter;
    switch (reportType) {
    case 0: {
        const QList<QCheckBox *> boxes = groupBoxes();
        for (int g = 0; g < boxes.size(); ++g)
            filter.groupFilter.setBit(g, boxes.at(g)->checkState() != Qt::Unchecked);
        filter.onlyAlarms = ui->checkBoxFG_ONLYALARMS->isChecked();
        bool ok = false;
        // A text with no leading number, or with one above 65535, leaves the partition at 0.
        const uint part = firstWord(ui->comboBoxFG_PART->currentText()).toUInt(&ok);
        filter.partFilter = ok && part < 65536 ? quint16(part) : 0;
        const QString device = firstWord(ui->comboBoxFG_DEVICE->currentText());
        // Address 0 is taken by the console itself, so a choice without a usable number is written
        // as 255. Otherwise the low byte is kept: 258 becomes 2, while 256 has low byte 0 and
        // gives 255.
        if (device == QStringLiteral("ПКУ")) {
            filter.deviceFilter = 0;
        } else {
            const uint address = device.toUInt(&ok);
            filter.deviceFilter = ok && address < 65536 && (address & 0xFF) != 0 ? quint8(address) : 255;
        }
        const QString eventName = ui->comboBoxFG_EVENT->currentText();
        // The box holds only the event's text, so its code is looked up by that text. The map runs
        // in rising order of codes, so the lowest code wins where two share a text; a text that
        // matches none leaves 0.
        filter.codeFilter = 0;
        const QMap<quint8, QString> &names = VadazStatic::nameTables.eventTexts;
        for (auto it = names.cbegin(); it != names.cend(); ++it) {
            if (it.value() == eventName) {
                filter.codeFilter = it.key();
                break;
            }
        }
        filter.unitKind = ui->radioButtonFG_USH->isChecked()   ? bmEventsProxy::loopUnit
                          : ui->radioButtonFG_URL->isChecked() ? bmEventsProxy::relayUnit
                          : ui->radioButtonFG_URD->isChecked() ? bmEventsProxy::readerUnit
                                                               : 0;
        filter.unitFilter = quint8(ui->spinBoxFG_UNIT->value() & 0xFF);
        // Entry 0 and an empty box (-1) set no person, so userFilter stays as the reset left it.
        if (ui->comboBoxFG_USER->currentIndex() >= 1)
            filter.userFilter = ui->comboBoxFG_USER->currentText();
        break;
    }
    case 1:
        filter.codeFilter = keyEventCode;
        if (ui->comboBoxFG_USER->currentIndex() >= 1)
            filter.userFilter = ui->comboBoxFG_USER->currentText();
        break;
    case 2: {
        filter.codeFilter = keyEventCode;
        const QString reader = firstWord(ui->cBoxFG_Rd->currentText());
        if (!reader.isEmpty()) {
            // The entry begins with a device and a reader number, so "2/5" sets device 2 and unit
            // 5. Without a slash the first and last parts are the same piece, and one number would
            // fill both. A part that numberWithLowByte turns into 0 sets no condition.
            const QStringList parts = reader.split(QLatin1Char('/'));
            if (const uint device = numberWithLowByte(parts.constFirst()))
                filter.deviceFilter = quint8(device);
            if (const uint number = numberWithLowByte(parts.constLast())) {
                filter.unitFilter = quint8(number);
                filter.unitKind = bmEventsProxy::readerUnit;
            }
        }
        break;
    }
    case 3:
    case 4:
        filter.codeFilter = keyEventCode;
        filter.accessZoneFilter = quint16(ui->spinBoxFG_ZONE->value());
        // The only difference between the two access zone reports.
        filter.followExit = reportType == 4;
        break;
    default:
        break;
    }
    // The dates apply to every report type, which is why they are read after the switch.
    filter.dateFilterOn = ui->checkBoxFG_DATE->isChecked();
    filter.dateFrom = filter.dateFilterOn ? packDateTime(ui->dateTimeEditFG_B->dateTime()) : 0;
    filter.dateTo = filter.dateFilterOn ? packDateTime(ui->dateTimeEditFG_E->dateTime()) : 0;
}

void MainWindow::on_buttonSetFilter_clicked()
{
    if (!eventsFilter || !eventsTabModel)
        return;
    QElapsedTimer stopwatch;
    stopwatch.start();
    filterActive = true;
    // The table goes back to the plain model before the filter is taken apart, so it never shows a
    // proxy whose source is being removed. With no source attached, the criteria can then be
    // changed one by one without a new filter run for each.
    showEventsTableModel(eventsTabModel);
    eventsFilter->setSourceModel(nullptr);
    eventsFilter->resetFilters();
    readFilterCriteria();

    ui->filterProgress->setVisible(true);
    // The progress values have to be in place before the source is attached, because that is when
    // the rows go through the filter. 100000 rows still run without progress reports; 100001 turn
    // them on.
    eventsFilter->progressTotal = eventIndex ? eventIndex->count() : 0;
    eventsFilter->progressOn = eventsFilter->progressTotal > progressRows;
    eventsFilter->setSourceModel(eventsTabModel);
    showEventsTableModel(eventsFilter);
    ui->filterProgress->setVisible(false);

    updateEventsStatistics();
    ui->tableAllEvents->scrollToBottom();
    ui->labelEFWorkTime->setText(QStringLiteral("%1 мс").arg(stopwatch.elapsed()));
}

void MainWindow::on_buttonDefaultFilter_clicked()
{
    QElapsedTimer stopwatch;
    stopwatch.start();
    // Cleared before the model is switched, so that row handlers running in between no longer
    // translate row numbers through the filter.
    filterActive = false;
    // Unchecked and checked again, so that every group box follows.
    ui->checkBoxFG_All->setChecked(false);
    // Checking it also unchecks checkBoxFG_ONLYALARMS, whose handler enables the group boxes
    // again.
    ui->checkBoxFG_All->setChecked(true);
    ui->checkBoxFG_DATE->setChecked(false);
    for (QComboBox *box :
         {ui->comboBoxFG_PART, ui->comboBoxFG_DEVICE, ui->comboBoxFG_USER, ui->comboBoxFG_EVENT})
        box->setCurrentIndex(0);
    ui->radioButtonFG_UNO->setChecked(true);
    // The table leaves the filter first and the filter loses its source afterwards, the same order
    // as when a filter is applied.
    if (eventsTabModel)
        showEventsTableModel(eventsTabModel);
    if (eventsFilter)
        eventsFilter->setSourceModel(nullptr);
    updateEventsStatistics();
    ui->tableAllEvents->scrollToBottom();
    ui->labelEFWorkTime->setText(QStringLiteral("%1 мс").arg(stopwatch.elapsed()));
}

// --- Counters and display options.

void MainWindow::on_checkBoxAutoScrolAllEvents_toggled(bool checked)
{
    // Without this, each call from showEventsTableModel would leave the connection to the previous
    // model alive. Disconnecting an empty handle does nothing.
    disconnect(autoScroll);
    if (StayAtEnd *keeper = StayAtEnd::of(ui->tableAllEvents))
        keeper->setOn(checked);
    if (checked && ui->tableAllEvents->model())
        autoScroll = connect(ui->tableAllEvents->model(), &QAbstractItemModel::rowsInserted,
                             ui->tableAllEvents, &QAbstractItemView::scrollToBottom);
}

void MainWindow::on_checkBoxShowTime2_toggled(bool checked)
{
    if (eventsTabModel)
        eventsTabModel->setShowStoredTime(checked);
}

void MainWindow::on_namePKUinEvents_toggled(bool checked)
{
    // The three models are built separately and each may still be absent, so each is tested on its
    // own.
    if (eventsTabModel)
        eventsTabModel->setShowDescription(checked);
    if (dutyTabModel)
        dutyTabModel->setShowDescription(checked);
    if (alarmsModel)
        alarmsModel->setShowDescription(checked);
}

void MainWindow::on_btnReorder_clicked()
{
    if (eventIndex)
        eventIndex->reorder();
    if (alarmIndex)
        alarmIndex->reorder();
}

// --- Rows followed.

void MainWindow::clearAlarmSelections()
{
    ui->tableAlarmsC->clearSelection();
    ui->tableAlarmsT->clearSelection();
}

void MainWindow::currentAllEventChanged(const QModelIndex &current, const QModelIndex &)
{
    // Moving with the keyboard emits no click, so the change of the current row runs the same
    // code. When a click causes both, the second run only repeats the same selection.
    on_tableAllEvents_clicked(current);
}

void MainWindow::on_tableAllEvents_clicked(const QModelIndex &index)
{
    clearAlarmSelections();
    if (!eventsTabSource || !eventIndex || !dutyTabModel || !ui->tableEvents->selectionModel())
        return;
    // A row on the screen is a row of the journal only while no filter is shown; otherwise the
    // filter translates it. An invalid index ends as -1 either way.
    const int row = filterActive && eventsFilter ? eventsFilter->mapToSource(index).row() : index.row();
    // The duty table shows every console: a record of one console's journal is found by its console
    // and record number there.
    const quint16 chosen = eventsTabSource->currentKey();
    // With all consoles shown, the row is already the merged one. With console 0x0203 chosen, row
    // 7 is that console's record 7, and rowOf finds where it stands among the records of all
    // consoles.
    const int merged = row < 0 ? -1 : chosen == 0 ? row : eventIndex->rowOf(chosen, row);
    QItemSelectionModel *selection = ui->tableEvents->selectionModel();
    if (merged < 0) {
        selection->clearSelection();
        return;
    }
    // Only the selection changes, not the current index, so currentEventChanged does not run and
    // the plans are not moved by following a row here.
    selection->select(dutyTabModel->index(merged, 0),
                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void MainWindow::currentEventChanged(const QModelIndex &current, const QModelIndex &)
{
    on_tableEvents_clicked(current);
}

void MainWindow::on_tableEvents_clicked(const QModelIndex &index)
{
    clearAlarmSelections();
    if (!eventIndex || index.row() < 0)
        return;
    // The duty table shows the merged index without a filter, so its row number can be used
    // directly.
    showRowUnit(eventIndex, eventIndex->consoleKeyAt(index.row()), index.row());
}

void MainWindow::currentAlarmCChanged(const QModelIndex &current, const QModelIndex &)
{
    on_tableAlarmsC_clicked(current);
}

void MainWindow::currentAlarmTChanged(const QModelIndex &current, const QModelIndex &)
{
    on_tableAlarmsT_clicked(current);
}

// --- Columns of the duty table.

void MainWindow::on_tableEvents_customContextMenuRequested(const QPoint &position)
{
    // The order has to follow the table's columns: the position of a title is the column its menu
    // entry hides or shows.
    static const char *const titles[] = {"Дата",     "Время",  "Событие", "Раздел",  "Зона",
                                         "Описание", "ПК/ПКУ", "Прибор",  "Хозорган"};
    QMenu menu(this);
    QList<QAction *> entries;
    for (int column = 0; column < 9; ++column) {
        QAction *entry = menu.addAction(QString::fromUtf8(titles[column]));
        entry->setCheckable(true);
        entry->setChecked(!ui->tableEvents->isColumnHidden(column));
        entries.append(entry);
    }
    QAction *chosen = Dialogs::popupMenu(&menu, ui->tableEvents->viewport()->mapToGlobal(position));
    // A menu closed without a choice gives a null action, which is not in the list, so the result
    // is -1.
    const int column = int(entries.indexOf(chosen));
    if (column < 0)
        return;
    // The state is read from the table and not from the entry, because choosing a checkable entry
    // has already flipped its check mark.
    const bool hide = !ui->tableEvents->isColumnHidden(column);
    ui->tableEvents->setColumnHidden(column, hide);
    // A set bit means a hidden column. An array that is empty or too short grows to 16 bits, which
    // covers the nine columns; the added bits are 0, so those columns count as shown.
    if (columnStates.size() <= column)
        columnStates.resize(16);
    columnStates.setBit(column, hide);
    layout->setValue(QStringLiteral("ColumnState"), columnStates);
    layout->sync();
}

// --- Export and copy of selected rows.

QList<int> MainWindow::selectedEventRows() const
{
    QList<int> rows;
    const QItemSelectionModel *selection = ui->tableAllEvents->selectionModel();
    if (!selection)
        return rows;
    rows = EventExport::selectedRowNumbers(*selection);
    // The rows returned are always rows of the chosen journal, as the export reads them. They are
    // translated only when the selection really belongs to the filter, since the filter can map
    // only its own indexes.
    if (filterActive && eventsFilter && selection->model() == eventsFilter) {
        for (int &row : rows)
            row = eventsFilter->mapToSource(eventsFilter->index(row, 0)).row();
    }
    return rows;
}

void MainWindow::on_pushButtonESave_clicked()
{
    VadazIEvents *journal = eventsTabSource ? eventsTabSource->source() : nullptr;
    const QList<int> rows = selectedEventRows();
    if (!journal || rows.isEmpty())
        return;
    QString chosenFilter;
    const QString typed = Dialogs::saveFileName(
        this, QStringLiteral("Сохранить выделенные строки в файл"), QString(),
        QStringLiteral("Таблица (Windows-1251 *.csv);;Таблица (UTF-8 *.csv)"), &chosenFilter);
    if (typed.isEmpty())
        return;
    const QString name = EventExport::csvFileName(typed);
    // The dialog asked before replacing the name typed; the name with ".csv" added is asked about here.
    if (name != typed && QFileInfo::exists(name) &&
        Dialogs::question(this, QStringLiteral("Сохранить выделенные строки в файл"),
                          QStringLiteral("Файл %1 уже существует. Заменить его?").arg(name),
                          QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    // The encoding is recognised by the text of the chosen file type, so the marker must stay in
    // step with the list given to the dialog. Anything else is written as Windows-1251.
    const bool utf8 = chosenFilter.contains(QStringLiteral("UTF-8"));
    QString error;
    switch (EventExport::saveCsv(name, *journal, rows, utf8, &error)) {
    case EventExport::Save::Saved:
        break;
    case EventExport::Save::NotOpened:
        Dialogs::critical(this, QStringLiteral("Ошибка!"),
                          QStringLiteral("Ошибка при открытии файла: %1").arg(name));
        break;
    case EventExport::Save::NotWritten:
        // The cause goes to the log, while the operator is told only which file failed.
        qCWarning(torvWarnings, "[MainWindow] %s не записан: %s", qUtf8Printable(name),
                  qUtf8Printable(error));
        Dialogs::critical(this, QStringLiteral("Ошибка!"),
                          QStringLiteral("Ошибка при записи файла: %1").arg(name));
        break;
    }
}

void MainWindow::on_pushButtonECBoard_clicked()
{
    VadazIEvents *journal = eventsTabSource ? eventsTabSource->source() : nullptr;
    const QList<int> rows = selectedEventRows();
    if (!journal || rows.isEmpty())
        return;
    // The times are copied in the form the table currently shows them.
    QGuiApplication::clipboard()->setText(
        EventExport::clipboardText(*journal, rows, ui->checkBoxShowTime2->isChecked()),
        QClipboard::Clipboard);
}

// --- Current alarms to the archive.

void MainWindow::on_btnRemoveArch_clicked()
{
    // The selection of the current alarms counts only while their page is in front; a selection
    // left on a hidden page must not be archived.
    if (ui->tabAlarms2->currentWidget() != ui->tabAlarmC || !currentAlarmsFilter || !alarmIndex ||
        !ui->tableAlarmsC->selectionModel())
        return;
    const QModelIndexList selected = ui->tableAlarmsC->selectionModel()->selectedRows(0);
    QSet<int> archived;
    for (const QModelIndex &index : selected) {
        const int row = currentAlarmsFilter->mapToSource(index).row();
        const quint16 key = alarmIndex->consoleKeyAt(row);
        const int record = alarmIndex->eventIndex(row);
        // The high byte of a console key is the server and the low byte the console on it: 0x0203
        // is console 3 of server 2.
        VadazClient *link = clients.value(quint8(key >> 8));
        // A row whose server cannot be reached stays where it is (its link tells the operator so).
        if (row < 0 || record < 0 || !link ||
            !link->markAlarmTreated(quint8(key & 0xFF), record, treatedRecord(key, record)))
            continue;
        // Rows of alarmIndex are collected, not rows of the filtered table, because
        // selectedAlarm() below is compared with them.
        archived.insert(row);
        ui->tableAlarmsC->selectRow(index.row() - 1);
    }
    // The details of an alarm that went to the archive are no longer the current alarm's.
    if (alarmInfoModel && archived.contains(alarmInfoModel->selectedAlarm())) {
        // -1 stands for no alarm. chosenAlarm is emptied together with it so that both agree that
        // nothing is chosen.
        alarmInfoModel->setSelectedAlarm(-1);
        chosenAlarm = {};
    }
}
