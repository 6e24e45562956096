/*
 * Presents consoles, their devices with readers and the readers themselves as a tree, and keeps
 * the set of reader keys that are switched off. There are no node objects: an index carries its
 * level and its row on each level in the internal id, which index() packs and parent() and data()
 * unpack. update() with a map rebuilds the console rows and the device lists, while the readers
 * are read from the console on each call. setShown changes the set, and saveState and restoreState
 * carry it through a byte array.
 */
#include "BmShowPhotoRD.h"

#include "DeviceIcons.h"
#include "DeviceTexts.h"
#include "VadazPKU.h"

#include <QApplication>
#include <QDataStream>
#include <QIcon>
#include <QStyle>

namespace {

constexpr int columns = 2;
constexpr int iconSize = 24;
constexpr quint8 unknownType = 255;
constexpr int rowBits = 16;
constexpr quint64 rowMask = (quint64(1) << rowBits) - 1;

// Two bits of level and three rows of 16 bits make 50, more than a 32-bit id could hold.
static_assert(sizeof(quintptr) >= sizeof(quint64), "the tree's ids take 50 bits");

QIcon standardIcon(QStyle::StandardPixmap which)
{
    return QApplication::style()->standardIcon(which);
}

} // namespace

BmShowPhotoRD::BmShowPhotoRD(QObject *parent) : QAbstractItemModel(parent) {}

BmShowPhotoRD::~BmShowPhotoRD() = default;

quintptr BmShowPhotoRD::idOf(const Node &node)
{
    // Console row 1, device row 2 and reader row 3 are stored as 1 << 2, 2 << 18 and 3 << 34,
    // above the level in the lowest two bits. A row above 65535 would be cut by the mask.
    return quintptr(quint64(node.level) | (quint64(node.console) & rowMask) << 2 |
                    (quint64(node.device) & rowMask) << (2 + rowBits) |
                    (quint64(node.reader) & rowMask) << (2 + 2 * rowBits));
}

BmShowPhotoRD::Node BmShowPhotoRD::nodeOf(quintptr id)
{
    const auto bits = quint64(id);
    Node node;
    node.level = quint8(bits & 3);
    node.console = int(bits >> 2 & rowMask);
    node.device = int(bits >> (2 + rowBits) & rowMask);
    node.reader = int(bits >> (2 + 2 * rowBits) & rowMask);
    return node;
}

VadazPKU *BmShowPhotoRD::consoleAt(int row) const
{
    return consoleMap.value(consoleKeys.value(row, 0));
}

quint8 BmShowPhotoRD::deviceAt(int consoleRow, int deviceRow) const
{
    const QByteArray devices = readerDevices.value(consoleRow);
    // The addresses are stored as char, which may be signed; the cast brings 200 back from -56.
    return deviceRow >= 0 && deviceRow < devices.size() ? quint8(devices.at(deviceRow)) : 0;
}

QList<quint8> BmShowPhotoRD::readersOf(const VadazPKU *console, quint8 device) const
{
    if (!console || !hasReaders(console->devType.value(device, unknownType)))
        return {};
    return console->devRd.value(device);
}

QModelIndex BmShowPhotoRD::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column < 0 || column >= columns || row >= rowCount(parent))
        return QModelIndex();
    Node node;
    if (!parent.isValid()) {
        node.console = row;
    } else {
        // The child starts from its parent's node and so keeps the rows of its ancestors, which is
        // how parent() can work from the id alone.
        node = nodeOf(parent.internalId());
        if (node.level == ConsoleLevel) {
            node.level = DeviceLevel;
            node.device = row;
        } else {
            node.level = ReaderLevel;
            node.reader = row;
        }
    }
    return createIndex(row, column, idOf(node));
}

QModelIndex BmShowPhotoRD::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return QModelIndex();
    Node node = nodeOf(child.internalId());
    switch (node.level) {
    case DeviceLevel:
        // The rows below the parent's level are set to 0 so that the id equals the one index()
        // gives that node; Qt compares indexes by id too, and a leftover row would make two
        // different parents of one node.
        return createIndex(node.console, 0, idOf({ConsoleLevel, node.console, 0, 0}));
    case ReaderLevel:
        return createIndex(node.device, 0, idOf({DeviceLevel, node.console, node.device, 0}));
    default:
        return QModelIndex();
    }
}

int BmShowPhotoRD::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return int(consoleKeys.size());
    // Children hang on column 0 only, which matches the column that parent() returns.
    if (parent.column() != 0)
        return 0;
    const Node node = nodeOf(parent.internalId());
    switch (node.level) {
    case ConsoleLevel:
        return int(readerDevices.value(node.console).size());
    case DeviceLevel:
        // A console that is gone or a device address of 0 from a row past the list goes through
        // the same lookup; a null console gives no readers.
        return int(readersOf(consoleAt(node.console), deviceAt(node.console, node.device)).size());
    default:
        return 0;
    }
}

int BmShowPhotoRD::columnCount(const QModelIndex &) const
{
    return columns;
}

QVariant BmShowPhotoRD::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    if (section == 0)
        return QStringLiteral("Объект");
    return section == 1 ? QStringLiteral("Описание") : QString();
}

