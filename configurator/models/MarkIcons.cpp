/*
 * Asks the application's current style for the icon at every call and caches nothing, so marks
 * fetched after a style change come from the new style.
 */
#include "MarkIcons.h"

#include <QApplication>
#include <QStyle>

namespace MarkIcons {

QIcon mark(bool allowed)
{
    return QApplication::style()->standardIcon(allowed ? QStyle::SP_DialogApplyButton
                                                       : QStyle::SP_DialogCancelButton);
}

QPixmap markPixmap(bool allowed, bool dimmed)
{
    constexpr int side = 16;
    return mark(allowed).pixmap(side, side, dimmed ? QIcon::Disabled : QIcon::Normal, QIcon::On);
}

} // namespace MarkIcons
