#include "ConsoleSimulator.h"
#include "SignalQuit.h"
#include "SimCommandLine.h"
#include "SimConsole.h"

#include <QCoreApplication>
#include <QTextStream>

namespace {

QString transportName(SimLinkSetup::Transport t)
{
    switch (t) {
    case SimLinkSetup::Pty:
        return QStringLiteral("pty");
    case SimLinkSetup::Udp:
        return QStringLiteral("udp");
    case SimLinkSetup::UdpPlain:
        return QStringLiteral("udp-plain");
    case SimLinkSetup::TcpServer:
        return QStringLiteral("tcp-server");
    case SimLinkSetup::TcpClient:
        return QStringLiteral("tcp-client");
    }
    return QString();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ConsoleSim"));

    SimCommandLine command;
    const int refused = command.read(
        app,
        QStringLiteral(
            "Simulates consoles on one line as a scenario file describes them, until interrupted."),
        QStringLiteral("Print every request, answer and event."));
    if (refused >= 0)
        return refused;
    const SimScenario &scenario = command.scenario;
    QTextStream out(stdout);
    if (scenario.consoles.isEmpty()) {
        QTextStream(stderr) << "ConsoleSim: " << command.path << " describes no console\n";
        return 1;
    }

    ConsoleSimulator sim;
    sim.setScenario(scenario);
    if (command.verbose) {
        QObject::connect(&sim, &ConsoleSimulator::requestReceived, [&out](const ConsoleFrame &r) {
            out << "<- " << r.address << " seq " << r.sequence << " type " << r.type << ' '
                << r.payload.toHex(' ') << Qt::endl;
        });
        QObject::connect(&sim, &ConsoleSimulator::answerWritten, [&out](quint8, const QByteArray &bytes) {
            out << "-> " << bytes.toHex(' ') << Qt::endl;
        });
        QObject::connect(&sim, &ConsoleSimulator::eventRaised,
                         [&out](const QString &name, const SimEvent &e) {
                             out << "event " << name << ": console " << e.console << " device " << e.device
                                 << " unit " << e.unit << " code " << e.code << Qt::endl;
                         });
        QObject::connect(&sim, &ConsoleSimulator::connectionChanged, [&out](bool connected) {
            out << (connected ? "connected" : "disconnected") << Qt::endl;
        });
    }
    QString error;
    if (!sim.start(&error)) {
        QTextStream(stderr) << "ConsoleSim: " << error << '\n';
        return 1;
    }

    QStringList addresses;
    for (const SimConsole *c : sim.consoles())
        addresses.append(QString::number(c->address()));
    out << "ConsoleSim: console " << addresses.join(QStringLiteral(", ")) << " on "
        << transportName(scenario.link.transport) << ' ' << sim.where() << "; Ctrl+C stops it." << Qt::endl;

    SignalQuit::install();
    const int rc = app.exec();
    sim.stop();
    return rc;
}
