#pragma once

#include <QAbstractTableModel>

// A table whose rows are the records of a journal, read when a view asks: it keeps only the row count
// and follows the journal's announcements of new records.
class JournalTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit JournalTableModel(QObject *parent = nullptr);
    ~JournalTableModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;

protected:
    // The journal of console key holds count records now: the rows past the old count are appended.
    // Key 0 (an index rebuild, another journal followed) or fewer records than rows: every row may now
    // be another record, so the model resets (views, selections and proxies keep no row that vanished).
    void followCount(ushort key, int count);
    // Every cell of one column repaints for the role.
    void repaintColumn(int column, int role);

    // Both journal tables show the console's name in this column; their other cells sit centred.
    static constexpr int consoleColumn = 6;
    static constexpr int centred = Qt::AlignCenter;

    int rows = 0;
};
