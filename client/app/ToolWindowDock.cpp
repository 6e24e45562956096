#include "ToolWindowDock.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScopedValueRollback>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace {

// What the window system's frame adds to a window's own size (nothing until it has one).
QSize frameExtra(const QWidget &window)
{
    return window.frameGeometry().size() - window.size();
}

// Whether the frame stands whole on one screen.
bool wholeOnAScreen(const QRect &frame)
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    return std::any_of(screens.cbegin(), screens.cend(), [&frame](const QScreen *screen) {
        return screen->availableGeometry().contains(frame);
    });
}

// Within a couple of pixels: window systems round a frame's position.
bool samePlace(const QPoint &a, const QPoint &b)
{
    return (a - b).manhattanLength() <= 2;
}

// The rectangle moved (not resized) into the area as far as it fits.
QRect movedInto(QRect rect, const QRect &area)
{
    rect.moveLeft(std::max(std::min(rect.left(), area.right() - rect.width() + 1), area.left()));
    rect.moveTop(std::max(std::min(rect.top(), area.bottom() - rect.height() + 1), area.top()));
    return rect;
}

// Shares a height among windows of the minimum heights given: equal shares, except that a window whose
// minimum is more than its share gets its minimum.
QList<int> shareHeight(int height, const QList<int> &minimums)
{
    QList<int> heights(minimums.size(), -1);
    int left = height;
    qsizetype open = minimums.size();
    for (bool changed = true; changed && open > 0;) {
        changed = false;
        const int share = left / int(open);
        for (qsizetype i = 0; i < minimums.size(); ++i) {
            if (heights.at(i) < 0 && minimums.at(i) > share) {
                heights[i] = minimums.at(i);
                left -= minimums.at(i);
                --open;
                changed = true;
            }
        }
    }
    for (qsizetype i = 0; i < heights.size(); ++i) {
        if (heights.at(i) >= 0)
            continue;
        heights[i] = open == 1 ? left : left / int(open);
        left -= heights.at(i);
        --open;
    }
    return heights;
}

} // namespace

ToolWindowDock::ToolWindowDock(QWidget &mainWindow, QObject *parent) : QObject(parent), main(mainWindow)
{
    main.installEventFilter(this);
}

void ToolWindowDock::setPages(QTabWidget &tabs)
{
    pages = &tabs;
    pageWidgets.clear();
    for (int i = 0; i < tabs.count(); ++i)
        pageWidgets.append(tabs.widget(i));
}

void ToolWindowDock::watch(QWidget &tool, bool placedByOperator)
{
    Tool entry;
    entry.widget = &tool;
    entry.byOperator = placedByOperator;
    tools.append(entry);
    tool.installEventFilter(this);
}

bool ToolWindowDock::placedByOperator(const QWidget &tool) const
{
    const Tool *entry = find(&tool);
    return entry && entry->byOperator;
}

bool ToolWindowDock::atDockPlace(const QWidget &tool) const
{
    const Tool *entry = find(&tool);
    return entry && !entry->byOperator && !entry->placed.isNull() &&
           samePlace(tool.pos(), entry->placed.topLeft());
}

ToolWindowDock::Tool *ToolWindowDock::find(const QObject *widget)
{
    for (Tool &tool : tools) {
        if (tool.widget == widget)
            return &tool;
    }
    return nullptr;
}

const ToolWindowDock::Tool *ToolWindowDock::find(const QObject *widget) const
{
    return const_cast<ToolWindowDock *>(this)->find(widget);
}

bool ToolWindowDock::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (watched == &main) {
        if (type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize ||
            type == QEvent::WindowStateChange)
            arrange();
        return false;
    }
    Tool *tool = find(watched);
    if (!tool || arranging)
        return false;
    switch (type) {
    case QEvent::Show: {
        // A place that is not whole on the screen was kept from a larger screen (or another set of
        // screens): given up for the column, where the tool covers nothing.
        const auto givenUp = [](Tool &shown) {
            if (shown.byOperator && !wholeOnAScreen(shown.widget->frameGeometry()))
                shown.byOperator = false;
        };
        givenUp(*tool);
        if (tool->byOperator)
            keepOnScreen(*tool);
        arrange();
        // The window system may give a new window its frame only after it shows.
        QTimer::singleShot(0, this, [this, givenUp, shown = QPointer<QWidget>(tool->widget)] {
            if (Tool *again = find(shown); again && shown->isVisible())
                givenUp(*again);
            arrange();
        });
        break;
    }
    case QEvent::Hide:
        // Once it is hidden: the column goes, or the others take its share.
        QTimer::singleShot(0, this, [this] { arrange(); });
        break;
    case QEvent::Move:
        if (tool->widget->isVisible())
            toolMoved(*tool);
        break;
    case QEvent::Resize:
        if (tool->widget->isVisible())
            toolResized(*tool);
        break;
    default:
        break;
    }
    return false;
}

