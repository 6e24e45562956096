/*
 * Shows consoles, devices and their elements as a three-level tree and edits which of them are
 * denied. Each index carries an id from which the ConsoleTree helpers recover the level and the
 * row at each level; codeOf() turns it into the node's code. Every change of the denied set ends
 * in setAccess(), which walks the whole tree, keeps only codes that name a node and rebuilds the
 * sets behind the dimmed icons. data() only looks codes up in those sets, so they must be rebuilt
 * before the views ask again.
 */
#include "BmAccessArm.h"

#include "ConsoleTree.h"
#include "DeviceTexts.h"
#include "MarkIcons.h"

using namespace ConsoleTree;

namespace {

constexpr int columns = 2;

quint32 consoleCode(quint8 console)
{
    // Console 5 gives 0x050000; the top byte stays 0.
    return quint32(console) << 16;
}

quint32 deviceCode(quint8 console, quint8 address)
{
    // Device 3 of console 5 gives 0x050300.
    return consoleCode(console) | quint32(address) << 8;
}

} // namespace

BmAccessArm::BmAccessArm(QObject *parent) : QAbstractItemModel(parent) {}

const VadazData *BmAccessArm::recordOf(quint8 console) const
{
    // Null for a console that is not in the map, and also for one stored there without a record.
    return consoleMap.value(console);
}

void BmAccessArm::update(const ConsoleMap &map)
{
    beginResetModel();
    consoleMap = map;
    consoles = map.keys();
    devices.clear();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // The device addresses are copied here, so a device that joins a record later gets its row
        // at the next call with a map. A console without a record keeps its row but has no
        // devices.
        if (it.value())
            devices.insert(it.key(), it.value()->devType.keys());
    }
    // The consoles and devices must be filled in by now, since setAccess walks them. It gets a
    // copy because it clears deniedCodes before reading its argument; passing the member itself
    // would lose every code.
    setAccess(QSet<quint32>(deniedCodes));
    endResetModel();
}

void BmAccessArm::update()
{
    // A layout change makes the views ask for their data again without a reset, so expanded
    // branches and the selection can stay.
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

void BmAccessArm::setAccess(const QSet<quint32> &codes)
{
    // All five sets are rebuilt from nothing. No signal is sent from here: the callers in this
    // class follow with update() or wrap the call in a reset.
    deniedCodes.clear();
    consoleMixedOut.clear();
    consoleMixedIn.clear();
    deviceMixedOut.clear();
    deviceMixedIn.clear();
    for (const quint8 console : std::as_const(consoles)) {
        const quint32 h = consoleCode(console);
        if (codes.contains(h))
            deniedCodes.insert(h);
        const VadazData *record = recordOf(console);
        for (const quint8 address : devices.value(console)) {
            const quint32 w = deviceCode(console, address);
            if (codes.contains(w)) {
                deniedCodes.insert(w);
                consoleMixedIn.insert(h);
            } else {
                // The "in" sets hold parents with a denied descendant, the "out" sets parents with
                // an allowed one. If device 3 of console 5 is denied and device 4 allowed, the
                // console is in both. A device counts towards its console but not towards itself.
                consoleMixedOut.insert(h);
            }
            const int count = elementCount(record, address);
            for (int row = 0; row < count; ++row) {
                const Element element = elementAt(record, address, row);
                const quint32 code = elementCode(element.type, console, address, element.number);
                if (codes.contains(code)) {
                    deniedCodes.insert(code);
                    consoleMixedIn.insert(h);
                    deviceMixedIn.insert(w);
                } else {
                    consoleMixedOut.insert(h);
                    deviceMixedOut.insert(w);
                }
            }
        }
    }
}

// The index must be valid and belong to this model, as its id is decoded without a check.
quint32 BmAccessArm::codeOf(const QModelIndex &index) const
{
    const quintptr id = index.internalId();
    const quint8 console = consoleAtRow(consoleRow(id));
    switch (levelOf(id)) {
    case ConsoleLevel:
        return consoleCode(console);
    case DeviceLevel:
        return deviceCode(console, deviceAtRow(console, deviceRow(id)));
    default: {
        const quint8 address = deviceAtRow(console, deviceRow(id));
        // An element's row is only its position in the device, so its type and number are read
        // from the record on each call.
        const Element element = elementAt(recordOf(console), address, elementRow(id));
        return elementCode(element.type, console, address, element.number);
    }
    }
}

void BmAccessArm::addElementCodes(quint8 console, quint8 address, QSet<quint32> &codes) const
{
    const VadazData *record = recordOf(console);
    const int count = elementCount(record, address);
    for (int row = 0; row < count; ++row) {
        const Element element = elementAt(record, address, row);
        codes.insert(elementCode(element.type, console, address, element.number));
    }
}

void BmAccessArm::setAllowed(const QModelIndexList &rows, bool allow)
{
    for (const QModelIndex &row : rows) {
        // An index of another model carries an id that means nothing here, so it is skipped before
        // codeOf decodes it.
        if (!row.isValid() || row.model() != this)
            continue;
        if (allow)
            deniedCodes.remove(codeOf(row));
        else
            deniedCodes.insert(codeOf(row));
    }
    // Only the codes of the given nodes have changed, but the marks of their parents depend on
    // them, so all are worked out again.
    setAccess(QSet<quint32>(deniedCodes));
    update();
}

void BmAccessArm::setAllowedAll(const QModelIndexList &rows, bool allow)
{
    // Codes are gathered first and applied in one step. A console selected together with its own
    // device, or a row selected in both columns, adds the same codes only once.
    QSet<quint32> codes;
    for (const QModelIndex &row : rows) {
        if (!row.isValid() || row.model() != this)
            continue;
        const quintptr id = row.internalId();
        const quint8 console = consoleAtRow(consoleRow(id));
        codes.insert(codeOf(row));
        switch (levelOf(id)) {
        case ConsoleLevel:
            for (const quint8 address : devices.value(console)) {
                codes.insert(deviceCode(console, address));
                addElementCodes(console, address, codes);
            }
            break;
        case DeviceLevel:
            addElementCodes(console, deviceAtRow(console, deviceRow(id)), codes);
            break;
        default:
            break;
        }
    }
    if (allow)
        deniedCodes.subtract(codes);
    else
        deniedCodes.unite(codes);
    setAccess(QSet<quint32>(deniedCodes));
    update();
}

QModelIndex BmAccessArm::index(int row, int column, const QModelIndex &parent) const
{
    // hasIndex checks the row and column against rowCount and columnCount, so a position outside
    // the tree gives an invalid index.
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    const std::optional<quintptr> id = childId(parent, row);
    return id ? createIndex(row, column, *id) : QModelIndex();
}

QModelIndex BmAccessArm::parent(const QModelIndex &index) const
{
    const std::optional<Place> place = index.isValid() ? parentPlace(index.internalId()) : std::nullopt;
    // Parents are given in column 0, which matches rowCount: cells in other columns have no
    // children.
    return place ? createIndex(place->row, 0, place->id) : QModelIndex();
}

int BmAccessArm::rowCount(const QModelIndex &parent) const
{
    if (parent.column() > 0)
        return 0;
    if (!parent.isValid())
        return int(consoles.size());
    const quintptr id = parent.internalId();
    const quint8 console = consoleAtRow(consoleRow(id));
    switch (levelOf(id)) {
    case ConsoleLevel:
        // Devices beyond maxDeviceRows get no row, yet they still count in their console's marks.
        return int(qMin<qsizetype>(devices.value(console).size(), maxDeviceRows));
    case DeviceLevel:
        return elementCount(recordOf(console), deviceAtRow(console, deviceRow(id)));
    default:
        return 0;
    }
}

int BmAccessArm::columnCount(const QModelIndex &) const
{
    return columns;
}

QVariant BmAccessArm::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case 0:
        return QStringLiteral("Прибор");
    case 1:
        return QStringLiteral("Трансляция, описание");
    default:
        return QString();
    }
}

