#pragma once

#include "BackgroundDelegate.h"
#include "BmARM.h"
#include "BmAccessArm.h"
#include "BmAccessOperator.h"
#include "BmAccessOperatorRl.h"
#include "BmDevices.h"
#include "BmKEY.h"
#include "BmKeyProxy.h"
#include "BmManag_Parts.h"
#include "BmManag_Sh.h"
#include "BmOperator.h"
#include "BmPKU.h"
#include "BmPkuList.h"
#include "CanalLocalSocket.h"
#include "ComboBoxCheckDelegate.h"
#include "ComboBoxDelegate.h"
#include "KeyHolderFile.h"
#include "KeyPhotoChanges.h"
#include "MQComBobox.h"
#include "OperatorsFile.h"
#include "PKUItem.h"
#include "PasswordDelegate.h"
#include "PlanUids.h"
#include "SocketLink.h"
#include "WorkstationFile.h"

#include <QByteArray>
#include <QGraphicsScene>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QModelIndex>
#include <QSet>
#include <QStandardItemModel>
#include <QString>
#include <QStringList>
#include <QStringListModel>

#include <array>
#include <functional>
#include <memory>

class QAbstractItemView;
class QGraphicsView;
class QListView;
class QPushButton;
class QSettings;
class ServiceControl;
class ServiceController;

namespace Ui {
class MainWindow;
}
namespace TorvSetup {
class VadazPKU;
class bmScene;
} // namespace TorvSetup

// The configurator's only window and the owner of everything the configurator works on: the form, the
// server's settings file, the service controller, the models and delegates of the pages' views, and the
// local channel to the server of the same program folder.
//
// Construction builds the form, shows the state of the server's service, loads the server's settings,
// consoles, workstations and key holders from the program folder, attaches the models and delegates,
// asks for the configurator password when one is stored, shows the window maximised with console 1
// selected and starts reaching the server. When the password prompt is cancelled the window stays
// hidden and loginCancelled() tells the start-up to end.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The password prompt was cancelled: the program ends without showing the window or writing a file.
    bool loginCancelled() const { return cancelledLogin; }

    // The local channel's sub-channel on which the server reports its connections.
    static constexpr quint8 serverInfoChannel = 1;

    // The server's service, the server program the service runs, and the settings file it reads.
    static const QString serverServiceName; // "ServerTorv"
    static QString serverProgramPath();     // "<program folder>/ServerTorv"
    static QString configFilePath();        // "<program folder>/Base/config.ini"

    using ConsoleMap = QMap<quint8, TorvSetup::VadazPKU *>;
    // What the window holds: the consoles by number, those edited since their files were written, the
    // workstation tables, and the key holders (code -> name, and every field the key file gives).
    const ConsoleMap &consoles() const { return pkuMap; }
    const QSet<quint8> &changedConsoles() const { return changedPkus; }
    const WorkstationFile &workstationTables() const { return workstations; }
    // The operators and the access level names (the levels' rights live in the operator page's trees),
    // and the relay group whose set the workstation page's tree shows.
    const OperatorsFile &operatorTables() const { return operators; }
    quint8 shownRelayGroup() const { return selectedGroup; }
    const QMap<QByteArray, QString> &keyHolderNames() const { return keyHolders; }
    const KeyHolders &keyHolderFields() const { return keyRecords; }

    // What must happen to the key photographs once the key list is saved (removed and re-coded keys).
    const KeyPhotoChanges &pendingKeyPhotos() const { return keyPhotos; }
    // Carries that out; the key list's save calls it after keys.csv is written. False when a photograph
    // could not be deleted or moved (logged).
    bool applyKeyPhotoChanges();
    // Forgets it, as when the key list is read again: every photograph stays as it is.
    void dropKeyPhotoChanges();

    // Something waits to be written: an edited option, changed consoles, an enabled save button of the
    // workstation, plan or operator page, or an edited key list.
    bool hasPendingChanges() const;
    // The files (relative to the program folder; the plans as one entry) whose edits wait to be written.
    QStringList pendingFiles() const;
    // The service's operations, off the window's thread.
    ServiceControl &serviceControl() const { return *service; }
    // The title of the box that tells what a service operation that succeeded left to know (nothing
    // will start the service at boot).
    static QString serviceNoteTitle();

    // The plans, in tab order, and the scene of each.
    const QList<QGraphicsView *> &plans() const { return planViews; }
    TorvSetup::bmScene *planScene(int tab) const;
    // The most plans the window shows.
    static constexpr int maxPlans = 99;
    // Per unit kind (0-4): unit number | console << 16 -> the number of plans that hold the unit.
    using Placements = QMap<quint32, quint8>;
    const Placements &placements(TorvSetup::unitType kind) const { return unitPlacements.at(kind); }
    // The palette group shown (255: none) and the item type of the palette button pressed last.
    quint8 shownPaletteGroup() const { return paletteGroup; }
    quint8 chosenPaletteType() const { return paletteType; }
    // The unit the plans page works on: console, number and kind.
    quint16 planConsole() const { return planPku; }
    quint16 planUnit() const { return planNumber; }
    TorvSetup::unitType planUnitKind() const { return planKind; }
    // The clock new plans take their uid from.
    void setPlanClock(PlanUids::Clock clock);

