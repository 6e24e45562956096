#pragma once

#include <QObject>

class QSocketNotifier;

// Makes SIGINT and SIGTERM quit the application's event loop. The C handler only writes one byte to a
// self-pipe; the quit itself runs on the main thread from a socket notifier, never inside the handler.
// A nested loop (a modal box) may take the byte before the application's loop runs: the quit is then
// lost, unless the program asks quitWhenLoopRuns before it starts the loop.
class SignalQuit : public QObject
{
    Q_OBJECT
public:
    // Catches SIGINT and SIGTERM from now on, before any application exists: the first thing a program
    // does, so that a stop asked at any moment of its start is kept for its loop (and not taken by the
    // default action, which kills). The two signals are unblocked once caught, also where the process
    // was started with them blocked. Later calls do nothing; false when the self-pipe could not be made.
    static bool catchEarly();
    // Installs the handlers once per process (catchEarly, if it was not called) and the object that
    // quits the loop; later calls do nothing. Needs a QCoreApplication.
    static void install();

    // The last signal number received (0 when none): set as soon as the signal arrives, before the
    // event loop takes it.
    static int lastSignal();

    // The installed object (null before install), for what must be done before the quit: its
    // signalStop comes first.
    static SignalQuit *instance();

    // For a program whose start runs before its event loop: a stop that came during the start (a
    // quit before the loop runs does nothing) is posted for the loop about to run. True when one came.
    static bool quitWhenLoopRuns();

signals:
    // A stop was asked; the application's quit follows.
    void signalStop(int signal);

private:
    explicit SignalQuit(QObject *parent);
    void onReadable();

    QSocketNotifier *notifier = nullptr;
};
