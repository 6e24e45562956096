// The settings page: every option box writes its key the moment it changes, and the layout (splitters,
// column widths, current pages, plan order and scales) is written once, as the program ends.

#include "MainWindow.h"

#include "AutoStartStore.h"
#include "ColumnFit.h"
#include "Dialogs.h"
#include "GMaps.h"
#include "HeaderWidths.h"
#include "InstanceGuard.h"
#include "Logging.h"
#include "VadazStatic.h"
#include "bmEvents.h"
#include "bmScene.h"
#include "mSoundList.h"
#include "ui_MainWindow.h"

#include <QDir>
#include <QGraphicsView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QSettings>
#include <QSplitter>

namespace {

const QString speechTest = QStringLiteral("Проверка 1. Проверка 2. Проверка 3. Test. Test. Test.");
const QString fireTestTitle = QStringLiteral("Информация по опции");
const QString fireTestText = QStringLiteral(
    "Данная опция включает дополнительные пункты меню \"Пожарное тестирование\" и \"Отмена пожарного "
    "тестирования\" для шлейфов и разделов на графическом плане. Меню появится только для пожарных "
    "шлейфов, тип шлейфов должен быть указан в конфигурации пульта. Если не выключить пожарное "
    "тестирование, то оно будет автоматически выключено через 60 минут. В этом режиме, при физическом "
    "нажатии на кнопку на извещателях, будет выдаваться событие \"Пожар\", а не \"Тест извещателя\".");

} // namespace

// Options go to the settings store. The window arrangement goes to the separate layout store,
// mostly in aboutToQuit.
void MainWindow::writeOption(const QString &key, const QVariant &value)
{
    settings->setValue(key, value);
}

// Each pair ties a stored key to its splitter. A renamed key no longer finds the sizes saved under
// the old name.
QList<QPair<QString, QSplitter *>> MainWindow::layoutSplitters() const
{
    return {{QStringLiteral("Splitter/AlarmsV"), ui->splitterAlarmsV},
            {QStringLiteral("Splitter/AlarmsG"), ui->splitterAlarmsG},
            {QStringLiteral("Splitter/DutyV"), ui->splitterDutyV},
            {QStringLiteral("Splitter/DutyG"), ui->splitterDutyG},
            {QStringLiteral("Splitter/DutyGParts"), ui->splitterDutyGParts},
            {QStringLiteral("Splitter/DutySH"), ui->splitterDutySH},
            {QStringLiteral("Splitter/DutyDevSH"), ui->splitterDutyDevSH},
            {QStringLiteral("Splitter/EventsV"), ui->splitterEventsV},
            {QStringLiteral("Splitter/DeviceV"), ui->splitterDeviceV},
            {QStringLiteral("Splitter/DeviceG"), ui->splitterDeviceG}};
}

// The clicked signal comes only from the operator, so setting the box from code writes nothing.
// The member and the alarm sounds follow at once, without a restart.
void MainWindow::on_soundAlarm_clicked(bool on)
{
    soundAlarm = on;
    alarmSounds.setEnabled(on);
    writeOption(QStringLiteral("Options/soundAlarm"), on);
}

// Unlike clicked, valueChanged is also emitted when code sets the number, so that too reaches the
// player and the stored key.
void MainWindow::on_spinBoxAlarmCount_valueChanged(int count)
{
    sound.setLoopCount(uint(count));
    writeOption(QStringLiteral("Options/soundAlarmCount"), count);
}

// The option is stored even while the plans are not built yet; only the immediate change of the
// tabs needs them.
void MainWindow::on_onlyTwoPlans_clicked(bool on)
{
    writeOption(QStringLiteral("Options/onlyTwoPlans"), on);
    if (plans)
        plans->connectTabs(on);
}

void MainWindow::on_requestNotAllADC_clicked(bool on)
{
    writeOption(QStringLiteral("Options/requestNotAllADC"), on);
}

void MainWindow::on_displayNameAllParts_clicked(bool on)
{
    writeOption(QStringLiteral("Options/displayNameAllParts"), on);
}

