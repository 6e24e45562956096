#pragma once

#include "SimModel.h"
#include "SkdMessage.h"

#include <QList>
#include <QPair>

// Simulated installations for tests that poll the console simulator.
namespace SimFixtures {

// The installation that DataFixtures::sampleConsole() describes, at its line address 3: a loop device
// (1, type 2, version 300) with three armed loops (loop 3 in partition 2, the others in 1), measured
// values and counters, and two relays; an access controller (2, type 4, version 305) with an armed loop
// in partition 2, two doors, a keyboard and two readers, and a relay.
SimConsoleSetup sampleInstallation();

// The table that writes the keys at their 0-based record positions into a controller that held
// readBefore keys and is to hold toWrite. A simulator key's "level" is the record byte after the code,
// the table's type byte.
SkdMessage::DeviceKeyTable keyTable(quint16 readBefore, quint16 toWrite,
                                    const QList<QPair<quint16, SimKey>> &keys);

} // namespace SimFixtures
