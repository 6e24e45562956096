#include "MainWindow.h"

#include "ui_MainWindow.h"

#include "AppPaths.h"
#include "ConfiguratorLogin.h"
#include "ConnectionMonitorMessage.h"
#include "ConsoleConnection.h"
#include "DeviceIcons.h"
#include "Dialogs.h"
#include "KeyPhoto.h"
#include "LocalServerName.h"
#include "OperatorsFile.h"
#include "PlanTables.h"
#include "SerialPorts.h"
#include "ServiceControl.h"
#include "ServiceController.h"
#include "VadazPKU.h"
#include "WindowMessages.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDataStream>
#include <QHeaderView>
#include <QScopedValueRollback>
#include <QSettings>
#include <QSignalBlocker>
#include <QStyle>

#include <memory>
#include <utility>

using TorvSetup::VadazPKU;

const QString MainWindow::serverServiceName = QStringLiteral("ServerTorv");

QString MainWindow::serverProgramPath()
{
    return AppPaths::dataPath(serverServiceName);
}

QString MainWindow::configFilePath()
{
    return AppPaths::dataPath(QStringLiteral("Base/config.ini"));
}

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent), ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    qRegisterMetaType<qintptr>("qintptr");

    // The port chooser sits under the port field and refreshes its list before it opens.
    portChooser.setObjectName(QStringLiteral("portChooser"));
    updatePortRS();
    ui->layoutPort->addWidget(&portChooser, 4, 1);
    connect(&portChooser, &MQComBobox::signalMousePressEvent, this, &MainWindow::updatePortRS);
    connect(&portChooser, &QComboBox::textActivated, this, &MainWindow::changePortRS);

    loadDeviceIcons();
    gridStep = quint8(ui->spinBoxGrid->value());

    serviceController = std::make_unique<ServiceController>(serverServiceName);
    serverPath = serverProgramPath();
    serviceInfo();
    attachServiceControl();
    showListenFailures({});

    configSettings = std::make_unique<QSettings>(configFilePath(), QSettings::IniFormat);
    loadOptions();
    on_btnLoadPKU_2_clicked();
    on_armLoad_clicked();
    bmKey.setKeys(&keyHolders);
    loadKeys();

    on_operatorLoad_clicked();

    currentPkuRow = -1;
    attachViews();
    attachAccessViews();
    on_typeInterface_currentIndexChanged(ConsoleConnection::Serial);
    setStandardIcons();
    attachPalette();
    showPaletteGroup(qint8(0xFF));
    on_sceneLoad_clicked();

    if (!configuratorLogin(this, configuratorPasswordHash)) {
        cancelledLogin = true;
        return;
    }
    showMaximized();
    selectFirstConsole();
    openServerChannel();
}

MainWindow::~MainWindow()
{
    // A service operation still running is asked to end and waited for before anything else goes.
    service.reset();
    serviceController.reset();
    // The channel closes after the form is gone: its last disconnected() must not reach the form.
    QObject::disconnect(&serverLink, nullptr, this, nullptr);
    // Nor may the plans' last signals.
    clearPlans();
    // The models forget the consoles before they go.
    const ConsoleMap consoles = std::exchange(pkuMap, ConsoleMap());
    updatePkuModels();
    qDeleteAll(consoles);
    delete ui;
}

void MainWindow::openServerChannel()
{
    localCanal.setServerName(localServerName(AppPaths::dataDir()));
    localCanal.reconnect();
    if (serverLink.thread() == localCanal.thread())
        localCanal.slotReg(&serverLink, serverInfoChannel);
    else
        emit localCanal.signalReg(&serverLink, serverInfoChannel);
    connect(&serverLink, &SocketLink::connected, this, &MainWindow::connectedLocal);
    connect(&serverLink, &SocketLink::disconnected, this, &MainWindow::disconnectedLocal);
    connect(&serverLink, &SocketLink::readyRead, this, &MainWindow::readyReadLocal);
}

