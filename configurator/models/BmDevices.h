#pragma once

#include "ConsoleTree.h"
#include "VadazPKU.h"

#include <QAbstractItemModel>
#include <QColor>
#include <QList>
#include <QMap>
#include <QtGlobal>

// The device tree of the plans page: every console, under it its devices, under each device its zones,
// then its relays, then its readers, in two columns "Прибор" and "Описание". A row's background tells
// on how many plans its unit stands: white on none, green on one, red on two or more. The texts are read
// from the console records when a view asks; the console and device rows are taken at update(map).
//
// A node's internal id packs its level and rows as ConsoleTree says.
//
// Unit codes, shared with the plan editor and the main window: an element type << 24 | console << 16 |
// device address << 8 | element number (type 0 zone, 1 relay, 2 reader); a device console << 16 |
// address; a console console << 16.
class BmDevices : public QAbstractItemModel
{
    Q_OBJECT
public:
    using ConsoleMap = QMap<quint8, TorvSetup::VadazPKU *>;
    // Unit code without the type bits -> the number of plans that hold the unit.
    using Placements = QMap<quint32, quint8>;

    using Level = ConsoleTree::Level;
    static constexpr Level ConsoleLevel = ConsoleTree::ConsoleLevel;
    static constexpr Level DeviceLevel = ConsoleTree::DeviceLevel;
    static constexpr Level ElementLevel = ConsoleTree::ElementLevel;
    // The most elements a device shows (the element row's bits).
    static constexpr int maxElementRows = ConsoleTree::maxElementRows;

    explicit BmDevices(QObject *parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    static Level levelOf(quintptr id) { return ConsoleTree::levelOf(id); }
    // The element code of an element node's id.
    quint32 zoneCode(quintptr id) const;
    // The device code of a device node's id (console << 16 for a console node).
    quint32 deviceCode(quintptr id) const;
    // The node of a unit: a console (number 0, kind 4), a device (kind 4) or an element (kinds 0-2);
    // invalid when the tree does not show it.
    QModelIndex unitIndex(quint8 console, quint16 number, int kind) const;

    // The colour of a unit placed on that many plans.
    static QColor placementColour(quint8 plans);

    // The counts the main window keeps, replaced each time an item is placed or removed.
    Placements placedZones;
    Placements placedRelays;
    Placements placedReaders;
    Placements placedDevices;

public slots:
    // Shows the consoles of the map with the devices they have now (a reset).
    void update(const ConsoleMap &map);
    // The placement counts or the records changed: the views repaint.
    void update();

private:
    const VadazData *recordOf(quint8 console) const;
    quint8 consoleAtRow(int row) const;
    quint8 deviceAtRow(quint8 console, int row) const;

    ConsoleMap consoleMap;
    QList<quint8> consoles;
    QMap<quint8, QList<quint8>> devices;
};
