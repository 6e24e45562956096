// The main window's key tab: the key editing panel of the current cell, the reactions to the key
// table's edits (re-sorting, a changed code, Ctrl+C), the key list's operations (add, remove, find,
// descriptive texts, the note column) and files, and the key holders' photographs.

#include "MainWindow.h"

#include "ui_MainWindow.h"

#include "AccessLevelInput.h"
#include "AppPaths.h"
#include "DataKeys.h"
#include "Dialogs.h"
#include "KeyCode.h"
#include "KeyFiles.h"
#include "KeyPhoto.h"
#include "KeyRecord.h"
#include "PlanPaths.h"

#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QSettings>

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

namespace {

const QString placeholderCode = QStringLiteral("0000000000000000");
const QString fileOpenPathKey = QStringLiteral("fileOpenPath");
const QString dateFormat = QStringLiteral("dd.MM.yyyy");

void report(const QString &text)
{
    qInfo("%s", qUtf8Printable(text));
}

// The key's values on one side: what the controller held when read, or what the program wants.
struct KeySide
{
    bool present = false;
    quint8 level = 0;
    quint8 type = 0;
    QDate start;
    QDate end;
};

KeySide deviceSide(const DataKeys &keys, const QByteArray &code)
{
    KeySide side;
    const int record = keys.deviceRecordOf(code);
    if (record < 0 || !keys.deviceActiveKeys().contains(code))
        return side;
    side.present = true;
    side.level = keys.deviceLevels().value(record);
    side.type = keys.deviceTypes().value(record);
    side.start = keys.deviceStarts().value(record);
    side.end = keys.deviceEnds().value(record);
    return side;
}

KeySide programSide(const DataKeys &keys, const QByteArray &code)
{
    KeySide side;
    const DataKeys::ProgramKey *key = keys.programKey(code);
    if (!key)
        return side;
    side.present = true;
    side.level = key->level;
    side.type = key->type;
    side.start = key->start;
    side.end = key->end;
    return side;
}

constexpr quint8 typeCodeMask = 0x07;

} // namespace

void MainWindow::setUpKeyTab()
{
    connect(&keyModel, &BmKEY::signalRenameKey, this, &MainWindow::slotRenameKey);
    connect(&keyModel, &BmKEY::signalChange, this, &MainWindow::slotChangeKey);
    connect(ui->tViewKey->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &MainWindow::changeKey);
    ui->tViewKey->installEventFilter(this);
    // The key cells' editor closes after its commit: a key added with "+" that got no code of its own
    // (the entry refused or cancelled) is taken out again.
    connect(&backgroundDelegate, &QAbstractItemDelegate::closeEditor, this, &MainWindow::dropUnnamedKey,
            Qt::QueuedConnection);
    // A controller keeps a period only within the years it can store.
    for (QDateEdit *edit : {ui->dateEdit1, ui->dateEdit2})
        edit->setDateRange(QDate(KeyRecord::firstYear, 1, 1), QDate(KeyRecord::lastYear, 12, 31));
    listSavers.append({ui->btnKeySave, [this] { return saveKeys(); }});
}

QList<QWidget *> MainWindow::keyPanelWidgets() const
{
    return {ui->labelLevel,  ui->labelKeyType, ui->labelLocked, ui->labelDate1, ui->labelDate2, ui->cBoxLevel,
            ui->cBoxKeyType, ui->cBoxLocked,   ui->cBoxDate,    ui->dateEdit1,  ui->dateEdit2};
}

void MainWindow::paint(QWidget *widget, const QColor &colour) const
{
    QPalette coloured = palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button})
            coloured.setBrush(group, role, QBrush(colour));
    }
    widget->setPalette(coloured);
}

