/*
 * Drives SensorItem and PartItem through the calls a plan makes: a palette once for the class,
 * then a state byte, a look and a polygon for each item, with the resulting brushes, pens and
 * geometry compared. The two item types read the same state byte and the same points differently,
 * and the data rows pin down both readings. The file tests write maps with PlanItemsFile, then
 * read them back whole, cut short or with a false count. A reader has to take the version byte
 * first, then styles and shapes for each kind in turn.
 */
#include "PartItem.h"
#include "PlanFixtures.h"
#include "PlanGlyphs.h"
#include "PlanItemsFile.h"
#include "SensorItem.h"

#include <QBuffer>
#include <QTest>

// The plan items both window programs share: colours from a state's colour byte and the looks made of
// them, the geometry read from and given back to a plan item file, and the bounded readers of that
// file.

namespace {

// The keys are the colour numbers that half a state byte can hold. 0, 8, 9 and 12 to 15 are left
// out, and the rows that use 0 and 15 test the fallback colours.
const QMap<quint8, QColor> palette = {
    {1, QColor(Qt::red)},   {2, QColor(Qt::magenta)}, {3, QColor(Qt::yellow)}, {4, QColor(Qt::green)},
    {5, QColor(Qt::darkGreen)}, {6, QColor(Qt::blue)}, {7, QColor(Qt::cyan)}, {10, QColor(Qt::black)},
    {11, QColor(Qt::white)}};

// A Qt::GlobalColor gives an opaque colour, so the alpha is set afterwards.
QColor withAlpha(Qt::GlobalColor c, int alpha)
{
    QColor colour(c);
    colour.setAlpha(alpha);
    return colour;
}

} // namespace

class TestPlanItems : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void symbolColours_data();
    void symbolColours();
    void partColours_data();
    void partColours();
    void looks();
    void symbolPlacement_data();
    void symbolPlacement();
    void partGeometry_data();
    void partGeometry();
    void glyphBounds();
    void fileReadsBack();
    void hugeCountRefused();
    void everyShortPayloadRefused();
};

void TestPlanItems::initTestCase()
{
    // The palette is set on the class, so one call before the first test serves the items of every
    // test. The map has static storage, so the pointer stays good for the whole run.
    BaseItem::setPalette(&palette);
}

void TestPlanItems::symbolColours_data()
{
    QTest::addColumn<quint8>("state");
    QTest::addColumn<QColor>("first");
    QTest::addColumn<QColor>("second");
    // The high half of the byte is the first colour and the low half the second: 0x14 gives 1,
    // red, and 4, green.
    QTest::newRow("red on green") << quint8(0x14) << QColor(Qt::red) << QColor(Qt::green);
    // A missing number falls back by position: black for the first colour, gray for the second.
    QTest::newRow("both absent") << quint8(0x00) << QColor(Qt::black) << QColor(Qt::gray);
    QTest::newRow("black on white") << quint8(0xAB) << QColor(Qt::black) << QColor(Qt::white);
    // 0xF6 splits into 15 and 6. 15 has no palette entry and turns black, while 6 is still looked
    // up and gives blue.
    QTest::newRow("15 is no colour") << quint8(0xF6) << QColor(Qt::black) << QColor(Qt::blue);
}

