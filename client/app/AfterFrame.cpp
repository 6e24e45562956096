#include "AfterFrame.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace {

QEvent::Type frameDoneType()
{
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

} // namespace

AfterFrame::AfterFrame(std::function<void()> work, QObject *parent) : QObject(parent), work(std::move(work))
{}

void AfterFrame::holdBack(QWidget *widget)
{
    if (!widget || !widget->updatesEnabled() || isHolding(widget))
        return;
    // The fill costs nothing where the parent's other children stand: opaque ones are left out of it.
    if (QWidget *parent = widget->parentWidget(); parent && !parent->autoFillBackground())
        parent->setAutoFillBackground(true);
    widget->setUpdatesEnabled(false);
    held.append(widget);
}

bool AfterFrame::isHolding(const QWidget *widget) const
{
    return std::any_of(held.cbegin(), held.cend(),
                       [widget](const QPointer<QWidget> &w) { return w == widget; });
}

void AfterFrame::schedule()
{
    if (scheduled)
        return;
    scheduled = true;
    QCoreApplication::postEvent(this, new QEvent(frameDoneType()), Qt::LowEventPriority);
}

bool AfterFrame::event(QEvent *event)
{
    if (event->type() != frameDoneType())
        return QObject::event(event);
    scheduled = false;
    const QList<QPointer<QWidget>> released = std::exchange(held, {});
    for (const QPointer<QWidget> &widget : released) {
        if (widget)
            widget->setUpdatesEnabled(true);
    }
    if (work)
        work();
    return true;
}
