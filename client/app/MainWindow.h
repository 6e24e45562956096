#pragma once

#include "AfterFrame.h"
#include "AlarmSounds.h"
#include "BackgroundDelegate.h"
#include "BmCServer.h"
#include "BmManag_GParts.h"
#include "BmManag_Parts.h"
#include "BmManag_Sh.h"
#include "BmPlanName.h"
#include "BmShowPhotoRD.h"
#include "BmTreeScript.h"
#include "BmZones.h"
#include "CalendarPopup.h"
#include "ComboBoxDelegate.h"
#include "PhotoWindow.h"
#include "PlaySound.h"
#include "ServerList.h"
#include "SplitterSizes.h"
#include "SystemTrayIcon.h"
#include "TextToSpeech.h"
#include "ToolWindowDock.h"
#include "VadazScript.h"
#include "WADC.h"
#include "bmDevInfo.h"
#include "bmDevice.h"
#include "bmOperator.h"
#include "bmPhoto.h"
#include "bmSh.h"

#include <QBitArray>
#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QHostInfo>
#include <QMainWindow>
#include <QMap>
#include <QModelIndex>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QThread>

class AutoStartStore;
class ColumnFit;
class GMaps;
class PartsView;
class QLabel;
class bmParts;
class QSettings;
class QSplitter;
class Ui_MainWindow;
class VadazCAlarms;
class VadazCEvents;
class VadazCPKU;
class VadazClient;
class QCheckBox;
class QComboBox;
class QTableView;
class VadazIEvent;
class VadazIEvents;
class VadazSEvents;
class WorkstationInfo;
class bmAlarmEvents;
class bmAlarmInfo;
class bmAlarmsProxy;
class bmEvents;
class bmEventsProxy;
class bmPkuList;
class mSoundList;

