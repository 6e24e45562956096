#pragma once

#include "BmManag_GParts.h"
#include "BmManag_Parts.h"
#include "BmManag_Sh.h"
#include "BmPlanName.h"
#include "BmShowPhotoRD.h"
#include "BmTreeScript.h"
#include "BmZones.h"
#include "BackgroundDelegate.h"
#include "BmCServer.h"
#include "ComboBoxDelegate.h"
#include "PhotoWindow.h"
#include "PlaySound.h"
#include "ServerList.h"
#include "SystemTrayIcon.h"
#include "TextToSpeech.h"
#include "VadazScript.h"
#include "WADC.h"
#include "bmDevInfo.h"
#include "bmDevice.h"
#include "bmOperator.h"
#include "bmPhoto.h"
#include "bmSh.h"

#include <QBitArray>
#include <QByteArray>
#include <QCalendarWidget>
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
#include <QPointer>
#include <QLabel>

class AutoStartStore;
class GMaps;
class QSettings;
class QSplitter;
class Ui_MainWindow;
class VadazCAlarms;
class VadazCEvents;
class VadazCPKU;
class VadazClient;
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

    // The members tests and later steps look at.
    QSettings *mainSettings() const { return settings; }
    QSettings *layoutSettings() const { return layout; }
    bmPhoto &photoStrip() { return photoModel; }
    BmShowPhotoRD &photoReaders() { return photoReaderTree; }
    PhotoWindow &photoWindow() { return photoView; }
    PlaySound &soundPlayer() { return sound; }
    TextToSpeech &speech() { return speechQueue; }
    SystemTrayIcon &tray() { return trayIcon; }
    mSoundList *soundList() const { return soundModel; }
    QSortFilterProxyModel &soundListProxy() { return soundProxy; }
    QCalendarWidget &calendar() { return calendarWindow; }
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

    // The client start, also every restart: tears down the previous one, reads the server list, makes
    // one link per server, the merged journals, the views' models, loads the cached consoles and plans,
    // runs the autorun scripts and opens every link.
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
    // Column of the event table hidden or shown, its bit of "ColumnState" written at once.
    void setEventColumnHidden(int column, bool hidden);
    // The current plans of the duty and alarm pages zoomed together: +1 in, -1 out, anything else back
    // to their own size.
    void zoomPlans(int step);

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

private:
    // The measurement window as a tool window of this one, and the layout written at the end.
    void setUpBehaviour();
    // The servers to ask for their plans' measured values this second.
    void requestPlanValues();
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
    // From the tray: the window shown maximised (when hidden), activated and raised.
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

    // What the links, the registry and the plans report.
    void slotUpdateDeviceList();
    void slotCurrentDateTime(uchar server, QDateTime time);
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

private:
    // The steps of initClient.
    void tearDownStart();
    void createJournals();
    void wireRegistry();
    void createModels();
    void showModels();
    void wireViews();
    void loadCachedConsoles();
    void loadCachedPlans();
    void openLinks();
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
    void showMaximizedIfStillNoTray();
    // The widgets that follow the speech switch.
    QList<QWidget *> speechWidgets() const;
    // Deletes the objects of the last client start, each pointer cleared after it; nothing before the
    // first start.
    void releaseClient();

    Ui_MainWindow *ui = nullptr;
    QCalendarWidget calendarWindow;
    PhotoWindow photoView;
    bmPhoto photoModel;
    BmShowPhotoRD photoReaderTree;
    BmTreeScript scriptTree;
    VadazScript script;
    BmZones accessZones;
    PlaySound sound;
    TextToSpeech speechQueue;
    WADC adcWindow;
    // The console name above each console's partition grid (made with the grids).
    QList<QPointer<QLabel>> partLabels;
    // The speech lists are being filled: their slots wait.
    bool fillingSpeechLists = false;
    int secondTimer = 0;
    int hourTimer = 0;
    QSettings *settings = nullptr;
    QSettings *layout = nullptr;
    bool soundAlarm = true;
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
};
