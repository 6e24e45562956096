#pragma once

#include "SimModel.h"

#include <QString>

// A day of measured values for every zone of the console that measures one, a record every ten
// minutes up to now, drifting around the zone's reading: the measurement window of a fresh demo has a
// history to show. A zone that already has a history keeps it, so writing the demo folder again adds
// nothing. Written into the measurement folder of the program's data folder (AppPaths); false with the
// reason when a history could not be written.
bool writeDemoMeasurements(const SimConsoleSetup &console, QString *error = nullptr);