void MainWindow::changeKey(const QModelIndex &current, const QModelIndex &)
{
    for (QWidget *widget : keyPanelWidgets())
        widget->setPalette(palette());
    if (!current.isValid()) {
        ui->groupBoxKey->setEnabled(false);
        ui->lineEditNote->clear();
        return;
    }
    const QModelIndex source = keyProxy.mapToSource(current);
    const QByteArray code = keyModel.codeAt(source.row());
    ui->lineEditPosition->setText(keyModel.positions.value(code));
    ui->lineEditSubdivision->setText(keyModel.departments.value(code));
    ui->lineEditNote->setText(keyModel.notes.value(code));
    showKeyPhoto(code);
    const DataKeys *keys = keyModel.storeOfColumn(source.column());
    if (!keys) {
        ui->groupBoxKey->setEnabled(false);
        return;
    }
    ui->groupBoxKey->setEnabled(true);
    ui->cBoxLevel->setEnabled(true);
    ui->btnChangeKey->setEnabled(true);

    // What the controller held when read.
    const KeySide device = deviceSide(*keys, code);
    const QList<QLabel *> labels{ui->labelLevel, ui->labelKeyType, ui->labelLocked, ui->labelDate1,
                                 ui->labelDate2};
    for (QLabel *label : labels) {
        label->setEnabled(device.present);
        label->setText(QStringLiteral("-"));
    }
    if (device.present) {
        ui->labelLevel->setText(BmLevel::caption(device.level, keyModel.levelTitles));
        ui->labelLocked->setText((device.type & DataKeys::typeBlocked) ? QStringLiteral("Да")
                                                                       : QStringLiteral("-"));
        const int type = DataKeys::typeIndex(device.type);
        ui->labelKeyType->setText(type >= 0 ? ui->cBoxKeyType->itemText(type)
                                            : QStringLiteral("(%1)?").arg(device.type & typeCodeMask));
        if (device.start.isValid()) {
            ui->labelDate1->setText(device.start.toString(dateFormat));
            ui->labelDate2->setText(device.end.toString(dateFormat));
        }
    }
    // The editable side starts from the controller's values.
    ui->cBoxLocked->setChecked((device.type & DataKeys::typeBlocked) != 0);
    ui->cBoxKeyType->setCurrentIndex(DataKeys::typeIndex(device.type));
    ui->dateEdit1->setDate(device.start);
    ui->dateEdit2->setDate(device.end);
    ui->cBoxDate->setChecked(device.start.isValid());

    // What the program wants.
    const KeySide program = programSide(*keys, code);
    if (program.present) {
        const QMap<quint8, QString> &names = keyModel.levelTitles;
        const auto named = names.constFind(program.level);
        if (named != names.cend())
            ui->cBoxLevel->setCurrentIndex(int(std::distance(names.cbegin(), named)) + 1);
        else
            ui->cBoxLevel->setEditText(QString::number(program.level));
        enableAll({ui->cBoxKeyType, ui->cBoxLocked, ui->cBoxDate}, true);
        ui->cBoxLocked->setChecked((program.type & DataKeys::typeBlocked) != 0);
        ui->cBoxKeyType->setCurrentIndex(DataKeys::typeIndex(program.type));
        ui->dateEdit1->setDate(program.start);
        ui->dateEdit2->setDate(program.end);
        ui->cBoxDate->setChecked(program.start.isValid());
        on_cBoxDate_toggled(ui->cBoxDate->isChecked());
    } else {
        // "Запрет": the controller's values stay, greyed, its period included, so that a level chosen
        // for a key taken over from the controller keeps what the controller gave it.
        ui->cBoxLevel->setCurrentIndex(0);
        followLevel(ui->cBoxLevel->currentText());
    }

    // Yellow where the two sides differ.
    const QColor differs(Qt::yellow);
    if (device.present != program.present || device.level != program.level) {
        paint(ui->labelLevel, differs);
        paint(ui->cBoxLevel, differs);
    }
    if (device.present && program.present) {
        if ((device.type & typeCodeMask) != (program.type & typeCodeMask)) {
            paint(ui->labelKeyType, differs);
            paint(ui->cBoxKeyType, differs);
        }
        if ((device.type & DataKeys::typeBlocked) != (program.type & DataKeys::typeBlocked)) {
            paint(ui->labelLocked, differs);
            paint(ui->cBoxLocked, differs);
        }
        const bool deviceDates = device.start.isValid();
        const bool programDates = program.start.isValid();
        if (deviceDates && programDates) {
            if (device.start != program.start) {
                paint(ui->labelDate1, differs);
                paint(ui->dateEdit1, differs);
            }
            if (device.end != program.end) {
                paint(ui->labelDate2, differs);
                paint(ui->dateEdit2, differs);
            }
        } else if (deviceDates) {
            for (QWidget *widget : QList<QWidget *>{ui->labelDate1, ui->labelDate2, ui->cBoxDate})
                paint(widget, differs);
        } else if (programDates) {
            for (QWidget *widget :
                 QList<QWidget *>{ui->labelDate1, ui->labelDate2, ui->dateEdit1, ui->dateEdit2})
                paint(widget, differs);
        }
    }
    // Red where a period has ended, and for a blocked key.
    const QColor alarm(Qt::red);
    if (keys->isDeviceExpired(code))
        paint(ui->labelDate2, alarm);
    if (keys->isProgramExpired(code))
        paint(ui->dateEdit2, alarm);
    const quint8 shownType = program.present ? program.type : device.type;
    if (shownType & DataKeys::typeBlocked)
        paint(ui->cBoxLocked, alarm);
}

