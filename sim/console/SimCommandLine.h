#pragma once

#include "SimScenario.h"

#include <QCommandLineOption>
#include <QList>
#include <QMap>
#include <QString>

class QCoreApplication;

// The command line of a simulator program: one scenario file, and -v to print what crosses the link.
struct SimCommandLine
{
    QString path;
    SimScenario scenario;
    bool verbose = false;
    // The values of the program's own options that were given, by their first name.
    QMap<QString, QString> values;

    // Reads the arguments and the scenario file. Returns -1 when the program may run, else the exit
    // code to end with (2: wrong arguments; 1: the scenario cannot be used), the reason printed on
    // stderr after the application name.
    int read(const QCoreApplication &app, const QString &description, const QString &verboseHelp,
             const QList<QCommandLineOption> &options = {});
};
