/*
 * Runs the simulator as a console program: it reads a scenario file and options, configures the
 * simulator, opens the port and stays in the event loop until interrupted. Settings are applied
 * before start(), because the scenario stops the server and the keep-alive timer takes its
 * interval there. Normal output goes to stdout and errors to stderr.
 */
#include "SignalQuit.h"
#include "SimCommandLine.h"
#include "VintorSimulator.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("VintorSim"));

    // The password comes from a file, never from the command line, where every user could read it.
    const QCommandLineOption passwordFile(
        QStringLiteral("password-file"),
        QStringLiteral("The session password: the first line of this file (UTF-8). Without it the "
                       "password is empty."),
        QStringLiteral("file"));
    const QCommandLineOption period(QStringLiteral("period"),
                                    QStringLiteral("The keep-alive period announced, in ms (0: none; "
                                                   "default %1).")
                                        .arg(VintorSimulator::defaultKeepAlivePeriodMs),
                                    QStringLiteral("ms"));
    SimCommandLine command;
    // A negative result means go on; anything else is the exit code to leave with.
    const int refused =
        command.read(app,
                     QStringLiteral("Stands in for Vintor: serves the access-key messages over TCP for the "
                                    "controllers of a scenario file, until interrupted."),
                     QStringLiteral("Print every access-key request code."), {passwordFile, period});
    if (refused >= 0)
        return refused;
    QTextStream err(stderr);
    if (command.scenario.controllers.isEmpty()) {
        err << "VintorSim: " << command.path << " describes no controller\n";
        return 1;
    }

    VintorSimulator vintor;
    vintor.setScenario(command.scenario);
    if (command.values.contains(passwordFile.names().first())) {
        QFile file(command.values.value(passwordFile.names().first()));
        if (!file.open(QIODevice::ReadOnly)) {
            err << "VintorSim: cannot read the password file: " << file.errorString() << '\n';
            return 1;
        }
        // Trimming removes the line end, but also spaces at either end, so a password cannot begin
        // or end with one.
        vintor.setPassword(file.readLine().trimmed());
    }
    if (command.values.contains(period.names().first())) {
        bool ok = false;
        const int ms = command.values.value(period.names().first()).toInt(&ok);
        // Zero passes, as it means that no period is announced. A bad value exits with 2, while
        // failures to read or listen exit with 1.
        if (!ok || ms < 0) {
            err << "VintorSim: the period is a number of milliseconds\n";
            return 2;
        }
        vintor.setKeepAlivePeriod(ms);
    }

    QTextStream out(stdout);
    if (command.verbose) {
        // Connected before start(), so the first request is printed too.
        QObject::connect(&vintor, &VintorSimulator::requestReceived,
                         [&out](qint8 code) { out << "<- " << code << Qt::endl; });
    }
    QString error;
    if (!vintor.start(&error)) {
        err << "VintorSim: " << error << '\n';
        return 1;
    }
    QStringList addresses;
    for (const quint8 address : vintor.bus().addresses())
        addresses.append(QString::number(address));
    // Printed after start(), when where() knows the real port even if the scenario gave 0.
    out << "VintorSim: controller " << addresses.join(QStringLiteral(", ")) << " on tcp " << vintor.where()
        << "; Ctrl+C stops it." << Qt::endl;

    SignalQuit::install();
    const int rc = app.exec();
    // Closes the connections while the application object still exists; the destructor's own
    // stop() then finds nothing left to close.
    vintor.stop();
    return rc;
}
