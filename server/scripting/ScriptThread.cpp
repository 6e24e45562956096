/*
 * Builds the script object in the script thread, connects it to the consoles, evaluates the script
 * files and takes everything down again. The owner stores its settings first, and process()
 * applies them when the thread starts. lock is held for the whole of process() and stop().
 * interruptLock is held only where the interruptible pointer is set, cleared or used, so other
 * threads can reach a script that is still loading. Where both are needed, lock is taken first.
 */
#include "ScriptThread.h"

#include "Mqtt.h"
#include "VadazPKUnetS.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJSEngine>
#include <QThread>

#include <algorithm>
#include <iterator>

ScriptThread::ScriptThread() : QObject(nullptr) {}

ScriptThread::~ScriptThread()
{
    stop();
}

void ScriptThread::setConsoleMap(const PkuMap *map)
{
    pkuMap = map;
}

void ScriptThread::setSkippedFiles(const QSet<QString> &names)
{
    skipped = names;
}

void ScriptThread::setThreadReplaceable(bool yes)
{
    replaceable = yes;
}

void ScriptThread::setMemoryLedger(std::shared_ptr<ScriptMemoryLedger> ledger)
{
    memory = std::move(ledger);
}

void ScriptThread::setHandedOverCounts(const ToldEventCounts &counts, VadazScript::HeldFrom from)
{
    handedOver = counts;
    handedOverFrom = from;
}

void ScriptThread::setMqttHandOver(std::shared_ptr<MqttHandOver> handOver)
{
    mqttHandOver = std::move(handOver);
}

ToldEventCounts ScriptThread::toldEventCounts()
{
    // Not lock, which a loading process() may hold for long. The object cannot go away meanwhile,
    // as stop() has to clear interruptible under this mutex before it deletes.
    QMutexLocker guard(&interruptLock);
    return interruptible ? interruptible->toldEventCounts() : ToldEventCounts();
}

QString ScriptThread::scriptFolder()
{
    return ScriptObject::scriptFolder(QStringLiteral("ScriptsServer"));
}

void ScriptThread::interrupt()
{
    // Set before the mutex is taken: if the script object does not exist yet, process() still
    // finds the flag, at its start or before its next file. Nothing sets it back, so a later
    // process() does nothing.
    stopping = true;
    QMutexLocker guard(&interruptLock);
    if (interruptible)
        interruptible->interruptScripts();
}

void ScriptThread::detachConsoles()
{
    QMutexLocker guard(&interruptLock);
    if (!interruptible || !pkuMap)
        return;
    // Disconnecting is safe from any thread; what was queued before stays queued, and finds no console.
    interruptible->detachConsoles();
    for (VadazPKUnetS *console : *pkuMap) {
        // A null signal and a null slot drop every connection from this sender to the script
        // object and leave its other receivers alone. The three senders are those of
        // connectConsole(); one added there is needed here too.
        QObject::disconnect(static_cast<VadazState *>(console), nullptr, interruptible, nullptr);
        QObject::disconnect(&console->adc, nullptr, interruptible, nullptr);
        QObject::disconnect(&console->events, nullptr, interruptible, nullptr);
    }
}

bool ScriptThread::finish(QThread *thread, ScriptThread *worker, int waitMs)
{
    if (!thread)
        return true;
    // Before quit(), which only takes effect once control is back in the thread's event loop; a
    // looping script would keep it from getting there.
    if (worker)
        worker->interrupt();
    thread->quit();
    // Started before the short wait, so both waits together stay within waitMs: of 3000 ms, up to
    // 100 pass silently, then the line is logged and at most about 2900 remain.
    const QDeadlineTimer deadline(waitMs);
    if (thread->wait(QDeadlineTimer(qMin(100, waitMs))))
        return true;
    qInfo("Waiting for the scripts to finish");
    return thread->wait(deadline);
}

