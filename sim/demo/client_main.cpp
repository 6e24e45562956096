// DemoClientFolder: writes the server list of an operator client's program folder ("Base/CConfig.bin")
// naming one server on this machine, so that ClientTorv started there connects to the demo server, and
// the demo's alarm reasons and measures ("Data/reasons.txt", "Data/measures.txt").
//
//   DemoClientFolder <client folder> --port N --password P

#include "BinData.h"
#include "DemoClientFolder.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("DemoClientFolder"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Writes Base/CConfig.bin of an operator client folder naming the server on 127.0.0.1, "
                       "and the demo's alarm reasons and measures under Data/."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("folder"), QStringLiteral("The client's program folder."));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("The server's client port."),
                                  QStringLiteral("port"), QStringLiteral("54321"));
    const QCommandLineOption password(QStringLiteral("password"), QStringLiteral("The workstation's password."),
                                      QStringLiteral("password"));
    parser.addOptions({port, password});
    parser.process(app);

    QTextStream err(stderr);
    const QStringList args = parser.positionalArguments();
    bool portOk = false;
    const uint portNumber = parser.value(port).toUInt(&portOk);
    if (args.size() != 1 || !parser.isSet(password) || !portOk || portNumber == 0 || portNumber > 65535) {
        err << "DemoClientFolder: give the client folder, a port and the password (see --help)\n";
        return 2;
    }
    bindata::registerFileVersions();
    QString error;
    if (!writeDemoClientFolder(args.at(0), quint16(portNumber), parser.value(password), &error)) {
        err << "DemoClientFolder: " << error << '\n';
        return 1;
    }
    return 0;
}
