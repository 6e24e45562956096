#include "VadazBD.h"

VadazBD::VadazBD() = default;

VadazBD::~VadazBD() = default;

void VadazBD::open(quint16 console)
{
    pku = console;
    events.open(this, false, console);
    alarms.open(this, true, console);
    // A measurement folder that cannot be made shows when a value is recorded.
    adc.open(console);
}
