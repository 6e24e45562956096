#include "MainWindow.h"

#include "AppPaths.h"
#include "ArmId.h"
#include "AutoStartStore.h"
#include "ClientTables.h"
#include "ColumnFit.h"
#include "GMaps.h"
#include "HeaderWidths.h"
#include "InstanceGuard.h"
#include "Logging.h"
#include "NewRowsRepaint.h"
#include "QtSpeechEngine.h"
#include "ScrollBarCache.h"
#include "ScrollWithoutPointer.h"
#include "StayAtEnd.h"
#include "TabFrameCache.h"
#include "TabRelayoutFilter.h"
#include "VadazCAlarms.h"
#include "VadazCEvents.h"
#include "VadazCPKU.h"
#include "VadazClient.h"
#include "VadazSEvents.h"
#include "VadazStatic.h"
#include "bmAlarmEvents.h"
#include "bmAlarmInfo.h"
#include "bmAlarmsProxy.h"
#include "bmEvents.h"
#include "bmEventsProxy.h"
#include "bmPkuList.h"
#include "mSoundList.h"
#include "ui_MainWindow.h"

#include <QApplication>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QListView>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QTabBar>
#include <QTextStream>
#include <QThreadPool>
#include <QTimer>
#include <QTransform>

#include <algorithm>