void MainWindow::on_btnChangeKey_clicked()
{
    // A number gives the level; any other text ("Запрет") takes the key out of the controller.
    const std::optional<qint64> number = AccessLevelInput::selectorNumber(ui->cBoxLevel->currentText());
    quint8 level = 0;
    if (number && !AccessLevelInput::takeLevel(*number, &level))
        return;
    QSet<DataKeys *> stores;
    bool unusable = false;
    const QModelIndexList cells = ui->tViewKey->selectionModel()->selectedIndexes();
    for (const QModelIndex &cell : cells) {
        const QModelIndex source = keyProxy.mapToSource(cell);
        DataKeys *keys = source.isValid() ? keyModel.storeOfColumn(source.column()) : nullptr;
        const QByteArray code = keyModel.codeAt(source.row());
        if (!keys || code.isEmpty())
            continue;
        if (!keyCodeWellFormed(code)) {
            unusable = true;
            continue;
        }
        if (number) {
            if (!keys->setKey(code, level, quint8(qMax(0, ui->cBoxKeyType->currentIndex())),
                              ui->cBoxLocked->isChecked(), ui->cBoxDate->isChecked(), ui->dateEdit1->date(),
                              ui->dateEdit2->date()))
                continue;
        } else {
            keys->removeKey(code);
        }
        // A key edited on its own leaves its access group, in every controller.
        keyModel.keyGroups.remove(code);
        stores.insert(keys);
    }
    if (unusable)
        report(BmKEY::badCodeText);
    if (stores.isEmpty())
        return;
    for (DataKeys *keys : std::as_const(stores))
        keys->compare();
    if (number) {
        keyModel.update2();
        // The layout change moved the cells: the selection holds them where they are now.
        const QModelIndexList moved = ui->tViewKey->selectionModel()->selectedIndexes();
        changeKey(moved.isEmpty() ? QModelIndex() : moved.last(), QModelIndex());
    } else {
        keyModel.update();
        changeKey(QModelIndex(), QModelIndex());
    }
    markKeysChanged();
}

void MainWindow::slotChangeKey(uchar column)
{
    if (keyProxy.sortColumn() == int(column)) {
        const Qt::SortOrder order = keyProxy.sortOrder();
        keyProxy.sort(-1, order);
        keyProxy.sort(column, order);
    }
    // The panel shows the current cell anew (moving the current index away and back would also close
    // an editor whose commit brought us here).
    changeKey(ui->tViewKey->currentIndex(), QModelIndex());
    markKeysChanged();
}

