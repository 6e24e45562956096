#include "MainWindow.h"

#include "ui_MainWindow.h"

#include "AppPaths.h"
#include "CanalLocalSocket.h"
#include "CanalTcpSocket.h"
#include "DeviceTypeNames.h"
#include "Dialogs.h"
#include "HeaderWidths.h"
#include "KeyRecord.h"
#include "LocalServerName.h"
#include "ProgramLogs.h"
#include "SerialPorts.h"
#include "StoredPassword.h"
#include "WindowMessages.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateEdit>
#include <QFile>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>

#include <algorithm>
#include <utility>

namespace {

const QString passwordKey = QStringLiteral("Options/pwd");

int modelColumns(const QTableView *view)
{
    return view->model() ? view->model()->columnCount() : 0;
}

} // namespace

const QList<int> MainWindow::deviceColumnWidths{80, 180, 140, 170};
const QList<int> MainWindow::keyColumnWidths{80, 180, 180, 140};
const QList<int> MainWindow::groupColumnWidths{150};

QString MainWindow::settingsFilePath()
{
    return QStringLiteral("%1/%2GUI.ini").arg(AppPaths::dataDir(), QStringLiteral("Base/TorvPass"));
}

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent), ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    setStandardIcons();

    // The key-code CRC table is built by the compiler (keyCrcTable), before any code is checked.
    deviceTypeNames = deviceTypeNameTable();

    calendarMode = 0;
    calendar.setWindowTitle(QStringLiteral("Дата"));
    connect(&calendar, &QCalendarWidget::selectionChanged, this, &MainWindow::slotDateChanged);

    // The key editing panel colours these widgets.
    for (QWidget *widget : keyPanelWidgets())
        widget->setAutoFillBackground(true);

    portCombo.setObjectName(QStringLiteral("portCombo"));
    // A port the list does not offer (a pseudo-terminal, a socat link, a udev name) is typed as its
    // device path; the typed text is never added to the list.
    portCombo.setEditable(true);
    portCombo.setInsertPolicy(QComboBox::NoInsert);
    updatePortRS();
    ui->hlLayoutRS->insertWidget(1, &portCombo);
    connect(&portCombo, &MQComBobox::signalMousePressEvent, this, &MainWindow::updatePortRS);

    // SQL mode's connection reports to the form.
    connect(&sql, &SimpleSQL::signalError, this, &MainWindow::sqlError);
    connect(&sql, &SimpleSQL::signalOpen, this, &MainWindow::sqlOpened);

    // Both links report through the same slots: the direct link's results come queued from its
    // thread, the channel client's directly. The channel's state goes to the status bar.
    connectResults(&vadazDevice);
    connectResults(&skd);
    connect(&skd, &VadazCSKD::changeConnectionState, this, &MainWindow::changeConnectionState);

    setUpTables();

    levelModel.load();
    ui->tableViewLevel->setModel(&levelModel);
    updateLevelNames();

    initialLoads();

    settings = new QSettings(settingsFilePath(), QSettings::IniFormat, this);
    restoreViews();
    restoreNetworkSettings();
    restoreSqlSettings();
    showMessageBoxes = !ui->groupBoxSQL->isChecked();

    ui->checkBoxAutoCRC->setChecked(settings->value(QStringLiteral("Options/autoCRC"), true).toBool());
    keyModel.autoComplete = ui->checkBoxAutoCRC->isChecked();
}

MainWindow::~MainWindow()
{
    // The channel goes first, while the client and the form it reports to still exist.
    delete canalLocal.data();
    delete canalTcp.data();
    if (sqlTimerId != 0) {
        killTimer(sqlTimerId);
        sqlTimerId = 0;
    }
    dataKeys.clear();
    delete ui;
}

