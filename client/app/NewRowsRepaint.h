#pragma once

#include <QObject>
#include <QPointer>

class QAbstractItemModel;
class QModelIndex;
class QTableView;

// A journal table gains rows one answer at a time while it is shown. For each, the table view lays
// itself out again and repaints its whole viewport: every cell in sight read and drawn again, most of
// the window's work in the frame that shows a new alarm. Here the view's scroll bars and headers follow
// the new rows at once, and only what the rows moved is repainted, from the first new row down; a
// scroll to the new row then moves the viewport's pixels and paints the row it brings in. Rows taken
// away, and a count changed without an insertion (a reset), take the view's own way.
class NewRowsRepaint : public QObject
{
    Q_OBJECT

public:
    // Owned by the view; not active when the view's reaction to a new count could not be taken over.
    explicit NewRowsRepaint(QTableView &view);

    bool isActive() const { return active; }

private:
    void follow();
    void rowCountChanged(int oldCount, int newCount);

    QTableView &table;
    QPointer<QAbstractItemModel> followed;
    // The first row of the insertion under way, until the view's rows counted it.
    int firstNew = -1;
    bool active = false;
};
