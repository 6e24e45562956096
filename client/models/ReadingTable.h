#pragma once

#include <QAbstractTableModel>
#include <QString>

// What the measurement window's two reading tables (the zone log and the zone table) share: four
// columns, time, zone, code and value; every column but the zone's centred; the texts of a cell from
// the table's own store.
class ReadingTable : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int columns = 4;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

protected:
    explicit ReadingTable(QObject *parent);

    // The text of a cell (column 0-3); empty past the store's end.
    virtual QString cellText(int row, int column) const = 0;

    int rows = 0;
};