void ToolWindowDock::toolMoved(Tool &tool)
{
    if (tool.byOperator)
        return;
    const QPoint at = tool.widget->pos();
    for (qsizetype i = 0; i < tool.pending.size(); ++i) {
        if (samePlace(at, tool.pending.at(i))) {
            tool.pending.remove(0, i + 1);
            return;
        }
    }
    if (tool.placed.isNull() || samePlace(at, tool.placed.topLeft()))
        return;
    // Dragged away: that is the tool's place from now on.
    tool.byOperator = true;
    tool.pending.clear();
    arrange();
}

void ToolWindowDock::toolResized(Tool &tool)
{
    QWidget &window = *tool.widget;
    if (tool.byOperator) {
        keepOnScreen(tool);
        return;
    }
    const QRect frame = window.frameGeometry();
    if (frame.size() == tool.placed.size())
        return;
    // The operator may make it wider or narrower; its height is the column's. A tool that only grew to
    // a larger least size of its own was not made wider by the operator: it is placed anew.
    const bool grewToLeast = frame.width() > tool.placed.width() && frame.width() == leastFrame(tool).width();
    if (!tool.placed.isNull() && frame.width() != tool.placed.width() && !grewToLeast)
        tool.width = frame.width();
    arrange();
}

void ToolWindowDock::leastSizeChanged(QWidget &widget)
{
    Tool *tool = find(&widget);
    if (!tool || !widget.isVisible() || arranging)
        return;
    if (tool->byOperator)
        keepOnScreen(*tool);
    else
        arrange();
}

QSize ToolWindowDock::leastFrame(Tool &tool)
{
    QWidget &window = *tool.widget;
    // A least size other than the one this dock gave is the tool's own.
    if (!tool.boundMinimum.isValid() || window.minimumSize() != tool.boundMinimum)
        tool.ownMinimum = window.minimumSize();
    const QSize hint = window.minimumSizeHint();
    return QSize(std::max(tool.ownMinimum.width(), hint.width()),
                 std::max(tool.ownMinimum.height(), hint.height())) +
           frameExtra(window);
}

void ToolWindowDock::boundLeastSize(Tool &tool, const QSize &room)
{
    QWidget &window = *tool.widget;
    leastFrame(tool);
    const QSize bounded = tool.ownMinimum.boundedTo((room - frameExtra(window)).expandedTo(QSize(0, 0)));
    tool.boundMinimum = bounded;
    if (window.minimumSize() != bounded)
        window.setMinimumSize(bounded);
}

void ToolWindowDock::arrange()
{
    if (arranging || !main.isVisible() || main.isMinimized())
        return;
    const QScopedValueRollback<bool> busy(arranging, true);
    QList<Tool *> docked;
    for (Tool &tool : tools) {
        if (!tool.widget || !tool.widget->isVisible() || tool.byOperator)
            continue;
        // As narrow as it can be whole, leaving the pages the most room, until the operator makes it
        // wider or narrower.
        if (tool.width <= 0)
            tool.width = leastFrame(tool).width();
        docked.append(&tool);
    }
    if (docked.isEmpty()) {
        setColumn(0);
        return;
    }
    const QRect area = main.screen()->availableGeometry();
    // The widths a stack of tools asks for and needs at least.
    const auto widthOf = [this](const QList<Tool *> &stack) {
        int width = 0;
        int least = 0;
        for (Tool *tool : stack) {
            least = std::max(least, leastFrame(*tool).width());
            width = std::max(width, std::max(tool->width, least));
        }
        return std::make_pair(width, least);
    };
    // All in one column, one above the other; where their least heights do not fit its height, in
    // columns side by side, the first on the right.
    auto [width, least] = widthOf(docked);
    QRect rect = columnFor(width, least);
    const bool beside = !main.frameGeometry().intersects(rect);
    const int room = beside ? area.height() : rect.height();
    QList<QList<Tool *>> stacks(1);
    int stacked = 0;
    for (Tool *tool : docked) {
        const int height = std::min(leastFrame(*tool).height(), room);
        if (!stacks.last().isEmpty() && stacked + height > room) {
            stacks.append(QList<Tool *>());
            stacked = 0;
        }
        stacks.last().append(tool);
        stacked += height;
    }
    QList<std::pair<int, int>> widths;
    for (const QList<Tool *> &stack : std::as_const(stacks))
        widths.append(widthOf(stack));
    if (stacks.size() > 1) {
        width = 0;
        least = 0;
        for (const auto &stackWidths : std::as_const(widths)) {
            width += stackWidths.first;
            least += stackWidths.second;
        }
        rect = columnFor(width, least);
    }
    // Tools wider than the window has room for stay whole on the screen.
    rect = movedInto(rect, area);
    // Each stack what it needs, and of the rest of the column's width its share of what it asks for
    // beyond that; in a column narrower than that, each its share of the column.
    const int beyond = rect.width() - least;
    const int asked = width - least;
    int right = rect.right();
    for (qsizetype s = 0; s < stacks.size(); ++s) {
        const QList<Tool *> &stack = stacks.at(s);
        const int more = widths.at(s).first - widths.at(s).second;
        const int stackWidth =
            beyond < 0
                ? int(qint64(widths.at(s).second) * rect.width() / least)
                : widths.at(s).second + (asked > 0 ? int(qint64(more) * std::min(beyond, asked) / asked) : 0);
        QRect column(right - stackWidth + 1, rect.top(), stackWidth, rect.height());
        right = column.left() - 1;
        // Beside a low window a column grows down to the tools' needs, and up where the screen ends;
        // inside the window it keeps to the pages, below the tab bar.
        QList<int> minimumHeights;
        int needed = 0;
        for (Tool *tool : stack) {
            minimumHeights.append(
                std::min(leastFrame(*tool).height(), beside ? area.height() : column.height()));
            needed += minimumHeights.last();
        }
        if (beside)
            column.setHeight(std::max(column.height(), std::min(needed, area.height())));
        column = movedInto(column, area);
        const QList<int> heights = shareHeight(column.height(), minimumHeights);
        int top = column.top();
        for (qsizetype i = 0; i < stack.size(); ++i) {
            place(*stack.at(i), QRect(column.left(), top, column.width(), heights.at(i)));
            top += heights.at(i);
        }
    }
}

