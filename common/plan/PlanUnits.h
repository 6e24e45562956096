#pragma once

#include "PlanItemsFile.h"

#include <QList>
#include <QMap>
#include <QtGlobal>

class BaseItem;

// What the two programs' item sets of one console on one plan share: the unit kinds (0 zones, 1 relays
// and exits, 2 readers and buttons, 3 parts, 4 devices), an item's unit and style, and the filing of
// items by unit number.
namespace PlanUnits {

constexpr int kindCount = PlanItemsFile::kindCount;
// Unit number -> its items, in the order they were made.
using Units = QMap<quint16, QList<BaseItem *>>;

// The style group of measured-value symbols (a zone's value and its variants).
constexpr quint8 valueGroup = 3;

inline bool isKind(int kind)
{
    return kind >= 0 && kind < kindCount;
}

// Gives the item its unit and its style byte (group and variant); value symbols of variants 2 and 4
// get their wider bounds.
void setUnit(BaseItem *item, quint16 key, quint16 number, int kind, quint8 style);

// Takes the item out of its unit's list (a unit left without items goes), out of its scene, and
// deletes it.
void dropItem(Units &units, BaseItem *item);

} // namespace PlanUnits
