#pragma once

#include "PlacementColor.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QString>

namespace TorvSetup {

class VadazState;

// What the two tables of the plan page's partition tab share: the console object they read, a unit per
// row with its name in column 0, whose background tells on how many plans the unit is drawn (white none,
// green one, red more), and its description with its state in column 1 ("Описание"). The console
// object is the window's: once the window deletes it, the rows show nothing until the next console is
// attached.
class PartitionTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    ~PartitionTableModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Detaches the console and empties the rows.
    void clear();
    // Attaches a console (null for none) with no rows: nothing of an earlier console stays, also when
    // that one was deleted.
    void setPKU(VadazState *console);

public slots:
    // Repaints every row (the plan counts changed), keeping rows and selection.
    void update();

protected:
    PartitionTableModel(const QString &unitTitle, QObject *parent);

    // With a live console: a row's texts and its plan count's colour.
    virtual QString unitName(int row) const = 0;
    virtual QString description(int row) const = 0;
    virtual QVariant placement(int row) const = 0;
    // Forgets the rows (inside the reset of setPKU).
    virtual void forgetRows() = 0;
    // The key of a unit in the plan counts.
    quint32 placementKey(quint16 unit) const;

    int rows = 0;
    QPointer<VadazState> console;

private:
    QString unitTitle;
};

} // namespace TorvSetup
