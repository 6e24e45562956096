#pragma once

#include "BackgroundDelegate.h"
#include "BmLevel.h"
#include "ComboBoxDelegate.h"
#include "ControllerKeyStores.h"
#include "MQComBobox.h"
#include "VadazDevice.h"

#include <QCalendarWidget>
#include <QGraphicsScene>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QString>

#include <functional>

class QPushButton;
class QSettings;
class QTableView;

namespace Ui {
class MainWindow;
}

// The access-key programmer's only window and the owner of all its state: the form, the window
// settings (Base/TorvPassGUI.ini), the device list, the per-controller key stores, the direct
// controller link, the level names and the views over them.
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

private:
    // A list whose enabled save button records unsaved edits, with what saves it.
    struct ListSaver
    {
        QPushButton *saveButton = nullptr;
        std::function<bool()> save;
    };

    void setStandardIcons();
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

    // Network addresses and ports of the converter, the outside program over TCP and the server's
    // access-key channel.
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