void MainWindow::setStandardIcons()
{
    QStyle *style = QApplication::style();
    const QIcon save = style->standardIcon(QStyle::SP_DialogSaveButton);
    const QIcon reset = style->standardIcon(QStyle::SP_DialogResetButton);
    const QIcon reload = style->standardIcon(QStyle::SP_BrowserReload);
    const QIcon apply = style->standardIcon(QStyle::SP_DialogApplyButton);
    for (QPushButton *button : {ui->btnDevSave, ui->btnKeySave, ui->btnGroupSave})
        button->setIcon(save);
    for (QPushButton *button : {ui->btnDevLoad, ui->btnKeyLoad, ui->btnGroupLoad})
        button->setIcon(reset);
    for (QPushButton *button : {ui->btnRsFindDev, ui->btnReadDevKey})
        button->setIcon(reload);
    ui->tabWidget->setTabIcon(3, style->standardIcon(QStyle::SP_MessageBoxInformation));
    for (QPushButton *button : {ui->btnNote, ui->btnChangeKey, ui->btnChangeGroup})
        button->setIcon(apply);
}

void MainWindow::setUpTables()
{
    // The key and group tables follow the addresses of the key stores.
    connect(&dataKeys, &ControllerKeyStores::signalKeyAddresses, &keyModel, &BmKEY::setControllerAddresses);
    connect(&dataKeys, &ControllerKeyStores::signalKeyAddresses, &groupModel,
            &BmGroup::setControllerAddresses);

    deviceModel.setSources(&devTypes, &devDescriptions, &dataKeys.all(), deviceTypeNames);
    ui->tViewDev->setModel(&deviceModel);
    connect(&deviceModel, &BmDev::signalChangeAddr, this, &MainWindow::slotChangeAddr);
    connect(&deviceModel, &BmDev::signalChangeDescr, this, &MainWindow::slotChangeDescrDev);

    keyModel.setSources(&dataKeys.all(), &devDescriptions);
    keyProxy.setKeyModel(&keyModel);
    ui->tViewKey->setModel(&keyProxy);
    ui->tViewKey->setItemDelegate(&backgroundDelegate);
    ui->tViewKey->setItemDelegateForColumn(BmKEY::GroupColumn, &comboDelegate);
    ui->gViewKeyImg->setScene(&photoScene);
    setUpKeyTab();

    groupModel.setSources(&dataKeys.all(), &devDescriptions);
    groupProxy.setSourceModel(&groupModel);
    connect(&groupModel, &BmGroup::signalRenameGroup, this, &MainWindow::slotRenameGroup);
    connect(&groupModel, &BmGroup::signalChange, this, &MainWindow::slotChangeGroup);
    ui->tViewGroup->setModel(&groupProxy);
    ui->tViewGroup->sortByColumn(0, Qt::AscendingOrder);
    ui->tViewGroup->setItemDelegate(&groupDelegate);
    connect(ui->tViewGroup->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &MainWindow::changeGroup);
    // A controller keeps a period only within the years it can store.
    for (QDateEdit *edit : {ui->dateGEdit1, ui->dateGEdit2})
        edit->setDateRange(QDate(KeyRecord::firstYear, 1, 1), QDate(KeyRecord::lastYear, 12, 31));

    listSavers.append({ui->btnDevSave, [this] { return saveDeviceList(); }});
    listSavers.append({ui->btnGroupSave, [this] { return saveGroups(); }});
}

void MainWindow::initialLoads()
{
    // The device list, the groups and then the keys are loaded here, each with its own list; every
    // load leaves its save and load buttons disabled: after construction nothing is unsaved.
    on_btnDevLoad_clicked();
    ui->btnDevSave->setEnabled(false);
    ui->btnDevLoad->setEnabled(false);
    clearGroupsPending();
    groupModel.load();
    // A load whose groups change a controller's program enables the key list's buttons again: the
    // program files then differ from what the window shows.
    clearKeysPending();
    keyModel.load();
}

