/*
 * Lets a view edit a cell through a combo box: the view creates the editor, has it filled from the
 * model, and later has the chosen text written back.
 */
#include "ComboBoxDelegate.h"

#include <QComboBox>

ComboBoxDelegate::ComboBoxDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

ComboBoxDelegate::~ComboBoxDelegate() = default;

QWidget *ComboBoxDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                        const QModelIndex &) const
{
    // Left empty here, since setEditorData fills it; the parent widget owns it.
    return new QComboBox(parent);
}

void ComboBoxDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    auto *combo = qobject_cast<QComboBox *>(editor);
    if (!combo)
        return;
    // The view hands the data again when the cell changes while it is edited: the list is rebuilt, not
    // appended twice.
    combo->clear();
    const QStringList choices = index.data(Qt::EditRole).toStringList();
    combo->addItems(choices);
    // A text not in the list gives index -1, which clears the selection; of equal choices the
    // first is taken.
    combo->setCurrentIndex(int(choices.indexOf(index.data(Qt::DisplayRole).toString())));
}

void ComboBoxDelegate::setModelData(QWidget *editor, QAbstractItemModel *model,
                                    const QModelIndex &index) const
{
    auto *combo = qobject_cast<QComboBox *>(editor);
    if (!combo)
        return;
    model->setData(index, combo->currentText(), Qt::EditRole);
}
