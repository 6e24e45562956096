/*
 * Joins a line of simulated consoles to one transport and plays a timetable of events onto them.
 * Requests that the line receives are logged here and passed on as signals, as are its answers and
 * applied faults. Starting opens the transport, hands it to the line and arms one timer for each
 * scheduled event; stopping takes all of that down again. Both a new start and a new scenario stop
 * first, so timers and transport from an earlier run do not linger.
 */
#include "ConsoleSimulator.h"

#include "SimConsole.h"
#include "SimLine.h"
#include "SimTransport.h"

#include <QTimer>

ConsoleSimulator::ConsoleSimulator(QObject *parent) : QObject(parent), simLine(new SimLine(this))
{
    connect(simLine, &SimLine::requestReceived, this, [this](const ConsoleFrame &request) {
        requestLog.append(request);
        // Dropping one entry for each one added is enough: the 10001st request pushes out the
        // oldest.
        if (requestLog.size() > requestLogLimit)
            requestLog.removeFirst();
        emit requestReceived(request);
    });
    connect(simLine, &SimLine::answerWritten, this, &ConsoleSimulator::answerWritten);
    connect(simLine, &SimLine::faultApplied, this, &ConsoleSimulator::faultApplied);
}

ConsoleSimulator::~ConsoleSimulator()
{
    stop();
}

void ConsoleSimulator::setScenario(const SimScenario &scenario)
{
    // Must come first, because the running timers hold indexes into the schedule that is replaced
    // below.
    stop();
    simLine->clearFaults();
    // The pointers are copied before the line forgets its consoles, and the consoles are deleted
    // only after that, so the line does not keep pointers to deleted objects.
    const QList<SimConsole *> old = simLine->allConsoles();
    simLine->removeConsoles();
    qDeleteAll(old);
    for (const SimConsoleSetup &setup : scenario.consoles)
        addConsole(setup);
    schedule = scenario.events;
    linkSetup = scenario.link;
}

SimConsole *ConsoleSimulator::addConsole(const SimConsoleSetup &setup)
{
    // A console already at this address gives way to the new one, so pointers to it obtained
    // earlier become invalid. For a free address this deletes null, which does nothing.
    delete simLine->console(setup.address);
    auto *c = new SimConsole(setup, simLine);
    simLine->addConsole(c);
    return c;
}

SimConsole *ConsoleSimulator::console(quint8 address) const
{
    return simLine->console(address);
}

QList<SimConsole *> ConsoleSimulator::consoles() const
{
    return simLine->allConsoles();
}

bool ConsoleSimulator::start(QString *error)
{
    return start(linkSetup, error);
}

bool ConsoleSimulator::start(const SimLinkSetup &link, QString *error)
{
    stop();
    // Kept even if opening fails below, so a later start without a link tries the same one again.
    linkSetup = link;
    SimTransport *t = SimTransport::create(link, this);
    // Connected before open(), so a connection change reported during opening is not missed.
    connect(t, &SimTransport::connectionChanged, this, [this](bool connected) {
        // A new connection starts a new stream: no half frame carries over.
        simLine->resetReceiver();
        emit connectionChanged(connected);
    });
    // The transport is not yet in medium, so stop() would not find it and it is deleted by hand.
    // No timer is armed at this point and running is still false.
    if (!t->open(error)) {
        delete t;
        return false;
    }
    medium = t;
    simLine->setTransport(t);
    simLine->setAnswerDelay(link.answerDelayMs);
    running = true;
    for (int i = 0; i < schedule.size(); ++i)
        armSchedule(i);
    return true;
}

void ConsoleSimulator::stop()
{
    // Timers go first so that none fires during the teardown. The line then lets go of the
    // transport before it is closed and deleted. medium is a QPointer and turns null by itself, so
    // a second stop() finds nothing to do.
    qDeleteAll(scheduleTimers);
    scheduleTimers.clear();
    if (medium) {
        simLine->setTransport(nullptr);
        medium->close();
        delete medium;
    }
    running = false;
}

QString ConsoleSimulator::where() const
{
    return medium ? medium->where() : QString();
}

quint16 ConsoleSimulator::localPort() const
{
    return medium ? medium->localPort() : 0;
}

bool ConsoleSimulator::raiseEvent(const SimEvent &event)
{
    SimConsole *c = simLine->console(event.console);
    if (!c)
        return false;
    c->raiseEvent(event);
    return true;
}

void ConsoleSimulator::scheduleEvent(const SimScheduledEvent &event)
{
    schedule.append(event);
    // Before the start the entry just waits in the list, since start() arms every entry.
    if (running)
        armSchedule(int(schedule.size()) - 1);
}

void ConsoleSimulator::armSchedule(int index)
{
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    // The timer keeps an index and not a reference, as appending to the schedule may move its
    // entries. It is single-shot and restarted by hand because the first delay and the period
    // differ: with atMs 500 and everyMs 2000 the event comes at about 500, 2500 and 4500 ms. If
    // its console does not exist no signal is sent, but the repetition goes on.
    connect(timer, &QTimer::timeout, this, [this, timer, index] {
        const SimScheduledEvent &s = schedule.at(index);
        if (raiseEvent(s.event))
            emit eventRaised(s.name, s.event);
        if (s.everyMs > 0)
            timer->start(int(s.everyMs));
    });
    timer->start(int(schedule.at(index).atMs));
    scheduleTimers.append(timer);
}

void ConsoleSimulator::injectFault(const SimFault &fault)
{
    simLine->injectFault(fault);
}

void ConsoleSimulator::clearFaults()
{
    simLine->clearFaults();
}

void ConsoleSimulator::sendRaw(const QByteArray &bytes)
{
    simLine->sendRaw(bytes);
}

bool ConsoleSimulator::dropConnection()
{
    return medium && medium->dropConnection();
}
