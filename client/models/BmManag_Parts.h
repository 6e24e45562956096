#pragma once

#include "BmManagPartRows.h"

// Partitions of one console on the Duty tab: all of them (group -1, ascending) or those of one
// partition group (in the group's order), each with its name and state. Arming or disarming selected
// partitions sends their zones in one request.
class BmManag_Parts : public BmManagPartRows
{
    Q_OBJECT
public:
    // The group that shows every partition of the console.
    static constexpr qint16 allParts = -1;

    explicit BmManag_Parts(QObject *parent = nullptr);
    ~BmManag_Parts() override;

    // Detaches the shown console first; the rows come with setGroup.
    void setPKU(VadazPKU *console);
    void clear();
    // -1 every partition, else the partitions of that group; the group shown already, or any group
    // while no console is attached, changes nothing.
    void setGroup(qint16 group);
    qint16 group() const { return shownGroup; }
    // The selected partitions (column 0) with the code (2 arm, 0 disarm); nothing is sent for an empty
    // set. Returns the set.
    QSet<quint16> controlSelected(const QModelIndexList &selected, quint8 code);

public slots:
    void slotUpdatePart(ushort key, ushort partition);

private:
    qint16 shownGroup = 0;
};
