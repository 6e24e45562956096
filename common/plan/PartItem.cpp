/*
 * Draws the coloured area of a part as a polygon, ellipse or rectangle and tells the scene where
 * it can be hit. setPolygon derives the bounds from the points according to variant, so variant
 * has to be set before it; shape and paint then use the same points and bounds. Colours computed
 * by setState show only once setLook has made them current.
 */
#include "PartItem.h"

#include <QPainter>
#include <QStyleOptionGraphicsItem>

namespace {

// Alphas of a part's fill: black fills show the plan through them.
constexpr int blackAlpha = 70;
constexpr int colourAlpha = 200;
constexpr int lighterFactor = 120;
constexpr int highlightWidth = 3;

} // namespace

PartItem::PartItem(QGraphicsItem *parent) : BaseItem(parent) {}

void PartItem::setPolygon(const QPolygonF &polygon)
{
    prepareGeometryChange();
    points = polygon;
    if (variant == Polygon) {
        bounds = polygon.boundingRect();
    } else {
        // A missing point reads as (0, 0). Corner (10, 20) and size (100, 50) give an area
        // reaching to (110, 70).
        const QPointF corner = polygon.value(0);
        const QPointF size = polygon.value(1);
        bounds = QRectF(corner.x(), corner.y(), size.x(), size.y());
    }
    update();
}

QPolygonF PartItem::polygon() const
{
    if (variant == Polygon)
        return points.translated(pos());
    QPolygonF moved = points;
    while (moved.size() < 2)
        moved.append(QPointF());
    // Only the corner moves, as point 1 is a size; the padding above makes sure that point 0
    // exists.
    moved[0] += pos();
    return moved;
}

// Unlike in the base class, the low half of the byte colours pair A, and the alternate version is
// a lighter shade, not a swap.
void PartItem::setState(quint8 state)
{
    QColor fill = paletteColor(state & 0x0F, Qt::gray);
    // Compared while the colour is still as the palette gave it, as alpha takes part in the
    // comparison.
    fill.setAlpha(fill == QColor(Qt::black) ? blackAlpha : colourAlpha);
    const QColor edge = paletteColor(state >> 4, Qt::black);
    setPairs(QPen(fill), QBrush(fill), QPen(edge), QBrush(edge), Normal);
    const QColor lightFill = fill.lighter(lighterFactor);
    const QColor lightEdge = edge.lighter(lighterFactor);
    setPairs(QPen(lightFill), QBrush(lightFill), QPen(lightEdge), QBrush(lightEdge), Alternate);
}

QPainterPath PartItem::shape() const
{
    QPainterPath path;
    switch (variant) {
    case Polygon:
        path.addPolygon(points);
        path.closeSubpath();
        break;
    case Ellipse:
        path.addEllipse(bounds);
        break;
    case Rectangle:
        path.addRect(bounds);
        break;
    // An unknown variant leaves the path empty, so nothing hits the item.
    default:
        break;
    }
    return path;
}

void PartItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *)
{
    const QBrush fill = brushes[PairA][Current];
    painter->setBrush(fill);
    // Only the plan editor's items are selectable: a selected area shows the plan through a dense
    // pattern of its fill, inside a black outline.
    if (option && option->state.testFlag(QStyle::State_Selected)) {
        QBrush pattern = fill;
        pattern.setStyle(Qt::Dense1Pattern);
        painter->setBrush(pattern);
        painter->setPen(QPen(Qt::black));
    } else if (dashPhase != 0) {
        QPen dashes(QBrush(Qt::black), highlightWidth, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin);
        dashes.setDashOffset(dashPhase);
        painter->setPen(dashes);
    } else if (variant == Rectangle) {
        // A hairline of the fill's own colour.
        painter->setPen(QPen(fill, 0, Qt::CustomDashLine, Qt::SquareCap, Qt::BevelJoin));
    } else {
        painter->setPen(Qt::NoPen);
    }
    switch (variant) {
    case Polygon:
        painter->drawPolygon(points, Qt::OddEvenFill);
        break;
    case Ellipse:
        painter->drawEllipse(bounds);
        break;
    case Rectangle:
        painter->drawRect(bounds);
        break;
    default:
        break;
    }
}