namespace {

// Stem of the two settings files (and of the server list file), under the program folder.
const QString settingsStem = QStringLiteral("Base/CConfig");
// The sound folder, also the name of the settings array of alarm sounds.
const QString soundName = QStringLiteral("Sound");
const QString defaultAlarmSound = QStringLiteral("alarm.wav");
// The organisation of the About page; a hidden About page names another.
const QString makerAddress = QStringLiteral("torv.invalid");
const QString hiddenMaker = QStringLiteral("Duzuzodode");

const QList<int> eventWidths{110, 90, 400, 60, 60, 300, 80, 80, 200};
const QList<int> alarmWidths{110, 120, 100, 300, 60, 250, 80, 80, 300, 300, 90, 65};
const QList<int> deviceWidths{160, 220, 220, 200, 280, 280};

QIcon turned(const QPixmap &picture)
{
    return QIcon(picture.transformed(QTransform().rotate(90)));
}

// The lines of a text file, white space simplified, empty ones dropped, sorted by character codes; none
// when the file does not open.
QStringList sortedLines(const QString &path)
{
    QStringList lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return lines;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine().simplified();
        if (!line.isEmpty())
            lines.append(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

} // namespace

MainWindow::MainWindow(QWidget *parent, AutoStartStore *autoStart, const WorkstationInfo *workstation)
    : QMainWindow(parent), ui(new Ui_MainWindow),
      autoStartStore(autoStart ? autoStart : &AutoStartStore::system()), workstationInfo(workstation),
      toolDock(*this)
{
    const QString appDir = AppPaths::dataDir();
    const QString failure = prepareClientTables(appDir);
    if (!failure.isEmpty())
        QMessageLogger().fatal("%s", qUtf8Printable(failure));
    // The links connect and log in while the window is built and its files load.
    startLinks();

    ui->setupUi(this);
    for (QTabWidget *tabs : findChildren<QTabWidget *>())
        new TabRelayoutFilter(tabs);
    toolDock.setPages(*ui->tabWidget);
    // The raster engine splits large fills over the global thread pool and waits for them. Its threads
    // end after 30 s without work, so the first alarm after a quiet half minute waited for new threads
    // to start before its row could be painted: they are kept.
    QThreadPool::globalInstance()->setExpiryTimeout(-1);

    calendarWindow.setWindowTitle(QStringLiteral("Дата"));
    calendarWindow.setGridVisible(true);
    connect(&calendarWindow, &QCalendarWidget::selectionChanged, this, &MainWindow::slotDateChanged);
    connect(ui->cBoxReasons, &QComboBox::textActivated, this, &MainWindow::on_cBoxReasons_activated);
    connect(ui->cBoxMeasures, &QComboBox::textActivated, this, &MainWindow::on_cBoxMeasures_activated);
    afterAlarmFrame.prepareCovers(this);

    settings = new QSettings(QStringLiteral("%1/%2.ini").arg(appDir, settingsStem), QSettings::IniFormat, this);
    layout = new QSettings(QStringLiteral("%1/%2GUI.ini").arg(appDir, settingsStem), QSettings::IniFormat, this);

    applyOptions();
    setButtonIcons();
    readAlarmTexts();
    ui->lineEditARMID->setText(armIdHex(armId()));
    fillEventFilter();
    makeSoundList();
    // The sounds play from a thread of their own, which the links' threads hand an alarm's sound to as
    // they store the alarm: it sounds while this thread waits (on the display's server, say).
    alarmSounds.setFiles(soundModel->soundFiles());
    connect(soundModel, &QAbstractItemModel::dataChanged, this,
            [this] { alarmSounds.setFiles(soundModel->soundFiles()); });
    soundThread.setObjectName(QStringLiteral("PlaySound"));
    sound.moveToThread(&soundThread);
    soundThread.start();

    loadClient();

    ui->treeViewScript->setModel(&scriptTree);
    ui->treeViewScript->setRootIndex(scriptTree.index(scriptTree.root()));
    setUpViews();
    serverModel.setServerList(&serverList);
    serverModel.update();
    ui->tableView->setModel(&serverModel);
    const QList<int> serverWidths{50, 150, 140, 65, 50};
    for (int column = 0; column < serverWidths.size(); ++column)
        ui->tableView->setColumnWidth(column, serverWidths.at(column));
    ui->tablePlanName->setModel(&planNames);
    connect(ui->tablePlanName->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &MainWindow::planNameChanged);
    ui->treeViewVPhoto->setModel(&photoReaderTree);
    ui->treeViewVPhoto->setColumnWidth(0, 200);
    ui->treeViewVPhoto->expandAll();
    applyLayoutOptions();
    setUpPhotoWindow();
    restoreColumnWidths();

    secondTimer = startTimer(1000, Qt::CoarseTimer);
    hourTimer = startTimer(3600000, Qt::CoarseTimer);
    setUpBehaviour();
    connect(this, &MainWindow::queuedQuit, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

MainWindow::~MainWindow()
{
    releaseGrids();
    // The links' threads end first: nothing hands the player a sound after.
    releaseClient();
    QMetaObject::invokeMethod(
        &sound,
        [this] {
            sound.releaseEffects();
            sound.moveToThread(thread());
        },
        Qt::BlockingQueuedConnection);
    soundThread.quit();
    soundThread.wait();
    delete settings; // writes what is pending
    settings = nullptr;
    delete soundModel;
    soundModel = nullptr;
    delete ui;
    ui = nullptr;
}

void MainWindow::releaseClient()
{
    if (!eventIndex)
        return;
    qDeleteAll(clients);
    clients.clear();
    // The links' workers have stopped, with what they stored last merged before the indexes close.
    eventIndex->mergeStored();
    alarmIndex->mergeStored();
    const auto drop = [](auto *&object) {
        delete object;
        object = nullptr;
    };
    drop(alarmInfoModel);
    drop(alarmsModel);
    drop(treatedAlarmsFilter);
    drop(currentAlarmsFilter);
    drop(consoleList);
    drop(consoleListAll);
    drop(eventsFilter);
    drop(dutyTabModel);
    drop(eventsTabModel);
    drop(plans);
    drop(dutyTabSource);
    drop(eventsTabSource);
    drop(consoles);
    drop(alarmIndex);
    drop(eventIndex);
    // Rows of the index just dropped.
    alarmsToAnnounce.clear();
}

void MainWindow::applyOptions()
{
    soundAlarm = settings->value(QStringLiteral("Options/soundAlarm"), true).toBool();
    alarmSounds.setEnabled(soundAlarm);
    ui->soundAlarm->setChecked(soundAlarm);
    const int loops = settings->value(QStringLiteral("Options/soundAlarmCount"), 1).toInt();
    ui->spinBoxAlarmCount->setValue(loops & 0xFF);
    sound.setLoopCount(uint(loops));
    sound.setFolder(QStringLiteral("%1/%2/").arg(AppPaths::dataDir(), soundName));

    configPwd = settings->value(QStringLiteral("Options/configPwd")).toByteArray();
    ui->stackedConfig->setCurrentIndex(configPwd.isEmpty() ? 1 : 0);
    ui->onlyTwoPlans->setChecked(settings->value(QStringLiteral("Options/onlyTwoPlans"), false).toBool());
    ui->requestNotAllADC->setChecked(settings->value(QStringLiteral("Options/requestNotAllADC"), true).toBool());
    ui->displayNameAllParts->setChecked(
        settings->value(QStringLiteral("Options/displayNameAllParts"), false).toBool());

    // The spin boxes keep their ranges (a stored 0 photos shows as 1), and the strip takes what they
    // show, so the two never disagree.
    ui->spinBoxCountPhoto->setValue(settings->value(QStringLiteral("Options/photoCount"), 10).toInt());
    ui->spinBoxHeightPhoto->setValue(settings->value(QStringLiteral("Options/photoHeight"), 256).toInt());
    photoModel.setOptions(quint16(ui->spinBoxCountPhoto->value()), quint16(ui->spinBoxHeightPhoto->value()));
    photoReaderTree.restoreState(settings->value(QStringLiteral("Options/photoAccess")).toByteArray());

    columnStates = layout->value(QStringLiteral("ColumnState"), QBitArray(16)).toBitArray();
    const bool photoWindowOn = settings->value(QStringLiteral("Options/photoWindow"), false).toBool();
    ui->cBoxPhotoWindow->setChecked(photoWindowOn);
    ui->gBoxPhoto->setEnabled(photoWindowOn);
    ui->cBoxControlRL->setChecked(settings->value(QStringLiteral("Options/controlRl"), false).toBool());
    ui->cBoxPlanDouble->setChecked(settings->value(QStringLiteral("Options/planDoubleClick"), false).toBool());
    ui->checkBoxDoubleTabs->setChecked(settings->value(QStringLiteral("Options/planDoubleTabs"), false).toBool());
    ui->checkBoxFireTest->setChecked(settings->value(QStringLiteral("Options/planMenuFireTest"), false).toBool());

    hideAbout = settings->value(QStringLiteral("Options/hideAbout"), false).toBool();
    applyAboutOption();

    ui->checkBoxTabAlarm->setChecked(settings->value(QStringLiteral("Options/ShowTabAlarms"), true).toBool());
    ui->checkBoxTabDuty->setChecked(settings->value(QStringLiteral("Options/ShowTabDuty"), true).toBool());
    ui->checkBoxTabEvents->setChecked(settings->value(QStringLiteral("Options/ShowTabEvents"), true).toBool());
    ui->checkBoxTabDevices->setChecked(settings->value(QStringLiteral("Options/ShowTabDevices"), true).toBool());
    ui->checkBoxTabAbout->setChecked(settings->value(QStringLiteral("Options/ShowTabAbout"), true).toBool());

    for (QWidget *widget : speechWidgets())
        widget->setEnabled(false);
    if (settings->value(QStringLiteral("Speech/alarmSpeech"), false).toBool()) {
        ui->cBoxAlarmSpeech->setChecked(true);
        initSpeech(true);
    }

    ui->cbNotClose->setChecked(settings->value(QStringLiteral("Options/notClose"), false).toBool());
    ui->showIfAlarm->setChecked(settings->value(QStringLiteral("Options/showIfAlarm"), true).toBool());
    ui->checkBoxAutoStart->setChecked(
        autoStartStore->exists(InstanceGuard::programKey(QCoreApplication::applicationFilePath())));
    minimizeToTray = settings->value(QStringLiteral("Options/minimizeToTray"), false).toBool();
    ui->checkBoxHide->setChecked(minimizeToTray);
    minimizeStartup = settings->value(QStringLiteral("Options/minimizeStartup"), false).toBool();
    applyTrayOption();
}

void MainWindow::applyAboutOption()
{
    const QString version = QCoreApplication::applicationVersion();
    if (hideAbout) {
        ui->tabWidget->removeTab(ui->tabWidget->indexOf(ui->tabAbout));
        setWindowTitle(QStringLiteral("Мониторинг v %1").arg(version));
        QCoreApplication::setOrganizationName(hiddenMaker);
        QCoreApplication::setOrganizationDomain(hiddenMaker);
        return;
    }
    ui->tabWidget->removeTab(ui->tabWidget->indexOf(ui->tabAbout));
    ui->tabWidget->addTab(ui->tabAbout, style()->standardIcon(QStyle::SP_MessageBoxInformation),
                          QStringLiteral("About"));
    setWindowTitle(QStringLiteral("АРМ \"Торв\" v %1").arg(version));
    QCoreApplication::setOrganizationName(makerAddress);
    QCoreApplication::setOrganizationDomain(makerAddress);
}

void MainWindow::applyTrayOption()
{
    if (minimizeToTray && !minimizeStartup) {
        minimizeStartup = true;
        settings->setValue(QStringLiteral("Options/minimizeStartup"), true);
    }
    ui->checkBoxTray->setChecked(minimizeStartup);
    if (!minimizeStartup)
        return;
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        createTrayIcon(true);
        return;
    }
    // A window started hidden must not stay out of reach when the desktop has no tray yet.
    QTimer::singleShot(3000, Qt::CoarseTimer, this, &MainWindow::showMaximizedIfStillNoTray);
}

void MainWindow::showMaximizedIfStillNoTray()
{
    if (closedToQuit)
        return;
    if (QSystemTrayIcon::isSystemTrayAvailable())
        createTrayIcon(true);
    else if (minimizeToTray)
        showMaximizedWithinScreen();
}

void MainWindow::changeEvent(QEvent *e)
{
    QMainWindow::changeEvent(e);
    // The restored size settles once the tool windows are arranged beside or in the window.
    if (e->type() == QEvent::WindowStateChange)
        QTimer::singleShot(0, this, &MainWindow::keepWithinScreen);
}

void MainWindow::resizeEvent(QResizeEvent *e)
{
    QMainWindow::resizeEvent(e);
    // A restored window that grew to its least size (the tool windows' column) keeps within the screen.
    if (restoredOffScreen())
        QTimer::singleShot(0, this, &MainWindow::keepWithinScreen);
}

bool MainWindow::restoredOffScreen() const
{
    const QScreen *on = screen();
    return on && isVisible() &&
           !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) &&
           !on->availableGeometry().contains(frameGeometry());
}

void MainWindow::keepWithinScreen()
{
    if (!restoredOffScreen())
        return;
    const QRect available = screen()->availableGeometry();
    const QRect frame = frameGeometry();
    // Its title bar and buttons on the screen: within it where the window's least size allows.
    const QSize margins = frame.size() - size();
    const QSize inner = size().boundedTo(available.size() - margins).expandedTo(minimumSize());
    if (inner != size())
        resize(inner);
    const QSize outer = inner + margins;
    move(std::clamp(frame.x(), available.left(),
                    std::max(available.left(), available.right() + 1 - outer.width())),
         std::clamp(frame.y(), available.top(),
                    std::max(available.top(), available.bottom() + 1 - outer.height())));
}

void MainWindow::showMaximizedWithinScreen()
{
    QScreen *on = screen() ? screen() : QGuiApplication::primaryScreen();
    const QRect available = on ? on->availableGeometry() : QRect();
    // A size of its own (the operator's last restore, or one set by the program) is kept where it fits.
    if (on && !isMaximized() && !isFullScreen() &&
        (!testAttribute(Qt::WA_Resized) || !available.contains(geometry()))) {
        // Room for the frame the window manager adds; no smaller than the window may be.
        const QSize normal =
            (available.size() * 4 / 5).expandedTo(minimumSizeHint()).boundedTo(available.size());
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, normal, available));
    }
    showMaximized();
}