// Normal: pair A the first colour, pair B the second; alternate swaps them. Nothing shows before
// setLook.
void TestPlanItems::symbolColours()
{
    QFETCH(quint8, state);
    QFETCH(QColor, first);
    QFETCH(QColor, second);
    SensorItem item;
    item.setState(state);
    QCOMPARE(item.brush(BaseItem::PairA, BaseItem::Normal).color(), first);
    QCOMPARE(item.pen(BaseItem::PairA, BaseItem::Normal).color(), first);
    QCOMPARE(item.brush(BaseItem::PairB, BaseItem::Normal).color(), second);
    QCOMPARE(item.pen(BaseItem::PairB, BaseItem::Normal).joinStyle(), Qt::MiterJoin);
    QCOMPARE(item.brush(BaseItem::PairA, BaseItem::Alternate).color(), second);
    QCOMPARE(item.brush(BaseItem::PairB, BaseItem::Alternate).color(), first);
    // Without a look argument, brush() and pen() return what shows now, not what is stored for a
    // look. setState() alone fills only the stored ones.
    QCOMPARE(item.brush(BaseItem::PairA).style(), Qt::NoBrush);
    item.setLook(BaseItem::NormalLook);
    QCOMPARE(item.brush(BaseItem::PairA).color(), first);
    QCOMPARE(item.brush(BaseItem::PairA).style(), Qt::SolidPattern);
    QCOMPARE(item.outline().color(), QColor(Qt::black));
}

void TestPlanItems::partColours_data()
{
    QTest::addColumn<quint8>("state");
    QTest::addColumn<QColor>("fill");
    QTest::addColumn<QColor>("edge");
    // For a part the low half is the fill and the high half the edge, so pair A takes the opposite
    // half from a symbol. 0x1A gives fill 10, black, and edge 1, red. A black fill gets alpha 70,
    // the other fills here 200.
    QTest::newRow("black fill shows the plan through") << quint8(0x1A) << withAlpha(Qt::black, 70)
                                                       << QColor(Qt::red);
    // 0x04 has 4, green, as its fill; its edge number 0 is not in the palette and falls back to
    // black.
    QTest::newRow("green fill") << quint8(0x04) << withAlpha(Qt::green, 200) << QColor(Qt::black);
    QTest::newRow("absent: gray") << quint8(0x00) << withAlpha(Qt::gray, 200) << QColor(Qt::black);
}

void TestPlanItems::partColours()
{
    QFETCH(quint8, state);
    QFETCH(QColor, fill);
    QFETCH(QColor, edge);
    PartItem part;
    part.setState(state);
    QCOMPARE(part.brush(BaseItem::PairA, BaseItem::Normal).color(), fill);
    QCOMPARE(part.brush(BaseItem::PairB, BaseItem::Normal).color(), edge);
    // A part does not swap its pairs in the alternate look; it lightens the fill and keeps the
    // alpha. Black has no brightness to scale, so in the black row both looks come out the same.
    QCOMPARE(part.brush(BaseItem::PairA, BaseItem::Alternate).color(), fill.lighter(120));
    QCOMPARE(part.brush(BaseItem::PairA, BaseItem::Alternate).color().alpha(), fill.alpha());
}

void TestPlanItems::looks()
{
    SensorItem item;
    // 0x14 makes red the normal A and green the normal B, so the alternate look shows green for A
    // and red for B. The checks below build on this order of looks.
    item.setState(0x14);
    item.setLook(BaseItem::AlternateLook);
    QCOMPARE(item.brush(BaseItem::PairA).color(), QColor(Qt::green));
    // Any other look keeps what shows.
    item.setLook(7);
    QCOMPARE(item.brush(BaseItem::PairA).color(), QColor(Qt::green));
    QCOMPARE(item.brush(BaseItem::PairB).color(), QColor(Qt::red));
    item.setLook(BaseItem::DarkerLook);
    // The darker look starts from what is showing. The alternate look left A green, so brush and
    // pen A darken green and not their normal red.
    QCOMPARE(item.brush(BaseItem::PairA).color(), QColor(Qt::green).darker(120));
    QCOMPARE(item.pen(BaseItem::PairA).color(), QColor(Qt::green).darker(120));
    // Pen B darkens its normal colour (green is the normal B), brush B what showed (red).
    QCOMPARE(item.pen(BaseItem::PairB).color(), QColor(Qt::green).darker(120));
    QCOMPARE(item.brush(BaseItem::PairB).color(), QColor(Qt::red).darker(120));

    // The highlight colours belong to the class, not to this item, and stay set after this test
    // ends.
    BaseItem::setHighlightPair(BaseItem::PairA, withAlpha(Qt::darkMagenta, 200));
    BaseItem::setHighlightPair(BaseItem::PairB, Qt::yellow);
    item.setLook(BaseItem::HighlightLook);
    QCOMPARE(item.brush(BaseItem::PairA).color(), withAlpha(Qt::darkMagenta, 200));
    QCOMPARE(item.pen(BaseItem::PairB).color(), QColor(Qt::yellow));
    // The highlight leaves the state's own colours alone: the normal look brings red back without
    // another setState().
    item.setLook(BaseItem::NormalLook);
    QCOMPARE(item.brush(BaseItem::PairA).color(), QColor(Qt::red));
}

