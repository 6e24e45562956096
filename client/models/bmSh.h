#pragma once

#include "WeakConsole.h"

#include <QAbstractItemModel>
#include <QList>

// The zone page's tree of one console: its configured devices, and under each device first its zones
// ("ШС") and then its relays ("Рл"), each with its description and live state, on the colours of that
// state. The main window's buttons arm and disarm a zone or all zones of a device and switch relays
// through it.
//
// Internal ids: a device row r has 2r; a child row c of device row d has (d << 17) | (c << 1) | 1, so
// the id alone gives the parent. Cells are read from the console when asked; the model keeps only the
// device addresses, copied when the console is attached. A console deleted meanwhile shows as an empty
// tree.
class bmSh : public QAbstractItemModel
{
    Q_OBJECT
public:
    // What isRelay answers for a row.
    enum RowKind
    {
        ZoneRow = 0,
        RelayRow = 1,
        DeviceRow = 4
    };

    explicit bmSh(QObject *parent = nullptr);
    ~bmSh() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Shows that console (null is ignored), in place of the one shown; a reset.
    void setPKU(VadazPKU *console);
    // Shows nothing; a reset.
    void clear();
    VadazPKU *console() const { return pku; }
    const QList<quint8> &deviceAddresses() const { return devices; }

    // A zone row: the action (2 arm, 0 disarm) for that zone; a device row: for all its zones in one
    // request; a relay row: nothing.
    void controlSh(const QModelIndex &index, quint8 action);
    // A relay row whose relay the operator may switch (the same test as the plans' menu): the relay
    // action (1 on, 2 off); anything else sends nothing.
    void controlRelay(const QModelIndex &index, quint8 action);
    // DeviceRow, RelayRow or ZoneRow; -1 for an index that is no row.
    int isRelay(const QModelIndex &index) const;

public slots:
    void slotUpdateDeviceAgreg(ushort console, uchar address);
    void slotUpdateSh(ushort console, ushort zone);
    // Relays and exits share their keys.
    void slotUpdateRl(ushort console, ushort relay);

private:
    // The object a row stands for: the device address, and for a child the zone or relay key.
    struct Row
    {
        int kind = -1;
        quint8 address = 0;
        quint16 key = 0;
    };
    Row rowOf(const QModelIndex &index) const;
    int zoneCount(quint8 address) const;
    int relayCount(quint8 address) const;
    // Repaints both columns of a device row (child -1) or of a child row.
    void refreshRow(int deviceRow, int child);
    void relayout();

    WeakConsole pku;
    QList<quint8> devices;
};
