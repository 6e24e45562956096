#pragma once

#include "BackgroundDelegate.h"
#include "BmKEY.h"
#include "BmKeyProxy.h"
#include "BmManag_Parts.h"
#include "BmManag_Sh.h"
#include "BmPKU.h"
#include "BmPkuList.h"
#include "CanalLocalSocket.h"
#include "ComboBoxCheckDelegate.h"
#include "ComboBoxDelegate.h"
#include "KeyHolderFile.h"
#include "KeyPhotoChanges.h"
#include "MQComBobox.h"
#include "SocketLink.h"
#include "WorkstationFile.h"

#include <QByteArray>
#include <QGraphicsScene>
#include <QMainWindow>
#include <QMap>
#include <QModelIndex>
#include <QSet>
#include <QStandardItemModel>
#include <QString>
#include <QStringList>
#include <QStringListModel>

#include <memory>

class QSettings;
class ServiceController;

namespace Ui {
class MainWindow;
}
namespace TorvSetup {
class VadazPKU;
}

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
    const QMap<QByteArray, QString> &keyHolderNames() const { return keyHolders; }
    const KeyHolders &keyHolderFields() const { return keyRecords; }

    // What must happen to the key photographs once the key list is saved (removed and re-coded keys).
    const KeyPhotoChanges &pendingKeyPhotos() const { return keyPhotos; }
    // Carries that out; the key list's save calls it after keys.csv is written. False when a photograph
    // could not be deleted or moved (logged).
    bool applyKeyPhotoChanges();
    // Forgets it, as when the key list is read again: every photograph stays as it is.
    void dropKeyPhotoChanges();

private slots:
    // The service's name and description and whether it is installed and running.
    void serviceInfo();
    // Replaces the consoles by those whose console and password files read whole; each file refused is
    // named in a warning once the views show the new consoles.
    void on_btnLoadPKU_2_clicked();
    // Replaces the workstation tables by the content of "Base/armAccess.bin" (all empty when there is
    // none, as they were when it does not load), with the two fixed relay groups.
    void on_armLoad_clicked();
    // Replaces the key holders by the content of "Base/KEYS/keys.csv", read as the server reads it; the
    // photograph operations of the discarded edits are forgotten.
    void loadKeys();

    // A key removed from the list or given a new code: its photograph follows when the list is saved;
    // the key file's other fields of the key go or move at once.
    void slotRemoveKey(const QByteArray &key);
    void slotRenameKey(const QByteArray &oldKey, const QByteArray &newKey);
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
    // Hands the console map to the console models and refreshes the console descriptions.
    void updatePkuModels();
    // Shows the settings of the console at a row of the console lists (none for -1).
    void showConsole(int row);
    // The console of the row last chosen, or null when none is.
    TorvSetup::VadazPKU *selectedConsole() const;
    void showConnectionFields(int type);
    // Selects console 1 in the console table, when there is one.
    void selectFirstConsole();
    // Shows the photograph of a key fitted into the photo view; the view stays empty when it has none.
    void loadKeyImage(const QString &key);

    void attachViews();
    void setStandardIcons();
    // Starts reaching the server of this program folder and listens on its connections channel.
    void openServerChannel();

    QString serverPath;
    std::unique_ptr<ServiceController> serviceController;
    MQComBobox portChooser;
    QStringList portNames;
    Ui::MainWindow *ui;
    std::unique_ptr<QSettings> configSettings;
    int currentPkuRow = -1;
    ConsoleMap pkuMap;
    BmPKU bmPku;
    WorkstationFile workstations;
    QStringListModel groupNameModel;
    ComboBoxCheckDelegate comboBoxCheckDelegate;
    ComboBoxDelegate comboBoxDelegate;
    BackgroundDelegate backgroundDelegate;
    TorvSetup::BmKEY bmKey;
    TorvSetup::BmKeyProxy bmKeyProxy;
    QGraphicsScene keyPhotoScene;
    QStringListModel levelNameModel;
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
    KeyPhotoChanges keyPhotos;
    CanalLocalSocket localCanal;
    SocketLink serverLink;
    bool cancelledLogin = false;
};