void MainWindow::setButtonIcons()
{
    QStyle *s = style();
    const auto set = [s](std::initializer_list<QAbstractButton *> buttons, QStyle::StandardPixmap pixmap) {
        const QIcon icon = s->standardIcon(pixmap);
        for (QAbstractButton *button : buttons)
            button->setIcon(icon);
    };
    set({ui->btnSaveServer}, QStyle::SP_DialogSaveButton);
    set({ui->btnLoadServer, ui->buttonDefaultFilter}, QStyle::SP_DialogResetButton);
    set({ui->btnRestartServer}, QStyle::SP_BrowserReload);
    set({ui->btnVPhotoNo}, QStyle::SP_DialogCancelButton);
    set({ui->btnVPhotoYes, ui->btnSetConfigPwd, ui->btnStartScripts, ui->buttonSetFilter},
        QStyle::SP_DialogApplyButton);
    set({ui->btnExitConfig, ui->pBtnExit}, QStyle::SP_DialogCloseButton);
    set({ui->btnAlarmSpeech, ui->btnSpeak}, QStyle::SP_MediaVolume);
    set({ui->pBtnStopSound}, QStyle::SP_MediaVolumeMuted);
    set({ui->pushButtonESave}, QStyle::SP_DriveFDIcon);
    set({ui->pushButtonECBoard}, QStyle::SP_FileDialogDetailedView);
    const QIcon arm(QStringLiteral(":/icons/shield_green.png"));
    const QIcon disarm(QStringLiteral(":/icons/shield_blue.png"));
    for (QAbstractButton *button :
         {ui->BttnPartsArm, ui->BttnGPartArm, ui->BttnPartArm, ui->BttnPartArmAll, ui->BttnShArm})
        button->setIcon(arm);
    for (QAbstractButton *button :
         {ui->BttnPartsDisarm, ui->BttnGPartDisarm, ui->BttnPartDisarm, ui->BttnPartDisarmAll, ui->BttnShDisarm})
        button->setIcon(disarm);
    // The theme's add and remove pictures where the desktop has them.
    if (QIcon::hasThemeIcon(QStringLiteral("list-add")))
        ui->btnAddServer->setIcon(QIcon::fromTheme(QStringLiteral("list-add")));
    if (QIcon::hasThemeIcon(QStringLiteral("list-remove")))
        ui->btnRemoveServer->setIcon(QIcon::fromTheme(QStringLiteral("list-remove")));

    // The side tabs are turned with their text.
    const QStringList dutyIcons{QStringLiteral(":/icons/rubiks"), QStringLiteral(":/icons/Puzzle"),
                                QStringLiteral(":/icons/Sh"),     QStringLiteral(":/icons/FSh"),
                                QStringLiteral(":/icons/Rl"),     QStringLiteral(":/icons/user")};
    for (int i = 0; i < dutyIcons.size(); ++i)
        ui->tabControlDuty->setTabIcon(i, turned(QPixmap(dutyIcons.at(i))));
    ui->tabAlarms2->setTabIcon(0, turned(s->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16)));
    ui->tabAlarms2->setTabIcon(1, turned(s->standardIcon(QStyle::SP_DriveFDIcon).pixmap(16, 16)));
    ui->tabWidget->setTabIcon(0, s->standardIcon(QStyle::SP_MessageBoxWarning));
    ui->tabWidget->setTabIcon(1, s->standardIcon(QStyle::SP_ComputerIcon));
    ui->tabWidget->setTabIcon(2, s->standardIcon(QStyle::SP_FileDialogDetailedView));
}