void TestPlanItems::symbolPlacement_data()
{
    QTest::addColumn<QPolygonF>("shape");
    QTest::addColumn<QPointF>("position");
    QTest::addColumn<qreal>("scale");
    QTest::addColumn<qreal>("rotation");
    // A symbol's polygon is not an outline. Point 0 is the position, and point 1 holds the scale
    // in x and the rotation in degrees in y, so {2, 45} means twice the size, turned by 45.
    QTest::newRow("scaled and turned") << QPolygonF({{100, 50}, {2, 45}}) << QPointF(100, 50) << 2.0 << 45.0;
    // A scale of 0 makes the whole second point count for nothing: the rotation stays 0 although
    // the point says 45.
    QTest::newRow("scale 0 keeps 1 and 0") << QPolygonF({{100, 50}, {0, 45}}) << QPointF(100, 50) << 1.0
                                           << 0.0;
    QTest::newRow("one point") << QPolygonF({{7, 8}}) << QPointF(7, 8) << 1.0 << 0.0;
    QTest::newRow("no shape") << QPolygonF() << QPointF(0, 0) << 1.0 << 0.0;
}

void TestPlanItems::symbolPlacement()
{
    QFETCH(QPolygonF, shape);
    QFETCH(QPointF, position);
    QFETCH(qreal, scale);
    QFETCH(qreal, rotation);
    SensorItem item;
    item.setPolygon(shape);
    QCOMPARE(item.pos(), position);
    QCOMPARE(item.scale(), scale);
    QCOMPARE(item.rotation(), rotation);
    // The bounds are in the item's own coordinates, so position, scale and rotation leave them the
    // same in every row.
    QCOMPARE(item.boundingRect(), QRectF(-11, -11, 22, 22));
    // Saved after a move: point 0 is the new position, point 1 stays as it was.
    item.moveBy(5, -5);
    const QPolygonF saved = item.polygon();
    QCOMPARE(saved.value(0), position + QPointF(5, -5));
    // At least the position is saved, so an empty shape comes back with one point, here (5, -5).
    QCOMPARE(saved.size(), qMax(qsizetype(1), shape.size()));
    if (shape.size() > 1)
        QCOMPARE(saved.at(1), shape.at(1));
}

void TestPlanItems::partGeometry_data()
{
    QTest::addColumn<quint8>("variant");
    QTest::addColumn<QPolygonF>("shape");
    QTest::addColumn<QRectF>("bounds");
    QTest::addColumn<QPolygonF>("moved");
    // For a rectangle or ellipse, point 0 is the top left corner and point 1 the width and height.
    // A move therefore shifts only point 0: {10, 20} becomes {15, 25} and {30, 40} stays.
    QTest::newRow("rectangle") << quint8(0) << QPolygonF({{10, 20}, {30, 40}}) << QRectF(10, 20, 30, 40)
                               << QPolygonF({{15, 25}, {30, 40}});
    QTest::newRow("ellipse") << quint8(1) << QPolygonF({{0, 0}, {50, 20}}) << QRectF(0, 0, 50, 20)
                             << QPolygonF({{5, 5}, {50, 20}});
    // For variant 2 every point is a corner, so a move by 5 shifts them all.
    QTest::newRow("polygon") << quint8(2) << QPolygonF({{0, 0}, {40, 0}, {20, 30}}) << QRectF(0, 0, 40, 30)
                             << QPolygonF({{5, 5}, {45, 5}, {25, 35}});
    // A missing size counts as 0 by 0 and is written out, so one point read gives two points
    // saved.
    QTest::newRow("one point") << quint8(0) << QPolygonF({{10, 20}}) << QRectF(10, 20, 0, 0)
                               << QPolygonF({{15, 25}, {0, 0}});
    QTest::newRow("draws nothing") << quint8(5) << QPolygonF({{10, 20}, {30, 40}}) << QRectF(10, 20, 30, 40)
                                   << QPolygonF({{15, 25}, {30, 40}});
}

