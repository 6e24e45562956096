#pragma once

#include "PartitionTableModel.h"

#include <QList>
#include <QtGlobal>

namespace TorvSetup {

// The partitions of one console on the plan page's partition tab: "Раздел", the number, and the name
// with the partition's state.
class BmManag_Parts : public PartitionTableModel
{
    Q_OBJECT
public:
    explicit BmManag_Parts(QObject *parent = nullptr);
    ~BmManag_Parts() override;

    // With -1 (the one filter there is) lists every partition the console's record names, ascending;
    // nothing when no console is attached or the list is already shown.
    void setGroup(qint16 group);
    // The partition shown in a row; 0 beyond the list.
    quint16 partitionAt(int row) const;
    // The row of a partition; -1 when it is not listed.
    int partitionRow(quint16 partition) const;
    // The window's plan counts of the partitions; update() repaints with them.
    void setPlacedParts(const PlacementCounts &counts);

private:
    QString unitName(int row) const override;
    QString description(int row) const override;
    QVariant placement(int row) const override;
    void forgetRows() override;

    qint16 group = 0;
    QList<quint16> partitions;
    PlacementCounts placedParts;
};

} // namespace TorvSetup
