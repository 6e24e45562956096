/*
 * Shows servers, their consoles and the consoles' devices as a three-level tree. An index carries
 * its whole path packed into the internal id, so there are no node objects to own: nodeOf unpacks
 * the id and looks the rows up in the lists, and data hands the result to the function of that
 * level. slotlUpdateCPKU rebuilds the lists from the registry and connects the consoles, whose
 * signals then repaint state cells or remap one console's rows. Live states are read from the
 * console's snapshot when a cell is asked for.
 */
#include "bmDevice.h"

#include "DeviceIcons.h"
#include "DeviceTexts.h"
#include "DisplayLookups.h"
#include "VadazCPKU.h"
#include "VadazClient.h"
#include "VadazPKU.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QStyle>

namespace {

constexpr int deviceColumns = 6;
constexpr int tamperColumn = 4;
constexpr int supplyColumn = 5;
constexpr int iconSize = 24;
// A type of 255 means no device at the address, be it in the configuration or in the console's
// report.
constexpr quint8 noDevice = 255;

constexpr quint32 levelOf(quintptr id)
{
    // The two lowest bits of an id hold the level: 0 a server, 1 a console, 2 a device.
    return quint32(id) & 3u;
}

// The tamper (column 4) or supply (column 5) byte of a state word: its state name, or its colours.
QVariant stateWordCell(const QMap<quint8, quint16> &words, quint8 address, int column, int role)
{
    // Selector 1 takes the tamper byte of the word and 2 the supply byte. In the colour byte the
    // low nibble is the background and the high one the text, so 0x1F means text code 1 on
    // background code 15.
    const int selector = column == tamperColumn ? 1 : 2;
    if (role == Qt::DisplayRole)
        return deviceStateName(words, address, selector);
    const quint8 colours = stateColorByte(deviceWordByte(words, address, quint8(selector)));
    if (role == Qt::BackgroundRole)
        return stateColor(colours & 0x0F, Qt::transparent);
    return stateColor(colours >> 4, Qt::black);
}

// The icon at the tree's picture size; an icon drawn smaller (the style's) sits centred in it.
QPixmap iconPixmap(const QIcon &icon)
{
    QPixmap picture(iconSize, iconSize);
    // A new pixmap's content is undefined, so without the fill the area around a smaller icon
    // could show stray pixels.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    icon.paint(&painter, picture.rect());
    return picture;
}

} // namespace

bmDevice::bmDevice(QObject *parent) : QAbstractItemModel(parent) {}

bmDevice::~bmDevice() = default;

void bmDevice::setClients(const QMap<quint8, VadazClient *> *connections)
{
    beginResetModel();
    clients = connections;
    // The server rows are a copy of the map's keys in ascending order, so a row keeps its server
    // until the next reset even if the map changes meanwhile.
    servers = clients ? clients->keys() : QList<quint8>();
    endResetModel();
}

void bmDevice::setRegistry(VadazCPKU *consoles)
{
    // Nothing is rebuilt here; the consoles appear with the next slotlUpdateCPKU.
    consoleRegistry = consoles;
}

QModelIndex bmDevice::index(int row, int column, const QModelIndex &parent) const
{
    // hasIndex checks against rowCount and columnCount, so a row past the lists, or a parent in a
    // column other than 0, is refused.
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    if (!parent.isValid())
        return createIndex(row, column, quintptr(quint32(row) * 4));
    const quint32 level = levelOf(parent.internalId());
    if (level == DeviceLevel)
        return QModelIndex();
    // The parent's id moves up by 10 bits to make room for 8 bits of row and 2 of level. Server
    // row 1 has id 4; its console row 2 has 4 * 1024 + 2 * 4 + 1 = 4105; that console's device row
    // 3 has 4105 * 1024 + 3 * 4 + 2 = 4203534. The path takes 30 bits, with row numbers below 256.
    const quint32 id = (quint32(parent.internalId()) << 10) + (quint32(row) & 0xFF) * 4 + level + 1;
    return createIndex(row, column, quintptr(id));
}

QModelIndex bmDevice::parent(const QModelIndex &child) const
{
    if (!child.isValid() || levelOf(child.internalId()) == ServerLevel)
        return QModelIndex();
    // Dropping the lowest 10 bits gives back the parent's id, and the 8 bits above its level bits
    // are its row: 4203534 >> 10 = 4105, with row (4203534 >> 12) & 0xFF = 2.
    const quint32 id = quint32(child.internalId());
    return createIndex(int((id >> 12) & 0xFF), 0, quintptr(id >> 10));
}

