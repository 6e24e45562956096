#pragma once

#include <QStyledItemDelegate>

// Draws a selected cell in its own background colour (the model's background role, or the palette's
// base colour when it gives none) with underlined text and a black frame of 2 pixels, instead of the
// style's selection colour, so that colours that carry a meaning stay visible in a selection. Cells that
// are not selected, and editing, are the styled delegate's.
class BackgroundDelegate : public QStyledItemDelegate
{
public:
    explicit BackgroundDelegate(QObject *parent = nullptr);
    ~BackgroundDelegate() override;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
};
