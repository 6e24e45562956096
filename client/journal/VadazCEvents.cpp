/*
 * Supplies the merged index with its event-specific file names and scan policy at construction;
 * after that, row reads pass a VadazEvents getter to the base, and both slots hand over to its
 * merge or rebuild.
 */
#include "VadazCEvents.h"

VadazCEvents::VadazCEvents()
{
    Policy events;
    events.announceUnchanged = true;
    // The alarm index differs here: its scan goes on past a console that lost records.
    events.stopAtShrink = true;
    openIndex(QStringLiteral("NumPKU.bin"), QStringLiteral("NumData.bin"), QStringLiteral("NumDPKU.bin"),
              events);
}

VadazCEvents::~VadazCEvents() = default;

QString VadazCEvents::eventUser(int i)
{
    return at(i, QString(), &VadazEvents::eventUser);
}

QString VadazCEvents::zoneText(int i)
{
    return at(i, QString(), &VadazEvents::zoneText);
}

void VadazCEvents::locateRows(const int *rows, int n, VadazEvents **journals, int *records)
{
    locateBlock(rows, n, journals, records);
}

void VadazCEvents::slotUpdateEvents(ushort key)
{
    mergeNew(key);
}

void VadazCEvents::reorder()
{
    rebuild();
}
