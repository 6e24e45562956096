#include "MainWindow.h"

#include "ui_MainWindow.h"

#include "AppPaths.h"
#include "ConfiguratorLogin.h"
#include "DeviceIcons.h"
#include "LocalServerName.h"
#include "OperatorsFile.h"
#include "PlanTables.h"
#include "SerialPorts.h"
#include "ServiceController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDataStream>
#include <QSettings>
#include <QStyle>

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

    configSettings = std::make_unique<QSettings>(configFilePath(), QSettings::IniFormat);

    // The configurator password is the last item of the operators file; the rest of the file belongs to
    // the operator page.
    OperatorsFile operators;
    if (OperatorsFile::read(OperatorsFile::filePath(AppPaths::dataDir()), operators) ==
        OperatorsFile::Load::Read)
        configuratorPasswordHash = operators.configuratorPasswordHash;

    currentPkuRow = -1;
    attachViews();
    setStandardIcons();

    if (!configuratorLogin(this, configuratorPasswordHash)) {
        cancelledLogin = true;
        return;
    }
    showMaximized();
    openServerChannel();
}

MainWindow::~MainWindow()
{
    // The channel closes after the form is gone: its last disconnected() must not reach the form.
    QObject::disconnect(&serverLink, nullptr, this, nullptr);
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
    ui->treeViewDevice->setItemDelegate(&backgroundDelegate);
    ui->listAccessARM->setModel(&groupNameModel);
    ui->tableARM->setItemDelegateForColumn(1, &comboBoxCheckDelegate);
    ui->tableARM->setItemDelegateForColumn(5, &comboBoxCheckDelegate);
    ui->tableARM->setItemDelegateForColumn(6, &comboBoxDelegate);
    ui->tableOperators->setItemDelegateForColumn(3, &comboBoxDelegate);
    ui->listAccessOperator->setModel(&levelNameModel);
    ui->listView2->setModel(&armPlanModel);
    ui->listView->setModel(&planNameModel);
    ui->tableViewSh->setItemDelegate(&backgroundDelegate);
    ui->tableViewPart->setItemDelegate(&backgroundDelegate);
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
}

void MainWindow::readyReadLocal(const QByteArray &payload)
{
    // The items read alike in every stream version the server writes.
    QDataStream in(payload);
    qint8 code = 0;
    in >> code;
    switch (code) {
    case 1:
    case 2: {
        QMap<qint64, QString> addresses;
        QMap<qint64, QString> identifiers;
        in >> addresses >> identifiers;
        // Workstations over TCP have a blank after "ARMid:", those over WebSocket none.
        const QString row =
            code == 1 ? QStringLiteral("IP: %1, ARMid: %2") : QStringLiteral("IP: %1, ARMid:%2");
        QStringList rows;
        for (auto it = addresses.cbegin(); it != addresses.cend(); ++it)
            rows.append(row.arg(it.value(), identifiers.value(it.key())));
        QListWidget *list = code == 1 ? ui->listWidgetInfo1 : ui->listWidgetInfo2;
        (code == 1 ? ui->textEditInfo1 : ui->textEditInfo2)->clear();
        list->clear();
        list->addItems(rows);
        break;
    }
    case 3:
    case 4: {
        QString text;
        in >> text;
        // The server's text is shown as it is, never read as markup.
        (code == 3 ? ui->textEditInfo1 : ui->textEditInfo2)->setPlainText(text);
        break;
    }
    default:
        break;
    }
}