void MainWindow::attachViews()
{
    ui->tablePkuInfo->setModel(&bmPku);
    // Wide enough for the state icon beside a three-digit number and for a description of a few words
    // on one line; the last column takes the rest.
    ui->tablePkuInfo->setWordWrap(false);
    int column = 0;
    for (const int width : {56, 165, 56, 100, 40})
        ui->tablePkuInfo->setColumnWidth(column++, width);
    connect(ui->tablePkuInfo->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &MainWindow::changettablePkuInfo);
    ui->tableViewPKU->setModel(&bmPkuList);
    ui->treeViewDevice->setModel(&bmDevices);
    ui->treeViewDevice->setItemDelegate(&backgroundDelegate);
    // Wide enough for a device with its type name beside its address.
    ui->treeViewDevice->setColumnWidth(0, 185);
    connect(ui->treeViewDevice->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &MainWindow::currentViewDeviceChanged);
    ui->listAccessARM->setModel(&groupNameModel);
    ui->tableARM->setItemDelegateForColumn(1, &comboBoxCheckDelegate);
    ui->tableARM->setItemDelegateForColumn(5, &comboBoxCheckDelegate);
    ui->tableARM->setItemDelegateForColumn(6, &comboBoxDelegate);
    ui->tableOperators->setItemDelegateForColumn(3, &comboBoxDelegate);
    // Passwords are typed unseen, as in every password field.
    ui->tableARM->setItemDelegateForColumn(BmARM::PasswordColumn, &passwordDelegate);
    ui->tableOperators->setItemDelegateForColumn(BmOperator::PasswordColumn, &passwordDelegate);
    ui->listAccessOperator->setModel(&levelNameModel);
    ui->listView2->setModel(&armPlanModel);
    ui->listView->setModel(&planNameModel);
    connect(ui->listView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &MainWindow::currentViewChanged);
    connect(&planNameModel, &QAbstractItemModel::dataChanged, this, &MainWindow::modelViewDataChanged);
    connect(ui->tableViewPKU->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &MainWindow::currentPkuChanged);
    // A long description is cut on its one line rather than wrapped into a row too low for two.
    ui->tableViewSh->setModel(&bmManagSh);
    ui->tableViewSh->setItemDelegate(&backgroundDelegate);
    ui->tableViewSh->setWordWrap(false);
    ui->tableViewPart->setModel(&bmManagParts);
    ui->tableViewPart->setItemDelegate(&backgroundDelegate);
    ui->tableViewPart->setWordWrap(false);
    connect(ui->tableViewPart->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &MainWindow::currentPartChanged);
    connect(ui->tableViewSh->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &MainWindow::currentShChanged);

    bmKeyProxy.setSourceModel(&bmKey);
    connect(&bmKey, &TorvSetup::BmKEY::signalRemoveKey, this, &MainWindow::slotRemoveKey);
    connect(&bmKey, &TorvSetup::BmKEY::signalRenameKey, this, &MainWindow::slotRenameKey);
    // Queued: the refusal comes while the cell's editor hands its text over, and a box shown there
    // would run inside the editor's closing.
    connect(&bmKey, &TorvSetup::BmKEY::signalCodeRefused, this, &MainWindow::slotKeyCodeRefused,
            Qt::QueuedConnection);
    ui->tableKEY->setModel(&bmKeyProxy);
    ui->tableKEY->setColumnWidth(0, 180);
    ui->tableKEY->sortByColumn(0, Qt::AscendingOrder);
    connect(ui->tableKEY->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &MainWindow::changeKey);
    ui->gViewKeyImg->setScene(&keyPhotoScene);
}