int bmDevice::rowCount(const QModelIndex &parent) const
{
    // Children hang under column 0 only, the usual Qt tree convention, which parent keeps to as
    // well.
    if (parent.column() > 0)
        return 0;
    if (!parent.isValid())
        return int(servers.size());
    const Node node = nodeOf(parent);
    switch (node.level) {
    case ServerLevel:
        return int(consolesByServer.value(node.server).size());
    case ConsoleLevel:
        // A console whose object is gone shows no devices, even while its addresses are still
        // listed.
        return node.console ? int(addressLists.value(node.key).size()) : 0;
    default:
        return 0;
    }
}

int bmDevice::columnCount(const QModelIndex &) const
{
    return deviceColumns;
}

bmDevice::Node bmDevice::nodeOf(const QModelIndex &index) const
{
    Node node;
    // The id layout is this model's own, so an index of another model, such as a proxy's, must not
    // be unpacked.
    if (!index.isValid() || index.model() != this)
        return node;
    const quint32 id = quint32(index.internalId());
    node.level = int(levelOf(id));
    int serverRow = index.row();
    int consoleRow = -1;
    // The index's own row is the last step of the path; the rows above it come from the id. For
    // device id 4203534 the server row is id >> 22 = 1 and the console row (id >> 12) & 0xFF = 2.
    if (node.level == ConsoleLevel) {
        serverRow = int(id >> 12);
        consoleRow = index.row();
    } else if (node.level == DeviceLevel) {
        serverRow = int(id >> 22);
        consoleRow = int((id >> 12) & 0xFF);
    }
    node.server = servers.value(serverRow, 0);
    if (node.level == ServerLevel)
        return node;
    const QByteArray numbers = consolesByServer.value(node.server);
    // Console numbers are stored as bytes, and quint8 undoes the sign of char: 200 could otherwise
    // come out negative and spoil the key.
    const quint8 number = consoleRow >= 0 && consoleRow < numbers.size() ? quint8(numbers.at(consoleRow)) : 0;
    node.key = quint16(quint16(node.server) << 8 | number);
    node.console = consoleMap.value(node.key);
    if (node.level == DeviceLevel)
        node.address = addressLists.value(node.key).value(index.row(), 0);
    return node;
}

bmDevice::Object bmDevice::objectAt(const QModelIndex &index) const
{
    const Node node = nodeOf(index);
    Object object;
    object.level = node.level;
    object.server = node.server;
    if (node.level >= ConsoleLevel)
        object.console = quint8(node.key & 0xFF);
    if (node.level == DeviceLevel)
        object.address = node.address;
    return object;
}

QVariant bmDevice::data(const QModelIndex &index, int role) const
{
    const Node node = nodeOf(index);
    // consoleData and deviceData use the console without checking it, so a node whose console
    // object is gone stops here.
    if (node.level < 0 || (node.level != ServerLevel && !node.console))
        return QVariant();
    const int column = index.column();
    if (role == Qt::TextAlignmentRole)
        return column == tamperColumn || column == supplyColumn ? QVariant(int(Qt::AlignCenter)) : QVariant();
    // Past this filter only four roles remain, which lets serverData and consoleData treat their
    // default branch as the text colour.
    if (role != Qt::DisplayRole && role != Qt::DecorationRole && role != Qt::BackgroundRole &&
        role != Qt::ForegroundRole)
        return QVariant();
    switch (node.level) {
    case ServerLevel:
        return serverData(node, column, role);
    case ConsoleLevel:
        return consoleData(node, column, role);
    default:
        return deviceData(node, column, role);
    }
}

QVariant bmDevice::serverData(const Node &node, int column, int role) const
{
    const VadazClient *connection = clients ? clients->value(node.server) : nullptr;
    const bool connected = connection && connection->isEstablished();
    switch (role) {
    case Qt::DisplayRole:
        if (column == 0)
            return QStringLiteral("ПК %1").arg(node.server);
        if (column == 1)
            return connection ? connection->serverName() : QString();
        // The version word has the major number in its high byte and the minor in the low one:
        // 0x0102 reads "Версия 1.2". Zero leaves the cell empty.
        if (column == 2 && connection && connection->serverVersion() != 0)
            return QStringLiteral("Версия %1.%2")
                .arg(connection->serverVersion() >> 8)
                .arg(connection->serverVersion() & 0xFF);
        return QString();
    case Qt::DecorationRole:
        if (column != 0)
            return QVariant();
        return iconPixmap(QApplication::style()->standardIcon(QStyle::SP_ComputerIcon));
    case Qt::BackgroundRole:
        // A server without a connection is grey on black, though its tamper and supply cells stay
        // transparent.
        return QColor(connected || column >= tamperColumn ? Qt::transparent : Qt::black);
    default:
        return QColor(connected ? Qt::black : Qt::gray);
    }
}

