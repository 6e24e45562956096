/*
 * Shows an archive's records as a read-only table that holds no record itself. setSource chooses
 * the archive and zone in one reset, setRowCount adjusts the length at the end, and data fetches
 * the record's fields for each displayed cell.
 */
#include "bmADC.h"

#include "PackedDateTime.h"
#include "VadazADC.h"
#include "VadazStatic.h"

namespace {

constexpr int adcColumns = 4;

} // namespace

bmADC::bmADC(QObject *parent) : QAbstractTableModel(parent) {}

bmADC::~bmADC() = default;

int bmADC::rowCount(const QModelIndex &parent) const
{
    // A table: no row has children.
    return parent.isValid() ? 0 : rows;
}

int bmADC::columnCount(const QModelIndex &) const
{
    return adcColumns;
}

QVariant bmADC::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    static const QStringList texts = {QStringLiteral("Дата"), QStringLiteral("Время"), QStringLiteral("АЦП"),
                                      QStringLiteral("Значение")};
    return texts.value(section);
}

void bmADC::setSource(VadazADC *history, quint16 zone, quint8 deviceType, qint16 deviceVersion, int count)
{
    // The fields change together inside the reset, so no view pairs the new zone with the old row
    // count.
    beginResetModel();
    archive = history;
    zoneKey = zone;
    type = deviceType;
    version = deviceVersion;
    rows = qMax(count, 0);
    endResetModel();
}

void bmADC::setRowCount(int count)
{
    count = qMax(count, 0);
    // Going from 100 to 150 inserts rows 100 to 149, and going back removes the same ones. An
    // equal count emits nothing.
    if (count > rows) {
        beginInsertRows(QModelIndex(), rows, count - 1);
        rows = count;
        endInsertRows();
    } else if (count < rows) {
        beginRemoveRows(QModelIndex(), count, rows - 1);
        rows = count;
        endRemoveRows();
    }
}

QVariant bmADC::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.column() < 0 || index.column() >= adcColumns)
        return QVariant();
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    if (role != Qt::DisplayRole)
        return QVariant();
    const int row = index.row();
    // The QPointer turns null when the archive is destroyed. The rows then remain, and the cells
    // are built from zeros.
    VadazADC *history = archive.data();
    switch (index.column()) {
    case 0:
        // Date and time are two texts of the same packed value, so both columns ask for date().
        return packedDateText(history ? history->date(zoneKey, row) : 0);
    case 1:
        return packedTimeText(history ? history->date(zoneKey, row) : 0);
    case 2:
        return history ? history->valueText(zoneKey, row) : QStringLiteral("0");
    default:
        // Only the low byte of the key, the zone without its device, goes into the conversion:
        // 0x0305 passes 5.
        return VadazStatic::adcValueText(type, quint8(zoneKey & 0xFF),
                                         history ? history->value(zoneKey, row) : 0, quint16(version));
    }
}
