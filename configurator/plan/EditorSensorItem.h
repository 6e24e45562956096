#pragma once

#include "SensorItem.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// A symbol in the configurator's plan editor: the shared symbol, dragged on the plan page's grid. The
// editor shows a value symbol (group 3) that has a value as the plain value frame with its text in it
// (a negative-number symbol shows "-1"); one without a value shows what the operator client shows.
class EditorSensorItem : public SensorItem
{
public:
    explicit EditorSensorItem(QGraphicsItem *parent = nullptr);

    QStringList valueTexts() const override;
    quint8 glyphVariant() const override;

    // The same rules for a symbol that is not an item (the palette's pictures).
    static QStringList valueTexts(quint8 group, quint8 variant, quint16 value, const QString &valueText,
                                  const QMap<quint8, QString> &measurements);
    static quint8 glyphVariant(quint8 group, quint8 variant, quint16 value);

    // The grid point nearest a scene position, at the plan page's grid step.
    static QPointF snapped(const QPointF &position);

protected:
    // A drag moves the symbol's centre to the grid point nearest the pointer: the press counts as made
    // at the centre, every move as made at the nearest grid point.
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent *event) override;
};