// Toggled also fires when code sets the box, so the labels follow the state however it came about,
// while the clicked handler above stores only the operator's choice.
void MainWindow::on_displayNameAllParts_toggled(bool on)
{
    // One common label, or one name above each console's grid.
    ui->labelPartName->setVisible(!on);
    for (QLabel *label : std::as_const(partLabels))
        label->setVisible(on);
}

void MainWindow::on_namePKUinEvents_clicked(bool on)
{
    writeOption(QStringLiteral("Options/namePKUinEvents"), on);
}

void MainWindow::on_cBoxPhotoWindow_clicked(bool on)
{
    writeOption(QStringLiteral("Options/photoWindow"), on);
    if (on)
        showPhotoWindow();
    else
        photoView.close();
    ui->gBoxPhoto->setEnabled(on);
}

// setOptions takes count and height together, so each of the two handlers reads the other value
// from its box.
void MainWindow::on_spinBoxCountPhoto_valueChanged(int count)
{
    writeOption(QStringLiteral("Options/photoCount"), count);
    photoModel.setOptions(quint16(count), quint16(ui->spinBoxHeightPhoto->value()));
}

// The model gets the new height first, then the window is fitted to it, and only then is the dock
// told that the window's least size has changed.
void MainWindow::on_spinBoxHeightPhoto_valueChanged(int height)
{
    writeOption(QStringLiteral("Options/photoHeight"), height);
    photoModel.setOptions(quint16(ui->spinBoxCountPhoto->value()), quint16(height));
    photoView.fitPhotos(height);
    toolDock.leastSizeChanged(photoView);
}

void MainWindow::on_btnVPhotoYes_clicked()
{
    // The links read the tree's set of excluded readers itself, so they follow at once.
    photoReaderTree.setShown(ui->treeViewVPhoto->selectionModel()->selectedRows(0), true);
    // Saved after the change, so the stored state already includes the readers just switched.
    writeOption(QStringLiteral("Options/photoAccess"), photoReaderTree.saveState());
}

void MainWindow::on_btnVPhotoNo_clicked()
{
    photoReaderTree.setShown(ui->treeViewVPhoto->selectionModel()->selectedRows(0), false);
    writeOption(QStringLiteral("Options/photoAccess"), photoReaderTree.saveState());
}

void MainWindow::on_cBoxControlRL_clicked(bool on)
{
    writeOption(QStringLiteral("Options/controlRl"), on);
}

void MainWindow::on_cBoxPlanDouble_clicked(bool on)
{
    writeOption(QStringLiteral("Options/planDoubleClick"), on);
    if (plans)
        plans->setDoubleClickMode(on);
}

void MainWindow::on_checkBoxDoubleTabs_clicked(bool on)
{
    writeOption(QStringLiteral("Options/planDoubleTabs"), on);
    if (plans)
        plans->rebuildTabs(on);
}

void MainWindow::on_checkBoxFireTest_clicked(bool on)
{
    writeOption(QStringLiteral("Options/planMenuFireTest"), on);
    if (plans)
        plans->setFireTestMenu(on);
    // The explanation comes last and only when the option is switched on: the key and the plan
    // menu are already set while the message is open.
    if (on)
        Dialogs::information(this, fireTestTitle, fireTestText);
}

// A page that is not among the tabs gives -1 and is skipped. The tab boxes store nothing when they
// change; aboutToQuit writes their states.
void MainWindow::showTab(QWidget *page, bool on)
{
    const int index = ui->tabWidget->indexOf(page);
    if (index < 0)
        return;
    ui->tabWidget->setTabEnabled(index, on);
    ui->tabWidget->setTabVisible(index, on);
}

void MainWindow::on_checkBoxTabAlarm_toggled(bool on)
{
    showTab(ui->tabAlarms, on);
}

void MainWindow::on_checkBoxTabDuty_toggled(bool on)
{
    showTab(ui->tabDuty, on);
}

void MainWindow::on_checkBoxTabEvents_toggled(bool on)
{
    showTab(ui->tabEvents, on);
}

void MainWindow::on_checkBoxTabDevices_toggled(bool on)
{
    showTab(ui->tabDevices, on);
}

