#pragma once

#include "VadazADC.h"
#include "VadazAlarms.h"
#include "VadazEvents.h"
#include "VadazStateRules.h"

#include <atomic>

// A console of this server with its journals, its measurement history and its exchange counter; its
// live state is stored through the shared state rules (VadazStateRules).
class VadazBD : public virtual VadazStateRules
{
    Q_OBJECT
public:
    VadazBD();
    ~VadazBD() override;

    // Binds the state, the journals and the measurement history to the console number, opens the
    // journals and creates the measurement folder.
    void open(quint16 console);

    // Requests sent (0x10000 each) and answers processed (1 each) since the last time it was taken.
    std::atomic<quint32> exchangeCounter{0};
    VadazEvents events;
    VadazAlarms alarms;
    VadazADC adc;
};
