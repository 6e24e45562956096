/*
 * Serves consoles, their devices and the devices' relays and readers to Qt views as a tree, and
 * edits one control bit per relay or reader. Rows are packed into the internal id and resolved
 * again at each call: the device through the lists of rebuildLists(), the relay or reader through
 * elementAt(), which reads the console record. Relays and readers share one run of rows but keep
 * their rights in two separate maps, so code that reads or writes a right first picks the map by
 * element kind. Edits go through applyMode(), while the console and device pictures come from the
 * last updateMarks().
 */
#include "BmAccessOperatorRl.h"

#include "ConsoleTree.h"
#include "DeviceTexts.h"

using ConsoleTree::consoleLabel;
using ConsoleTree::consolePicture;

namespace {

// Stored in the low two bits of an id; the row fields start above them.
enum Level
{
    ConsoleLevel = 0,
    DeviceLevel = 1,
    ElementLevel = 2
};
constexpr int columns = 2;
constexpr quint8 controlBit = 1;

// A console id holds its row in bits 24-31, a device id its own row in bits 16-23, an element id its own
// row in bits 2-15.
Level levelOf(quintptr id)
{
    return Level(id & 0x3);
}
quintptr consoleId(int row)
{
    return quintptr(row) << 24;
}
quintptr deviceId(quintptr console, int row)
{
    // A device row fits its 8 bits because a console's devices have distinct quint8 addresses, at
    // most 256. Console row 1 and device row 2 give 0x01020001.
    return (console & 0xFF000000u) | quintptr(row & 0xFF) << 16 | DeviceLevel;
}
quintptr elementId(quintptr device, int row)
{
    // The low 16 bits of the device id, which hold its level, are replaced by the element row and
    // level. Row 3 under 0x01020001 gives 0x01020000 | (12 + 2) = 0x0102000E.
    return (device & ~quintptr(0xFFFF)) | ((quintptr(row) * 4 + ElementLevel) & 0xFFFF);
}
int consoleRow(quintptr id)
{
    return int((id >> 24) & 0xFF);
}
int deviceRow(quintptr id)
{
    return int((id >> 16) & 0xFF);
}
int elementRow(quintptr id)
{
    // Masking first drops the console and device rows, and the shift then drops the level:
    // 0x0102000E gives 0x000E >> 2 = 3.
    return int((id & 0xFFFF) >> 2);
}

// Address 3 and number 5 give 0x0305. A relay and a reader of one device can have the same key,
// which is why their rights and descriptions are kept in separate maps.
quint16 objectKey(quint8 address, quint8 number)
{
    return quint16(quint16(address) << 8 | number);
}

} // namespace

BmAccessOperatorRl::BmAccessOperatorRl(QObject *parent) : RightsTree(parent) {}

// Takes the devices worth listing from the records. It has to run again when devices are added or
// removed, or when a device gains its first relay, since deviceAt() works on this copy.
void BmAccessOperatorRl::rebuildLists()
{
    devices.clear();
    for (auto it = consoleMap.cbegin(); it != consoleMap.cend(); ++it) {
        const VadazData *record = it.value();
        if (!record)
            continue;
        QList<quint8> shown;
        for (auto device = record->devType.cbegin(); device != record->devType.cend(); ++device) {
            // A device of a reader type is listed even when it has no readers yet; it then simply
            // has no children.
            if (!record->devRl.value(device.key()).isEmpty() || hasReaders(device.value()))
                shown.append(device.key());
        }
        // A console with nothing to show gets no entry, so its row count comes out as 0.
        if (!shown.isEmpty())
            devices.insert(it.key(), shown);
    }
}

// Reader numbers stored for a device of another type are ignored, so the rows, the marks and the
// edits all leave them out.
QList<quint8> BmAccessOperatorRl::readersOf(const VadazData &record, quint8 address) const
{
    return hasReaders(record.devType.value(address)) ? record.devRd.value(address) : QList<quint8>();
}

