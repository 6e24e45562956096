#pragma once

#include "SimModel.h"
#include "SkdMessage.h"
#include "VadazData.h"

#include <QList>
#include <QPair>

// Simulated installations for tests that poll the console simulator.
namespace SimFixtures {

// The installation that DataFixtures::sampleConsole() describes, at its line address 3: a loop device
// (1, type 2, version 300) with three armed loops (loop 3 in partition 2, the others in 1), measured
// values and counters, and two relays; an access controller (2, type 4, version 305) with an armed loop
// in partition 2, two doors, a keyboard and two readers, and a relay.
SimConsoleSetup sampleInstallation();

// A console (model 3, version 260) with one intrusion controller (type 2, version 203) at the device
// address, and the server's record of it polled over the transport: UDP with its 5-byte header, or TCP
// with the server connecting to the console at address and port. Nothing below the controller is
// configured, so its events bring no state requests: what the console hands over is all there is.
SimConsoleSetup singleDeviceConsole(quint8 console, quint8 device);
VadazData singleDeviceRecord(quint8 console, quint8 device, SimLinkSetup::Transport transport,
                             const QString &address, quint16 port);

// The table that writes the keys at their 0-based record positions into a controller that held
// readBefore keys and is to hold toWrite. A simulator key's "level" is the record byte after the code,
// the table's type byte.
SkdMessage::DeviceKeyTable keyTable(quint16 readBefore, quint16 toWrite,
                                    const QList<QPair<quint16, SimKey>> &keys);

} // namespace SimFixtures