void MainWindow::setStandardIcons()
{
    QStyle *style = QApplication::style();
    const auto setIcon = [style](QStyle::StandardPixmap pixmap,
                                 std::initializer_list<QAbstractButton *> buttons) {
        const QIcon icon = style->standardIcon(pixmap);
        for (QAbstractButton *button : buttons)
            button->setIcon(icon);
    };
    setIcon(QStyle::SP_DialogApplyButton,
            {ui->btnAccessGAllow, ui->btnAccessEAllow, ui->btnAccessEAllowAll, ui->buttonServiceStart,
             ui->btnAccessOAllowArm, ui->btnAccessOAllowDArm, ui->btnAccessOAllowRl});
    setIcon(QStyle::SP_DialogCancelButton,
            {ui->btnAccessEDeny, ui->btnAccessGDeny, ui->btnAccessEDenyAll, ui->buttonServiceStop,
             ui->btnAccessODenyArm, ui->btnAccessODenyDArm, ui->btnAccessODenyRl});
    setIcon(QStyle::SP_DialogSaveButton, {ui->btnApplyChanges1, ui->btnSavePKU, ui->sceneSave, ui->armSave,
                                          ui->operatorSave, ui->btnSave});
    setIcon(QStyle::SP_DialogResetButton,
            {ui->btnLoadPKU_2, ui->sceneLoad, ui->armLoad, ui->operatorLoad, ui->btnUndo});
    setIcon(QStyle::SP_DialogOpenButton, {ui->btnLoadPKU, ui->buttonLoadImage});
    setIcon(QStyle::SP_ArrowUp, {ui->upPlan});
    setIcon(QStyle::SP_ArrowDown, {ui->downPlan});
    setIcon(QStyle::SP_BrowserReload, {ui->btnRestart});
}

void MainWindow::updatePortRS()
{
    const QStringList names = SerialPorts::offered().keys();
    if (names == portNames)
        return;
    portNames = names;
    portChooser.clear();
    portChooser.addItems(names);
}

void MainWindow::changePortRS(const QString &name)
{
    ui->portRS->setText(name);
}

void MainWindow::on_spinBoxGrid_valueChanged(int value)
{
    gridStep = quint8(value);
}

void MainWindow::connectedLocal()
{
    ui->groupBoxInfo->setEnabled(true);
}

void MainWindow::disconnectedLocal()
{
    ui->listWidgetInfo1->clear();
    ui->listWidgetInfo2->clear();
    ui->textEditInfo1->clear();
    ui->textEditInfo2->clear();
    ui->groupBoxInfo->setEnabled(false);
    // No server, no port of it: a server started again says its own failures anew.
    showListenFailures({});
    toldListenFailures.clear();
}

void MainWindow::readyReadLocal(const QByteArray &payload)
{
    // The items read alike in every stream version the server writes. A message that does not read
    // whole changes nothing: half a list is no list of the server's connections.
    using namespace ConnectionMonitorMessage;
    QDataStream in(payload);
    qint8 code = 0;
    in >> code;
    switch (code) {
    case OperatorClients:
    case WebClients: {
        QMap<qint64, QString> addresses;
        QMap<qint64, QString> identifiers;
        in >> addresses >> identifiers;
        if (in.status() != QDataStream::Ok)
            return;
        // Workstations over TCP have a blank after "ARMid:", those over WebSocket none.
        const bool tcp = code == OperatorClients;
        const QString row = tcp ? QStringLiteral("IP: %1, ARMid: %2") : QStringLiteral("IP: %1, ARMid:%2");
        QStringList rows;
        for (auto it = addresses.cbegin(); it != addresses.cend(); ++it)
            rows.append(row.arg(it.value(), identifiers.value(it.key())));
        QListWidget *list = tcp ? ui->listWidgetInfo1 : ui->listWidgetInfo2;
        (tcp ? ui->textEditInfo1 : ui->textEditInfo2)->clear();
        list->clear();
        list->addItems(rows);
        break;
    }
    case OperatorLoginError:
    case WebLoginError: {
        QString text;
        in >> text;
        if (in.status() != QDataStream::Ok)
            return;
        // The server's text is shown as it is, never read as markup.
        (code == OperatorLoginError ? ui->textEditInfo1 : ui->textEditInfo2)->setPlainText(text);
        break;
    }
    case ListenFailures: {
        QMap<QString, QString> failures;
        in >> failures;
        if (in.status() != QDataStream::Ok)
            return;
        showListenFailures(failures);
        break;
    }
    default:
        break;
    }
}

