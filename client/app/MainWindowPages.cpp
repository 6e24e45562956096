// Slots the client start connects for the pages of the main form: the device tree's expansion, the
// server clock, the event counters, and the targets whose work belongs to the alarm, command, view and
// journal pages. Those take their signals from the first start on and act once their pages are built;
// until then they leave the form as it is.

#include "MainWindow.h"

#include "bmEvents.h"
#include "bmEventsProxy.h"
#include "ui_MainWindow.h"

void MainWindow::slotUpdateDeviceList()
{
    ui->treeDevices->expandAll();
}

void MainWindow::slotCurrentDateTime(uchar, QDateTime)
{
    // The servers' clocks are not shown.
}

void MainWindow::updateEventsStatistics(ushort)
{
    if (!eventsTabModel)
        return;
    ui->labelEACount->setText(QString::number(eventsTabModel->rowCount()));
    ui->labelEFCount->setText(filterActive && eventsFilter ? QString::number(eventsFilter->rowCount())
                                                           : ui->labelEACount->text());
}

void MainWindow::slotChangeInfo(ushort, ushort, int) {}
void MainWindow::slotChangeNum(ushort, ushort, int) {}
void MainWindow::slotUpdateCPKU()
{
    adcWindow.refillConsoles();
}
void MainWindow::slotShowADC(ushort key, ushort object)
{
    adcWindow.showADC(key, object);
}
void MainWindow::slotEvent(ushort) {}
void MainWindow::slotAlarm(ushort) {}
void MainWindow::updateCBoxUser(ushort, ushort) {}
void MainWindow::slotUpdatePart(ushort, ushort) {}
void MainWindow::slotUpdateADC(ushort key, ushort object, uchar value)
{
    adcWindow.slotUpdateADC(key, object, value);
}
void MainWindow::pkuListEventChanged(const QModelIndex &, const QModelIndex &) {}
void MainWindow::tablePKU1Changed(const QModelIndex &, const QModelIndex &) {}
void MainWindow::tablePKU2Changed(const QModelIndex &, const QModelIndex &) {}
void MainWindow::tablePKU3Changed(const QModelIndex &, const QModelIndex &) {}
void MainWindow::tablePKU4Changed(const QModelIndex &, const QModelIndex &) {}
void MainWindow::tableGPartsChanged(const QModelIndex &, const QModelIndex &) {}
void MainWindow::tablePartsChanged(const QModelIndex &, const QModelIndex &) {}
void MainWindow::tablePartsGChanged(const QModelIndex &, const QModelIndex &) {}
void MainWindow::tableShChanged(const QModelIndex &, const QModelIndex &) {}
void MainWindow::treeDevShChanged(const QModelIndex &, const QModelIndex &) {}
void MainWindow::tViewSKUDChanged(const QModelIndex &, const QModelIndex &) {}
void MainWindow::currentAllEventChanged(const QModelIndex &, const QModelIndex &) {}
void MainWindow::currentEventChanged(const QModelIndex &, const QModelIndex &) {}
void MainWindow::currentAlarmCChanged(const QModelIndex &, const QModelIndex &) {}
void MainWindow::currentAlarmTChanged(const QModelIndex &, const QModelIndex &) {}
void MainWindow::treeDevChanged(const QModelIndex &, const QModelIndex &) {}
void MainWindow::currentTabChanged(int) {}
void MainWindow::on_checkBoxAutoScrolAllEvents_toggled(bool) {}
void MainWindow::playSoundDisconnect() {}
void MainWindow::slotUpdateRS(ushort, uint, uint) {}
void MainWindow::updateJournalAlarms() {}
void MainWindow::slotKey(ushort, ushort, QByteArray, QString, QString, QString, QString) {}
