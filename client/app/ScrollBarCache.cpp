#include "ScrollBarCache.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionSlider>

ScrollBarCache::ScrollBarCache(QScrollBar *bar) : QObject(bar), bar(bar)
{
    bar->installEventFilter(this);
}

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
    return bar->underMouse() || bar->isSliderDown() || QApplication::mouseButtons() != Qt::NoButton ||
           bar->style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, bar);
}

bool ScrollBarCache::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != bar || event->type() != QEvent::Paint)
        return false;
    if (paintsItself()) {
        picture = QPixmap();
        return false;
    }
    QStyleOptionSlider option;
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
    if (picture.isNull() || !(look == pictured)) {
        picture = QPixmap(bar->size() * look.ratio);
        picture.setDevicePixelRatio(look.ratio);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        bar->style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, bar);
        pictured = look;
    }
    QPainter painter(bar);
    painter.drawPixmap(0, 0, picture);
    return true;
}
