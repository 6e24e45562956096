#include "TabRelayoutFilter.h"

#include <QEvent>
#include <QTabBar>
#include <QTabWidget>

TabRelayoutFilter::TabRelayoutFilter(QTabWidget *tabs) : QObject(tabs), tabs(tabs)
{
    tabs->installEventFilter(this);
}

TabRelayoutFilter::Shape TabRelayoutFilter::shapeNow() const
{
    const auto hintOf = [](const QWidget *w) { return w && !w->isHidden() ? w->sizeHint() : QSize(); };
    return {tabs->tabBar()->sizeHint(), hintOf(tabs->cornerWidget(Qt::TopLeftCorner)),
            hintOf(tabs->cornerWidget(Qt::TopRightCorner)), tabs->sizeHint(), tabs->minimumSizeHint()};
}

bool TabRelayoutFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != tabs)
        return false;
    switch (event->type()) {
    case QEvent::LayoutRequest: {
        // A hidden tab widget only notes that it is to be laid out when shown.
        if (!tabs->isVisible()) {
            laidOut.reset();
            return false;
        }
        const Shape now = shapeNow();
        if (laidOut && *laidOut == now)
            return true;
        laidOut = now;
        return false;
    }
    case QEvent::Show:
    case QEvent::Resize:
    case QEvent::StyleChange:
    case QEvent::LayoutDirectionChange:
        // The tab widget lays itself out for these with the hints it sees now.
        if (tabs->isVisible())
            laidOut = shapeNow();
        else
            laidOut.reset();
        return false;
    default:
        return false;
    }
}