void MainWindow::readAlarmTexts()
{
    const QString appDir = AppPaths::dataDir();
    reasons = sortedLines(QStringLiteral("%1/%2").arg(appDir, QStringLiteral("Data/reasons.txt")));
    measures = sortedLines(QStringLiteral("%1/%2").arg(appDir, QStringLiteral("Data/measures.txt")));
    reasons.prepend(QStringLiteral("Причина неизвестна"));
    ui->cBoxReasons->addItems(reasons);
    ui->cBoxMeasures->addItems(measures);
    ui->cBoxReasons->setCurrentIndex(-1);
    ui->cBoxMeasures->setCurrentIndex(-1);
}

void MainWindow::fillEventFilter()
{
    QStringList names = VadazStatic::nameTables.eventTexts.values();
    std::sort(names.begin(), names.end());
    ui->comboBoxFG_EVENT->addItem(QStringLiteral("Все события"));
    ui->comboBoxFG_EVENT->addItems(names);
}

void MainWindow::makeSoundList()
{
    QMap<uchar, QString> configured;
    const int entries = settings->beginReadArray(soundName);
    for (int i = 0; i < entries; ++i) {
        settings->setArrayIndex(i);
        configured.insert(uchar(settings->value(QStringLiteral("alarm")).toInt() & 0xFF),
                          settings->value(QStringLiteral("file")).toString());
    }
    settings->endArray();

    QMap<uchar, QString> names;
    QMap<uchar, QString> files;
    const QMap<quint8, quint8> &flags = VadazStatic::nameTables.eventAttributes;
    for (auto flag = flags.cbegin(); flag != flags.cend(); ++flag) {
        const uchar code = flag.key();
        names.insert(code, VadazStatic::nameTables.eventTexts.value(code));
        if (configured.contains(code))
            files.insert(code, configured.value(code));
        else if (flag.value() & 1)
            files.insert(code, defaultAlarmSound);
    }
    // Code 0 stands for a lost server connection.
    names.insert(0, QStringLiteral("Разрыв сетевого соединения"));
    files.insert(0, configured.value(0, defaultAlarmSound));

    QStringList choices{QStringLiteral("Нет")};
    choices += QDir(QStringLiteral("%1/%2").arg(AppPaths::dataDir(), soundName))
                   .entryList({QStringLiteral("*.wav")}, QDir::Files, QDir::Unsorted);

    soundModel = new mSoundList(names, files, choices, this);
    soundProxy.setSourceModel(soundModel);
    ui->tViewSoundList->setModel(&soundProxy);
    ui->tViewSoundList->setItemDelegateForColumn(2, &soundFileDelegate);
}

