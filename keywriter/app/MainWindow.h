#pragma once

#include "BackgroundDelegate.h"
#include "BmLevel.h"
#include "ComboBoxDelegate.h"
#include "ControllerKeyStores.h"
#include "MQComBobox.h"
#include "VadazCSKD.h"
#include "VadazDevice.h"

#include <QCalendarWidget>
#include <QGraphicsScene>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QString>

#include <functional>

class CanalLocalSocket;
class CanalTcpSocket;
class QPushButton;
class QSettings;
class QTableView;

namespace Ui {
class MainWindow;
}

// The access-key programmer's only window and the owner of all its state: the form, the window
// settings (Base/TorvPassGUI.ini), the device list, the per-controller key stores, the direct
// controller link, the channel client with its channel object, the level names and the views over
// them.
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

    // The channel kinds of setupChannel.
    enum ChannelKind
    {
        NoChannel = 0,
        LocalChannel = 1,
        TcpChannel = 2
    };

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    // The serial ports the machine offers, refilled when they changed (and before portCombo opens).
    void updatePortRS();
    // The calendar's choice goes into the date edit that asked for it (calendarMode).
    void slotDateChanged();

    void on_btnAddLevel_clicked();
    void on_btnRemoveLevel_clicked();
    void on_comboBoxBdType_currentIndexChanged(int index);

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
    // Creates, keeps, replaces or deletes the channel object and registers skd's link on channel 3.
    void setupChannel(int kind);
    void dropChannels();
    void initialLoads();
    void restoreViews();
    void restoreNetworkSettings();
    void restoreSqlSettings();
    // Hands the level names on to the level selectors.
    void updateLevelNames();
    // Saves the lists with unsaved edits, devices, keys, groups in this order; false when one of them
    // could not be saved (its buttons then stay enabled).
    bool saveChangedLists();
    void writeSettings();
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
    QCalendarWidget calendar;
    ComboBoxDelegate comboDelegate;
    BackgroundDelegate backgroundDelegate;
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
    QGraphicsScene photoScene;
    BmLevel levelModel;

    int portMySQL = 3306;
    int portODBC = 1433;
    int portPostgre = 5432;
    QString loginMySQL;
    QString loginODBC;
    QString loginPostgre;
    int sqlTimerId = 0;
    QString connectionText;

    // The serial ports portCombo shows: port name -> description.
    QMap<QString, QString> portList;
    // The savers of the device, key and group lists, each added with its list's operations.
    QList<ListSaver> listSavers;
};
