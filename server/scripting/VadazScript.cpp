#include "VadazScript.h"

#include "VadazEvent.h"
#include "VadazPKUnetS.h"

#include <QJSEngine>
#include <QPointer>

#include <algorithm>
#include <optional>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// Frees a stopped file's engine once the script thread is back in its event loop. Freeing a large heap
// and giving it back to the system may take seconds: work the watchdog asked for, which it does not
// take for a stuck thread.
class EngineDisposal : public QObject
{
public:
    EngineDisposal(QJSEngine *engine_, ScriptWatchdog &watchdog_,
                   std::shared_ptr<ScriptThreadActivity> activity_)
        : engine(engine_), watchdog(&watchdog_), activity(std::move(activity_))
    {}
    ~EngineDisposal() override
    {
        // A stop that waits for the thread meanwhile hears that it frees an engine.
        const ScriptThreadActivity::Freeing freeing(activity, 1);
        std::optional<ScriptWatchdog::Unjudged> unjudged;
        if (watchdog)
            unjudged.emplace(*watchdog);
        delete engine.data();
#ifdef __GLIBC__
        malloc_trim(0);
#endif
    }

private:
    QPointer<QJSEngine> engine; // also deleted with the script object, its parent
    QPointer<ScriptWatchdog> watchdog;
    std::shared_ptr<ScriptThreadActivity> activity;
};

} // namespace

VadazScript::VadazScript(QObject *parent) : ScriptObject(parent)
{
    connect(&runWatch, &ScriptWatchdog::signalOverran, this, &VadazScript::stopOverrunScript);
}

VadazScript::~VadazScript()
{
    runWatch.stop();
    stopScripts();
}

void VadazScript::setConsoleMap(const PkuMap *map)
{
    if (!pkuMap)
        pkuMap = map;
}

void VadazScript::addEngine(QJSEngine *engine, const QString &fileName)
{
    {
        QMutexLocker lock(&engineLock);
        engineSet.insert(engine);
        if (interrupted)
            engine->setInterrupted(true);
    }
    objectPrototypes.insert(
        engine,
        engine->globalObject().property(QStringLiteral("Object")).property(QStringLiteral("prototype")));
    runWatch.addEngine(engine, fileName);
}

QList<QJSEngine *> VadazScript::engines() const
{
    QMutexLocker lock(&engineLock);
    return engineSet.values();
}

void VadazScript::stopScripts()
{
    // Timers first: their callbacks belong to the engines.
    clearAllTimers();
    QSet<QJSEngine *> gone;
    {
        QMutexLocker lock(&engineLock);
        gone.swap(engineSet);
    }
    objectPrototypes.clear();
    for (QJSEngine *engine : std::as_const(gone))
        runWatch.removeEngine(engine);
    // Deleting an engine deletes its notifier objects, its QObject children.
    qDeleteAll(gone);
}

void VadazScript::stopOverrunScript(QJSEngine *engine)
{
    {
        QMutexLocker lock(&engineLock);
        if (!engineSet.remove(engine))
            return;
    }
    objectPrototypes.remove(engine);
    runWatch.removeEngine(engine);
    clearTimersOf(engine);
    // Its JavaScript may still be below on this thread's stack (a handler the stall ended); it is
    // interrupted, so nothing of it runs again before the engine goes. What its heap leaves free in the
    // allocator goes back to the system (a file stopped for its memory gives it back).
    (new EngineDisposal(engine, runWatch, activity))->deleteLater();
}

bool VadazScript::event(QEvent *event)
{
    // The consoles' signals arrive here queued: delivering them is the script thread at work.
    runWatch.beat();
    return ScriptObject::event(event);
}

void VadazScript::scriptRunStarted(QJSEngine *engine, const QString &what)
{
    runWatch.runStarted(engine, what);
}

void VadazScript::scriptRunEnded(QJSEngine *engine)
{
    runWatch.runEnded(engine);
}

QJSEngine *VadazScript::callbackEngine(const QJSValue &callback) const
{
    if (!callback.isCallable())
        return nullptr;
    // Every function's prototype chain ends in the Object.prototype of the engine that made it.
    QJSValue end = callback.prototype();
    for (int depth = 0; depth < 16 && end.prototype().isObject(); ++depth)
        end = end.prototype();
    for (auto it = objectPrototypes.cbegin(); it != objectPrototypes.cend(); ++it) {
        if (end.strictlyEquals(it.value()))
            return it.key();
    }
    return nullptr;
}

bool VadazScript::isInterrupted() const
{
    QMutexLocker lock(&engineLock);
    return interrupted;
}

void VadazScript::interruptScripts()
{
    // First, so that the watchdog puts no engine back as it was.
    runWatch.halt();
    QMutexLocker lock(&engineLock);
    interrupted = true;
    for (QJSEngine *engine : std::as_const(engineSet))
        engine->setInterrupted(true);
}

