#pragma once

#include <QBrush>
#include <QColor>
#include <QGraphicsItem>
#include <QMap>
#include <QPen>
#include <QPolygonF>
#include <QRectF>
#include <QString>
#include <QtGlobal>

// One item of a graphic plan: a symbol (SensorItem) or a part's area (PartItem) that stands for one
// unit of one console. The operator client colours items by their units' states; the configurator's
// plan editor places and edits them. Both programs share the geometry, the colours and the drawing.
//
// An item has two colours, pair A (the symbol's body, the part's fill) and pair B (the symbol's marks).
// setState gives each pair a normal and an alternate pen and brush from a colour byte (two indexes
// into the program's palette); setLook makes one version current: normal, alternate (blinking shows
// both in turn), the shared highlight pair, or the current one darkened. Painting uses the current
// pens and brushes only.
//
// Geometry (a plan item file's polygon): a symbol stands at point 0, and point 1, when its x is not 0,
// holds (scale, rotation in degrees); a part is a rectangle or ellipse (point 0 the corner, point 1
// width and height) or a polygon.
class BaseItem : public QGraphicsItem
{
public:
    enum Pair
    {
        PairA,
        PairB
    };
    enum Version
    {
        Current,
        Normal,
        Alternate
    };
    enum Look : quint8
    {
        NormalLook = 0,
        AlternateLook = 1,
        HighlightLook = 2,
        DarkerLook = 3
    };

    explicit BaseItem(QGraphicsItem *parent = nullptr);
    ~BaseItem() override;

    QRectF boundingRect() const override { return bounds; }
    void setBounds(const QRectF &rect);

    virtual void setPolygon(const QPolygonF &polygon) = 0;
    // The geometry to save: the stored polygon with the item's position applied.
    virtual QPolygonF polygon() const = 0;
    // Fills the normal and alternate pens and brushes from a colour byte; the current ones and the
    // picture stay until setLook.
    virtual void setState(quint8 state);
    // Makes a version current (any other look keeps the colours) and repaints. The darker look darkens
    // by the factor given in per cent (QColor::darker): the operator client's 120, the plan editor's
    // mark of the current unit 200.
    void setLook(quint8 look, int darkerFactor = defaultDarkerFactor);
    static constexpr int defaultDarkerFactor = 120;

    QPen pen(Pair pair, Version version = Current) const { return pens[pair][version]; }
    QBrush brush(Pair pair, Version version = Current) const { return brushes[pair][version]; }
    QPen outline() const { return outlinePen; }
    // The polygon as read, before the position took point 0.
    const QPolygonF &storedPolygon() const { return points; }

    // The palette the colour bytes index (the program's colour table); null gives every index its
    // fallback (black for the first colour, gray for the second).
    static void setPalette(const QMap<quint8, QColor> *palette);
    static QColor paletteColor(quint8 index, Qt::GlobalColor fallback);

    // The pair every highlighted item shows, shared by all items.
    static QPen highlightPen(Pair pair);
    static QBrush highlightBrush(Pair pair);
    static void setHighlightPair(Pair pair, const QColor &colour);

    // The unit: console key (server index << 8 | console number), unit number within the console and
    // kind (0 zone, 1 relay or exit, 2 reader or exit button, 3 part, 4 device).
    quint16 key = 0;
    quint16 number = 0;
    int kind = 0;
    // The style byte: group (high nibble) and variant (low nibble).
    quint8 group = 0;
    quint8 variant = 0;
    // Read when painting: a zone's state or measured code, a relay's switch state, a reader's lock bits.
    quint16 value = 0;
    // The measured value's text of a value symbol, and its counter (7), interval (8) and dust (10) texts.
    QString valueText;
    QMap<quint8, QString> measurements;

protected:
    void setPairs(const QPen &penA, const QBrush &brushA, const QPen &penB, const QBrush &brushB,
                  Version version);

    QPolygonF points;
    QPen outlinePen;
    QPen pens[2][3];
    QBrush brushes[2][3];
    QRectF bounds;
};
