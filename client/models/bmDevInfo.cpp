/*
 * Builds a two-column card whose row layout depends on `kind`. setObject derives the kind, the row
 * count and, for a device, its type, version and supply zones. parameterText, valueText and
 * stateZone then decode a row number by that kind, so these three and rowsOf have to agree. Zone
 * states are read from the console's snapshot when a view asks, while readings and exchange rates
 * are pushed in and kept here. setMaps comes first, since links and consoles are looked up through
 * its pointers.
 */
#include "bmDevInfo.h"

#include "DeviceTexts.h"
#include "DisplayLookups.h"
#include "VadazClient.h"
#include "VadazPKU.h"
#include "VadazStatic.h"

#include <QBrush>
#include <QStringList>

namespace {

// Stands for a device whose type is neither reported nor configured.
constexpr quint8 unknownType = 255;
// The console's connection type whose row 4 shows the console's info text.
constexpr quint8 virtualServer = 7;
// The console's info item that holds the text for a virtual server; an empty text paints the row
// red.
constexpr quint8 infoItem = 1;

const QStringList &serverParameters()
{
    static const QStringList texts = {QStringLiteral("Номер сервера"), QStringLiteral("Адрес"),
                                      QStringLiteral("Порт"), QStringLiteral("Принято"),
                                      QStringLiteral("Передано")};
    return texts;
}

const QStringList &deviceParameters()
{
    // Several cards share this list: the console card takes rows 0 and 1, the power-supply cards
    // rows 0 to 2, the device card all eight.
    static const QStringList texts = {QStringLiteral("Номер сервера"), QStringLiteral("Номер пульта"),
                                      QStringLiteral("Номер прибора"), QStringLiteral("Состояние Uп1"),
                                      QStringLiteral("Состояние Uп2"), QStringLiteral("Uп "),
                                      QStringLiteral("Uп1"),           QStringLiteral("Uп2")};
    return texts;
}

// Rows 3 on of the power-supply cards: the zones' state rows, then their reading rows.
const QStringList &oneBatteryParameters()
{
    // The first five texts label states and the last five readings, both for zones 1 to 5 in the
    // same order, so a zone needs its entry at the same place in each half.
    static const QStringList texts = {
        QStringLiteral("Состояние Uвых"), QStringLiteral("Состояние Iвых"), QStringLiteral("Состояние Uбат"),
        QStringLiteral("Состояние Uзу"),  QStringLiteral("Состояние Uвх"),  QStringLiteral("U выхода"),
        QStringLiteral("I выхода"),       QStringLiteral("U батареи"),      QStringLiteral("U зарядн. устр."),
        QStringLiteral("U входа")};
    return texts;
}

const QStringList &twoBatteryParameters()
{
    static const QStringList texts = {
        QStringLiteral("Состояние Uвых"),  QStringLiteral("Состояние Iвых"), QStringLiteral("Состояние Uбат1"),
        QStringLiteral("Состояние Uбат2"), QStringLiteral("Состояние Uзу"),  QStringLiteral("Состояние Uвх"),
        QStringLiteral("U выхода"),        QStringLiteral("I выхода"),       QStringLiteral("U батареи №1"),
        QStringLiteral("U батареи №2"),    QStringLiteral("U зарядн. устр."), QStringLiteral("U входа")};
    return texts;
}

// Types that get a battery card; setObject then tells one battery from two.
bool isPowerSupply(quint8 type)
{
    switch (type) {
    case 33:
    case 38:
    case 39:
    case 48:
    case 49:
    case 53:
    case 54:
    case 55:
    case 79:
    case 80:
        return true;
    default:
        return false;
    }
}

// Zones with a state row on a power-supply card: 5 with one battery, 6 with two.
int supplyZones(quint8 kind)
{
    return kind == bmDevInfo::TwoBatteryCard ? 6 : 5;
}

int rowsOf(quint8 kind)
{
    // The battery cards have three identity rows, then a state row and a reading row per zone: 3 +
    // 5 + 5 = 13 and 3 + 6 + 6 = 15. The default covers the console and device cards.
    switch (kind) {
    case bmDevInfo::ServerCard:
        return 5;
    case bmDevInfo::OneBatteryCard:
        return 13;
    case bmDevInfo::TwoBatteryCard:
        return 15;
    default:
        return 8;
    }
}

} // namespace

