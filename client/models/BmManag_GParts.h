#pragma once

#include "BmManagPartRows.h"

// The partition groups of one console on the Duty tab, ascending, each with its name and state. Arming
// or disarming selected groups sends their partitions once each, in one request.
class BmManag_GParts : public BmManagPartRows
{
    Q_OBJECT
public:
    explicit BmManag_GParts(QObject *parent = nullptr);
    ~BmManag_GParts() override;

    // A null console is ignored; another console replaces the shown one.
    void setPKU(VadazPKU *console);
    void clear();
    // The partitions of the selected groups (column 0), each once, with the code (2 arm, 0 disarm);
    // nothing is sent for an empty set. Returns the set.
    QSet<quint16> controlSelected(const QModelIndexList &selected, quint8 code);

public slots:
    void slotUpdateGPart(ushort key, ushort group);

private:
    void detach();
};