// Maps a row to its relay or reader, relays first. With 2 relays and 3 readers, row 1 is the
// second relay and row 3 is the second reader (3 - 2 = 1). A row past the end, a negative row or a
// missing record gives an Element with valid false.
BmAccessOperatorRl::Element BmAccessOperatorRl::elementAt(quint8 console, quint8 address, int row) const
{
    const VadazData *record = recordOf(console);
    if (!record || row < 0)
        return Element();
    const QList<quint8> relays = record->devRl.value(address);
    if (row < relays.size())
        return {true, false, objectKey(address, relays.at(row))};
    const QList<quint8> readers = readersOf(*record, address);
    const int r = row - int(relays.size());
    if (r < readers.size())
        return {true, true, objectKey(address, readers.at(r))};
    return Element();
}

// Must count the same two lists that elementAt() walks, because rowCount() and changeDevice() take
// every row below this count as existing.
int BmAccessOperatorRl::elementCount(quint8 console, quint8 address) const
{
    const VadazData *record = recordOf(console);
    if (!record)
        return 0;
    return int(record->devRl.value(address).size() + readersOf(*record, address).size());
}

// Sums the control bytes of the current level per device and merges them into the console's marks.
// data() only looks the results up, so after a change of rights or level the pictures stay as they
// were until this runs.
void BmAccessOperatorRl::updateMarks()
{
    consoleMarks.clear();
    deviceMarks.clear();
    for (auto it = consoleMap.cbegin(); it != consoleMap.cend(); ++it) {
        const quint8 console = it.key();
        // The entry is made before the checks, so each console in the map has one even when it is
        // skipped.
        Marks &consoleMark = consoleMarks[console];
        const quint16 outer = rightsKey(level, console);
        const VadazData *record = it.value();
        const auto relays = relayRights.constFind(outer);
        const auto readers = readerRights.constFind(outer);
        // A console is skipped only when both maps lack it. If just one has an entry, the elements
        // of the other kind still count, as 0.
        if (level == noLevel || !record || (relays == relayRights.cend() && readers == readerRights.cend()))
            continue;
        // This walks all devices of the record, not just the listed ones. A device without relays
        // or readers contributes a Marks to which nothing was added.
        for (auto device = record->devType.cbegin(); device != record->devType.cend(); ++device) {
            const quint8 address = device.key();
            Marks mark;
            // The iterator may be the end of the map here, so it is tested before it is
            // dereferenced.
            for (const quint8 relay : record->devRl.value(address))
                mark.add(relays == relayRights.cend() ? 0 : quint8(relays->value(objectKey(address, relay), 0)));
            for (const quint8 reader : readersOf(*record, address))
                mark.add(readers == readerRights.cend() ? 0 : quint8(readers->value(objectKey(address, reader), 0)));
            deviceMarks.insert(quint16(quint16(console) << 8 | address), mark);
            consoleMark.add(mark);
        }
    }
}

// Walks the rows as the tree numbers them, so a device's edit reaches the same elements that are
// shown under it. Changing rights does not alter the record, so the count stays valid during the
// loop.
void BmAccessOperatorRl::changeDevice(quint8 console, quint8 address, quint8 set, quint8 clear)
{
    const quint16 outer = rightsKey(level, console);
    const int count = elementCount(console, address);
    for (int row = 0; row < count; ++row) {
        const Element element = elementAt(console, address, row);
        changeRights(element.reader ? readerRights : relayRights, outer, element.key, set, clear);
    }
}

void BmAccessOperatorRl::applyMode(const QModelIndex &node, int mode)
{
    if (mode != AllowControl && mode != DenyControl)
        return;
    // Exactly one of set and clear holds the bit, since other modes have already returned.
    const quint8 set = mode == AllowControl ? controlBit : 0;
    const quint8 clear = mode == DenyControl ? controlBit : 0;
    const quintptr id = node.internalId();
    const quint8 console = consoleAtRow(consoleRow(id));
    switch (levelOf(id)) {
    case ConsoleLevel:
        for (const quint8 address : devices.value(console))
            changeDevice(console, address, set, clear);
        break;
    case DeviceLevel:
        changeDevice(console, deviceAt(console, deviceRow(id)), set, clear);
        break;
    default: {
        const Element element = elementAt(console, deviceAt(console, deviceRow(id)), elementRow(id));
        // A row that no longer resolves has key 0 and must not be written to the rights.
        if (element.valid)
            changeRights(element.reader ? readerRights : relayRights, rightsKey(level, console), element.key,
                         set, clear);
        break;
    }
    }
}

