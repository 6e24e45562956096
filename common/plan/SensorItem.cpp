/*
 * Places a symbol from its stored points and paints it through PlanGlyphs. The item's group, value
 * and brushes go into each of the three passes, and the static valueTexts turns value, text and
 * measurements into what a value symbol shows.
 */
#include "SensorItem.h"

#include "PlanGlyphs.h"
#include "PlanUnits.h"

#include <QPainter>
#include <QStyleOptionGraphicsItem>

namespace {

QString orQuestion(const QString &text, const QString &missing)
{
    return text.isEmpty() ? missing : text;
}

} // namespace

SensorItem::SensorItem(QGraphicsItem *parent) : BaseItem(parent)
{
    bounds = PlanGlyphs::bounds(0, 0);
}

void SensorItem::setPolygon(const QPolygonF &polygon)
{
    points = polygon;
    setPos(polygon.value(0));
    // The second point is no position: its x is the scale and its y the rotation, so (1.5, 90)
    // means one and a half times the size, turned by 90 degrees. With x = 0 both are left alone,
    // as a scale of 0 would collapse the symbol.
    if (polygon.size() >= 2 && polygon.at(1).x() != 0) {
        setScale(polygon.at(1).x());
        setRotation(polygon.at(1).y());
    }
}

QPolygonF SensorItem::polygon() const
{
    // The first point follows the item's present position; the others come back as they were set.
    QPolygonF placed = points;
    if (placed.isEmpty())
        placed.append(pos());
    else
        placed[0] = pos();
    return placed;
}

QStringList SensorItem::valueTexts() const
{
    return valueTexts(group, variant, value, valueText, measurements);
}

QStringList SensorItem::valueTexts(quint8 group, quint8 variant, quint16 value, const QString &valueText,
                                   const QMap<quint8, QString> &measurements)
{
    if (group != PlanUnits::valueGroup)
        return {};
    const QString question = QStringLiteral("?");
    switch (variant) {
    case 0:
        return {valueText.isEmpty() ? question : QString::number(value)};
    case 1:
        // Low byte 0xF6 is 246 unsigned and shows as -10.
        return {valueText.isEmpty() ? question : QString::number(qint8(value & 0xFF))};
    case 2:
        return {orQuestion(valueText, question)};
    case 3:
        return {orQuestion(measurements.value(10), question)};
    case 4:
        return {orQuestion(measurements.value(7), QStringLiteral("Счетчик?")),
                orQuestion(measurements.value(8), QStringLiteral("t недостоверн.?"))};
    default:
        return {};
    }
}

void SensorItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *)
{
    // Taken once, so that all three passes draw the same variant.
    const quint8 drawn = glyphVariant();
    const QBrush body = brushes[PairA][Current];
    painter->setPen(Qt::NoPen);
    painter->setBrush(body);
    PlanGlyphs::drawBody(painter, group, drawn, value);

    if (group == PlanUnits::valueGroup)
        painter->setPen(QPen(body.color() == QColor(Qt::black) ? Qt::white : Qt::black));
    else
        painter->setPen(pens[PairB][Current]);
    painter->setBrush(brushes[PairB][Current]);
    PlanGlyphs::drawDetails(painter, group, drawn, value, valueTexts());

    // The option may be null, in which case the symbol counts as not selected.
    if (option && option->state.testFlag(QStyle::State_Selected))
        painter->setPen(QPen(QBrush(Qt::black), 2, Qt::DotLine, Qt::SquareCap, Qt::BevelJoin));
    else
        painter->setPen(outlinePen);
    painter->setBrush(Qt::NoBrush);
    PlanGlyphs::drawOutline(painter, group, drawn, value);
}
