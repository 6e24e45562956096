#pragma once

#include "BmManag_GParts.h"
#include "BmManag_Parts.h"
#include "BmManag_Sh.h"
#include "BmPlanName.h"
#include "BmShowPhotoRD.h"
#include "BmTreeScript.h"
#include "BmZones.h"
#include "BackgroundDelegate.h"
#include "ComboBoxDelegate.h"
#include "PhotoWindow.h"
#include "PlaySound.h"
#include "SystemTrayIcon.h"
#include "TextToSpeech.h"
#include "VadazScript.h"
#include "bmDevInfo.h"
#include "bmDevice.h"
#include "bmOperator.h"
#include "bmPhoto.h"
#include "bmSh.h"

#include <QBitArray>
#include <QByteArray>
#include <QCalendarWidget>
#include <QMainWindow>
#include <QMap>
#include <QModelIndex>
#include <QSortFilterProxyModel>
#include <QStringList>
#include <QSystemTrayIcon>

class AutoStartStore;
class GMaps;
class QSettings;
class Ui_MainWindow;
class VadazCAlarms;
class VadazCEvents;
class VadazCPKU;
class VadazClient;
class VadazSEvents;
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
    // autoStart: where the login autostart entries are kept (the user's own store when null).
    explicit MainWindow(QWidget *parent = nullptr, AutoStartStore *autoStart = nullptr);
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

private:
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
    QBitArray columnStates;

    // Working state of the slots.
    AutoStartStore *autoStartStore = nullptr;
    quint8 calendarTarget = 0; // 0 the filter's begin field, 1 its end field
};
