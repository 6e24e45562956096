/*
 * Puts the same access controller, with known sample keys, behind two different programs, so that
 * a test can work through either. Each start() describes the simulated devices first and then
 * starts the program that reaches them, reporting a failure through its error text. Afterwards
 * stored() shows what the simulated controller holds.
 */
#include "KeyBackends.h"

#include "ControllerBus.h"
#include "ControllerFixtures.h"
#include "SimConsole.h"

#include <QFileInfo>
#include <QSettings>

namespace KeyBackends {

// Fields not set here keep the values of the base device.
SimDevice accessController(const SimDevice &base)
{
    SimDevice d = base;
    d.address = controller;
    d.type = ControllerBus::controllerType;
    d.version = 300;
    d.keyStore = true;
    d.keyCapacity = 4096;
    d.keys = ControllerFixtures::sampleKeys();
    d.keyCount = quint16(d.keys.size());
    return d;
}

bool ServerBackend::start(QString *error)
{
    SimConsoleSetup &console = rig.scenario().consoles.first();
    console.devices.insert(controller, accessController(console.devices.value(controller)));
    if (!rig.prepare()) {
        *error = rig.errorText();
        return false;
    }
    // Console 200 is the access-control console the access-key service works through.
    {
        // The inner block matters: QSettings writes the file at the latest when destroyed, which
        // must happen before the server starts and reads it.
        QSettings settings(rig.serverDir() + QStringLiteral("/Base/config.ini"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("Options/pkuSKUD"), QString::number(ClientRig::console));
    }
    if (!rig.startServer() || !rig.waitForConsoleLink()) {
        *error = rig.errorText() + rig.serverLog();
        return false;
    }
    return true;
}

SimDevice ServerBackend::stored() const
{
    return rig.simConsole()->device(controller);
}

QString ServerBackend::folder() const
{
    return QFileInfo(rig.serverDir()).canonicalFilePath();
}

bool VintorBackend::start(QString *error)
{
    SimScenario scenario;
    scenario.link.transport = SimLinkSetup::TcpServer;
    scenario.link.address = QStringLiteral("127.0.0.1");
    // Port 0 lets the system choose a free port, so parallel runs do not collide.
    scenario.link.port = 0;
    scenario.link.answerDelayMs = 2;
    scenario.controllers = {accessController(), ControllerFixtures::controller(127, 0, 102)};
    vintor.setScenario(scenario);
    vintor.setPassword(password());
    vintor.setAnswerTimeout(300);
    vintor.setKeepAlivePeriod(period);
    return vintor.start(error);
}

} // namespace KeyBackends