// The operator client's only window and the owner of nearly every client object. The constructor is
// the client's whole start-up after main: it builds the form, fills the lookup tables (a failure there
// is a fatal message that ends the program), opens the two settings files "Base/CConfig.ini" (options)
// and "Base/CConfigGUI.ini" (layout) and applies them, reads the alarm reason and measure lists, makes
// the sound list, and starts the window's timers. It leaves the window hidden: main shows it unless
// startHidden().
//
// The destructor deletes the objects of the last client start first (models and filters before the
// feeds and indexes they show, the console registry before the journal indexes), then the main
// settings (writing what is pending), then the members in the reverse order of their declaration.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    // autoStart: where the login autostart entries are kept (the user's own store when null);
    // workstation: what the server links identify this workstation by (the machine itself when null).
    explicit MainWindow(QWidget *parent = nullptr, AutoStartStore *autoStart = nullptr,
                        const WorkstationInfo *workstation = nullptr);
    ~MainWindow() override;

    // "Options/minimizeToTray" as read at start: main leaves the window hidden.
    bool startHidden() const { return minimizeToTray; }
    // Shows the window maximised, with a normal size that fits the available screen (its title bar and
    // buttons on it), which a restore gives: the size its layout asks for may be larger.
    void showMaximizedWithinScreen();

    // The members tests and later steps look at.
    QSettings *mainSettings() const { return settings; }
    QSettings *layoutSettings() const { return layout; }
    bmPhoto &photoStrip() { return photoModel; }
    BmShowPhotoRD &photoReaders() { return photoReaderTree; }
    PhotoWindow &photoWindow() { return photoView; }
    // Where the photo and measurement windows stand.
    const ToolWindowDock &toolWindows() const { return toolDock; }
    PlaySound &soundPlayer() { return sound; }
    TextToSpeech &speech() { return speechQueue; }
    SystemTrayIcon &tray() { return trayIcon; }
    mSoundList *soundList() const { return soundModel; }
    QSortFilterProxyModel &soundListProxy() { return soundProxy; }
    CalendarPopup &calendar() { return calendarWindow; }
    const QStringList &alarmReasons() const { return reasons; }
    const QStringList &alarmMeasures() const { return measures; }
    const QBitArray &columnState() const { return columnStates; }
    bool alarmSoundOn() const { return soundAlarm; }
    bool aboutHidden() const { return hideAbout; }
    bool trayWanted() const { return minimizeStartup; }
    QByteArray settingsPasswordDigest() const { return configPwd; }
    bool clientStarted() const { return eventIndex != nullptr; }
    int secondTimerId() const { return secondTimer; }
    int hourTimerId() const { return hourTimer; }
    ServerList &servers() { return serverList; }
    VadazScript &scripts() { return script; }
    BmCServer &serverTable() { return serverModel; }
    const QMap<quint8, VadazClient *> &serverLinks() const { return clients; }
    VadazCPKU *consoleRegistry() const { return consoles; }
    GMaps *planTabs() const { return plans; }
    VadazCEvents *mergedEvents() const { return eventIndex; }
    VadazCAlarms *mergedAlarms() const { return alarmIndex; }
    const QMap<quint8, QHostAddress> &serverAddresses() const { return resolvedAddresses; }
    const QSet<quint8> &serversByName() const { return namedServers; }
    const QSet<quint8> &connectedServersByName() const { return connectedNamedServers; }
    const QMap<int, quint8> &hostLookups() const { return pendingLookups; }
    // Connections of the client starts that could not be made (each is logged); 0 when all are there.
    int unwiredConnections() const { return unwired; }
    // The duty tab's partition grids, their models and console labels, one per console in key order.
    const QMap<quint16, PartsView *> &partitionGrids() const { return partGrids; }
    const QList<bmParts *> &partitionModels() const { return partModels; }
    const QMap<quint16, QLabel *> &partitionLabels() const { return partLabels; }
    bmEventsProxy *eventFilter() const { return eventsFilter; }
    bool isFilterActive() const { return filterActive; }
    int currentReportType() const { return reportType; }
    quint16 zoneTabConsole() const { return shTabKey; }
    quint16 noteConsole() const { return noteKey; }
    quint16 notePartition() const { return notePart; }
    bool groupTableChosen() const { return groupRowChosen; }
    bool partTableChosen() const { return partRowChosen; }
    bool deviceCardRefreshPending() const { return devInfoRefreshPending; }
    bmDevInfo &deviceInfoCard() { return deviceCard; }

    // The client start, also every restart: tears down the previous one, reads the server list, makes
    // the merged journals and one link per server and opens every link (startLinks), then makes the
    // views' models, loads the cached consoles and plans and runs the autorun scripts (loadClient).
    void initClient();
    // Starts a host lookup for every server given by name that is neither connected nor being looked
    // up (the one-second timer's step); the answers go to lookedUp.
    void startHostLookups();
    // Speech on: an engine when the speech queue has none, the speech widgets enabled and the language
    // list filled anew from the engine ("Speech/localeSpeech" chosen, else the system's language).
    // Speech off: the engine goes later, the widgets are disabled and both lists emptied.
    void initSpeech(bool on);
    // Tray icon on: made once, only where the system has a tray; the program then no longer ends when
    // its window closes. Off: the icon and its connections go.
    void createTrayIcon(bool on);
    // The journal tables' and the device tree's column widths from the layout settings: a stored width
    // of 0 (or none) takes the column's default. Widths hold for the columns the views' models have.
    void restoreColumnWidths();

    // Window behaviour and settings (MainWindowBehaviour.cpp, MainWindowSettings.cpp).
    WADC &measurementWindow() { return adcWindow; }
    VadazScript &scriptObject() { return script; }

