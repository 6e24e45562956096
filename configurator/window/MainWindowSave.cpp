// The main window's shell: the server's options, save-all and what is pending, the close question,
// undo, and the plan editor's keys.

#include "MainWindow.h"

#include "ui_MainWindow.h"

#include "AppPaths.h"
#include "Dialogs.h"
#include "FileErrorText.h"
#include "VadazData.h"
#include "bmScene.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QSaveFile>
#include <QSettings>

#include <algorithm>

using TorvSetup::bmScene;

namespace {

const QString boxTitle = QStringLiteral("Конфигуратор");
const QString saveQuestion = QStringLiteral("Сохранить изменения?");

// A page's save button marks its file pending while it is enabled itself, whatever its page shows.
bool marksPending(const QWidget *saveButton)
{
    return !saveButton->testAttribute(Qt::WA_ForceDisabled);
}

} // namespace

QSettings &MainWindow::writableConfig()
{
    // A settings object keeps its first error for good: after a failed write a fresh one on the file
    // lets the next write try again.
    if (configSettings->status() != QSettings::NoError)
        configSettings = std::make_unique<QSettings>(configFilePath(), QSettings::IniFormat);
    return *configSettings;
}

QString MainWindow::configWriteError(const QSettings &settings)
{
    if (settings.status() == QSettings::FormatError)
        return QStringLiteral("файл настроек не разобран");
    // The file is written as QSettings writes it, through a temporary file beside it: trying to open one
    // gives the system's reason. The try is dropped unwritten.
    QSaveFile probe(settings.fileName());
    if (!probe.open(QIODevice::WriteOnly))
        return fileErrorText(probe.errorString());
    probe.cancelWriting();
    return QStringLiteral("ошибка записи");
}

QList<int> MainWindow::optionValues() const
{
    // The check boxes are stored as their check state: 2 when set, which the server reads as true.
    return {ui->serverPort->value(),
            ui->serverPortPKU->value(),
            ui->webPort->value(),
            int(ui->cbTls->checkState()),
            ui->nonResponse->value(),
            ui->hysteresisADC->value(),
            int(ui->onlyShInPart->checkState()),
            ui->pkuSKUD->value()};
}

bool MainWindow::saveOptions()
{
    static const char *const keys[] = {
        "Options/serverPort",  "Options/serverPortPKU", "Options/webPort",      "Options/webTls",
        "Options/nonResponse", "Options/hysteresisADC", "Options/onlyShInPart", "Options/pkuSKUD"};
    QSettings &config = writableConfig();
    const QList<int> values = optionValues();
    for (int i = 0; i < int(values.size()); ++i)
        config.setValue(QLatin1String(keys[i]), values.at(i));
    config.sync();
    if (config.status() != QSettings::NoError) {
        qCritical("[MainWindow::saveOptions] Настройки сервера не сохранены (%s): %s",
                  qUtf8Printable(configWriteError(config)), qUtf8Printable(config.fileName()));
        return false;
    }
    storedOptions = values;
    return true;
}

bool MainWindow::hasPendingChanges() const
{
    return optionsChanged() || !changedPkus.isEmpty() || marksPending(ui->armSave) ||
           marksPending(ui->sceneSave) || marksPending(ui->operatorSave) || keysChanged || bmKey.isChanged();
}

QStringList MainWindow::pendingFiles() const
{
    QStringList files;
    if (optionsChanged())
        files << configFilePath();
    QList<quint8> consoles = changedPkus.values();
    std::sort(consoles.begin(), consoles.end());
    for (const quint8 console : std::as_const(consoles))
        files << pkuFileName(console) << pwdFileName(console);
    if (marksPending(ui->armSave))
        files << WorkstationFile::filePath(AppPaths::dataDir());
    if (marksPending(ui->sceneSave))
        files << QStringLiteral("планы");
    if (marksPending(ui->operatorSave))
        files << OperatorsFile::filePath(AppPaths::dataDir());
    if (keysChanged || bmKey.isChanged())
        files << KeyHolderFile::filePath();
    return files;
}

void MainWindow::commitEditing()
{
    // A cell still being edited holds the user's latest text: its editor hands it over as it loses the
    // focus, so that the save and the close question see it.
    QWidget *focused = QApplication::focusWidget();
    if (focused && isAncestorOf(focused))
        focused->clearFocus();
}

