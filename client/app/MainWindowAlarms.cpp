// The alarm page and what new records do: sounds, speech, the window brought forward, the unit shown
// on a plan, the alarm's details, and the reason and measures an operator records for an alarm.

#include "MainWindow.h"

#include "AppPaths.h"
#include "Dialogs.h"
#include "EventRecord.h"
#include "GMaps.h"
#include "Logging.h"
#include "VadazCAlarms.h"
#include "VadazCEvents.h"
#include "VadazCPKU.h"
#include "VadazClient.h"
#include "VadazLocalEvents.h"
#include "VadazPKU.h"
#include "bmAlarmInfo.h"
#include "bmAlarmsProxy.h"
#include "mSoundList.h"
#include "ui_MainWindow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QSaveFile>

#include <utility>

namespace {

// Appends one line to a text file of the program folder, the file replaced whole so that a failed
// write leaves the old one.
void appendLine(const QString &relativePath, const QString &line)
{
    const QString path = AppPaths::dataPath(relativePath);
    QByteArray bytes;
    QFile current(path);
    if (current.exists()) {
        if (!current.open(QIODevice::ReadOnly)) {
            qCWarning(torvWarnings, "[MainWindow] %s не открыт: %s", qUtf8Printable(path),
                      qUtf8Printable(current.errorString()));
            return;
        }
        bytes = current.readAll();
        current.close();
        if (!bytes.isEmpty() && !bytes.endsWith('\n'))
            bytes.append('\n');
    }
    bytes.append(line.toUtf8()).append('\n');
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        qCWarning(torvWarnings, "[MainWindow] %s не записан: %s", qUtf8Printable(path),
                  qUtf8Printable(file.errorString()));
}

} // namespace

void MainWindow::slotEvent(ushort)
{
    if (!soundAlarm || !eventIndex || !soundModel)
        return;
    // While the index rebuilds, its newest row may name a record an emptied journal no longer holds.
    if (eventIndex->isRebuildPending())
        return;
    const int row = eventIndex->count() - 1;
    // Alarms sound through slotAlarm.
    if (row < 0 || eventIndex->isAlarmEvent(row))
        return;
    // Only news sounds, once: not a record its journal no longer holds, nor one the server held already
    // that fills an emptied copy again.
    const QPair<quint16, int> at(eventIndex->consoleKeyAt(row), eventIndex->localIndexAt(row));
    auto *journal = qobject_cast<VadazLocalEvents *>(eventIndex->journal(at.first));
    if (!journal || at.second < 0 || at.second >= journal->count() || !journal->isNews(at.second))
        return;
    const QByteArray image = journal->recordBytes(at.second);
    if (at == eventSounded && image == eventSoundedImage)
        return;
    eventSounded = at;
    eventSoundedImage = image;
    const uchar code = eventIndex->event(row);
    if (soundModel->soundFiles().contains(code))
        sound.play(soundModel->file(code));
}

void MainWindow::slotAlarm(ushort)
{
    if (ui->showIfAlarm->isChecked())
        slotShowWindow();
    ui->tabAlarms2->setCurrentIndex(0);
    const bool bringForward = ui->checkBoxGoToAlarmTab->isChecked() && ui->checkBoxTabAlarm->isChecked() &&
                              ui->tabWidget->currentWidget() != ui->tabAlarms;
    if (bringForward)
        ui->tabWidget->setCurrentWidget(ui->tabAlarms);
    // A page shown again keeps the size it had when it was last shown until its layout runs: the row
    // is scrolled to, and the pane covered, at the size the frame shows (the window may have been
    // resized meanwhile).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The frame that brings the page forward shows the row: the pane above the tables (the alarm's
    // details and the plan, most of the page's paint) is covered by the window's background in it and
    // painted in the frame after.
    if (bringForward)
        afterAlarmFrame.holdBack(ui->splitterAlarmsV);
    ui->tableAlarmsC->scrollToBottom();
    afterAlarmFrame.schedule();
    if (!alarmIndex)
        return;
    // While the merged index rebuilds, the new record is not its newest row yet: the speech and the plan
    // wait for the rebuilt index.
    if (alarmIndex->isRebuildPending()) {
        announceAfterRebuild();
        return;
    }
    // The speech and the plan come after the row's frame (the sound started as the link stored it).
    if (alarmsToAnnounce.isEmpty())
        announceRebuilds = alarmIndex->rebuilds();
    alarmsToAnnounce.append(alarmIndex->count() - 1);
}

void MainWindow::announceAfterRebuild()
{
    alarmAfterRebuild = true;
    connect(alarmIndex, &VadazCAlarms::signalUpdateEvents, this, &MainWindow::slotAlarmIndexUpdated,
            Qt::UniqueConnection);
}

