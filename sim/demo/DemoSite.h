#pragma once

#include "DemoInstallation.h"

#include <QString>

struct SimScenario;

// The demo's server folder as tools/run-server.sh and tools/run-client.sh have DemoFolder write it:
// the settings and console files of the scenario's consoles, a graphic plan and a day of measured
// values per console and, with the two passwords, the access files: workstation 1 known by the
// address 127.0.0.1 (an operator client on this machine), shown every plan, and operator 1
// "Оператор" with every right.
namespace DemoSite {

inline const QString workstationAddress = QStringLiteral("127.0.0.1");
inline const QString operatorName = QStringLiteral("Оператор");

// Empty passwords write no access files. Sets the program's data folder (AppPaths) to dataDir, where
// the measured values go. False with the reason when a file could not be written.
bool write(const QString &dataDir, const SimScenario &scenario, const DemoInstallation::Ports &ports,
           const QString &workstationPassword, const QString &operatorPassword, QString *error = nullptr);

} // namespace DemoSite
