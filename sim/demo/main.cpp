// DemoFolder: writes a server data folder whose consoles are those of a console simulator scenario.
//
//   DemoFolder <data folder> <scenario.ini> [--server-port N] [--web-port N] [--bridge-port N]
//              [--workstation-password P --operator-password Q]
//
// With the two passwords it also writes the access files: workstation 1 known by the address
// 127.0.0.1 (an operator client on this machine), shown the consoles' plans, and operator 1
// "Оператор" with every right (DemoSite, which the client's demo test calls as well). Each
// console gets a graphic plan ("Base/S00000000001" for console 1) and a day of measured values of its
// zones (kept when the folder already has them).

#include "BinData.h"
#include "DemoSite.h"
#include "SimScenario.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    // The plans are drawn without a screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("DemoFolder"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Writes Base/config.ini and the console files of a server data folder that polls the "
                       "consoles of a console simulator scenario."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("folder"), QStringLiteral("The server's data folder."));
    parser.addPositionalArgument(QStringLiteral("scenario"), QStringLiteral("The scenario file (INI)."));
    const QCommandLineOption serverPort(QStringLiteral("server-port"),
                                        QStringLiteral("Operator client port."), QStringLiteral("port"),
                                        QStringLiteral("54321"));
    const QCommandLineOption webPort(QStringLiteral("web-port"), QStringLiteral("Web client port."),
                                     QStringLiteral("port"), QStringLiteral("54322"));
    const QCommandLineOption bridgePort(QStringLiteral("bridge-port"), QStringLiteral("Console bridge port."),
                                        QStringLiteral("port"), QStringLiteral("54323"));
    const QCommandLineOption workstationPassword(QStringLiteral("workstation-password"),
                                                 QStringLiteral("Password of the local workstation."),
                                                 QStringLiteral("password"));
    const QCommandLineOption operatorPassword(QStringLiteral("operator-password"),
                                              QStringLiteral("Password of the operator."), QStringLiteral("password"));
    parser.addOptions({serverPort, webPort, bridgePort, workstationPassword, operatorPassword});
    parser.process(app);

    QTextStream err(stderr);
    const QStringList args = parser.positionalArguments();
    if (args.size() != 2) {
        err << "DemoFolder: give the data folder and the scenario file (see --help)\n";
        return 2;
    }

    SimScenario scenario;
    QString error;
    if (!SimScenario::load(args.at(1), &scenario, &error)) {
        err << "DemoFolder: " << error << '\n';
        return 1;
    }
    if (parser.isSet(workstationPassword) != parser.isSet(operatorPassword)) {
        err << "DemoFolder: give both passwords or neither\n";
        return 2;
    }
    DemoInstallation::Ports ports;
    ports.server = quint16(parser.value(serverPort).toUInt());
    ports.web = quint16(parser.value(webPort).toUInt());
    ports.bridge = quint16(parser.value(bridgePort).toUInt());

    bindata::registerFileVersions();
    if (!DemoSite::write(args.at(0), scenario, ports, parser.value(workstationPassword),
                         parser.value(operatorPassword), &error)) {
        err << "DemoFolder: " << error << '\n';
        return 1;
    }
    return 0;
}
