#pragma once

#include "VadazScript.h"

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>

class QThread;

// The worker of the script thread. When the thread starts, process() creates the script object,
// connects every console's state, journal and measurement signals to it, and evaluates every script
// file of "Scripts/ScriptsServer" in a JavaScript engine of its own, with the globals armTorv (the one
// script object), mqtt, udpSocket, smtp, sms (notifier objects of that engine's own), scriptPatch and
// scriptFileName. Everything the scripts do afterwards runs in this thread's event loop.
//
// The server core creates the worker and its QThread, moves the worker there, connects
// QThread::started to process() and QThread::finished to the worker's and the thread's deleteLater,
// gives the worker its console map and starts the thread. At shutdown it calls finish(), which
// interrupts the scripts and waits for the thread: the thread is never terminated.
class ScriptThread : public QObject
{
    Q_OBJECT
public:
    ScriptThread();
    ~ScriptThread() override;

    // Before the thread starts; null: no consoles, and no script is loaded.
    void setConsoleMap(const PkuMap *map);

    // "<data folder>/Scripts/ScriptsServer": where the script files are.
    static QString scriptFolder();

    // Any thread: stops loading further script files and makes running JavaScript end at once.
    void interrupt();
    // Any thread but the script thread: interrupts the scripts, asks the thread to quit and waits
    // until it has finished. With the usual finished connections, the worker and the thread object
    // delete themselves.
    static void finish(QThread *thread, ScriptThread *worker);

    // The script object while the scripts run (for the script thread itself and for tests).
    VadazScript *scriptObject() const { return script.data(); }

public slots:
    // Creates the script object, connects the consoles and loads the script files; once per script
    // object.
    void process();
    // Deletes the script object with all its timers, engines and notifier objects.
    void stop();

private:
    bool connectConsole(VadazPKUnetS *console);
    void loadScript(const QString &folder, const QString &fileName);

    QMutex lock; // held through process(), stop() and the destructor; guards script
    const PkuMap *pkuMap = nullptr;
    QPointer<VadazScript> script;

    // What interrupt() reaches without waiting for a loading process() to release lock.
    QMutex interruptLock;
    VadazScript *interruptible = nullptr; // guarded by interruptLock
    std::atomic<bool> stopping{false};
};