void MainWindow::restoreViews()
{
    // Nothing stored keeps the first port offered; a stored port the list lacks stays as typed.
    const QString portName = settings->value(QStringLiteral("Options/portName")).toString();
    if (!portName.isEmpty())
        choosePort(portName);

    HeaderWidths::restore(*settings, QStringLiteral("deviceTable"), ui->tViewDev->horizontalHeader(),
                          modelColumns(ui->tViewDev) - 1, deviceColumnWidths, defaultColumnWidth);
    HeaderWidths::restore(*settings, QStringLiteral("keyTable"), ui->tViewKey->horizontalHeader(),
                          modelColumns(ui->tViewKey), keyColumnWidths, defaultColumnWidth);
    const int sortColumn = settings->value(QStringLiteral("keyTable/sortColumn"), 0).toInt();
    const int sortOrder = settings->value(QStringLiteral("keyTable/sortOrder"), 0).toInt();
    ui->tViewKey->sortByColumn(sortColumn, sortOrder == 0 ? Qt::AscendingOrder : Qt::DescendingOrder);

    switch (settings->value(QStringLiteral("keyTable/noteType"), 0).toInt()) {
    case 1:
        ui->rBtnSubdivision->setChecked(true);
        break;
    case 2:
        ui->rBtnPosition->setChecked(true);
        break;
    case 3:
        ui->rBtnNote->setChecked(true);
        break;
    default:
        break; // the form's choice stays
    }
    const bool showNote = settings->value(QStringLiteral("keyTable/showNote"), false).toBool();
    ui->checkBoxOther->setChecked(showNote);
    on_checkBoxOther_clicked(showNote);

    HeaderWidths::restore(*settings, QStringLiteral("groupTable"), ui->tViewGroup->horizontalHeader(),
                          modelColumns(ui->tViewGroup), groupColumnWidths, defaultColumnWidth);
}

void MainWindow::restoreNetworkSettings()
{
    ethIP1 = settings->value(QStringLiteral("Options/ethIP1"), ethIP1).toString();
    ethIP2 = settings->value(QStringLiteral("Options/ethIP2"), ethIP2).toString();
    ethIP3 = settings->value(QStringLiteral("Options/ethIP3"), ethIP3).toString();
    ethPort1 = quint16(settings->value(QStringLiteral("Options/ethPort1"), uint(ethPort1)).toUInt());
    ethPort2 = quint16(settings->value(QStringLiteral("Options/ethPort2"), uint(ethPort2)).toUInt());
    ethPort3 = quint16(settings->value(QStringLiteral("Options/ethPort3"), uint(ethPort3)).toUInt());

    const QByteArray password = decodeStoredPassword(settings->value(passwordKey).toString());
    ui->lineEditPWD->setText(QString::fromUtf8(password));
    skd.setPassword(password);

    // An index outside the four connection types leaves no type chosen. A new index sets up its
    // channel; the form shows the fields of every type, so a type that stays 0 gets its own here.
    ui->comboBoxConType->setCurrentIndex(settings->value(QStringLiteral("Options/portType"), 0).toInt());
    if (ui->comboBoxConType->currentIndex() == 0)
        on_comboBoxConType_currentIndexChanged(0);
}

