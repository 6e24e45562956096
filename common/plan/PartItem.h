#pragma once

#include "BaseItem.h"

#include <QPainterPath>

// The area of a part (partition) on a plan: variant 0 a rectangle, 1 an ellipse, 2 a polygon; other
// variants draw nothing. Its fill is colour A of the part's state (translucent, alpha 70 when black,
// 200 otherwise), the alternate look a lighter fill. A highlighted part is outlined by a black dashed
// line whose dash phase the highlight animation turns.
class PartItem : public BaseItem
{
public:
    enum Shape : quint8
    {
        Rectangle = 0,
        Ellipse = 1,
        Polygon = 2
    };

    explicit PartItem(QGraphicsItem *parent = nullptr);

    void setPolygon(const QPolygonF &polygon) override;
    QPolygonF polygon() const override;
    void setState(quint8 state) override;
    QPainterPath shape() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

    // 0: not highlighted; otherwise the dash offset of the highlight outline.
    quint8 dashPhase = 0;
};