bmDevInfo::bmDevInfo(QObject *parent) : QAbstractTableModel(parent) {}

bmDevInfo::~bmDevInfo() = default;

int bmDevInfo::rowCount(const QModelIndex &parent) const
{
    // A table: no row has children.
    return parent.isValid() ? 0 : rows;
}

int bmDevInfo::columnCount(const QModelIndex &) const
{
    return 2;
}

QVariant bmDevInfo::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    return section == 0 ? QStringLiteral("Параметр") : QStringLiteral("Значение");
}

QString bmDevInfo::byteText(quint32 bytes)
{
    // The figure after the comma is the remainder in bytes, not a decimal fraction: 1536 bytes
    // give "1,512 Кбайт".
    if (bytes <= 1023)
        return QStringLiteral("%1 байт").arg(bytes);
    return QStringLiteral("%1,%2 Кбайт").arg(bytes >> 10).arg(bytes & 1023);
}

QString bmDevInfo::counterText(quint32 word)
{
    return QStringLiteral("%1/%2").arg(word >> 16).arg(word & 0xFFFF);
}

QString bmDevInfo::connectionTypeText(quint8 type)
{
    static const QStringList names = {QStringLiteral("RS-232"),           QStringLiteral("V3000-Ethernet (UDP)"),
                                      QStringLiteral("Moxa UDP"),         QStringLiteral("Moxa TCP Client"),
                                      QStringLiteral("Moxa TCP Server"),  QStringLiteral("Moxa TCP Server noIP"),
                                      QStringLiteral("VirtPKU"),          QStringLiteral("VirtPKU server")};
    return type < names.size() ? names.at(type) : QStringLiteral("Неизвестно");
}

VadazPKU *bmDevInfo::findConsole() const
{
    // Server 1 and console 2 make the key 258. An unlisted console, or a call before setMaps,
    // gives null.
    return consoles ? consoles->value(quint16(quint16(server) << 8 | console)) : nullptr;
}

void bmDevInfo::setMaps(const QMap<quint8, VadazClient *> *linkMap, const QMap<quint16, VadazPKU *> *consoleMap)
{
    // Without rows no card is on show, so storing the pointers changes nothing a view can see and
    // needs no reset.
    const bool shown = rows != 0;
    if (shown)
        beginResetModel();
    links = linkMap;
    consoles = consoleMap;
    if (shown) {
        // The numbers shown belonged to the old maps, so the card goes back to server 0 and lets
        // go of its console.
        server = console = device = 0;
        kind = ServerCard;
        rows = rowsOf(kind);
        consoleObject = nullptr;
        endResetModel();
    }
}

void bmDevInfo::setObject(quint8 serverIndex, quint8 consoleNumber, quint8 address)
{
    beginResetModel();
    // Only a different object is derived anew; for the same numbers the surrounding reset alone
    // makes the views read the live states again.
    if (serverIndex != server || consoleNumber != console || address != device) {
        server = serverIndex;
        console = consoleNumber;
        device = address;
        if (console == 0) {
            kind = ServerCard;
            rows = rowsOf(kind);
        } else if (device == 0) {
            consoleObject = findConsole();
            kind = ConsoleCard;
            rows = rowsOf(kind);
            ratePerSecond = 0;
            ratePerMinute = 0;
        } else {
            consoleObject = findConsole();
            if (consoleObject) {
                // One snapshot serves both the type and the version, so the two describe the same
                // moment. The reported type wins over the configured one, while the version comes
                // from the report alone, 0 if there is none.
                const VadazStateMaps live = consoleObject->snapshot();
                const auto reported = live.deviceTypes.constFind(device);
                type = reported != live.deviceTypes.cend() ? reported.value()
                                                           : consoleObject->devType.value(device, unknownType);
                version = live.deviceVersions.value(device, 0);
                // Readings are keyed by zone number without the device, so those of the former
                // device would otherwise pass for this one's.
                readings.clear();
                if (isPowerSupply(type)) {
                    // Among the power supplies, types 48 and 54 have the two-battery layout.
                    kind = type == 48 || type == 54 ? TwoBatteryCard : OneBatteryCard;
                    supplyZone = 0;
                } else {
                    kind = DeviceCard;
                    // A plain device may have a pair of supply zones: this is the first, the
                    // second is the next number, and 0 means the type has none.
                    supplyZone = VadazStatic::firstZonePairs().value(type, 0);
                }
                rows = rowsOf(kind);
            }
        }
    }
    endResetModel();
}

