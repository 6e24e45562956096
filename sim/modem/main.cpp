// ModemSim: a GSM modem on a pseudo-terminal for trying out the SMS and USSD notifiers by hand.
//   ModemSim [--link PATH] [--sms SENDER TEXT]... [--ussd TEXT]
// Prints the port name to open, then each command line it reads ("<< AT+CSQ") and each SMS it
// sends ("SMS to +79161234567: text"), and runs until Ctrl+C.
#include "ModemSimulator.h"
#include "SignalQuit.h"
#include "SimPdu.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    SignalQuit::install();
    ModemSimulator modem;
    QString link;
    QList<QPair<QByteArray, QString>> messages;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--link") && i + 1 < args.size()) {
            link = args[++i];
        } else if (args[i] == QLatin1String("--sms") && i + 2 < args.size()) {
            messages.append({args[i + 1].toUtf8(), args[i + 2]});
            i += 2;
        } else if (args[i] == QLatin1String("--ussd") && i + 1 < args.size()) {
            modem.setUssdAnswer(args[++i], true);
        } else {
            QTextStream(stderr) << "usage: ModemSim [--link PATH] [--sms SENDER TEXT]... [--ussd TEXT]\n";
            return 2;
        }
    }
    if (!modem.plug(link)) {
        QTextStream(stderr) << "ModemSim: cannot open a pseudo-terminal\n";
        return 1;
    }
    for (const auto &message : std::as_const(messages))
        modem.storeMessage(SimPdu::deliver(message.first, message.second, SimPdu::Coding::Ucs2,
                                           QDateTime::currentDateTime()));
    QTextStream(stdout) << modem.portName() << Qt::endl;
    QObject::connect(&modem, &ModemSimulator::commandReceived,
                     [](const QByteArray &line) { QTextStream(stdout) << "<< " << line << Qt::endl; });
    QObject::connect(&modem, &ModemSimulator::messageSent, [](const QByteArray &number, const QString &text) {
        QTextStream(stdout) << "SMS to " << number << ": " << text << Qt::endl;
    });
    return app.exec();
}
