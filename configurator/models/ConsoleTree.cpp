/*
 * Turns rows into packed ids and back, and reads a console's record for what the nodes show. A
 * tree model goes down with childId and up with parentPlace; both need the id alone, so no node
 * objects are stored. For a device, elementCount and elementAt must agree on the same three lists
 * in the same order, or rows would show the wrong element. The text and picture functions accept a
 * missing record or type and fall back to a default, while the element functions need a record.
 */
#include "ConsoleTree.h"

#include "DeviceIcons.h"
#include "DeviceTexts.h"

#include <QPixmap>

namespace ConsoleTree {

std::optional<quintptr> childId(const QModelIndex &parent, int row)
{
    // The row is packed without a check, so it must already lie within the limits of its level: an
    // element row of 1024 would spill into the bits of the device row.
    if (!parent.isValid())
        return consoleId(row);
    switch (levelOf(parent.internalId())) {
    case ConsoleLevel:
        return deviceId(parent.internalId(), row);
    case DeviceLevel:
        return elementId(parent.internalId(), row);
    default:
        return std::nullopt;
    }
}

std::optional<Place> parentPlace(quintptr id)
{
    // The id carries the rows of all its ancestors. Console row 1, device row 2, element row 3
    // gives 1048576 + 8192 + 12 + 2 = 1056782; its parent is row 2 with the id 1048576 + 8192 + 1
    // = 1056769.
    switch (levelOf(id)) {
    case DeviceLevel:
        return Place{consoleRow(id), consoleId(consoleRow(id))};
    case ElementLevel:
        return Place{deviceRow(id), deviceId(id, deviceRow(id))};
    default:
        return std::nullopt;
    }
}

Element elementAt(const VadazData *record, quint8 address, int row)
{
    if (!record || row < 0)
        return Element();
    // The row is reduced by the length of each list it passes. With 3 zones and 2 relays, row 4 is
    // past the zones, becomes 1 and picks the second relay; row 5 becomes 2, then 0, and picks the
    // first reader.
    int e = row;
    const QList<quint8> zones = record->devSh.value(address);
    if (e < zones.size())
        return {Zone, zones.at(e)};
    e -= int(zones.size());
    const QList<quint8> relays = record->devRl.value(address);
    if (e < relays.size())
        return {Relay, relays.at(e)};
    e -= int(relays.size());
    const QList<quint8> readers = record->devRd.value(address);
    if (e < readers.size())
        return {Reader, readers.at(e)};
    return Element();
}

int elementCount(const VadazData *record, quint8 address)
{
    if (!record)
        return 0;
    const qsizetype count = record->devSh.value(address).size() + record->devRl.value(address).size() +
                            record->devRd.value(address).size();
    // With the cap the highest row is 1023, the largest value the ten row bits of an element id
    // can hold.
    return int(qMin<qsizetype>(count, maxElementRows));
}

namespace {

constexpr int iconSide = 24;
constexpr quint8 unknownType = 255;

} // namespace

QString consoleLabel(quint8 console, const VadazData *record)
{
    // A console without a record is labelled as version 0.
    return QStringLiteral("[%1] %2").arg(console).arg(consoleTypeText(record ? record->versionPKU : 0));
}

QString deviceLabel(const VadazData *record, quint8 address)
{
    // The presence of the type is tested on its own because value() returns 0 for a missing
    // address, which would pass for a device of type 0.
    const bool typed = record && record->devType.contains(address);
    const QString name = typed ? record->typeName.value(record->devType.value(address)) : QString();
    // The name is inserted last, so a "%1" inside it is not taken for a placeholder.
    return QStringLiteral("[%1] %2").arg(address).arg(name.isEmpty() ? QStringLiteral("Неизвестный") : name);
}

QPixmap devicePicture(const VadazData *record, quint8 address)
{
    const bool typed = record && record->devType.contains(address);
    return deviceIcon(typed ? record->devType.value(address) : unknownType).pixmap(iconSide, iconSide);
}

QPixmap consolePicture(const VadazData *record)
{
    return consoleIcon(record ? record->versionPKU : 0).pixmap(iconSide, iconSide);
}

QString elementLabel(const VadazData &record, int type, quint16 key)
{
    // The label shows the low byte of the key, while the partition is looked up by the whole key:
    // key 517 (0x0205) reads "ШС 5".
    const auto number = quint8(key);
    switch (type) {
    case Zone: {
        const QString label = QStringLiteral("ШС %1").arg(number);
        const quint16 partition = partitionOf(record, PartitionOf::Zone, key);
        return partition ? label + QStringLiteral(" (%1)").arg(partition) : label;
    }
    case Relay:
        return QStringLiteral("Рл %1").arg(number);
    // Any type other than Zone and Relay ends up here, NoElement included, so callers sort that
    // one out first.
    default:
        return QStringLiteral("Сч %1").arg(number);
    }
}

QString elementDescription(const VadazData &record, int type, quint16 key)
{
    switch (type) {
    case Zone: {
        const QString description = record.shDescr.value(key);
        const quint16 partition = partitionOf(record, PartitionOf::Zone, key);
        // The partition number 0 means the zone belongs to none, and the description then stands
        // alone.
        return partition ? description + QStringLiteral(" (%1)").arg(partDescription(record, partition))
                         : description;
    }
    case Relay:
        return record.rlDescr.value(key);
    default:
        return record.rdDescr.value(key);
    }
}

QIcon elementIcon(int type)
{
    switch (type) {
    case Zone:
        return QIcon(QStringLiteral(":/icons/Sh.png"));
    case Relay:
        return QIcon(QStringLiteral(":/icons/Rl.png"));
    default:
        return QIcon(QStringLiteral(":/icons/Rd.png"));
    }
}

} // namespace ConsoleTree