public slots:
    // Writes every plan: the "Maps" list of config.ini in tab order, each plan's folder with its name,
    // its picture when another file replaced it, and one item file per console; then deletes the files
    // of the plans removed since the last save. False (logged, the plans stay pending) when anything
    // could not be written or deleted.
    bool on_sceneSave_clicked();
    // Writes "Base/armAccess.bin" (the plan lists naming the plans of the list, in its order) and
    // "Base/operators.bin"; false when the file was not written (logged; the page stays pending).
    bool on_armSave_clicked();
    bool on_operatorSave_clicked();

protected:
    // Writes the options, then asks whether to save what is pending: Save writes everything and closes
    // only when nothing stays pending; Discard closes; Cancel keeps the window.
    void closeEvent(QCloseEvent *event) override;
    // The plan editor's keys on the plan in view: Enter/Return places the palette's type, Space the type
    // placed last, "*"/"0" reset the zoom, "+"/"=" and "-" zoom by 1.1 and 0.9, Escape drops the item
    // being placed.
    void keyPressEvent(QKeyEvent *event) override;

private slots:
    // The service's name and description and whether it is installed and running.
    void serviceInfo();
    // Save all: the console files, the workstation file, the plans, the operators file and the key
    // list, each when it has pending edits. True when nothing stays pending.
    bool on_btnSave_clicked();
    // After a confirmation, every edit is thrown away: options, consoles, workstations, operators,
    // plans and keys are read again from the files.
    void on_btnUndo_clicked();
    // The service group box and the restart button; start and restart offer to save first.
    void on_buttonServiceInstall_clicked();
    void on_buttonServiceUninstall_clicked();
    void on_buttonServiceStart_clicked();
    void on_buttonServiceStop_clicked();
    void on_btnRestart_clicked();
    // Imports a picture as the current key's photograph, fitted inside 1920 x 1080 and written at once.
    void on_btnLoadPhoto_clicked();
    // Replaces the consoles by those whose console and password files read whole; each file refused is
    // named in a warning once the views show the new consoles.
    void on_btnLoadPKU_2_clicked();
    // Replaces the workstation tables by the content of "Base/armAccess.bin" (all empty when there is
    // none, as they were when it does not load), with the two fixed relay groups.
    void on_armLoad_clicked();
    // Replaces the key holders by the content of "Base/KEYS/keys.csv", read as the server reads it; the
    // photograph operations of the discarded edits are forgotten.
    void loadKeys();
    // Replaces the operators, access levels, their rights and the configurator password by the content
    // of "Base/operators.bin" (none when there is none); a file that does not read whole changes nothing
    // and is named in a warning. No level stays chosen: the rights trees wait for one.
    void on_operatorLoad_clicked();

    // The workstation and operator pages (MainWindowAccess.cpp).
    // A relay group chosen: its set goes into the tree, which only groups from 2 on may edit.
    void listAccessARMChanged(const QModelIndex &current, const QModelIndex &previous);
    // A relay group renamed, or a name typed into the new row: a new group with the smallest free number.
    void listAccessARMDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight);
    // An access level chosen: the rights trees show its rights, which only levels from 2 on may edit.
    void listAccessOperatorChanged(const QModelIndex &current, const QModelIndex &previous);
    // An access level renamed, or a name typed into the new row: a new level with the smallest free number.
    void listAccessOperatorDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight);
    // An edit waits to be saved: the page's Save and Load buttons come on.
    void enableSaveLoadARM();
    void enableSaveLoadOperator();
    // A workstation chosen: the plan list marks the plans it shows.
    void currentArmChanged(const QModelIndex &current, const QModelIndex &previous);

    // A key removed from the list or given a new code: its photograph follows when the list is saved;
    // the key file's other fields of the key go or move at once.
    void slotRemoveKey(const QByteArray &key);
    void slotRenameKey(const QByteArray &oldKey, const QByteArray &newKey);
    // A code typed into the key list was refused: the user is told why, once the editor has closed.
    void slotKeyCodeRefused(const QString &reason);
    // The key that became current in the key table has its photograph shown.
    void changeKey(const QModelIndex &current, const QModelIndex &previous);
    // Adds the key "0000000000000000" held by "Ф.И.О." (or renames its holder so) and opens it for editing.
    void on_btnAddKey_clicked();
    // Removes every selected key.
    void on_btnRmKey_clicked();
    // Makes the first key found by the search text current and selected (nothing when none matches).
    void on_lineEdit_textChanged(const QString &text);

    // A console chosen in the console table: its settings go into the fields.
    void changettablePkuInfo(const QModelIndex &current, const QModelIndex &previous);
    void on_tablePkuInfo_clicked(const QModelIndex &index);
    // Shows the fields of a connection type and gives the selected console that type, with the type's
    // address and port when it lacks them.
    void on_typeInterface_currentIndexChanged(int index);

    // The serial ports of the computer, put into the port chooser when they changed (and before it
    // opens).
    void updatePortRS();
    // A port chosen in the port chooser goes into the console's port field.
    void changePortRS(const QString &name);
    void on_spinBoxGrid_valueChanged(int value);

    // Throws the plans shown away and reads every plan of the program folder again: those config.ini
    // lists under "Maps" first, in its order, then the other plan folders, at most 99; a folder without
    // "name.txt" is no plan.
    void on_sceneLoad_clicked();
    // Any change on a plan: the plans can be saved, or reloaded to drop the change.
    void enableSaveScene();
    // The plan list: a new plan named "План <n>" at the end, ready to be renamed; the selected plan
    // taken out (its files go with the next save); the selected plan moved; a picture for it.
    void on_addPlan_clicked();
    void on_removePlan_clicked();
    void on_upPlan_clicked();
    void on_downPlan_clicked();
    void on_buttonLoadImage_clicked();
    // A plan chosen in the list comes up with its folder named.
    void currentViewChanged(const QModelIndex &current, const QModelIndex &previous);
    void on_listView_clicked(const QModelIndex &index);
    // The plan that came up shows the page's console and unit.
    void on_tabWidgetView_currentChanged(int index);
    // A plan renamed in the list: its tab and its scene take the name.
    void modelViewDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight);
    // Zoom of the plan in view: 100 %, 150 %, 200 %.
    void on_tBtnM1_clicked();
    void on_tBtnM2_clicked();
    void on_tBtnM3_clicked();
    // The scale and angle of symbols placed from now on; the button gives them to the selected symbols.
    void on_spinScale_valueChanged(double value);
    void on_spinAngle_valueChanged(int value);
    void on_btnSetScale_clicked();
    // A console chosen in the plans page's console list: its partitions fill the partition table and it
    // becomes the console drawn on every plan.
    void currentPkuChanged(const QModelIndex &current, const QModelIndex &previous);
    void on_tableViewPKU_clicked(const QModelIndex &index);
    // A partition chosen: its units fill the aggregate table and the plan that holds it comes up.
    void currentPartChanged(const QModelIndex &current, const QModelIndex &previous);
    void on_tableViewPart_clicked(const QModelIndex &index);
    // A zone, relay or device of the partition chosen: the palette offers its symbols and the plan that
    // holds it comes up.
    void currentShChanged(const QModelIndex &current, const QModelIndex &previous);
    void on_tableViewSh_clicked(const QModelIndex &index);

    // The workstation page (MainWindowAccessSave.cpp): a workstation with the smallest number no table
    // holds, "АРМ<n>" at 127.0.0.1 with every console; the workstation of the current row deleted.
    void on_armAdd_clicked();
    void on_armDel_clicked();
    // A relay-group row to be named; the chosen group deleted, its workstations left without a group.
    void on_accessArmAdd_clicked();
    void on_accessArmDel_clicked();
    // The chosen tree nodes (with their children: the "All" buttons) allowed or denied in the group.
    void on_btnAccessEAllow_clicked();
    void on_btnAccessEDeny_clicked();
    void on_btnAccessEAllowAll_clicked();
    void on_btnAccessEDenyAll_clicked();
    // The plans chosen in the workstation page's plan list given to or taken from the workstation.
    void on_btnAccessGAllow_clicked();
    void on_btnAccessGDeny_clicked();
    // The operator page: an operator with the smallest free number, "Оператор<n>" of priority 0; the
    // operator of the current row deleted.
    void on_operatorAdd_clicked();
    void on_operatorDel_clicked();
    // An access-level row to be named; the chosen level deleted with its rights, its operators left
    // without a level.
    void on_accessOperatorAdd_clicked();
    void on_accessOperatorDel_clicked();
    // Arming and disarming, relay and reader control of the chosen nodes for the chosen level.
    void on_btnAccessOAllowArm_clicked();
    void on_btnAccessOAllowDArm_clicked();
    void on_btnAccessODenyArm_clicked();
    void on_btnAccessODenyDArm_clicked();
    void on_btnAccessOAllowRl_clicked();
    void on_btnAccessODenyRl_clicked();
    // The configurator password from its field (none when empty); the field is emptied.
    void on_btnPWD_clicked();
    // An item of the unit was placed on or removed from a plan: it is counted again on every plan.
    void slotChangStateNum(ushort console, ushort unit, TorvSetup::unitType kind);
    // A unit picked on a plan is shown in the console list and the device tree.
    void slotUpdateNum(ushort console, ushort unit, TorvSetup::unitType kind);
    // A node of the device tree chosen: its console becomes current on every plan, the palette shows
    // the unit's group, and the first plan that holds the unit comes up with the unit marked.
    void currentViewDeviceChanged(const QModelIndex &current, const QModelIndex &previous);
    void on_treeViewDevice_clicked(const QModelIndex &index);

    // The consoles page (MainWindowConsoles.cpp). Writes the files of the consoles changed since their last
    // write and removes those of deleted consoles; a console whose file failed stays changed.
    void on_btnApplyChanges1_clicked();
    // A console with the smallest free number (at most 254 consoles), selected.
    void on_btnAddPKU_clicked();
    // Deletes the selected console; its plan items leave the plans until the plans are saved or reloaded.
    void on_btnDelPKU_clicked();
    // The settings editors: each stores its value in the selected console when it differs.
    void on_namePKU_textChanged(const QString &text);
    void on_addressRS_valueChanged(int value);
    void on_portRS_textChanged(const QString &text);
    void on_rateRS_currentTextChanged(const QString &text);
    void on_addressEth_textChanged(const QString &text);
    void on_portEh_valueChanged(int value);
    void on_pOPwd_textChanged(const QString &text);
    // The page buttons show pages 0-4.
    void on_btnPage1_clicked();
    void on_btnPage2_clicked();
    void on_btnPage3_clicked();
    void on_btnPage4_clicked();
    void on_btnPage5_clicked();
    // Imports a PultCfg text into the selected console, which keeps its connection fields.
    void on_btnLoadPKU_clicked();
    // Exports the selected console as PultCfg text (only one with a configuration version).
    void on_btnSavePKU_clicked();

    // The server offers the connections channel: the connections view comes alive.
    void connectedLocal();
    // The channel is gone: the connections view is emptied and greyed out until it returns.
    void disconnectedLocal();
    // One message of the server's connections channel: the operator workstations connected over TCP
    // (code 1) or WebSocket (code 2), or the last connection error of either kind (codes 3 and 4).
    void readyReadLocal(const QByteArray &payload);