void MainWindow::on_checkBoxTabAbout_toggled(bool on)
{
    showTab(ui->tabAbout, on);
}

void MainWindow::on_showIfAlarm_clicked(bool on)
{
    writeOption(QStringLiteral("Options/showIfAlarm"), on);
}

void MainWindow::on_cbNotClose_clicked(bool on)
{
    writeOption(QStringLiteral("Options/notClose"), on);
}

// The two tray keys are crossed with their captions ("minimizeToTray" is the start, "minimizeStartup"
// the close); files already written rely on it. Hiding at start implies the tray on close.
void MainWindow::on_checkBoxHide_clicked(bool on)
{
    writeOption(QStringLiteral("Options/minimizeToTray"), on);
    // Setting the other box from code emits no clicked signal, so on_checkBoxTray_clicked does not
    // run; its key and the tray icon have to be handled here.
    if (on && !ui->checkBoxTray->isChecked()) {
        ui->checkBoxTray->setChecked(true);
        writeOption(QStringLiteral("Options/minimizeStartup"), true);
        createTrayIcon(true);
    }
}

void MainWindow::on_checkBoxTray_clicked(bool on)
{
    writeOption(QStringLiteral("Options/minimizeStartup"), on);
    // The reverse of the rule above: without a tray icon, a program hidden at start could not be
    // brought back from it, so that option goes off as well and its key is written by hand.
    if (!on && ui->checkBoxHide->isChecked()) {
        ui->checkBoxHide->setChecked(false);
        writeOption(QStringLiteral("Options/minimizeToTray"), false);
    }
    createTrayIcon(on);
}

void MainWindow::on_checkBoxAutoStart_clicked(bool on)
{
    const QString program = QCoreApplication::applicationFilePath();
    const QString key = InstanceGuard::programKey(program);
    // The entry is named by a key derived from the program's path, and the same key is used to
    // write, remove and look it up, so a copy at another path may have its own entry.
    const bool done = on ? autoStartStore->write(key, QDir::toNativeSeparators(program)) : autoStartStore->remove(key);
    if (!done)
        qCWarning(torvWarnings, "The autostart entry %s could not be %s", qUtf8Printable(key),
                  on ? "written" : "removed");
    // The box says what the store holds.
    ui->checkBoxAutoStart->setChecked(autoStartStore->exists(key));
}

void MainWindow::on_cBoxAlarmSpeech_clicked(bool on)
{
    writeOption(QStringLiteral("Speech/alarmSpeech"), on);
    initSpeech(on);
}

void MainWindow::on_comboBoxLangSpeech_currentIndexChanged(int index)
{
    // The flag is raised while code fills the boxes; without the test, filling would be taken for
    // a choice and overwrite the stored one.
    if (fillingSpeechLists || index < 0)
        return;
    const QString text = ui->comboBoxLangSpeech->itemText(index);
    if (settings->value(QStringLiteral("Speech/localeSpeech")).toString() != text)
        writeOption(QStringLiteral("Speech/localeSpeech"), text);
    // The language is set before the voices are asked for, because the voices an engine offers
    // depend on it. Without an engine the voice list stays empty.
    SpeechEngine *engine = speechQueue.engine();
    if (engine)
        engine->setLocale(ui->comboBoxLangSpeech->itemData(index).toLocale());

    const QStringList voices = engine ? engine->voiceNames() : QStringList();
    const int stored = voices.indexOf(settings->value(QStringLiteral("Speech/voiceSpeech")).toString());
    // The guard silences the voice box while it is refilled: addItems on an empty box selects the
    // first entry, which would otherwise be stored in place of the remembered voice.
    fillingSpeechLists = true;
    ui->comboBoxVoiceSpeech->clear();
    ui->comboBoxVoiceSpeech->addItems(voices);
    // With the index at -1, the last step below is a real change even when it picks entry 0, so
    // the voice handler runs and gives the voice to the engine.
    ui->comboBoxVoiceSpeech->setCurrentIndex(-1);
    fillingSpeechLists = false;
    // A remembered voice found at 2 selects 2. One that this language lacks selects 0, and the
    // handler then stores that voice as the new choice. With no voices the index stays -1 and the
    // stored name is kept.
    ui->comboBoxVoiceSpeech->setCurrentIndex(stored >= 0 ? stored : (voices.isEmpty() ? -1 : 0));
}