void MainWindow::on_comboBoxConType_currentIndexChanged(int index)
{
    const QList<QWidget *> networkFields{ui->labelEth1, ui->labelEth2, ui->lineEditIP, ui->spinBoxPort};
    const QList<QWidget *> passwordFields{ui->lineEditPWD, ui->pushButtonNetSave};
    auto show = [](const QList<QWidget *> &widgets, bool visible) {
        for (QWidget *widget : widgets)
            widget->setVisible(visible);
    };
    switch (index) {
    case 0:
        ui->labelSP->setText(QStringLiteral("Порт:"));
        ui->labelSP->show();
        portCombo.show();
        show(networkFields, false);
        show(passwordFields, false);
        setupChannel(NoChannel);
        break;
    case 1:
        ui->labelSP->hide();
        portCombo.hide();
        show(networkFields, true);
        show(passwordFields, false);
        ui->lineEditIP->setText(ethIP1);
        ui->spinBoxPort->setValue(ethPort1);
        setupChannel(NoChannel);
        break;
    case 2:
    case 4:
        ui->labelSP->hide();
        portCombo.hide();
        show(networkFields, false);
        show(passwordFields, false);
        setupChannel(LocalChannel);
        break;
    default:
        ui->labelSP->setText(QStringLiteral("Пароль:"));
        ui->labelSP->show();
        portCombo.hide();
        show(networkFields, true);
        show(passwordFields, true);
        ui->lineEditIP->setText(index == 3 ? ethIP2 : ethIP3);
        ui->spinBoxPort->setValue(index == 3 ? ethPort2 : ethPort3);
        setupChannel(TcpChannel);
        break;
    }
}

void MainWindow::on_lineEditIP_textEdited(const QString &text)
{
    switch (ui->comboBoxConType->currentIndex()) {
    case 1:
        ethIP1 = text;
        break;
    case 3:
        ethIP2 = text;
        break;
    case 5:
        ethIP3 = text;
        break;
    default:
        break;
    }
}

void MainWindow::on_spinBoxPort_valueChanged(int value)
{
    switch (ui->comboBoxConType->currentIndex()) {
    case 1:
        ethPort1 = quint16(value);
        break;
    case 3:
        ethPort2 = quint16(value);
        break;
    case 5:
        ethPort3 = quint16(value);
        break;
    default:
        break;
    }
}

void MainWindow::dropChannels()
{
    // Forgotten at once: a channel on its way out is never taken for the one in use.
    if (CanalLocalSocket *local = std::exchange(canalLocal, nullptr))
        local->deleteLater();
    if (CanalTcpSocket *tcp = std::exchange(canalTcp, nullptr))
        tcp->deleteLater();
}

void MainWindow::setupChannel(int kind)
{
    connectionText = QStringLiteral("🛑 не подключено к Vintor/Торв. ");
    updateStatusBar();
    switch (kind) {
    case TcpChannel:
        dropChannels();
        canalTcp = new CanalTcpSocket(this);
        canalTcp->openLog(ProgramLogs::keyChannelTcp);
        // An address text that is no address gives a null address: the channel keeps retrying.
        canalTcp->setPeer(QHostAddress(ui->lineEditIP->text()), quint16(ui->spinBoxPort->value()));
        canalTcp->reconnect();
        skd.setLocal(false);
        canalTcp->slotReg(skd.socketLink(), VadazCSKD::channel);
        break;
    case LocalChannel:
        if (CanalTcpSocket *tcp = std::exchange(canalTcp, nullptr))
            tcp->deleteLater();
        // The running local channel stays as it is, with its connection and registration.
        if (canalLocal)
            return;
        canalLocal = new CanalLocalSocket(this);
        canalLocal->openLog(ProgramLogs::keyChannelLocal);
        canalLocal->setServerName(localServerName(AppPaths::dataDir()));
        canalLocal->reconnect();
        skd.setLocal(true);
        canalLocal->slotReg(skd.socketLink(), VadazCSKD::channel);
        break;
    case NoChannel:
        dropChannels();
        break;
    default:
        break;
    }
}

void MainWindow::on_pushButtonNetSave_clicked()
{
    const QByteArray password = ui->lineEditPWD->text().toUtf8();
    protectSettingsFile();
    settings->setValue(passwordKey, encodeStoredPassword(password).toLatin1());
    settings->sync();
    protectSettingsFile();
    skd.setPassword(password);
    if (canalTcp) {
        canalTcp->setPeer(QHostAddress(ui->lineEditIP->text()), quint16(ui->spinBoxPort->value()));
        // The new connection opens its session with the new password.
        canalTcp->reconnect();
    }
}

