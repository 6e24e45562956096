#include "ConsoleSimulator.h"
#include "SignalQuit.h"
#include "SimConsole.h"
#include "SimScenario.h"

#include <QCommandLineParser>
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

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulates consoles on one line as a scenario file describes them, until interrupted."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("scenario"), QStringLiteral("The scenario file (INI)."));
    const QCommandLineOption verbose({QStringLiteral("v"), QStringLiteral("verbose")},
                                     QStringLiteral("Print every request, answer and event."));
    parser.addOption(verbose);
    parser.process(app);

    QTextStream out(stdout);
    QTextStream err(stderr);
    const QStringList args = parser.positionalArguments();
    if (args.size() != 1) {
        err << "ConsoleSim: give one scenario file (see --help)\n";
        return 2;
    }

    SimScenario scenario;
    QString error;
    if (!SimScenario::load(args.first(), &scenario, &error)) {
        err << "ConsoleSim: " << error << '\n';
        return 1;
    }

    ConsoleSimulator sim;
    sim.setScenario(scenario);
    if (parser.isSet(verbose)) {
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
    if (!sim.start(&error)) {
        err << "ConsoleSim: " << error << '\n';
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