void MainWindow::setUpViews()
{
    for (QAbstractItemView *view : std::initializer_list<QAbstractItemView *>{
             ui->tablePKU1, ui->tablePKU2, ui->tablePKU3, ui->tablePKU4, ui->viewListPkuE, ui->treeDevSh,
             ui->treeDevices, ui->tableGParts, ui->tableParts, ui->tablePartsG, ui->tableSh, ui->tableDevInfo,
             ui->tablePlanName, ui->tableEvents, ui->tableAlarmsC, ui->tableAlarmsT, ui->tableAllEvents,
             ui->tViewSoundList})
        view->setItemDelegate(&cellDelegate);
    // The journal tables gain rows while shown; their scroll bars are laid out, and repainted, with each,
    // and they scroll to each new row.
    for (QTableView *table : {ui->tableAlarmsC, ui->tableAlarmsT, ui->tableEvents, ui->tableAllEvents}) {
        new ScrollBarCache(table->horizontalScrollBar());
        new ScrollBarCache(table->verticalScrollBar());
        if (!scrollWithoutPointerQuery(table))
            qCWarning(torvWarnings, "[MainWindow] %s: прокрутка по-прежнему запрашивает положение указателя",
                      qPrintable(table->objectName()));
        if (!(new NewRowsRepaint(*table))->isActive())
            qCWarning(torvWarnings, "[MainWindow] %s: новая строка перерисовывает всю таблицу",
                      qPrintable(table->objectName()));
        // The events page's table only while its auto-scroll is on; the others always scroll.
        new StayAtEnd(*table, table != ui->tableAllEvents || ui->checkBoxAutoScrolAllEvents->isChecked());
    }
    // The pages' frame is drawn again whenever an alarm brings its page forward.
    for (QTabWidget *tabs : {ui->tabWidget, ui->tabAlarms2})
        new TabFrameCache(tabs);
    // The measurement window's tables scroll to each reading the plans' zones bring, shown or hidden:
    // a pointer query each time held the window's thread (and an alarm's frame) on the X server.
    for (QTableView *table : adcWindow.findChildren<QTableView *>())
        scrollWithoutPointerQuery(table);
    for (QTableView *table : {ui->viewListPkuE, ui->tablePKU1, ui->tablePKU2, ui->tablePKU3, ui->tablePKU4,
                              ui->tableGParts, ui->tableParts, ui->tablePartsG})
        table->setColumnWidth(0, 65);
    // The events journal takes what its filter leaves of the page, until the operator moves the handle.
    ui->splitterEventsV->setStretchFactor(0, 1);
    ui->splitterEventsV->setStretchFactor(1, 0);
    ui->tableSh->setColumnWidth(0, 80);
    ui->tableDevInfo->setColumnWidth(0, 150);
    ui->tViewSoundList->sortByColumn(1, Qt::AscendingOrder);
    ui->tViewSoundList->setColumnWidth(0, 45);
    ui->tViewSoundList->setColumnWidth(1, 250);
    const QList<int> authorizeWidths{50, 180, 280, 160, 200};
    for (int column = 0; column < authorizeWidths.size(); ++column)
        ui->tableViewAuthorize->setColumnWidth(column, authorizeWidths.at(column));
}