public slots:
    // The layout keys, the sound list when it changed and the tab boxes, written as the program ends.
    void aboutToQuit();

    // The options of the settings page, each written at once.
    void on_soundAlarm_clicked(bool on);
    void on_spinBoxAlarmCount_valueChanged(int count);
    void on_onlyTwoPlans_clicked(bool on);
    void on_requestNotAllADC_clicked(bool on);
    void on_displayNameAllParts_clicked(bool on);
    void on_displayNameAllParts_toggled(bool on);
    void on_namePKUinEvents_clicked(bool on);
    void on_cBoxPhotoWindow_clicked(bool on);
    void on_spinBoxCountPhoto_valueChanged(int count);
    void on_spinBoxHeightPhoto_valueChanged(int height);
    void on_btnVPhotoYes_clicked();
    void on_btnVPhotoNo_clicked();
    void on_cBoxControlRL_clicked(bool on);
    void on_cBoxPlanDouble_clicked(bool on);
    void on_checkBoxDoubleTabs_clicked(bool on);
    void on_checkBoxFireTest_clicked(bool on);
    void on_checkBoxTabAlarm_toggled(bool on);
    void on_checkBoxTabDuty_toggled(bool on);
    void on_checkBoxTabEvents_toggled(bool on);
    void on_checkBoxTabDevices_toggled(bool on);
    void on_checkBoxTabAbout_toggled(bool on);
    void on_showIfAlarm_clicked(bool on);
    void on_cbNotClose_clicked(bool on);
    void on_checkBoxHide_clicked(bool on);
    void on_checkBoxTray_clicked(bool on);
    void on_checkBoxAutoStart_clicked(bool on);
    void on_cBoxAlarmSpeech_clicked(bool on);
    void on_comboBoxLangSpeech_currentIndexChanged(int index);
    void on_comboBoxVoiceSpeech_currentIndexChanged(int index);
    void on_btnAlarmSpeech_clicked();
    void on_comboBoxEColor_currentIndexChanged(int index);
    void on_cBoxTypeSKUD_currentIndexChanged(int index);

