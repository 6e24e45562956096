/*
 * Sets an item's unit and symbol, and removes items for good. dropItem looks the list up by
 * item->number, so that must still be the number the item was filed under.
 */
#include "PlanUnits.h"

#include "BaseItem.h"
#include "PlanGlyphs.h"

#include <QGraphicsScene>

namespace PlanUnits {

void setUnit(BaseItem *item, quint16 key, quint16 number, int kind, quint8 style)
{
    item->key = key;
    item->number = number;
    item->kind = kind;
    // Style 0x34 gives group 3, variant 4.
    item->group = style >> 4;
    item->variant = style & 0x0F;
    if (item->group == valueGroup)
        item->setBounds(PlanGlyphs::bounds(item->group, item->variant));
}

void dropItem(Units &units, BaseItem *item)
{
    const auto found = units.find(item->number);
    if (found != units.end()) {
        found->removeOne(item);
        if (found->isEmpty())
            units.erase(found);
    }
    if (item->scene())
        item->scene()->removeItem(item);
    delete item;
}

} // namespace PlanUnits