bool MainWindow::on_btnSave_clicked()
{
    commitEditing();
    // Each writer reports its own failures and leaves its file pending; the next one still runs.
    if (optionsChanged())
        saveOptions();
    if (!changedPkus.isEmpty())
        on_btnApplyChanges1_clicked();
    if (marksPending(ui->armSave))
        on_armSave_clicked();
    if (marksPending(ui->sceneSave))
        on_sceneSave_clicked();
    if (marksPending(ui->operatorSave))
        on_operatorSave_clicked();
    if (keysChanged || bmKey.isChanged())
        saveKeys();
    return !hasPendingChanges();
}

void MainWindow::reportUnsaved()
{
    Dialogs::warning(this, boxTitle,
                     QStringLiteral("Не удалось сохранить:\n%1").arg(pendingFiles().join(QLatin1Char('\n'))));
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // The options are written at every close; a failure is reported and the close goes on, since the
    // window could otherwise never be closed on a folder that cannot be written.
    commitEditing();
    saveOptions();
    if (!hasPendingChanges()) {
        event->accept();
        return;
    }
    switch (Dialogs::warning(this, boxTitle, saveQuestion,
                             QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                             QMessageBox::Save)) {
    case QMessageBox::Save:
        // The window stays while an edit could not be written: closing would drop it.
        if (on_btnSave_clicked()) {
            event->accept();
        } else {
            reportUnsaved();
            event->ignore();
        }
        return;
    case QMessageBox::Discard:
        event->accept();
        return;
    default:
        event->ignore();
        return;
    }
}

bool MainWindow::maybeSave()
{
    // The server reads every file, the key list too, only when it starts: what it would not see is
    // offered for saving, and the service starts only once all of it is written.
    commitEditing();
    if (!saveOptions())
        return false;
    if (!hasPendingChanges())
        return true;
    if (Dialogs::warning(this, boxTitle, saveQuestion, QMessageBox::Save | QMessageBox::Cancel,
                         QMessageBox::Save) != QMessageBox::Save)
        return false;
    if (on_btnSave_clicked())
        return true;
    reportUnsaved();
    return false;
}

void MainWindow::on_btnUndo_clicked()
{
    if (Dialogs::question(this, QStringLiteral("Подтвердите"), QStringLiteral("Отменить изменения?"),
                          QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
        return;
    // The options as the file holds them now, not as this window last wrote or cached them.
    configSettings = std::make_unique<QSettings>(configFilePath(), QSettings::IniFormat);
    loadOptions();
    on_btnLoadPKU_2_clicked();
    on_armLoad_clicked();
    on_operatorLoad_clicked();
    // Reloading the plans also forgets the item files of consoles taken off them.
    on_sceneLoad_clicked();
    ui->tableViewPKU->selectRow(0);
    currentPkuChanged(ui->tableViewPKU->currentIndex(), QModelIndex());
    // The key list with its photograph operations forgotten.
    loadKeys();
    keyPhotoScene.clear();
}

void MainWindow::keyPressEvent(QKeyEvent *event)
{
    auto *view = qobject_cast<QGraphicsView *>(ui->tabWidgetView->currentWidget());
    if (!view) {
        QMainWindow::keyPressEvent(event);
        return;
    }
    auto *scene = qobject_cast<bmScene *>(view->scene());
    constexpr qreal zoomIn = 1.1;
    constexpr qreal zoomOut = 0.9;
    switch (event->key()) {
    case Qt::Key_Enter:
    case Qt::Key_Return:
        view->setDragMode(QGraphicsView::NoDrag);
        if (scene)
            scene->setItemType(paletteType);
        break;
    case Qt::Key_Space:
        view->setDragMode(QGraphicsView::NoDrag);
        if (scene)
            scene->beginPlace(scene->currentType);
        break;
    case Qt::Key_Asterisk:
    case Qt::Key_0:
        view->resetTransform();
        break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        view->scale(zoomIn, zoomIn);
        break;
    case Qt::Key_Minus:
        view->scale(zoomOut, zoomOut);
        break;
    case Qt::Key_Escape:
        if (scene)
            scene->cancelPlace();
        break;
    default:
        QMainWindow::keyPressEvent(event);
        break;
    }
}
