#pragma once

#include "ConsoleGuard.h"

#include <QAbstractTableModel>
#include <QMap>
#include <QString>
#include <QtGlobal>

class VadazClient;
class VadazPKU;

// The card of the object current in the device tree, parameter and value: a server link (kind 0), a
// console of that server (1), a device on the console's line (2), or a power supply with one (3) or
// two batteries (4), whose card also lists the state and the measured value of each supply zone.
// Zone states colour their rows: background from the high nibble of the state's colour byte, text from
// the low one.
//
// The owner chooses the object with setObject (once a second, to repaint) and pushes the console's
// exchange counters and the device's readings as they arrive. The maps of links and consoles are the
// owner's and outlive the card; the card keeps only a weak pointer to the console shown.
class bmDevInfo : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum CardKind : quint8
    {
        ServerCard = 0,
        ConsoleCard = 1,
        DeviceCard = 2,
        OneBatteryCard = 3,
        TwoBatteryCard = 4
    };

    explicit bmDevInfo(QObject *parent = nullptr);
    ~bmDevInfo() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The server links and the consoles (key: server index << 8 | console number). A card already
    // chosen turns into the empty server card (0, 0, 0), in one reset.
    void setMaps(const QMap<quint8, VadazClient *> *links, const QMap<quint16, VadazPKU *> *consoles);
    // Chooses the object: console 0 a server, device 0 a console, else a device. Always one model
    // reset; the same object again keeps its readings and counters.
    void setObject(quint8 server, quint8 console, quint8 device);
    // The console list changed: the shown console's object is looked up again and the exchange
    // counters start from 0.
    void refreshConsole();

    // The exchange counters of a console (key), shown when the card is that console's.
    void updateExchangeRates(quint16 key, quint32 perSecond, quint32 perMinute);
    // A current reading of a zone (device << 8 | zone) of a console (key), kept when the card shows
    // that device.
    void updateReading(quint16 key, quint16 zone, quint8 raw);

    quint8 cardKind() const { return kind; }
    quint8 deviceType() const { return type; }
    quint8 firstSupplyZone() const { return supplyZone; }

    // "1023 байт", "1,0 Кбайт", "1,1023 Кбайт": whole kilobytes and the bytes left over.
    static QString byteText(quint32 bytes);
    // "5/7": the high and the low 16 bits of a counter word.
    static QString counterText(quint32 word);
    // The name of a connection type 0-7 of the configuration record; "Неизвестно" above.
    static QString connectionTypeText(quint8 type);

private:
    QString parameterText(int row) const;
    QString valueText(int row) const;
    // The zone whose state the row shows; 0 for a row that shows none.
    quint8 stateZone(int row) const;
    QString readingText(quint8 zone) const;
    VadazPKU *findConsole() const;

    quint8 kind = ServerCard;
    quint8 server = 0;
    quint8 console = 0;
    quint8 device = 0;
    quint8 type = 0;
    quint16 version = 0;
    quint8 supplyZone = 0;
    int rows = 0;
    quint32 ratePerSecond = 0;
    quint32 ratePerMinute = 0;
    ConsoleGuard consoleObject;
    QMap<quint8, quint8> readings;
    const QMap<quint8, VadazClient *> *links = nullptr;
    const QMap<quint16, VadazPKU *> *consoles = nullptr;
};
