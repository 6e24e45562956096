#pragma once

#include <QIcon>
#include <QString>
#include <QtGlobal>

// The plan page's palette: eight groups of item types (type = group << 4 | button), the buttons each
// group offers and their tool tips, and the picture of every type.
//   group 0  part shapes: rectangle, ellipse, polygon       group 4  a technological zone
//   groups 1-3  zone symbols and measured values            group 5  readers, group 6 relays
//                                                           group 7  devices
namespace PlanPalette {

constexpr int groupCount = 8;
constexpr int buttonsPerGroup = 16;
// The groups of the unit kinds other than zones, and the group shown for none.
constexpr qint8 partGroup = 0;
constexpr qint8 readerGroup = 5;
constexpr qint8 relayGroup = 6;
constexpr qint8 deviceGroup = 7;
constexpr qint8 noGroup = qint8(0xFF);

// The buttons a group shows (0 for a group that is none, 255 at start).
int buttonCount(int group);
// The tool tip of a button; empty where the palette gives none.
QString toolTip(int group, int button);

} // namespace PlanPalette

// The palette picture of an item type, 21 x 21 pixels in item coordinates: the symbol (a part's shape)
// in the editor's colours, cyan with blue marks and a black outline.
QIcon itemIcon(quint8 type);
