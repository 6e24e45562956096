/*
 * Shows a calendar next to a field, kept within the free area of the field's screen, and closes it
 * once a date is picked.
 */
#include "CalendarPopup.h"

#include <QScreen>

CalendarPopup::CalendarPopup(QWidget *parent) : QCalendarWidget(parent)
{
    // A pop-up window without a frame: placed by its owner, closed by Escape or a click elsewhere.
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    connect(this, &QCalendarWidget::clicked, this, &QWidget::close);
    connect(this, &QCalendarWidget::activated, this, &QWidget::close);
}

CalendarPopup::~CalendarPopup() = default;

void CalendarPopup::popUp(QWidget *field, const QDate &date)
{
    setSelectedDate(date);
    const QSize size = sizeHint().expandedTo(minimumSizeHint());
    resize(size);
    if (field) {
        const QRect room = field->screen()->availableGeometry();
        QPoint at = field->mapToGlobal(QPoint(0, field->height()));
        // QRect::bottom() is the last row inside, hence the + 1. With rows 0 to 1039 free, a field
        // from 875 to 900 and a calendar 200 high, 1100 > 1040 moves it up to 675.
        if (at.y() + size.height() > room.bottom() + 1)
            at.setY(field->mapToGlobal(QPoint(0, 0)).y() - size.height());
        // The inner qMax keeps the upper bound from falling below the lower one when the calendar
        // is wider than the screen.
        at.setX(qBound(room.left(), at.x(), qMax(room.left(), room.right() + 1 - size.width())));
        at.setY(qMax(at.y(), room.top()));
        move(at);
    }
    show();
    activateWindow();
    setFocus(Qt::PopupFocusReason);
}