void MainWindow::serviceInfo()
{
    QStyle *style = QApplication::style();
    const QPixmap yes = style->standardIcon(QStyle::SP_DialogApplyButton).pixmap(16, 16);
    const QPixmap no = style->standardIcon(QStyle::SP_DialogCancelButton).pixmap(16, 16);
    const bool installed = serviceController->isInstalled();
    ui->labelServiceName->setText(serviceController->serviceName());
    ui->labelServiceDescript->setText(installed ? serviceController->serviceDescription() : QString());
    ui->labelServiceIsInstalled->setPixmap(installed ? yes : no);
    ui->labelServiceIsRunning->setPixmap(serviceController->isRunning() ? yes : no);
}

void MainWindow::loadOptions()
{
    QSettings &config = *configSettings;
    ui->onlyShInPart->setChecked(config.value(QStringLiteral("Options/onlyShInPart"), true).toBool());
    const auto number = [&config](const char *key, const char *byDefault) {
        return config.value(QLatin1String(key), QLatin1String(byDefault)).toInt();
    };
    ui->serverPort->setValue(number("Options/serverPort", "54321"));
    ui->webPort->setValue(number("Options/webPort", "54322"));
    ui->serverPortPKU->setValue(number("Options/serverPortPKU", "54323"));
    ui->cbTls->setChecked(config.value(QStringLiteral("Options/webTls"), false).toBool());
    ui->nonResponse->setValue(number("Options/nonResponse", "20"));
    ui->hysteresisADC->setValue(number("Options/hysteresisADC", "3"));
    ui->pkuSKUD->setValue(number("Options/pkuSKUD", "1"));
    storedOptions = optionValues();
}

void MainWindow::on_btnLoadPKU_2_clicked()
{
    // The new consoles are complete and shown before the old ones go and before any warning box runs
    // its own event loop, so no view ever reads a deleted console.
    ConsoleMap loaded;
    QMap<quint8, QString> loadedNames;
    QList<QPair<QString, QStringList>> refused; // file name, reasons
    for (const QString &name : consoleFileNames()) {
        const std::optional<quint8> number = consoleFileNumber(name);
        if (!number)
            continue;
        // A second file of one number (names differing in case) is refused as the server refuses it.
        if (loaded.contains(*number)) {
            refused.append({name,
                            {QStringLiteral("Пульт %1 уже загружен из файла \"%2\"")
                                 .arg(*number)
                                 .arg(loadedNames.value(*number))}});
            continue;
        }
        auto console = std::make_unique<VadazPKU>();
        // The loaders' log lines give no boxes of their own: each refused file gets one, with them.
        HeldMessageBoxes held;
        if (!console->load(name, *number)) {
            refused.append({name, held.take()});
            continue;
        }
        loaded.insert(*number, console.release());
        loadedNames.insert(*number, name);
    }
    const ConsoleMap old = std::exchange(pkuMap, loaded);
    // The consoles are those of the files again: none waits to be written.
    changedPkus.clear();
    updatePkuModels();
    // The editors show the reloaded console of the same row (none when the list is shorter): text left
    // from before would otherwise be stored into it with the next keystroke.
    selectConsoleRow(qMin(currentPkuRow, int(pkuMap.size()) - 1));
    qDeleteAll(old);
    for (const auto &[name, reasons] : std::as_const(refused)) {
        QString text = QStringLiteral("Не удалось загрузить файл \"%1\".").arg(name);
        if (!reasons.isEmpty())
            text += QLatin1Char('\n') + reasons.join(QLatin1Char('\n'));
        Dialogs::warning(nullptr, QStringLiteral("Не удалось загрузить файл"), text);
    }
}

void MainWindow::updatePkuModels()
{
    bmPku.update(pkuMap);
    bmDevices.update(pkuMap);
    bmAccessArm.update(pkuMap);
    bmAccessOperator.update(pkuMap);
    bmAccessOperatorRl.update(pkuMap);
    bmPkuList.update(pkuMap);
    pkuDescriptions.clear();
    for (auto it = pkuMap.cbegin(); it != pkuMap.cend(); ++it)
        pkuDescriptions.insert(it.key(), it.value()->namePKU);
}

