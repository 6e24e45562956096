/*
 * Keeps an item's two colour pairs as pens and brushes and switches the ones in use. setState
 * computes the normal and alternate entries from the palette, and setLook copies one of them, or
 * the shared highlight pair, into the current entries, or darkens these. The palette and the
 * highlight pair are shared by all items, but items hold copies, so a change to either reaches an
 * item only through later calls of these two.
 */
#include "BaseItem.h"

namespace {

const QMap<quint8, QColor> *colourTable = nullptr;

// Highlight pens and brushes: default ones until a program sets their colours.
QPen highlightPens[2];
QBrush highlightBrushes[2];

QPen solidPen(const QColor &colour)
{
    QPen pen(colour);
    pen.setStyle(Qt::SolidLine);
    pen.setJoinStyle(Qt::MiterJoin);
    return pen;
}

} // namespace

BaseItem::BaseItem(QGraphicsItem *parent) : QGraphicsItem(parent), outlinePen(Qt::black, 1, Qt::SolidLine) {}

BaseItem::~BaseItem() = default;

void BaseItem::setBounds(const QRectF &rect)
{
    // Has to come before bounds changes, as the scene still needs the old rectangle to update its
    // index.
    prepareGeometryChange();
    bounds = rect;
}

void BaseItem::setPalette(const QMap<quint8, QColor> *palette)
{
    // Only the pointer is kept: the map has to outlive its use here. An index missing from it
    // gives the fallback too.
    colourTable = palette;
}

QColor BaseItem::paletteColor(quint8 index, Qt::GlobalColor fallback)
{
    if (colourTable) {
        const auto found = colourTable->constFind(index);
        if (found != colourTable->cend())
            return found.value();
    }
    return QColor(fallback);
}

QPen BaseItem::highlightPen(Pair pair)
{
    return highlightPens[pair];
}

QBrush BaseItem::highlightBrush(Pair pair)
{
    return highlightBrushes[pair];
}

void BaseItem::setHighlightPair(Pair pair, const QColor &colour)
{
    highlightPens[pair] = solidPen(colour);
    highlightBrushes[pair] = QBrush(colour, Qt::SolidPattern);
}

void BaseItem::setPairs(const QPen &penA, const QBrush &brushA, const QPen &penB, const QBrush &brushB,
                        Version version)
{
    pens[PairA][version] = penA;
    brushes[PairA][version] = brushA;
    pens[PairB][version] = penB;
    brushes[PairB][version] = brushB;
}

void BaseItem::setState(quint8 state)
{
    // For 0x2F the first colour is index 2 and the second index 15.
    const QColor first = paletteColor(state >> 4, Qt::black);
    const QColor second = paletteColor(state & 0x0F, Qt::gray);
    const QBrush firstBrush(first, Qt::SolidPattern);
    const QBrush secondBrush(second, Qt::SolidPattern);
    // The alternate look shows the symbol with its two colours swapped.
    setPairs(solidPen(first), firstBrush, solidPen(second), secondBrush, Normal);
    setPairs(solidPen(second), secondBrush, solidPen(first), firstBrush, Alternate);
}

void BaseItem::setLook(quint8 look, int darkerFactor)
{
    switch (look) {
    case NormalLook:
    case AlternateLook: {
        const Version version = look == NormalLook ? Normal : Alternate;
        for (const Pair pair : {PairA, PairB}) {
            pens[pair][Current] = pens[pair][version];
            brushes[pair][Current] = brushes[pair][version];
        }
        break;
    }
    case HighlightLook:
        for (const Pair pair : {PairA, PairB}) {
            pens[pair][Current] = highlightPens[pair];
            brushes[pair][Current] = highlightBrushes[pair];
        }
        break;
    // Repeated calls add up for what starts from the current colour: with factor 120 a brightness
    // of 180 becomes 150, then 125, while pen B stays at its normal colour darkened once.
    case DarkerLook:
        // Pen B darkens its normal colour, the others what is current.
        pens[PairA][Current] = QPen(pens[PairA][Current].color().darker(darkerFactor));
        brushes[PairA][Current] = QBrush(brushes[PairA][Current].color().darker(darkerFactor));
        pens[PairB][Current] = QPen(pens[PairB][Normal].color().darker(darkerFactor));
        brushes[PairB][Current] = QBrush(brushes[PairB][Current].color().darker(darkerFactor));
        break;
    default:
        break;
    }
    update();
}
