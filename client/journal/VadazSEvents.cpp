/*
 * Keeps a single relay connected, from whichever journal is being read, while the merged index and
 * the registry stay fixed after the first successful attach. Each switch moves the relay first and
 * announces the change afterwards, so listeners that react already read the new source.
 */
#include "VadazSEvents.h"

#include "VadazCEvents.h"
#include "VadazCPKU.h"

VadazSEvents::VadazSEvents(QObject *parent) : QObject(parent) {}

VadazSEvents::~VadazSEvents() = default;

void VadazSEvents::attach(VadazCEvents *mergedIndex, VadazCPKU *consoles)
{
    if (index || registry || !mergedIndex || !consoles)
        return;
    index = mergedIndex;
    registry = consoles;
    connect(consoles, &VadazCPKU::signalUpdateCPKU, this, &VadazSEvents::slotUpdateCPKU);
    follow(mergedIndex);
}

void VadazSEvents::follow(VadazIEvents *journal)
{
    // Dropped before the next connect, so choosing the same journal twice does not relay each
    // change twice.
    disconnect(relay);
    current = journal;
    if (journal)
        relay = connect(journal, &VadazIEvents::signalUpdateEvents, this, &VadazSEvents::signalUpdateEvents);
}

void VadazSEvents::slotUpdateCPKU()
{
    chosenKey = 0;
    follow(index);
    // Listeners here already read the merged index, but the key list is still the old one until
    // signalUpdateCPKU.
    emit signalUpdateEvents(0);
    consoleKeys = registry ? registry->consoles().keys() : QList<quint16>();
    emit signalUpdateCPKU();
}

void VadazSEvents::selectConsole(int position)
{
    if (position <= 0) {
        chosenKey = 0;
        follow(index);
    } else {
        // A position past the list gives key 0: with two keys, position 3 reads entry 2.
        chosenKey = consoleKeys.value(position - 1, 0);
        follow(index ? index->journal(chosenKey) : nullptr);
    }
    emit signalUpdateEvents(0);
}

VadazCPKU *VadazSEvents::consoleRegistry() const
{
    return registry;
}

quint16 VadazSEvents::consoleKeyAt(int row) const
{
    if (chosenKey != 0)
        return chosenKey;
    return index ? index->consoleKeyAt(row) : 0;
}

QString VadazSEvents::descriptionAt(int row) const
{
    if (chosenKey != 0)
        return current ? current->pkuDescription() : QString();
    return index ? index->descriptionAt(row) : QString();
}