QVariant BmAccessArm::stateIcon(quint32 code, int level) const
{
    const bool isDenied = deniedCodes.contains(code);
    if (level == ElementLevel)
        return MarkIcons::mark(!isDenied);
    const QSet<quint32> &mixedOut = level == ConsoleLevel ? consoleMixedOut : deviceMixedOut;
    const QSet<quint32> &mixedIn = level == ConsoleLevel ? consoleMixedIn : deviceMixedIn;
    // A node is dimmed when a descendant differs from it: a denied one looks for allowed
    // descendants, an allowed one for denied. If console 5 is denied but its device 3 is allowed,
    // the console shows a dimmed denied mark.
    const bool mixed = isDenied ? mixedOut.contains(code) : mixedIn.contains(code);
    return MarkIcons::markPixmap(!isDenied, mixed);
}

QVariant BmAccessArm::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::DecorationRole))
        return QVariant();
    const quintptr id = index.internalId();
    const int column = index.column();
    const bool decoration = role == Qt::DecorationRole;
    const quint8 console = consoleAtRow(consoleRow(id));
    const VadazData *record = recordOf(console);
    const quint32 code = codeOf(index);
    // The second column shows the access mark at every level; the pictures below belong to the
    // first column.
    if (decoration && column == 1)
        return stateIcon(code, levelOf(id));

    switch (levelOf(id)) {
    case ConsoleLevel:
        if (decoration)
            return consolePicture(record);
        if (column == 0)
            return consoleLabel(console, record);
        return record ? record->namePKU : QString();
    case DeviceLevel: {
        // The cast keeps the low byte: 0x050300 shifted by 8 is 0x0503, which gives address 3.
        const auto address = quint8(code >> 8);
        if (decoration)
            return devicePicture(record, address);
        if (column == 1)
            return record ? deviceDescription(*record, console, address) : QString();
        return deviceLabel(record, address);
    }
    default: {
        // Element code 0x01050307 splits into type 1 here and key 0x0307 below, that is address 3
        // and number 7. The console is not part of the key, since the record already belongs to
        // one console.
        const int type = int(code >> 24);
        if (decoration)
            return elementIcon(type);
        if (!record)
            return QString();
        const auto key = quint16(code & 0xFFFF);
        return column == 0 ? elementLabel(*record, type, key) : elementDescription(*record, type, key);
    }
    }
}