void TestPlanItems::partGeometry()
{
    QFETCH(quint8, variant);
    QFETCH(QPolygonF, shape);
    QFETCH(QRectF, bounds);
    QFETCH(QPolygonF, moved);
    PartItem part;
    // The variant decides what the points mean, and it is set before they are handed over.
    part.variant = variant;
    part.setPolygon(shape);
    QCOMPARE(part.boundingRect(), bounds);
    // Unlike a symbol, a part keeps its place in its points and starts at position 0, 0. A later
    // move changes the position, and polygon() has to add that offset to the points.
    QCOMPARE(part.pos(), QPointF(0, 0));
    if (variant > 2)
        QVERIFY(part.shape().isEmpty());
    // The point one unit in from the corner lies in the box but outside the ellipse. For 50 by 20
    // it is 24 of 25 and 9 of 10 from the centre, and 0.92 + 0.81 is more than 1.
    if (variant == 1)
        QVERIFY(!part.shape().contains(bounds.topLeft() + QPointF(1, 1)));
    // The one-point row has an empty box with no inside to test, so it is skipped.
    if (variant == 0 && !bounds.isEmpty())
        QVERIFY(part.shape().contains(bounds.topLeft() + QPointF(1, 1)));
    part.moveBy(5, 5);
    QCOMPARE(part.polygon(), moved);
}

void TestPlanItems::glyphBounds()
{
    // The boxes are centred on 0, 0. The last two pairs give the same 22 by 22 box that
    // symbolPlacement() expects of a SensorItem.
    QCOMPARE(PlanGlyphs::bounds(3, 2), QRectF(-26, -12, 52, 24));
    QCOMPARE(PlanGlyphs::bounds(3, 4), QRectF(-50, -25, 100, 50));
    QCOMPARE(PlanGlyphs::bounds(3, 0), QRectF(-11, -11, 22, 22));
    QCOMPARE(PlanGlyphs::bounds(6, 2), QRectF(-11, -11, 22, 22));
    QVERIFY(PlanGlyphs::isOn(1));
    QVERIFY(PlanGlyphs::isOn(3));
    QVERIFY(!PlanGlyphs::isOn(0));
    QVERIFY(!PlanGlyphs::isOn(2));
}

void TestPlanItems::fileReadsBack()
{
    // The first two rows share kind 0 and key 0x0201, so their states gather in one list in row
    // order. That gives the {0x10, 0x31} checked at the end. The second has no polygon and must
    // still keep its place.
    const PlanItemsFile::Maps maps = PlanFixtures::maps({
        {0, 0x0201, 0x10, QPolygonF({{100, 50}, {2, 45}})},
        {0, 0x0201, 0x31, QPolygonF()},
        {3, 1, 0x02, QPolygonF({{0, 0}, {40, 0}, {20, 30}})},
        {4, 5, 0x70, QPolygonF({{300.5, 12.25}})},
    });
    const QByteArray payload = PlanItemsFile::payload(maps);
    QDataStream in(payload);
    qint8 version = 0;
    in >> version;
    QCOMPARE(version, qint8(12));
    // The stream version fixes how counts and polygons are encoded, so it has to be set before the
    // maps are read. The leading version is a single byte and reads the same under any setting.
    in.setVersion(QDataStream::Qt_4_6);
    // Each kind is read, including those without items, because every kind has its two maps in the
    // payload. Skipping one would shift all that follow.
    for (int kind = 0; kind < PlanItemsFile::kindCount; ++kind) {
        PlanItemsFile::Styles styles;
        PlanItemsFile::Shapes shapes;
        PlanItemsFile::readStyles(in, styles);
        PlanItemsFile::readShapes(in, shapes);
        QCOMPARE(styles, maps.styles.at(kind));
        QCOMPARE(shapes, maps.shapes.at(kind));
    }
    QCOMPARE(in.status(), QDataStream::Ok);
    // Nothing may be left over: a good status alone would not show that bytes were written which
    // no reader takes.
    QVERIFY(in.atEnd());
    QCOMPARE(maps.styles.at(0).value(0x0201), (QList<qint8>{0x10, 0x31}));
}

