#pragma once

#include "BaseItem.h"

// A symbol on a plan (PlanGlyphs): a zone, a measured value, a relay or exit, a reader or exit button,
// or a device. Painted in three passes: the body with brush A, the marks with pen and brush B (the
// texts of a value symbol in white on a black body, else in black), the outline in black; a selected
// symbol (the plan editor's only) has a black dotted outline of width 2.
class SensorItem : public BaseItem
{
public:
    explicit SensorItem(QGraphicsItem *parent = nullptr);

    void setPolygon(const QPolygonF &polygon) override;
    QPolygonF polygon() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

    // The texts a value symbol (group 3) shows; none for other groups:
    //   variant 0  the value (unsigned), 1 its low byte (signed), once a value text came; "?" before
    //   variant 2  the value text; 3 the dust level (measurement 10); "?" while there is none
    //   variant 4  the counter (7) and the interval (8), "Счетчик?" and "t недостоверн.?" while missing
    virtual QStringList valueTexts() const;
    static QStringList valueTexts(quint8 group, quint8 variant, quint16 value, const QString &valueText,
                                  const QMap<quint8, QString> &measurements);
    // The variant whose frame and marks are drawn: the item's own here.
    virtual quint8 glyphVariant() const { return variant; }
};
