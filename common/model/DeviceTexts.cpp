/*
 * Turns a console's addresses, partitions and state codes into the texts users see, mainly by
 * read-only lookups in the configuration record and the shared name tables, so that a missing key
 * gives an empty text or 0.
 */
#include "DeviceTexts.h"

#include "VadazState.h"
#include "VadazStatic.h"

QString deviceDescription(const VadazState &console, quint8 address)
{
    return deviceDescription(console, console.pku, address);
}

QString deviceDescription(const VadazData &record, quint16 console, quint8 address)
{
    // The number splits into its two bytes: console 0x0203 reads as "ПКУ 2/3".
    if (address == 0)
        return QStringLiteral("ПКУ %1/%2").arg(console >> 8).arg(console & 0xFF);
    return record.devDescr.value(address);
}

QString partDescription(const VadazData &record, quint16 partition)
{
    const auto name = record.partName.constFind(partition);
    if (name != record.partName.cend())
        return name.value();
    return record.gpartName.value(partition);
}

QString consoleTypeText(quint16 version)
{
    return version < 200 ? QStringLiteral("В3000") : QStringLiteral("В3000М");
}

quint16 partitionOf(const VadazData &record, PartitionOf kind, quint16 object)
{
    switch (kind) {
    case PartitionOf::Zone:
        return record.shPart.value(object, 0);
    case PartitionOf::Output:
        return record.exPart.value(object, 0);
    case PartitionOf::Device:
        // The bound keeps the cast from wrapping: without it object 0x0105 would be looked up as
        // device 5.
        return object <= 0xFF ? record.devPart.value(quint8(object), 0) : 0;
    }
    return 0;
}

QString stateCodeText(quint8 code)
{
    const NameTables &tables = VadazStatic::nameTables;
    // An entry that is present wins even when its text is empty.
    const auto state = tables.stateTexts.constFind(code);
    if (state != tables.stateTexts.cend())
        return state.value();
    return tables.eventTexts.value(code);
}

QString stateText(const QMap<quint16, quint8> &states, quint16 object)
{
    return stateCodeText(states.value(object, 0));
}

QString firstLine(const QString &text)
{
    return text.section(QLatin1Char('\n'), 0, 0);
}