protected:
    bool event(QEvent *e) override;
    void timerEvent(QTimerEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void keyReleaseEvent(QKeyEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    void showEvent(QShowEvent *e) override;
    // A restore (maximised or minimised no more) keeps the window within the available screen.
    void changeEvent(QEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    // The measurement window as a tool window of this one, and the layout written at the end.
    void setUpBehaviour();
    // The servers to ask for their plans' measured values this second.
    void requestPlanValues();
    // A zoom key of the plans ("+", "=", "-", "*", "0") on the alarm or duty page zooms them; true then.
    bool zoomByKey(const QKeyEvent &e);
    void showTab(QWidget *page, bool on);
    void writeOption(const QString &key, const QVariant &value);
    // The plan uids in the order of the duty page's tabs.
    QStringList planTabOrder() const;
    // The layout file's splitter keys with their splitters.
    QList<QPair<QString, QSplitter *>> layoutSplitters() const;

signals:
    void queuedQuit();

public slots:
    // The plan list's current row: that plan's tab comes forward.
    void planNameChanged(const QModelIndex &current, const QModelIndex &previous);
    // The photo strip's current entry: its reader is shown on the plans.
    void changedPhoto(const QModelIndex &current, const QModelIndex &previous);
    // The calendar's date goes into the event filter's begin or end field.
    void slotDateChanged();
    // From the tray and at an alarm: the window shown maximised when hidden or minimised, activated and
    // raised; nothing once it was closed to end the program.
    void slotShowWindow();
    void slotTrayActivated(QSystemTrayIcon::ActivationReason reason);

    // A host lookup answered: the server's link gets the first address for its next attempt.
    void lookedUp(const QHostInfo &info);

    // The server list of the settings page.
    void on_btnLoadServer_clicked();
    void on_btnSaveServer_clicked();
    void on_btnAddServer_clicked();
    void on_btnRemoveServer_clicked();
    void on_btnRestartServer_clicked();
    void on_autoLogin_textChanged(const QString &text);

    // The operator's login and the settings password.
    void on_Authorize_clicked();
    void on_operatorPwd_returnPressed();
    void slotEnableOperatorPwd();
    void on_btnSetConfigPwd_clicked();
    void on_checkConfigPassword_returnPressed();
    void on_btnExitConfig_clicked();
    // "Закрыть программу": the way out when closing by [x] is forbidden, by the tray menu's road (the
    // event loop ends after the click, and the layout is written as the program ends). The window then
    // lets itself be closed, which the toolkit's quit asks of it first.
    void on_pBtnExit_clicked();

    // What the links, the registry and the plans report.
    void slotUpdateDeviceList();
    void slotCurrentDateTime(uchar server, QDateTime time);
    // A server refused a control this window gave: the operator is told why, as for the controls the
    // window itself holds back.
    void slotCommandRefused(uchar server, const QString &text);
    void slotChangedConnection(uchar server);
    void updateEventsStatistics(ushort key = 0);

    // Targets of the client start's connections whose work belongs to the alarm, command, view and
    // journal pages (MainWindowPages.cpp).
    void slotChangeInfo(ushort key, ushort number, int kind);
    void slotChangeNum(ushort key, ushort number, int kind);
    void slotUpdateCPKU();
    void slotShowADC(ushort key, ushort object);
    void slotEvent(ushort key);
    void slotAlarm(ushort key);
    void updateCBoxUser(ushort key, ushort number);
    void slotUpdatePart(ushort key, ushort partition);
    void slotUpdateADC(ushort key, ushort object, uchar value);
    void pkuListEventChanged(const QModelIndex &current, const QModelIndex &previous);
    void tablePKU1Changed(const QModelIndex &current, const QModelIndex &previous);
    void tablePKU2Changed(const QModelIndex &current, const QModelIndex &previous);
    void tablePKU3Changed(const QModelIndex &current, const QModelIndex &previous);
    void tablePKU4Changed(const QModelIndex &current, const QModelIndex &previous);
    void tableGPartsChanged(const QModelIndex &current, const QModelIndex &previous);
    void tablePartsChanged(const QModelIndex &current, const QModelIndex &previous);
    void tablePartsGChanged(const QModelIndex &current, const QModelIndex &previous);
    void tableShChanged(const QModelIndex &current, const QModelIndex &previous);
    void treeDevShChanged(const QModelIndex &current, const QModelIndex &previous);
    void tViewSKUDChanged(const QModelIndex &current, const QModelIndex &previous);
    void currentAllEventChanged(const QModelIndex &current, const QModelIndex &previous);
    void currentEventChanged(const QModelIndex &current, const QModelIndex &previous);
    void currentAlarmCChanged(const QModelIndex &current, const QModelIndex &previous);
    void currentAlarmTChanged(const QModelIndex &current, const QModelIndex &previous);
    void treeDevChanged(const QModelIndex &current, const QModelIndex &previous);
    void currentTabChanged(int index);
    void on_checkBoxAutoScrolAllEvents_toggled(bool checked);
    void playSoundDisconnect();
    void slotUpdateRS(ushort key, uint perSecond, uint perMinute);
    void updateJournalAlarms();
    void slotKey(ushort key, ushort reader, QByteArray code, QString name, QString note, QString department,
                 QString position);

    // Alarms (MainWindowAlarms.cpp).
    void showAlarm(int row);
    void slotAlarmIndexUpdated(ushort key);
    void on_btnSpeak_clicked();
    void on_pBtnStopSound_clicked();
    void on_tableAlarmsC_clicked(const QModelIndex &index);
    void on_tableAlarmsT_clicked(const QModelIndex &index);

    // Commands of the duty tab and the script page (MainWindowCommands.cpp).
    void on_BttnPartsArm_clicked();
    void on_BttnPartsDisarm_clicked();
    void on_BttnGPartArm_clicked();
    void on_BttnGPartDisarm_clicked();
    void on_BttnPartArm_clicked();
    void on_BttnPartDisarm_clicked();
    void on_BttnPartArmAll_clicked();
    void on_BttnPartDisarmAll_clicked();
    void on_BttnShArm_clicked();
    void on_BttnShDisarm_clicked();
    void on_btnStartScripts_clicked();
    void on_treeViewScript_doubleClicked(const QModelIndex &index);
    void slotUpdateDevInfo();

    // Consoles, partitions and zones (MainWindowViews.cpp).
    void slotPLabelLink(const QString &link);
    void slotClickedPart(ushort key, ushort part);
    void slotSelectedPart(ushort key, ushort part);
    void slotShowPart(ushort key, ushort part);
    void on_cboxNote_toggled(bool checked);
    void on_btnNote_clicked();
    void on_tablePartsG_clicked(const QModelIndex &index);
    void on_tableParts_clicked(const QModelIndex &index);
    void on_tableSh_clicked(const QModelIndex &index);
    void on_treeDevSh_clicked(const QModelIndex &index);
    void on_tViewSKUD_clicked(const QModelIndex &index);

    // The journals (MainWindowJournals.cpp).
    void on_cBoxTReport_currentIndexChanged(int index);
    void on_checkBoxFG_All_toggled(bool checked);
    void on_checkBoxFG_ONLYALARMS_toggled(bool checked);
    void on_checkBoxFG_DATE_toggled(bool checked);
    void on_toolDateBegin_clicked();
    void on_toolDateEnd_clicked();
    void on_buttonSetFilter_clicked();
    void on_buttonDefaultFilter_clicked();
    void on_checkBoxShowTime2_toggled(bool checked);
    void on_namePKUinEvents_toggled(bool checked);
    void on_btnReorder_clicked();
    // The devices tab: the device tree folded to its servers, or opened whole.
    void on_btnTreeCollapse_clicked();
    void on_btnTreeExpande_clicked();
    void on_tableAllEvents_clicked(const QModelIndex &index);
    void on_tableEvents_clicked(const QModelIndex &index);
    void on_tableEvents_customContextMenuRequested(const QPoint &position);
    void on_pushButtonESave_clicked();
    void on_pushButtonECBoard_clicked();
    void on_btnRemoveArch_clicked();

public:
    // A text chosen or typed into the reason and measure boxes (their textActivated; plain members,
    // since the form's by-name binding knows no such signal): the alarm of the current alarm table
    // gets it (47, 49), and a new text joins the list and its file.
    void on_cBoxReasons_activated(const QString &text);
    void on_cBoxMeasures_activated(const QString &text);
    // Both plan views scaled together: +1 in, -1 out, anything else back to the identity.
    void zoomPlans(int step);

private:
    // The steps of initClient: the links first, so that the window's files make no login wait.
    void startLinks();
    void loadClient();
    void tearDownStart();
    void createJournals();
    void wireRegistry();
    void createModels();
    void showModels();
    void wireViews();
    // The cached console records, by server: the numbers of each, as the file names give them.
    static QMap<quint8, QList<quint8>> cachedConsoles();
    // The copies of the listed servers' cached consoles, for the links; their records load later.
    void enterCachedConsoles();
    void loadCachedConsoles();
    void loadCachedPlans();
    void openLinks();
    // The links' news to the window, and the links of the cached consoles.
    void wireLinks();
    void bindDeviceTree();
    void finishViews();
    void startScripts();
    // The plan order: the saved uids that are cached, then the other cached plan folders.
    QStringList planOrder() const;
    // A connection of the start, made once however often the start runs; a failure is counted and
    // logged with its number.
    template <typename Sender, typename Signal, typename Receiver, typename Slot>
    void wire(int number, Sender *sender, Signal signal, Receiver *receiver, Slot slot);
    // The view shows the model; its previous selection model goes.
    static void showModel(QAbstractItemView *view, QAbstractItemModel *model);

    void applyOptions();
    void applyAboutOption();
    void applyTrayOption();
    void setButtonIcons();
    void readAlarmTexts();
    void fillEventFilter();
    void makeSoundList();
    void setUpViews();
    void applyLayoutOptions();
    void setUpPhotoWindow();
    void showPhotoWindow();
    void showMaximizedIfStillNoTray();
    // A window neither maximised nor minimised whose frame is not whole on the available screen.
    bool restoredOffScreen() const;
    void keepWithinScreen();

    // Alarms: the unit of a journal row on a plan (a partition first; then its zone, relay or reader,
    // else its device); the reason or measure sent for the alarm of the current alarm table.
    void showRowUnit(VadazIEvent *journal, quint16 key, int row);
    // The newest alarm's speech and plan.
    void announceNewestAlarm();
    // The speech and plan of the alarms that arrived since the last frame, in order (the plan
    // shows the last one's unit: each showing ends the highlight of the one before).
    void announceAlarms();
    void announceAlarm(int row, bool onPlan);
    // While the merged alarm index rebuilds: the newest alarm is announced when it is done.
    void announceAfterRebuild();
    void treatAlarm(QComboBox *box, const QString &text, bool reason);
    QTableView *currentAlarmTable() const;
    // The alarm whose details are shown, as its row named it when the operator chose it: console key,
    // record in that console's journal and the record itself (16 bytes; empty where the copy held none).
    // A treatment still names it once the copy is filled again and the rows with it (their current row
    // gone), and a row whose copy reads blank meanwhile is known by it.
    struct ChosenAlarm
    {
        quint16 key = 0;
        int record = -1;
        QByteArray bytes;
    };
    ChosenAlarm alarmOfRow(int row) const;
    // The record a treatment of the alarm names: the copy's there now, or the chosen alarm's where that is
    // the one and the copy holds none there (filled again); empty for the copy's own.
    QByteArray treatedRecord(quint16 key, int record) const;
    // Commands: the partition grids' selections with a code; the zones of the "ШС" console taken by
    // a rule, sent with a code.
    void controlGrids(quint8 code, quint8 targetState);
    void controlConsoleZones(bool armAll);
    // The group or partition page's table that moved last; the tree's current zone or relay.
    void controlGroupTables(quint8 code);
    void controlPartTables(quint8 code);
    void controlTreeRow(bool arm);
    // False, after saying why, while a server is reached and no operator has logged in on any: the
    // servers refuse such commands without a word.
    bool commandsAccepted();
    // Views: the grids, labels and models of the partition page go.
    void releaseGrids();
    void updatePartLabel();
    // Journals: the console choice's filter lists; the filter's criteria from the form; the selected
    // rows of the events table as rows of the events-tab journal.
    void fillFilterLists(quint16 key);
    void readFilterCriteria();
    QList<int> selectedEventRows() const;
    void clearAlarmSelections();
    // The ten event-group boxes, bit 0 first.
    QList<QCheckBox *> groupBoxes() const;
    // The events table shows the journal model or the filter; its row following and auto-scroll go
    // with it.
    void showEventsTableModel(QAbstractItemModel *model);
    // The widgets that follow the speech switch.
    QList<QWidget *> speechWidgets() const;
    // Deletes the objects of the last client start, each pointer cleared after it; nothing before the
    // first start.
    void releaseClient();

    Ui_MainWindow *ui = nullptr;
    CalendarPopup calendarWindow;
    PhotoWindow photoView;
    bmPhoto photoModel;
    BmShowPhotoRD photoReaderTree;
    BmTreeScript scriptTree;
    VadazScript script;
    BmZones accessZones;
    PlaySound sound;
    // The player's own thread, and what an alarm stored by a link sounds.
    QThread soundThread;
    AlarmSounds alarmSounds{&sound};
    TextToSpeech speechQueue;
    WADC adcWindow;
    // The speech lists are being filled: their slots wait.
    bool fillingSpeechLists = false;
    int secondTimer = 0;
    int hourTimer = 0;
    QSettings *settings = nullptr;
    QSettings *layout = nullptr;
    bool soundAlarm = true;
    // The event whose sound played last (console key, record, its image), so that a journal's later
    // changes (a flush, a name table) do not play it again.
    QPair<quint16, int> eventSounded{0, -1};
    QByteArray eventSoundedImage;
    QByteArray configPwd;
    bool hideAbout = false;
    bool minimizeStartup = false;
    bool minimizeToTray = false;
    SystemTrayIcon trayIcon;
    QStringList reasons;
    QStringList measures;
    QMap<quint8, VadazClient *> clients;

    // Made by each client start.
    VadazCPKU *consoles = nullptr;
    VadazSEvents *eventsTabSource = nullptr;
    VadazSEvents *dutyTabSource = nullptr;
    VadazCEvents *eventIndex = nullptr;
    VadazCAlarms *alarmIndex = nullptr;
    GMaps *plans = nullptr;
    bmEvents *eventsTabModel = nullptr;
    bmEvents *dutyTabModel = nullptr;
    bmEventsProxy *eventsFilter = nullptr;
    bmAlarmEvents *alarmsModel = nullptr;
    bmAlarmsProxy *currentAlarmsFilter = nullptr;
    bmAlarmsProxy *treatedAlarmsFilter = nullptr;
    bmAlarmInfo *alarmInfoModel = nullptr;
    ChosenAlarm chosenAlarm;
    bmPkuList *consoleListAll = nullptr;
    bmPkuList *consoleList = nullptr;

    BackgroundDelegate cellDelegate;
    bmSh consoleDevices;
    BmManag_GParts manageGroups;
    BmManag_Parts manageParts;
    BmManag_Parts manageGroupParts;
    BmManag_Sh manageZones;
    bmDevice deviceTree;
    bmDevInfo deviceCard;
    bmOperator connectionTable;
    BmPlanName planNames;
    mSoundList *soundModel = nullptr;
    QSortFilterProxyModel soundProxy;
    ComboBoxDelegate soundFileDelegate;
    BmCServer serverModel;
    ServerList serverList;
    QBitArray columnStates;
    // The layout's splitters, written at the end only when their pages were shown.
    SplitterSizes splitterSizes;

    // Working state of the slots.
    AutoStartStore *autoStartStore = nullptr;
    const WorkstationInfo *workstationInfo = nullptr;
    quint8 calendarTarget = 0; // 0 the filter's begin field, 1 its end field
    // Servers given by address, by name, by name and connected; lookups not answered yet (id -> server).
    QMap<quint8, QHostAddress> resolvedAddresses;
    QSet<quint8> namedServers;
    QSet<quint8> connectedNamedServers;
    QMap<int, quint8> pendingLookups;
    // A server left the list since the last restart: the merged journals are rebuilt after it.
    bool serverRemoved = false;
    int reportType = 0;
    bool filterActive = false;
    int unwired = 0;

    // The partition page, rebuilt with every new console set.
    QMap<quint16, QLabel *> partLabels;
    QMap<quint16, PartsView *> partGrids;
    QList<bmParts *> partModels;
    quint16 shTabKey = 0;
    quint16 noteKey = 0;
    quint16 notePart = 0;
    bool partRowChosen = false;
    bool groupRowChosen = false;
    bool devInfoRefreshPending = false;
    QMetaObject::Connection autoScroll;
    // An alarm arrived while the merged alarm index was rebuilding.
    bool alarmAfterRebuild = false;
    // The rows of new alarms whose speech and plan wait for the frame that shows them, and the
    // index's rebuild count they were taken at (a rebuild numbers the rows anew).
    QList<int> alarmsToAnnounce;
    int announceRebuilds = 0;
    // Runs announceAlarms after the frame that shows a new alarm's row.
    AfterFrame afterAlarmFrame{[this] { announceAlarms(); }};
    // The application is quitting ("Закрыть программу", the tray's exit, a stop asked by the system):
    // closing is no longer refused, the refusal guards only the window's own [x].
    bool quitting = false;
    // The window was closed to end the program (no tray icon keeps it): nothing shows it, or a tool
    // window of it, again.
    bool closedToQuit = false;
    // The journal tables' columns at their default widths kept within the tables' widths (owned by the
    // tables): duty events, all events, current and treated alarms.
    ColumnFit *dutyEventsColumns = nullptr;
    ColumnFit *allEventsColumns = nullptr;
    ColumnFit *currentAlarmsColumns = nullptr;
    ColumnFit *treatedAlarmsColumns = nullptr;
    // Keeps the photo and measurement windows off the pages; last, so it goes first.
    ToolWindowDock toolDock;
};