void MainWindow::on_comboBoxVoiceSpeech_currentIndexChanged(int index)
{
    if (fillingSpeechLists || index < 0)
        return;
    const QString text = ui->comboBoxVoiceSpeech->itemText(index);
    if (settings->value(QStringLiteral("Speech/voiceSpeech")).toString() != text)
        writeOption(QStringLiteral("Speech/voiceSpeech"), text);
    SpeechEngine *engine = speechQueue.engine();
    // The voice is set by its position, so the box has to keep the order of voiceNames(). The size
    // test covers an engine whose voices no longer match the box.
    if (engine && index < engine->voiceNames().size())
        engine->setVoice(index);
}

void MainWindow::on_btnAlarmSpeech_clicked()
{
    speechQueue.say(speechTest);
}

// The journal and the duty table share one colour mode. It is not stored here; aboutToQuit saves
// the index with the layout.
void MainWindow::on_comboBoxEColor_currentIndexChanged(int index)
{
    if (index < 0)
        return;
    for (bmEvents *model : {eventsTabModel, dutyTabModel}) {
        if (model)
            model->setColorMode(quint8(index));
    }
}

void MainWindow::on_cBoxTypeSKUD_currentIndexChanged(int index)
{
    if (index >= 0)
        accessZones.setGrouping(quint8(index));
}

// Gives the plans' uids in the order of their tabs, for aboutToQuit to store. A tab that shows
// plan A, then a server's tab with B and C, then a page that is no plan gives A, B, C. Without
// plans the list is empty.
QStringList MainWindow::planTabOrder() const
{
    QStringList order;
    if (!plans)
        return order;
    const QStringList known = plans->scenes().keys();
    // A tab knows nothing of its plan, so the plan is found by comparing first views. A widget
    // that is no plan's first view gives an empty string.
    const auto uidOf = [&](QWidget *widget) {
        for (const QString &uid : known) {
            if (plans->firstView(uid) == widget)
                return uid;
        }
        return QString();
    };
    // Plans are the duty page's tabs, or in two levels the tabs of one inner tab widget per server.
    for (int i = 0; i < ui->tabWidgetView->count(); ++i) {
        QWidget *tab = ui->tabWidgetView->widget(i);
        if (auto *inner = qobject_cast<QTabWidget *>(tab)) {
            for (int j = 0; j < inner->count(); ++j)
                order.append(uidOf(inner->widget(j)));
        } else {
            order.append(uidOf(tab));
        }
    }
    // Drops the empty entries left by tabs that are not plans, so that only real uids are stored.
    order.removeAll(QString());
    return order;
}