void MainWindow::on_armLoad_clicked()
{
    // A file that does not load leaves the tables as they were.
    if (WorkstationFile::read(WorkstationFile::filePath(AppPaths::dataDir()), workstations) ==
        WorkstationFile::Load::Missing)
        workstations = WorkstationFile();
    selectedGroup = WorkstationFile::allGroup;
    workstations.addFixedGroups();
    groupNameList = workstations.groupNumbers.keys();
    groupNameModel.setStringList(groupNameList);
    bmArm.update();
    const std::initializer_list<QWidget *> untilEdited{ui->armSave, ui->armLoad, ui->widgetAccessArm,
                                                       ui->treeAccessARM, ui->accessArmDel};
    for (QWidget *widget : untilEdited)
        widget->setEnabled(false);
}

void MainWindow::loadKeys()
{
    // A file that cannot be read gives no keys, like a missing one.
    KeyHolderFile::load(KeyHolderFile::filePath(), &keyRecords);
    keyHolders = keyRecords.names;
    keysChanged = false;
    bmKey.update();
    bmKey.setChanged(false);
    dropKeyPhotoChanges();
}

bool MainWindow::applyKeyPhotoChanges()
{
    return keyPhotos.carryOut();
}

void MainWindow::dropKeyPhotoChanges()
{
    keyPhotos.drop();
}

void MainWindow::slotRemoveKey(const QByteArray &key)
{
    keyRecords.remove(key);
    keyPhotos.recordRemoval(key);
}

void MainWindow::slotRenameKey(const QByteArray &oldKey, const QByteArray &newKey)
{
    // What the key programmer wrote about the holder goes with the key to its new code.
    keyRecords.rename(oldKey, newKey);
    keyPhotos.recordRename(oldKey, newKey);
    // The key keeps its row: it shows the photograph its new code will have.
    changeKey(ui->tableKEY->currentIndex(), QModelIndex());
}

void MainWindow::slotKeyCodeRefused(const QString &reason)
{
    Dialogs::warning(this, QStringLiteral("Код ключа не принят"), reason);
}

void MainWindow::changeKey(const QModelIndex &current, const QModelIndex &)
{
    if (!current.isValid())
        return;
    const QModelIndex source = bmKeyProxy.mapToSource(current);
    loadKeyImage(QString::fromLatin1(bmKey.keyAt(source.row())));
}

void MainWindow::loadKeyImage(const QString &key)
{
    KeyPhoto::show(keyPhotoScene, ui->gViewKeyImg, keyPhotos.photoFile(key.toLatin1()));
}

void MainWindow::on_btnAddKey_clicked()
{
    const QByteArray code("0000000000000000");
    keyHolders.insert(code, QStringLiteral("Ф.И.О."));
    bmKey.update();
    const QModelIndex row = bmKeyProxy.mapFromSource(bmKey.findKey(QString::fromLatin1(code)));
    ui->tableKEY->setCurrentIndex(row);
    ui->tableKEY->edit(row);
    keysChanged = true;
}

void MainWindow::on_btnRmKey_clicked()
{
    keysChanged = true;
    QList<QByteArray> chosen;
    const QModelIndexList rows = ui->tableKEY->selectionModel()->selectedRows();
    for (const QModelIndex &row : rows)
        chosen.append(bmKey.keyAt(bmKeyProxy.mapToSource(row).row()));
    for (const QByteArray &code : std::as_const(chosen))
        bmKey.removeKey(code);
    // No key is current after the list was reset: no photograph either.
    if (!chosen.isEmpty())
        keyPhotoScene.clear();
}

void MainWindow::on_lineEdit_textChanged(const QString &text)
{
    const QModelIndex found = bmKeyProxy.mapFromSource(bmKey.findKey(text));
    ui->tableKEY->selectionModel()->setCurrentIndex(found, QItemSelectionModel::ClearAndSelect |
                                                               QItemSelectionModel::Rows);
    if (found.isValid())
        ui->tableKEY->scrollTo(found);
}

VadazPKU *MainWindow::selectedConsole() const
{
    return bmPku.consoleAt(currentPkuRow);
}

void MainWindow::selectFirstConsole()
{
    const int row = int(pkuMap.keys().indexOf(1));
    if (row >= 0)
        ui->tablePkuInfo->selectRow(row);
    showConsole(row);
}