void MainWindow::slotAlarmIndexUpdated(ushort)
{
    if (!alarmAfterRebuild || !alarmIndex || alarmIndex->isRebuildPending())
        return;
    alarmAfterRebuild = false;
    announceNewestAlarm();
}

void MainWindow::announceAlarms()
{
    const QList<int> rows = std::exchange(alarmsToAnnounce, {});
    if (rows.isEmpty() || !alarmIndex)
        return;
    // A rebuild since numbers the rows anew: the newest alarm is announced once it is done.
    if (alarmIndex->isRebuildPending()) {
        announceAfterRebuild();
        return;
    }
    if (alarmIndex->rebuilds() != announceRebuilds) {
        announceNewestAlarm();
        return;
    }
    for (int i = 0; i < rows.size(); ++i)
        announceAlarm(rows.at(i), i == rows.size() - 1);
}

void MainWindow::announceNewestAlarm()
{
    announceAlarm(alarmIndex->count() - 1, true);
}

void MainWindow::announceAlarm(int row, bool onPlan)
{
    if (row < 0)
        return;
    // The alarm's sound started as the link stored it (AlarmSounds).
    if (ui->cBoxAlarmSpeech->isChecked()) {
        QString text = alarmIndex->eventText(row);
        if (alarmIndex->hasPart(row))
            text += QStringLiteral(". Раздел %1").arg(alarmIndex->partNumber(row));
        text += QStringLiteral(". ") + alarmIndex->eventDescription(row);
        speechQueue.say(text);
    }
    if (onPlan)
        showRowUnit(alarmIndex, alarmIndex->consoleKeyAt(row), row);
}

void MainWindow::showRowUnit(VadazIEvent *journal, quint16 key, int row)
{
    if (!plans || !journal)
        return;
    plans->stopAnimation();
    if (journal->hasPart(row))
        plans->showUnit(key, journal->partNumber(row), 3);
    const quint16 unit = journal->deviceUnit(row);
    if (journal->isLoopUnit(row)) {
        if (plans->showUnit(key, unit, 0))
            return;
    } else if (journal->isRelayUnit(row)) {
        if (plans->showUnit(key, unit, 1))
            return;
    } else if (journal->isReaderUnit(row)) {
        if (plans->showUnit(key, unit, 2))
            return;
    }
    plans->showUnit(key, journal->device(row), 4);
}

void MainWindow::showAlarm(int row)
{
    if (!alarmInfoModel || !alarmIndex)
        return;
    if (alarmInfoModel->selectedAlarm() != row)
        alarmInfoModel->setSelectedAlarm(row);
    chosenAlarm = alarmOfRow(row);
    ui->cBoxReasons->setCurrentIndex(-1);
    ui->cBoxMeasures->setCurrentIndex(-1);
    showRowUnit(alarmIndex, alarmIndex->consoleKeyAt(row), row);
}

void MainWindow::on_tableAlarmsC_clicked(const QModelIndex &index)
{
    ui->tableAlarmsT->clearSelection();
    ui->tableEvents->clearSelection();
    ui->tableAllEvents->clearSelection();
    const int row = currentAlarmsFilter ? currentAlarmsFilter->mapToSource(index).row() : -1;
    if (row >= 0)
        showAlarm(row);
}

void MainWindow::on_tableAlarmsT_clicked(const QModelIndex &index)
{
    ui->tableAlarmsC->clearSelection();
    ui->tableEvents->clearSelection();
    ui->tableAllEvents->clearSelection();
    const int row = treatedAlarmsFilter ? treatedAlarmsFilter->mapToSource(index).row() : -1;
    if (row >= 0)
        showAlarm(row);
}

QTableView *MainWindow::currentAlarmTable() const
{
    return ui->tabAlarms2->currentWidget() == ui->tabAlarmC ? ui->tableAlarmsC : ui->tableAlarmsT;
}

void MainWindow::on_cBoxReasons_activated(const QString &text)
{
    treatAlarm(ui->cBoxReasons, text, true);
}

void MainWindow::on_cBoxMeasures_activated(const QString &text)
{
    treatAlarm(ui->cBoxMeasures, text, false);
}

MainWindow::ChosenAlarm MainWindow::alarmOfRow(int row) const
{
    ChosenAlarm alarm;
    if (!alarmIndex || row < 0)
        return alarm;
    alarm.key = alarmIndex->consoleKeyAt(row);
    alarm.record = alarmIndex->eventIndex(row);
    VadazPKU *console = consoles ? consoles->console(alarm.key) : nullptr;
    if (console && alarm.record >= 0 && alarm.record < console->alarms.count()) {
        const QByteArray bytes = console->alarms.recordBytes(alarm.record).left(EventRecord::size);
        if (bytes.count('\0') != bytes.size())
            alarm.bytes = bytes;
    }
    return alarm;
}