void MainWindow::applyLayoutOptions()
{
    ui->tabControlDuty->setCurrentIndex(layout->value(QStringLiteral("tabDuty"), 0).toInt());
    ui->comboBoxEColor->setCurrentIndex(layout->value(QStringLiteral("eventsColor"), 1).toInt());
    ui->checkBoxAutoScrolAllEvents->setChecked(layout->value(QStringLiteral("autoScrolAllEvents"), true).toBool());
    ui->checkBoxGoToAlarmTab->setChecked(layout->value(QStringLiteral("goToAlarmTab"), true).toBool());
    ui->checkBoxShowTime2->setChecked(layout->value(QStringLiteral("showTime2"), false).toBool());
    ui->namePKUinEvents->setChecked(settings->value(QStringLiteral("Options/namePKUinEvents"), false).toBool());

    splitterSizes.restore(*layout, layoutSplitters());
}

void MainWindow::setUpPhotoWindow()
{
    photoView.setParent(this);
    Qt::WindowFlags flags = (photoView.windowFlags() & ~Qt::WindowType_Mask) | Qt::Tool | Qt::CustomizeWindowHint;
    flags &= ~(Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
               Qt::WindowContextHelpButtonHint | Qt::WindowCloseButtonHint);
    photoView.setWindowFlags(flags);
    photoView.setModel(&photoModel);
    const QPoint storedPos = layout->value(QStringLiteral("OptionsPhoto/photoPos"), QPoint(0, 0)).toPoint();
    photoView.move(storedPos);
    photoView.restoreGeometry(layout->value(QStringLiteral("OptionsPhoto/photoGeometry")).toByteArray());
    // A window the operator never placed is stored at the corner it has before its first show (earlier
    // versions stored the place they gave it as well): it keeps that corner, however the restore moved
    // it, and gets its place beside the pages when it shows.
    const bool placed = storedPos != QPoint(0, 0);
    if (!placed)
        photoView.move(0, 0);
    photoView.fitPhotos(ui->spinBoxHeightPhoto->value());
    connect(photoView.listView()->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &MainWindow::changedPhoto);
    toolDock.watch(photoView, placed);
}

