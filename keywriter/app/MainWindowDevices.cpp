// The main window's devices page: the device list (load, save, add, remove, address and description
// changes) and the operations on the controllers (search, read, write) with their results.

#include "MainWindow.h"

#include "ui_MainWindow.h"

#include "DataKeys.h"
#include "DeviceListFile.h"
#include "DeviceTargets.h"
#include "Dialogs.h"
#include "KeyFiles.h"
#include "SerialPorts.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QHostAddress>
#include <QListWidget>

#include <algorithm>
#include <utility>

const QString MainWindow::noKeyStoreText =
    QStringLiteral("Ключи не записаны: программа не хранит ключей приборов %1.");

const QString MainWindow::removalText =
    QStringLiteral("На приборе №%1 будут удалены ключи, которых нет в программе: %2.");

namespace {

// A search that ended early says so: the addresses it did not reach may hold controllers.
QString searchResultText(bool failed, bool stopped, qsizetype found)
{
    if (failed && !stopped && found == 0)
        return QStringLiteral("Поиск не выполнен");
    const QString count = QStringLiteral("Найдено приборов: %1").arg(found);
    return failed || stopped ? QStringLiteral("Поиск прерван. ") + count : count;
}

const QString noPortText = QStringLiteral("Не выбран последовательный порт.");
const QString missingPortText =
    QStringLiteral("Последовательный порт %1 не найден: по этому пути нет символьного устройства.");

constexpr quint8 accessController = VadazDevice::controllerType;

// Keeps the widths of the columns that stay across a model reset (a reset gives every column the
// header's default width).
void keepingWidths(QTableView *view, const std::function<void()> &reset)
{
    QHeaderView *header = view->horizontalHeader();
    QList<int> widths;
    for (int i = 0; i < header->count(); ++i)
        widths << header->sectionSize(i);
    reset();
    for (int i = 0; i < header->count() && i < widths.size(); ++i)
        header->resizeSection(i, widths.at(i));
}

} // namespace

void MainWindow::setLinkTimings(const VadazDevice::Timings &timings)
{
    vadazDevice.setTimings(timings);
}

// ---- The device list ----

void MainWindow::on_btnDevLoad_clicked()
{
    ensureProgramFolder();
    DeviceList list;
    // A missing file changes nothing; a damaged one is reported and the list stays as it was, so that
    // the next save cannot write an empty list over it.
    if (list.load() != KeyFileLoad::Loaded)
        return;
    devTypes = list.types;
    devDescriptions = list.descriptions;
    dataKeys.clear();
    dataKeys.updateKeyAddressLists();
    for (auto it = devTypes.keyBegin(); it != devTypes.keyEnd(); ++it) {
        DataKeys *keys = dataKeys.dataKeysFor(*it);
        keys->loadDeviceFile();
        keys->loadProgram();
        keys->loadGroups();
    }
    ui->btnDevSave->setEnabled(false);
    ui->btnDevLoad->setEnabled(false);
    settleMovedControllers(false);
    refreshModels();
}

void MainWindow::on_btnDevSave_clicked()
{
    saveDeviceList();
}

bool MainWindow::saveDeviceList()
{
    DeviceList list;
    list.types = devTypes;
    list.descriptions = devDescriptions;
    // A list that could not be written keeps its buttons: it is still unsaved.
    if (!list.save())
        return false;
    ui->btnDevSave->setEnabled(false);
    ui->btnDevLoad->setEnabled(false);
    settleMovedControllers(true);
    return true;
}

void MainWindow::settleMovedControllers(bool write)
{
    // A page with edits of its own keeps them, with the moved controllers, for its own save.
    bool programsWritten = true;
    bool groupsWritten = true;
    for (const quint8 address : std::as_const(movedControllers)) {
        DataKeys *keys = write ? dataKeys.value(address) : nullptr;
        if (keys && keysOnlyMoved)
            programsWritten = keys->saveProgram() && programsWritten;
        if (keys && groupsOnlyMoved)
            groupsWritten = keys->saveGroups() && groupsWritten;
    }
    movedControllers.clear();
    // A file that could not be written leaves its page unsaved, as its own save would.
    if (keysOnlyMoved && programsWritten)
        clearKeysPending();
    else if (keysOnlyMoved)
        markKeysChanged();
    if (groupsOnlyMoved && groupsWritten)
        clearGroupsPending();
    else if (groupsOnlyMoved)
        markGroupsChanged();
}