QByteArray MainWindow::treatedRecord(quint16 key, int record) const
{
    if (chosenAlarm.key != key || chosenAlarm.record != record || chosenAlarm.bytes.isEmpty())
        return {};
    VadazPKU *console = consoles ? consoles->console(key) : nullptr;
    const QByteArray now =
        console && record < console->alarms.count() ? console->alarms.recordBytes(record) : QByteArray();
    return now.count('\0') == now.size() ? chosenAlarm.bytes : QByteArray();
}

void MainWindow::treatAlarm(QComboBox *box, const QString &text, bool reason)
{
    if (text.isEmpty() || !alarmIndex)
        return;
    QTableView *table = currentAlarmTable();
    const auto *proxy = qobject_cast<const QSortFilterProxyModel *>(table->model());
    const int row = proxy ? proxy->mapToSource(table->currentIndex()).row() : -1;
    // The current row's alarm; without one (the copy being filled again emptied the rows), the alarm
    // chosen last, named by its record as its row showed it. Taken before the focus goes to the table,
    // which makes its first row current where none was.
    ChosenAlarm alarm = chosenAlarm;
    table->setFocus();
    // The field shows what the alarm's details say, never a text that was not set.
    box->setCurrentIndex(-1);
    if (row >= 0) {
        alarm.key = alarmIndex->consoleKeyAt(row);
        alarm.record = alarmIndex->eventIndex(row);
        alarm.bytes = treatedRecord(alarm.key, alarm.record);
    }
    VadazClient *link = clients.value(quint8(alarm.key >> 8));
    if (alarm.key == 0 || alarm.record < 0 || !link) {
        // No alarm to send it on: none chosen, or its console or server left the lists.
        const QString what = reason ? QStringLiteral("причина «%1»") : QStringLiteral("принятые меры «%1»");
        const QString why = alarm.key == 0 ? QStringLiteral("Тревога не выбрана.")
                                           : QStringLiteral("Пульт выбранной тревоги больше не в списке.");
        Dialogs::information(
            this, QStringLiteral("АРМ Торв"),
            QStringLiteral("%1 Не отправлено:\n— %2\nВыберите тревогу.").arg(why, what.arg(text)));
        if (row < 0)
            return;
    } else {
        // Not sent (no link) or sent later: the link tells the operator why not (slotCommandRefused), and
        // the alarm's details show the reason only once the server has it.
        const quint8 console = quint8(alarm.key & 0xFF);
        if (reason)
            link->setAlarmReason(console, alarm.record, text, alarm.bytes);
        else
            link->setAlarmMeasures(console, alarm.record, text, alarm.bytes);
    }
    QStringList &texts = reason ? reasons : measures;
    if (texts.contains(text))
        return;
    texts.append(text);
    appendLine(reason ? QStringLiteral("Data/reasons.txt") : QStringLiteral("Data/measures.txt"), text);
}

void MainWindow::updateJournalAlarms()
{
    QTableView *table = currentAlarmTable();
    const QModelIndex current = table->currentIndex();
    table->reset();
    if (table->selectionModel())
        table->selectionModel()->setCurrentIndex(current,
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ui->tableAlarmInfo->reset();
}

void MainWindow::playSoundDisconnect()
{
    if (soundAlarm && soundModel)
        sound.play(soundModel->file(0));
}

void MainWindow::slotUpdateRS(ushort key, uint perSecond, uint perMinute)
{
    deviceCard.updateExchangeRates(key, perSecond, perMinute);
}

void MainWindow::slotKey(ushort key, ushort reader, QByteArray code, QString name, QString note,
                         QString department, QString position)
{
    if (ui->cBoxPhotoWindow->isChecked())
        photoModel.slotKey(key, reader, code, name, note, department, position);
}

void MainWindow::on_btnSpeak_clicked()
{
    if (!soundModel)
        return;
    QModelIndex current = ui->tViewSoundList->currentIndex();
    if (!current.isValid()) {
        current = soundProxy.mapFromSource(soundModel->index(0, 0));
        ui->tViewSoundList->setCurrentIndex(current);
    }
    const int row = soundProxy.mapToSource(current).row();
    const uchar code = uchar(soundModel->index(row, 0).data().toUInt());
    sound.play(row >= 0 && row < soundModel->rowCount() ? soundModel->file(code) : QString());
}

void MainWindow::on_pBtnStopSound_clicked()
{
    sound.stop();
    speechQueue.stop();
}