void MainWindow::aboutToQuit()
{
    layout->setValue(QStringLiteral("tabDuty"), ui->tabControlDuty->currentIndex());
    layout->setValue(QStringLiteral("eventsColor"), ui->comboBoxEColor->currentIndex());
    layout->setValue(QStringLiteral("autoScrolAllEvents"), ui->checkBoxAutoScrolAllEvents->isChecked());
    layout->setValue(QStringLiteral("goToAlarmTab"), ui->checkBoxGoToAlarmTab->isChecked());
    layout->setValue(QStringLiteral("showTime2"), ui->checkBoxShowTime2->isChecked());
    splitterSizes.save(*layout, layoutSplitters());
    // A window at the place the dock gives it has no place of its own: the next start gives it anew.
    layout->setValue(QStringLiteral("OptionsPhoto/photoPos"),
                     toolDock.atDockPlace(photoView) ? QPoint(0, 0) : photoView.pos());
    layout->setValue(QStringLiteral("OptionsPhoto/photoGeometry"), photoView.saveGeometry());

    // Columns still fitted to the table's width are stored as 0: the next start fits them to its own.
    HeaderWidths::saveWidths(*layout, QStringLiteral("tableEvents"), dutyEventsColumns->widthsToStore(9));
    HeaderWidths::saveWidths(*layout, QStringLiteral("tableAllEvents"), allEventsColumns->widthsToStore(9));
    HeaderWidths::saveWidths(*layout, QStringLiteral("tableAlarmsC"),
                             currentAlarmsColumns->widthsToStore(12));
    HeaderWidths::saveWidths(*layout, QStringLiteral("tableAlarmsT"),
                             treatedAlarmsColumns->widthsToStore(12));
    HeaderWidths::save(*layout, QStringLiteral("treeDevices"), ui->treeDevices->header(), 6);

    // The old array is removed first: writing three entries over five would leave the keys of the
    // fourth and fifth behind in the store.
    layout->remove(QStringLiteral("MapsEvents"));
    const QStringList order = planTabOrder();
    layout->beginWriteArray(QStringLiteral("MapsEvents"), int(order.size()));
    for (int i = 0; i < order.size(); ++i) {
        layout->setArrayIndex(i);
        layout->setValue(QStringLiteral("uid"), order.at(i));
    }
    layout->endArray();

    // Removed even when there are no plans, so scales of plans that no longer exist do not pile
    // up.
    layout->remove(QStringLiteral("MapsScale"));
    if (plans) {
        layout->beginGroup(QStringLiteral("MapsScale"));
        const QStringList uids = plans->scenes().keys();
        for (const QString &uid : uids) {
            const QGraphicsView *view = plans->firstView(uid);
            // m11 is the horizontal factor of the view's transform, 1.0 for a plan at its natural
            // size. A plan without a view is stored as 0.0.
            layout->setValue(uid, view ? view->transform().m11() : 0.0);
        }
        layout->endGroup();
    }
    layout->sync();

    // The sound list is rewritten only after an edit; otherwise the stored one is left as it is.
    if (soundModel && soundModel->isModified()) {
        // Lost connection and alarm codes always (an empty file silences them); other events only with
        // a sound the player can play.
        const QMap<quint8, quint8> &flags = VadazStatic::nameTables.eventAttributes;
        // Code 0, the lost connection, is put in by hand and skipped in the loop, so it is written
        // exactly once whether or not the table has it.
        QList<uchar> codes{0};
        for (auto it = flags.cbegin(); it != flags.cend(); ++it) {
            if (it.key() != 0)
                codes.append(it.key());
        }
        settings->remove(QStringLiteral("Sound"));
        settings->beginWriteArray(QStringLiteral("Sound"));
        // Counted apart from the codes, because some are skipped and the array must have no gaps.
        // If 0 and 9 are kept and 5 between them is not, they become entries 0 and 1.
        int entry = 0;
        for (const uchar code : std::as_const(codes)) {
            const QString file = soundModel->file(code);
            // Bit 0 of an event's attributes marks an alarm; a code missing from the table reads
            // as 0, so it is none.
            const bool alarm = code == 0 || (flags.value(code) & 1);
            if (!alarm && !file.endsWith(QStringLiteral(".wav"), Qt::CaseInsensitive))
                continue;
            settings->setArrayIndex(entry++);
            settings->setValue(QStringLiteral("alarm"), int(code));
            settings->setValue(QStringLiteral("file"), file);
        }
        settings->endArray();
        // Cleared once the list is written, so another call without a new edit does not write it
        // again.
        soundModel->setModified(false);
    }

    // The tab boxes have no handler that stores them on change, so these lines are where their
    // states are kept for the next start.
    settings->setValue(QStringLiteral("Options/ShowTabAlarms"), ui->checkBoxTabAlarm->isChecked());
    settings->setValue(QStringLiteral("Options/ShowTabDuty"), ui->checkBoxTabDuty->isChecked());
    settings->setValue(QStringLiteral("Options/ShowTabEvents"), ui->checkBoxTabEvents->isChecked());
    settings->setValue(QStringLiteral("Options/ShowTabDevices"), ui->checkBoxTabDevices->isChecked());
    settings->setValue(QStringLiteral("Options/ShowTabAbout"), ui->checkBoxTabAbout->isChecked());
    settings->sync();
}
