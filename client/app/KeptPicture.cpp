/*
 * Answers the widget's paint events from a pixmap, which is rebuilt first when missing or
 * outdated.
 */
#include "KeptPicture.h"

#include <QEvent>
#include <QPainter>
#include <QWidget>

KeptPicture::KeptPicture(QWidget *widget) : QObject(widget), widget(widget)
{
    widget->installEventFilter(this);
}

bool KeptPicture::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != widget || event->type() != QEvent::Paint)
        return false;
    if (paintsItself()) {
        picture = QPixmap();
        return false;
    }
    // lookChanged() comes first so that it runs even without a picture: draw() relies on what it
    // takes.
    if (lookChanged() || picture.isNull()) {
        const qreal ratio = widget->devicePixelRatioF();
        picture = QPixmap(widget->size() * ratio);
        picture.setDevicePixelRatio(ratio);
        picture.fill(background());
        QPainter painter(&picture);
        draw(painter);
    }
    QPainter painter(widget);
    painter.drawPixmap(0, 0, picture);
    // True keeps the event from the widget, whose own painting would cover the picture.
    return true;
}