QModelIndex BmAccessOperatorRl::index(int row, int column, const QModelIndex &parent) const
{
    // Rejects rows and columns outside rowCount() and columnCount() before they are packed into an
    // id.
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    if (!parent.isValid())
        return createIndex(row, column, consoleId(row));
    switch (levelOf(parent.internalId())) {
    case ConsoleLevel:
        return createIndex(row, column, deviceId(parent.internalId(), row));
    case DeviceLevel:
        return createIndex(row, column, elementId(parent.internalId(), row));
    default:
        return QModelIndex();
    }
}

QModelIndex BmAccessOperatorRl::parent(const QModelIndex &index) const
{
    if (!index.isValid())
        return QModelIndex();
    const quintptr id = index.internalId();
    switch (levelOf(id)) {
    case DeviceLevel:
        return createIndex(consoleRow(id), 0, consoleId(consoleRow(id)));
    case ElementLevel:
        // Rebuilds the id index() gave the device, so both compare equal: 0x0102000E becomes
        // 0x01020000 | 1 = 0x01020001.
        return createIndex(deviceRow(id), 0, (id & ~quintptr(0xFFFF)) | DeviceLevel);
    default:
        return QModelIndex();
    }
}

int BmAccessOperatorRl::rowCount(const QModelIndex &parent) const
{
    // Only column 0 has children, matching the column 0 that parent() returns.
    if (parent.column() > 0)
        return 0;
    if (!parent.isValid())
        return int(consoles.size());
    const quintptr id = parent.internalId();
    const quint8 console = consoleAtRow(consoleRow(id));
    if (!recordOf(console))
        return 0;
    switch (levelOf(id)) {
    case ConsoleLevel:
        return int(devices.value(console).size());
    case DeviceLevel:
        return elementCount(console, deviceAt(console, deviceRow(id)));
    default:
        return 0;
    }
}

int BmAccessOperatorRl::columnCount(const QModelIndex &) const
{
    return columns;
}

QVariant BmAccessOperatorRl::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case 0:
        return QStringLiteral("Объект");
    case 1:
        return QStringLiteral("Управление/Описание");
    default:
        return QString();
    }
}

QVariant BmAccessOperatorRl::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::DecorationRole))
        return QVariant();
    const quintptr id = index.internalId();
    const bool decoration = role == Qt::DecorationRole;
    const bool first = index.column() == 0;
    const quint8 console = consoleAtRow(consoleRow(id));
    const VadazData *record = recordOf(console);

    switch (levelOf(id)) {
    case ConsoleLevel: {
        if (first)
            return decoration ? QVariant(consolePicture(record)) : QVariant(consoleLabel(console, record));
        const auto found = consoleMarks.constFind(console);
        // Unlike a column with rights alone, this one carries both the picture of the control
        // right and the description text.
        return decoration ? markOf(found == consoleMarks.cend() ? nullptr : &*found, controlBit)
                          : QVariant(record ? record->namePKU : QString());
    }
    case DeviceLevel: {
        const quint8 address = deviceAt(console, deviceRow(id));
        if (first) {
            return decoration ? QVariant(ConsoleTree::devicePicture(record, address))
                              : QVariant(ConsoleTree::deviceLabel(record, address));
        }
        // The key must be built as in updateMarks(): console 2 and address 5 give 0x0205.
        const auto found = deviceMarks.constFind(quint16(quint16(console) << 8 | address));
        if (decoration)
            return markOf(found == deviceMarks.cend() ? nullptr : &*found, controlBit);
        return record ? deviceDescription(*record, console, address) : QString();
    }
    default: {
        const Element element = elementAt(console, deviceAt(console, deviceRow(id)), elementRow(id));
        // The record may have lost elements since the view got its index, so the row is checked
        // again before use.
        if (!element.valid || !record)
            return QVariant();
        if (first) {
            if (decoration)
                return ConsoleTree::elementIcon(element.reader ? ConsoleTree::Reader : ConsoleTree::Relay);
            // The low byte of the key is the relay or reader number; the device address in the
            // high byte is already shown by the parent row.
            return (element.reader ? QStringLiteral("Сч %1") : QStringLiteral("Рл %1")).arg(element.key & 0xFF);
        }
        if (decoration)
            return rightOf(rightsByte(element.reader ? readerRights : relayRights, console, element.key), controlBit);
        return element.reader ? record->rdDescr.value(element.key) : record->rlDescr.value(element.key);
    }
    }
}