// --- Journals and measurements

namespace {

// What was told of a journal that was emptied or cut back since: no more than the records it kept. The
// records of a journal it was replaced with are not new.
void catchUp(ToldEvents &told, const VadazEvent::Growth &growth)
{
    if (told.resets != growth.resets) {
        told.resets = growth.resets;
        told.count = qMin(told.count, growth.kept);
    }
    told.count = qMax(told.count, growth.replaced);
}

} // namespace

void VadazScript::slotUpdateEvents(ushort pkuNum)
{
    if (pkuNum <= 0xFF)
        tellNewRecords(quint8(pkuNum));
}

void VadazScript::tellNewRecords(quint8 numPKU, int *first, int *last)
{
    if (first)
        *first = -1;
    if (last)
        *last = -1;
    // A handler that lets the event loop run may bring the journal's signal back here: the telling
    // under way goes on to the newest record.
    if (telling.contains(numPKU))
        return;
    telling.insert(numPKU);
    while (!isInterrupted()) {
        VadazPKUnetS *pku = console(numPKU);
        if (!pku)
            break;
        const VadazEvent::Growth growth = pku->events.growth();
        int index = 0;
        {
            QMutexLocker lock(&toldLock);
            auto told = toldCounts.find(numPKU);
            if (told == toldCounts.end())
                told = toldCounts.insert(numPKU, {growth.count, growth.resets});
            catchUp(*told, growth);
            if (told->count >= growth.count)
                break;
            index = told->count;
        }
        const auto held = heldCounts.find(numPKU);
        if (held != heldCounts.end())
            *held = index + 1;
        emit signalNewEvent(numPKU, index + 1);
        {
            // Told once every handler has had it: a record whose handlers a stuck thread never finished
            // is told again by the thread that takes over.
            QMutexLocker lock(&toldLock);
            ToldEvents &told = toldCounts[numPKU];
            if (told.resets == growth.resets)
                told.count = qMax(told.count, index + 1);
        }
        if (first && *first < 0)
            *first = index;
        if (last)
            *last = index;
    }
    telling.remove(numPKU);
}

ToldEventCounts VadazScript::toldEventCounts() const
{
    QMutexLocker lock(&toldLock);
    return toldCounts;
}

ToldEventCounts VadazScript::journalCounts(const PkuMap &consoles)
{
    ToldEventCounts counts;
    for (auto it = consoles.cbegin(); it != consoles.cend(); ++it) {
        const VadazEvent::Growth growth = it.value()->events.growth();
        counts.insert(it.key(), {growth.count, growth.resets});
    }
    return counts;
}

void VadazScript::startToldCounts()
{
    const PkuMap *map = pkuMap;
    if (!map)
        return;
    QMutexLocker lock(&toldLock);
    for (auto it = map->cbegin(); it != map->cend(); ++it) {
        const VadazEvent::Growth growth = it.value()->events.growth();
        const auto given = handedOver.constFind(it.key());
        ToldEvents told =
            given != handedOver.cend() ? given.value() : ToldEvents{growth.count, growth.resets};
        catchUp(told, growth);
        toldCounts.insert(it.key(), told);
        if (given != handedOver.cend())
            heldCounts.insert(it.key(), told.count);
    }
    handedOver.clear();
}

void VadazScript::tellRecordsSince()
{
    QList<quint8> consoles = heldCounts.keys();
    std::sort(consoles.begin(), consoles.end());
    QStringList told;
    for (const quint8 numPKU : std::as_const(consoles)) {
        // Record by record, so that a handler that reads only the newest record reads each one; a handler
        // that asks for the count meanwhile is told the same.
        int first = -1;
        int last = -1;
        tellNewRecords(numPKU, &first, &last);
        heldCounts.remove(numPKU);
        if (first >= 0 && last == first)
            told.append(QStringLiteral("console %1 record %2").arg(int(numPKU)).arg(first));
        else if (first >= 0)
            told.append(QStringLiteral("console %1 records %2-%3").arg(int(numPKU)).arg(first).arg(last));
    }
    if (told.isEmpty())
        return;
    const QString line =
        (handedOverFrom == HeldFrom::ServerStart
             ? QStringLiteral("Scripts: the records the consoles handed over as the server started are told "
                              "to the script files: %1")
             : QStringLiteral("Scripts: the records the consoles stored while a script thread that was given "
                              "up held the scripts are told to the script files loaded again: %1"))
            .arg(told.join(QStringLiteral(", ")));
    qInfo("%s", qUtf8Printable(line));
    scriptLog().write(line, true);
}

const VadazState *VadazScript::valueConsole(ushort numPKU) const
{
    return numPKU <= 0xFF ? console(quint8(numPKU)) : nullptr;
}

VadazPKUnetS *VadazScript::console(uchar numPKU) const
{
    const PkuMap *map = pkuMap;
    return map ? map->value(numPKU, nullptr) : nullptr;
}
