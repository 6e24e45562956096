#pragma once

#include "WeakConsole.h"

#include <QAbstractTableModel>
#include <QList>
#include <QModelIndexList>
#include <QPointer>
#include <QSet>

class QItemSelectionModel;

// The partition grid of one console: the partitions the configuration names, in ascending order, laid
// out row by row over as many columns as the view's width holds (PartsView sets them). A cell shows the
// partition's number, with "*" when the partition has a note, on the colours of its live state.
// Cells past the last partition are empty. The partition list is fixed for the model's life: a new
// configuration record gets a new model.
class bmParts : public QAbstractTableModel
{
    Q_OBJECT
public:
    // Follows the console's partition states; the console is not owned and may go first.
    explicit bmParts(VadazPKU *console, QObject *parent = nullptr);
    ~bmParts() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    VadazPKU *console() const { return pku; }
    // The console's key, kept when the console goes.
    quint16 consoleKey() const { return key; }
    int columns() const { return gridColumns; }
    const QList<quint16> &parts() const { return partitions; }
    // The partition of a cell; 0 for an empty cell or an index of another model.
    quint16 partAt(const QModelIndex &index) const;

    // The grid over that many columns (0: one row while there are partitions); a reset when it changes.
    void setColumns(int columns);
    // The view's selection, whose cells a partition's change deselects.
    void setSelectionModel(QItemSelectionModel *selection) { selectionModel = selection; }

    // Arms (2) or disarms (0) the partitions of the cells in one request to the console; cells without
    // a partition are skipped, and nothing is sent when none is left. Returns the partitions.
    QSet<quint16> controlSelected(const QModelIndexList &cells, quint8 action);

public slots:
    // A partition's state changed: its cell repaints and leaves the selection. Partition 0 (all
    // partitions, or new notes): every cell repaints and the selection is cleared.
    void slotUpdatePart(ushort console, ushort part);

private:
    // The partition at grid position p, 0 past the list.
    quint16 partAtPosition(int position) const;

    WeakConsole pku;
    quint16 key = 0;
    QList<quint16> partitions;
    int gridColumns = 0;
    int gridRows = 0;
    QPointer<QItemSelectionModel> selectionModel;
};
