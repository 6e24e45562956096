/*
 * Answers what the palette offers from a table of button counts and a switch of tool tips, and
 * paints the picture of an item type. The picture's glyph variant and value texts come from
 * EditorSensorItem and its shapes from PlanGlyphs. No state is kept between calls, so their order
 * is free, but itemIcon needs a running QGuiApplication because it paints on a QPixmap.
 */
#include "PlanPalette.h"

#include "EditorSensorItem.h"
#include "PlanGlyphs.h"

#include <QPainter>
#include <QPixmap>

namespace PlanPalette {

namespace {

constexpr int counts[groupCount] = {3, 15, 7, 5, 1, 2, 9, 3};

} // namespace

int buttonCount(int group)
{
    return group >= 0 && group < groupCount ? counts[group] : 0;
}

QString toolTip(int group, int button)
{
    if (group == 3) {
        switch (button) {
        case 0:
            return QStringLiteral("Индикатор АЦП");
        case 1:
            return QStringLiteral("Для отрицательных чисел (температура)");
        case 2:
            return QStringLiteral("Перевод АЦП в значение");
        case 3:
            return QStringLiteral("Индикатор запыленности (для ДИП-Д4)");
        case 4:
            return QStringLiteral("Индикатор счетчиков (для В3000-АСР)");
        default:
            break;
        }
    }
    if (group == 4 && button == 0)
        return QStringLiteral("Технологический ШС, расширенная визуализация");
    return QString();
}

} // namespace PlanPalette

QIcon itemIcon(quint8 type)
{
    constexpr int side = 21;
    const quint8 group = type >> 4;
    const quint8 button = type & 0x0F;
    // The value symbols show a sample of what they stand for, all but the first in the plain frame.
    quint16 value = 0;
    QString text;
    if (group == 3) {
        static const char *const samples[] = {"0", "-1", "Ом", "Зп", "Wh"};
        // Only button 0 gets the value 0; the others get 65535, the 16-bit form of -1. Type 0x31,
        // for example, gives group 3, button 1, value 65535 and the text "-1".
        value = button == 0 ? 0 : quint16(-1);
        if (button < 5)
            text = QString::fromUtf8(samples[button]);
    }
    const quint8 drawn = EditorSensorItem::glyphVariant(group, button, value);

    QPixmap pixmap(side, side);
    // A new pixmap has undefined content, so it is cleared before painting.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    // Puts the item origin on the middle pixel: coordinates -10 to 10 map to pixels 0 to 20
    // without scaling.
    painter.setWindow(-10, -10, side, side);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(Qt::cyan, Qt::SolidPattern));
    PlanGlyphs::drawBody(&painter, group, drawn, value);
    painter.setPen(QPen(QBrush(Qt::blue), 1, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.setBrush(QBrush(Qt::blue, Qt::SolidPattern));
    PlanGlyphs::drawDetails(&painter, group, drawn, value,
                            EditorSensorItem::valueTexts(group, button, value, text, {}));
    painter.setPen(QPen(QBrush(Qt::black), 1, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    PlanGlyphs::drawOutline(&painter, group, drawn, value);
    painter.end();
    return QIcon(pixmap);
}