void bmDevInfo::refreshConsole()
{
    // The layout signals have the views read the cells again while the rows stay in place; a reset
    // would also drop the selection.
    emit layoutAboutToBeChanged();
    if (console != 0)
        consoleObject = findConsole();
    ratePerSecond = 0;
    ratePerMinute = 0;
    emit layoutChanged();
}

void bmDevInfo::updateExchangeRates(quint16 key, quint32 perSecond, quint32 perMinute)
{
    // Rates for another console, or arriving while a server or device is shown, are dropped rather
    // than stored.
    if (console == 0 || device != 0 || key != quint16(quint16(server) << 8 | console))
        return;
    emit layoutAboutToBeChanged();
    ratePerSecond = perSecond;
    ratePerMinute = perMinute;
    emit layoutChanged();
}

void bmDevInfo::updateReading(quint16 key, quint16 zone, quint8 raw)
{
    // The zone carries the device in its high byte: with device 5 shown, zone 0x0503 is kept under
    // 3 and zone 0x0603 is dropped.
    if (console == 0 || device == 0 || key != quint16(quint16(server) << 8 | console) || zone >> 8 != device)
        return;
    emit layoutAboutToBeChanged();
    readings.insert(quint8(zone & 0xFF), raw);
    emit layoutChanged();
}

QString bmDevInfo::readingText(quint8 zone) const
{
    // A zone with no reading yet is converted as raw value 0.
    return VadazStatic::adcValueText(type, zone, readings.value(zone, 0), version);
}

quint8 bmDevInfo::stateZone(int row) const
{
    switch (kind) {
    case DeviceCard:
        // With supplyZone 3, row 3 shows the state of zone 3 and row 4 that of zone 4.
        if (supplyZone != 0 && (row == 3 || row == 4))
            return quint8(supplyZone + row - 3);
        return 0;
    case OneBatteryCard:
    case TwoBatteryCard:
        // With one battery, rows 3 to 7 give zones 1 to 5, and row 8, the first reading row, gives
        // 0.
        return row >= 3 && row < 3 + supplyZones(kind) ? quint8(row - 2) : 0;
    default:
        return 0;
    }
}

QString bmDevInfo::parameterText(int row) const
{
    switch (kind) {
    case ServerCard:
        return serverParameters().value(row);
    case ConsoleCard:
        switch (row) {
        case 0:
        case 1:
            return deviceParameters().value(row);
        case 2:
            return QStringLiteral("Адрес RS-232");
        case 3:
            return QStringLiteral("Тип порта");
        case 4:
            if (!consoleObject)
                return QString();
            // Connection type 0 is a serial port, so rows 4 and 5 name a COM port and its speed;
            // the other types get an IP address and port. valueText splits these rows by the same
            // test.
            return consoleObject->typeConnect == 0 ? QStringLiteral("COM порт") : QStringLiteral("IP адрес");
        case 5:
            if (!consoleObject)
                return QString();
            return consoleObject->typeConnect == 0 ? QStringLiteral("Скорость COM") : QStringLiteral("IP порт");
        case 6:
            return QStringLiteral("Обменов в сек.");
        case 7:
            return QStringLiteral("Обменов в мин.");
        default:
            return QString();
        }
    case DeviceCard:
        return deviceParameters().value(row);
    case OneBatteryCard:
        // The card's own list starts at row 3, hence the shift.
        return row < 3 ? deviceParameters().value(row) : oneBatteryParameters().value(row - 3);
    case TwoBatteryCard:
        return row < 3 ? deviceParameters().value(row) : twoBatteryParameters().value(row - 3);
    default:
        return QString();
    }
}

