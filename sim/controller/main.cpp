/*
 * Runs simulated access controllers as a console program: the command line yields a scenario, the
 * simulator takes it and starts, and the Qt event loop then runs until it is told to quit. Each
 * step before the loop can end the program with an exit code, so the loop is entered only with a
 * started simulator.
 */
#include "ControllerSimulator.h"
#include "SignalQuit.h"
#include "SimCommandLine.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ControllerSim"));

    SimCommandLine command;
    // Zero or more is the exit code to leave with at once; a negative result lets the run go on.
    const int refused = command.read(
        app,
        QStringLiteral("Simulates В3000-2 access controllers on one bus as a scenario file describes "
                       "them, until interrupted."),
        QStringLiteral("Print every request and answer."));
    if (refused >= 0)
        return refused;
    if (command.scenario.controllers.isEmpty()) {
        QTextStream(stderr) << "ControllerSim: " << command.path << " describes no controller\n";
        return 1;
    }

    QTextStream out(stdout);
    ControllerSimulator sim;
    sim.setScenario(command.scenario);
    if (command.verbose) {
        // Connected before start, so that the first frames are printed too. The lambdas hold out
        // by reference, which works because out is declared before sim and so is destroyed after
        // it.
        QObject::connect(&sim, &ControllerSimulator::requestReceived,
                         [&out](const QByteArray &frame) { out << "<- " << frame.toHex(' ') << Qt::endl; });
        QObject::connect(&sim, &ControllerSimulator::answerWritten,
                         [&out](const QByteArray &bytes) { out << "-> " << bytes.toHex(' ') << Qt::endl; });
    }
    QString error;
    if (!sim.start(&error)) {
        QTextStream(stderr) << "ControllerSim: " << error << '\n';
        return 1;
    }

    QStringList addresses;
    for (const quint8 address : sim.addresses())
        addresses.append(QString::number(address));
    out << "ControllerSim: controller " << addresses.join(QStringLiteral(", ")) << " on "
        << (command.scenario.link.transport == SimLinkSetup::Pty ? "pty " : "udp ") << sim.where()
        << "; Ctrl+C stops it." << Qt::endl;

    SignalQuit::install();
    const int rc = app.exec();
    sim.stop();
    return rc;
}
