#pragma once

#include "BackgroundDelegate.h"
#include "BmDev.h"
#include "BmGroup.h"
#include "BmGroupProxy.h"
#include "BmKEY.h"
#include "BmKeyProxy.h"
#include "BmLevel.h"
#include "CalendarPopup.h"
#include "ComboBoxDelegate.h"
#include "ControllerKeyStores.h"
#include "KeyWriteBatch.h"
#include "MQComBobox.h"
#include "SimpleSQL.h"
#include "SqlSource.h"
#include "VadazCSKD.h"
#include "VadazDevice.h"

#include <QByteArray>
#include <QGraphicsScene>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class CanalLocalSocket;
class CanalTcpSocket;
class QDateEdit;
class QPushButton;
class QSqlRecord;
class QSettings;
class QTableView;
class DataKeys;

namespace Ui {
class MainWindow;
}

// The access-key programmer's only window and the owner of all its state: the form, the window
// settings (Base/TorvPassGUI.ini), the device list, the per-controller key stores, the key table, the
// access groups, the direct controller link, the channel client with its channel object, the level
// names and the views over them.
//
// Search, read and write run on one link at a time (the direct link for the serial line and the
// В3000-Ethernet converter, the channel client for the channel types): the buttons that start them are
// disabled until the link reports its end, and each controller's result (keys read, keys programmed) updates
// its key store at once.
//
// Construction builds, wires and loads in a fixed order and starts no search, read or write. An
// enabled save button of the device, key or group list records unsaved edits: closing then asks
// whether to save them, and a save that fails keeps the window open with its buttons enabled.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The window settings file: "<program folder>/Base/TorvPassGUI.ini".
    static QString settingsFilePath();

    // Default widths of the tables' columns (a stored width of 0 counts as missing); further columns
    // take defaultColumnWidth.
    static const QList<int> deviceColumnWidths;
    static const QList<int> keyColumnWidths;
    static const QList<int> groupColumnWidths;
    static constexpr int defaultColumnWidth = 120;

    // The client of the access-key channel the channel connection types use.
    VadazCSKD &channelClient() { return skd; }
    // The direct link the serial line and the converter use.
    const VadazDevice &directLink() const { return vadazDevice; }

    // The channel kinds of setupChannel.
    enum ChannelKind
    {
        NoChannel = 0,
        LocalChannel = 1,
        TcpChannel = 2
    };

    // The direct link's waits (tests use short ones); taken while no operation runs.
    void setLinkTimings(const VadazDevice::Timings &timings);

    // Said when a write is asked for controllers the program keeps no keys for; %1 their addresses.
    static const QString noKeyStoreText;

    // One line of the question asked before a write deletes keys the controller holds and the program
    // does not: %1 the controller's address, %2 how many keys.
    static const QString removalText;

    // The SQL source's poll of the device table (tests shorten it); taken when the poll starts.
    static constexpr int defaultSqlPollMs = 10000;
    void setSqlPollInterval(int ms) { sqlPollMs = ms; }
    // The SQL tasks: what the poll started and waits for the end of.
    enum SqlTask : quint8
    {
        NoSqlTask = 0,
        SqlPolling = 1,
        SqlSearch = 2,
        SqlRead = 3,
        SqlWrite = 4
    };

