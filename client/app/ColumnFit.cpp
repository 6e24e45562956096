#include "ColumnFit.h"

#include <QEvent>
#include <QHeaderView>
#include <QScopedValueRollback>
#include <QTableView>

#include <algorithm>

ColumnFit::ColumnFit(QTableView &view, const QList<int> &defaultWidths, const QList<bool> &tookDefault)
    : QObject(&view), table(view), defaults(defaultWidths), defaulted(tookDefault)
{
    QHeaderView *header = table.horizontalHeader();
    for (int column = 0; column < defaulted.size(); ++column)
        restored.append(header->sectionSize(column));
    table.viewport()->installEventFilter(this);
    connect(header, &QHeaderView::sectionCountChanged, this, [this] { fit(); });
    connect(header, &QHeaderView::sectionResized, this, [this, header](int column, int, int) {
        // An edge dragged (or double-clicked) by the operator; the stretch of the last column follows the
        // table's width.
        if (fitting || byOperator)
            return;
        int last = header->count() - 1;
        while (last >= 0 && header->isSectionHidden(last))
            --last;
        if (column == last && header->stretchLastSection())
            return;
        byOperator = true;
    });
    fit();
}

bool ColumnFit::isFitted(int column) const
{
    return !byOperator && column < defaulted.size() && defaulted.at(column) && column < defaults.size();
}

QList<int> ColumnFit::widthsToStore(int count) const
{
    const QHeaderView *header = table.horizontalHeader();
    QList<int> widths;
    for (int column = 0; column < count; ++column)
        widths.append(isFitted(column) ? 0 : header->sectionSize(column));
    return widths;
}

bool ColumnFit::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == table.viewport() && event->type() == QEvent::Resize)
        fit();
    return false;
}

void ColumnFit::fit()
{
    // A table not shown has no width of its own yet: it is fitted when it shows.
    if (byOperator || !table.isVisible())
        return;
    QHeaderView *header = table.horizontalHeader();
    QList<int> fitted;
    int room = table.viewport()->width();
    for (int column = 0; column < header->count(); ++column) {
        if (header->isSectionHidden(column))
            continue;
        if (isFitted(column))
            fitted.append(column);
        else
            room -= column < restored.size() ? restored.at(column) : header->sectionSize(column);
    }
    // The widest columns give way first: every column keeps its default up to a cap, the largest cap
    // with which they fit (the texts narrow before dates and numbers), none narrower than its title; a
    // table too narrow even for the titles scrolls.
    const auto widthAt = [&](int column, int cap) {
        const int title = std::max(header->minimumSectionSize(), header->sectionSizeHint(column));
        return std::max(std::min(title, defaults.at(column)), std::min(defaults.at(column), cap));
    };
    const auto total = [&](int cap) {
        int sum = 0;
        for (const int column : std::as_const(fitted))
            sum += widthAt(column, cap);
        return sum;
    };
    int low = 0;
    int high = 0;
    for (const int column : std::as_const(fitted))
        high = std::max(high, defaults.at(column));
    while (low < high) {
        const int cap = (low + high + 1) / 2;
        if (total(cap) <= room)
            low = cap;
        else
            high = cap - 1;
    }
    const QScopedValueRollback<bool> busy(fitting, true);
    for (const int column : std::as_const(fitted))
        header->resizeSection(column, widthAt(column, low));
}
