#pragma once

#include "VadazPKU.h"

#include <QAbstractTableModel>
#include <QList>
#include <QMap>
#include <QtGlobal>

// What the configurator's two console lists share: one row per console of the window's console map in
// ascending console number. The model keeps a copy of the map it was last given and reads the console
// objects when a view asks; the objects belong to the window, which hands the models a new map before
// it deletes any console they may still read.
class ConsoleListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    using ConsoleMap = QMap<quint8, TorvSetup::VadazPKU *>;

    explicit ConsoleListModel(int columns, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;

    // The console shown in a row, and its number; null and 0 for a row that is not listed.
    TorvSetup::VadazPKU *consoleAt(int row) const;
    quint8 numberAt(int row) const;

public slots:
    // Shows the consoles of the map, from scratch: the views lose their selection.
    void update(const ConsoleMap &map);
    // The consoles' values changed: the views repaint, keeping their rows and selection.
    void update();

protected:
    int columns = 0;
    ConsoleMap consoles;
    QList<quint8> numbers;
};
