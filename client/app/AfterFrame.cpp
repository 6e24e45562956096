/*
 * Covers widgets for one frame, then runs the stored work. holdBack() lays a cover over a widget
 * and watches it, schedule() posts one low-priority event, and event() takes that event, empties
 * both lists, collapses the covers and calls the work. Without schedule() the covers stay in
 * place.
 */
#include "AfterFrame.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <utility>

namespace {

QEvent::Type frameDoneType()
{
    // Registered once, on first use, so the posted event and the test in event() share one number.
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

} // namespace

AfterFrame::AfterFrame(std::function<void()> work, QObject *parent) : QObject(parent), work(std::move(work))
{}

QWidget *AfterFrame::makeCover(QWidget *window)
{
    auto *cover = new QWidget(window);
    cover->setObjectName(QStringLiteral("afterFrameCover"));
    // Opaque: what lies under it is left out of the frame's paint.
    cover->setAutoFillBackground(true);
    cover->setAttribute(Qt::WA_TransparentForMouseEvents);
    cover->setGeometry(QRect());
    covers.append(cover);
    return cover;
}

void AfterFrame::prepareCovers(QWidget *window, int count)
{
    for (int i = 0; i < count; ++i)
        makeCover(window);
}

void AfterFrame::holdBack(QWidget *widget)
{
    if (!widget || !widget->window())
        return;
    QWidget *window = widget->window();
    QWidget *cover = nullptr;
    // A cover fits only if it is alive, unused and a child of the same window, since its geometry
    // is in that window's coordinates.
    for (const QPointer<QWidget> &free : std::as_const(covers)) {
        if (free && !covering.contains(free) && free->parentWidget() == window) {
            cover = free;
            break;
        }
    }
    if (!cover) {
        cover = makeCover(window);
        cover->show();
    }
    fit(cover, widget);
    // Siblings created after the cover would otherwise be painted over it.
    cover->raise();
    covering.append(cover);
    held.append(qMakePair(QPointer<QWidget>(widget), QPointer<QWidget>(cover)));
    widget->installEventFilter(this);
}

void AfterFrame::fit(QWidget *cover, QWidget *widget)
{
    cover->setGeometry(QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size()));
}

bool AfterFrame::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize || event->type() == QEvent::Move) {
        for (const auto &[widget, cover] : std::as_const(held)) {
            if (widget == watched && cover)
                fit(cover, widget);
        }
    }
    return QObject::eventFilter(watched, event);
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
    // Cleared before the work runs, so the work may call schedule() again for a later frame.
    scheduled = false;
    for (const auto &[widget, cover] : std::exchange(held, {})) {
        if (widget)
            widget->removeEventFilter(this);
    }
    // Covers shrink to nothing but stay shown, so holdBack() can reuse them without show().
    const QList<QPointer<QWidget>> used = std::exchange(covering, {});
    for (const QPointer<QWidget> &cover : used) {
        if (cover)
            cover->setGeometry(QRect());
    }
    if (work)
        work();
    return true;
}