void MainWindow::showPhotoWindow()
{
    if (!closedToQuit)
        photoView.show();
}

void MainWindow::restoreColumnWidths()
{
    const auto restore = [this](ColumnFit *&fit, QTableView *table, const QString &array, int count,
                                const QList<int> &widths) {
        delete fit;
        const QList<bool> defaulted =
            HeaderWidths::restore(*layout, array, table->horizontalHeader(), count, widths, 0);
        fit = new ColumnFit(*table, widths, defaulted);
    };
    restore(dutyEventsColumns, ui->tableEvents, QStringLiteral("tableEvents"), 9, eventWidths);
    restore(allEventsColumns, ui->tableAllEvents, QStringLiteral("tableAllEvents"), 9, eventWidths);
    ui->tableAllEvents->scrollToBottom();
    restore(currentAlarmsColumns, ui->tableAlarmsC, QStringLiteral("tableAlarmsC"), 12, alarmWidths);
    restore(treatedAlarmsColumns, ui->tableAlarmsT, QStringLiteral("tableAlarmsT"), 12, alarmWidths);
    HeaderWidths::restore(*layout, QStringLiteral("treeDevices"), ui->treeDevices->header(), 6, deviceWidths, 0);
}

void MainWindow::planNameChanged(const QModelIndex &current, const QModelIndex &)
{
    if (plans)
        plans->showPlan(planNames.uidAt(current.row()));
}

