#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

// Work that waits for the window's next frame. A widget window is painted and flushed when the update
// request that its first change since the last frame posted arrives, and Qt posts that request at low
// priority; an event posted at the same priority after the change is delivered after it, so after the
// frame. Widgets held back paint nothing in that frame (their updates are off) and are painted in the
// next, with whatever the work changed; where they stand, that frame shows their parent's background,
// which the parent fills from then on (a widget that paints nothing leaves the window's previous
// pixels there, the page the frame replaces).
//
// The alarm page uses it so that the frame that shows a new alarm's row carries the row's table only:
// the pane above it (the alarm's details and the plan), the plan's highlight, the sound and the speech
// come after.
class AfterFrame : public QObject
{
public:
    explicit AfterFrame(std::function<void()> work, QObject *parent = nullptr);

    // Keeps the widget from painting until the work has run, its parent's background in its place.
    // Called before the change that would paint it; a widget whose updates are off already is left as
    // it is.
    void holdBack(QWidget *widget);
    // Runs the work once after the next frame, however often it is asked for before.
    void schedule();

protected:
    bool event(QEvent *event) override;

private:
    bool isHolding(const QWidget *widget) const;

    std::function<void()> work;
    QList<QPointer<QWidget>> held;
    bool scheduled = false;
};
