#pragma once

#include "VadazADC.h"
#include "VadazAlarms.h"
#include "VadazEvents.h"
#include "VadazStateRules.h"

// The operator client's copy of one console: the live state that its server reports, stored through
// the same state rules as on the server, and the local copies of the console's event and alarm
// journals and measurement history under the client's cache (the console registry opens them).
class VadazBD : public virtual VadazStateRules
{
    Q_OBJECT
public:
    VadazBD();
    ~VadazBD() override;

    VadazEvents events;
    VadazAlarms alarms;
    VadazADC adc;
};
