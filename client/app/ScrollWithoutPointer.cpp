#include "ScrollWithoutPointer.h"

#include <QAbstractItemView>
#include <QScrollBar>

namespace {

// The view's own slot is protected: named through a class derived from the view.
class ViewSlots : public QAbstractItemView
{
public:
    static constexpr auto verticalValueChanged = &ViewSlots::verticalScrollbarValueChanged;
};

} // namespace

bool scrollWithoutPointerQuery(QAbstractItemView *view)
{
    if (!view)
        return false;
    QScrollBar *bar = view->verticalScrollBar();
    // Qt makes the connection by the slot's name up to 6.4, by its address later.
    const bool byName =
        QObject::disconnect(bar, SIGNAL(valueChanged(int)), view, SLOT(verticalScrollbarValueChanged(int)));
    const bool byAddress =
        QObject::disconnect(bar, &QScrollBar::valueChanged, view, ViewSlots::verticalValueChanged);
    return byName || byAddress;
}
