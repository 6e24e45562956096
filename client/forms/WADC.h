#pragma once

#include "bmADC.h"
#include "bmADCD.h"
#include "bmADCT.h"

#include <QMap>
#include <QMetaObject>
#include <QPointer>
#include <QSet>
#include <QTabWidget>
#include <QTimer>

class QCheckBox;
class QComboBox;
class QSpinBox;
class Ui_WADC;
class VadazCPKU;
class VadazPKU;

// The measurement window: analogue readings of the consoles' zones on four tabs, the stored journal of
// one zone (read from the console's local measurement archive), a running log of one zone's current
// readings, the latest reading of every zone of a partition, and of every zone of a device; a fifth tab
// explains. Each working tab asks the servers once (its button) or every 1-10 seconds (its check box).
//
// Built with the main window, which gives it the console registry at each client start, fills its
// console lists when they change, hands it every current reading and opens it at a zone (showADC).
// Everything runs in the GUI thread.
class WADC : public QTabWidget
{
    Q_OBJECT
public:
    // A console key no console has (console numbers start at 1): the tab has no console.
    static constexpr quint16 noConsole = 0;

    explicit WADC(QWidget *parent = nullptr);
    ~WADC() override;

    void setRegistry(VadazCPKU *registry);
    VadazCPKU *registry() const { return consoles; }

    // Opens the window at a zone (device << 8 | zone) of a console: the journal tab on it, the zone tab
    // on the same device and zone, the repeat boxes unchecked.
    void showADC(quint16 consoleKey, quint16 zoneKey);
    // The console list changed: closed when the journal or zone tab's console went, the repeat boxes
    // unchecked, and the four console lists filled anew ("<server>/<console> <description>", key order).
    void refillConsoles();

    // What the tabs show, for the main window and tests.
    quint16 journalConsole() const { return journalKey; }
    quint16 journalZone() const { return journalZoneKey; }
    quint16 zoneTabConsole() const { return zoneKey; }
    const QSet<quint16> &zoneTabZones() const { return zoneZones; }
    quint16 partitionTabConsole() const { return partKey; }
    const QSet<quint16> &partitionTabZones() const { return partZones; }
    quint16 deviceTabConsole() const { return deviceKey; }
    const QSet<quint16> &deviceTabZones() const { return deviceZones; }
    bmADC &journalModel() { return journal; }
    bmADCT &zoneModel() { return zoneLog; }
    bmADCD &partitionModel() { return partTable; }
    bmADCD &deviceModel() { return deviceTable; }
    // The repeat timers of the four tabs (journal, zone, partition, device).
    const QTimer &repeatTimer(int tab) const { return repeats[tab]; }

public slots:
    // A zone's journal grew (connected from showADC until the window closes).
    void slotUpdateADC(ushort consoleKey, ushort zoneKey);
    // A current reading of a zone, from any server, whether the window is shown or not.
    void slotUpdateADC(ushort consoleKey, ushort zoneKey, uchar adc);
    // The repeat steps: each sends its tab's request while its box is checked and arms the next.
    void requestADC();
    void requestADCU();
    void requestADCU3();
    void requestADCU4();

    void on_checkBoxAutoScrolADC_toggled(bool on);
    void on_cboxPkuADC2_currentIndexChanged(int index);
    void on_cboxDeviceADC2_currentTextChanged(const QString &text);
    void on_cboxUpdateADC2_toggled(bool on);
    void on_cboxShADC2_currentTextChanged(const QString &text);
    void on_cboxPkuADC1_currentIndexChanged(int index);
    void on_cboxDeviceADC1_currentTextChanged(const QString &text);
    void on_cboxShADC1_currentTextChanged(const QString &text);
    void on_btnUpdateADC1_clicked();
    void on_cboxUpdateADC1_toggled(bool on);
    void on_btnUpdateADC2_clicked();
    void on_cboxPkuADC2_2_currentIndexChanged(int index);
    void on_cboxPkuADC2_3_currentIndexChanged(int index);
    void on_cboxDeviceADC2_2_currentTextChanged(const QString &text);
    void on_cboxDeviceADC2_3_currentTextChanged(const QString &text);
    void on_btnUpdateADC2_2_clicked();
    void on_btnUpdateADC2_3_clicked();
    void on_cboxUpdateADC2_2_toggled(bool on);
    void on_cboxUpdateADC2_3_toggled(bool on);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    enum Tab
    {
        JournalTab,
        ZoneTab,
        PartitionTab,
        DeviceTab
    };

    // The console of a registry position; noConsole past the end.
    quint16 consoleKeyAt(int index) const;
    VadazPKU *loaded(quint16 key) const;
    // The device's type as polled, else as configured (255: unknown), and its polled version (0).
    static quint8 deviceType(VadazPKU *console, quint8 address);
    static qint16 deviceVersion(VadazPKU *console, quint8 address);
    // The device combo of a tab emptied and filled with the console's devices.
    void fillDevices(QComboBox *devices, quint16 key);
    // The device's zones, "<zone> <description>", at the end of the combo.
    void fillZones(QComboBox *zones, quint16 key, quint8 device);
    // Rows "<device>/<zone> <description>" of the zones of a console.
    static QMap<quint16, QString> zoneRows(VadazPKU *console, const QList<quint16> &zones);
    void consoleChosen(int index, QComboBox *devices, QComboBox *zones, quint16 &key);
    // A tab's request, once.
    void sendRequest(int tab);
    // The repeat step of a tab: while its box is checked, send and arm the next firing.
    void repeat(int tab);
    void repeatToggled(int tab, bool on);
    QCheckBox *repeatBox(int tab) const;
    QSpinBox *periodBox(int tab) const;
    void uncheckRepeats();

    Ui_WADC *ui = nullptr;
    bmADC journal;
    bmADCT zoneLog;
    bmADCD partTable;
    bmADCD deviceTable;
    quint16 journalKey = 0;
    quint16 zoneKey = 0;
    quint16 partKey = 0;
    quint16 deviceKey = 0;
    quint8 journalDevice = 0;
    quint8 zoneDevice = 0;
    quint16 journalZoneKey = 0;
    quint8 zoneType = 0;
    QMap<quint8, quint8> partTypes;
    quint8 deviceTabType = 0;
    qint16 zoneVersion = 0;
    QMap<quint8, qint16> partVersions;
    qint16 deviceTabVersion = 0;
    QSet<quint16> zoneZones;
    QSet<quint16> partZones;
    QSet<quint16> deviceZones;
    QPointer<VadazCPKU> consoles;
    // One timer per tab: checking starts it, unchecking stops it, so a box toggled quickly never leaves
    // a second chain running.
    QTimer repeats[4];
    QMetaObject::Connection autoScroll;
};
