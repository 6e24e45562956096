#pragma once

#include "ConsoleFrame.h"
#include "SimModel.h"
#include "SimScenario.h"
#include "SimTransport.h"

#include <QList>
#include <QObject>
#include <QPointer>

class QTimer;
class SimConsole;
class SimLine;

// A simulated installation on one transport: one or more consoles (their addresses on one line)
// that answer the server as real consoles do. Tests build it in code or from a scenario, start it
// on a transport, raise events, inject faults, and read what arrived and the consoles' state.
//
//   ConsoleSimulator sim;
//   sim.addConsole(setup);                   // or sim.setScenario(scenario)
//   sim.start(link, &error);                 // pty, UDP (with or without header), TCP server or client
//   sim.where();                             // the pty path or address:port the server is given
//   sim.raiseEvent(event);                   // now; scheduleEvent() for later
//   sim.injectFault({SimFault::Silence, 3}); // the next three answers are lost
//   sim.console(1)->commands();              // class 7 and 9 requests as they arrived
//
// Lives in the thread that created it and needs that thread's event loop.
class ConsoleSimulator : public QObject
{
    Q_OBJECT
public:
    explicit ConsoleSimulator(QObject *parent = nullptr);
    ~ConsoleSimulator() override;

    // Replaces the consoles and the scheduled events, and keeps the scenario's link for start().
    // Stops the simulator first.
    void setScenario(const SimScenario &scenario);
    SimConsole *addConsole(const SimConsoleSetup &setup);
    SimConsole *console(quint8 address) const;
    QList<SimConsole *> consoles() const;

    bool start(const SimLinkSetup &link, QString *error = nullptr);
    bool start(QString *error = nullptr); // on the scenario's link
    void stop();
    bool isRunning() const { return running; }
    SimLinkSetup link() const { return linkSetup; }
    QString where() const;
    quint16 localPort() const;
    SimTransport *transport() const { return medium; }
    SimLine *line() const { return simLine; }

    // Queues the event on its console now; false when there is no such console.
    bool raiseEvent(const SimEvent &event);
    // Raises the event `atMs` after the start (or after now, when already running), then every
    // `everyMs` when that is not 0.
    void scheduleEvent(const SimScheduledEvent &event);

    void injectFault(const SimFault &fault);
    void clearFaults();
    // Bytes put on the medium as they are (paced on a pty).
    void sendRaw(const QByteArray &bytes);
    // Ends the TCP connection as a vanished peer would; false on other transports.
    bool dropConnection();

    // Every request frame received (polls and acknowledgements included), the last `requestLogLimit`.
    QList<ConsoleFrame> requests() const { return requestLog; }
    void clearRequests() { requestLog.clear(); }

    static constexpr int requestLogLimit = 10000;

signals:
    void requestReceived(const ConsoleFrame &request);
    void answerWritten(quint8 address, const QByteArray &bytes);
    void faultApplied(int kind, quint8 address);
    void connectionChanged(bool connected);
    void eventRaised(const QString &name, const SimEvent &event);

private:
    void armSchedule(int index);

    SimLine *simLine = nullptr;
    QPointer<SimTransport> medium;
    SimLinkSetup linkSetup;
    QList<SimScheduledEvent> schedule;
    QList<QTimer *> scheduleTimers;
    QList<ConsoleFrame> requestLog;
    bool running = false;
};
