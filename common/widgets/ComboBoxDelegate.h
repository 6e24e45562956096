#pragma once

#include <QStyledItemDelegate>

// Edits a cell by choosing one text from a list: the model gives the choices as a QStringList in its
// edit role and the current text in its display role, and receives the chosen text in its edit role.
// A current text that is not among the choices opens the editor with nothing chosen, and committing
// that writes an empty text.
class ComboBoxDelegate : public QStyledItemDelegate
{
public:
    explicit ComboBoxDelegate(QObject *parent = nullptr);
    ~ComboBoxDelegate() override;

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
};
