/*
 * Draws plan symbols from fixed integer coordinates and keeps no state between calls. Each of the
 * three passes switches on the group, and the groups with many variants go on to a helper that
 * switches on the variant. The caller sets pen and brush before each pass and runs body, details
 * and outline in that order, because a later pass paints over an earlier one. The passes share or
 * repeat the same coordinates, so a changed shape must be changed in each pass that draws it, and
 * in bounds() if it grows.
 */
#include "PlanGlyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygon>

#include <initializer_list>

namespace PlanGlyphs {

namespace {

// The square and the circle most symbols are built on.
const QRect square(-10, -10, 20, 20);
// Angles of QPainter's arcs and pies are in sixteenths of a degree.
constexpr int degrees = 16;

QPolygon points(std::initializer_list<QPoint> list)
{
    return QPolygon(QList<QPoint>(list));
}

// drawPolygon closes the figure itself. The odd-even rule decides the fill where a corner list
// touches or crosses itself.
void polygon(QPainter *p, const QPolygon &corners)
{
    p->drawPolygon(corners, Qt::OddEvenFill);
}

// Neither closes nor fills: a closed outline has to repeat its first point at the end, as
// partTriangle and the arrows do.
void polyline(QPainter *p, const QPolygon &corners)
{
    p->drawPolyline(corners);
}

void line(QPainter *p, int x1, int y1, int x2, int y2)
{
    p->drawLine(x1, y1, x2, y2);
}

// The current pen widened to 2 while it lives.
class WidePen
{
public:
    // Changes the painter at once and puts the old pen back at the end of the enclosing block, so
    // the block's braces set how far the wide pen reaches. Colour and style stay those of the
    // caller's pen.
    explicit WidePen(QPainter *painter) : p(painter), saved(painter->pen())
    {
        QPen wide = saved;
        wide.setWidth(2);
        p->setPen(wide);
    }
    ~WidePen() { p->setPen(saved); }
    // A copy would restore the pen a second time, at the end of its own life.
    WidePen(const WidePen &) = delete;
    WidePen &operator=(const WidePen &) = delete;

private:
    QPainter *p;
    QPen saved;
};

// Group 0: the palette pictures of the part shapes.
const QPolygon partTriangle = points({{0, -10}, {10, 10}, {-10, 10}, {0, -10}});

// Group 6.
const QPolygon hornRelay =
    points({{-4, -5}, {-4, 5}, {3, 10}, {3, -10}, {-4, -5}, {-10, -5}, {-10, 5}, {-4, 5}});
// The leaf's left edge runs from (2, -10) to (2, 7), which is also the right edge of doorFrame.
// Move one and the other must follow, or the leaf comes off its frame.
const QPolygon openDoor = points({{2, -10}, {7, -7}, {7, 10}, {2, 7}});
const QRect doorFrame(-10, -10, 12, 17);
// Variants 5 to 8: arrows to the right, down, up and to the left.
const QPolygon arrows[4] = {
    points({{8, 0}, {2, -6}, {2, -3}, {-8, -3}, {-8, 3}, {2, 3}, {2, 6}, {8, 0}}),
    points({{0, 8}, {-6, 2}, {-3, 2}, {-3, -8}, {3, -8}, {3, 2}, {6, 2}, {0, 8}}),
    points({{0, -8}, {-6, -2}, {-3, -2}, {-3, 8}, {3, 8}, {3, -2}, {6, -2}, {0, -8}}),
    points({{-8, 0}, {-2, -6}, {-2, -3}, {8, -3}, {8, 3}, {-2, 3}, {-2, 6}, {-8, 0}}),
};

// Variants 3 and 4 show an open door (form I) when switched on (3) or off (4), a closed one otherwise.
bool openForm(quint8 variant, int value)
{
    // With value 1 variant 3 is open and variant 4 closed; with value 0 or 2 it is the other way
    // round.
    return variant == 3 ? isOn(value) : !isOn(value);
}

void relayPies(QPainter *p)
{
    // Angles run counter-clockwise from three o'clock: the first pie spans -45 to 45 degrees
    // (right), the second 135 to 225 (left).
    p->drawPie(square, -45 * degrees, 90 * degrees);
    p->drawPie(square, 135 * degrees, 90 * degrees);
}

void cross(QPainter *p)
{
    line(p, -10, -10, 10, 10);
    line(p, -10, 10, 10, -10);
}

// Shared by body and outline, so that the fill and its edge coincide; the text rectangles in
// valueDetails are chosen to fit inside these frames.
QRect valueFrame(quint8 variant)
{
    switch (variant) {
    case 2:
        return QRect(-25, -10, 50, 20);
    case 4:
        return QRect(-50, -25, 100, 50);
    default:
        return QRect(-10, -7, 20, 14);
    }
}

void zoneDetails(QPainter *p, quint8 variant)
{
    switch (variant) {
    case 0:
        // Y grows downwards, so this reads as a Z.
        polyline(p, {{-6, -6}, {6, -6}, {-6, 6}, {6, 6}});
        break;
    case 1:
        // Two bands, from -10 to -3 and from 3 to 10, leave a strip of the body colour between
        // them.
        polygon(p, {{-10, -10}, {10, -10}, {10, -3}, {-10, -3}});
        polygon(p, {{-10, 3}, {10, 3}, {10, 10}, {-10, 10}});
        break;
    case 2:
        line(p, -10, 10, 10, -10);
        break;
    case 3:
        // Passing through the centre twice gives two triangles, left and right, that meet at (0,
        // 0).
        polygon(p, {{-10, 10}, {-10, -10}, {0, 0}, {10, -10}, {10, 10}, {0, 0}});
        break;
    case 4: {
        WidePen wide(p);
        line(p, -7, 0, -2, 0);
        line(p, 3, 0, 8, 0);
        line(p, -2, -6, -2, 6);
        line(p, 3, -6, 3, 6);
        break;
    }
    case 5:
        polygon(p, {{-10, -10}, {10, -10}, {-10, 10}});
        break;
    case 6:
        // Two triangles on the left edge meet at (-10, 0); the line below runs through the wedge
        // left open between them.
        polygon(p, {{-10, -10}, {10, -10}, {-10, 0}, {10, 10}, {-10, 10}, {-10, -10}});
        line(p, -9, 0, 9, 0);
        break;
    case 7: {
        QPainterPath path;
        path.moveTo(10, 0);
        // QPainterPath takes whole degrees, unlike drawArc. The arc starts at (10, -10), bulges
        // left through (0, 0) and ends at (10, 10); arcTo first joins the current point to its
        // start.
        path.arcTo(QRectF(0, -10, 20, 20), 90, 180);
        path.addRect(QRectF(square));
        // The half disc lies inside the square, so its area counts twice and stays unfilled: the
        // square is painted with a round bite on its right side.
        path.setFillRule(Qt::OddEvenFill);
        p->drawPath(path);
        break;
    }
    case 8:
        // The same arc as in variant 7, as a bare line and in sixteenths of a degree.
        p->drawArc(QRect(0, -10, 20, 20), 90 * degrees, 180 * degrees);
        break;
    case 9:
        // The square without its right-hand triangle; variant 10 fills just that triangle, and
        // variant 11 draws its two slanting edges.
        polygon(p, {{0, 0}, {10, 10}, {-10, 10}, {-10, -10}, {10, -10}, {0, 0}});
        break;
    case 10:
        polygon(p, {{10, -10}, {0, 0}, {10, 10}});
        break;
    case 11:
        polyline(p, {{10, -10}, {0, 0}, {10, 10}});
        break;
    case 12:
        polygon(p, {{10, -10}, {0, 0}, {10, 10}});
        line(p, 0, 0, -9, 0);
        break;
    case 13:
        polyline(p, {{10, -10}, {-10, 0}, {10, 10}});
        line(p, -10, 0, 10, 0);
        break;
    case 14: {
        WidePen wide(p);
        line(p, -6, 0, 6, 0);
        break;
    }
    default:
        break;
    }
}

void sensorDetails(QPainter *p, quint8 variant)
{
    switch (variant) {
    case 0:
    case 1:
        // Both variants have this dot; they differ in the body, a circle for 0 and a square for 1.
        p->drawEllipse(QRect(-3, -3, 7, 7));
        break;
    case 2:
        p->drawEllipse(QRect(-7, 2, 5, 5));
        p->drawEllipse(QRect(2, -7, 5, 5));
        break;
    case 3: {
        WidePen wide(p);
        line(p, 0, -6, 0, 6);
        break;
    }
    case 4: {
        WidePen wide(p);
        polyline(p, {{0, -7}, {-3, -3}, {3, 3}, {0, 7}});
        break;
    }
    case 5: {
        WidePen wide(p);
        polyline(p, {{-6, 6}, {0, -6}, {6, 6}});
        break;
    }
    case 6: {
        WidePen wide(p);
        // From 210 to 330 degrees the arc is the bottom of its circle. Its lowest point is (0, 0),
        // where the stem below begins.
        p->drawArc(QRect(-8, -16, 16, 16), 210 * degrees, 120 * degrees);
        line(p, 0, 0, 0, 6);
        break;
    }
    default:
        break;
    }
}

void valueDetails(QPainter *p, quint8 variant, const QStringList &texts)
{
    // value() gives an empty string for a missing entry, so a short list is no error here.
    const QString first = texts.value(0);
    switch (variant) {
    case 2:
        p->drawText(QRect(-25, -7, 50, 14), Qt::AlignRight | Qt::AlignVCenter, first);
        break;
    case 4:
        p->drawText(QRect(-50, -25, 100, 25), Qt::AlignHCenter | Qt::AlignVCenter, first);
        // Upper and lower half of the frame; drawOutline puts the dividing line at y = 0 between
        // them.
        p->drawText(QRect(-50, 0, 100, 25), Qt::AlignHCenter | Qt::AlignVCenter, texts.value(1));
        break;
    default:
        if (!first.isEmpty())
            p->drawText(QRect(-10, -5, 20, 10), Qt::AlignHCenter | Qt::AlignVCenter, first);
        break;
    }
}

void relayDetails(QPainter *p, quint8 variant, int value)
{
    switch (variant) {
    case 0:
    case 1:
        // Fills the pies when on. The outline pass draws their edges in either state.
        if (isOn(value))
            relayPies(p);
        break;
    case 2:
        // Covers the box at the back of hornRelay, x from -10 to -4, in the details colour.
        p->drawRect(QRect(-10, -5, 6, 10));
        break;
    case 3:
    case 4:
        // An open door has its leaf filled by the body pass and the doorway here; a closed one has
        // the doorway filled by the body pass and nothing here.
        if (openForm(variant, value))
            p->drawRect(doorFrame);
        break;
    case 5:
    case 6:
    case 7:
    case 8:
        // The index stays within 0 to 3 because the case labels admit variants 5 to 8 alone.
        if (isOn(value))
            polygon(p, arrows[variant - 5]);
        break;
    default:
        break;
    }
}

void deviceDetails(QPainter *p, quint8 variant)
{
    switch (variant) {
    case 0:
        polygon(p, {{-10, 0}, {0, 0}, {0, 5}, {-10, 5}});
        break;
    case 1:
        polygon(p, {{-10, -5}, {10, -5}, {-10, 5}});
        break;
    case 2:
        // A minus on the right and a plus on the left, above a box whose inner marks drawOutline
        // adds later.
        line(p, 3, -5, 7, -5);
        line(p, -3, -5, -7, -5);
        line(p, -5, -7, -5, -3);
        p->drawRect(QRect(-8, 0, 16, 8));
        break;
    default:
        break;
    }
}

void relayOutline(QPainter *p, quint8 variant, int value)
{
    switch (variant) {
    case 0:
        p->drawEllipse(square);
        relayPies(p);
        break;
    case 1:
        p->drawEllipse(square);
        p->drawRect(square);
        relayPies(p);
        break;
    case 2:
        // The path ends at (-4, 5). The edge from there back to (-4, -5) was its first segment, so
        // the outline is complete without another point.
        polyline(p, hornRelay);
        // Three rays in the free space right of the horn appear while it is on.
        if (isOn(value)) {
            line(p, 5, -4, 10, -7);
            line(p, 5, 0, 10, 0);
            line(p, 5, 4, 10, 7);
        }
        break;
    case 3:
    case 4:
        if (openForm(variant, value)) {
            // Three sides suffice: the door frame drawn below supplies the fourth.
            polyline(p, openDoor);
        } else {
            for (const QRect &pane : {QRect(-8, -8, 3, 4), QRect(-3, -8, 3, 4), QRect(-8, 1, 3, 4),
                                      QRect(-3, 1, 3, 4), QRect(-8, -2, 3, 1)})
                p->drawRect(pane);
        }
        p->drawRect(doorFrame);
        break;
    case 5:
    case 6:
    case 7:
    case 8:
        polyline(p, arrows[variant - 5]);
        p->drawRect(square);
        break;
    default:
        break;
    }
}

} // namespace

// The usual 22 x 22 leaves one unit around a 20 x 20 symbol, enough for the outer half of a pen of
// width 2. Marks drawn beyond these rectangles would lie outside the item.
QRectF bounds(quint8 group, quint8 variant)
{
    if (group == 3 && variant == 2)
        return QRectF(-26, -12, 52, 24);
    if (group == 3 && variant == 4)
        return QRectF(-50, -25, 100, 50);
    return QRectF(-11, -11, 22, 22);
}

bool isOn(int value)
{
    // So 1 and 3 count as on, and so does a negative value.
    return value != 0 && value != 2;
}

void drawBody(QPainter *p, quint8 group, quint8 variant, int value)
{
    switch (group) {
    case 0:
        if (variant == 1)
            p->drawEllipse(square);
        else if (variant == 2)
            polygon(p, partTriangle);
        else
            p->drawRect(square);
        break;
    case 2:
        if (variant == 0)
            p->drawEllipse(square);
        else
            p->drawRect(square);
        break;
    case 3:
        p->drawRect(valueFrame(variant));
        break;
    case 5:
        // Variant 1 has no body: its disc is filled in the details pass, with the second colour.
        if (variant == 0)
            p->drawRect(QRect(-7, -10, 14, 20));
        break;
    case 6:
        if (variant == 0)
            p->drawEllipse(square);
        else if (variant == 1 || (variant >= 5 && variant <= 8))
            p->drawRect(square);
        else if (variant == 2)
            polygon(p, hornRelay);
        else if (variant == 3 || variant == 4) {
            // The form has to be chosen by openForm in all three passes, or the fill and the edge
            // would show different states.
            if (openForm(variant, value))
                polygon(p, openDoor);
            else
                p->drawRect(doorFrame);
        }
        break;
    case 7:
        if (variant <= 1)
            p->drawRect(QRect(-10, -5, 20, 10));
        else
            p->drawRect(square);
        break;
    default:
        // Groups 1 and 4, and 8 to 15.
        p->drawRect(square);
        break;
    }
}

void drawDetails(QPainter *p, quint8 group, quint8 variant, int value, const QStringList &texts)
{
    switch (group) {
    case 1:
        zoneDetails(p, variant);
        break;
    case 2:
        sensorDetails(p, variant);
        break;
    case 3:
        valueDetails(p, variant, texts);
        break;
    case 4:
        if (variant == 0) {
            WidePen wide(p);
            // The pen is widened once for whichever sign follows; a value not listed, 0 included,
            // gives the minus.
            if (value == 35) {
                line(p, -6, 0, 6, 0);
                line(p, 0, -6, 0, 6);
            } else if (value == 45 || value == 214) {
                line(p, -9, -9, 9, 9);
                line(p, -9, 9, 9, -9);
            } else {
                line(p, -6, 0, 6, 0);
            }
        }
        break;
    case 5:
        if (variant == 1)
            p->drawEllipse(QRect(-8, -8, 16, 16));
        break;
    case 6:
        relayDetails(p, variant, value);
        break;
    case 7:
        deviceDetails(p, variant);
        break;
    default:
        break;
    }
}

void drawOutline(QPainter *p, quint8 group, quint8 variant, int value)
{
    switch (group) {
    case 0:
        if (variant == 1)
            p->drawEllipse(square);
        else if (variant == 2)
            polyline(p, partTriangle);
        else
            p->drawRect(square);
        break;
    case 2:
        if (variant == 0)
            p->drawEllipse(square);
        else
            p->drawRect(square);
        break;
    case 3:
        p->drawRect(valueFrame(variant));
        if (variant == 4)
            line(p, -50, 0, 50, 0);
        break;
    case 5:
        if (variant == 0) {
            p->drawRect(QRect(-7, -10, 14, 20));
            p->drawRect(QRect(-4, -7, 8, 14));
            // Bit 1 is set in 2 and 3, bit 0 (tested for variant 1) in 1 and 3, so value 3 crosses
            // out both symbols.
            if (value & 0x02)
                cross(p);
        } else if (variant == 1) {
            p->drawEllipse(QRect(-8, -8, 16, 16));
            p->drawEllipse(QRect(-2, -2, 4, 4));
            if (value & 0x01)
                cross(p);
        }
        break;
    case 6:
        relayOutline(p, variant, value);
        break;
    case 7:
        if (variant <= 1) {
            p->drawRect(QRect(-10, -5, 20, 10));
        } else {
            if (variant == 2) {
                // These marks lie inside the box that drawDetails fills, y from 0 to 8; drawn in
                // an earlier pass they would be covered by it.
                line(p, -4, 2, -4, 6);
                line(p, -2, 3, -2, 5);
                line(p, 2, 2, 2, 6);
                line(p, 4, 3, 4, 5);
                line(p, -7, 4, -4, 4);
                line(p, -1, 4, 1, 4);
                line(p, 4, 4, 7, 4);
            }
            p->drawRect(square);
        }
        break;
    default:
        p->drawRect(square);
        break;
    }
}

} // namespace PlanGlyphs
