#include "EventRelayFilter.h"

#include "AccessTables.h"
#include "EventRecord.h"
#include "VadazStatic.h"

EventRelayFilter::EventRelayFilter(const AccessTables &tables, quint8 workstation)
    : group(tables.workstationRelayGroup.value(workstation, allGroup))
{
    if (group != allGroup && group != noneGroup)
        withheld = tables.relayGroupCodes.value(group);
}

bool EventRelayFilter::forwards(quint8 console, const QByteArray &image) const
{
    if (group == allGroup)
        return true;
    if (group == noneGroup)
        return false;
    return !withheld.contains(objectCode(console, image));
}

quint32 EventRelayFilter::objectCode(quint8 console, const QByteArray &image)
{
    const EventRecord record = EventRecord::fromBytes(image);
    const EventData &e = record.data;
    const quint32 consoleCode = quint32(console) << 16;
    if (e.device == 0)
        return consoleCode;
    if (e.unit == 0)
        return consoleCode | quint32(e.device) << 8;
    const quint8 kind = VadazStatic::nameTables.eventAttributes.value(e.event, 0);
    const bool relayUnit = e.flags & EventFlag::RelayUnit;
    quint32 type = 2;
    if ((kind & EventClass::Loop) && !relayUnit)
        type = 0;
    else if ((kind & EventClass::Relay) || relayUnit)
        type = 1;
    return type << 24 | consoleCode | quint32(e.device) << 8 | e.unit;
}
