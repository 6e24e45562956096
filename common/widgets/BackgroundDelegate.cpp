#include "BackgroundDelegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>
#include <QPen>
#include <QTextLayout>
#include <QTextOption>

#include <cmath>

namespace {

// Styles whose item view cells are the common style's; a style sheet or a proxy may draw them otherwise.
bool drawsCommonCells(const QStyle *style)
{
    const char *name = style->metaObject()->className();
    return qstrcmp(name, "QFusionStyle") == 0 || qstrcmp(name, "QWindowsStyle") == 0 ||
           qstrcmp(name, "QCommonStyle") == 0;
}

bool isSingleLine(const QString &text)
{
    for (const QChar c : text) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            return false;
    }
    return true;
}

} // namespace

bool BackgroundDelegate::TextKey::operator==(const TextKey &other) const
{
    return width == other.width && elideMode == other.elideMode && alignment == other.alignment &&
           direction == other.direction && wrap == other.wrap && text == other.text && font == other.font;
}

size_t qHash(const BackgroundDelegate::TextKey &key, size_t seed)
{
    return qHashMulti(seed, key.text, key.font, key.width, key.elideMode, key.alignment, key.direction,
                      key.wrap);
}

BackgroundDelegate::BackgroundDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

BackgroundDelegate::~BackgroundDelegate() = default;

void BackgroundDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                               const QModelIndex &index) const
{
    QStyleOptionViewItem cell(option);
    initStyleOption(&cell, index);
    const QWidget *widget = cell.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();

    if (cell.state.testFlag(QStyle::State_Selected)) {
        cell.state &= ~QStyle::State_Selected;
        cell.font.setUnderline(true);
        const QBrush brush = index.data(Qt::BackgroundRole).value<QBrush>();
        if (brush == QBrush(Qt::NoBrush))
            cell.backgroundBrush =
                QBrush(cell.palette.brush(cell.palette.currentColorGroup(), QPalette::Base).color());
        else
            cell.backgroundBrush = brush;

        drawCell(painter, cell, style);

        painter->save();
        const QPen pen(QBrush(Qt::black), 2.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        const int half = int(pen.widthF()) / 2;
        painter->drawRect(cell.rect.adjusted(half, half, -half, -half));
        painter->restore();
        return;
    }
    drawCell(painter, cell, style);
}

bool BackgroundDelegate::drawsPlainText(const QStyleOptionViewItem &cell, const QStyle *style)
{
    // Wrapped text that fits in one line is drawn as unwrapped text; the rest is checked once laid out.
    const QStyleOptionViewItem::ViewItemFeatures plain =
        QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::Alternate | QStyleOptionViewItem::WrapText;
    return !(cell.features & ~plain) && !cell.state.testFlag(QStyle::State_Editing) &&
           drawsCommonCells(style) && isSingleLine(cell.text) && !cell.font.strikeOut() &&
           !cell.font.overline();
}

// What the common style's item view cell draws for text alone: the panel, the text in the colour group
// the style picks, inset by the focus margin, aligned and elided, then the focus frame.
void BackgroundDelegate::drawCell(QPainter *painter, const QStyleOptionViewItem &cell, QStyle *style) const
{
    const QWidget *widget = cell.widget;
    const LaidOutText *text = nullptr;
    QRect room;
    bool plain = drawsPlainText(cell, style);
    if (plain) {
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        room = cell.rect.adjusted(margin, 0, -margin, 0);
        if (!cell.text.isEmpty() && room.width() > 0) {
            const bool wrap = cell.features.testFlag(QStyleOptionViewItem::WrapText);
            text = laidOut(cell, room.width(), wrap);
            // Wrapped text too long for the room is the style's, unless the cell shows one line of it and
            // the text's room is the whole cell (as in a table; elsewhere it is the wrapped text's size).
            plain = !(wrap && text->elided &&
                      !(cell.showDecorationSelected && cell.displayAlignment.testFlag(Qt::AlignVCenter) &&
                        2 * text->lineHeight > room.height()));
        }
    }
    if (!plain) {
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
        return;
    }
    painter->save();
    painter->setClipRect(cell.rect);
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &cell, painter, widget);

    if (text) {
        QPalette::ColorGroup group =
            cell.state.testFlag(QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
        if (group == QPalette::Normal && !cell.state.testFlag(QStyle::State_Active))
            group = QPalette::Inactive;
        painter->setPen(cell.palette.color(
            group, cell.state.testFlag(QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));
        const QRect lines = QStyle::alignedRect(cell.direction, cell.displayAlignment,
                                                QSize(room.width(), text->height), room);
        QFont font(cell.font);
        font.setUnderline(false);
        painter->setFont(font);
        const QPointF at(room.x() + text->x, lines.top());
        painter->drawStaticText(at, text->text);
        if (cell.font.underline())
            underline(painter, cell.font, QPointF(at.x(), at.y() + text->ascent), text->width);
    }

    if (cell.state.testFlag(QStyle::State_HasFocus)) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(cell);
        focus.rect = style->subElementRect(QStyle::SE_ItemViewItemFocusRect, &cell, widget);
        focus.state |= QStyle::State_KeyboardFocusChange | QStyle::State_Item;
        const QPalette::ColorGroup group =
            cell.state.testFlag(QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
        focus.backgroundColor = cell.palette.color(
            group, cell.state.testFlag(QStyle::State_Selected) ? QPalette::Highlight : QPalette::Window);
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
    }
    painter->restore();
}

// As the painter underlines text: below the baseline by the font's underline position, rounded down
// to a pixel's middle where the descent leaves room, from and to whole pixels.
void BackgroundDelegate::underline(QPainter *painter, const QFont &font, const QPointF &baseline, qreal width)
{
    const QFontMetricsF metrics(font);
    qreal offset = metrics.underlinePos();
    const qreal adjusted = std::ceil(offset) + 0.5;
    if (adjusted <= metrics.descent())
        offset = adjusted;
    QPen pen = painter->pen();
    pen.setWidthF(metrics.lineWidth());
    pen.setCapStyle(Qt::FlatCap);
    painter->setPen(pen);
    const qreal y = baseline.y() + offset;
    painter->drawLine(QLineF(std::floor(baseline.x()), y, std::floor(baseline.x() + width), y));
}

const BackgroundDelegate::LaidOutText *BackgroundDelegate::laidOut(const QStyleOptionViewItem &cell,
                                                                   int width, bool wrap) const
{
    const Qt::Alignment horizontal =
        QStyle::visualAlignment(cell.direction, cell.displayAlignment) & Qt::AlignHorizontal_Mask;
    TextKey key{cell.text,       cell.font.key(),     width, int(cell.textElideMode),
                int(horizontal), int(cell.direction), wrap};
    if (const LaidOutText *known = texts.object(key))
        return known;

    QTextOption option;
    option.setWrapMode(QTextOption::ManualWrap);
    option.setTextDirection(cell.direction);
    option.setAlignment(horizontal);

    // As the style does: measure the first line; when the text does not fit, elide it, or, wrapped, end
    // the first wrapped line with an ellipsis and elide that.
    QTextOption measure(option);
    if (wrap)
        measure.setWrapMode(QTextOption::WordWrap);
    QString shown = cell.text;
    QTextLayout layout(shown, cell.font);
    layout.setTextOption(measure);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    auto *entry = new LaidOutText;
    if (line.isValid()) {
        line.setLineWidth(width);
        entry->lineHeight = line.height();
        entry->height = qRound(entry->lineHeight);
        if (line.naturalTextWidth() > width)
            entry->elided = true;
        if (wrap && layout.createLine().isValid()) {
            entry->elided = true;
            shown = cell.text.mid(line.textStart(), line.textLength()) + QChar(0x2026);
        }
        if (entry->elided)
            shown = QFontMetrics(cell.font).elidedText(shown, cell.textElideMode, width);
    }
    layout.endLayout();

    // Where the shown line starts in the room: the static text is laid out from its own left edge and
    // drawn there, and the underline starts there too.
    QTextLayout placed(shown, cell.font);
    placed.setTextOption(option);
    placed.beginLayout();
    QTextLine shownLine = placed.createLine();
    if (shownLine.isValid()) {
        shownLine.setLineWidth(width);
        entry->x = shownLine.naturalTextRect().x();
        entry->width = shownLine.naturalTextWidth();
        entry->ascent = shownLine.ascent();
    }
    placed.endLayout();

    QTextOption unaligned(option);
    unaligned.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
    entry->text.setText(shown);
    entry->text.setTextFormat(Qt::PlainText);
    entry->text.setTextOption(unaligned);
    // The painter underlines a static text off its place when it is translated, as a view's is: the
    // underline is drawn by the cell instead.
    QFont plainFont(cell.font);
    plainFont.setUnderline(false);
    entry->text.prepare(QTransform(), plainFont);
    const LaidOutText *result = entry;
    texts.insert(std::move(key), entry);
    return result;
}
