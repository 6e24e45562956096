/*
 * Builds SensorItem and PartItem objects by hand, without a plan file, and checks how they paint.
 * Two tests fill a scene through the symbol, part and label helpers and save it as a picture for
 * people to look at; these fail only when saving reports an error. The others draw one item with
 * render and judge its pixels, directly or through pixelAt and countColour. initTestCase sets up
 * the colours before any of them runs. A scene owns the items added to it, while an item passed to
 * render comes back to the test, which deletes it.
 */
#include "DisplayLookups.h"
#include "PKUItem.h"
#include "PartItem.h"
#include "PlanGlyphs.h"
#include "ScreenShots.h"
#include "SensorItem.h"

#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QPainter>
#include <QTest>

#include <functional>

// How the operator sees plan items: every symbol group and variant in the four looks under several
// colour bytes and values, the part shapes in several states and highlight phases (pictures under
// build/screens/ClientTorv), and the pixels that carry meaning.

namespace {

constexpr int column = 56;
constexpr int rowHeight = 46;
constexpr int labelWidth = 150;

// Indexed by group number, so the empty first entry keeps group 1 at index 1; the first entry of
// groupStates is unused for the same reason.
const char *const groupNames[] = {"",
                                  "Группа 1: шлейфы",
                                  "Группа 2: шлейфы (датчики)",
                                  "Группа 3: измеряемые значения",
                                  "Группа 4: шлейф по значению",
                                  "Группа 5: считыватели и кнопки",
                                  "Группа 6: реле и выходы",
                                  "Группа 7: приборы"};
// Indexed by the look given to setLook, 0 to 3, so the order must follow the look numbers.
const char *const lookNames[] = {"обычный", "мигание", "подсветка", "темнее"};

// The colour byte each group is shown in: the first colour (high nibble) fills, the second marks.
const quint8 groupStates[] = {0, 0x14, 0x46, 0xAB, 0x36, 0x74, 0x3A, 0x79};

// The centre of a variant's column: the wide value frames (group 3, variants 2 and 4) take more room.
qreal columnX(quint8 group, int variant)
{
    // Adds the widths of the columns before the variant, then shifts the two wide ones by half
    // their extra room to centre them. In group 3, variant 2 stands at 150 + 56 + 56 + 10 = 272,
    // variant 3 at 150 + 56 + 56 + 76 = 338 and variant 4 at 394 + 35 = 429.
    qreal x = labelWidth;
    for (int v = 0; v < variant; ++v)
        x += group == 3 && v == 2 ? column + 20 : group == 3 && v == 4 ? column + 70 : column;
    if (group == 3 && variant == 2)
        x += 10;
    if (group == 3 && variant == 4)
        x += 35;
    return x;
}

// Text is placed by its top left corner but symbols by their centre, so callers shift row names up
// by 8 and column numbers left by 4.
QGraphicsSimpleTextItem *label(QGraphicsScene &scene, const QString &text, qreal x, qreal y, bool bold = false)
{
    auto *item = scene.addSimpleText(text);
    QFont font = item->font();
    font.setBold(bold);
    item->setFont(font);
    item->setPos(x, y);
    return item;
}

// Sets up a symbol centred on (x, y) and hands it to the scene, which then owns it. The bounds are
// computed from the same group and variant that the item gets. Z value 10 puts symbols above
// parts, which get 5.
SensorItem *symbol(QGraphicsScene &scene, quint8 group, quint8 variant, quint8 state, quint8 look,
                   qreal x, qreal y, quint16 value = 0)
{
    auto *item = new SensorItem;
    item->group = group;
    item->variant = variant;
    item->value = value;
    item->setBounds(PlanGlyphs::bounds(group, variant));
    item->setState(state);
    item->setLook(look);
    item->setPos(x, y);
    item->setZValue(10);
    scene.addItem(item);
    return item;
}

// For variants 0, 1 and 5 callers pass two points, the top left corner and then the size; for
// variant 2 they pass the real corners. The part stands at those scene coordinates, as its
// position is never set.
PartItem *part(QGraphicsScene &scene, quint8 variant, const QPolygonF &shape, quint8 state, quint8 look,
               quint8 dashPhase = 0)
{
    auto *item = new PartItem;
    item->variant = variant;
    item->setPolygon(shape);
    item->setState(state);
    item->setLook(look);
    item->dashPhase = dashPhase;
    item->setZValue(5);
    scene.addItem(item);
    return item;
}

// The item alone, scale times its size, on white.
QImage render(QGraphicsItem *item, int scale)
{
    // A private scene keeps everything else out of the picture. The item must not belong to a
    // scene the caller still needs, because addItem takes it out of that one.
    QGraphicsScene scene;
    scene.addItem(item);
    const QRectF source = item->mapRectToScene(item->boundingRect());
    QImage image((source.size() * scale).toSize(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    scene.render(&painter, QRectF(QPointF(0, 0), QSizeF(image.size())), source);
    painter.end();
    // Gives the item back to the caller; left in the local scene, it would be deleted when the
    // function returns.
    scene.removeItem(item);
    return image;
}

// The pixel at item coordinates (x, y) of a picture made by render.
QColor pixelAt(const QImage &image, QGraphicsItem *item, qreal x, qreal y, int scale)
{
    // Repeats the mapping of render, so scale must be the one the picture was made with. If the
    // item's rectangle began at (-12, -12), the point (6, 0) at scale 4 would be pixel (72, 48).
    const QRectF source = item->mapRectToScene(item->boundingRect());
    const QPointF p = (item->mapToScene(QPointF(x, y)) - source.topLeft()) * scale;
    return image.pixelColor(p.toPoint());
}

// Counts the pixels that pass the test, with the right and bottom edges of the area included. The
// area must lie inside the image.
int countColour(const QImage &image, const QRect &area, const std::function<bool(QColor)> &test)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += test(image.pixelColor(x, y)) ? 1 : 0;
    return n;
}

} // namespace

class TestItemDrawing : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void symbolsPicture();
    void partsPicture();
    void valueTextOnBlackIsWhite();
    void blackPartIsTranslucent();
    void relayPiesShowOnlyWhenOn();
    void readerCrossShowsTheLock();
    void doorForms();
};