void ScriptThread::process()
{
    QMutexLocker guard(&lock);
    if (script || stopping)
        return;
    // Clears the number of files that an earlier stop() left in ending().
    busy->running();
    script = new VadazScript(nullptr);
    script->setActivity(busy);
    script->watchdog().setThreadReplaceable(replaceable);
    script->watchdog().setMemoryLedger(memory);
    // Told from the watch thread as it happens: this thread may be the one that is stuck.
    connect(&script->watchdog(), &ScriptWatchdog::signalScriptStopped, this,
            &ScriptThread::signalScriptStopped, Qt::DirectConnection);
    connect(&script->watchdog(), &ScriptWatchdog::signalThreadLost, this, &ScriptThread::signalThreadLost,
            Qt::DirectConnection);
    {
        // Held for the assignment alone: from here on interrupt() can end a script while this
        // method still holds lock.
        QMutexLocker interruptGuard(&interruptLock);
        interruptible = script.data();
    }

    if (pkuMap && !script->consoleMap()) {
        script->setConsoleMap(pkuMap);
        script->holdEventCounts(handedOver, handedOverFrom);
        for (VadazPKUnetS *console : *pkuMap) {
            // A failure is only logged: the connections that were made stay, and the other
            // consoles and the files still follow.
            if (!connectConsole(console))
                qCritical("Scripts: the signals of console %u are not connected", unsigned(console->pku));
        }
        script->startToldCounts();
    }
    script->stopScripts();
    if (!script->consoleMap())
        return;

    const QString folder = scriptFolder();
    // Files load in the order of their names, compared as text: 10.js comes before 2.js. A missing
    // folder gives an empty list.
    const QStringList names = QDir(folder).entryList({QStringLiteral("*.js")}, QDir::Files | QDir::Readable,
                                                     QDir::Name | QDir::IgnoreCase);
    for (const QString &name : names) {
        // interrupt() ends the file being evaluated; this check keeps the next one from starting.
        if (stopping)
            break;
        // The comparison is exact, case included: Tick.js in the set does not hold back tick.js.
        if (!skipped.contains(name))
            loadScript(folder, name);
    }
    if (!stopping)
        script->tellRecordsSince();
}

bool ScriptThread::connectConsole(VadazPKUnetS *console)
{
    VadazScript *target = script.data();
    VadazState *state = console;
    // Each connection is checked: a signal that does not reach the scripts is logged, not ignored.
    const bool connected[] = {
        bool(connect(state, &VadazState::signalPollFinished, target, &VadazScript::signalPollFinished)),
        bool(connect(state, &VadazState::signalUpdateDeviceState, target,
                     &VadazScript::signalUpdateDeviceState)),
        bool(connect(state, &VadazState::signalUpdateSh, target, &VadazScript::signalUpdateSh)),
        bool(connect(state, &VadazState::signalUpdateEx, target, &VadazScript::signalUpdateExit)),
        bool(connect(state, &VadazState::signalUpdateRl, target, &VadazScript::signalUpdateRelay)),
        bool(connect(state, &VadazState::signalUpdateRd, target, &VadazScript::signalUpdateReader)),
        bool(connect(state, &VadazState::signalUpdatePart, target, &VadazScript::signalUpdatePart)),
        bool(connect(state, &VadazState::signalUpdateGPart, target, &VadazScript::signalUpdateGPart)),
        bool(connect(&console->adc, &VadazADC::signalUpdateADCV, target, &VadazScript::slotUpdateADCV)),
        bool(connect(&console->adc, qOverload<ushort, ushort, uchar>(&VadazADC::signalUpdateADC), target,
                     &VadazScript::slotUpdateADC)),
        bool(connect(&console->events, &VadazIEvents::signalUpdateEvents, target,
                     &VadazScript::slotUpdateEvents)),
    };
    // All connections are attempted before the results are looked at, so one failure does not keep
    // the later ones from being made, as a chain of && would.
    return std::all_of(std::begin(connected), std::end(connected), [](bool ok) { return ok; });
}

void ScriptThread::loadScript(const QString &folder, const QString &fileName)
{
    const QString path = QDir(folder).filePath(fileName);
    const QString text = ScriptObject::readScriptFile(path);
    if (text.isEmpty())
        return;

    VadazScript *target = script.data();
    auto *engine = new QJSEngine(target);
    target->addEngine(engine, fileName);
    // Before evaluate(), as the file's top-level code runs there and may already use the globals.
    target->publishGlobals(engine, path);
    // The server's scripts also have an MQTT client of their own, which takes over what the file's
    // client held in a thread given up before it.
    auto *mqtt = new Mqtt(engine);
    // The client has the engine as its parent, so the garbage collector does not delete it when
    // the script drops its last reference; it goes with the engine.
    engine->globalObject().setProperty(QStringLiteral("mqtt"), engine->newQObject(mqtt));
    mqtt->followFile(mqttHandOver, fileName);

    QJSValue result;
    {
        // The run ends with this block, so that logging an error below is not counted as the
        // file's time or memory.
        const ScriptWatchdog::Run run(target->watchdog(), engine, QStringLiteral("while loading"));
        result = engine->evaluate(text, fileName, 1);
    }
    // An engine interrupted because the server stops, or by the watchdog (which said so), has no
    // error worth a line.
    if (!engine->isInterrupted())
        target->logScriptError(result, fileName);
}

void ScriptThread::stop()
{
    QMutexLocker guard(&lock);
    {
        QMutexLocker interruptGuard(&interruptLock);
        // Cleared before the delete: an interrupt() or detachConsoles() under way finishes first,
        // and later ones find null.
        interruptible = nullptr;
    }
    if (!script)
        return;
    // Freeing the engines of large heaps may take seconds, inside the stop's wait: the stop says so
    // rather than take it for a call stuck in a script.
    busy->ending(int(script->engines().size()));
    // The QPointer turns null with this, so a second stop(), such as the destructor's, returns
    // early.
    delete script.data();
}
