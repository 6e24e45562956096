/*
 * Runs a ConsoleSimulator as a command-line program. The options and the scenario are read first,
 * then the printing slots are connected, and only then is the link started, so nothing the
 * simulator reports from its start on goes unprinted. From there the Qt event loop drives
 * everything. In command mode the scenario's events are taken out of the schedule and kept by
 * name, and lines on standard input raise them; the end of that input ends the loop. Otherwise
 * standard input is left alone.
 */
#include "ConsoleSimulator.h"
#include "SignalQuit.h"
#include "SimCommandLine.h"
#include "SimConsole.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <QSocketNotifier>
#include <QTextStream>

#include <chrono>
#include <memory>
#include <unistd.h>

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

// Prints the moment each raised event's answer is first written: the data answers a console sends
// are matched, in order, to the events it queued.
class EventStamps
{
public:
    // Connects to the consoles that exist at this moment, so the scenario must be set before. The
    // slots work on two stages: an answer is matched when the console makes it, and stamped when
    // its bytes are written.
    EventStamps(ConsoleSimulator &sim, QTextStream &out)
    {
        for (SimConsole *c : sim.consoles()) {
            const quint8 address = c->address();
            QObject::connect(c, &SimConsole::eventQueued, &sim,
                             [this, address](const QByteArray &payload) { queued[address].append(payload); });
            QObject::connect(c, &SimConsole::answerSent, &sim,
                             [this, address](quint8, const QByteArray &payload, bool repeated) {
                                 // Only the oldest waiting payload can match, and a repeated
                                 // answer never does. With A and B queued, sending A removes A and
                                 // marks the console due; A sent again is ignored; B matches next.
                                 // Answers that carry something else leave the queue as it is.
                                 QList<QByteArray> &waiting = queued[address];
                                 if (!repeated && !waiting.isEmpty() && waiting.constFirst() == payload) {
                                     waiting.removeFirst();
                                     due.insert(address);
                                 }
                             });
        }
        QObject::connect(
            &sim, &ConsoleSimulator::answerWritten, &sim, [this, &out](quint8 address, const QByteArray &) {
                // This signal comes for other answers too. Removing the mark lets one write
                // through for each match, so later writes of the same answer print nothing.
                if (!due.remove(address))
                    return;
                const auto now = std::chrono::steady_clock::now().time_since_epoch();
                out << "answer " << address << ' '
                    << qint64(std::chrono::duration_cast<std::chrono::microseconds>(now).count()) << Qt::endl;
            });
    }

private:
    QHash<quint8, QList<QByteArray>> queued;
    QSet<quint8> due;
};

// One line of standard input: "raise NAME [COUNT]".
void runCommand(ConsoleSimulator &sim, const QHash<QString, SimEvent> &named, const QString &line)
{
    const QStringList words = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return;
    // Stays false for one word or for more than three, which also keeps words.at(1) below from
    // being reached when there is no second word. "raise X" gives count 1, "raise X 3" gives 3,
    // and "raise X 0" or "raise X two" is refused.
    bool countOk = words.size() == 2;
    const int count = words.size() == 3 ? words.at(2).toInt(&countOk) : 1;
    if (words.at(0) != QLatin1String("raise") || !countOk || count < 1 || !named.contains(words.at(1))) {
        QTextStream(stderr) << "ConsoleSim: not understood: " << line << '\n';
        return;
    }
    const SimEvent event = named.value(words.at(1));
    for (int i = 0; i < count; ++i)
        sim.raiseEvent(event);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ConsoleSim"));

    const QCommandLineOption commandsOption(
        {QStringLiteral("c"), QStringLiteral("commands")},
        QStringLiteral("Raise the scenario's events only when standard input says so: a line \"raise NAME "
                       "[COUNT]\" raises event NAME COUNT times (once by default); the end of the input "
                       "ends the program."));
    const QCommandLineOption stampsOption(
        {QStringLiteral("s"), QStringLiteral("stamps")},
        QStringLiteral("Print \"answer CONSOLE MICROSECONDS\" when a console first writes the answer that "
                       "carries a raised event, in microseconds of the system's monotonic clock."));
    SimCommandLine command;
    const int refused = command.read(
        app,
        QStringLiteral(
            "Simulates consoles on one line as a scenario file describes them, until interrupted."),
        QStringLiteral("Print every request, answer and event."), {commandsOption, stampsOption});
    // A value of 0 or more is the exit status to end with; a negative one means carry on.
    if (refused >= 0)
        return refused;
    SimScenario scenario = command.scenario;
    QTextStream out(stdout);
    if (scenario.consoles.isEmpty()) {
        QTextStream(stderr) << "ConsoleSim: " << command.path << " describes no console\n";
        return 1;
    }

    // On command, the events wait for their names on standard input instead of their times.
    const bool onCommand = command.values.contains(QStringLiteral("c"));
    // Keyed by name: where several scheduled events share a name, the last one in the scenario is
    // the one raised.
    QHash<QString, SimEvent> named;
    if (onCommand) {
        for (const SimScheduledEvent &e : std::as_const(scenario.events))
            named.insert(e.name, e.event);
        scenario.events.clear();
    }

    ConsoleSimulator sim;
    sim.setScenario(scenario);
    // Built after setScenario(), because EventStamps goes through the simulator's consoles once,
    // in its constructor.
    std::unique_ptr<EventStamps> stamps;
    if (command.values.contains(QStringLiteral("s")))
        stamps = std::make_unique<EventStamps>(sim, out);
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
    // Printed only after a successful start, and flushed by Qt::endl, so a program reading this
    // output can take the line as the sign that the link is open.
    out << "ConsoleSim: console " << addresses.join(QStringLiteral(", ")) << " on "
        << transportName(scenario.link.transport) << ' ' << sim.where() << "; Ctrl+C stops it." << Qt::endl;

    SignalQuit::install();
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    if (onCommand) {
        QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
            char buffer[4096];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                // A closed input stays readable, so the notifier would keep firing until the loop
                // ends.
                input.setEnabled(false);
                QCoreApplication::quit();
                return;
            }
            pending.append(buffer, n);
            // One read may bring several lines or part of one: after "raise A\nrai" the first line
            // runs and "rai" waits for the rest. Decoding whole lines also keeps a UTF-8 character
            // split between two reads intact.
            for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
                runCommand(sim, named, QString::fromUtf8(pending.left(end)));
                pending.remove(0, end + 1);
            }
        });
    } else {
        // A notifier starts enabled. Nothing reads the input in this mode, so anything typed would
        // wake the loop again and again.
        input.setEnabled(false);
    }
    const int rc = app.exec();
    sim.stop();
    return rc;
}
