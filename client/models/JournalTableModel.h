#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QVariant>

// A table whose rows are the records of a journal, read when a view asks: it keeps only the row count
// and follows the journal's announcements of new records.
//
// The cells of the rows shown lately are kept (at most cellLimit of them, a few screens): a repaint of
// the same rows, as every new row's frame brings, does not read the journal again. They are dropped
// whenever a counted record of any journal changed (VadazEvent::recordChanges), the rows are reset or
// a display option changes, so a cell never shows what the copy no longer holds.
class JournalTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit JournalTableModel(QObject *parent = nullptr);
    ~JournalTableModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const final;
    void multiData(const QModelIndex &index, QModelRoleDataSpan roleDataSpan) const final;

    // Cells kept now (for tests).
    int keptCells() const { return int(cells.size()); }

protected:
    static constexpr int cellLimit = 4096;

    // The cell as the journal gives it now (what data() answers without the kept cells).
    virtual QVariant readCell(int row, int column, int role) const = 0;

    // The journal of console key holds count records now: the rows past the old count are appended.
    // Key 0 (an index rebuild, another journal followed) or fewer records than rows: every row may now
    // be another record, so the model resets (views, selections and proxies keep no row that vanished).
    void followCount(ushort key, int count);
    // Every cell of one column repaints for the role.
    void repaintColumn(int column, int role);
    // A display option changed what the cells show.
    void dropCells();

    // Both journal tables show the console's name in this column; their other cells sit centred.
    static constexpr int consoleColumn = 6;
    static constexpr int centred = Qt::AlignCenter;

    int rows = 0;

private:
    QVariant cell(const QModelIndex &index, int role) const;

    // Display, background and foreground by (row, column, role): the roles read from the journal.
    mutable QHash<quint64, QVariant> cells;
    mutable quint64 cellsChanges = 0;
};