void MainWindow::changeConnectionState(bool connected, const QString &text)
{
    connectionText = connected ? QStringLiteral("✅ подключено к Vintor/Торв. ")
                               : QStringLiteral("🛑 не подключено к Vintor/Торв. ");
    if (!text.isEmpty())
        connectionText += text;
    updateStatusBar();
}

void MainWindow::updateStatusBar()
{
    // Every type but the direct link's two works through a channel (a type beyond the list as well).
    const int type = ui->comboBoxConType->currentIndex();
    ui->statusBar->showMessage(type == 0 || type == 1 ? QString() : connectionText);
}

void MainWindow::updatePortRS()
{
    const QMap<QString, QString> ports = SerialPorts::offered();
    if (ports == portList)
        return;
    // A path the user typed is the user's choice: a changed list does not replace it.
    const QString typed = portCombo.findText(portCombo.currentText()) < 0 ? chosenPort() : QString();
    portList = ports;
    portCombo.clear();
    for (auto it = ports.cbegin(); it != ports.cend(); ++it) {
        const QString text =
            it.value().isEmpty() ? it.key() : QStringLiteral("%1 (%2)").arg(it.key(), it.value());
        portCombo.addItem(text, it.key());
    }
    portCombo.setCurrentIndex(portCombo.count() > 0 ? 0 : -1);
    if (!typed.isEmpty())
        choosePort(typed);
}

QString MainWindow::chosenPort() const
{
    const int index = portCombo.findText(portCombo.currentText());
    return index >= 0 ? portCombo.itemData(index, Qt::UserRole).toString()
                      : portCombo.currentText().trimmed();
}

void MainWindow::choosePort(const QString &portName)
{
    const int index = portCombo.findData(portName);
    if (index >= 0)
        portCombo.setCurrentIndex(index);
    else
        portCombo.setEditText(portName);
}

void MainWindow::openCalendar(quint8 mode, const QDate &date)
{
    calendarMode = mode;
    calendar.popUp(calendarField(mode), date);
}

QDateEdit *MainWindow::calendarField(quint8 mode) const
{
    switch (mode) {
    case 1:
        return ui->dateEdit1;
    case 2:
        return ui->dateEdit2;
    case 3:
        return ui->dateGEdit1;
    case 4:
        return ui->dateGEdit2;
    default:
        return nullptr;
    }
}

void MainWindow::enableAll(const QList<QWidget *> &widgets, bool enabled)
{
    for (QWidget *widget : widgets)
        widget->setEnabled(enabled);
}

void MainWindow::slotDateChanged()
{
    if (QDateEdit *field = calendarField(calendarMode))
        field->setDate(calendar.selectedDate());
}

void MainWindow::updateLevelNames()
{
    keyModel.levelTitles = levelModel.levelNames();
    keyModel.update2();
    groupModel.levelTitles = levelModel.levelNames();
    groupModel.update2();
    const QStringList texts = levelModel.levelTexts();
    ui->cBoxLevel->clear();
    ui->cBoxLevel->addItems(texts);
    ui->cBoxGLevel->clear();
    ui->cBoxGLevel->addItems(texts);
}

void MainWindow::on_btnAddLevel_clicked()
{
    if (!levelModel.addLevel(quint8(ui->spinBoxLevel->value()), ui->lineEditLevel->text()))
        return;
    levelModel.save();
    updateLevelNames();
}

void MainWindow::on_btnRemoveLevel_clicked()
{
    QSet<quint8> levels;
    const QModelIndexList rows = ui->tableViewLevel->selectionModel()->selectedRows();
    for (const QModelIndex &row : rows) {
        const int level = levelModel.levelOfRow(row.row());
        if (level >= 0)
            levels.insert(quint8(level));
    }
    if (levels.isEmpty())
        return;
    levelModel.removeLevels(levels.values());
    levelModel.save();
    updateLevelNames();
}

