/*
 * Overrides how the shared symbol picks its text and its glyph, and puts its drags on the grid.
 * Both choices rest on the same test, so the plain frame and the value text appear together or not
 * at all. The member versions pass the item's own fields to the static ones, which keeps palette
 * pictures and placed symbols alike.
 */
#include "EditorSensorItem.h"

#include "PlanTables.h"
#include "PlanUnits.h"

#include <QGraphicsSceneMouseEvent>

namespace {

// The value frame every value symbol with a value is drawn in.
constexpr quint8 plainFrame = 0;

bool showsValueText(quint8 group, quint16 value)
{
    // The value is unsigned, so a sample of -1 arrives as 65535 and counts as a value.
    return group == PlanUnits::valueGroup && value != 0;
}

} // namespace

EditorSensorItem::EditorSensorItem(QGraphicsItem *parent) : SensorItem(parent) {}

QStringList EditorSensorItem::valueTexts() const
{
    return valueTexts(group, variant, value, valueText, measurements);
}

quint8 EditorSensorItem::glyphVariant() const
{
    return glyphVariant(group, variant, value);
}

QStringList EditorSensorItem::valueTexts(quint8 group, quint8 variant, quint16 value,
                                         const QString &valueText, const QMap<quint8, QString> &measurements)
{
    if (showsValueText(group, value))
        return {valueText};
    return SensorItem::valueTexts(group, variant, value, valueText, measurements);
}

quint8 EditorSensorItem::glyphVariant(quint8 group, quint8 variant, quint16 value)
{
    return showsValueText(group, value) ? plainFrame : variant;
}

QPointF EditorSensorItem::snapped(const QPointF &position)
{
    // The spin box keeps the step from 1 to 20; a step of 0 would divide by zero.
    const qreal step = qMax<quint8>(gridStep, 1);
    // With a step of 5, the point (12, 18) gives 2.4 and 3.6 steps, rounded to 2 and 4, and so
    // lands on (10, 20).
    return QPointF(qRound(position.x() / step) * step, qRound(position.y() / step) * step);
}

void EditorSensorItem::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    // The position is in parent coordinates, which are scene coordinates for an item put directly
    // into the scene. The event must be changed before the base class reads it.
    event->setScenePos(pos());
    SensorItem::mousePressEvent(event);
}

void EditorSensorItem::mouseMoveEvent(QGraphicsSceneMouseEvent *event)
{
    event->setScenePos(snapped(event->scenePos()));
    SensorItem::mouseMoveEvent(event);
}
