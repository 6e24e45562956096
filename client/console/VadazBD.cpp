/*
 * Defines the console copy's defaulted constructor and destructor out of line.
 */
#include "VadazBD.h"

VadazBD::VadazBD() = default;

VadazBD::~VadazBD() = default;