protected:
    void closeEvent(QCloseEvent *event) override;
    // The SQL source's poll.
    void timerEvent(QTimerEvent *event) override;
    // Ctrl+C copies the selected cells of the key table (the table itself would copy only its current
    // cell, so its key presses come here first).
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    // The serial ports the machine offers, refilled when they changed (and before portCombo opens).
    void updatePortRS();
    // The calendar's choice goes into the date edit that asked for it (calendarMode).
    void slotDateChanged();

    // Device operations: the buttons, and the results either link reports.
    void on_btnRsFindDev_clicked();
    void on_btnReadDevKey_clicked();
    void on_btnSyncDevKey_clicked();
    void slotProgtess1(qint8 percent);
    void slotProgtess2(qint8 percent);
    void slotFindDev(uchar address, uchar type, ushort version);
    void slotKeys(uchar address, const QByteArray &keyList);
    void slotKeysProgrammed(uchar address);
    void slotError(const QString &text);
    void slotStop();

    // The device list.
    void on_btnDevLoad_clicked();
    void on_btnDevSave_clicked();
    void on_btnAddDev_clicked();
    void on_btnRmDev_clicked();
    void on_btnAddFindDev_clicked();
    void addDev(uchar address);
    void slotChangeAddr(uchar oldAddress, uchar newAddress);
    void slotChangeDescrDev(uchar address, const QString &text);

    // The key tab: the panel of the current key cell, the reactions to the key table's edits, and the
    // key list's operations and files.
    void changeKey(const QModelIndex &current, const QModelIndex &previous);
    void on_btnChangeKey_clicked();
    void slotChangeKey(uchar column);
    void slotRenameKey(const QByteArray &oldCode, const QByteArray &newCode);
    void on_cBoxLevel_currentIndexChanged(int index);
    void on_cBoxLevel_editTextChanged(const QString &text);
    void on_cBoxDate_toggled(bool checked);
    void on_tBtnDate1_clicked();
    void on_tBtnDate2_clicked();
    void on_btnAddKey_clicked();
    void dropUnnamedKey();
    void on_btnRmKey_clicked();
    void on_btnKeySave_clicked();
    void on_btnKeyLoad_clicked();
    void on_leFindKey_textChanged(const QString &text);
    void on_btnNote_clicked();
    void on_checkBoxOther_clicked(bool on);
    void on_rBtnSubdivision_pressed();
    void on_rBtnPosition_pressed();
    void on_rBtnNote_pressed();
    void on_checkBoxAutoCRC_toggled(bool on);
    // Imports a picture as the current key's photograph, fitted inside 1920×1080.
    void on_btnLoadPhoto_clicked();

    // The access groups.
    void changeGroup(const QModelIndex &current, const QModelIndex &previous);
    void slotRenameGroup(const QString &oldName, const QString &newName);
    void slotChangeGroup(uchar column);
    void on_btnAddGroup_clicked();
    void on_btnRmGroup_clicked();
    void on_btnChangeGroup_clicked();
    void on_btnGroupSave_clicked();
    void on_btnGroupLoad_clicked();
    void on_cBoxGDate_toggled(bool checked);
    void on_cBoxGLevel_currentIndexChanged(int index);
    void on_tBtnGDate1_clicked();
    void on_tBtnGDate2_clicked();

    void on_btnAddLevel_clicked();
    void on_btnRemoveLevel_clicked();
    void on_comboBoxBdType_currentIndexChanged(int index);

    // SQL mode: switched on and off, connected with the form's settings; the connection's state in
    // the form; the device table made ready when the connection opens.
    void on_groupBoxSQL_clicked(bool on);
    void on_pushButtonBD_clicked();
    void sqlError(const QString &text);
    void sqlOpened();

    // The connection type: shows the fields of the type, fills the address and port from its pair and
    // sets up the channel (0 serial line, 1 В3000-Ethernet: none; 2 local; 3 TCP with the second pair;
    // 4 as 2; any other as 3 with the third pair).
    void on_comboBoxConType_currentIndexChanged(int index);
    // Edits of the address and port go into the shown type's pair; a running channel keeps its own
    // until "Применить".
    void on_lineEditIP_textEdited(const QString &text);
    void on_spinBoxPort_valueChanged(int value);
    // "Применить": stores the password (Options/pwd) and gives the TCP channel the fields' address, port
    // and password, reconnecting it.
    void on_pushButtonNetSave_clicked();
    // The channel client's state, with the text that says why.
    void changeConnectionState(bool connected, const QString &text = QString());
    void updateStatusBar();

