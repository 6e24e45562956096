#pragma once

#include "BmManagTable.h"

#include <QList>
#include <QSet>
#include <QtGlobal>


// The units of one partition of a console on the Duty tab: its zones ("ШС d/z"), then its relays and
// exits ("Рл d/n"), then its devices ("Пр a"), each with "<name> (<state>)". The number column takes
// the colour byte of the unit's state (background from the low nibble, transparent when the palette
// has none; text from the high nibble, black). Arming or disarming sends the selected zones only.
class BmManag_Sh : public BmManagTable
{
    Q_OBJECT
public:
    explicit BmManag_Sh(QObject *parent = nullptr);
    ~BmManag_Sh() override;

    // Detaches the shown console first; the rows come with setPart.
    void setPKU(VadazPKU *console);
    void clear();
    // The units of a partition from the configuration record, in one reset; partition 0, the partition
    // shown, or no live console changes nothing.
    void setPart(quint16 partition);
    quint16 part() const { return shownPart; }
    // The selected zone rows (column 0) with the code (2 arm, 0 disarm); relay and device rows are left
    // out, and nothing is sent when no zone is selected. Returns the zone keys.
    QSet<quint16> controlSelected(const QModelIndexList &selected, quint8 code);

    int zoneRows() const { return zoneCount; }
    int relayEnd() const { return relaysEnd; }
    // The partition's zones, relays and exits, and devices, in row order.
    const QList<quint16> &zoneList() const { return zones; }
    const QList<quint16> &relayList() const { return relays; }
    const QList<quint8> &deviceList() const { return devices; }

public slots:
    void slotUpdateSh(ushort key, ushort zone);
    void slotUpdateEx(ushort key, ushort relay);
    void slotUpdateDev(ushort key, uchar address);

protected:
    QString numberText(int row) const override;
    QString descriptionText(int row) const override;
    quint8 colourByte(int row) const override;

private:
    // dataChanged for the row of the number among [first, first + list size); layoutChanged for 0.
    template <typename T> void refresh(const QList<T> &list, int first, T number);

    quint16 shownPart = 0;
    QList<quint16> zones;
    QList<quint16> relays;
    QList<quint8> devices;
    int zoneCount = 0;
    int relaysEnd = 0;
};
