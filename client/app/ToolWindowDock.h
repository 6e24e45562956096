#pragma once

#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>

class QTabWidget;
class QWidget;

// Keeps the main window's tool windows (the photographs, the measurements) off its pages. A tool the
// operator has not placed is put, each time it shows and whenever the main window or the tool itself
// changes size or place, beside the main window where the screen has room for it, else (a maximised
// main window, or one that fills the screen) into a column at the right edge of the pages, below the
// tab bar, that every page leaves free: the pages are laid out narrower by it, so the tool covers no
// button or field of any page. The column takes no more than the pages can spare (they keep the width
// their layouts need, and the main window never grows past its screen); a tool whose least size is
// larger than the column is made smaller to fit it, its content scrolling, and gets its own least size
// back when there is room again. Tools that share the column stand one above the other (side by side
// when they are too tall for that). A tool the operator moved stays where it was put (the column goes
// with it) and is only brought back onto the screen, made smaller where it must, when it shows again or
// grows past its edge; a place that is not whole on the screen when the tool shows (one kept from a
// larger screen) is given up for the column.
class ToolWindowDock : public QObject
{
public:
    explicit ToolWindowDock(QWidget &main, QObject *parent = nullptr);

    // The main window's pages: the tab widget whose every page leaves the column free.
    void setPages(QTabWidget &tabs);

    // Watches a tool window of the main window; tools share the column in the order they are watched,
    // the first on top. placedByOperator: it has a place the operator chose (in an earlier run).
    void watch(QWidget &tool, bool placedByOperator);
    // Whether the tool stands where the operator put it.
    bool placedByOperator(const QWidget &tool) const;
    // Whether the tool stands at the place this dock gave it last (so it has no place of its own to keep).
    bool atDockPlace(const QWidget &tool) const;
    // The width of the column the pages leave free for the tools; 0 when there is none.
    int columnWidth() const { return column; }
    // The tool's own least size changed (the photo window's with the photos' height): placed anew.
    void leastSizeChanged(QWidget &tool);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Tool
    {
        QPointer<QWidget> widget;
        bool byOperator = false;
        // The frame this dock gave the tool last; null before the first.
        QRect placed;
        // The frame positions asked for and not yet reported back by the window system.
        QList<QPoint> pending;
        // The frame width the tool takes in the column: its own, or the one the operator dragged it to.
        int width = 0;
        // The least size the tool asks for itself, and the one this dock last gave it in its place
        // (smaller where the room is); invalid before the dock bounds it.
        QSize ownMinimum;
        QSize boundMinimum;
    };

    // Places every shown tool the operator has not placed.
    void arrange();
    // The column's rectangle on the screen for tools of that width (at least the least one), beside the
    // main window or inside it; sets the pages' margin for it.
    QRect columnFor(int width, int minimumWidth);
    void setColumn(int width);
    void place(Tool &tool, const QRect &frame);
    // Brings a tool the operator placed whole onto the screen it mostly stands on, moved as little as
    // it must and made smaller only where the screen is smaller than it.
    void keepOnScreen(Tool &tool);
    // Lets the tool be no larger at least than the frame size given; its own least size where that fits.
    void boundLeastSize(Tool &tool, const QSize &room);
    // The tool's least frame width and height: its own, not the one this dock bounded.
    QSize leastFrame(Tool &tool);
    // A move or resize of a tool that this dock did not ask for.
    void toolMoved(Tool &tool);
    void toolResized(Tool &tool);
    Tool *find(const QObject *widget);
    const Tool *find(const QObject *widget) const;

    QWidget &main;
    QPointer<QTabWidget> pages;
    QList<QPointer<QWidget>> pageWidgets;
    QList<Tool> tools;
    int column = 0;
    // What the main window's least width adds to its pages'; -1 until measured.
    int chrome = -1;
    bool arranging = false;
};
