#include "VadazScript.h"

#include "VadazPKUnetS.h"

#include <QJSEngine>

VadazScript::VadazScript(QObject *parent) : ScriptObject(parent) {}

VadazScript::~VadazScript()
{
    stopScripts();
}

void VadazScript::setConsoleMap(const PkuMap *map)
{
    if (!pkuMap)
        pkuMap = map;
}

void VadazScript::addEngine(QJSEngine *engine)
{
    QMutexLocker lock(&engineLock);
    engineSet.insert(engine);
    if (interrupted)
        engine->setInterrupted(true);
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
    // Deleting an engine deletes its notifier objects, its QObject children.
    qDeleteAll(gone);
}

void VadazScript::interruptScripts()
{
    QMutexLocker lock(&engineLock);
    interrupted = true;
    for (QJSEngine *engine : std::as_const(engineSet))
        engine->setInterrupted(true);
}

// --- Journals and measurements

void VadazScript::slotUpdateEvents(ushort pkuNum)
{
    VadazPKUnetS *pku = pkuNum <= 0xFF ? console(quint8(pkuNum)) : nullptr;
    if (pku)
        emit signalNewEvent(pkuNum, pku->events.count());
}

const VadazState *VadazScript::valueConsole(ushort numPKU) const
{
    return numPKU <= 0xFF ? console(quint8(numPKU)) : nullptr;
}

VadazPKUnetS *VadazScript::console(uchar numPKU) const
{
    return pkuMap ? pkuMap->value(numPKU, nullptr) : nullptr;
}