private:
    // The option widgets from the server's settings file; a value beyond a spin box's range is clamped.
    void loadOptions();
    // Writes the eight option widgets into the server's settings file (its plan list stays); false, with
    // a critical line, when the file could not be written.
    bool saveOptions();
    // The eight option widgets' values as saveOptions writes them, in its order.
    QList<int> optionValues() const;
    bool optionsChanged() const { return optionValues() != storedOptions; }
    // Writes "Base/KEYS/keys.csv" with every field the key file holds, then carries out the photograph
    // operations of the saved edits. A file that could not be written is reported and the key list stays
    // pending with its photographs untouched.
    bool saveKeys();
    // Before the service starts: writes the options, and when anything is pending asks whether to save
    // it. True to go on: nothing was pending, or everything was saved.
    bool maybeSave();
    // The file chosen in an open dialog (no parent, no start folder); empty when the dialog was cancelled
    // or the file does not exist, which a warning names.
    QString openExistingFile(const QString &caption, const QString &filter = QString());
    // A table cell being edited hands its text to its model.
    void commitEditing();
    // Names the files still pending after a save in a warning.
    void reportUnsaved();
    // The service buttons are off while a service operation runs.
    void enableServiceButtons(bool enabled);
    void attachServiceControl();
    // The running server's listeners that cannot open their ports (port setting -> the server's line,
    // which names the port and why): the service page shows them, and a box tells each one not told
    // since the channel connected. An empty map clears the page.
    void showListenFailures(const QMap<QString, QString> &failures);
    // The settings object, made afresh when an earlier write of it failed (it keeps its first error).
    QSettings &writableConfig();
    // Why a settings file was not written, in the user's language (QSettings says only that it was not).
    static QString configWriteError(const QSettings &settings);
    // Hands the console map to the console models and refreshes the console descriptions.
    void updatePkuModels();
    // Shows the settings of the console at a row of the console lists (none for -1).
    void showConsole(int row);
    // Makes the row of the console table current and shows its console (none for -1).
    void selectConsoleRow(int row);
    // Runs an edit on the selected console; one that changed it marks the console changed.
    void editSelectedConsole(const std::function<bool(TorvSetup::VadazPKU &)> &edit);
    void showPage(int page);
    // The combo shows a console's rate, listed once when the list lacks it.
    void showRate(qint32 rate);
    // The console of the row last chosen, or null when none is.
    TorvSetup::VadazPKU *selectedConsole() const;
    void showConnectionFields(int type);
    // Selects console 1 in the console table, when there is one.
    void selectFirstConsole();
    // Shows the photograph of a key fitted into the photo view; the view stays empty when it has none.
    void loadKeyImage(const QString &key);

    // Shows the buttons of a palette group (any group but 0-7 shows none); the palette buttons start
    // placing their type on the plan in view.
    void showPaletteGroup(qint8 group);
    void paletteButtonClicked(int button);
    using PaletteGroups = std::array<QPushButton *, 8>;
    using PaletteButtons = std::array<QPushButton *, 16>;
    PaletteGroups paletteGroups() const;
    PaletteButtons paletteButtons() const;
    // Connects the group buttons to their groups and the palette buttons to placing.
    void attachPalette();
    // Deletes every plan's view and scene.
    void clearPlans();
    // Counts every unit of every plan from scratch and hands the counts to the models.
    void recountPlacements();
    // Hands the placement counts of a kind to the models that show them.
    void showPlacements(TorvSetup::unitType kind);
    // Brings up the first plan that holds the page's unit and marks it there; without one, marks it on
    // the plan in view.
    void locateUnit();
    TorvSetup::bmScene *currentPlanScene() const;
    // The zone group the palette shows for a zone: the one shown last when it is 1, 2 or 3, else 1.
    qint8 zonePaletteGroup() const;
    void choosePlanPku(int row);
    void choosePlanPart(int row);
    void choosePlanAggregate(int row);
    // The three signals every plan scene sends the window.
    void connectPlan(TorvSetup::bmScene *scene);
    // A new tab's view with rubber-band selection over a new scene of the uid, connected to the window.
    TorvSetup::bmScene *appendPlan(const QString &uid);
    QString newPlanUid() const;
    void swapPlans(int first);
    void showPlan(int row);
    void zoomPlan(qreal factor);
    // Writes one plan's folder; what failed is added to the list.
    void savePlan(TorvSetup::bmScene *scene, QStringList &failed);
    // Deletes a removed plan's files and its folder when nothing else is left in it; false (and the
    // list names it) when a file stayed.
    bool dropPlanFiles(TorvSetup::bmScene *scene, QStringList &failed);

    void attachViews();
    // A new row at the end of a group or level list, open for its name (a never named one goes first).
    void addListRow(QStringListModel &model, const QStringList &stored, QListView *view, int limit);
    void allowInRelayGroup(bool allow, bool withChildren);
    void allowPlans(bool allow);
    void allowForLevel(RightsTree &tree, QAbstractItemView *view, int mode);
    // Warns of workstations above 127 when a console is reached over the console bridge.
    void warnBridgeWorkstations();
    // Attaches the workstation and operator pages' models and handlers.
    void attachAccessViews();
    // The tree's set becomes the set of the chosen relay group (from group 2 on).
    void storeRelayGroup();
    void setStandardIcons();
    // Starts reaching the server of this program folder and listens on its connections channel.
    void openServerChannel();

    QString serverPath;
    std::unique_ptr<ServiceController> serviceController;
    std::unique_ptr<ServiceControl> service;
    MQComBobox portChooser;
    QStringList portNames;
    Ui::MainWindow *ui;
    std::unique_ptr<QSettings> configSettings;
    int currentPkuRow = -1;
    // The editors are filled with a console's own values: they store nothing.
    bool showingConsole = false;
    ConsoleMap pkuMap;
    BmPKU bmPku;
    WorkstationFile workstations;
    QStringListModel groupNameModel;
    ComboBoxCheckDelegate comboBoxCheckDelegate;
    ComboBoxDelegate comboBoxDelegate;
    BackgroundDelegate backgroundDelegate;
    PasswordDelegate passwordDelegate;
    TorvSetup::BmKEY bmKey;
    TorvSetup::BmKeyProxy bmKeyProxy;
    QGraphicsScene keyPhotoScene;
    QStringListModel levelNameModel;
    QStringList levelNameList;
    // The operator maps and level names; its rights and password fields stay empty (the rights trees and
    // configuratorPasswordHash hold those).
    OperatorsFile operators;
    BmARM bmArm;
    BmAccessArm bmAccessArm;
    BmOperator bmOperator;
    BmAccessOperator bmAccessOperator;
    BmAccessOperatorRl bmAccessOperatorRl;
    QByteArray configuratorPasswordHash;
    QStringListModel planNameModel;
    QStandardItemModel armPlanModel;
    BmPkuList bmPkuList;
    TorvSetup::BmManag_Parts bmManagParts;
    TorvSetup::BmManag_Sh bmManagSh;
    QSet<quint8> changedPkus;
    QMap<quint8, QString> pkuDescriptions;
    QStringList groupNameList;
    quint8 selectedGroup = 0;
    QMap<QByteArray, QString> keyHolders;
    // Every field keys.csv gives for a key, so that saving the keys keeps what the key programmer wrote.
    KeyHolders keyRecords;
    bool keysChanged = false;
    // The option values as last read from or written to the settings file.
    QList<int> storedOptions;
    KeyPhotoChanges keyPhotos;
    CanalLocalSocket localCanal;
    SocketLink serverLink;
    // The listener failures told in a box since the channel last connected.
    QStringList toldListenFailures;
    bool cancelledLogin = false;

    BmDevices bmDevices;
    // The plans page: one view per plan in tab order, and the scenes of the plans.
    QList<QGraphicsView *> planViews;
    // Every plan added or loaded since the last save, removed ones included until the save deletes
    // their files.
    QSet<TorvSetup::bmScene *> planScenes;
    PlanUids planUids;
    std::array<Placements, TorvSetup::PKUItem::kindCount> unitPlacements;
    // While the plans load, every placed item is counted once at the end instead of at once.
    bool loadingPlans = false;
    quint8 paletteGroup = 0xFF;
    quint8 lastZoneGroup = 1;
    quint8 paletteType = 0;
    // The unit the page works on: console, number and kind.
    quint16 planPku = 0;
    quint16 planNumber = 0;
    TorvSetup::unitType planKind = 0;
};