void MainWindow::changettablePkuInfo(const QModelIndex &current, const QModelIndex &)
{
    showConsole(current.row());
}

void MainWindow::on_tablePkuInfo_clicked(const QModelIndex &index)
{
    showConsole(index.row());
}

void MainWindow::showConsole(int row)
{
    currentPkuRow = row;
    const VadazPKU *console = selectedConsole();
    // Only a console with an imported configuration (a version) has one to export.
    ui->btnLoadPKU->setEnabled(console != nullptr);
    ui->btnSavePKU->setEnabled(console && console->versionPKU != 0);
    // A value an editor cannot hold as it is (an RS-232 address 0 in a spin box from 1) is no edit.
    const QScopedValueRollback<bool> showing(showingConsole, true);
    if (!console) {
        // No console chosen: no editor keeps the texts of one that is gone or reloaded.
        for (QLineEdit *field : {ui->namePKU, ui->portRS, ui->addressEth, ui->pOPwd})
            field->clear();
        return;
    }
    if (console->typeConnect == ConsoleConnection::Serial ||
        console->typeConnect == ConsoleConnection::VirtPku) {
        portChooser.setCurrentIndex(-1);
        ui->portRS->setText(console->portRS);
        showRate(console->baudRate);
    }
    ui->namePKU->setText(console->namePKU);
    ui->addressRS->setValue(console->addrRS);
    ui->typeInterface->setCurrentIndex(console->typeConnect);
    ui->addressEth->setText(console->addressEth);
    ui->portEh->setValue(quint16(console->portEth));
    // The stored digest cannot be shown; emptying the field is no password edit of this console.
    const QSignalBlocker quiet(ui->pOPwd);
    ui->pOPwd->clear();
}

void MainWindow::showRate(qint32 rate)
{
    const QString text = QString::number(rate);
    int item = ui->rateRS->findText(text);
    if (item < 0) {
        ui->rateRS->addItem(text);
        item = ui->rateRS->count() - 1;
    }
    ui->rateRS->setCurrentIndex(item);
}

void MainWindow::showConnectionFields(int type)
{
    const int fields = ConsoleConnection::fieldsOf(type);
    const auto show = [fields](int field, std::initializer_list<QWidget *> widgets) {
        for (QWidget *widget : widgets)
            widget->setVisible(fields & field);
    };
    show(ConsoleConnection::RsAddress, {ui->lAddressRS, ui->addressRS});
    show(ConsoleConnection::SerialPort, {ui->lPortRS, ui->portRS, ui->lPortRS2, &portChooser});
    show(ConsoleConnection::Speed, {ui->lSpeedRS, ui->rateRS});
    show(ConsoleConnection::NetworkAddress, {ui->lAddressEth, ui->addressEth});
    show(ConsoleConnection::NetworkPort, {ui->lPortEh, ui->portEh});
    show(ConsoleConnection::Password, {ui->lOPwd, ui->pOPwd});
    const bool pultcfg = ConsoleConnection::offersPultcfg(type);
    ui->btnSavePKU->setVisible(pultcfg);
    ui->btnLoadPKU->setVisible(pultcfg);
    if (fields & ConsoleConnection::SerialPort)
        portChooser.setCurrentIndex(-1);
}

void MainWindow::on_typeInterface_currentIndexChanged(int index)
{
    showConnectionFields(index);
    // An emptied type list (index -1) chooses no type: the console keeps its own.
    if (index < 0 || index >= ConsoleConnection::typeCount)
        return;
    VadazPKU *console = selectedConsole();
    if (!console || console->typeConnect == index)
        return;
    console->typeConnect = quint8(index);
    if (index == ConsoleConnection::Serial) {
        ui->portRS->setText(console->portRS);
        showRate(console->baudRate);
    } else {
        ConsoleConnection::applyDefaults(*console, index);
        ui->addressEth->setText(console->addressEth);
        ui->portEh->setValue(quint16(console->portEth));
    }
    changedPkus.insert(quint8(console->pku));
    bmPku.update();
}
