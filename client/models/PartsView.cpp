/*
 * Translates clicks and pointer positions into partition numbers and fits the grid to the widget's
 * width. setModel links the view to its grid; without one, the handlers find no partition to
 * report. A partition number of 0 means the cell holds none.
 */
#include "PartsView.h"

#include "bmParts.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMouseEvent>

PartsView::PartsView(QWidget *parent) : QTableView(parent)
{
    QFont small(font().family());
    small.setPointSize(11);
    setFont(small);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    horizontalHeader()->setDefaultSectionSize(cellWidth);
    verticalHeader()->setDefaultSectionSize(cellHeight);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::MultiSelection);
    // Without tracking, move events would arrive only while a button is held.
    setMouseTracking(true);
    connect(this, &QAbstractItemView::clicked, this, &PartsView::slotClicked);
}

PartsView::~PartsView() = default;

void PartsView::setModel(QAbstractItemModel *model)
{
    grid = qobject_cast<bmParts *>(model);
    QTableView::setModel(model);
    // Must follow the base call, which gives the view a new selection model.
    if (grid)
        grid->setSelectionModel(selectionModel());
    updateGrid();
}

quint16 PartsView::consoleKey() const
{
    return grid ? grid->consoleKey() : 0;
}

void PartsView::updateGrid()
{
    // Whole cells only: a width of 330 gives 8 columns.
    if (grid)
        grid->setColumns(width() / cellWidth);
}

void PartsView::slotClicked(const QModelIndex &index)
{
    if (!grid)
        return;
    if (const quint16 part = grid->partAt(index))
        emit signalClickedPart(consoleKey(), part);
}

void PartsView::contextMenuEvent(QContextMenuEvent *event)
{
    const int row = rowAt(event->pos().y());
    const int column = columnAt(event->pos().x());
    if (!grid || row < 0 || column < 0)
        return;
    if (const quint16 part = grid->partAt(grid->index(row, column)))
        emit signalSelectedPart(consoleKey(), part);
}

void PartsView::mouseMoveEvent(QMouseEvent *event)
{
    const QModelIndex hovered = indexAt(event->position().toPoint());
    // Moving within one cell reports nothing again. An empty cell sends no signal either, so the
    // last partition reported stands until another is reached or the pointer leaves.
    if (hovered != lastHover) {
        lastHover = hovered;
        if (grid) {
            if (const quint16 part = grid->partAt(hovered))
                emit signalShowPart(consoleKey(), part);
        }
    }
    QTableView::mouseMoveEvent(event);
}

void PartsView::leaveEvent(QEvent *event)
{
    // Coming back onto the same cell shows its partition again, since leaving cleared the line.
    lastHover = QModelIndex();
    emit signalShowPart(consoleKey(), 0);
    QTableView::leaveEvent(event);
}

void PartsView::resizeEvent(QResizeEvent *event)
{
    // The columns are set first because the number of rows, and so the height read next, depends
    // on them. Equal minimum and maximum heights then fix the height, while the width may still
    // vary.
    updateGrid();
    const int h = viewportSizeHint().height();
    setMinimumSize(width() - 10, h + 5);
    setMaximumSize(width() + 50, h + 5);
    QTableView::resizeEvent(event);
}