private:
    // A list whose enabled save button records unsaved edits, with what saves it.
    struct ListSaver
    {
        QPushButton *saveButton = nullptr;
        std::function<bool()> save;
    };

    void setStandardIcons();
    // The serial port of portCombo: the name of the offered port shown, else the path typed.
    QString chosenPort() const;
    // Shows the offered port of that name, or the name as typed when none is offered.
    void choosePort(const QString &portName);
    // The calendar pop-up under the date edit of the mode (calendarMode), preselecting the date.
    void openCalendar(quint8 mode, const QDate &date);
    // The date edit a calendar mode fills: 1 dateEdit1, 2 dateEdit2, 3 dateGEdit1, 4 dateGEdit2; none else.
    QDateEdit *calendarField(quint8 mode) const;
    static void enableAll(const QList<QWidget *> &widgets, bool enabled);
    // The seven result signals, which both links have alike, to the device operations' slots.
    template <typename Link> void connectResults(Link *link)
    {
        connect(link, &Link::signalError, this, &MainWindow::slotError);
        connect(link, &Link::signalStop, this, &MainWindow::slotStop);
        connect(link, &Link::signalProgtess1, this, &MainWindow::slotProgtess1);
        connect(link, &Link::signalProgtess2, this, &MainWindow::slotProgtess2);
        connect(link, &Link::signalFoundDev, this, &MainWindow::slotFindDev);
        connect(link, &Link::signalKeys, this, &MainWindow::slotKeys);
        connect(link, &Link::signalKeysProgrammed, this, &MainWindow::slotKeysProgrammed);
    }
    // Creates, keeps, replaces or deletes the channel object and registers skd's link on channel 3.
    void setupChannel(int kind);
    void dropChannels();
    void setUpTables();
    void initialLoads();
    void restoreViews();
    void restoreNetworkSettings();
    void restoreSqlSettings();
    // Hands the level names on to the key and group tables and the level selectors.
    void updateLevelNames();

    // The device operations: the direct link for connection types 0 and 1, the channel client skd for
    // the others.
    bool usesDirectLink() const;
    // False, with the reason reported and the operation ended, when the serial line chosen is no
    // character device (the direct link would fail later with the system's less helpful text).
    bool directLinkReady();
    void setLinkParameters();
    // Each false when the link did not start (a refusal it reported, or a run already going on). The
    // search starts as the search button starts it, with the window's list of found devices emptied.
    bool startSearch();
    bool startRead(const QList<quint8> &addresses);
    // Writes each controller's changed records (KeyWriteBatch keeps what was sent).
    bool startWrite(const QList<quint8> &addresses);
    // The addresses of the selected device rows, in row order, 255 (a row outside the list) left out.
    QList<quint8> selectedDevices() const;
    // Asks before a write deletes keys that the controllers hold and the program does not; true to
    // write (also when nothing would be deleted).
    bool confirmRemovals(const QList<quint8> &addresses);
    void setOperationRunning(bool searching);
    // Resets the device, key and group tables (keeping the views' column widths).
    void refreshModels();
    void refreshAfterEdit();
    bool saveDeviceList();
    void markDevicesChanged();
    // The key and group pages' unsaved state that is only the controllers moved to new addresses: the
    // device list's save writes their program and group files (write), its load reads them again;
    // either way a page without edits of its own has nothing left to save.
    void settleMovedControllers(bool write);

    // The key tab.
    void setUpKeyTab();
    void showKeyPhoto(const QByteArray &code);
    // The codes of the rows of the selected key-table cells.
    QSet<QByteArray> selectedKeyCodes() const;
    // The key panel's coloured widgets, and their colouring.
    QList<QWidget *> keyPanelWidgets() const;
    void paint(QWidget *widget, const QColor &colour) const;
    // The type, blocked and period controls follow the level selector's text: on for a level, off
    // for "Запрет" (the date fields also follow the period box).
    void followLevel(const QString &levelText);
    void copyKeyCells();
    // Saves the key list and reads it back; false (the buttons kept) when a file was not written.
    bool saveKeys();

    // The access groups.
    bool saveGroups();
    // An edit of the page's own: its save and load buttons on until it is saved or loaded.
    void markGroupsChanged();
    void markKeysChanged();
    // The page is saved or loaded: its buttons off, no edit of its own pending.
    void clearGroupsPending();
    void clearKeysPending();
    // The group panel's view of the current group cell anew (after a sort or an edit).
    void reselectGroup();
    // Re-sorts the group table when it is sorted by the column.
    void resortGroups(int column);
    // Saves the lists with unsaved edits, devices, keys, groups in this order; false when one of them
    // could not be saved (its buttons then stay enabled).
    bool saveChangedLists();
    void writeSettings();

    // SQL mode (MainWindowSql.cpp).
    // The port and login the form keeps for a server kind, with their settings.
    struct SqlServerFields
    {
        int *port;
        QString *login;
        QString portKey;
        QString loginKey;
    };
    SqlServerFields sqlServerFields(const QString &driver);
    void connectSql();
    void sqlPoll();
    // A status-1 row of the device table; true when it started an operation, which ends the pass.
    bool sqlUpdateRow(const QString &table, const QSqlRecord &record, const QStringList &tables);
    // The controller's program from its key table; false (the row at status 3, the program kept) when
    // the table could not be read or holds a row the controller cannot take.
    bool sqlLoadKeys(DataKeys *keys, const QString &keyTable);
    // Starts an operation for the poll: the task is kept only when the link started it.
    bool sqlStart(SqlTask task, quint8 address, const std::function<bool()> &start);
    // Records a found device with its type and version in the device table (SQL mode).
    void sqlRecordDevice(quint8 address);
    // What the end of an operation records in the device table (slotError, slotStop).
    void sqlTaskFailed(const QString &text);
    void sqlTaskEnded(bool writeCompleted);
    // Makes the settings file readable and writable by its owner only, before and after a write.
    void protectSettingsFile() const;

    Ui::MainWindow *ui;
    QSettings *settings = nullptr;

    // The address pairs: the converter's (type 1), Vintor's over TCP (type 3), and the one a TCP type
    // beyond the list uses.
    QString ethIP1 = QStringLiteral("127.0.0.1");
    QString ethIP2 = QStringLiteral("127.0.0.1");
    QString ethIP3 = QStringLiteral("127.0.0.1");
    quint16 ethPort1 = 40000;
    quint16 ethPort2 = 55321;
    quint16 ethPort3 = 54324;

    // 0 none, 1 dateEdit1, 2 dateEdit2, 3 dateGEdit1, 4 dateGEdit2.
    quint8 calendarMode = 0;
    CalendarPopup calendar;
    ComboBoxDelegate comboDelegate;
    BackgroundDelegate backgroundDelegate;
    // The group table's own: views that share a delegate each take the other's editor signals.
    BackgroundDelegate groupDelegate;
    MQComBobox portCombo;

    // The device list: controller address -> device type, and -> description.
    QMap<quint8, quint8> devTypes;
    QMap<quint8, QString> devDescriptions;
    QMap<quint8, QString> deviceTypeNames;

    VadazDevice vadazDevice;
    VadazCSKD skd;
    // At most one channel object in use; each a child of the window.
    QPointer<CanalLocalSocket> canalLocal;
    QPointer<CanalTcpSocket> canalTcp;
    ControllerKeyStores dataKeys;
    BmDev deviceModel;
    BmKEY keyModel;
    BmGroup groupModel;
    BmKeyProxy keyProxy;
    BmGroupProxy groupProxy;
    QGraphicsScene photoScene;
    BmLevel levelModel;

    int portMySQL = 3306;
    int portODBC = 1433;
    int portPostgre = 5432;
    QString loginMySQL;
    QString loginODBC;
    QString loginPostgre;
    int sqlTimerId = 0;
    int sqlPollMs = defaultSqlPollMs;
    quint8 sqlTask = NoSqlTask;
    quint8 sqlTaskAddress = 0;
    // The connection, and the statements on the device and key tables.
    SimpleSQL sql;
    SqlSource sqlSource{&sql};
    QString connectionText;

    // The serial ports portCombo shows: port name -> description.
    QMap<QString, QString> portList;

    // The last search's results: addresses in the order reported (row i of listRsDev shows element i),
    // and their device types and firmware versions.
    QList<quint8> foundAddresses;
    QMap<quint8, quint8> foundTypes;
    QMap<quint8, quint16> foundVersions;
    // A search runs: its end says how many devices it found, or, after an error (a port that cannot
    // be opened, no channel), that it could not search or was cut short.
    bool searchRunning = false;
    bool searchFailed = false;
    bool searchStopped = false; // the user stopped it: the bus was not searched whole
    // "+" added the placeholder key, whose code the user is typing.
    bool unnamedKeyAdded = false;

    // The controllers moved to new addresses since the device list was last saved or loaded, and
    // whether that is all the key and group pages have unsaved (no edit of their own).
    QSet<quint8> movedControllers;
    bool keysOnlyMoved = false;
    bool groupsOnlyMoved = false;

    // The write in progress, until the link reports its end.
    std::optional<KeyWriteBatch> runningWrite;
    // The savers of the device, key and group lists, each added with its list's operations.
    QList<ListSaver> listSavers;
};