void MainWindow::markDevicesChanged()
{
    ui->btnDevSave->setEnabled(true);
    ui->btnDevLoad->setEnabled(true);
}

void MainWindow::on_btnAddDev_clicked()
{
    if (!devTypes.contains(0)) {
        devTypes.insert(0, accessController);
        devDescriptions.insert(0, QString());
        dataKeys.dataKeysFor(0);
        markDevicesChanged();
        refreshModels();
    }
    // The user types the real address at once, which moves the device there.
    const QModelIndex cell = deviceModel.index(deviceModel.rowOf(0), BmDev::AddressColumn);
    ui->tViewDev->setCurrentIndex(cell);
    ui->tViewDev->edit(cell);
}

void MainWindow::on_btnAddFindDev_clicked()
{
    QList<int> rows;
    const QList<QListWidgetItem *> selected = ui->listRsDev->selectedItems();
    for (const QListWidgetItem *item : selected)
        rows << ui->listRsDev->row(item);
    std::sort(rows.begin(), rows.end());
    for (const int row : std::as_const(rows))
        addDev(foundAddresses.value(row, 0));
}

void MainWindow::addDev(uchar address)
{
    // Only В3000-2 controllers are kept; in SQL mode the device table learns of every found device,
    // whatever its type, so the outside program sees what the user added by hand as well.
    if (foundTypes.value(address, 0) == accessController && !devTypes.contains(address)) {
        devTypes.insert(address, accessController);
        devDescriptions.insert(address, QString());
        dataKeys.dataKeysFor(address);
        markDevicesChanged();
        refreshModels();
    }
    if (ui->groupBoxSQL->isChecked())
        sqlRecordDevice(address);
}

void MainWindow::on_btnRmDev_clicked()
{
    const QModelIndexList rows = ui->tViewDev->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    for (const QModelIndex &row : rows) {
        const quint8 address = deviceModel.addressAt(row.row());
        // The controller's files stay on disk: a reload without saving brings the device back whole.
        dataKeys.remove(address);
        movedControllers.remove(address);
        devTypes.remove(address);
        devDescriptions.remove(address);
    }
    markDevicesChanged();
    refreshModels();
}

void MainWindow::slotChangeAddr(uchar oldAddress, uchar newAddress)
{
    // The store goes with its files, replacing whatever an earlier device of the new address left,
    // so that neither stale keys nor a missing group file are read there later.
    dataKeys.move(oldAddress, newAddress);
    devTypes.insert(newAddress, devTypes.value(oldAddress, 0));
    devDescriptions.insert(newAddress, devDescriptions.value(oldAddress));
    devTypes.remove(oldAddress);
    devDescriptions.remove(oldAddress);
    markDevicesChanged();
    // The key and group pages show the controller under its new address: unsaved there until the
    // device list's save writes its files (settleMovedControllers).
    movedControllers.remove(oldAddress);
    if (dataKeys.value(newAddress))
        movedControllers.insert(newAddress);
    keysOnlyMoved = keysOnlyMoved || !ui->btnKeySave->isEnabled();
    groupsOnlyMoved = groupsOnlyMoved || !ui->btnGroupSave->isEnabled();
    enableAll({ui->btnKeySave, ui->btnKeyLoad, ui->btnGroupSave, ui->btnGroupLoad}, true);
    refreshAfterEdit();
}

void MainWindow::slotChangeDescrDev(uchar address, const QString &text)
{
    devDescriptions.insert(address, text);
    markDevicesChanged();
    refreshAfterEdit();
}

void MainWindow::refreshAfterEdit()
{
    // The edit comes from the device table's editor, which the view still holds while it commits: the
    // tables are reset once the commit is over.
    QMetaObject::invokeMethod(this, &MainWindow::refreshModels, Qt::QueuedConnection);
}

void MainWindow::refreshModels()
{
    keepingWidths(ui->tViewDev, [this] { deviceModel.update(); });
    keepingWidths(ui->tViewKey, [this] { keyModel.update(); });
    keepingWidths(ui->tViewGroup, [this] { groupModel.update(); });
    // The reset left no current key or group cell: the panels follow.
    changeKey(ui->tViewKey->currentIndex(), QModelIndex());
    changeGroup(ui->tViewGroup->currentIndex(), QModelIndex());
}

