/*
 * Shows the controllers as a table whose rows are the keys of the device type map and whose cells
 * are looked up by address in the maps given to setSources. The address list is a copy taken at a
 * reset, so update() must follow an added, removed or renumbered device, while types, descriptions
 * and key states are read from the maps live. Those maps belong to the caller and must outlive
 * their use here. Edits are checked in setData and leave as signals, without touching the rows.
 */
#include "BmDev.h"

#include "DataKeys.h"

#include <QApplication>
#include <QStyle>

namespace {

const QString yesText = QStringLiteral("Да");
const QString noText = QStringLiteral("Нет");

} // namespace

BmDev::BmDev(QObject *parent) : QAbstractTableModel(parent) {}

void BmDev::setSources(const QMap<quint8, quint8> *deviceTypes, const QMap<quint8, QString> *deviceDescriptions,
                       const QMap<quint8, DataKeys *> *keyStores, const QMap<quint8, QString> &names)
{
    beginResetModel();
    types = deviceTypes;
    descriptions = deviceDescriptions;
    stores = keyStores;
    typeNames = names;
    // QMap::keys() is ascending, which gives the rows their address order; without a type map the
    // table is empty.
    rows = types ? types->keys() : QList<quint8>();
    endResetModel();
}

void BmDev::update()
{
    beginResetModel();
    rows = types ? types->keys() : QList<quint8>();
    endResetModel();
}

quint8 BmDev::addressAt(int row) const
{
    return row >= 0 && row < rows.size() ? rows.at(row) : noAddress;
}

int BmDev::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows.size());
}

int BmDev::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString BmDev::text(quint8 address, int column) const
{
    // An address without a store yields null here, and both yes/no columns then read as no.
    const DataKeys *keys = stores ? stores->value(address) : nullptr;
    switch (column) {
    case AddressColumn:
        return QString::number(address);
    case TypeColumn:
        // An address the type map lacks is looked up as type 0.
        return typeNames.value(types ? types->value(address) : 0, QStringLiteral("Неизвестный прибор"));
    case ReadColumn:
        return keys && keys->deviceLoaded() ? yesText : noText;
    case SyncColumn:
        // A controller never read holds keys nobody has seen: not shown as in step with the program,
        // however empty both sides look.
        return keys && keys->deviceLoaded() && !keys->needsWrite() ? yesText : noText;
    case DescriptionColumn:
        return descriptions ? descriptions->value(address) : QString();
    default:
        return QString();
    }
}

QVariant BmDev::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows.size())
        return QVariant();
    const int column = index.column();
    switch (role) {
    case Qt::TextAlignmentRole:
        if (column == AddressColumn)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
        return QVariant();
    case Qt::DisplayRole:
    case Qt::EditRole:
        return text(rows.at(index.row()), column);
    case Qt::DecorationRole:
        if (column == ReadColumn || column == SyncColumn) {
            // The icon follows the cell's own text, so the yes/no rule stays in text() alone.
            const bool yes = text(rows.at(index.row()), column) == yesText;
            return QApplication::style()->standardIcon(yes ? QStyle::SP_DialogApplyButton
                                                           : QStyle::SP_DialogCancelButton);
        }
        return QVariant();
    default:
        return QVariant();
    }
}

bool BmDev::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || index.row() >= rows.size())
        return false;
    // Copied, since a slot of the signals below may call update() and replace rows.
    const quint8 address = rows.at(index.row());
    switch (index.column()) {
    case AddressColumn: {
        bool ok = false;
        const int changed = value.toString().trimmed().toInt(&ok);
        // The range is checked before the cast to quint8, which would turn 300 into 44. The row's
        // own address is in rows too, so an unchanged address is refused and announces nothing.
        if (!ok || changed < 1 || changed > 127 || rows.contains(quint8(changed)))
            return false;
        emit signalChangeAddr(address, uchar(changed));
        return true;
    }
    case DescriptionColumn: {
        // A cleared description is kept as an empty text, not as "no description".
        const QString description = value.toString();
        emit signalChangeDescr(address, description.isNull() ? QStringLiteral("") : description);
        return true;
    }
    default:
        return false;
    }
}

QVariant BmDev::headerData(int section, Qt::Orientation orientation, int role) const
{
    // In the order of the Column enum, as the section is used as the index.
    static const QStringList headers{QStringLiteral("Адрес"), QStringLiteral("Тип прибора"),
                                     QStringLiteral("Ключи считаны"), QStringLiteral("Синхронизировано"),
                                     QStringLiteral("Текстовое описание")};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= headers.size())
        return QVariant();
    return headers.at(section);
}

Qt::ItemFlags BmDev::flags(const QModelIndex &index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (index.isValid() && (index.column() == AddressColumn || index.column() == DescriptionColumn))
        flags |= Qt::ItemIsEditable;
    return flags;
}
