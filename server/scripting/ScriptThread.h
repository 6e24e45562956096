#pragma once

#include "ScriptThreadActivity.h"
#include "VadazScript.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <atomic>
#include <memory>

class MqttHandOver;
class QThread;

// The worker of the script thread. When the thread starts, process() creates the script object,
// connects every console's state, journal and measurement signals to it, and evaluates every script
// file of "Scripts/ScriptsServer" in a JavaScript engine of its own, with the globals armTorv (the one
// script object), mqtt, udpSocket, smtp, sms (notifier objects of that engine's own), scriptPatch and
// scriptFileName. Everything the scripts do afterwards runs in this thread's event loop.
//
// The owner (ScriptSupervisor in the server) creates the worker and its QThread, moves the worker
// there, connects QThread::started to process() and QThread::finished to the worker's and the
// thread's deleteLater, gives the worker its console map and starts the thread. At shutdown it calls
// finish(), which interrupts the scripts and waits a bounded time for the thread: the thread is never
// terminated. A thread that a built-in call keeps past that is left to end by itself, cut off from the
// consoles (detachConsoles).
class ScriptThread : public QObject
{
    Q_OBJECT
public:
    ScriptThread();
    ~ScriptThread() override;

    // Before the thread starts; null: no consoles, and no script is loaded.
    void setConsoleMap(const PkuMap *map);
    // Before the thread starts: script files not to load (stopped until the server restarts).
    void setSkippedFiles(const QSet<QString> &names);
    // Before the thread starts: the owner replaces this thread when it is lost (signalThreadLost).
    void setThreadReplaceable(bool replaceable);
    // Before the thread starts: the memory the scripts grew, shared with the owner's other script
    // threads (by default the thread's watchdog keeps its own).
    void setMemoryLedger(std::shared_ptr<ScriptMemoryLedger> ledger);
    // Before the thread starts, when it takes over from one given up (or at the server's start): per
    // console, what that thread's scripts were last told of the event journal (or the journal's count
    // before the consoles were polled). Once the files are loaded, they are told each record stored
    // since (VadazScript::tellRecordsSince).
    void setHandedOverCounts(const ToldEventCounts &counts,
                             VadazScript::HeldFrom from = VadazScript::HeldFrom::GivenUpThread);
    // Before the thread starts: the MQTT clients of the files follow their files through the owner's
    // hand-overs (Mqtt::followFile).
    void setMqttHandOver(std::shared_ptr<MqttHandOver> handOver);
    // Any thread: per console, what this thread's scripts were last told of the event journal (empty
    // before they run).
    ToldEventCounts toldEventCounts();

    // "<data folder>/Scripts/ScriptsServer": where the script files are.
    static QString scriptFolder();

    // Any thread: stops loading further script files and makes running JavaScript end at once.
    void interrupt();
    // Any thread: the consoles' signals no longer reach the scripts, and the script object no longer
    // reads the consoles (for a thread that is given up, so that it may outlive them).
    void detachConsoles();
    // Any thread but the script thread: interrupts the scripts, asks the thread to quit and waits for
    // it at most waitMs. With the usual finished connections, the worker and the thread object delete
    // themselves once it ends. True when it ended in time.
    static bool finish(QThread *thread, ScriptThread *worker, int waitMs = finishWaitMs);
    // How long an ordered stop waits for the scripts.
    static constexpr int finishWaitMs = 3000;

    // Any thread: what the thread does besides running scripts (freeing engines); it outlives the
    // worker, for whoever waits for the thread's end.
    std::shared_ptr<ScriptThreadActivity> activity() const { return busy; }

    // The script object while the scripts run (for the script thread itself and for tests).
    VadazScript *scriptObject() const { return script.data(); }

signals:
    // From the watch thread (see ScriptWatchdog): a script file is stopped until the server restarts;
    // the thread did not come back (in fileName, empty when not known) and is to be replaced.
    void signalScriptStopped(const QString &fileName);
    void signalThreadLost(const QString &fileName);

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
    QSet<QString> skipped;
    bool replaceable = false;
    std::shared_ptr<ScriptMemoryLedger> memory;
    ToldEventCounts handedOver;
    VadazScript::HeldFrom handedOverFrom = VadazScript::HeldFrom::GivenUpThread;
    std::shared_ptr<MqttHandOver> mqttHandOver;
    QPointer<VadazScript> script;
    const std::shared_ptr<ScriptThreadActivity> busy = std::make_shared<ScriptThreadActivity>();

    // What interrupt() reaches without waiting for a loading process() to release lock.
    QMutex interruptLock;
    VadazScript *interruptible = nullptr; // guarded by interruptLock
    std::atomic<bool> stopping{false};
};