QString bmDevInfo::valueText(int row) const
{
    // Row 0 is the server number on every card. The tests below run from the server card to the
    // device cards, so later lines can rely on the earlier kinds being dealt with.
    if (row == 0)
        return QString::number(server);
    if (kind == ServerCard) {
        const VadazClient *link = links ? links->value(server) : nullptr;
        if (!link)
            return QString();
        const TcpClient &connection = link->connection();
        switch (row) {
        case 1:
            return link->peerAddress().toString();
        case 2:
            return QString::number(link->peerPort());
        case 3:
            return byteText(connection.bytesReceived());
        case 4:
            return byteText(connection.bytesSent());
        default:
            return QString();
        }
    }
    if (row == 1)
        return QString::number(console);
    if (kind == ConsoleCard) {
        // The rates are answered before the console check, so they show even while the console
        // object is missing.
        if (row == 6)
            return counterText(ratePerSecond);
        if (row == 7)
            return counterText(ratePerMinute);
        if (!consoleObject)
            return QString();
        const VadazPKU &record = *consoleObject;
        switch (row) {
        case 2:
            return QString::number(record.addrRS);
        case 3:
            return connectionTypeText(record.typeConnect);
        case 4:
            // Row 4 follows the connection type: the port name for a serial console, the info text
            // for a virtual server, the network address for the others.
            if (record.typeConnect == 0)
                return record.portRS;
            if (record.typeConnect == virtualServer)
                return record.info(infoItem).toString();
            return record.addressEth;
        case 5:
            return QString::number(record.typeConnect == 0 ? record.baudRate : record.portEth);
        default:
            return QString();
        }
    }
    if (row == 2)
        return QString::number(device);
    // Zones with a state row count from 1, so 0 is free to mean a row without a state.
    if (const quint8 zone = stateZone(row)) {
        if (!consoleObject)
            return QString();
        return stateText(consoleObject->snapshot().shState, quint16(quint16(device) << 8 | zone));
    }
    // Past this block only the battery cards' reading rows remain. With one battery, row 8 gives
    // zone 8 - 2 - 5 = 1 and row 12 zone 5; with two, rows 9 to 14 give zones 1 to 6.
    if (kind == DeviceCard) {
        switch (row) {
        case 5:
            // A zero or missing reading of zone 0 leaves the cell empty, unlike rows 6 and 7,
            // which convert a zero as well.
            return readings.value(0, 0) != 0 ? readingText(0) : QString();
        case 6:
        case 7:
            return supplyZone != 0 ? readingText(quint8(supplyZone + row - 6)) : QString();
        default:
            return QString();
        }
    }
    // The reading rows of a power supply follow its state rows, zone 1 first.
    return readingText(quint8(row - 2 - supplyZones(kind)));
}

QVariant bmDevInfo::data(const QModelIndex &index, int role) const
{
    // Rows are checked against the current card, which may be shorter than the one an index was
    // made for: row 12 of a battery card does not exist on a server card.
    if (!index.isValid() || index.row() >= rows || index.column() > 1)
        return QVariant();
    const int row = index.row();
    switch (role) {
    case Qt::DisplayRole:
        return index.column() == 0 ? parameterText(row) : valueText(row);
    case Qt::TextAlignmentRole:
        return index.column() == 1 ? QVariant(int(Qt::AlignCenter)) : QVariant();
    case Qt::BackgroundRole:
    case Qt::ForegroundRole: {
        if (!consoleObject)
            return QVariant();
        if (kind == ConsoleCard && row == 4 && consoleObject->typeConnect == virtualServer) {
            if (role == Qt::ForegroundRole)
                return QVariant();
            // The info text doubles as the sign of life here: green while there is one, red when
            // it is empty. The text colour is left to the view.
            const bool up = !consoleObject->info(infoItem).toString().isEmpty();
            return QBrush(up ? Qt::green : Qt::red);
        }
        const quint8 zone = stateZone(row);
        if (zone == 0)
            return QVariant();
        // A colour byte of 0x2F gives background code 2 and text code 15. Both columns of the row
        // get the same colours.
        const quint8 colour = zoneColorCode(consoleObject->snapshot().shState, quint16(quint16(device) << 8 | zone));
        return role == Qt::BackgroundRole ? QBrush(stateColor(colour >> 4, Qt::white))
                                          : QBrush(stateColor(colour & 0x0F, Qt::black));
    }
    default:
        return QVariant();
    }
}