// A map that declares 2^31 entries fails at once, with nothing reserved for them.
void TestPlanItems::hugeCountRefused()
{
    const QByteArray payload = PlanFixtures::hugeCountPayload(PlanItemsFile::Maps(), 0);
    QDataStream in(payload);
    qint8 version = 0;
    in >> version;
    in.setVersion(QDataStream::Qt_4_6);
    PlanItemsFile::Styles styles;
    PlanItemsFile::readStyles(in, styles);
    QVERIFY(styles.isEmpty());
    QVERIFY(in.status() != QDataStream::Ok);

    // The same count inside a unit's polygon list and inside one polygon.
    for (const QByteArray &tail : {QByteArray::fromHex("00000001" "0001" "80000000"),
                                   QByteArray::fromHex("00000001" "0001" "00000001" "80000000")}) {
        QDataStream shapesIn(tail);
        shapesIn.setVersion(QDataStream::Qt_4_6);
        PlanItemsFile::Shapes shapes;
        PlanItemsFile::readShapes(shapesIn, shapes);
        // The unit whose key was already read must not stay behind with half its data.
        QVERIFY(shapes.isEmpty());
        QVERIFY(shapesIn.status() != QDataStream::Ok);
    }
}

void TestPlanItems::everyShortPayloadRefused()
{
    const PlanItemsFile::Maps maps = PlanFixtures::maps({
        {0, 0x0201, 0x10, QPolygonF({{100, 50}, {2, 45}})},
        {1, 0x0202, 0x60, QPolygonF({{10, 10}})},
        {3, 1, 0x00, QPolygonF({{0, 0}, {40, 30}})},
    });
    const QByteArray payload = PlanItemsFile::payload(maps);
    // Tries each cut from the version byte alone to one byte short of the full payload, so a cut
    // falls inside every field at some point.
    for (int size = 1; size < payload.size(); ++size) {
        QDataStream in(payload.left(size));
        qint8 version = 0;
        in >> version;
        in.setVersion(QDataStream::Qt_4_6);
        // Counts the kinds read without an error. QDataStream keeps its first error until it is
        // reset, so once one kind fails, those after it do not count either.
        int whole = 0;
        for (int kind = 0; kind < PlanItemsFile::kindCount; ++kind) {
            PlanItemsFile::Styles styles;
            PlanItemsFile::Shapes shapes;
            PlanItemsFile::readStyles(in, styles);
            PlanItemsFile::readShapes(in, shapes);
            // After a failure only the shapes must be empty. The cut may lie in the shapes, after
            // the styles of that kind were read whole.
            if (in.status() == QDataStream::Ok)
                ++whole;
            else
                QVERIFY(shapes.isEmpty());
        }
        // A short payload must cost at least one kind. The message gives the length that wrongly
        // passed.
        QVERIFY2(whole < PlanItemsFile::kindCount, qPrintable(QString::number(size)));
    }
}

// Creates a full application object before the tests run, which the core-only main of the socket
// test does not.
QTEST_MAIN(TestPlanItems)
#include "tst_planitems.moc"
