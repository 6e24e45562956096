#include "BackgroundDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QPen>

BackgroundDelegate::BackgroundDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

BackgroundDelegate::~BackgroundDelegate() = default;

void BackgroundDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                               const QModelIndex &index) const
{
    if (!option.state.testFlag(QStyle::State_Selected)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }

    QStyleOptionViewItem cell(option);
    initStyleOption(&cell, index);
    cell.state &= ~QStyle::State_Selected;
    cell.font.setUnderline(true);
    const QBrush brush = index.data(Qt::BackgroundRole).value<QBrush>();
    if (brush == QBrush(Qt::NoBrush))
        cell.backgroundBrush =
            QBrush(cell.palette.brush(cell.palette.currentColorGroup(), QPalette::Base).color());
    else
        cell.backgroundBrush = brush;

    const QWidget *widget = cell.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);

    painter->save();
    const QPen pen(QBrush(Qt::black), 2.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    const int half = int(pen.widthF()) / 2;
    painter->drawRect(cell.rect.adjusted(half, half, -half, -half));
    painter->restore();
}
