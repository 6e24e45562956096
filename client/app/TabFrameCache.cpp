#include "TabFrameCache.h"

#include <QApplication>
#include <QPainter>
#include <QTabWidget>

namespace {

// QTabWidget's own option, which it keeps for itself and its subclasses.
struct TabWidgetOption : QTabWidget
{
    using QTabWidget::initStyleOption;
};

} // namespace

TabFrameCache::TabFrameCache(QTabWidget *tabs) : KeptPicture(tabs), tabs(tabs) {}

void TabFrameCache::styleOption(QStyleOptionTabWidgetFrame *option) const
{
    void (QTabWidget::*init)(QStyleOptionTabWidgetFrame *) const = &TabWidgetOption::initStyleOption;
    (tabs->*init)(option);
    // QTabWidget paints the frame over its pane, which the style places from the same option.
    option->rect = tabs->style()->subElementRect(QStyle::SE_TabWidgetTabPane, option, tabs);
}

bool TabFrameCache::paintsItself() const
{
    return tabs->documentMode() || !qApp->styleSheet().isEmpty() || !tabs->styleSheet().isEmpty();
}

bool TabFrameCache::lookChanged()
{
    option = QStyleOptionTabWidgetFrame();
    styleOption(&option);
    const Look look{tabs->size(),
                    tabs->devicePixelRatioF(),
                    option.rect,
                    option.state,
                    option.direction,
                    option.shape,
                    option.tabBarRect,
                    option.selectedTabRect,
                    option.lineWidth,
                    option.palette.cacheKey(),
                    option.palette.currentColorGroup(),
                    tabs->style()};
    if (look == pictured)
        return false;
    pictured = look;
    return true;
}

QColor TabFrameCache::background() const
{
    // What the window shows beneath the frame: the widget's background, whose colour its parent's is.
    return option.palette.color(tabs->backgroundRole());
}

void TabFrameCache::draw(QPainter &painter)
{
    tabs->style()->drawPrimitive(QStyle::PE_FrameTabWidget, &option, &painter, tabs);
}
