#include "EventRelayFilter.h"

#include "AccessTables.h"
#include "EventRecord.h"
#include "VadazStatic.h"

EventRelayFilter::EventRelayFilter(const AccessTables &tables, quint8 workstation)
    : group(tables.workstationRelayGroup.value(workstation)), withheld(tables.relayGroupCodes.value(group))
{}

quint32 EventRelayFilter::objectCode(quint8 console, const QByteArray &image)
{
    const EventData record = EventRecord::fromBytes(image).data;
    const quint32 consoleCode = quint32(console) << 16;
    if (record.device == 0)
        return consoleCode;
    const quint32 deviceCode = consoleCode | quint32(record.device) << 8;
    if (record.unit == 0)
        return deviceCode;
    const quint8 kind = VadazStatic::nameTables.eventAttributes.value(record.event, 0);
    const bool relayFlag = (record.flags & EventFlag::RelayUnit) != 0;
    quint32 type = 2;
    if ((kind & EventClass::Loop) != 0 && !relayFlag)
        type = 0;
    else if ((kind & EventClass::Relay) != 0 || relayFlag)
        type = 1;
    return type << 24 | deviceCode | record.unit;
}

bool EventRelayFilter::forwards(quint8 console, const QByteArray &image) const
{
    if (group == 0)
        return true;
    return group != 1 && !withheld.contains(objectCode(console, image));
}
