#pragma once

#include <QPoint>
#include <QScreen>
#include <QWidget>

// Where the user expects a pop-up of a field (a calendar under a date field): its top-left corner at the
// field's lower-left one, moved left only as far as the screen's right edge asks for.
inline QPoint placeUnder(const QWidget *field, const QWidget *popup)
{
    const QPoint corner = field->mapToGlobal(QPoint(0, field->height()));
    const int lastLeft = field->screen()->availableGeometry().right() + 1 - popup->width();
    return QPoint(qMin(corner.x(), lastLeft), corner.y());
}
