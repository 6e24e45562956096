/*
 * Builds a demo server folder in stages: the installation files, then a plan and measurements for
 * each console, then the access files. The first failure ends the run, with no rollback here.
 */
#include "DemoSite.h"

#include "AppPaths.h"
#include "DemoMeasurements.h"
#include "DemoPlan.h"
#include "SimScenario.h"

bool DemoSite::write(const QString &dataDir, const SimScenario &scenario,
                     const DemoInstallation::Ports &ports, const QString &workstationPassword,
                     const QString &operatorPassword, QString *error)
{
    DemoInstallation demo(scenario);
    demo.setPorts(ports);
    if (!demo.write(dataDir, error))
        return false;
    // writeDemoMeasurements is given no folder, so this must come before the loop.
    AppPaths::setDataDir(dataDir);
    for (const SimConsoleSetup &console : scenario.consoles) {
        if (!DemoPlan(console, demo.consoleRecord(console)).write(dataDir, error) ||
            !writeDemoMeasurements(console, error))
            return false;
    }
    if (workstationPassword.isEmpty() && operatorPassword.isEmpty())
        return true;
    return demo.writeAccess(dataDir, workstationAddress, workstationPassword, operatorName, operatorPassword,
                            error);
}