void MainWindow::slotRenameKey(const QByteArray &oldCode, const QByteArray &newCode)
{
    // The picture is copied: the old code's file stays until the key list says otherwise.
    const QString from = BmKEY::photoFile(oldCode);
    const QString to = BmKEY::photoFile(newCode);
    if (!from.isEmpty() && !to.isEmpty() && QFile::exists(from) && !QFile::exists(to) &&
        !QFile::copy(from, to))
        qCritical("%s", qUtf8Printable(saveErrorText.arg(to)));
    const int row = keyModel.rowOf(newCode);
    const QModelIndex cell =
        row < 0 ? QModelIndex() : keyProxy.mapFromSource(keyModel.index(row, BmKEY::KeyColumn));
    // An edit in the key cell has its current cell follow the key already; moving it while the
    // editor commits would close that editor under the view.
    QItemSelectionModel *selection = ui->tViewKey->selectionModel();
    if (selection->currentIndex() != cell)
        selection->setCurrentIndex(cell, QItemSelectionModel::ClearAndSelect);
    else
        selection->select(cell, QItemSelectionModel::ClearAndSelect);
    markKeysChanged();
}

void MainWindow::on_cBoxLevel_currentIndexChanged(int index)
{
    followLevel(index >= 0 ? ui->cBoxLevel->itemText(index) : ui->cBoxLevel->currentText());
}

void MainWindow::on_cBoxLevel_editTextChanged(const QString &text)
{
    // A level typed without a name is a level at once, before Enter makes it the current item.
    followLevel(text);
}

void MainWindow::followLevel(const QString &levelText)
{
    // What the text gives is what applying it does: a number is a level, anything else "Запрет".
    const bool granted = AccessLevelInput::selectorNumber(levelText).has_value();
    enableAll({ui->cBoxKeyType, ui->cBoxLocked, ui->cBoxDate}, granted);
    on_cBoxDate_toggled(granted && ui->cBoxDate->isChecked());
}

void MainWindow::on_cBoxDate_toggled(bool checked)
{
    enableAll({ui->dateEdit1, ui->dateEdit2, ui->tBtnDate1, ui->tBtnDate2}, checked);
}

void MainWindow::on_tBtnDate1_clicked()
{
    openCalendar(1, ui->dateEdit1->date());
}

