#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

// Work that waits for the window's next frame. A widget window is painted and flushed when the update
// request that its first change since the last frame posted arrives, and Qt posts that request at low
// priority; an event posted at the same priority after the change is delivered after it, so after the
// frame. Widgets held back are covered for that frame by a plain cover (the window's background, an
// opaque child of the window above them), so that the frame paints nothing of them and shows their
// place empty; the covers go once the work has run, and the next frame paints the widgets with whatever
// the work changed. (A widget whose updates are off would leave the window's previous pixels there:
// the page the frame replaces.)
//
// The alarm page uses it so that the frame that shows a new alarm's row carries the row's table only:
// the pane above it (the alarm's details and the plan), the plan's highlight and the speech come after.
class AfterFrame : public QObject
{
public:
    explicit AfterFrame(std::function<void()> work, QObject *parent = nullptr);

    // Makes the covers beforehand, as children of the window shown with it: a cover made later would
    // be shown on its own, which on X asks the server where the pointer is.
    void prepareCovers(QWidget *window, int count = 1);
    // Keeps the widget out of the next frame, its place covered, until the work has run. Called before
    // the change that would paint it; the cover follows the widget if it is moved or resized meanwhile.
    void holdBack(QWidget *widget);
    // Runs the work once after the next frame, however often it is asked for before.
    void schedule();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *makeCover(QWidget *window);
    static void fit(QWidget *cover, QWidget *widget);

    std::function<void()> work;
    // Empty covers wait at no size; covers in use stand over the widgets held back.
    QList<QPointer<QWidget>> covers;
    QList<QPointer<QWidget>> covering;
    // The widgets held back, each with its cover.
    QList<QPair<QPointer<QWidget>, QPointer<QWidget>>> held;
    bool scheduled = false;
};