// ---- Operations on the controllers ----

bool MainWindow::usesDirectLink() const
{
    // A stored type beyond the list runs the TCP channel (setupChannel): its operations go there too.
    const int type = ui->comboBoxConType->currentIndex();
    return type == 0 || type == 1;
}

void MainWindow::setLinkParameters()
{
    switch (ui->comboBoxConType->currentIndex()) {
    case 0:
        vadazDevice.setSerialPort(chosenPort());
        break;
    case 1:
        vadazDevice.setEthernet(QHostAddress(ui->lineEditIP->text()), ushort(ui->spinBoxPort->value()));
        break;
    default:
        break;
    }
}

bool MainWindow::directLinkReady()
{
    if (ui->comboBoxConType->currentIndex() != 0)
        return true;
    const QString port = chosenPort();
    if (SerialPorts::exists(port))
        return true;
    slotError(port.isEmpty() ? noPortText : missingPortText.arg(port));
    slotStop();
    return false;
}

QList<quint8> MainWindow::selectedDevices() const
{
    QList<int> rows;
    const QModelIndexList selected = ui->tViewDev->selectionModel()->selectedRows();
    for (const QModelIndex &index : selected)
        rows << index.row();
    std::sort(rows.begin(), rows.end());
    QList<quint8> addresses;
    for (const int row : std::as_const(rows)) {
        const quint8 address = deviceModel.addressAt(row);
        if (address != BmDev::noAddress)
            addresses << address;
    }
    return addresses;
}

void MainWindow::setOperationRunning(bool searching)
{
    ui->btnReadDevKey->setEnabled(false);
    ui->btnSyncDevKey->setEnabled(false);
    if (searching)
        ui->btnRsFindDev->setText(QStringLiteral("Стоп"));
    else
        ui->groupBoxDev->setEnabled(false);
}

void MainWindow::on_btnRsFindDev_clicked()
{
    // The button stops a running search: the direct link after the request in progress, then it
    // reports its end; the channel client tells the peer and ends at once.
    if (vadazDevice.isBusy() || skd.isBusy()) {
        searchStopped = searchRunning;
        vadazDevice.stop();
        if (skd.isBusy())
            skd.stop();
        return;
    }
    startSearch();
}

bool MainWindow::startSearch()
{
    setOperationRunning(true);
    searchRunning = true;
    searchFailed = false;
    searchStopped = false;
    ui->progressRS->resetFormat();
    ui->progressRS->setValue(0);
    ui->listRsDev->clear();
    foundAddresses.clear();
    foundTypes.clear();
    foundVersions.clear();
    setLinkParameters();
    // Without a connected, granted channel the client ends the search at once with its reason.
    if (!usesDirectLink())
        return skd.startSearch();
    return directLinkReady() && vadazDevice.startSearch();
}

void MainWindow::on_btnReadDevKey_clicked()
{
    const QList<quint8> addresses = DeviceTargets::forRead(selectedDevices(), devTypes.keys());
    if (addresses.isEmpty())
        return;
    setOperationRunning(false);
    setLinkParameters();
    startRead(addresses);
}

bool MainWindow::startRead(const QList<quint8> &addresses)
{
    if (!usesDirectLink())
        return skd.startRead(addresses);
    return directLinkReady() && vadazDevice.startRead(addresses);
}

void MainWindow::on_btnSyncDevKey_clicked()
{
    const DeviceTargets::Write targets =
        DeviceTargets::forWrite(selectedDevices(), devTypes.keys(), dataKeys.all());
    if (!targets.withoutStore.isEmpty()) {
        // The selection names what to write: nothing else is written in its place.
        QStringList addresses;
        for (const quint8 address : targets.withoutStore)
            addresses << QString::number(address);
        qInfo("%s", qUtf8Printable(noKeyStoreText.arg(addresses.join(QStringLiteral(", ")))));
        return;
    }
    if (targets.addresses.isEmpty())
        return;
    // In SQL mode the outside program decides what the controllers hold: nobody is asked.
    if (!ui->groupBoxSQL->isChecked() && !confirmRemovals(targets.addresses))
        return;
    setOperationRunning(false);
    setLinkParameters();
    startWrite(targets.addresses);
}

