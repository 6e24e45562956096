#pragma once

#include "MergedIndex.h"
#include "VadazEvents.h"
#include "VadazIEvents.h"

// The merged event index: one event journal over every console's event journal, in the servers'
// storing order ("Cache/Events/NumPKU.bin", "NumData.bin", "NumDPKU.bin"). The event table reads row
// r as it would read record r of one journal. Every scan announces each console that has nothing new,
// and a console that lost records stops the scan until the rebuild.
class VadazCEvents : public MergedIndex<VadazIEvents, VadazEvents>
{
    Q_OBJECT
public:
    // Opens the index under the client's "Cache/Events" (created when missing).
    VadazCEvents();
    ~VadazCEvents() override;

    QString eventUser(int i) override;
    QString zoneText(int i) override;
    void locateRows(const int *rows, int n, VadazEvents **journals, int *records) override;

public slots:
    // Merges the records new since the last merge; announces key.
    void slotUpdateEvents(ushort key);
    // Rebuilds the whole index; announces 0.
    void reorder();
};