void MainWindow::on_tBtnDate2_clicked()
{
    openCalendar(2, std::max(ui->dateEdit2->date(), QDate::currentDate()));
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->tViewKey && event->type() == QEvent::KeyPress) {
        auto *press = static_cast<QKeyEvent *>(event);
        if (press->key() == Qt::Key_C && press->modifiers() == Qt::ControlModifier) {
            copyKeyCells();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::keyPressEvent(QKeyEvent *event)
{
    // Nothing is passed on.
    if (event->key() == Qt::Key_C && event->modifiers() == Qt::ControlModifier)
        copyKeyCells();
}

void MainWindow::copyKeyCells()
{
    const QModelIndexList cells = ui->tViewKey->selectionModel()->selectedIndexes();
    if (cells.isEmpty())
        return;
    // Every row gets the same columns: a ragged selection is copied as its bounding columns.
    QList<int> rows;
    QList<int> columns;
    for (const QModelIndex &cell : cells) {
        const QModelIndex source = keyProxy.mapToSource(cell);
        if (!rows.contains(source.row()))
            rows << source.row();
        if (!columns.contains(source.column()))
            columns << source.column();
    }
    std::sort(columns.begin(), columns.end());
    QString text;
    for (const int row : std::as_const(rows)) {
        for (const int column : std::as_const(columns))
            text += keyModel.index(row, column).data(Qt::DisplayRole).toString() + QLatin1Char('\t');
        text += QStringLiteral("\r\n");
    }
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

QSet<QByteArray> MainWindow::selectedKeyCodes() const
{
    QSet<QByteArray> codes;
    const QModelIndexList cells = ui->tViewKey->selectionModel()->selectedIndexes();
    for (const QModelIndex &cell : cells) {
        const QByteArray code = keyModel.codeAt(keyProxy.mapToSource(cell).row());
        if (!code.isEmpty())
            codes.insert(code);
    }
    return codes;
}

void MainWindow::on_btnAddKey_clicked()
{
    const QByteArray code = placeholderCode.toLatin1();
    if (keyModel.rowOf(code) < 0) {
        keyModel.holderNames.insert(code, QStringLiteral("Ф.И.О."));
        keyModel.update();
        unnamedKeyAdded = true;
    }
    // The user types the real code at once, which the table checks; the key list counts as changed
    // once the key has its code.
    const QModelIndex cell = keyProxy.mapFromSource(keyModel.index(keyModel.rowOf(code), BmKEY::KeyColumn));
    ui->tViewKey->setCurrentIndex(cell);
    ui->tViewKey->edit(cell);
}

void MainWindow::dropUnnamedKey()
{
    if (!unnamedKeyAdded)
        return;
    const QByteArray code = placeholderCode.toLatin1();
    const int row = keyModel.rowOf(code);
    // Its code cell open again ("+" pressed while the code was being typed): that editor closes later.
    if (row >= 0 &&
        ui->tViewKey->indexWidget(keyProxy.mapFromSource(keyModel.index(row, BmKEY::KeyColumn))) != nullptr)
        return;
    unnamedKeyAdded = false;
    // Renamed, the placeholder is gone.
    if (row < 0)
        return;
    keyModel.removeKeys({code});
    changeKey(ui->tViewKey->currentIndex(), QModelIndex());
}

void MainWindow::on_btnRmKey_clicked()
{
    const QSet<QByteArray> codes = selectedKeyCodes();
    if (codes.isEmpty())
        return;
    keyModel.removeKeys(codes);
    changeKey(ui->tViewKey->currentIndex(), QModelIndex());
    markKeysChanged();
}

void MainWindow::on_btnKeySave_clicked()
{
    saveKeys();
}

bool MainWindow::saveKeys()
{
    clearKeysPending();
    if (!keyModel.save()) {
        // Nothing is read back: the unsaved keys stay as they are, and still unsaved.
        markKeysChanged();
        return false;
    }
    keyModel.load();
    changeKey(ui->tViewKey->currentIndex(), QModelIndex());
    return true;
}

void MainWindow::on_btnKeyLoad_clicked()
{
    clearKeysPending();
    keyModel.load();
    changeKey(ui->tViewKey->currentIndex(), QModelIndex());
}

void MainWindow::on_leFindKey_textChanged(const QString &text)
{
    // Each kind of match found replaces the earlier: personnel number, name, key code, shown text.
    int row = -1;
    int column = 0;
    for (auto it = keyModel.personnelNumbers.cbegin(); it != keyModel.personnelNumbers.cend(); ++it) {
        if (it.value() == text) {
            row = keyModel.rowOf(it.key());
            break;
        }
    }
    for (auto it = keyModel.holderNames.cbegin(); it != keyModel.holderNames.cend(); ++it) {
        if (it.value().contains(text, Qt::CaseInsensitive)) {
            row = keyModel.rowOf(it.key());
            column = BmKEY::NameColumn;
            break;
        }
    }
    for (int r = 0; r < keyModel.keyRows.size(); ++r) {
        if (QString::fromUtf8(keyModel.keyRows.at(r)).contains(text, Qt::CaseInsensitive)) {
            row = r;
            column = BmKEY::KeyColumn;
            break;
        }
    }
    const QMap<QByteArray, QString> *shown = nullptr;
    switch (keyModel.noteMode()) {
    case BmKEY::DepartmentNote:
        shown = &keyModel.departments;
        break;
    case BmKEY::PositionNote:
        shown = &keyModel.positions;
        break;
    case BmKEY::FreeNote:
        shown = &keyModel.notes;
        break;
    default:
        break;
    }
    if (shown) {
        for (auto it = shown->cbegin(); it != shown->cend(); ++it) {
            if (it.value().contains(text, Qt::CaseInsensitive)) {
                row = keyModel.rowOf(it.key());
                column = BmKEY::NoteColumn;
                break;
            }
        }
    }
    QItemSelectionModel *selection = ui->tViewKey->selectionModel();
    if (row < 0) {
        selection->clear();
        return;
    }
    selection->setCurrentIndex(keyProxy.mapFromSource(keyModel.index(row, column)),
                               QItemSelectionModel::ClearAndSelect);
}

void MainWindow::on_btnNote_clicked()
{
    const QSet<QByteArray> codes = selectedKeyCodes();
    const QList<QPair<QMap<QByteArray, QString> *, QString>> texts{
        {&keyModel.notes, ui->lineEditNote->text()},
        {&keyModel.departments, ui->lineEditSubdivision->text()},
        {&keyModel.positions, ui->lineEditPosition->text()}};
    for (const QByteArray &code : codes) {
        for (const auto &[table, text] : texts) {
            if (text.isEmpty())
                table->remove(code);
            else
                table->insert(code, text);
        }
    }
    keyModel.update2();
    markKeysChanged();
}

void MainWindow::on_checkBoxOther_clicked(bool on)
{
    for (QWidget *button : {ui->rBtnSubdivision, ui->rBtnPosition, ui->rBtnNote})
        button->setVisible(on);
    ui->tViewKey->setColumnHidden(BmKEY::NoteColumn, !on);
    quint8 mode = BmKEY::NoNote;
    if (on) {
        if (ui->rBtnSubdivision->isChecked())
            mode = BmKEY::DepartmentNote;
        else if (ui->rBtnPosition->isChecked())
            mode = BmKEY::PositionNote;
        else if (ui->rBtnNote->isChecked())
            mode = BmKEY::FreeNote;
        else
            return;
    }
    keyModel.setNoteMode(mode);
}

void MainWindow::on_rBtnSubdivision_pressed()
{
    keyModel.setNoteMode(BmKEY::DepartmentNote);
}

void MainWindow::on_rBtnPosition_pressed()
{
    keyModel.setNoteMode(BmKEY::PositionNote);
}

void MainWindow::on_rBtnNote_pressed()
{
    keyModel.setNoteMode(BmKEY::FreeNote);
}

void MainWindow::on_checkBoxAutoCRC_toggled(bool on)
{
    keyModel.autoComplete = on;
}

void MainWindow::showKeyPhoto(const QByteArray &code)
{
    KeyPhoto::show(photoScene, ui->gViewKeyImg, BmKEY::photoFile(code));
}

void MainWindow::on_btnLoadPhoto_clicked()
{
    AppPaths::ensurePath(keyPhotoDir());
    const QModelIndex current = ui->tViewKey->currentIndex();
    if (!current.isValid())
        return;
    const QByteArray code = keyModel.codeAt(keyProxy.mapToSource(current).row());
    const QString target = BmKEY::photoFile(code);
    if (target.isEmpty()) {
        // A code the program cannot use names no file.
        report(BmKEY::badCodeText);
        return;
    }
    const QString start = settings->value(fileOpenPathKey).toString();
    const QString file = Dialogs::openFileName(nullptr, QStringLiteral("Загрузить фотографию."), start);
    if (file.isEmpty())
        return;
    if (!QFile::exists(file)) {
        qCritical("%s", qUtf8Printable(
                            QStringLiteral("Не удалось открыть файл, файл \"%1\" не существует.").arg(file)));
        return;
    }
    const QString folder = QFileInfo(file).absolutePath();
    if (folder != start) {
        protectSettingsFile();
        settings->setValue(fileOpenPathKey, folder);
        settings->sync();
        protectSettingsFile();
    }
    switch (KeyPhoto::import(file, target)) {
    case KeyPhoto::Import::Unreadable:
        return;
    case KeyPhoto::Import::NotSaved:
        qCritical("%s", qUtf8Printable(saveErrorText.arg(target)));
        return;
    case KeyPhoto::Import::Saved:
        showKeyPhoto(code);
        return;
    }
}
