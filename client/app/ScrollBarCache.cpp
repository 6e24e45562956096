/*
 * Describes a scroll bar to its style and decides when a kept picture of it has gone stale.
 * lookChanged() rebuilds the member option from the bar's present state and compares a summary of
 * it with the one recorded last. draw() then paints from that same option, so it needs
 * lookChanged() to have run first.
 */
#include "ScrollBarCache.h"

#include <QApplication>
#include <QPainter>
#include <QScrollBar>

ScrollBarCache::ScrollBarCache(QScrollBar *bar) : KeptPicture(bar), bar(bar) {}

void ScrollBarCache::styleOption(QStyleOptionSlider *option) const
{
    option->initFrom(bar);
    option->subControls = QStyle::SC_All;
    option->activeSubControls = QStyle::SC_None;
    option->orientation = bar->orientation();
    option->minimum = bar->minimum();
    option->maximum = bar->maximum();
    option->sliderPosition = bar->sliderPosition();
    option->sliderValue = bar->value();
    option->singleStep = bar->singleStep();
    option->pageStep = bar->pageStep();
    option->upsideDown = bar->invertedAppearance();
    if (bar->orientation() == Qt::Horizontal)
        option->state |= QStyle::State_Horizontal;
}

bool ScrollBarCache::paintsItself() const
{
    // Any mouse button held counts, even one pressed elsewhere in the application.
    return bar->underMouse() || bar->isSliderDown() || QApplication::mouseButtons() != Qt::NoButton ||
           bar->style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, bar);
}

bool ScrollBarCache::lookChanged()
{
    option = QStyleOptionSlider();
    styleOption(&option);
    const Look look{option.rect.size(),
                    bar->devicePixelRatioF(),
                    option.state,
                    option.direction,
                    option.orientation,
                    option.minimum,
                    option.maximum,
                    option.sliderPosition,
                    option.sliderValue,
                    option.singleStep,
                    option.pageStep,
                    option.upsideDown,
                    option.palette.cacheKey(),
                    bar->style()};
    // A fresh Look has ratio 0 and a null style, which no real bar has, so the first call reports
    // a change.
    if (look == pictured)
        return false;
    // Recorded before anything is drawn: a second call with the same look returns false, so a true
    // result must lead to a redraw.
    pictured = look;
    return true;
}

QColor ScrollBarCache::background() const
{
    return Qt::transparent;
}

void ScrollBarCache::draw(QPainter &painter)
{
    bar->style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, bar);
}
