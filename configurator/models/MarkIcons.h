#pragma once

#include <QIcon>
#include <QPixmap>

// The marks of the access trees and the workstation's plan list: the style's apply icon for what is
// allowed (translated, ticked), its cancel icon for what is not. A parent whose children disagree
// shows its mark dimmed.
namespace MarkIcons {

QIcon mark(bool allowed);
// The mark as a 16 × 16 pixmap, in the disabled mode when dimmed.
QPixmap markPixmap(bool allowed, bool dimmed);

} // namespace MarkIcons
