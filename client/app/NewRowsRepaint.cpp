#include "NewRowsRepaint.h"

#include "FollowedModel.h"

#include <QHeaderView>
#include <QTableView>

#include <algorithm>
#include <utility>

NewRowsRepaint::NewRowsRepaint(QTableView &view) : QObject(&view), table(view)
{
    // The view answers its row header's new count with a delayed layout that ends in a repaint of the
    // whole viewport.
    QHeaderView *rows = view.verticalHeader();
    active = QObject::disconnect(rows, SIGNAL(sectionCountChanged(int, int)), &view,
                                 SLOT(rowCountChanged(int, int)));
    if (!active)
        return;
    connect(rows, &QHeaderView::sectionCountChanged, this, &NewRowsRepaint::rowCountChanged);
    follow();
}

void NewRowsRepaint::follow()
{
    QAbstractItemModel *model = table.model();
    if (!followNewModel(followed, model, this))
        return;
    connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this](const QModelIndex &parent, int first) { firstNew = parent.isValid() ? -1 : first; });
    // After the row header's reaction (connected with the model, before this): an insertion it did not
    // count leaves nothing behind.
    connect(model, &QAbstractItemModel::rowsInserted, this, [this] { firstNew = -1; });
}

void NewRowsRepaint::rowCountChanged(int oldCount, int newCount)
{
    // The first insertion into a model the view was given since is not known here: it, and every
    // other change of the count, goes the view's own way.
    follow();
    const int first = std::exchange(firstNew, -1);
    if (newCount <= oldCount || first < 0 || first >= newCount) {
        QMetaObject::invokeMethod(&table, "rowCountChanged", Qt::DirectConnection, Q_ARG(int, oldCount),
                                  Q_ARG(int, newCount));
        return;
    }
    // The scroll range at once: a scroll to the new row right after it reaches it. A view that scrolls
    // by rows and stood at its end keeps the last row at the bottom edge; once it no longer stands at the
    // end its rows align with the top edge instead: the rows above the new one move by as much, which
    // moves their pixels.
    const int rowsOffset = table.verticalHeader()->offset();
    const int columnsOffset = table.horizontalHeader()->offset();
    QMetaObject::invokeMethod(&table, "updateGeometries", Qt::DirectConnection);
    QWidget *viewport = table.viewport();
    const int dx = columnsOffset - table.horizontalHeader()->offset();
    const int dy = rowsOffset - table.verticalHeader()->offset();
    if (dx != 0 || dy != 0)
        viewport->scroll(table.isRightToLeft() ? -dx : dx, dy);
    const int top = std::max(table.rowViewportPosition(first), 0);
    if (top < viewport->height())
        viewport->update(0, top, viewport->width(), viewport->height() - top);
}
