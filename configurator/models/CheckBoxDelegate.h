#pragma once

#include <QStyledItemDelegate>

// Draws and edits the rows of a tick list as check boxes: the row's display role is the box's text and
// its user role (bool) whether it is ticked. Committing writes both roles in one setItemData call, so a
// list model that replaces a row's data with what it is given keeps the text.
class CheckBoxDelegate : public QStyledItemDelegate
{
public:
    explicit CheckBoxDelegate(QObject *parent = nullptr);
    ~CheckBoxDelegate() override;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
};