bool MainWindow::confirmRemovals(const QList<quint8> &addresses)
{
    // The program is what the controllers shall hold, so a write deletes the keys it does not know;
    // right after a first read that is every key of the controller, which the user is told of first.
    QStringList lines;
    for (const quint8 address : addresses) {
        const DataKeys *keys = dataKeys.value(address);
        const int removed = keys ? keys->keysOnlyInDevice() : 0;
        if (removed > 0)
            lines << removalText.arg(address).arg(removed);
    }
    if (lines.isEmpty())
        return true;
    return Dialogs::question(this, QCoreApplication::applicationName(),
                             lines.join(QLatin1Char('\n')) + QStringLiteral(" Продолжить?"),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

bool MainWindow::startWrite(const QList<quint8> &addresses)
{
    KeyWriteBatch batch = KeyWriteBatch::build(addresses, dataKeys.all());
    if (batch.isEmpty()) {
        // Nothing to send: the write is over before it began.
        slotStop();
        return true;
    }
    // A write the link refuses to start has sent nothing: no batch is kept for it.
    if (usesDirectLink() && !directLinkReady())
        return false;
    const bool started = usesDirectLink() ? vadazDevice.startWrite(batch.addresses(), batch.tables())
                                          : skd.startWrite(batch.addresses(), batch.tables());
    if (started)
        runningWrite = std::move(batch);
    return started;
}

void MainWindow::slotProgtess1(qint8 percent)
{
    ui->progressRS->setValue(percent);
}

void MainWindow::slotProgtess2(qint8 percent)
{
    ui->progressKey->setValue(percent);
}

void MainWindow::slotFindDev(uchar address, uchar type, ushort version)
{
    if (foundTypes.contains(address))
        return;
    foundAddresses << address;
    foundTypes.insert(address, type);
    foundVersions.insert(address, version);
    ui->listRsDev->addItem(QStringLiteral("%1. %2 (версия %3.%4)")
                               .arg(address)
                               .arg(deviceTypeNames.value(type, QStringLiteral("Неизвестный")))
                               .arg(version / 100)
                               .arg(version % 100, 2, 10, QLatin1Char('0')));
}

void MainWindow::slotKeys(uchar address, const QByteArray &keyList)
{
    dataKeys.dataKeysFor(address)->saveDevice(keyList);
    refreshModels();
}

void MainWindow::slotKeysProgrammed(uchar address)
{
    DataKeys *keys = dataKeys.value(address);
    if (!keys)
        return;
    // The controller now holds what was sent: the program as it was when its table was built, not
    // as edits made during the write left it.
    QByteArray program = runningWrite ? runningWrite->sentProgram(address) : QByteArray();
    if (program.isEmpty())
        program = keys->programList();
    else
        runningWrite->completed(address);
    keys->saveDevice(program);
    refreshModels();
}

void MainWindow::slotError(const QString &text)
{
    searchFailed = searchFailed || searchRunning;
    sqlTaskFailed(text);
    qCritical("%s", qUtf8Printable(text));
}

void MainWindow::slotStop()
{
    ui->btnReadDevKey->setEnabled(true);
    ui->btnSyncDevKey->setEnabled(true);
    ui->progressKey->setValue(0);
    ui->progressRS->setValue(0);
    ui->btnRsFindDev->setText(QStringLiteral("Поиск приборов"));
    ui->btnRsFindDev->setEnabled(true);
    ui->groupBoxDev->setEnabled(true);
    // The bar that showed the search's progress says what it found, also when that is nothing; a
    // search an error ended says so, rather than that the bus is empty.
    if (std::exchange(searchRunning, false))
        ui->progressRS->setFormat(searchResultText(
            std::exchange(searchFailed, false), std::exchange(searchStopped, false), foundAddresses.size()));

    // The controller a write ended at before it completed (an error, a refusal, a lost channel) may
    // hold part of its records: what it holds is unknown until it is read again, so its read keys are
    // forgotten (a write's count check then asks for that read first).
    const std::optional<quint8> stopped = runningWrite ? runningWrite->stoppedAt() : std::nullopt;
    runningWrite.reset();
    if (DataKeys *keys = stopped ? dataKeys.value(*stopped) : nullptr) {
        keys->forgetDevice();
        refreshModels();
    }
    sqlTaskEnded(!stopped.has_value());
}
