#pragma once

#include <QObject>
#include <QPointer>

class QAbstractItemModel;
class QAbstractItemView;

// A journal table that stands at its end (its newest row in view) stays there while its auto-scroll is
// on. A view keeps its first row in place when its viewport gets shorter (a resize, a restore, a splitter
// dragged, a tool window docked above it), which takes the newest rows out of view, and keeps its scroll
// position when its model is reset or laid out anew (a journal rebuilt, as the first fetch of a new
// folder fills it), which shows the oldest rows of a table that was empty. Here such a table goes to its
// end after the change, as after new rows. A table scrolled back by the operator is left where it is.
class StayAtEnd : public QObject
{
    Q_OBJECT

public:
    // Owned by the view; follows the model the view shows now.
    explicit StayAtEnd(QAbstractItemView &view, bool on = true);

    // The one of the view, if any.
    static StayAtEnd *of(const QAbstractItemView *view);

    void setOn(bool on);
    bool isOn() const { return active; }
    // The view was given another model: its resets are followed from now on.
    void follow();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool atEnd() const;
    void rangeChanged(int minimum, int maximum);

    QAbstractItemView &table;
    QPointer<QAbstractItemModel> followed;
    bool active = true;
    // The viewport's height as last seen, and whether the view stood at its end before the change under
    // way (a shorter viewport, a reset, a new layout).
    int height = 0;
    bool keepEnd = false;
    bool endBeforeChange = false;
};
