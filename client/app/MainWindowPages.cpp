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

void MainWindow::slotShowADC(ushort key, ushort object)
{
    if (!closedToQuit)
        adcWindow.showADC(key, object);
}