QVariant bmDevice::consoleData(const Node &node, int column, int role) const
{
    const VadazPKU &console = *node.console;
    const VadazStateMaps live = console.snapshot();
    if (column >= tamperColumn) {
        if (role == Qt::DecorationRole)
            return QVariant();
        // Address 0 in the state words is the console itself.
        return stateWordCell(live.deviceWord, 0, column, role);
    }
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case 0:
            return QStringLiteral("ПКУ %1").arg(node.key & 0xFF);
        case 1:
            return deviceModelName(console, true);
        case 2:
            return deviceModelName(console, false);
        default:
            return console.namePKU;
        }
    case Qt::DecorationRole:
        if (column != 0)
            return QVariant();
        // The icon follows the version the console reports and, until there is one, the configured
        // version.
        return iconPixmap(consoleIcon(live.pkuVersion != 0 ? live.pkuVersion : console.versionPKU));
    case Qt::BackgroundRole:
        // Version 0 means nothing reported: grey on black. A report equal to the configured
        // version is black on green, a different one red on yellow.
        if (live.pkuVersion == 0)
            return QColor(Qt::black);
        return QColor(live.pkuVersion == console.versionPKU ? Qt::green : Qt::yellow);
    default:
        if (live.pkuVersion == 0)
            return QColor(Qt::gray);
        return QColor(live.pkuVersion == console.versionPKU ? Qt::black : Qt::red);
    }
}

QVariant bmDevice::deviceData(const Node &node, int column, int role) const
{
    const VadazPKU &console = *node.console;
    const VadazStateMaps live = console.snapshot();
    const quint8 address = node.address;
    if (column >= tamperColumn) {
        if (role == Qt::DecorationRole)
            return QVariant();
        return stateWordCell(live.deviceWord, address, column, role);
    }
    const quint8 configuredType = deviceTypeAt(console, address);
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case 0:
            return QString::number(address);
        case 1:
            return deviceTitle(console, address);
        case 2:
            return deviceTitleFromState(console, address);
        default:
            return deviceDescription(console, address);
        }
    case Qt::DecorationRole:
        return column == 0 ? QVariant(deviceIcon(configuredType)) : QVariant();
    default:
        break;
    }
    // What the record expects against what the console reports, the first difference deciding.
    const quint8 liveType = live.deviceTypes.value(address, noDevice);
    const bool background = role == Qt::BackgroundRole;
    // The missing types are sorted out first, as 255 would otherwise count as a differing type,
    // and versions are compared only for equal types. Type 33 on both sides with versions 2 and 3
    // ends as red on yellow; configured 33 against reported 38 stops earlier as yellow on red.
    if (configuredType == noDevice)
        return QColor(background ? Qt::darkGray : Qt::black);
    if (liveType == noDevice)
        return QColor(background ? Qt::black : Qt::gray);
    if (configuredType != liveType)
        return QColor(background ? Qt::red : Qt::yellow);
    if (console.devVersion.value(address, 0) != live.deviceVersions.value(address, 0))
        return QColor(background ? Qt::yellow : Qt::red);
    return QColor(background ? Qt::darkGreen : Qt::green);
}

QVariant bmDevice::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return QVariant();
    if (role == Qt::TextAlignmentRole)
        return section == tamperColumn || section == supplyColumn ? QVariant(int(Qt::AlignCenter))
                                                                  : QVariant();
    if (role != Qt::DisplayRole)
        return QVariant();
    static const char *const titles[deviceColumns] = {"ПК/ПКУ/ПКП", "Приборы в базе",  "Найдены приборы",
                                                      "Описание",   "Контроль взлома", "Состояние Uп"};
    return section >= 0 && section < deviceColumns ? QString::fromUtf8(titles[section]) : QVariant();
}

void bmDevice::disconnectConsoles()
{
    for (const WeakConsole &console : std::as_const(consoleMap)) {
        // Drops every connection from this console to the model; without it, connecting the same
        // console again would run the slots twice per signal.
        if (console)
            disconnect(console, nullptr, this, nullptr);
    }
}

void bmDevice::connectConsoles()
{
    for (const WeakConsole &console : std::as_const(consoleMap)) {
        if (!console)
            continue;
        connect(console, &VadazState::signalUpdateDeviceList, this, &bmDevice::slotUpdateDeviceList);
        connect(console, &VadazState::signalUpdateDeviceState, this, &bmDevice::slotUpdateDeviceState);
    }
}

