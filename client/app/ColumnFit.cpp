#include "ColumnFit.h"

#include <QEvent>
#include <QHeaderView>
#include <QScopedValueRollback>
#include <QTableView>

#include <algorithm>

namespace {

// How long the rows stay unchanged before the columns are fitted to their texts again.
constexpr int rowsSettleMs = 250;

} // namespace

ColumnFit::ColumnFit(QTableView &view, const QList<int> &defaultWidths, const QList<bool> &tookDefault)
    : QObject(&view), table(view), defaults(defaultWidths), defaulted(tookDefault)
{
    QHeaderView *header = table.horizontalHeader();
    for (int column = 0; column < defaulted.size(); ++column)
        restored.append(header->sectionSize(column));
    table.viewport()->installEventFilter(this);
    connect(header, &QHeaderView::sectionCountChanged, this, [this] { fit(); });
    rowsChanged.setSingleShot(true);
    rowsChanged.setInterval(rowsSettleMs);
    connect(&rowsChanged, &QTimer::timeout, this, [this] { fit(); });
    connect(table.verticalHeader(), &QHeaderView::sectionCountChanged, &rowsChanged,
            qOverload<>(&QTimer::start));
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
    struct Column
    {
        int index = 0;
        int title = 0; // the title's width, at most the default
        int text = 0;  // the widest text in sight
        int width = 0;
    };
    QList<Column> fitted;
    // The widest text of a column among the rows in sight (the item views' public measure). The view
    // measures as many rows as the column header's precision asks, 1000 by default, in sight or not:
    // every cell read from the journal's files and laid out, hundreds of milliseconds of the window's
    // thread for each table after every new row; 0 measures the rows in sight only. The operator's
    // double-click on a column's edge keeps the header's own precision.
    const QAbstractItemView &view = table;
    const int precision = header->resizeContentsPrecision();
    header->setResizeContentsPrecision(0);
    int room = table.viewport()->width();
    for (int column = 0; column < header->count(); ++column) {
        if (header->isSectionHidden(column))
            continue;
        if (!isFitted(column)) {
            room -= column < restored.size() ? restored.at(column) : header->sectionSize(column);
            continue;
        }
        const int title = std::max(header->minimumSectionSize(), header->sectionSizeHint(column));
        const int width = defaults.at(column);
        fitted.append({column, std::min(title, width), std::max(view.sizeHintForColumn(column), 0), width});
    }
    header->setResizeContentsPrecision(precision);
    // The columns of one group narrow together to the largest cap with which all fit, each down to its
    // floor at most; true when the table has room then.
    const auto narrow = [&](auto inGroup, auto floorOf) {
        const auto widthAt = [&](const Column &c, int cap) {
            return inGroup(c) ? std::max(floorOf(c), std::min(c.width, cap)) : c.width;
        };
        const auto total = [&](int cap) {
            int sum = 0;
            for (const Column &c : std::as_const(fitted))
                sum += widthAt(c, cap);
            return sum;
        };
        int high = 0;
        for (const Column &c : std::as_const(fitted))
            high = std::max(high, c.width);
        if (total(high) <= room)
            return true;
        int low = 0;
        while (low < high) {
            const int cap = (low + high + 1) / 2;
            if (total(cap) <= room)
                low = cap;
            else
                high = cap - 1;
        }
        for (Column &c : fitted)
            c.width = widthAt(c, low);
        return total(low) <= room;
    };
    const auto title = [](const Column &c) { return c.title; };
    const auto shortTexts = [](const Column &c) { return c.text <= c.title; };
    const auto longTexts = [this](const Column &c) { return c.text > defaults.at(c.index); };
    const auto wholeTexts = [&](const Column &c) { return !shortTexts(c) && !longTexts(c); };
    const auto wholeText = [](const Column &c) { return std::max(c.title, c.text); };
    // A table too narrow even then scrolls: dates and times narrower than their texts would show
    // nothing readable of them.
    if (!narrow(shortTexts, title) && !narrow(longTexts, title))
        narrow(wholeTexts, wholeText);
    const QScopedValueRollback<bool> busy(fitting, true);
    for (const Column &c : std::as_const(fitted)) {
        if (header->sectionSize(c.index) != c.width)
            header->resizeSection(c.index, c.width);
    }
}
