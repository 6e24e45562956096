#pragma once

#include <QCalendarWidget>

// The calendar the window programs open from the "..." button beside a date field: a pop-up just under
// the field (above it when the screen has no room below), on the field's screen. Escape, a click outside
// it and a date picked (a click on a day, a double click, Enter) close it; moving through the days with
// the arrow keys only changes the selection. The owner follows selectionChanged as before.
class CalendarPopup : public QCalendarWidget
{
    Q_OBJECT
public:
    explicit CalendarPopup(QWidget *parent = nullptr);
    ~CalendarPopup() override;

    // Selects the date and shows the pop-up under the field (where it was, without a field).
    void popUp(QWidget *field, const QDate &date);
};
