/*
 * Lets the base delegate build the editor for the cell and masks the input if the result is a line
 * edit; an editor of another kind is returned unchanged.
 */
#include "PasswordDelegate.h"

#include <QLineEdit>

PasswordDelegate::PasswordDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

PasswordDelegate::~PasswordDelegate() = default;

QWidget *PasswordDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                        const QModelIndex &index) const
{
    QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (auto *line = qobject_cast<QLineEdit *>(editor))
        line->setEchoMode(QLineEdit::Password);
    return editor;
}
