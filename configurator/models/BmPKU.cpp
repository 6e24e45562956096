/*
 * Turns console records from the base list into table cells, where the last two columns change
 * meaning with the connection type. data fetches the record for the row first and then picks by
 * role and column; onSerialLine decides for both address columns, so they always describe the same
 * kind of connection.
 */
#include "BmPKU.h"

#include "MarkIcons.h"

namespace {

// The order here is the order on screen. ColumnCount must stay last, as the constructor passes it
// to the base class as the table's width.
enum Column
{
    NumberColumn,
    DescriptionColumn,
    AddressRsColumn,
    FirstAddressColumn,
    SecondAddressColumn,
    ColumnCount
};

// Serial line types: RS-232 and the console offered to a peer server ("VirtPKU"), polled on its line.
bool onSerialLine(const TorvSetup::VadazPKU &console)
{
    return console.typeConnect == 0 || console.typeConnect == 6;
}

} // namespace

BmPKU::BmPKU(QObject *parent) : ConsoleListModel(ColumnCount, parent) {}

QVariant BmPKU::data(const QModelIndex &index, int role) const
{
    // An invalid index or a row without a console ends here for every role, so the code below can
    // use the record freely.
    const TorvSetup::VadazPKU *console = index.isValid() ? consoleAt(index.row()) : nullptr;
    if (!console)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case NumberColumn:
            return QString::number(numberAt(index.row()));
        case DescriptionColumn:
            return console->namePKU;
        case AddressRsColumn:
            return QString::number(console->addrRS);
        case FirstAddressColumn:
            return onSerialLine(*console) ? console->portRS : console->addressEth;
        case SecondAddressColumn: {
            if (onSerialLine(*console))
                return QString::number(console->baudRate);
            // The port is taken as an unsigned 16-bit number, so a value of -15536 would show as
            // 50000. Zero leaves the cell blank.
            const quint16 port = quint16(console->portEth);
            return port == 0 ? QString() : QString::number(port);
        }
        default:
            return QString();
        }
    case Qt::DecorationRole:
        // Only the number cell carries an icon.
        if (index.column() != NumberColumn)
            return QVariant();
        return MarkIcons::mark(console->versionPKU != 0);
    case Qt::TextAlignmentRole:
        return int(Qt::AlignCenter);
    default:
        return QVariant();
    }
}

QVariant BmPKU::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case NumberColumn:
        return QStringLiteral("№");
    case DescriptionColumn:
        return QStringLiteral("Описание");
    case AddressRsColumn:
        return QStringLiteral("Адр.RS");
    case FirstAddressColumn:
        return QStringLiteral("Адр.1");
    case SecondAddressColumn:
        return QStringLiteral("Адр.2");
    default:
        return QString();
    }
}
