#pragma once

#include "ScriptThreadActivity.h"
#include "VadazScript.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <memory>

class MqttHandOver;
class QThread;
class ScriptThread;

// Runs the server's scripts in a script thread (a QThread with its ScriptThread worker) and keeps them
// running whatever one script file does. When the thread's watchdog gives the thread up (a built-in
// call that does not end when interrupted, or JavaScript outside every watched callback), the
// supervisor cuts that thread off from the consoles, asks it to quit and leaves it to end by itself,
// and loads the script files again in a new script thread, without the files stopped so far. A thread
// is never terminated. The scripts' GSM modem links live in a modem thread of their own (GsmSMSProxy),
// started with the first script thread: the given-up thread loses its links, and the new one opens
// the same ports at once. Their mails live in a mail thread of their own (SmtpSender) likewise: what
// the given-up thread's scripts handed over still goes out. Their MQTT clients are cut off, so that
// none connects again under the identifier of the file's client in the new thread, and what they held
// for a first connection goes to that client, ahead of its own (MqttHandOver). The records the consoles
// stored while the given-up thread held the scripts are told to the files loaded again, as those they
// hand over as the server starts are told to the files first loaded (see ScriptThread).
//
// Lives in the thread that creates it (the server core's); the lost thread is told to it there.
class ScriptSupervisor : public QObject
{
    Q_OBJECT
public:
    explicit ScriptSupervisor(QObject *parent = nullptr);
    ~ScriptSupervisor() override;

    // Starts the first script thread with the server's console map (it outlives the supervisor's
    // threads unless finish() says otherwise). history: the journals' counts as they were before the
    // consoles were polled (VadazScript::journalCounts); the records stored since are told to the files
    // once they are loaded. Without it, what the journals hold when the thread starts is history.
    void start(const PkuMap *consoles, const ToldEventCounts &history = {});
    // Interrupts the scripts and waits for every script thread, at most ScriptThread::finishWaitMs in
    // all. A thread still running then is cut off from the consoles and left behind, with a line that
    // says what it was doing: freeing the engines of its script files (an information line), waiting
    // in a call of the program's own code (in which run of which file), or inside a built-in call that
    // does not look at its interruption (critical lines). Then the mail thread and the modem thread of
    // the scripts' GSM links are stopped the same way, side by side, each given as long for the mails
    // still going out and the SMS still held; each one not sent then is named. True when every thread
    // ended.
    bool finish();
    // Whether some finish() of the program left a script thread running: the program must then end
    // without running the destructors of what that thread may still touch.
    static bool threadsLeftRunning();

    // The worker of the running script thread (null between threads); read in the supervisor's thread.
    ScriptThread *currentWorker() const { return worker; }
    // The files stopped until the server restarts, and how many script threads were started.
    QSet<QString> stoppedFiles() const { return stopped; }
    int threadsStarted() const { return started; }

private slots:
    void scriptStopped(const QString &fileName);
    void threadLost(const QString &fileName);

private:
    // A script thread with what it does besides running scripts, which outlives its worker.
    struct Watched
    {
        QPointer<QThread> thread;
        std::shared_ptr<ScriptThreadActivity> activity;
    };
    // A thread the stop waited for, and what it was doing as the wait began.
    struct Late
    {
        std::shared_ptr<ScriptThreadActivity> activity;
        ScriptThreadActivity::Mark since;
    };

    // handedOver: what a thread given up had told its scripts of the event journals, or the journals'
    // counts before the server polled the consoles (from).
    void startThread(const ToldEventCounts &handedOver, VadazScript::HeldFrom from);
    // The line for the script threads that did not end within the stop's wait.
    static void sayLate(const QList<Late> &late);

    const PkuMap *consoleMap = nullptr;
    QPointer<QThread> thread;
    ScriptThread *worker = nullptr; // lives until its thread is asked to quit
    std::shared_ptr<ScriptThreadActivity> activity;
    QList<Watched> givenUp; // asked to quit, not yet ended
    QSet<QString> stopped;
    // What the files grew the memory by, whichever thread ran them.
    const std::shared_ptr<ScriptMemoryLedger> memory = std::make_shared<ScriptMemoryLedger>();
    // What the files' MQTT clients held in the threads given up, until their files' next clients take it.
    const std::shared_ptr<MqttHandOver> mqttHandOver;
    int started = 0;
    bool finished = false;
    bool modemsStarted = false; // this supervisor is a user of the modem and mail threads
};
