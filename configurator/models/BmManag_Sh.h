#pragma once

#include "PartitionTableModel.h"

#include <QList>
#include <QtGlobal>

namespace TorvSetup {

// What one partition of a console holds, on the plan page's partition tab ("Агрегат"): first its zones
// ("ШС"), then its outputs and executive devices ("Рл"), then its devices ("Пр"), each with its
// description and state.
class BmManag_Sh : public PartitionTableModel
{
    Q_OBJECT
public:
    explicit BmManag_Sh(QObject *parent = nullptr);
    ~BmManag_Sh() override;

    // Shows a partition of the attached console; nothing happens (no reset) when it is shown already or
    // no console is attached.
    void setPart(quint16 partition);
    quint16 part() const { return currentPart; }

    // The zone rows come first, the relay rows after them, the device rows last.
    int zoneRows() const { return zoneCount; }
    int zoneAndRelayRows() const { return zoneRelayCount; }
    // A row's zone key, relay key or device address; 0 beyond the rows.
    quint16 numberAt(int row) const;
    // The row of a zone key, a relay key or a device address; -1 when the partition does not list it.
    int zoneRow(quint16 zone) const;
    int relayRow(quint16 relay) const;
    int deviceRow(quint8 address) const;

    // The window's plan counts of zones, relays and devices; update() repaints with them.
    void setPlaced(const PlacementCounts &zones, const PlacementCounts &relays,
                   const PlacementCounts &devices);

private:
    enum class Unit
    {
        Zone,
        Relay,
        Device
    };
    Unit unitAt(int row) const;

    QString unitName(int row) const override;
    QString description(int row) const override;
    QVariant placement(int row) const override;
    void forgetRows() override;

    quint16 currentPart = 0;
    QList<quint16> zones;
    QList<quint16> relays;
    QList<quint8> devices;
    int zoneCount = 0;
    int zoneRelayCount = 0;
    PlacementCounts placedZones;
    PlacementCounts placedRelays;
    PlacementCounts placedDevices;
};

} // namespace TorvSetup
