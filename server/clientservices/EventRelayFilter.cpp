/*
 * Decides which journal records a workstation may see, from its relay group. The constructor
 * copies the group's withheld codes, so a filter keeps its view when the tables change later.
 * forwards reduces a record to an object code and looks it up in that set; viewDigest hashes the
 * part of the set that concerns one console.
 */
#include "EventRelayFilter.h"

#include "AccessTables.h"
#include "EventRecord.h"
#include "VadazStatic.h"

#include <QCryptographicHash>
#include <QtEndian>

#include <algorithm>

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
    // Type 2 is the fallback. A loop event flagged RelayUnit skips the first branch and becomes 1.
    quint32 type = 2;
    if ((kind & EventClass::Loop) && !relayUnit)
        type = 0;
    else if ((kind & EventClass::Relay) || relayUnit)
        type = 1;
    // Type 1, console 2, device 3, unit 4 give 0x01020304.
    return type << 24 | consoleCode | quint32(e.device) << 8 | e.unit;
}

qint64 EventRelayFilter::viewDigest(quint8 console) const
{
    if (group == allGroup)
        return 0;
    QList<quint32> codes;
    if (group != noneGroup) {
        for (const quint32 code : withheld) {
            // The cast drops the type byte: 0x01020304 >> 16 is 0x0102, leaving console 2.
            if (quint8(code >> 16) == console)
                codes.append(code);
        }
        // A group that withholds nothing of this console shows all of it.
        if (codes.isEmpty())
            return 0;
        // A QSet has no fixed iteration order; unsorted, equal sets could hash differently.
        std::sort(codes.begin(), codes.end());
    }
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(QByteArrayView(group == noneGroup ? "none" : "withheld"));
    for (const quint32 code : std::as_const(codes)) {
        char bytes[4];
        qToBigEndian(code, bytes);
        hash.addData(QByteArrayView(bytes, 4));
    }
    // Keeps the first 8 of SHA-1's 20 bytes.
    const qint64 digest = qFromBigEndian<qint64>(hash.resultView().constData());
    // 0 says "everything".
    return digest != 0 ? digest : 1;
}
