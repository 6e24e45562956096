#pragma once

#include "VadazADC.h"
#include "VadazAlarms.h"
#include "VadazEvents.h"
#include "VadazState.h"

#include <atomic>

// The console's journals and measurement history, its exchange counter, and the setters that store a
// state and recompute what depends on it: the device state from its word, the power byte of power
// supplies and of the type-14 device from their loops, the device aggregate, the partition and the
// partition group states. Each setter holds the state lock for the whole recomputation, so a
// snapshot never shows a zone changed without its partition; the signals follow in the order of the
// changes once the lock is released.
//
// Priorities: a code is more important when the state priority table gives it a smaller number. The
// device-word rules count a code missing from the table as 255 (never wins), the aggregate and
// partition rules as 0 (wins against every later candidate).
class VadazBD : public virtual VadazState
{
    Q_OBJECT
public:
    VadazBD();
    ~VadazBD() override;

    // Binds the state, the journals and the measurement history to the console number, opens the
    // journals and creates the measurement folder.
    void open(quint16 console);

    void setDeviceState(quint8 address, quint16 word);
    void updateDeviceState(quint8 address);
    void updateDeviceZones(quint8 address);
    void updateDeviceAgreg(quint8 address);
    void updatePart(quint16 partition);
    void setShState(quint16 zone, quint8 code);
    void setExState(quint16 exit, quint8 code);
    void setRlState(quint16 relay, quint8 code);
    void setRdState(quint16 reader, quint8 code);

    // A device appeared or vanished (or the console's own version moved between 0 and non-zero for
    // address 0): recomputes the device's partition and then its aggregate.
    void updateDevicePresence(quint8 address);

    // Requests sent (0x10000 each) and answers processed (1 each) since the last time it was taken.
    std::atomic<quint32> exchangeCounter{0};
    VadazEvents events;
    VadazAlarms alarms;
    VadazADC adc;
};
