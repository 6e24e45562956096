#pragma once

#include "KeptPicture.h"

#include <QPalette>
#include <QRect>
#include <QStyle>
#include <QStyleOptionTabWidgetFrame>
#include <QTabBar>

#include <tuple>

class QTabWidget;

// Keeps the picture of a tab widget's frame (the style's pane frame around its pages) and shows it
// again while nothing the frame is drawn from has changed. The Fusion style draws the frame of a large
// pane through dozens of the raster engine's threaded fills, each handed to the thread pool and waited
// for: about 80 hand-overs in the frame that brings the alarm page forward, each waiting for a pooled
// thread to get a CPU. The picture holds the widget's background beneath the frame, as the window shows
// it. Where a style sheet applies, the widget paints itself as usual (the sheet may give the pane, or
// what lies beneath it, another background); in document mode it draws no frame.
class TabFrameCache : public KeptPicture
{
public:
    // Filters the tab widget's paint events; owned by the tab widget.
    explicit TabFrameCache(QTabWidget *tabs);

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
        QRect pane;
        QStyle::State state;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        QTabBar::Shape shape = QTabBar::RoundedNorth;
        QRect tabBar;
        QRect selectedTab;
        int lineWidth = 0;
        qint64 palette = 0;
        QPalette::ColorGroup group = QPalette::Active;
        const QStyle *style = nullptr;
        auto tied() const
        {
            return std::tie(size, ratio, pane, state, direction, shape, tabBar, selectedTab, lineWidth, palette,
                            group, style);
        }
        bool operator==(const Look &other) const { return tied() == other.tied(); }
    };

    // The frame's style option as QTabWidget paints it.
    void styleOption(QStyleOptionTabWidgetFrame *option) const;

    QTabWidget *tabs;
    QStyleOptionTabWidgetFrame option;
    Look pictured;
};
