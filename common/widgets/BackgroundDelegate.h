#pragma once

#include <QCache>
#include <QStaticText>
#include <QStyledItemDelegate>

class QStyle;

// Draws a selected cell in its own background colour (the model's background role, or the palette's
// base colour when it gives none) with underlined text and a black frame of 2 pixels, instead of the
// style's selection colour, so that colours that carry a meaning stay visible in a selection. Cells that
// are not selected, and editing, are the styled delegate's.
//
// A cell of plain single-line text is drawn as the common style draws it, but from laid-out text kept
// in a bounded cache, so that a journal table repainted for every new record does not shape each of
// its texts again; any other cell is the style's.
class BackgroundDelegate : public QStyledItemDelegate
{
public:
    explicit BackgroundDelegate(QObject *parent = nullptr);
    ~BackgroundDelegate() override;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;

    // How many laid-out texts are kept at most: a few screens of cells.
    static constexpr int maxCachedTexts = 4000;

    struct TextKey
    {
        QString text;
        QString font;
        int width = 0;
        int elideMode = 0;
        int alignment = 0;
        int direction = 0;
        bool wrap = false;
        bool operator==(const TextKey &other) const;
    };

private:
    struct LaidOutText
    {
        QStaticText text;
        qreal x = 0; // where the aligned line starts in the room
        qreal width = 0;
        qreal ascent = 0;
        qreal lineHeight = 0;
        int height = 0;      // of the laid-out text, as the style aligns it
        bool elided = false; // the text was wider than the room
    };

    static bool drawsPlainText(const QStyleOptionViewItem &cell, const QStyle *style);
    static void underline(QPainter *painter, const QFont &font, const QPointF &baseline, qreal width);
    void drawCell(QPainter *painter, const QStyleOptionViewItem &cell, QStyle *style) const;
    const LaidOutText *laidOut(const QStyleOptionViewItem &cell, int width, bool wrap) const;

    mutable QCache<TextKey, LaidOutText> texts{maxCachedTexts};
};

size_t qHash(const BackgroundDelegate::TextKey &key, size_t seed = 0);