void MainWindow::changedPhoto(const QModelIndex &current, const QModelIndex &)
{
    if (!current.isValid() || !plans)
        return;
    plans->stopAnimation();
    plans->showUnit(photoModel.consoleAt(current.row()), photoModel.readerAt(current.row()), 2);
}

void MainWindow::slotDateChanged()
{
    const QDate date = calendarWindow.selectedDate();
    QDateTimeEdit *field = calendarTarget == 1 ? ui->dateTimeEditFG_E : ui->dateTimeEditFG_B;
    field->setDate(date);
}

QList<QWidget *> MainWindow::speechWidgets() const
{
    return {ui->labelSpeech1, ui->labelSpeech2, ui->comboBoxLangSpeech, ui->comboBoxVoiceSpeech, ui->btnAlarmSpeech};
}

void MainWindow::initSpeech(bool on)
{
    if (!on) {
        speechQueue.removeEngine();
        for (QWidget *widget : speechWidgets())
            widget->setEnabled(false);
        ui->comboBoxLangSpeech->clear();
        ui->comboBoxVoiceSpeech->clear();
        return;
    }
    if (!speechQueue.engine())
        speechQueue.setEngine(new QtSpeechEngine);
    for (QWidget *widget : speechWidgets())
        widget->setEnabled(true);

    QString chosen = settings->value(QStringLiteral("Speech/localeSpeech")).toString();
    if (chosen.isEmpty()) {
        const QLocale system = QLocale::system();
        chosen = QStringLiteral("%1 (%2)").arg(QLocale::languageToString(system.language()),
                                               QLocale::territoryToString(system.territory()));
    }
    // Switching speech on again lists the languages once, not once more.
    fillingSpeechLists = true;
    ui->comboBoxLangSpeech->clear();
    const QList<QLocale> locales = speechQueue.engine()->availableLocales();
    for (const QLocale &locale : locales)
        ui->comboBoxLangSpeech->addItem(QStringLiteral("%1 (%2)").arg(QLocale::languageToString(locale.language()),
                                                                      QLocale::territoryToString(locale.territory())),
                                        locale);
    ui->comboBoxLangSpeech->setCurrentIndex(-1);
    fillingSpeechLists = false;
    ui->comboBoxLangSpeech->setCurrentIndex(ui->comboBoxLangSpeech->findText(chosen, Qt::MatchExactly));
}

void MainWindow::createTrayIcon(bool on)
{
    if (!on) {
        disconnect(&trayIcon, nullptr, this, nullptr);
        trayIcon.removeIcon();
        return;
    }
    if (trayIcon.trayIcon() || !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    trayIcon.showIcon(QIcon(QStringLiteral(":/icon.ico")), QCoreApplication::applicationName());
    trayIcon.quitAction()->setIcon(style()->standardIcon(QStyle::SP_BrowserStop));
    connect(&trayIcon, &SystemTrayIcon::signalShow, this, &MainWindow::slotShowWindow);
    connect(&trayIcon, &SystemTrayIcon::signalActivated, this, &MainWindow::slotTrayActivated);
}

void MainWindow::slotShowWindow()
{
    if (closedToQuit)
        return;
    // A minimised window is visible to the toolkit, and activating or raising it leaves it an icon.
    if (!isVisible() || isMinimized())
        showMaximizedWithinScreen();
    // Activating asks the display server and waits for its answer (on X a round trip before an
    // alarm's row is painted): the window that has the focus already is only raised.
    if (!isActiveWindow())
        activateWindow();
    raise();
    // Its tool windows stay in sight above it, also on a desktop without a window manager to keep them.
    for (QWidget *tool : {static_cast<QWidget *>(&photoView), static_cast<QWidget *>(&adcWindow)}) {
        if (tool->isVisible())
            tool->raise();
    }
}

void MainWindow::slotTrayActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::Trigger)
        return;
    // A minimised window is shown by the click, as a hidden one is.
    if (isVisible() && !isMinimized())
        close();
    else
        slotShowWindow();
}
