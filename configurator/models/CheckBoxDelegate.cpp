/*
 * Gives list rows the look and behaviour of a check box. Rows at rest are only painted, and a real
 * QCheckBox exists just while a row is edited; both take text and tick from the same two roles, so
 * they look alike.
 */
#include "CheckBoxDelegate.h"

#include <QApplication>
#include <QCheckBox>
#include <QStyle>
#include <QStyleOptionButton>

CheckBoxDelegate::CheckBoxDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

CheckBoxDelegate::~CheckBoxDelegate() = default;

void CheckBoxDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                             const QModelIndex &index) const
{
    QStyleOptionButton box;
    // The box is drawn as enabled whatever state the view passes in option.
    box.state =
        (index.data(Qt::UserRole).toBool() ? QStyle::State_On : QStyle::State_Off) | QStyle::State_Enabled;
    box.text = index.data(Qt::DisplayRole).toString();
    box.rect = option.rect;
    // The base class's paint is not called, so the view's selection background is not drawn by
    // this delegate.
    QApplication::style()->drawControl(QStyle::CE_CheckBox, &box, painter);
}

QWidget *CheckBoxDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                        const QModelIndex &) const
{
    return new QCheckBox(parent);
}

void CheckBoxDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    auto *box = qobject_cast<QCheckBox *>(editor);
    if (!box)
        return;
    box->setText(index.data(Qt::DisplayRole).toString());
    box->setChecked(index.data(Qt::UserRole).toBool());
}

void CheckBoxDelegate::setModelData(QWidget *editor, QAbstractItemModel *model,
                                    const QModelIndex &index) const
{
    auto *box = qobject_cast<QCheckBox *>(editor);
    if (!box)
        return;
    // The text goes back unchanged beside the new tick.
    model->setItemData(index, {{Qt::DisplayRole, box->text()}, {Qt::UserRole, box->isChecked()}});
}