bool MainWindow::saveChangedLists()
{
    bool saved = true;
    for (QPushButton *button : {ui->btnDevSave, ui->btnKeySave, ui->btnGroupSave}) {
        if (!button->isEnabled())
            continue;
        auto saver = std::find_if(listSavers.cbegin(), listSavers.cend(),
                                  [button](const ListSaver &list) { return list.saveButton == button; });
        // A list without a saver cannot be written: it stays unsaved rather than being dropped.
        if (saver == listSavers.cend() || !saver->save())
            saved = false;
    }
    return saved;
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (ui->btnDevSave->isEnabled() || ui->btnKeySave->isEnabled() || ui->btnGroupSave->isEnabled()) {
        const QMessageBox::StandardButton answer = Dialogs::warning(
            this, QStringLiteral("TorvPass"), QStringLiteral("Сохранить изменения?"),
            QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
        if (answer != QMessageBox::Save && answer != QMessageBox::Discard) {
            event->ignore();
            return;
        }
        // A list that could not be saved keeps the window open, its buttons still enabled.
        if (answer == QMessageBox::Save && !saveChangedLists()) {
            event->ignore();
            return;
        }
    }
    writeSettings();
    event->accept();
}

void MainWindow::writeSettings()
{
    protectSettingsFile();
    settings->setValue(QStringLiteral("Options/portType"), ui->comboBoxConType->currentIndex());
    settings->setValue(QStringLiteral("Options/portName"), chosenPort());
    settings->setValue(QStringLiteral("Options/ethIP1"), ethIP1);
    settings->setValue(QStringLiteral("Options/ethIP2"), ethIP2);
    settings->setValue(QStringLiteral("Options/ethIP3"), ethIP3);
    settings->setValue(QStringLiteral("Options/ethPort1"), uint(ethPort1));
    settings->setValue(QStringLiteral("Options/ethPort2"), uint(ethPort2));
    settings->setValue(QStringLiteral("Options/ethPort3"), uint(ethPort3));
    // A table without its model yet has no widths to record: the stored ones stay.
    if (modelColumns(ui->tViewDev) > 0)
        HeaderWidths::save(*settings, QStringLiteral("deviceTable"), ui->tViewDev->horizontalHeader(),
                           modelColumns(ui->tViewDev) - 1);
    if (modelColumns(ui->tViewKey) > 0)
        HeaderWidths::save(*settings, QStringLiteral("keyTable"), ui->tViewKey->horizontalHeader(),
                           modelColumns(ui->tViewKey));
    const QHeaderView *keyHeader = ui->tViewKey->horizontalHeader();
    settings->setValue(QStringLiteral("keyTable/sortColumn"), keyHeader->sortIndicatorSection());
    settings->setValue(QStringLiteral("keyTable/sortOrder"),
                       keyHeader->sortIndicatorOrder() == Qt::AscendingOrder ? 0 : 1);
    settings->setValue(QStringLiteral("keyTable/showNote"), ui->checkBoxOther->isChecked());
    const int noteType = ui->rBtnSubdivision->isChecked() ? 1 : ui->rBtnPosition->isChecked() ? 2 : 3;
    settings->setValue(QStringLiteral("keyTable/noteType"), noteType);
    if (modelColumns(ui->tViewGroup) > 0)
        HeaderWidths::save(*settings, QStringLiteral("groupTable"), ui->tViewGroup->horizontalHeader(),
                           modelColumns(ui->tViewGroup));
    settings->setValue(QStringLiteral("Options/autoCRC"), ui->checkBoxAutoCRC->isChecked());
    settings->sync();
    protectSettingsFile();
}

void MainWindow::protectSettingsFile() const
{
    const QString path = settingsFilePath();
    QFile file(path);
    if (!file.exists()) {
        // Created empty and private, so that the settings written into it are never readable by others.
        AppPaths::ensurePath(AppPaths::dataPath(QStringLiteral("Base")));
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.close();
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}
