#pragma once

#include "SimScenario.h"
#include "VadazData.h"
#include "VadazPaswd.h"

#include <QString>

// The server's side of a simulated installation: from a console simulator scenario, the console
// files that make a server poll those consoles (connection pointing at the simulator's link, devices,
// zones, exits, relays, readers and partitions as the scenario has them) and the settings file, so a
// ready data folder follows from the scenario the simulator runs.
//
//   DemoInstallation demo(scenario);
//   demo.write(dataDir);   // Base/config.ini, Base/PKUnnn.bin and Base/PWDnnn.bin
class DemoInstallation
{
public:
    struct Ports
    {
        quint16 server = 54321; // operator clients
        quint16 web = 54322;    // web clients
        quint16 bridge = 54323; // console bridge
    };

    explicit DemoInstallation(const SimScenario &scenario);

    void setPorts(const Ports &ports) { listen = ports; }

    // The uid of the demo's plan of a console: "S" and the console number in eleven upper-case
    // hexadecimal digits.
    static QString planUid(quint8 console);
    // The connection type and address the server reaches the scenario's link with.
    static void applyLink(const SimLinkSetup &link, VadazData &record);
    // The configuration record of one simulated console.
    VadazData consoleRecord(const SimConsoleSetup &console) const;

    // Writes the settings file and one console and password file per console of the scenario; false
    // (with the reason in error) when a file could not be written.
    bool write(const QString &dataDir, QString *error = nullptr) const;
    // Writes the access files: one workstation known by its address (every console of the scenario and
    // its plan, the password given) and one operator with every right; false (with the reason) when a file
    // could not be written. The passwords are stored as their digests only.
    bool writeAccess(const QString &dataDir, const QString &workstationAddress, const QString &workstationPassword,
                     const QString &operatorName, const QString &operatorPassword, QString *error = nullptr) const;

private:
    SimScenario scenario;
    Ports listen;
};
