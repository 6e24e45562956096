// The configurator's plan items as the installer sees them: every symbol of groups 0 to 7 with the
// values the editor gives it, the partition shapes, the selection and current-unit looks (one picture
// sheet, probed cell by cell), the palette pictures, and dragging symbols on the grid.

#include "BaseItem.h"
#include "EditorSensorItem.h"
#include "PKUItem.h"
#include "PartItem.h"
#include "PlanGlyphs.h"
#include "PlanPalette.h"
#include "PlanTables.h"
#include "ScreenShots.h"
#include "bmScene.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QPainter>
#include <QTest>

#include <functional>

using TorvSetup::bmScene;
using TorvSetup::PKUItem;

namespace {

// Used both to save the picture sheet and to ask for its path, so glyphSheet reads back the very
// picture it wrote.
const QString program = QStringLiteral("TorvSetup");
const QString sheetUid = QStringLiteral("S00000000001");
// The sheet's layout in scene units: button b is centred at 190 + 60 * b, so button 0 stands at
// 190 and button 15 at 1090, right of the row labels.
constexpr int column = 60;
constexpr int rowHeight = 50;
constexpr int labelWidth = 190;

// The unit kind a palette group is placed for.
int kindOfGroup(int group)
{
    // Groups 1 to 4 fall to the default and share kind 0. Two of their items with the same number
    // would land in one list, so rows that must stay apart also need different numbers.
    switch (group) {
    case 0:
        return 3;
    case 5:
        return 2;
    case 6:
        return 1;
    case 7:
        return 4;
    default:
        return 0;
    }
}

// Symbols that draw nothing at all: readers past the button, relays past 8.
bool drawsNothing(int group, int button)
{
    // Both pixel checks turn on this answer: where it is true not one pixel may be painted,
    // elsewhere a minimum must be. Type 0x51 has to show something, type 0x52 nothing.
    return (group == 5 && button >= 2) || (group == 6 && button >= 9);
}

int countPixels(const QImage &image, const QRect &area, const std::function<bool(QColor)> &test)
{
    int n = 0;
    // Clipping keeps pixelColor inside the image. An area wholly outside gives an empty rectangle,
    // the loops do not run and the count is 0.
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            n += test(image.pixelColor(x, y)) ? 1 : 0;
    return n;
}

// An exact comparison, so even a pale pixel from a smoothed edge counts as painted.
bool notWhite(QColor c)
{
    return c != QColor(Qt::white);
}

// The item alone at a scale, on white; its centre in the middle.
QImage render(QGraphicsItem *item, int scale, bool selected = false)
{
    // A scene deletes the items it still holds when it goes. The item is therefore taken out again
    // before the return, and the caller puts it back into its own scene.
    QGraphicsScene scene;
    scene.addItem(item);
    // Set either way, so a picture made with the default argument is unselected even after an
    // earlier one of the same item was selected.
    item->setSelected(selected);
    // The margin of 2 units leaves white around the item. It also shifts the item in the picture
    // by 2 * scale pixels, which the probes of single pixels must count in.
    const QRectF source = item->mapRectToScene(item->boundingRect()).adjusted(-2, -2, 2, 2);
    QImage image((source.size() * scale).toSize(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    scene.render(&painter, QRectF(QPointF(0, 0), QSizeF(image.size())), source);
    painter.end();
    scene.removeItem(item);
    return image;
}

// A value frame with one text, drawn as the palette draws it.
QImage paletteReference(const QRect &frame, const QString &text)
{
    // The steps follow one order, fill without a pen, text, then outline without a brush, because
    // the result is compared pixel for pixel: another order would let the fill or the text cover
    // parts of the outline.
    QPixmap pixmap(21, 21);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    // Puts the logical origin on pixel (10, 10), the middle of the 21 by 21 picture. A frame
    // starting at (-10, -7) thus starts at pixel (0, 3).
    painter.setWindow(-10, -10, 21, 21);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(Qt::cyan));
    painter.drawRect(frame);
    painter.setPen(QPen(QBrush(Qt::blue), 1, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.drawText(QRect(-10, -5, 20, 10), Qt::AlignHCenter | Qt::AlignVCenter, text);
    painter.setPen(QPen(QBrush(Qt::black), 1, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(frame);
    painter.end();
    return pixmap.toImage();
}

QGraphicsSimpleTextItem *label(QGraphicsScene &scene, const QString &text, qreal x, qreal y)
{
    QGraphicsSimpleTextItem *item = scene.addSimpleText(text);
    item->setPos(x, y);
    return item;
}

} // namespace

// Each test builds its own bmScene and set of items, so no item passes from one to the next. The
// plan colours and gridStep lie outside the class and are shared by all of them.
class TestEditorItems : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void glyphSheet();
    void paletteIcons();
    void paletteIconOfDustShowsZp();
    void negativeValueSymbolShowsMinusOne();
    void editorColours();
    void selectionLooks();
    void currentUnitMark();
    void snapping_data();
    void snapping();

private:
    // One symbol to look for on the finished sheet. The item stays the scene's; it is kept here
    // because its place can be turned into pixels only once the extent of the whole sheet is
    // known.
    struct Cell
    {
        QGraphicsItem *item;
        bool empty;
    };
};

void TestEditorItems::initTestCase()
{
    // Runs once before the other tests, which draw items and compare their brushes and pens.
    fillPlanColors();
}

// Rows are laid out downwards with a running y, and each symbol is noted in cells. After the last
// row the scene is saved at scale 2, the file is loaded again and each noted cell is counted for
// painted pixels.
void TestEditorItems::glyphSheet()
{
    bmScene scene(sheetUid);
    PKUItem *set = scene.setPku(1);
    QList<Cell> cells;
    qreal y = 0;
    // Captures y by reference and moves it on by 44, 24 for the title and 20 for the button
    // numbers, so the caller's next row starts below the heading.
    const auto header = [&](const QString &title) {
        QGraphicsSimpleTextItem *text = label(scene, title, 0, y);
        QFont font = text->font();
        font.setBold(true);
        text->setFont(font);
        y += 24;
        for (int b = 0; b < 16; ++b)
            label(scene, QString::number(b), labelWidth + b * column - 4, y);
        y += 20;
    };
    const auto x = [](int button) { return qreal(labelWidth + button * column); };
    // The wide value frames (group 3, buttons 2 and 4) take more room.
    const auto valueX = [](int button) {
        // Button 2 takes 70 units and button 4 takes 110, and half the extra is added to centre
        // each in its space: button 2 stands at 310 + 5 = 315, button 3 at 380, button 4 at 440 +
        // 25 = 465 and button 5 at 550.
        qreal at = labelWidth;
        for (int b = 0; b < button; ++b)
            at += b == 2 ? column + 10 : b == 4 ? column + 50 : column;
        return at + (button == 2 ? 5 : button == 4 ? 25 : 0);
    };

    // The palette: every type's picture.
    header(QStringLiteral("Палитра: группы 0-7, кнопки 0-15"));
    for (int group = 0; group < 8; ++group) {
        label(scene, QStringLiteral("Группа %1").arg(group), 0, y + 12);
        for (int button = 0; button < 16; ++button) {
            // A type byte has the group in its high nibble and the button in the low one: group 3,
            // button 4 is 0x34.
            auto *icon = new QGraphicsPixmapItem(itemIcon(quint8(group << 4 | button)).pixmap(21, 21));
            icon->setPos(x(button) - 10, y + 10);
            // The qualified name picks the base class's addItem for this plain picture, whatever
            // bmScene itself declares. The scene owns the icon from here on.
            scene.QGraphicsScene::addItem(icon);
            cells.append({icon, drawsNothing(group, button)});
        }
        y += 40;
    }
    y += 10;

    // The items as the editor makes them for their kinds, with the values it gives them.
    header(QStringLiteral("Элементы плана в редакторе (цвет 0x76)"));
    // The first entry only fills index 0, so that the group number is the index. Group 0, the
    // partition shapes, has rows of its own further down.
    const char *const names[] = {"",         "1: ОС",          "2: ТС, ПС", "3: АЦП",
                                 "4: Техно", "5: считыватели", "6: реле",   "7: приборы"};
    for (int group = 1; group < 8; ++group) {
        label(scene, QStringLiteral("Группа %1").arg(QString::fromUtf8(names[group])), 0,
              y + rowHeight / 2 - 8);
        for (int button = 0; button < 16; ++button) {
            const qreal at = group == 3 ? valueX(button) : x(button);
            // The number is made of group and button, for example 0x0304 for type 0x34, so the
            // four groups of kind 0 do not share a number.
            set->createItem(quint16(group << 8 | button), kindOfGroup(group), quint8(group << 4 | button),
                            QPolygonF({QPointF(at, y + rowHeight / 2)}));
            // The item is fetched back by kind and number. Each number is used once in these rows,
            // so the last of its list is the one just made.
            BaseItem *item = set->units(kindOfGroup(group)).value(quint16(group << 8 | button)).constLast();
            cells.append({item, drawsNothing(group, button)});
        }
        // The frame of type 0x34 is 50 units high, as much as a whole ordinary row, so group 3
        // gets 30 more.
        y += group == 3 ? rowHeight + 30 : rowHeight;
    }

    // Values that change a symbol: relays switched on, readers and buttons blocked, group 4 by value.
    header(QStringLiteral("По значению"));
    const struct
    {
        int group;
        quint16 value;
        const char *name;
    } valueRows[] = {{6, 1, "реле, включено (1)"},       {6, 2, "реле, выключено (2)"},
                     {5, 1, "кнопка заблокирована (1)"}, {5, 2, "считыватель заблок. (2)"},
                     {4, 35, "группа 4, значение 35"},   {4, 45, "группа 4, значение 45"}};
    // Unit numbers of their own, apart from those of the rows above.
    int unit = 0x1000;
    for (const auto &row : valueRows) {
        label(scene, QString::fromUtf8(row.name), 0, y + rowHeight / 2 - 8);
        for (int button = 0; button < 16; ++button) {
            // Six rows of 16 buttons use the numbers 0x1001 to 0x1060, below the 0x2000 where the
            // next rows begin.
            set->createItem(quint16(++unit), kindOfGroup(row.group), quint8(row.group << 4 | button),
                            QPolygonF({QPointF(x(button), y + rowHeight / 2)}));
            BaseItem *item = set->units(kindOfGroup(row.group)).value(quint16(unit)).constLast();
            // The value is written straight into the field after the item was made, so the repaint
            // is asked for separately.
            item->value = row.value;
            item->update();
            cells.append({item, drawsNothing(row.group, button)});
        }
        y += rowHeight;
    }

    // Looks: selected, the current unit, scaled and turned.
    header(QStringLiteral("Выделение, текущий элемент, масштаб и поворот"));
    label(scene, QStringLiteral("выделены"), 0, y + rowHeight / 2 - 8);
    for (int button = 0; button < 8; ++button) {
        // Buttons 0 to 6 show groups 1 to 7 and button 7 shows group 1 again. All eight items have
        // the number 0x2000; the kinds keep them in separate lists, five items in kind 0 and one
        // each in kinds 1, 2 and 4.
        const int group = button + 1 > 7 ? 1 : button + 1;
        set->createItem(0x2000, kindOfGroup(group), quint8(group << 4 | 1),
                        QPolygonF({QPointF(x(button), y + 25)}));
    }
    // Joins the lists of these four kinds, since a number alone does not reach across kinds.
    for (BaseItem *item : set->units(0).value(0x2000) + set->units(1).value(0x2000) +
                              set->units(2).value(0x2000) + set->units(4).value(0x2000))
        item->setSelected(true);
    y += rowHeight;
    label(scene, QStringLiteral("текущий (темнее)"), 0, y + rowHeight / 2 - 8);
    for (int button = 0; button < 8; ++button)
        set->createItem(0x3000, 0, quint8(0x10 | button), QPolygonF({QPointF(x(button), y + 25)}));
    // Called after the row is complete: one call marks all eight items of unit 0x3000.
    set->setCurrent(0x3000, 0, true);
    y += rowHeight;
    label(scene, QStringLiteral("размер 1,5, углы 0-315"), 0, y + rowHeight / 2 - 8);
    // The second point is no position here: its x is the scale, 1.5, and its y the angle in
    // degrees, from 0 for button 0 to 7 * 45 = 315 for button 7.
    for (int button = 0; button < 8; ++button)
        set->createItem(0x4000, 1, 0x65, QPolygonF({QPointF(x(button), y + 28), QPointF(1.5, button * 45)}));
    y += rowHeight + 10;

    // Partition shapes: rectangle, ellipse, polygon, each also selected and marked current.
    header(QStringLiteral("Разделы: прямоугольник, эллипс, многоугольник"));
    // For types 0x00 and 0x01 the second point is the size, 150 by 70, while type 0x02 takes all
    // its points as corners in scene coordinates. One number covers the three shapes, so they can
    // be selected or marked together.
    const auto shapes = [&](quint16 number, qreal top) {
        set->createItem(number, 3, 0x00, QPolygonF({QPointF(labelWidth, top), QPointF(150, 70)}));
        set->createItem(number, 3, 0x01, QPolygonF({QPointF(labelWidth + 200, top), QPointF(150, 70)}));
        set->createItem(
            number, 3, 0x02,
            QPolygonF({QPointF(labelWidth + 400, top), QPointF(labelWidth + 560, top + 15),
                       QPointF(labelWidth + 500, top + 70), QPointF(labelWidth + 420, top + 50)}));
    };
    label(scene, QStringLiteral("обычные"), 0, y + 30);
    shapes(1, y);
    y += 90;
    label(scene, QStringLiteral("выделены"), 0, y + 30);
    shapes(2, y);
    for (BaseItem *part : set->units(3).value(2))
        part->setSelected(true);
    y += 90;
    label(scene, QStringLiteral("текущий раздел"), 0, y + 30);
    shapes(3, y);
    // The first 3 is the partition's number, the second the kind.
    set->setCurrent(3, 3, true);

    // Measured only now, because each item added before could still widen the sheet. The factor 2
    // must match the one used for the cells below.
    const QSize size = (scene.itemsBoundingRect().size() * 2).toSize();
    const QString error = ScreenShots::saveScene(&scene, program, QStringLiteral("plan-glyphs"), size);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    // Each symbol's cell of the sheet: painted, or empty where the symbol draws nothing.
    const QImage sheet(ScreenShots::filePath(program, QStringLiteral("plan-glyphs")));
    // A picture that could not be loaded has the size 0 by 0 and stops the test here, before the
    // cells that should be empty could pass on it.
    QCOMPARE(sheet.size(), size);
    // Nothing was added since the sheet was saved, so this is the rectangle whose corner became
    // pixel (0, 0).
    const QRectF source = scene.itemsBoundingRect();
    for (const Cell &cell : std::as_const(cells)) {
        const QRectF area = cell.item->mapRectToScene(cell.item->boundingRect());
        // Scene distance from the sheet's corner, doubled: a palette icon of 21 by 21 units at
        // (180, 54) covers 42 by 42 pixels from (360, 108) when the sheet starts at (0, 0).
        const QRect pixels(((area.topLeft() - source.topLeft()) * 2).toPoint(), (area.size() * 2).toSize());
        const int painted = countPixels(sheet, pixels, notWhite);
        QVERIFY2(cell.empty ? painted == 0 : painted > 20,
                 qPrintable(
                     QStringLiteral("cell at (%1, %2): %3 pixels").arg(area.x()).arg(area.y()).arg(painted)));
    }
}

void TestEditorItems::paletteIcons()
{
    // Runs through all 128 types of groups 0 to 7, taking each apart again with a shift and a
    // mask: 0x69 is group 6, button 9, which has to be empty.
    for (int type = 0; type < 0x80; ++type) {
        const QImage icon = itemIcon(quint8(type)).pixmap(21, 21).toImage();
        QCOMPARE(icon.size(), QSize(21, 21));
        // The icons have a transparent ground, so painted pixels are told by their alpha and not
        // by being other than white.
        const int opaque = countPixels(icon, icon.rect(), [](QColor c) { return c.alpha() > 0; });
        QVERIFY2(drawsNothing(type >> 4, type & 0x0F) ? opaque == 0 : opaque > 30,
                 qPrintable(QStringLiteral("type 0x%1: %2").arg(type, 2, 16, QLatin1Char('0')).arg(opaque)));
    }
    // The part shapes: a cyan square, circle and triangle under a black outline.
    const QImage rectangle = itemIcon(0x00).pixmap(21, 21).toImage();
    QCOMPARE(rectangle.pixelColor(10, 10), QColor(Qt::cyan));
    const QImage triangle = itemIcon(0x02).pixmap(21, 21).toImage();
    // The corner lies outside the triangle and must stay transparent, which tells it from the
    // square; the second probe lies inside, low in the middle.
    QCOMPARE(triangle.pixelColor(2, 2).alpha(), 0);
    QCOMPARE(triangle.pixelColor(10, 15), QColor(Qt::cyan));
}

void TestEditorItems::paletteIconOfDustShowsZp()
{
    const QRect small(-10, -7, 20, 14);
    const QImage icon = itemIcon(0x33).pixmap(21, 21).toImage();
    // Compares whole pictures, so frame, colours, text and its place must all agree with the
    // reference.
    QCOMPARE(icon, paletteReference(small, QStringLiteral("Зп")));
    // Shows that the comparison does depend on the text: the same frame with another sample must
    // differ.
    QVERIFY(icon != paletteReference(small, QStringLiteral("Ом")));
    // Its text is blue on cyan.
    QVERIFY(countPixels(icon, icon.rect(), [](QColor c) { return c.blue() > 150 && c.green() < 100; }) > 5);
    QVERIFY(countPixels(icon, icon.rect(), [](QColor c) { return c == QColor(Qt::cyan); }) > 100);
    // The other value symbols show their samples in the same small frame; the first one its 0.
    QCOMPARE(itemIcon(0x32).pixmap(21, 21).toImage(), paletteReference(small, QStringLiteral("Ом")));
    QCOMPARE(itemIcon(0x34).pixmap(21, 21).toImage(), paletteReference(small, QStringLiteral("Wh")));
    QCOMPARE(itemIcon(0x31).pixmap(21, 21).toImage(), paletteReference(small, QStringLiteral("-1")));
    QCOMPARE(itemIcon(0x30).pixmap(21, 21).toImage(), paletteReference(small, QStringLiteral("0")));
    QCOMPARE(itemIcon(0x35).pixmap(21, 21).toImage(), paletteReference(small, QString()));
}

void TestEditorItems::negativeValueSymbolShowsMinusOne()
{
    bmScene scene(sheetUid);
    PKUItem *set = scene.setPku(1);
    // No value is assigned to either item, so the texts checked below come from the types 0x31 and
    // 0x30 alone.
    set->createItem(0x0101, 0, 0x31, QPolygonF({QPointF(0, 0)}));
    set->createItem(0x0102, 0, 0x30, QPolygonF({QPointF(0, 0)}));
    auto *minus = dynamic_cast<SensorItem *>(set->units(0).value(0x0101).constFirst());
    auto *zero = dynamic_cast<SensorItem *>(set->units(0).value(0x0102).constFirst());
    // The casts give null for an item of another class, so this has to stand before the first use.
    QVERIFY(minus && zero);
    QCOMPARE(minus->valueTexts(), QStringList{QStringLiteral("-1")});
    QCOMPARE(minus->glyphVariant(), quint8(0));
    QCOMPARE(zero->valueTexts(), QStringList{QStringLiteral("0")});
    // The operator client would show the low byte of the value, -1 too, but without a value text "?".
    QCOMPARE(SensorItem::valueTexts(3, 1, 0xFFFF, QString(), {}), QStringList{QStringLiteral("?")});
    // The wide frames keep their look while the value is 0: the editor's samples.
    set->createItem(0x0103, 0, 0x32, QPolygonF({QPointF(0, 0)}));
    set->createItem(0x0104, 0, 0x34, QPolygonF({QPointF(0, 0)}));
    auto *wide = dynamic_cast<SensorItem *>(set->units(0).value(0x0103).constFirst());
    auto *counter = dynamic_cast<SensorItem *>(set->units(0).value(0x0104).constFirst());
    QCOMPARE(wide->valueTexts(), QStringList{QStringLiteral("Ом/В/А ")});
    // The frames are centred on the item and are 52 and 100 units wide, which is why glyphSheet
    // spaces these two buttons wider than its usual 60.
    QCOMPARE(wide->boundingRect(), QRectF(-26, -12, 52, 24));
    QCOMPARE(counter->valueTexts(),
             (QStringList{QStringLiteral("Счетчик?"), QStringLiteral("t недостоверн.?")}));
    QCOMPARE(counter->boundingRect(), QRectF(-50, -25, 100, 50));

    // Painted: the text "-1" in black on the cyan frame, where the sample "0" differs.
    set->removeItem(wide);
    set->removeItem(counter);
    // The two symbols leave the scene so that render can draw each alone; they are put back at the
    // end, so that the scene owns them again.
    scene.removeItem(minus);
    scene.removeItem(zero);
    const QImage minusPicture = render(minus, 4);
    const QImage zeroPicture = render(zero, 4);
    QVERIFY(minusPicture != zeroPicture);
    // The two points are opposite corners, not a corner and a size: 4 to 20 units across and 6 to
    // 18 down, times the scale of 4, give the pixels (16, 24) to (80, 72).
    const QRect text(QPoint(4 * 4, 6 * 4), QPoint(20 * 4, 18 * 4));
    // Cyan and blue both have a lightness of about 127, so a limit of 60 counts only the black
    // strokes.
    QVERIFY(countPixels(minusPicture, text, [](QColor c) { return c.lightness() < 60; }) > 20);
    scene.addItem(minus);
    scene.addItem(zero);
}

void TestEditorItems::editorColours()
{
    bmScene scene(sheetUid);
    PKUItem *set = scene.setPku(1);
    set->createItem(0x0101, 0, 0x12, QPolygonF({QPointF(0, 0)}));
    set->createItem(5, 3, 0x00, QPolygonF({QPointF(0, 0), QPointF(40, 40)}));
    BaseItem *symbol = set->units(0).value(0x0101).constFirst();
    BaseItem *part = set->units(3).value(5).constFirst();
    // Symbols: a cyan body with blue marks.
    QCOMPARE(symbol->brush(BaseItem::PairA).color(), QColor(Qt::cyan));
    QCOMPARE(symbol->pen(BaseItem::PairB).color(), QColor(Qt::blue));
    QCOMPARE(symbol->brush(BaseItem::PairB).color(), QColor(Qt::blue));
    QCOMPARE(symbol->pen(BaseItem::PairB).joinStyle(), Qt::MiterJoin);
    // Partitions take their fill from the low nibble of the state, as on the operator's plans: blue,
    // translucent.
    QColor fill(Qt::blue);
    fill.setAlpha(200);
    QCOMPARE(part->brush(BaseItem::PairA).color(), fill);
    // The lower value puts partitions beneath the symbols standing in them.
    QCOMPARE(part->zValue(), 5.0);
    QCOMPARE(symbol->zValue(), 10.0);
    scene.removeItem(part);
    const QImage picture = render(part, 1);
    // The margin of 2 added by render puts the middle of the 40-unit square at pixel (22, 22).
    const QColor middle = picture.pixelColor(22, 22);
    QCOMPARE(middle.blue(), 255);
    // Blue of alpha 200 over white leaves 55 of 255 parts of the white, so red is 55 while blue
    // stays 255.
    QCOMPARE(middle.red(), 255 - 200);
    scene.addItem(part);
}

void TestEditorItems::selectionLooks()
{
    bmScene scene(sheetUid);
    PKUItem *set = scene.setPku(1);
    set->createItem(5, 3, 0x00, QPolygonF({QPointF(0, 0), QPointF(40, 40)}));
    set->createItem(0x0101, 0, 0x10, QPolygonF({QPointF(0, 0)}));
    BaseItem *part = set->units(3).value(5).constFirst();
    BaseItem *symbol = set->units(0).value(0x0101).constFirst();
    scene.removeItem(part);
    scene.removeItem(symbol);

    // A selected partition: a dense pattern (the plan shows through) inside a black outline.
    const QImage plain = render(part, 1);
    const QImage selected = render(part, 1, true);
    // 400 pixels well away from the outline, so only the filling is counted.
    const QRect inside(10, 10, 20, 20);
    QCOMPARE(countPixels(plain, inside, [](QColor c) { return c == QColor(Qt::white); }), 0);
    const int white = countPixels(selected, inside, [](QColor c) { return c == QColor(Qt::white); });
    // A solid fill would leave no white at all and a sparse pattern far more than a quarter, so
    // both limits are needed.
    QVERIFY2(white > 10 && white < 100, qPrintable(QString::number(white)));
    // Pixel column 2 is the square's left edge, after the margin of 2, and row 20 lies about
    // halfway down it.
    QCOMPARE(selected.pixelColor(2, 20), QColor(Qt::black));
    QVERIFY(plain.pixelColor(2, 20) != QColor(Qt::black));

    // A selected symbol: a dotted outline of width 2, so that black shows beside the square's edge.
    constexpr int scale = 4;
    const QImage symbolPlain = render(symbol, scale);
    const QImage symbolSelected = render(symbol, scale, true);
    // The square's right edge (x = 10) in the picture, which starts 13 units left of the centre.
    const QRect beside((13 + 9) * scale, (13 - 8) * scale, 3 * scale, 16 * scale);
    const auto black = [](QColor c) { return c.lightness() < 60; };
    // The unselected symbol has dark edge pixels in this strip too, so the selected one is
    // measured against it and not against a fixed count.
    QVERIFY(countPixels(symbolSelected, beside, black) > countPixels(symbolPlain, beside, black) + 10);
    // Dotted: the edge has gaps.
    QVERIFY(countPixels(symbolSelected, beside, [](QColor c) { return c.lightness() > 200; }) > 10);
    scene.addItem(part);
    scene.addItem(symbol);
}

void TestEditorItems::currentUnitMark()
{
    bmScene scene(sheetUid);
    PKUItem *set = scene.setPku(1);
    // One unit placed twice with different symbols, since marking must reach each item of the unit
    // and not just the first.
    set->createItem(0x0101, 0, 0x12, QPolygonF({QPointF(0, 0)}));
    set->createItem(0x0101, 0, 0x20, QPolygonF({QPointF(30, 0)}));
    const QList<BaseItem *> items = set->units(0).value(0x0101);
    for (BaseItem *item : items)
        item->setSelected(true);

    set->setCurrent(0x0101, 0, true);
    for (BaseItem *item : items) {
        // Marking a unit also takes the selection off its items, which were selected just before.
        QVERIFY(!item->isSelected());
        // darker(200) halves the brightness, so cyan goes from 255 to about 127 in green and blue.
        QCOMPARE(item->brush(BaseItem::PairA).color(), QColor(Qt::cyan).darker(200));
        QCOMPARE(item->brush(BaseItem::PairB).color(), QColor(Qt::blue).darker(200));
        QCOMPARE(item->pen(BaseItem::PairB).color(), QColor(Qt::blue).darker(200));
    }
    // Marked again (another item placed for it): as dark as once.
    set->setCurrent(0x0101, 0, true);
    // Darkening the already dark colour again would give about a quarter of the brightness; the
    // mark has to start from the normal colour each time.
    QCOMPARE(items.first()->brush(BaseItem::PairA).color(), QColor(Qt::cyan).darker(200));
    set->setCurrent(0x0101, 0, false);
    for (BaseItem *item : items) {
        // Naming the Normal look gives the unmarked brush to compare with, so the whole brush is
        // checked and not only its colour.
        QCOMPARE(item->brush(BaseItem::PairA), item->brush(BaseItem::PairA, BaseItem::Normal));
        QCOMPARE(item->pen(BaseItem::PairB), item->pen(BaseItem::PairB, BaseItem::Normal));
    }
    // An absent unit or kind changes nothing.
    set->setCurrent(0x0102, 0, true);
    // The number exists, but only in kind 0. Asking for it in kind 5 must leave the item of kind 0
    // unmarked.
    set->setCurrent(0x0101, 5, true);
    QCOMPARE(items.first()->brush(BaseItem::PairA).color(), QColor(Qt::cyan));
}

void TestEditorItems::snapping_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<QPointF>("position");
    // Each coordinate is rounded on its own to the nearest multiple of the step: 113 / 5 = 22.6
    // gives 23 * 5 = 115, and 107 / 5 = 21.4 gives 105.
    QTest::newRow("step 5") << 5 << QPoint(113, 107) << QPointF(115, 105);
    QTest::newRow("step 5, halfway rounds away") << 5 << QPoint(142, 58) << QPointF(140, 60);
    QTest::newRow("step 1") << 1 << QPoint(113, 107) << QPointF(113, 107);
    // 131 / 20 = 6.55 rounds up to 140, while 89 / 20 = 4.45 rounds down to 80.
    QTest::newRow("step 20") << 20 << QPoint(131, 89) << QPointF(140, 80);
}

void TestEditorItems::snapping()
{
    QFETCH(int, step);
    QFETCH(QPoint, pointer);
    QFETCH(QPointF, position);
    gridStep = quint8(step);

    bmScene scene(sheetUid);
    // A fixed scene of 400 by 300 fits into the view of 420 by 320, so dragging does not make the
    // view scroll and the mapped points stay valid.
    scene.setSceneRect(0, 0, 400, 300);
    PKUItem *set = scene.setPku(1);
    set->createItem(0x0101, 0, 0x10, QPolygonF({QPointF(100, 100)}));
    set->createItem(0x0102, 0, 0x11, QPolygonF({QPointF(200, 200)}));
    BaseItem *item = set->units(0).value(0x0101).constFirst();
    BaseItem *other = set->units(0).value(0x0102).constFirst();
    QGraphicsView view(&scene);
    view.setFixedSize(420, 320);
    view.show();
    // The mouse events below go to a real window, so the test waits until it is shown.
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    // Pressed off the symbol's centre; each move counts as made at the nearest grid point.
    QWidget *viewport = view.viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, view.mapFromScene(QPointF(103, 98)));
    QVERIFY(item->isSelected());
    QTest::mouseMove(viewport, view.mapFromScene(QPointF(pointer)));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, view.mapFromScene(QPointF(pointer)));
    // The symbol was gripped 3 right of and 2 above its centre, yet its centre ends on the grid
    // point itself: the grip's offset is not kept.
    QCOMPARE(item->pos(), position);
    // The stored polygon has to move along with the item, while the symbol that was not selected
    // stays where it was.
    QCOMPARE(item->polygon().first(), position);
    QCOMPARE(other->pos(), QPointF(200, 200));
    // gridStep outlives the test, so the step of this row must not reach the code that runs next.
    gridStep = 5;
}

// Supplies main with the application object, which pixmaps, fonts and views need before they can
// be used.
QTEST_MAIN(TestEditorItems)
#include "tst_editoritems.moc"