QRect ToolWindowDock::columnFor(int width, int minimumWidth)
{
    const QRect area = main.screen()->availableGeometry();
    const QRect frame = main.frameGeometry();
    const bool fillsScreen = main.isMaximized() || main.isFullScreen();
    if (!fillsScreen && frame.right() + width <= area.right()) {
        setColumn(0);
        return QRect(frame.right() + 1, frame.top(), width, frame.height());
    }
    if (!fillsScreen && frame.left() - width >= area.left()) {
        setColumn(0);
        return QRect(frame.left() - width, frame.top(), width, frame.height());
    }
    // Inside the window, at the right edge of the part of the pages on the screen, below the tab bar.
    QWidget *page = pages ? pages->currentWidget() : nullptr;
    if (!page)
        return movedInto(QRect(frame.right() - width + 1, frame.top(), width, frame.height()), area);
    QRect inside(page->mapToGlobal(QPoint(0, 0)), page->size());
    const QTabBar *bar = pages->tabBar();
    if (bar->isVisible())
        inside.setTop(std::max(inside.top(), bar->mapToGlobal(QPoint(0, bar->height())).y()));
    const QRect shown = inside & area;
    int need = 0;
    for (const QPointer<QWidget> &each : std::as_const(pageWidgets)) {
        if (each && each->layout())
            need = std::max(need, each->layout()->minimumSize().width());
    }
    // What the main window's least width adds to its pages' (the frames a style draws round them),
    // measured while the pages leave no column: the least sizes Qt keeps lag behind a change of it.
    if (column == 0) {
        const int measured = main.minimumSizeHint().width() - need;
        chrome = chrome < 0 ? measured : std::min(chrome, measured);
    }
    const int around = std::max(chrome, 0);
    // The pages keep the width their layouts need on the screen, and the main window never less than it
    // needs with them (it would grow, a maximised one past the screen): on a screen too small for both
    // the tools stand over the pages' right edge.
    const int offScreen = inside.right() - shown.right();
    const int spared = std::max(
        std::min({width, shown.width() - need - around, main.width() - need - around - offScreen}), 0);
    setColumn(spared > 0 ? offScreen + spared : 0);
    // Tools whose least width is more than that are made narrower; where the pages can spare nothing at
    // all, the tools stand over their right edge, as narrow as they can be.
    const int columnWidth = spared > 0 ? spared : minimumWidth;
    return QRect(shown.right() - columnWidth + 1, shown.top(), columnWidth, shown.height());
}

void ToolWindowDock::setColumn(int width)
{
    if (width == column)
        return;
    column = width;
    for (const QPointer<QWidget> &page : std::as_const(pageWidgets)) {
        if (page)
            page->setContentsMargins(0, 0, width, 0);
    }
}

void ToolWindowDock::place(Tool &tool, const QRect &frame)
{
    QWidget &window = *tool.widget;
    const QSize extra = frameExtra(window);
    boundLeastSize(tool, frame.size());
    const QSize size =
        (frame.size() - extra).expandedTo(window.minimumSize()).boundedTo(window.maximumSize());
    tool.placed = QRect(frame.topLeft(), size + extra);
    if (!samePlace(window.pos(), frame.topLeft())) {
        tool.pending.append(frame.topLeft());
        // Only the latest few can still be on their way.
        if (tool.pending.size() > 8)
            tool.pending.removeFirst();
    }
    window.resize(size);
    window.move(frame.topLeft());
}

void ToolWindowDock::keepOnScreen(Tool &tool)
{
    QWidget &window = *tool.widget;
    // The screen it mostly stands on; the main window's when it has left every screen.
    const QScreen *screen = QGuiApplication::screenAt(window.frameGeometry().center());
    if (!screen)
        screen = main.screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QScopedValueRollback<bool> busy(arranging, true);
    boundLeastSize(tool, area.size());
    const QSize frame = window.frameGeometry().size();
    if (frame.width() > area.width() || frame.height() > area.height())
        window.resize((frame.boundedTo(area.size()) - frameExtra(window)).expandedTo(window.minimumSize()));
    const QRect inside = movedInto(window.frameGeometry(), area);
    if (inside.topLeft() != window.frameGeometry().topLeft())
        window.move(inside.topLeft());
}
