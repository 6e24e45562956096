#include "StayAtEnd.h"

#include "FollowedModel.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QEvent>
#include <QScrollBar>
#include <QTimer>

#include <utility>

StayAtEnd::StayAtEnd(QAbstractItemView &view, bool on) : QObject(&view), table(view), active(on)
{
    height = view.viewport()->height();
    // Installed after the view's own filter, which lays the view out for a new size, so asked before it:
    // the scroll bar still tells where the view stood.
    view.viewport()->installEventFilter(this);
    connect(view.verticalScrollBar(), &QScrollBar::rangeChanged, this, &StayAtEnd::rangeChanged);
    follow();
}

StayAtEnd *StayAtEnd::of(const QAbstractItemView *view)
{
    return view ? view->findChild<StayAtEnd *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void StayAtEnd::setOn(bool on)
{
    active = on;
    keepEnd = keepEnd && on;
    endBeforeChange = endBeforeChange && on;
}

void StayAtEnd::follow()
{
    QAbstractItemModel *model = table.model();
    if (!followNewModel(followed, model, this))
        return;
    const auto before = [this] { endBeforeChange = active && atEnd(); };
    // The view has taken the change (it connected to the model first): the end it has now.
    const auto after = [this] {
        if (std::exchange(endBeforeChange, false))
            table.scrollToBottom();
    };
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, before);
    connect(model, &QAbstractItemModel::modelReset, this, after);
    connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this, before);
    connect(model, &QAbstractItemModel::layoutChanged, this, after);
}

bool StayAtEnd::atEnd() const
{
    const QScrollBar *bar = table.verticalScrollBar();
    return bar->value() >= bar->maximum() && !bar->isSliderDown();
}

bool StayAtEnd::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Resize || watched != table.viewport())
        return false;
    const int now = table.viewport()->height();
    if (active && now < height && atEnd()) {
        // The view lays itself out for the new size right after this: its new scroll range takes it
        // to the end. A size that leaves the range as it was leaves the view at its end.
        keepEnd = true;
        QTimer::singleShot(0, this, [this] { keepEnd = false; });
    }
    height = now;
    return false;
}

void StayAtEnd::rangeChanged(int, int maximum)
{
    if (std::exchange(keepEnd, false))
        table.verticalScrollBar()->setValue(maximum);
}
