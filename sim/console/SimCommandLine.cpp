/*
 * Turns a simulator program's arguments into a loaded scenario and a set of option values. Parsing
 * comes first, then the check for exactly one file, then loading, so a wrong call is reported
 * before any file is touched.
 */
#include "SimCommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

int SimCommandLine::read(const QCoreApplication &app, const QString &description, const QString &verboseHelp,
                         const QList<QCommandLineOption> &options)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(description);
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("scenario"), QStringLiteral("The scenario file (INI)."));
    const QCommandLineOption verboseOption({QStringLiteral("v"), QStringLiteral("verbose")}, verboseHelp);
    parser.addOption(verboseOption);
    parser.addOptions(options);
    // process() ends the program itself for --help and for an unknown option, so those cases never
    // reach the return codes below.
    parser.process(app);
    for (const QCommandLineOption &option : options) {
        // Options that were not given get no entry, so a default set on an option does not show up
        // in values. A flag without a value is stored with an empty string; its presence is the
        // information.
        if (parser.isSet(option))
            values.insert(option.names().first(), parser.value(option));
    }

    QTextStream err(stderr);
    const QString name = QCoreApplication::applicationName();
    const QStringList args = parser.positionalArguments();
    if (args.size() != 1) {
        err << name << ": give one scenario file (see --help)\n";
        return 2;
    }
    path = args.first();
    verbose = parser.isSet(verboseOption);
    QString error;
    if (!SimScenario::load(path, &scenario, &error)) {
        err << name << ": " << error << '\n';
        return 1;
    }
    return -1;
}
