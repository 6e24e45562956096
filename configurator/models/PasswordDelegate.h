#pragma once

#include <QStyledItemDelegate>

// Edits a password cell in a line edit that shows dots, never the typed text.
class PasswordDelegate : public QStyledItemDelegate
{
public:
    explicit PasswordDelegate(QObject *parent = nullptr);
    ~PasswordDelegate() override;

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
};