void bmDevice::slotlUpdateCPKU()
{
    // The old consoles are disconnected while consoleMap still lists them; after the clear below
    // they could no longer be found.
    disconnectConsoles();
    beginResetModel();
    consoleMap.clear();
    consolesByServer.clear();
    addressLists.clear();
    if (consoleRegistry) {
        const QMap<quint16, VadazPKU *> &registered = consoleRegistry->consoles();
        for (auto it = registered.cbegin(); it != registered.cend(); ++it) {
            consoleMap.insert(it.key(), it.value());
            addressLists.insert(it.key(), deviceAddresses(*it.value(), true));
        }
        consolesByServer = consoleRegistry->consolesOfServers();
    }
    // The servers are read again too, so that server rows and console lists change within one
    // reset.
    servers = clients ? clients->keys() : QList<quint8>();
    endResetModel();
    connectConsoles();
}

void bmDevice::slotChangedConnection(uchar server)
{
    const int row = int(servers.indexOf(server));
    if (row >= 0)
        emit dataChanged(index(row, 0), index(row, deviceColumns - 1));
}

QModelIndex bmDevice::consoleIndex(quint16 key, int column) const
{
    const int serverRow = int(servers.indexOf(quint8(key >> 8)));
    if (serverRow < 0 || !consoleMap.contains(key))
        return QModelIndex();
    // The cast to char matches how the numbers are stored, which keeps those above 127 findable.
    // Key 0x0203 looks for console 3 among those of server 2.
    const int consoleRow = int(consolesByServer.value(quint8(key >> 8)).indexOf(char(key & 0xFF)));
    if (consoleRow < 0)
        return QModelIndex();
    return index(consoleRow, column, index(serverRow, 0));
}

void bmDevice::relayout()
{
    // Has the views read the tree again without a reset, which would collapse it and drop the
    // selection.
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

void bmDevice::slotUpdateDeviceList(ushort key)
{
    VadazPKU *console = consoleMap.value(key);
    const QModelIndex parentRow = consoleIndex(key, 0);
    if (!console || !parentRow.isValid()) {
        relayout();
        return;
    }
    // This signal comes before persistentIndexList is read, since views may create persistent
    // indexes in answer to it, and those have to be remapped too.
    emit layoutAboutToBeChanged();
    const QList<quint8> before = addressLists.value(key);
    const QList<quint8> after = deviceAddresses(*console, true);
    // The views' indexes of this console's devices move with their addresses; those of devices no
    // longer listed become invalid.
    QModelIndexList from;
    QModelIndexList to;
    const QModelIndexList held = persistentIndexList();
    for (const QModelIndex &device : held) {
        // Indexes of servers, of consoles and of other consoles' devices keep their rows and are
        // left out.
        if (levelOf(device.internalId()) != DeviceLevel || device.parent() != parentRow)
            continue;
        // If addresses 5, 7 become 5, 6, 7, the index held for 7 moves from row 1 to row 2.
        const int row = int(after.indexOf(before.value(device.row(), 0)));
        from.append(device);
        // The id is built by index's formula, with 2 as the device level, because index itself
        // would check the row against addressLists, which still holds the old list. The size test
        // keeps a row outside the old list from being matched through the default address 0.
        to.append(
            row >= 0 && device.row() < before.size()
                ? createIndex(row, device.column(),
                              quintptr((quint32(parentRow.internalId()) << 10) + quint32(row & 0xFF) * 4 + 2))
                : QModelIndex());
    }
    addressLists.insert(key, after);
    changePersistentIndexList(from, to);
    emit layoutChanged();
}

void bmDevice::slotUpdateDeviceState(ushort key, uchar address)
{
    const QModelIndex tamper = consoleIndex(key, tamperColumn);
    if (!tamper.isValid()) {
        relayout();
        return;
    }
    // Address 0 is the console itself, so its own two state cells are repainted.
    if (address == 0) {
        emit dataChanged(tamper, tamper.siblingAtColumn(supplyColumn));
        return;
    }
    const int row = int(addressLists.value(key).indexOf(address));
    if (row < 0)
        return;
    // The device indexes need the console's column 0 as parent; under the tamper column rowCount
    // gives 0 and index would return an invalid one.
    const QModelIndex consoleRow = tamper.siblingAtColumn(0);
    emit dataChanged(index(row, tamperColumn, consoleRow), index(row, supplyColumn, consoleRow));
}