QVariant BmShowPhotoRD::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::DecorationRole))
        return QVariant();
    const Node node = nodeOf(index.internalId());
    const VadazPKU *console = consoleAt(node.console);
    if (!console)
        return QVariant();
    const bool text = role == Qt::DisplayRole;
    const bool first = index.column() == 0;
    switch (node.level) {
    case ConsoleLevel: {
        if (!first)
            return text ? QVariant(console->namePKU) : QVariant();
        if (text)
            return QStringLiteral("[%1/%2] %3")
                .arg(console->pku >> 8)
                .arg(console->pku & 0xFF)
                .arg(consoleTypeText(console->versionPKU));
        // The icon prefers the version in the snapshot and falls back to the stored one while that
        // is 0.
        const quint16 live = console->snapshot().pkuVersion;
        return consoleIcon(live != 0 ? live : console->versionPKU).pixmap(iconSize, iconSize);
    }
    case DeviceLevel: {
        const quint8 device = deviceAt(node.console, node.device);
        if (!first)
            return text ? QVariant(deviceDescription(*console, device)) : QVariant();
        if (text) {
            const auto name = console->typeName.constFind(console->devType.value(device, unknownType));
            return QStringLiteral("[%1] %2").arg(device).arg(
                name != console->typeName.cend() ? name.value() : QStringLiteral("Неизвестный"));
        }
        // The icon takes the type from the snapshot, whereas the text above takes it from devType,
        // so the two can differ.
        return deviceIcon(console->snapshot().deviceTypes.value(device, unknownType))
            .pixmap(iconSize, iconSize);
    }
    case ReaderLevel: {
        const quint8 device = deviceAt(node.console, node.device);
        const quint8 reader = readersOf(console, device).value(node.reader, 0);
        if (first)
            return text ? QVariant(QStringLiteral("Сч %1").arg(reader))
                        : QVariant(QIcon(QStringLiteral(":/icons/Rd")));
        // The description key has the device in the high byte: device 5, reader 2 gives 5 * 256 +
        // 2 = 1282.
        if (text)
            return console->rdDescr.value(quint16(quint16(device) << 8 | reader));
        const bool hidden = excluded.contains(readerKey(console->pku, device, reader));
        return standardIcon(hidden ? QStyle::SP_DialogCancelButton : QStyle::SP_DialogApplyButton);
    }
    default:
        return QVariant();
    }
}

// Collects the reader keys at or below a node. A console takes all its devices, a device only its
// own row, and a reader only its own position within that device, so selecting a higher node acts
// on every reader under it.
QList<quint32> BmShowPhotoRD::keysOf(const Node &node) const
{
    QList<quint32> keys;
    const VadazPKU *console = consoleAt(node.console);
    if (!console)
        return keys;
    const QByteArray devices = readerDevices.value(node.console);
    for (int d = 0; d < devices.size(); ++d) {
        if (node.level != ConsoleLevel && d != node.device)
            continue;
        const auto device = quint8(devices.at(d));
        const QList<quint8> readers = readersOf(console, device);
        for (int r = 0; r < readers.size(); ++r) {
            if (node.level != ReaderLevel || r == node.reader)
                keys.append(readerKey(console->pku, device, readers.at(r)));
        }
    }
    return keys;
}

void BmShowPhotoRD::setShown(const QModelIndexList &selected, bool show)
{
    for (const QModelIndex &index : selected) {
        if (!index.isValid() || index.model() != this || index.column() != 0)
            continue;
        for (const quint32 key : keysOf(nodeOf(index.internalId()))) {
            if (show)
                excluded.remove(key);
            else
                excluded.insert(key);
        }
    }
    // The changed marks can lie on rows far below the selected ones, so the whole tree is laid out
    // again.
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

QByteArray BmShowPhotoRD::saveState() const
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // The count comes first, then each key as 32 bits: three keys take 16 bytes. readState relies
    // on this order and width.
    out << qint32(excluded.size());
    for (const quint32 key : excluded)
        out << qint32(key);
    return bytes;
}

QSet<quint32> BmShowPhotoRD::readState(const QByteArray &state)
{
    QDataStream in(state);
    qint32 count = 0;
    in >> count;
    QSet<quint32> keys;
    // The status check ends the loop at the first failed read, however large the count is. A count
    // of 3 followed by two keys therefore yields an empty set, not the two keys, and an empty
    // array fails on the count itself.
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        qint32 key = 0;
        in >> key;
        if (in.status() == QDataStream::Ok)
            keys.insert(quint32(key));
    }
    if (in.status() != QDataStream::Ok)
        return {};
    return keys;
}

void BmShowPhotoRD::restoreState(const QByteArray &state)
{
    emit layoutAboutToBeChanged();
    excluded = readState(state);
    emit layoutChanged();
}

void BmShowPhotoRD::update(const QMap<quint16, VadazPKU *> &consoles)
{
    beginResetModel();
    consoleMap.clear();
    for (auto it = consoles.cbegin(); it != consoles.cend(); ++it)
        consoleMap.insert(it.key(), it.value());
    // The position in this list is the console's row, and readerDevices below is keyed by that
    // row, so both must be rebuilt together.
    consoleKeys = consoles.keys();
    readerDevices.clear();
    for (int row = 0; row < consoleKeys.size(); ++row) {
        const VadazPKU *console = consoles.value(consoleKeys.at(row));
        // A null console keeps its row but gets no devices, and data() leaves its cells empty.
        if (!console)
            continue;
        QByteArray devices;
        for (auto it = console->devType.cbegin(); it != console->devType.cend(); ++it) {
            if (hasReaders(it.value()))
                devices.append(char(it.key()));
        }
        if (!devices.isEmpty())
            readerDevices.insert(row, devices);
    }
    endResetModel();
}

void BmShowPhotoRD::update()
{
    // Has views read the cells again; the console rows and the device lists stay as the last
    // rebuild left them.
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}
