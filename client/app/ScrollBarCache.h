#pragma once

#include "KeptPicture.h"

#include <QSize>
#include <QStyle>
#include <QStyleOptionSlider>

#include <tuple>

class QScrollBar;

// Keeps the picture of a scroll bar's last paint and shows it again while nothing the bar is drawn
// from has changed. An item view lays its scroll bars out again for every row added (QTableView's
// updateGeometries raises both scroll-bar containers, which repaints both), and the Fusion style draws
// a wide horizontal scroll bar through many of the raster engine's threaded fills: that repaint took
// several milliseconds of each frame that showed a new alarm although the bar had not changed.
// While the pointer is over the bar or a button is held, and with a style whose scroll bars fade, the
// bar paints itself as usual (those states are not visible from outside it).
class ScrollBarCache : public KeptPicture
{
public:
    // Filters the bar's paint events; owned by the bar.
    explicit ScrollBarCache(QScrollBar *bar);

protected:
    bool paintsItself() const override;
    bool lookChanged() override;
    QColor background() const override;
    void draw(QPainter &painter) override;

private:
    struct Look
    {
        QSize size;
        qreal ratio = 0;
        QStyle::State state;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        Qt::Orientation orientation = Qt::Horizontal;
        int minimum = 0;
        int maximum = 0;
        int position = 0;
        int value = 0;
        int singleStep = 0;
        int pageStep = 0;
        bool upsideDown = false;
        qint64 palette = 0;
        const QStyle *style = nullptr;
        auto tied() const
        {
            return std::tie(size, ratio, state, direction, orientation, minimum, maximum, position, value,
                            singleStep, pageStep, upsideDown, palette, style);
        }
        bool operator==(const Look &other) const { return tied() == other.tied(); }
    };

    // The bar's style option as QScrollBar paints it with nothing hovered or pressed.
    void styleOption(QStyleOptionSlider *option) const;

    QScrollBar *bar;
    QStyleOptionSlider option;
    Look pictured;
};
