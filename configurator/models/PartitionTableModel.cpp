/*
 * Supplies the table behaviour around the row texts and colours that a derived class provides.
 * Attaching a console always leaves the table empty; the derived class fills the rows afterwards.
 * Cells are computed when a view asks, so update() only has to make the views ask again.
 */
#include "PartitionTableModel.h"

#include "VadazState.h"

namespace TorvSetup {

PartitionTableModel::PartitionTableModel(const QString &unitTitle, QObject *parent)
    : QAbstractTableModel(parent), unitTitle(unitTitle)
{}

PartitionTableModel::~PartitionTableModel() = default;

int PartitionTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rows;
}

int PartitionTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 2;
}

void PartitionTableModel::clear()
{
    setPKU(nullptr);
}

void PartitionTableModel::setPKU(VadazState *state)
{
    beginResetModel();
    console = state;
    // The row count and the derived class's own rows are dropped within the same reset, so no view
    // can ask for a row whose data is gone.
    rows = 0;
    forgetRows();
    endResetModel();
}

void PartitionTableModel::update()
{
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

quint32 PartitionTableModel::placementKey(quint16 unit) const
{
    // The console number takes the upper 16 bits, so equal unit numbers of different consoles stay
    // apart: console 2, unit 5 gives 131072 + 5 = 131077.
    return quint32(console ? console->pku : 0) << 16 | unit;
}

QVariant PartitionTableModel::data(const QModelIndex &index, int role) const
{
    // The guarded pointer turns null when the console is deleted, while the row count stays. This
    // test keeps the virtual row functions from running without a console.
    if (!index.isValid() || !console)
        return QVariant();
    if (index.column() == 0) {
        switch (role) {
        case Qt::DisplayRole:
            return unitName(index.row());
        case Qt::BackgroundRole:
            return placement(index.row());
        case Qt::TextAlignmentRole:
            return int(Qt::AlignCenter);
        default:
            return QVariant();
        }
    }
    if (index.column() == 1 && role == Qt::DisplayRole)
        return description(index.row());
    return QVariant();
}

QVariant PartitionTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    return section == 0 ? unitTitle : QStringLiteral("Описание");
}

} // namespace TorvSetup
