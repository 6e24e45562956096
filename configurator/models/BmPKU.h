#pragma once

#include "ConsoleListModel.h"

// The console table of the consoles page: number, description, RS address and the console's two
// connection addresses (the serial port and its speed for the serial types, else the network address
// and port), with a tick in the first column for a console whose configuration carries its version and
// a cross for one that does not yet.
class BmPKU : public ConsoleListModel
{
    Q_OBJECT
public:
    explicit BmPKU(QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
};