// Qt Test runs this once before the other slots, so the state colours and the shared highlight
// pairs are in place before an item takes a state.
void TestItemDrawing::initTestCase()
{
    initStateColors();
    PKUItem::resetHighlightPairs();
}

// y runs down the picture: each group adds a heading, a line of variant numbers, four rows of
// looks, the rows for its special values and a gap.
void TestItemDrawing::symbolsPicture()
{
    QGraphicsScene scene;
    qreal y = 0;
    for (quint8 group = 1; group <= 7; ++group) {
        const quint8 state = groupStates[group];
        label(scene, QString::fromUtf8(groupNames[group]) + QStringLiteral(", цвет 0x%1").arg(state, 2, 16, QLatin1Char('0')),
              0, y, true);
        y += 26;
        for (int v = 0; v < 16; ++v)
            label(scene, QString::number(v), columnX(group, v) - 4, y);
        y += 22;
        // Relays on, readers with both locks, value symbols with their texts.
        const quint16 value = group == 6 ? 1 : group == 5 ? 3 : group == 3 ? 200 : group == 4 ? 35 : 0;
        for (quint8 look = 0; look < 4; ++look) {
            label(scene, QString::fromUtf8(lookNames[look]), 0, y + rowHeight / 2 - 8);
            for (quint8 v = 0; v < 16; ++v) {
                SensorItem *item =
                    symbol(scene, group, v, state, look, columnX(group, v), y + rowHeight / 2, value);
                // Every group gets these texts, whether or not its symbols draw them. Setting them
                // after addItem is early enough, as the scene is painted only when it is saved.
                item->valueText = QStringLiteral("12,5 В");
                item->measurements = {{7, QStringLiteral("Счёт 1234")},
                                      {8, QStringLiteral("15 мин")},
                                      {10, QStringLiteral("0,15")}};
            }
            // Group 3 needs taller rows, because the frame of variant 4 is 50 high and would not
            // fit in 46.
            y += group == 3 ? rowHeight + 30 : rowHeight;
        }
        // The same symbols in the states their values select.
        const auto valueRow = [&](const QString &name, quint16 rowValue, quint8 rowState, bool texts) {
            // y is captured by reference, so each call draws one row in look 0 and moves the
            // position down for the next.
            label(scene, name, 0, y + rowHeight / 2 - 8);
            for (quint8 v = 0; v < 16; ++v) {
                SensorItem *item =
                    symbol(scene, group, v, rowState, 0, columnX(group, v), y + rowHeight / 2, rowValue);
                if (texts)
                    item->valueText = QStringLiteral("x");
            }
            y += group == 3 ? rowHeight + 30 : rowHeight;
        };
        switch (group) {
        case 3:
            // 255 is what a new symbol of variant 0 or 1 holds before a state arrives.
            valueRow(QStringLiteral("нет значений"), 255, state, false);
            valueRow(QStringLiteral("белый фон"), 200, 0xB3, true);
            break;
        case 4:
            valueRow(QStringLiteral("значение 45"), 45, state, false);
            valueRow(QStringLiteral("значение 0"), 0, state, false);
            break;
        case 5:
            // Stops at 2 because the rows of looks above already show value 3, with both bits set.
            for (quint16 bits = 0; bits < 3; ++bits)
                valueRow(QStringLiteral("биты блокировки %1").arg(bits), bits, state, false);
            break;
        case 6:
            valueRow(QStringLiteral("выключено (0)"), 0, state, false);
            valueRow(QStringLiteral("выключено (2)"), 2, state, false);
            break;
        default:
            break;
        }
        y += 14;
    }
    // Twice the size of the scene, so that small marks can be made out. An empty string means the
    // picture was saved.
    const QString error = ScreenShots::saveScene(&scene, QStringLiteral("ClientTorv"), QStringLiteral("plan-symbols"),
                                                 (scene.itemsBoundingRect().size() * 2).toSize());
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestItemDrawing::partsPicture()
{
    QGraphicsScene scene;
    // A plan under the parts, so that their translucency shows.
    for (int x = 180; x <= 920; x += 20)
        scene.addLine(x, 20, x, 600, QPen(QColor(200, 200, 200)));
    for (int y = 20; y <= 600; y += 20)
        scene.addLine(180, y, 920, y, QPen(QColor(200, 200, 200)));
    // Runs parallel to names: row i draws states[i] beside names[i].
    const quint8 states[] = {0x14, 0x0A, 0x46, 0xB3};
    const char *const names[] = {"0x14, обычный вид", "0x0A (чёрный), мигание", "0x46, обычный вид",
                                 "0xB3, мигание (светлее)"};
    qreal y = 40;
    for (int row = 0; row < 4; ++row) {
        label(scene, QString::fromUtf8(names[row]), 0, y + 30);
        // Only the rectangle takes the row's look, 0 in even rows and 1 in odd ones; the other
        // shapes stay in look 0.
        part(scene, 0, QPolygonF({{200, y}, {140, 80}}), states[row], row % 2);
        part(scene, 1, QPolygonF({{380, y}, {140, 80}}), states[row], 0);
        part(scene, 2, QPolygonF({{560, y}, {700, y + 20}, {660, y + 80}, {580, y + 60}}), states[row], 0);
        part(scene, 5, QPolygonF({{760, y}, {140, 80}}), states[row], 0);
        y += 110;
    }
    label(scene, QStringLiteral("прямоугольник"), 200, 0);
    label(scene, QStringLiteral("эллипс"), 380, 0);
    label(scene, QStringLiteral("многоугольник"), 560, 0);
    label(scene, QStringLiteral("вариант 5: ничего"), 760, 0);
    label(scene, QStringLiteral("подсветка:"), 0, y + 22);
    label(scene, QStringLiteral("штрих 1, 3, 6 и 4"), 0, y + 40);
    // Integer division picks the column: phases 1, 3 and 6 give 0, 1 and 2, so x is 200, 380 and
    // 560. The polygon with phase 4 follows at 740.
    for (quint8 phase : {1, 3, 6})
        part(scene, 0, QPolygonF({{200 + (phase / 3) * 180.0, y}, {140, 80}}), 0x46, 0, phase);
    part(scene, 2, QPolygonF({{740, y}, {880, y + 20}, {840, y + 80}, {760, y + 60}}), 0x14, 0, 4);
    const QString error = ScreenShots::saveScene(&scene, QStringLiteral("ClientTorv"), QStringLiteral("plan-parts"));
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestItemDrawing::valueTextOnBlackIsWhite()
{
    constexpr int scale = 6;
    for (const quint8 state : {quint8(0xAB), quint8(0xB3)}) {
        auto *item = new SensorItem;
        item->group = 3;
        item->value = 200;
        item->valueText = QStringLiteral("x");
        item->setState(state);
        item->setLook(0);
        const QImage image = render(item, scale);
        // In image pixels: item units from the top left of the picture times the scale, here (12,
        // 18) to (120, 108).
        const QRect text(QPoint(2 * scale, 3 * scale), QPoint(20 * scale, 18 * scale));
        // The high nibble is the body colour: 0xAB gives 10, black, and 0xB3 gives 11, white.
        const bool blackBody = state >> 4 == 10;
        // Lightness from 50 to 200 counts as neither, which leaves out the blended edges of the
        // letters.
        const int white = countColour(image, text, [](QColor c) { return c.lightness() > 200; });
        const int black = countColour(image, text, [](QColor c) { return c.lightness() < 50; });
        // The text colour needs more than 20 pixels and the body colour must outnumber it, so a
        // body without text fails as well as text in the wrong colour.
        QVERIFY2(blackBody ? white > 20 && black > white : black > 20 && white > black,
                 qPrintable(QStringLiteral("state %1: %2 white, %3 black").arg(state).arg(white).arg(black)));
        delete item;
    }
}

void TestItemDrawing::blackPartIsTranslucent()
{
    // The pixel is taken in the middle of the 40 by 40 square, away from its outline. Black at
    // alpha 70 leaves 255 - 70 = 185 of the white in each channel.
    auto *item = new PartItem;
    item->variant = 0;
    item->setPolygon(QPolygonF({{0, 0}, {40, 40}}));
    item->setState(0x0A);
    item->setLook(0);
    const QImage image = render(item, 1);
    // Black at alpha 70 over white.
    QCOMPARE(image.pixelColor(20, 20).red(), 255 - 70);
    QCOMPARE(image.pixelColor(20, 20).blue(), 255 - 70);
    delete item;
}

void TestItemDrawing::relayPiesShowOnlyWhenOn()
{
    constexpr int scale = 4;
    for (const quint16 value : {0, 1, 2, 3}) {
        auto *item = new SensorItem;
        item->group = 6;
        item->variant = 0;
        item->value = value;
        // High nibble 1 paints the body red and low nibble 4 the pies green, so the two cannot be
        // confused.
        item->setState(0x14);
        item->setLook(0);
        const QImage image = render(item, scale);
        // Inside the right pie: colour 2 (green) when on, else the body (red).
        const QColor inside = pixelAt(image, item, 6, 0, scale);
        QCOMPARE(inside, PlanGlyphs::isOn(value) ? QColor(Qt::green) : QColor(Qt::red));
        // The pie's outline is drawn in every state: the point on its radius at 45 degrees.
        QCOMPARE(pixelAt(image, item, 4, 4, scale).lightness() < 60, true);
        delete item;
    }
}

void TestItemDrawing::readerCrossShowsTheLock()
{
    constexpr int scale = 4;
    // Bit 1 locks variant 0 and bit 0 locks variant 1. With bits = 2 only variant 0 is crossed,
    // with 1 only variant 1, with 3 both and with 0 neither.
    for (const quint16 bits : {0, 1, 2, 3}) {
        for (const quint8 variant : {quint8(0), quint8(1)}) {
            auto *item = new SensorItem;
            item->group = 5;
            item->variant = variant;
            item->value = bits;
            // Both colours are green, whose lightness of 127 is well above the limit of 60, so
            // only a dark line can count as the cross.
            item->setState(0x44);
            item->setLook(0);
            const QImage image = render(item, scale);
            // A corner of the cross lies outside either symbol's body.
            const bool crossed = variant == 0 ? (bits & 2) : (bits & 1);
            QCOMPARE(pixelAt(image, item, -9, -9, scale).lightness() < 60, bool(crossed));
            delete item;
        }
    }
}

// Variant 3 with value 0 shows the closed door (five panes), variant 4 the open one.
void TestItemDrawing::doorForms()
{
    constexpr int scale = 4;
    for (const quint8 variant : {quint8(3), quint8(4)}) {
        auto *item = new SensorItem;
        item->group = 6;
        item->variant = variant;
        // The value is not set here, so both doors are drawn with the one a new item has. Colour
        // 1, red, fills the leaf.
        item->setState(0x14);
        item->setLook(0);
        const QImage image = render(item, scale);
        // The open door's leaf lies right of the frame.
        const QColor leaf = pixelAt(image, item, 5, 0, scale);
        QCOMPARE(leaf == QColor(Qt::red), variant == 4);
        delete item;
    }
}

// Supplies main with the application object that fonts and graphics items need. The moc output is
// included below because the Q_OBJECT class is declared in a source file.
QTEST_MAIN(TestItemDrawing)
#include "tst_itemdrawing.moc"
