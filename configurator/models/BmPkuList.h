#pragma once

#include "ConsoleListModel.h"

// The console list of the plan page's partition tab: number and description. Choosing a console there
// makes it the one whose partitions the partition table shows.
class BmPkuList : public ConsoleListModel
{
    Q_OBJECT
public:
    explicit BmPkuList(QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
};
