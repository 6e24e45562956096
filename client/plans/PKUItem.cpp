/*
 * Builds the items of one console on a plan scene and files them by kind and unit number, so that
 * a change of state or value reaches a unit's items without a search through the scene. Loading
 * fills this map and the sets of zones to request, and the setters then act on whatever is filed.
 * Deletion takes each item out of the map by the item's own kind, once the highlight no longer
 * refers to it.
 */
#include "PKUItem.h"

#include "PartItem.h"
#include "SensorItem.h"

#include <QGraphicsScene>

namespace {

constexpr quint8 lastPartStyle = 0x0F;
constexpr quint8 lastSymbolStyle = 0x7F;
constexpr qreal partZ = 5;
constexpr qreal symbolZ = 10;
constexpr int highlightAlpha = 200;
constexpr quint16 unknownValue = 255;

using PlanUnits::isKind;
using PlanUnits::valueGroup;

} // namespace

PKUItem::PKUItem(QGraphicsScene *plan, quint16 consoleKey) : QObject(plan), key(consoleKey), scene(plan) {}

PKUItem::~PKUItem()
{
    clear();
}

void PKUItem::resetHighlightPairs()
{
    QColor magenta(Qt::darkMagenta);
    magenta.setAlpha(highlightAlpha);
    BaseItem::setHighlightPair(BaseItem::PairA, magenta);
    BaseItem::setHighlightPair(BaseItem::PairB, Qt::yellow);
}

void PKUItem::loadItems(const PlanItemsFile::Styles &styles, const PlanItemsFile::Shapes &shapes, int kind)
{
    if (!isKind(kind))
        return;
    for (auto unit = styles.cbegin(); unit != styles.cend(); ++unit) {
        const quint16 unitNumber = quint16(unit.key());
        const QList<QPolygonF> polygons = shapes.value(unit.key());
        const QList<qint8> &list = unit.value();
        for (int i = 0; i < list.size(); ++i) {
            // The file keeps styles as signed bytes, so -1 becomes 255 here and is skipped. The
            // index still advances, which keeps later styles paired with their own polygons.
            const auto style = quint8(list.at(i));
            if (style > lastSymbolStyle)
                continue;
            BaseItem *item = nullptr;
            if (style <= lastPartStyle) {
                auto *part = new PartItem;
                part->setZValue(partZ);
                item = part;
            } else {
                item = new SensorItem;
                item->setZValue(symbolZ);
            }
            item->setState(0);
            item->setLook(BaseItem::NormalLook);
            resetHighlightPairs();
            PlanUnits::setUnit(item, key, unitNumber, kind, style);
            // Styles and shapes pair by position; a style beyond the end of the shape list gets an
            // empty polygon.
            item->setPolygon(polygons.value(i));
            units[kind][unitNumber].append(item);
            if (scene)
                scene->addItem(item);
            if (kind != 0 || item->group != valueGroup)
                continue;
            // The variant decides which requests the zone joins. Variants 0 and 1 start at the
            // unknown value, variant 2 keeps its initial one, and variant 4 enters two sets, so
            // its zone is requested twice.
            switch (item->variant) {
            case 0:
            case 1:
                item->value = unknownValue;
                adcUnits.insert(unitNumber);
                break;
            case 2:
                adcUnits.insert(unitNumber);
                break;
            case 3:
                dustUnits.insert(unitNumber);
                break;
            case 4:
                counterUnits.insert(unitNumber);
                intervalUnits.insert(unitNumber);
                break;
            default:
                break;
            }
        }
    }
}

void PKUItem::clear()
{
    // Must come before the deletion, because it writes to the highlighted parts.
    stopAnimation();
    for (int kind = 0; kind < kindCount; ++kind)
        deleteItems(units[kind]);
}

void PKUItem::stopAnimation()
{
    qDeleteAll(highlightMarkers);
    highlightMarkers.clear();
    for (PartItem *part : std::as_const(highlightedParts)) {
        part->dashPhase = 0;
        part->update();
    }
    highlightedParts.clear();
}

void PKUItem::deleteItems(const Units &items)
{
    // A copy: the map may be one of this object's own.
    const Units listed = items;
    for (const QList<BaseItem *> &list : listed) {
        for (BaseItem *item : list) {
            if (!isKind(item->kind))
                continue;
            // Taken off the list before the item goes; otherwise stopAnimation would later write
            // to a deleted part.
            if (auto *part = dynamic_cast<PartItem *>(item))
                highlightedParts.removeAll(part);
            PlanUnits::dropItem(units[item->kind], item);
        }
    }
}

bool PKUItem::hasUnit(quint16 number, int kind) const
{
    return isKind(kind) && units[kind].contains(number);
}

void PKUItem::setUnitState(quint16 number, int kind, quint8 state, quint8 look)
{
    if (!isKind(kind))
        return;
    // With value() an unknown number yields an empty list, whereas operator[] would insert an
    // entry and make hasUnit report a unit that has no items.
    const QList<BaseItem *> items = units[kind].value(number);
    for (BaseItem *item : items) {
        item->setState(state);
        item->setLook(look);
    }
}

void PKUItem::setUnitValue(quint16 number, int kind, quint8 value)
{
    if (kind < 0 || kind > 2)
        return;
    const QList<BaseItem *> items = units[kind].value(number);
    for (BaseItem *item : items)
        item->value = value;
}
