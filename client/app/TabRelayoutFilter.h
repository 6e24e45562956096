#pragma once

#include <QObject>
#include <QSize>

#include <optional>
#include <tuple>

class QTabWidget;

// A QTabWidget lays itself out again on every layout request it gets and then repaints itself whole,
// with every widget of its current page. Any size hint changing below it sends one (a label given a
// new text, a page shown for the first time, a tab's title), so the main window repainted whole once a
// second for the clock in a tab's title and several times after each change of page, and an alarm's
// row waited for those paints. This filter, installed on a tab widget, lets a layout request through
// only when what that layout is made of changed: the size hints of the tab bar, of the corner widgets
// and of the tab widget itself (which take in its pages'). The widgets whose hints did not change
// repaint what they changed themselves.
class TabRelayoutFilter : public QObject
{
public:
    // Filters the tab widget's events; owned by it.
    explicit TabRelayoutFilter(QTabWidget *tabs);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Shape
    {
        QSize bar;
        QSize leftCorner;
        QSize rightCorner;
        QSize hint;
        QSize minimum;
        auto tied() const { return std::tie(bar, leftCorner, rightCorner, hint, minimum); }
        bool operator==(const Shape &other) const { return tied() == other.tied(); }
    };
    Shape shapeNow() const;

    QTabWidget *tabs;
    // The shape the tab widget was last laid out for while shown.
    std::optional<Shape> laidOut;
};
