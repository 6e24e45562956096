#pragma once

#include <QColor>
#include <QObject>
#include <QPixmap>

class QPainter;
class QWidget;

// Shows a kept picture of what the style draws for a widget, drawn again only when something it is
// drawn from has changed: filters the widget's paint events, and is owned by the widget.
class KeptPicture : public QObject
{
public:
    explicit KeptPicture(QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

    // True while the widget paints itself as usual (states the picture does not show); the picture goes.
    virtual bool paintsItself() const = 0;
    // Takes what the widget is drawn from now; true when the picture shows something else.
    virtual bool lookChanged() = 0;
    // What the picture holds beneath the drawing (transparent, or what the window shows there).
    virtual QColor background() const = 0;
    // Draws the widget as lookChanged() found it.
    virtual void draw(QPainter &painter) = 0;

private:
    QWidget *widget;
    QPixmap picture;
};
