#pragma once

#include "RightsTree.h"

// The zone rights of an access level: the tree console -> partition -> zone with the columns "Объект",
// "Взятие" (arming, bit 0), "Снятие" (disarming, bit 1) and "Описание". The model owns the zone rights
// of every level (level << 8 | console -> zone key -> rights byte).
//
// Modes of setAllowed: 1 allows arming, 2 allows disarming, 3 denies arming, 4 denies disarming.
class BmAccessOperator : public RightsTree
{
    Q_OBJECT
public:
    enum Mode
    {
        AllowArming = 1,
        AllowDisarming = 2,
        DenyArming = 3,
        DenyDisarming = 4
    };
    // The most partitions of a console and zones of a partition the tree tells apart.
    static constexpr int maxPartitionRows = 512;
    static constexpr int maxZoneRows = 8192;

    explicit BmAccessOperator(QObject *parent = nullptr);

    Rights zoneRights;

    void updateMarks() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

protected:
    void rebuildLists() override;
    void applyMode(const QModelIndex &node, int mode) override;

private:
    quint16 partitionAt(quint8 console, int row) const { return partitions.value(console).value(row, 0); }
    QList<quint16> zonesOf(quint8 console, quint16 partition) const;

    QMap<quint8, QList<quint16>> partitions;
    QMap<quint32, Marks> partitionMarks; // console << 16 | partition
};
